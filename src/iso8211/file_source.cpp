/*
 * Each FileSourceScope makes its source the thread's current one and puts back the previous one
 * when destroyed. OpenChartFile asks that source first, and otherwise opens the path with
 * VSIFOpenL.
 */
#include "iso8211/file_source.h"

#include <cerrno>
#include <cstring>

namespace keelson {
namespace {

thread_local FileSource* current = nullptr;

}  // namespace

FileSourceScope::FileSourceScope(FileSource* source) : previous_(current) { current = source; }

FileSourceScope::~FileSourceScope() { current = previous_; }

FileSource* CurrentFileSource() { return current; }

OpenedFile OpenChartFile(const std::string& path, bool* viaSource) {
    OpenedFile opened;
    const bool answered = current != nullptr && current->Open(path, opened);
    if (viaSource != nullptr) *viaSource = answered;
    if (answered) return opened;
    // Cleared first, so a failed open that sets no errno reports "not opened" rather than an older
    // error code.
    errno = 0;
    opened.file.reset(VSIFOpenL(path.c_str(), "rb"));
    if (!opened.file) opened.error = errno != 0 ? std::strerror(errno) : "not opened";
    return opened;
}

}  // namespace keelson
