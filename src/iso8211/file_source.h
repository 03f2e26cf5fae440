// Where the bytes of a chart file come from. The ISO 8211 reader and the
// file identities open chart files by their own paths through the calling
// thread's source, which may hand the plaintext of an encrypted file in its
// place (S-63); without a source, or where it passes, the file is read as it
// stands. A run sets its source on each thread that reads its charts.
#pragma once

#include <memory>
#include <string>

#include "iso8211/iso8211.h"

namespace keelson {

// An open chart file: the handle, and what its bytes live in while it is
// open (released after the handle is closed); or, when refused, why.
struct OpenedFile {
    std::shared_ptr<const void> keep;  // destroyed after `file`
    VsiFile file;
    std::string error;
};

class FileSource {
public:
    virtual ~FileSource() = default;
    // False to read `path` as it stands; true when the source answers for
    // it: `opened.file` is its plaintext, or empty with `opened.error`.
    virtual bool Open(const std::string& path, OpenedFile& opened) = 0;
};

// While alive, the calling thread's source is `source`.
class FileSourceScope {
public:
    explicit FileSourceScope(FileSource* source);
    ~FileSourceScope();
    FileSourceScope(const FileSourceScope&) = delete;
    FileSourceScope& operator=(const FileSourceScope&) = delete;

private:
    FileSource* previous_;
};

// The calling thread's source, or nullptr.
FileSource* CurrentFileSource();

// `path` through the calling thread's source, else as it stands (VSIFOpenL).
// `viaSource` tells which.
OpenedFile OpenChartFile(const std::string& path, bool* viaSource = nullptr);

}  // namespace keelson
