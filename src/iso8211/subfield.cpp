// Subfield extraction: value lengths, text, integers and doubles.
#include <algorithm>
#include <cmath>
#include <cstring>

#include <cpl_conv.h>
#include <cpl_error.h>

#include "bytes/byte_cursor.h"
#include "iso8211/iso8211.h"

namespace keelson {
namespace {

bool IsTerminator(int c) { return c == kUnitTerminator || c == kFieldTerminator; }

bool IsTextFormat(char type) {
    return type == 'A' || type == 'C' || type == 'I' || type == 'R' || type == 'S';
}

// The decimal integer at the start of a text (blanks, sign, digits); 0 when
// there is none. Saturates instead of overflowing.
int32_t LeadingInteger(const char* text) {
    // Every read below goes through a cursor that covers the text up to its NUL.
    const ByteCursor cursor(reinterpret_cast<const unsigned char*>(text), static_cast<int64_t>(std::strlen(text)));
    size_t i = 0;
    while (cursor.Peek(i) == ' ' || (cursor.Peek(i) >= '\t' && cursor.Peek(i) <= '\r')) ++i;
    bool negative = false;
    // Only one leading sign is taken: for "-12" it sets negative and the index moves past the '-'.
    if (cursor.Peek(i) == '+' || cursor.Peek(i) == '-') negative = cursor.Peek(i++) == '-';
    int64_t value = 0;
    for (; cursor.Peek(i) >= '0' && cursor.Peek(i) <= '9'; ++i) {
        // Clamping at 2^31 keeps the product from overflowing and still lets a negative value
        // reach INT32_MIN: "99999999999" stops at 2147483648.
        value = std::min<int64_t>(value * 10 + (cursor.Peek(i) - '0'), int64_t{INT32_MAX} + 1);
    }
    // -2147483648 fits exactly, while a positive value is capped at INT32_MAX below.
    if (negative) return static_cast<int32_t>(-value);
    return static_cast<int32_t>(std::min<int64_t>(value, INT32_MAX));
}

// Reads the low `width` bytes as two's complement. For width 2 and raw 0xFFFF, sign is 0x8000, the
// XOR gives 0x7FFF and the subtraction gives -1; raw 0x7FFF stays 32767.
int64_t SignExtend(uint64_t raw, int32_t width) {
    const uint64_t sign = uint64_t{1} << (8 * width - 1);
    return static_cast<int64_t>(raw ^ sign) - static_cast<int64_t>(sign);
}

// Only the low four bytes are used, taken as the bit pattern of a float.
float FloatFromBits(uint64_t raw) {
    const uint32_t bits = static_cast<uint32_t>(raw);
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

double DoubleFromBits(uint64_t raw) {
    double value = 0;
    std::memcpy(&value, &raw, sizeof value);
    return value;
}

// Truncation toward zero that stays defined for NaN and out-of-range values.
int32_t TruncateToInt(float value) {
    // Casting a NaN or a float outside the int32 range is undefined, so those cases are mapped
    // first: 3e9f gives INT32_MAX and -2.7f gives -2.
    if (std::isnan(value)) return 0;
    if (value >= 2147483648.0f) return INT32_MAX;
    if (value <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(value);
}

}  // namespace

// A fixed-width value takes exactly `width` bytes, or what is left with a warning. A variable
// value runs to its delimiter or an FT, or to a UCS-2 terminator pair when the bytes end in one.
int32_t SubfieldDefinition::ValueLength(const unsigned char* bytes, int32_t max, int32_t* consumed) const {
    const ByteCursor value(bytes, max);
    const int32_t available = static_cast<int32_t>(value.size());
    int32_t length = 0;
    int32_t taken = 0;

    if (!variableLength) {
        if (available >= width) {
            length = taken = width;
        } else {
            CPLError(CE_Warning, CPLE_AppDefined,
                     "Only %d bytes available for subfield %s with\nformat string %s ... returning shortened data.",
                     available, name.c_str(), format.c_str());
            length = taken = available;
        }
    } else if (available > 0) {
        const size_t n = value.size();
        // If the last two bytes are a UT or FT followed by 0x00, the value is read as two-byte
        // text.
        const bool twoByte = n >= 2 && IsTerminator(value.Peek(n - 2)) && value.Peek(n - 1) == 0;
        length = available;
        // When no terminator is found, the whole span is the value, and one byte more is counted
        // as if its terminator followed.
        taken = available + 1;
        if (!twoByte) {
            const size_t at = value.FindEither(delimiter, kFieldTerminator, n);
            if (at < n) {
                // For "AB" followed by a UT, at is 2, so length is 2 and taken is 3.
                length = static_cast<int32_t>(at);
                taken = length + 1;
            }
        } else {
            // UCS-2: the value ends at a UT or FT followed by 0x00, and keeps
            // that first terminator byte; an FT right after is taken too.
            for (size_t i = 1; i < n; ++i) {
                // For the bytes 41 00 1F 00 1E 00 the match is at i 3: length is 3, and because
                // the FT sits at 4, taken is 5.
                if (value.Peek(i) == 0 && IsTerminator(value.Peek(i - 1))) {
                    length = static_cast<int32_t>(i);
                    taken = length + (value.Peek(i + 1) == kFieldTerminator ? 1 : 0) + 1;
                    break;
                }
            }
        }
    }
    // `consumed` is written on every path, and it is 0 for a variable value with no bytes.
    if (consumed != nullptr) *consumed = taken;
    return length;
}

// The value is copied into scratch_ with a NUL appended. The buffer only grows, so a later
// ReadText may move it and overwrite this result.
const char* SubfieldDefinition::ReadText(const unsigned char* bytes, int32_t max, int32_t* consumed) {
    const int32_t length = ValueLength(bytes, max, consumed);
    const size_t needed = static_cast<size_t>(length) + 1;
    if (scratch_.size() < needed) scratch_.resize(needed);
    ByteCursor value(bytes, max);
    value.CopyTo(scratch_.data(), static_cast<size_t>(length));
    scratch_[static_cast<size_t>(length)] = '\0';
    return scratch_.data();
}

double SubfieldDefinition::ReadDouble(const unsigned char* bytes, int32_t max, int32_t* consumed) {
    const char type = format.empty() ? '\0' : format[0];
    // Text formats go through ReadText and CPLAtof. A format that is neither text nor B/b gives 0
    // without setting `consumed`.
    if (IsTextFormat(type)) return CPLAtof(ReadText(bytes, max, consumed));
    if (type != 'B' && type != 'b') return 0;

    ByteCursor value(bytes, max);
    const int32_t available = static_cast<int32_t>(value.size());
    if (width > available) {
        CPLError(CE_Warning, CPLE_AppDefined,
                 "Attempt to extract float subfield %s with format %s\nfailed as only %d bytes available.  Using zero.",
                 name.c_str(), format.c_str(), available);
        return 0;
    }
    // A binary value takes exactly `width` bytes: `b` reads them little-endian and `B` big-endian.
    if (consumed != nullptr) *consumed = width;
    uint64_t raw = 0;
    const size_t n = static_cast<size_t>(width);
    if (!(type == 'b' ? value.ReadLittleEndian(n, raw) : value.ReadBigEndian(n, raw))) return 0;

    // binaryKind 1 is unsigned, 2 is signed two's complement, and 4 is a float of 4 or 8 bytes;
    // any other kind or width gives 0.
    switch (binaryKind) {
        case 1:
            if (width == 1 || width == 2 || width == 4) return static_cast<double>(raw);
            return 0;
        case 2:
            if (width == 1 || width == 2 || width == 4) return static_cast<double>(SignExtend(raw, width));
            return 0;
        case 4:
            if (width == 4) return FloatFromBits(raw);
            if (width == 8) return DoubleFromBits(raw);
            return 0;
        default:
            return 0;
    }
}

// Same dispatch as ReadDouble, except that widths of 8 or more are refused and a 4-byte float is
// truncated toward zero.
int32_t SubfieldDefinition::ReadInt(const unsigned char* bytes, int32_t max, int32_t* consumed) {
    const char type = format.empty() ? '\0' : format[0];
    // Binary first: coordinates and identifiers make up most values.
    if (type == 'b' || type == 'B') {
        ByteCursor value(bytes, max);
        const int32_t available = static_cast<int32_t>(value.size());
        if (width > available || width >= 8) {
            CPLError(CE_Warning, CPLE_AppDefined,
                     "Attempt to extract int subfield %s with format %s\nfailed as only %d bytes available.  "
                     "Using zero.",
                     name.c_str(), format.c_str(), std::min(available, 8));
            return 0;
        }
        if (consumed != nullptr) *consumed = width;
        uint64_t raw = 0;
        const size_t n = static_cast<size_t>(width);
        if (!(type == 'b' ? value.ReadLittleEndian(n, raw) : value.ReadBigEndian(n, raw))) return 0;

        const bool integerWidth = width == 1 || width == 2 || width == 4;
        switch (binaryKind) {
            case 1:
                // Four bytes give the 32-bit pattern, as a signed value.
                if (width == 4) return static_cast<int32_t>(SignExtend(raw, 4));
                return integerWidth ? static_cast<int32_t>(raw) : 0;
            case 2:
                return integerWidth ? static_cast<int32_t>(SignExtend(raw, width)) : 0;
            case 4:
                return width == 4 ? TruncateToInt(FloatFromBits(raw)) : 0;
            default:
                return 0;
        }
    }
    // Text is read as its leading decimal integer, so "12.7" gives 12 and "abc" gives 0.
    if (IsTextFormat(type)) return LeadingInteger(ReadText(bytes, max, consumed));
    return 0;
}

}  // namespace keelson
