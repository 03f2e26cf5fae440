/*
 * Computes a file's length and zlib CRC-32, the pair FileIdentity compares, and converts a CRC to
 * and from the hexadecimal text catalogues use. ReadFileIdentity streams the file in 256 KiB
 * blocks. When the current file source takes the path it reads through that source, so an
 * encrypted chart gives its plaintext's identity; otherwise it reads through stdio.
 * FileIdentities::Of caches each result by the path's device, inode, size and modification time.
 * It hashes a file held in GDAL memory from its buffer on every call.
 */
#include "exchange/file_identity.h"

#include <cpl_vsi.h>

#include <sys/stat.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "iso8211/file_source.h"
#include "iso8211/iso8211.h"

namespace keelson {
namespace {

// Lets the unique_ptr close the stdio handle on every return, the error returns included.
struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The identity of the plaintext a file source gives for an encrypted file.
bool ReadOpenedIdentity(OpenedFile& opened, FileIdentity& identity, std::string& error) {
    if (!opened.file) {
        error = opened.error;
        return false;
    }
    std::vector<unsigned char> buffer(1 << 18);
    // The CRC is chained across blocks from zlib's initial value, so the result matches one crc32
    // call over the whole plaintext.
    uLong crc = crc32(0L, Z_NULL, 0);
    uint64_t size = 0;
    while (true) {
        const size_t got = VSIFReadL(buffer.data(), 1, buffer.size(), opened.file.get());
        crc = crc32(crc, buffer.data(), static_cast<uInt>(got));
        size += got;
        // A short block ends the loop; when the length is an exact multiple of the block, a last
        // read of zero bytes ends it and adds nothing to the CRC or size.
        if (got < buffer.size()) break;
    }
    identity.size = size;
    identity.crc32 = static_cast<uint32_t>(crc);
    return true;
}

}  // namespace

bool ReadFileIdentity(const std::string& path, FileIdentity& identity, std::string& error) {
    bool viaSource = false;
    OpenedFile opened;
    // Once a source takes the path its result stands, failure included, and the file on disk is
    // not read in its place.
    if (CurrentFileSource() != nullptr) opened = OpenChartFile(path, &viaSource);
    if (viaSource) return ReadOpenedIdentity(opened, identity, error);
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        error = std::strerror(errno);
        return false;
    }
    std::vector<unsigned char> buffer(1 << 18);
    uLong crc = crc32(0L, Z_NULL, 0);
    uint64_t size = 0;
    while (true) {
        const size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get());
        crc = crc32(crc, buffer.data(), static_cast<uInt>(got));
        size += got;
        if (got < buffer.size()) break;
    }
    // A short block means either end of file or a read error; ferror tells them apart.
    if (std::ferror(file.get())) {
        error = std::strerror(errno);
        return false;
    }
    identity.size = size;
    identity.crc32 = static_cast<uint32_t>(crc);
    return true;
}

bool ReadFileBytes(const std::string& path, std::string& bytes, std::string& error) {
    VSIStatBufL status;
    // A directory or a missing path fails before opening, and st_size sizes the buffer for a
    // single read.
    if (VSIStatL(path.c_str(), &status) != 0 || !VSI_ISREG(status.st_mode)) {
        error = "no such file";
        return false;
    }
    const VsiFile file(VSIFOpenL(path.c_str(), "rb"));
    if (!file) {
        error = "not opened";
        return false;
    }
    bytes.assign(static_cast<size_t>(status.st_size), '\0');
    if (VSIFReadL(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
        error = "cut short";
        return false;
    }
    return true;
}

std::string CrcText(uint32_t crc) {
    char text[9];
    // Zero-padded: 0x1A2B gives "00001A2B"; nine bytes hold the eight digits and the terminator.
    std::snprintf(text, sizeof text, "%08X", crc);
    return text;
}

bool ParseCrcText(std::string_view text, uint32_t& crc) {
    // Eight digits fill 32 bits, so the shifts never drop one: "1a2b" gives 0x1A2B, while empty
    // text or nine digits fail.
    if (text.empty() || text.size() > 8) return false;
    uint32_t value = 0;
    for (char c : text) {
        const int digit = HexDigit(c);
        if (digit < 0) return false;
        value = value << 4 | static_cast<uint32_t>(digit);
    }
    crc = value;
    return true;
}

bool FileIdentities::Of(const std::string& path, FileIdentity& identity, std::string& error) {
    if (path.rfind(kMemoryFolder, 0) == 0) {
        // A file GDAL holds in memory: its bytes, read in place.
        vsi_l_offset length = 0;
        const GByte* bytes = VSIGetMemFileBuffer(path.c_str(), &length, FALSE);
        if (bytes == nullptr) {
            error = "no such file in memory";
            return false;
        }
        identity.size = length;
        // Not cached: a memory file has no device, inode or modification time to tell a rewrite
        // by.
        identity.crc32 = static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), bytes, static_cast<uInt>(length)));
        return true;
    }
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        error = std::strerror(errno);
        return false;
    }
    // The cached identity is reused only while device, inode, size and nanosecond modification
    // time all equal this stat; any change reads the file again.
    const auto found = known_.find(path);
    if (found != known_.end()) {
        const Known& known = found->second;
        if (known.device == status.st_dev && known.inode == status.st_ino &&
            known.identity.size == static_cast<uint64_t>(status.st_size) && known.seconds == status.st_mtim.tv_sec &&
            known.nanoseconds == status.st_mtim.tv_nsec) {
            identity = known.identity;
            return true;
        }
    }
    if (!ReadFileIdentity(path, identity, error)) return false;
    // Remembered by the status taken before reading: a file written since is read again.
    Known& known = known_[path];
    known.device = status.st_dev;
    known.inode = status.st_ino;
    known.seconds = status.st_mtim.tv_sec;
    known.nanoseconds = status.st_mtim.tv_nsec;
    known.identity = identity;
    // A file read again while it was read; a decrypted file's plaintext has a length of its own.
    if (identity.size != static_cast<uint64_t>(status.st_size) && CurrentFileSource() == nullptr) {
        known_.erase(path);
    }
    return true;
}

}  // namespace keelson
