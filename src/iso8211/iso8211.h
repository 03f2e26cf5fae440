// ISO/IEC 8211 reader: the data descriptive record (DDR), data records and
// subfield extraction. Every byte is decoded through ByteCursor, so no input
// can make the reader look outside a buffer it owns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <cpl_vsi.h>

namespace keelson {

inline constexpr unsigned char kUnitTerminator = 0x1F;
inline constexpr unsigned char kFieldTerminator = 0x1E;

class Iso8211File;
class FieldDefinition;

// Closes a GDAL virtual file handle.
struct VsiFileCloser {
    void operator()(VSILFILE* file) const noexcept;
};
using VsiFile = std::unique_ptr<VSILFILE, VsiFileCloser>;

class SubfieldDefinition {
public:
    enum ValueType : int32_t { kInteger = 0, kFloat = 1, kString = 2, kBinaryString = 3 };

    std::string name;
    std::string format;
    int32_t valueType = kString;
    int32_t binaryKind = 0;
    int32_t variableLength = 1;
    unsigned char delimiter = kUnitTerminator;
    int32_t width = 0;

    bool ParseFormat(const std::string& item);

    // Extraction. `bytes` points at `max` readable bytes (max may be 0).
    // `consumed`, when given, receives the number of bytes the value takes,
    // terminator included.
    int32_t ValueLength(const unsigned char* bytes, int32_t max, int32_t* consumed = nullptr) const;
    // Returns a NUL-terminated copy in this definition's scratch buffer, valid
    // until the next ReadText on the same definition.
    const char* ReadText(const unsigned char* bytes, int32_t max, int32_t* consumed = nullptr);
    double ReadDouble(const unsigned char* bytes, int32_t max, int32_t* consumed = nullptr);
    int32_t ReadInt(const unsigned char* bytes, int32_t max, int32_t* consumed = nullptr);

private:
    std::vector<char> scratch_;
};

class FieldDefinition {
public:
    Iso8211File* owner = nullptr;
    std::string tag;
    std::string fieldName;
    std::string arrayDescriptor;
    std::string formatControls;
    int32_t dataStructCode = 0;
    int32_t dataTypeCode = 0;
    int32_t repeating = 0;
    int32_t fixedWidth = 0;
    std::vector<SubfieldDefinition> subfields;

    bool LoadDescriptor(Iso8211File* owner, const std::string& tag, int32_t size,
                        const unsigned char* bytes);
    bool BindFormats();
};

// Groups and repeat counts written out: (A,2I(5),3(b11,b12)) gives
// A,I(5),I(5),b11,b12,b11,b12,b11,b12.
std::string ExpandFormatControls(const std::string& text);
// The same, stopping once the result reaches `limit` characters.
std::string ExpandFormatControls(const std::string& text, size_t limit);

class RecordField {
public:
    FieldDefinition* definition = nullptr;
    int32_t size = 0;                     // bytes, the field's FT included
    const unsigned char* data = nullptr;  // into the owning record's data

    int32_t RepetitionCount() const;
    // False for a repeating field of fixed-width items whose bytes end
    // inside an item (what is left after the whole items is neither nothing
    // nor the field's FT); RepetitionCount counts the whole items only.
    bool HoldsWholeRepetitions() const;
};

class DataRecord {
public:
    Iso8211File* owner = nullptr;
    int32_t reuseHeader = 0;
    int32_t fieldAreaOffset = 0;
    int32_t sizeFieldTag = 0;
    int32_t sizeFieldPos = 0;
    int32_t sizeFieldLength = 0;
    std::vector<unsigned char> data;
    std::vector<RecordField> fields;

    int32_t DataSize() const { return static_cast<int32_t>(data.size()); }
    int32_t FieldCount() const { return static_cast<int32_t>(fields.size()); }

    int ReadLeaderAndDirectory();

private:
    bool ReadZeroLengthVariant();
    bool BuildFields(int32_t entries);
    bool ResolveDirectory(int32_t entries);

    // The definitions the previous record's directory resolved to, by index.
    std::vector<FieldDefinition*> definitionHints_;
};

class Iso8211File {
public:
    Iso8211File() = default;
    ~Iso8211File();
    Iso8211File(const Iso8211File&) = delete;
    Iso8211File& operator=(const Iso8211File&) = delete;

    int Open(const std::string& path);
    void Close();
    bool IsOpen() const { return file != nullptr; }

    FieldDefinition* FieldByTag(const std::string& tag);
    // FieldByTag without building a string, for the directory of every record.
    FieldDefinition* FindField(std::string_view tag);
    // The next data record, or nullptr at the end of the file or on failure.
    DataRecord* NextRecord();

    std::shared_ptr<const void> keep;  // what `file`'s bytes live in, when a file source gave them
    VsiFile file;
    char interchangeLevel = ' ';
    char inlineCodeExtension = ' ';
    char versionNumber = ' ';
    char applicationIndicator = ' ';
    int32_t fieldControlLength = 0;
    char extendedCharSet[4] = {' ', '!', ' ', '\0'};
    int32_t recordLength = 0;
    char leaderIdentifier = 'L';
    int32_t fieldAreaStart = 0;
    int32_t sizeFieldLength = 0;
    int32_t sizeFieldPos = 0;
    int32_t sizeFieldTag = 0;
    std::vector<std::unique_ptr<FieldDefinition>> fieldDefinitions;
    std::unique_ptr<DataRecord> currentRecord;
};

}  // namespace keelson
