// The one file of a zip archive held in memory: its local header read
// through the byte cursor, its data stored or inflated with zlib.
#pragma once

#include <string>

#include "s63/s63_crypto.h"

namespace keelson::s63 {

// True when the bytes begin with a zip local file header.
bool LooksLikeZip(const Bytes& bytes);

// The first entry's name and contents. Bytes after the entry (the archive's
// central directory, cipher padding) are not read. False, with `error`,
// when the header, the compression method, the data or its CRC-32 is wrong.
bool ReadFirstZipEntry(const Bytes& archive, std::string& name, Bytes& contents, std::string& error);

}  // namespace keelson::s63
