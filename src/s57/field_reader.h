// Walks the subfields of one field occurrence in order: each read starts
// where the previous one ended and is limited to the bytes the field has
// left. Every read fails (returns false) once the field's definition has no
// further subfield, so a short definition ends a record load cleanly.
#pragma once

#include <cstdint>
#include <string>

#include "bytes/byte_cursor.h"
#include "iso8211/iso8211.h"

namespace keelson {

class FieldReader {
public:
    explicit FieldReader(const RecordField& field)
        : definition_(field.definition), valid_(field.definition != nullptr && field.data != nullptr),
          cursor_(field.data, field.size) {}

    // The field has a definition and bytes to read.
    bool Valid() const { return valid_; }
    // Starts the next repetition of a repeating field's subfield group.
    void NextRepetition() { index_ = 0; }

    bool Int(int32_t& value);
    // A record identifier (RCID, FIDN: b14), unsigned: the value's 32 bits.
    bool RecordId(uint32_t& value);
    bool Double(double& value);
    // Text cut at its first NUL.
    bool Text(std::string& value);
    // The value's bytes, NUL bytes included: the first (consumed - 1) bytes
    // of the reader's NUL-terminated copy, which for two-byte (UCS-2) text
    // keeps the unit terminator (and a NUL when a field terminator followed).
    bool RawText(std::string& value);
    // NAME (B(40)): RCNM byte, RCID as 4 bytes little-endian.
    bool RecordName(int32_t& rcnm, uint32_t& rcid);
    // LNAM (B(64)): AGEN 2 bytes, FIDN 4 bytes, FIDS 2 bytes, little-endian.
    bool LongName(int32_t& agen, uint32_t& fidn, int32_t& fids);

private:
    SubfieldDefinition* Next();
    int32_t Remaining() const { return static_cast<int32_t>(cursor_.remaining()); }
    void Advance(int32_t consumed);
    // The next subfield's bytes when they are exactly `width`, as a cursor.
    bool FixedBytes(size_t width, std::string& copy, ByteCursor& bytes);

    FieldDefinition* definition_ = nullptr;
    bool valid_ = false;
    ByteCursor cursor_;
    size_t index_ = 0;
};

}  // namespace keelson
