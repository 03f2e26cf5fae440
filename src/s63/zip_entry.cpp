/*
 * Extracts the first entry of a zip archive held in memory from its local header alone, never the
 * central directory. The header's sizes are checked against the bytes that follow before anything
 * is allocated. The data is then copied if stored or inflated by Inflater, which grows its output
 * by doubling and wipes each buffer it drops, since the contents are treated as secret. When the
 * header carries sizes, the result must match both the size and the CRC-32.
 */
#include "s63/zip_entry.h"

#include <zlib.h>

#include <algorithm>

#include "bytes/byte_cursor.h"

namespace keelson::s63 {
namespace {

// Compared with the first four bytes read little-endian.
constexpr uint64_t kLocalHeader = 0x04034b50;
constexpr uint64_t kStored = 0;
constexpr uint64_t kDeflated = 8;
constexpr uint64_t kSizesAfterData = 1 << 3;  // general purpose flag bit 3
constexpr size_t kMaxEntry = size_t{1} << 31;  // no S-57 file comes near
constexpr uint64_t kMaxDeflateRatio = 1032;    // deflate's most: 258 bytes from 2 bits

// zlib's inflate state, ended once.
class Inflater {
public:
    Inflater() { ok_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK; }  // raw deflate, as zip holds it
    ~Inflater() {
        if (ok_) inflateEnd(&stream_);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Inflates `in` whole into `out`; false unless the stream ends within it.
    bool Run(ByteCursor in, size_t expected, Bytes& out) {
        if (!ok_) return false;
        // With no size known, the first guess is four times the input plus 64: 100 packed bytes
        // start at 464 and double from there.
        out.assign(expected > 0 ? expected : in.size() * 4 + 64, 0);
        // zlib declares next_in non-const but only reads through it.
        stream_.next_in = const_cast<Bytef*>(in.here());
        stream_.avail_in = static_cast<uInt>(in.remaining());
        size_t produced = 0;
        while (true) {
            stream_.next_out = out.data() + produced;
            stream_.avail_out = static_cast<uInt>(out.size() - produced);
            const int status = inflate(&stream_, Z_NO_FLUSH);
            // produced counts all output so far, because avail_out was set from the room left
            // beyond it.
            produced = out.size() - stream_.avail_out;
            if (status == Z_STREAM_END) break;
            if (status != Z_OK && status != Z_BUF_ERROR) return false;
            if (stream_.avail_out != 0) return false;  // input ran out first
            // Doubling stops once the buffer reaches kMaxEntry (2^31 bytes), so a stream that
            // keeps expanding fails instead of growing without bound.
            if (out.size() >= kMaxEntry) return false;
            // Grown by hand: a vector's own growth would leave the old bytes unwiped.
            Bytes larger(out.size() * 2, 0);
            std::copy(out.begin(), out.end(), larger.begin());
            Wipe(out);
            out.swap(larger);
        }
        out.resize(produced);
        return true;
    }

private:
    z_stream stream_{};
    bool ok_ = false;
};

}  // namespace

bool LooksLikeZip(const Bytes& bytes) {
    ByteCursor cursor(bytes.data(), static_cast<int64_t>(bytes.size()));
    uint64_t signature = 0;
    return cursor.ReadLittleEndian(4, signature) && signature == kLocalHeader;
}

bool ReadFirstZipEntry(const Bytes& archive, std::string& name, Bytes& contents, std::string& error) {
    ByteCursor cursor(archive.data(), static_cast<int64_t>(archive.size()));
    uint64_t signature = 0, version = 0, flags = 0, method = 0, time = 0, date = 0, crc = 0, packed = 0,
             size = 0, nameLength = 0, extraLength = 0;
    // Every fixed field is read in order, even the unused ones, because the cursor must pass them
    // to reach the name and the extra field.
    if (!cursor.ReadLittleEndian(4, signature) || signature != kLocalHeader || !cursor.ReadLittleEndian(2, version) ||
        !cursor.ReadLittleEndian(2, flags) || !cursor.ReadLittleEndian(2, method) ||
        !cursor.ReadLittleEndian(2, time) || !cursor.ReadLittleEndian(2, date) || !cursor.ReadLittleEndian(4, crc) ||
        !cursor.ReadLittleEndian(4, packed) || !cursor.ReadLittleEndian(4, size) ||
        !cursor.ReadLittleEndian(2, nameLength) || !cursor.ReadLittleEndian(2, extraLength) ||
        !cursor.ReadText(nameLength, name) || !cursor.Skip(extraLength)) {
        error = "no zip local file header";
        return false;
    }
    // Bit 0 of the general purpose flags marks zip's own encryption, which is not read.
    if ((flags & 1) != 0) {
        error = "zip entry is itself encrypted";
        return false;
    }
    // With its sizes after the data the deflate stream says where it ends.
    const bool sizesKnown = (flags & kSizesAfterData) == 0;
    ByteCursor data;
    // Without sizes in the header, the data is taken as everything to the end, and inflate finds
    // where the stream stops; bytes after it are left alone.
    if (sizesKnown ? !cursor.Take(packed, data) : !cursor.Take(cursor.remaining(), data)) {
        error = "zip entry ends early";
        return false;
    }
    // A header's claimed size is believed only as far as its data can hold it.
    if (sizesKnown && (size > kMaxEntry || (method == kStored && size != packed) ||
                       (method == kDeflated && size > packed * kMaxDeflateRatio + 64))) {
        // A deflated entry of 10 packed bytes may claim at most 10 × 1032 + 64 = 10384 bytes; a
        // stored one must claim exactly its packed size.
        error = "zip entry claims " + std::to_string(size) + " bytes from " + std::to_string(packed);
        return false;
    }
    // A stored entry has no stream to mark its end, so one whose sizes follow the data falls
    // through to the method error below.
    if (method == kStored && sizesKnown) {
        contents.assign(data.here(), data.here() + data.size());
    } else if (method == kDeflated) {
        Inflater inflater;
        // Passing 0 for an unknown size makes Run start from its own guess.
        if (!inflater.Run(data, sizesKnown ? size : 0, contents)) {
            error = "zip entry does not inflate";
            return false;
        }
    } else {
        error = "zip compression method " + std::to_string(method) + " not read";
        return false;
    }
    // Checked only when the header carries sizes. With bit 3 set those fields do not hold the
    // entry's values, and only a stream that inflated to its end is required.
    if (sizesKnown && (contents.size() != size ||
                       crc32(crc32(0L, Z_NULL, 0), contents.data(), static_cast<uInt>(contents.size())) != crc)) {
        error = "zip entry's size or CRC-32 is wrong";
        return false;
    }
    return true;
}

}  // namespace keelson::s63
