/*
 * Builds ISO 8211 byte streams for tests: a DDR made from the defined field descriptions, followed
 * by data records that are either encoded here or appended raw. The DDR is only encoded when Bytes
 * is called, from fields_ and the ddr options, so Define may follow AddRecord. Each record is
 * encoded when it is added, using the record sizes in force at that moment. DdrBytes and
 * EncodeRecord share LayOut, which writes the directory entries and widens the entry-map sizes to
 * fit. The free helpers turn values into little-endian, big-endian, float, name and text field
 * bytes.
 */
#include "support/iso8211_writer.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace keelson::testing {
namespace {

// Zero-pads to the given width, so Digits(42, 5) gives "00042". A value with more digits than the
// width throws instead of being cut.
std::string Digits(long long value, int width) {
    std::string text = std::to_string(value);
    if (static_cast<int>(text.size()) > width) {
        throw std::invalid_argument("ISO 8211 writer: " + text + " does not fit in " +
                                    std::to_string(width) + " digits");
    }
    return std::string(static_cast<size_t>(width) - text.size(), '0') + text;
}

int DigitCount(long long value) { return static_cast<int>(std::to_string(value).size()); }

// Cuts the tag to the width or pads it with spaces, so "AB" at width 4 becomes "AB  ".
std::string FixedTag(const std::string& tag, int width) {
    std::string out = tag.substr(0, static_cast<size_t>(width));
    out.resize(static_cast<size_t>(width), ' ');
    return out;
}

// Directory and field area of a list of (tag, bytes) fields, each entry
// sized by `sizes` widened to what the fields need.
struct Layout {
    EntrySizes sizes;
    std::string directory;  // entries and the closing FT (when asked for)
    std::string fieldArea;
};

// maxPosition is the start of the last field, not its end, because a directory entry only records
// where a field begins. For example, fields of 3 and 120 bytes with length size 1 widen the length
// to 3 digits ("003", "120"), while the positions 0 and 3 still fit in 1 digit.
Layout LayOut(const std::vector<std::pair<std::string, std::string>>& fields, EntrySizes sizes,
              bool terminateDirectory) {
    long long maxLength = 0;
    long long position = 0;
    long long maxPosition = 0;
    for (const auto& field : fields) {
        maxPosition = std::max(maxPosition, position);
        maxLength = std::max<long long>(maxLength, static_cast<long long>(field.second.size()));
        position += static_cast<long long>(field.second.size());
    }
    Layout layout;
    layout.sizes = sizes;
    layout.sizes.fieldLength = std::max(sizes.fieldLength, DigitCount(maxLength));
    layout.sizes.fieldPos = std::max(sizes.fieldPos, DigitCount(maxPosition));
    position = 0;
    for (const auto& field : fields) {
        layout.directory += FixedTag(field.first, layout.sizes.fieldTag);
        layout.directory += Digits(static_cast<long long>(field.second.size()), layout.sizes.fieldLength);
        layout.directory += Digits(position, layout.sizes.fieldPos);
        layout.fieldArea += field.second;
        position += static_cast<long long>(field.second.size());
    }
    // Records always ask for the closing FT; the DDR follows its ddr.terminateDirectory option.
    if (terminateDirectory) layout.directory += kFT;
    return layout;
}

// Emits the low byte first and drops bytes beyond the width, so 0x1234 at width 2 gives 0x34 then
// 0x12.
std::string LittleEndian(uint64_t value, int width) {
    std::string out;
    for (int i = 0; i < width; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

void CheckWidth(int width) {
    if (width != 1 && width != 2 && width != 4) {
        throw std::invalid_argument("ISO 8211 writer: integer width must be 1, 2 or 4");
    }
}

}  // namespace

// DDR and records start from the same entry sizes.
Iso8211Writer::Iso8211Writer(EntrySizes sizes) : ddrSizes(sizes), recordSizes(sizes) {}

void Iso8211Writer::Define(FieldDescription field) { fields_.push_back(std::move(field)); }

// The record is encoded now, so later changes to recordSizes do not touch records already added.
void Iso8211Writer::AddRecord(std::vector<FieldBytes> fields, RecordOptions options) {
    pieces_.push_back(EncodeRecord(fields, options, recordSizes));
}

void Iso8211Writer::AddRaw(std::string bytes) { pieces_.push_back(std::move(bytes)); }

std::string Iso8211Writer::DdrBytes() const {
    std::vector<std::pair<std::string, std::string>> encoded;
    for (const FieldDescription& field : fields_) {
        std::string controls = field.fieldControls;
        // The default controls are the structure code, the type code, then "00;&   ".
        if (controls.empty()) {
            controls = std::string{field.dataStructCode, field.dataTypeCode} + "00;&   ";
        }
        encoded.emplace_back(field.tag, controls + field.fieldName + kUT + field.arrayDescriptor +
                                            kUT + field.formatControls + kFT);
    }
    const Layout layout = LayOut(encoded, ddrSizes, ddr.terminateDirectory);
    // 24 is the leader's length; the field area begins right after the directory.
    const long long fieldAreaStart = 24 + static_cast<long long>(layout.directory.size());
    const long long length = fieldAreaStart + static_cast<long long>(layout.fieldArea.size());
    std::string leader = ddr.leader;
    if (leader.empty()) {
        // The parts give 5+1+4+2+5+3+4 characters, which is 24 when the interchange level is one
        // character.
        leader = Digits(length, 5) + ddr.interchangeLevel + "LE1 " + Digits(ddr.fieldControlLength, 2) +
                 Digits(fieldAreaStart, 5) + " ! " + Digits(layout.sizes.fieldLength, 1) +
                 Digits(layout.sizes.fieldPos, 1) + "0" + Digits(layout.sizes.fieldTag, 1);
    }
    return leader + layout.directory + layout.fieldArea;
}

std::string Iso8211Writer::Bytes() const {
    std::string out = DdrBytes();
    for (const std::string& piece : pieces_) out += piece;
    return out;
}

void Iso8211Writer::WriteFile(const std::string& path) const {
    const std::string bytes = Bytes();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("ISO 8211 writer: cannot write " + path);
}

std::string EncodeRecord(const std::vector<FieldBytes>& fields, const RecordOptions& options,
                         const EntrySizes& sizes) {
    std::vector<std::pair<std::string, std::string>> encoded;
    for (const FieldBytes& field : fields) {
        // With terminateFields, each field gets an FT appended before LayOut measures it, so the
        // directory lengths include it.
        encoded.emplace_back(field.tag, options.terminateFields ? field.bytes + kFT : field.bytes);
    }
    const Layout layout = LayOut(encoded, options.useSizes ? options.sizes : sizes, true);
    // Returns the field bytes alone, with no leader or directory.
    if (options.fieldAreaOnly) return layout.fieldArea;
    const long long fieldAreaStart = 24 + static_cast<long long>(layout.directory.size());
    const long long length = fieldAreaStart + static_cast<long long>(layout.fieldArea.size());
    std::string leader = options.leader;
    if (leader.empty()) {
        // A length above 99999 cannot fit in five digits, so it is written as zero, just as when
        // zeroLength is asked for.
        const bool zero = options.zeroLength || length > 99999;
        leader = Digits(zero ? 0 : length, 5) + ' ' + options.leaderIdentifier + "     " +
                 Digits(fieldAreaStart, 5) + "   " + Digits(layout.sizes.fieldLength, 1) +
                 Digits(layout.sizes.fieldPos, 1) + "0" + Digits(layout.sizes.fieldTag, 1);
    }
    return leader + layout.directory + layout.fieldArea;
}

std::string Text(std::string_view text) { return std::string(text) + kUT; }

std::string UInt(uint32_t value, int width) {
    CheckWidth(width);
    return LittleEndian(value, width);
}

std::string Int(int32_t value, int width) {
    CheckWidth(width);
    // The value is sign-extended first, so -1 at width 2 gives two 0xFF bytes.
    return LittleEndian(static_cast<uint64_t>(static_cast<int64_t>(value)), width);
}

std::string BigEndianInt(int64_t value, int width) {
    // Writes the same bytes as LittleEndian in reverse order; this helper does not check the
    // width.
    std::string out = LittleEndian(static_cast<uint64_t>(value), width);
    std::reverse(out.begin(), out.end());
    return out;
}

std::string Float32(float value) {
    uint32_t bits = 0;
    // memcpy copies the float's bit pattern, which is then written low byte first.
    std::memcpy(&bits, &value, sizeof bits);
    return LittleEndian(bits, 4);
}

std::string Float64(double value) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return LittleEndian(bits, 8);
}

// Five bytes: a one-byte RCNM, then the RCID as four bytes.
std::string Name(uint8_t rcnm, uint32_t rcid) { return LittleEndian(rcnm, 1) + LittleEndian(rcid, 4); }

// Eight bytes: AGEN, FIDN and FIDS as 2, 4 and 2 bytes.
std::string LongName(uint16_t agen, uint32_t fidn, uint16_t fids) {
    return LittleEndian(agen, 2) + LittleEndian(fidn, 4) + LittleEndian(fids, 2);
}

std::string Ucs2Text(std::u16string_view text) {
    std::string out;
    // Each UTF-16 unit becomes two bytes, low byte first.
    for (char16_t unit : text) out += LittleEndian(unit, 2);
    out += kUT;
    // kUT plus a zero byte makes the terminator as wide as one two-byte unit.
    out += '\0';
    return out;
}

}  // namespace keelson::testing
