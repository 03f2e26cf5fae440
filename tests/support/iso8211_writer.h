// A small ISO/IEC 8211 writer for tests: builds a data descriptive record
// (DDR) from field descriptions and data records from (tag, bytes) fields,
// and can produce the broken and unusual forms readers must cope with.
//
//   Iso8211Writer w;
//   w.Define({"0001", '0', '5', "ISO/IEC 8211 Record Identifier", "", "(b12)"});
//   w.Define({"DSSI", '1', '6', "Data set structure information field",
//             "DSTR!AALL!NALL", "(3b11)"});
//   w.AddRecord({{"0001", UInt(1, 2)}, {"DSSI", UInt(2, 1) + UInt(1, 1) + UInt(2, 1)}});
//   std::string file = w.Bytes();
//
// Field bytes are given without the field terminator; the writer appends it
// (RecordOptions::terminateFields).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace keelson::testing {

inline constexpr char kUT = '\x1f';  // unit terminator
inline constexpr char kFT = '\x1e';  // field terminator

// Digits of a directory entry's field length and field position, and the
// characters of its tag. A length or position that does not fit widens its
// item for that record (up to 9 digits); nothing is ever narrowed.
struct EntrySizes {
    int fieldLength = 3;
    int fieldPos = 4;
    int fieldTag = 4;
};

// One field of the DDR.
struct FieldDescription {
    FieldDescription() = default;
    FieldDescription(std::string fieldTag, char structCode, char typeCode, std::string name,
                     std::string descriptor, std::string formats, std::string controls = std::string())
        : tag(std::move(fieldTag)),
          dataStructCode(structCode),
          dataTypeCode(typeCode),
          fieldName(std::move(name)),
          arrayDescriptor(std::move(descriptor)),
          formatControls(std::move(formats)),
          fieldControls(std::move(controls)) {}

    std::string tag;
    char dataStructCode = '1';  // '0' elementary, '1' vector, '2' array, '3' concatenated
    char dataTypeCode = '6';    // '0'..'6'; '6' mixed data types
    std::string fieldName;
    std::string arrayDescriptor;  // "RCNM!RCID", "*YCOO!XCOO"
    std::string formatControls;   // "(b11,b14)"
    // When not empty, written instead of the generated field controls
    // (struct code, type code, "00;&   ").
    std::string fieldControls;
};

// One field occurrence of a data record.
struct FieldBytes {
    std::string tag;
    std::string bytes;  // without the field terminator
};

struct DdrOptions {
    // When not empty, written instead of the generated 24-byte leader (any length).
    std::string leader;
    int fieldControlLength = 9;
    char interchangeLevel = '3';
    bool terminateDirectory = true;  // false: no FT after the last entry
};

struct RecordOptions {
    char leaderIdentifier = 'D';  // 'R': later records repeat this leader and directory
    // Write the record length as "00000" (ISO 8211 C.1.5.1); chosen anyway when
    // the record is longer than 99,999 bytes.
    bool zeroLength = false;
    bool terminateFields = true;  // append FT to every field
    bool useSizes = false;        // use `sizes` instead of the writer's record sizes
    EntrySizes sizes;
    // When not empty, written instead of the generated 24-byte leader (any length).
    std::string leader;
    // Only the field area (the fields, one after another): the form of every
    // record that follows a record whose leader identifier is 'R'.
    bool fieldAreaOnly = false;
};

class Iso8211Writer {
public:
    explicit Iso8211Writer(EntrySizes ddrSizes = {});

    void Define(FieldDescription field);
    void AddRecord(std::vector<FieldBytes> fields, RecordOptions options = {});
    void AddRaw(std::string bytes);  // appended to the file as given

    std::string DdrBytes() const;
    std::string Bytes() const;  // DDR, then records and raw pieces in order
    void WriteFile(const std::string& path) const;  // throws std::runtime_error

    DdrOptions ddr;
    EntrySizes ddrSizes;
    EntrySizes recordSizes;  // default sizes of data record entries

private:
    std::vector<FieldDescription> fields_;
    std::vector<std::string> pieces_;  // encoded records and raw bytes, in order
};

// Encodes one record: leader, directory, FT, field area; entry sizes from
// `sizes` unless options.useSizes.
std::string EncodeRecord(const std::vector<FieldBytes>& fields, const RecordOptions& options,
                         const EntrySizes& sizes);

// Subfield values.
std::string Text(std::string_view text);             // text + UT
std::string UInt(uint32_t value, int width);         // b1w: 1, 2 or 4 bytes, little-endian
std::string Int(int32_t value, int width);           // b2w: 1, 2 or 4 bytes, little-endian
std::string BigEndianInt(int64_t value, int width);  // B(n): most significant byte first
std::string Float32(float value);                    // b44 (little-endian IEEE single)
std::string Float64(double value);                   // b48 (little-endian IEEE double)
std::string Name(uint8_t rcnm, uint32_t rcid);       // B(40) record name: RCNM, RCID
std::string LongName(uint16_t agen, uint32_t fidn, uint16_t fids);  // B(64): AGEN, FIDN, FIDS
// UCS-2 text (S-57 lexical level 2), little-endian, ended by UT 0x00.
std::string Ucs2Text(std::u16string_view text);

}  // namespace keelson::testing
