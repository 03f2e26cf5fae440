// A bounds-checked view of (pointer, size). Every read checks the bytes left
// and fails (returns false or a default) instead of looking past the end;
// every reader of outside bytes (ISO 8211 records, SpatiaLite geometry
// blobs, WKB, PostgreSQL binary values) decodes them through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "numbers/number_text.h"

namespace keelson {

class ByteCursor {
public:
    ByteCursor() = default;
    // A negative or absent size gives an empty view.
    ByteCursor(const unsigned char* data, int64_t size)
        : data_(data), size_(data != nullptr && size > 0 ? static_cast<size_t>(size) : 0) {}

    size_t size() const { return size_; }
    size_t position() const { return pos_; }
    size_t remaining() const { return size_ - pos_; }
    bool empty() const { return pos_ == size_; }
    // Where the next read starts (one past the end when empty).
    const unsigned char* here() const { return data_ + pos_; }

    // The byte `offset` bytes ahead of the read position, or -1 beyond the end.
    int Peek(size_t offset = 0) const { return offset < remaining() ? data_[pos_ + offset] : -1; }

    bool Skip(size_t n) {
        if (n > remaining()) return false;
        pos_ += n;
        return true;
    }
    void SkipToEnd() { pos_ = size_; }

    // The next `n` bytes as a cursor of their own; fails when fewer are left.
    bool Take(size_t n, ByteCursor& out) {
        if (n > remaining()) return false;
        out = ByteCursor(data_ + pos_, static_cast<int64_t>(n));
        pos_ += n;
        return true;
    }
    // The `n` bytes at `offset` from the read position, without moving it.
    bool Slice(size_t offset, size_t n, ByteCursor& out) const {
        if (offset > remaining() || n > remaining() - offset) return false;
        out = ByteCursor(data_ + pos_ + offset, static_cast<int64_t>(n));
        return true;
    }
    // Everything from `offset` on (empty when offset is beyond the end).
    ByteCursor From(size_t offset) const {
        if (offset >= remaining()) return ByteCursor(data_ + size_, int64_t{0});
        return ByteCursor(data_ + pos_ + offset, static_cast<int64_t>(remaining() - offset));
    }

    bool ReadByte(unsigned char& out) {
        if (empty()) return false;
        out = data_[pos_++];
        return true;
    }

    bool ReadText(size_t n, std::string& out) {
        if (n > remaining()) return false;
        out.assign(reinterpret_cast<const char*>(data_ + pos_), n);
        pos_ += n;
        return true;
    }

    // The next `n` bytes as characters, without copying.
    bool ReadView(size_t n, std::string_view& out) {
        if (n > remaining()) return false;
        out = std::string_view(reinterpret_cast<const char*>(data_ + pos_), n);
        pos_ += n;
        return true;
    }

    bool CopyTo(void* destination, size_t n) {
        if (n > remaining()) return false;
        if (n > 0) std::memcpy(destination, data_ + pos_, n);
        pos_ += n;
        return true;
    }

    // Reads exactly `n` bytes as an unsigned decimal number: blanks first,
    // then the leading digits; anything after them is ignored, no digits (a
    // sign among them) give 0. Saturates at INT32_MAX instead of overflowing.
    bool ReadDecimal(size_t n, int32_t& out) {
        ByteCursor digits;
        if (!Take(n, digits)) return false;
        out = digits.LeadingDecimal();
        return true;
    }

    // The decimal number at the read position as described for ReadDecimal,
    // over all remaining bytes; does not move.
    int32_t LeadingDecimal() const {
        size_t i = pos_;
        while (i < size_ && data_[i] == ' ') ++i;
        if (i == size_ || data_[i] < '0' || data_[i] > '9') return 0;
        return LenientNumber<int32_t>(std::string_view(reinterpret_cast<const char*>(data_ + i), size_ - i));
    }

    // Offset from the read position of the first byte equal to a or b, or
    // `limit` (capped to what is left) when none is within it.
    size_t FindEither(unsigned char a, unsigned char b, size_t limit) const {
        if (limit > remaining()) limit = remaining();
        for (size_t i = 0; i < limit; ++i) {
            const unsigned char c = data_[pos_ + i];
            if (c == a || c == b) return i;
        }
        return limit;
    }

    // `width` (0-8) bytes as an unsigned number, least significant byte first.
    bool ReadLittleEndian(size_t width, uint64_t& out) {
        if (width > 8 || width > remaining()) return false;
        const unsigned char* p = data_ + pos_;
        // The common widths spelled out, so the compiler makes them one load.
        switch (width) {
            case 1:
                out = p[0];
                break;
            case 2:
                out = static_cast<uint64_t>(p[0]) | static_cast<uint64_t>(p[1]) << 8;
                break;
            case 4:
                out = static_cast<uint64_t>(p[0]) | static_cast<uint64_t>(p[1]) << 8 |
                      static_cast<uint64_t>(p[2]) << 16 | static_cast<uint64_t>(p[3]) << 24;
                break;
            default:
                out = 0;
                for (size_t i = 0; i < width; ++i) out |= static_cast<uint64_t>(p[i]) << (8 * i);
        }
        pos_ += width;
        return true;
    }
    // `width` (0-8) bytes as an unsigned number, most significant byte first.
    bool ReadBigEndian(size_t width, uint64_t& out) {
        if (width > 8 || width > remaining()) return false;
        out = 0;
        for (size_t i = 0; i < width; ++i) out = (out << 8) | data_[pos_ + i];
        pos_ += width;
        return true;
    }

    // An IEEE 754 double of 8 bytes in either byte order.
    bool ReadDouble(bool littleEndian, double& out) {
        uint64_t bits = 0;
        if (!(littleEndian ? ReadLittleEndian(8, bits) : ReadBigEndian(8, bits))) return false;
        std::memcpy(&out, &bits, sizeof out);
        return true;
    }
    // `count` doubles of 8 bytes in either byte order, checked once.
    bool ReadDoubles(bool littleEndian, double* out, size_t count) {
        if (count > remaining() / 8) return false;
        const unsigned char* p = data_ + pos_;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        if (littleEndian) {
            if (count > 0) std::memcpy(out, p, 8 * count);
            pos_ += 8 * count;
            return true;
        }
#endif
        for (size_t i = 0; i < count; ++i) {
            uint64_t bits = 0;
            for (size_t b = 0; b < 8; ++b) {
                const size_t shift = littleEndian ? 8 * b : 8 * (7 - b);
                bits |= static_cast<uint64_t>(p[8 * i + b]) << shift;
            }
            std::memcpy(out + i, &bits, sizeof bits);
        }
        pos_ += 8 * count;
        return true;
    }
    // A 32-bit unsigned number in either byte order.
    bool ReadUint32(bool littleEndian, uint32_t& out) {
        uint64_t bits = 0;
        if (!(littleEndian ? ReadLittleEndian(4, bits) : ReadBigEndian(4, bits))) return false;
        out = static_cast<uint32_t>(bits);
        return true;
    }

private:
    const unsigned char* data_ = nullptr;
    size_t size_ = 0;
    size_t pos_ = 0;
};

}  // namespace keelson
