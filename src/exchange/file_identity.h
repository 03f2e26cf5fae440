// What tells one content of a file from another: its length and its CRC-32,
// the checksum an S-57 exchange-set catalogue lists for each file (CRCS).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace keelson {

struct FileIdentity {
    uint64_t size = 0;
    uint32_t crc32 = 0;  // zlib's CRC-32, as CRCS holds it

    bool operator==(const FileIdentity& other) const { return size == other.size && crc32 == other.crc32; }
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

// Reads the whole file. False, with `error` saying why, when it cannot be read.
bool ReadFileIdentity(const std::string& path, FileIdentity& identity, std::string& error);

// The whole file's bytes, through GDAL's file system (so a file in memory
// reads too). False, with `error` saying why, when it cannot be read.
bool ReadFileBytes(const std::string& path, std::string& bytes, std::string& error);

// Eight upper-case hexadecimal digits, as catalogues write a CRC-32.
std::string CrcText(uint32_t crc);
// One to eight hexadecimal digits of either case (official catalogues drop
// a CRC's leading zeros); false for anything else.
bool ParseCrcText(std::string_view text, uint32_t& crc);

// GDAL's in-memory file system, whose files have no place on disk.
inline constexpr const char* kMemoryFolder = "/vsimem/";

// The identities of the files one run meets: each file is read once while
// it stays the same file of the same length and modification time; a file
// in GDAL's memory (kMemoryFolder) is read in place each time.
class FileIdentities {
public:
    bool Of(const std::string& path, FileIdentity& identity, std::string& error);

private:
    struct Known {
        dev_t device = 0;
        ino_t inode = 0;
        int64_t seconds = 0;
        int64_t nanoseconds = 0;
        FileIdentity identity;
    };
    std::map<std::string, Known> known_;
};

}  // namespace keelson
