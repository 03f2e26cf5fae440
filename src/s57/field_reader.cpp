/*
 * Each typed read takes the next subfield definition and lets it decode at the cursor with only
 * the bytes the field has left. It then moves the cursor by the byte count the definition reports.
 * Int, Double, Text and RawText produce a value even from a short field. NAME and LNAM values are
 * copied at a fixed width and decoded little-endian from the copy. Once a definition's subfields
 * are used up, a repeating group starts over through NextRepetition.
 */
#include "s57/field_reader.h"

#include <algorithm>

namespace keelson {

// index_ counts subfields within the current repetition. NextRepetition resets it while the cursor
// keeps going, so repetitions are read back to back.
SubfieldDefinition* FieldReader::Next() {
    if (!valid_ || index_ >= definition_->subfields.size()) return nullptr;
    return &definition_->subfields[index_++];
}

// A negative count moves nothing. Example: with 3 bytes left and a reported count of 4, the cursor
// moves 3.
void FieldReader::Advance(int32_t consumed) {
    // An unterminated value reports one byte more than was left; never step
    // past the field.
    cursor_.Skip(static_cast<size_t>(std::clamp(consumed, 0, Remaining())));
}

bool FieldReader::Int(int32_t& value) {
    SubfieldDefinition* subfield = Next();
    if (subfield == nullptr) return false;
    int32_t consumed = 0;
    value = subfield->ReadInt(cursor_.here(), Remaining(), &consumed);
    Advance(consumed);
    return true;
}

// The signed value's bits are reinterpreted, so -1 becomes 4294967295 and identifiers above
// 2147483647 survive.
bool FieldReader::RecordId(uint32_t& value) {
    int32_t bits = 0;
    if (!Int(bits)) return false;
    value = static_cast<uint32_t>(bits);
    return true;
}

bool FieldReader::Double(double& value) {
    SubfieldDefinition* subfield = Next();
    if (subfield == nullptr) return false;
    int32_t consumed = 0;
    value = subfield->ReadDouble(cursor_.here(), Remaining(), &consumed);
    Advance(consumed);
    return true;
}

bool FieldReader::Text(std::string& value) {
    SubfieldDefinition* subfield = Next();
    if (subfield == nullptr) return false;
    int32_t consumed = 0;
    const char* copy = subfield->ReadText(cursor_.here(), Remaining(), &consumed);
    // A null copy from the definition yields an empty string.
    value.assign(copy != nullptr ? copy : "");
    Advance(consumed);
    return true;
}

bool FieldReader::RawText(std::string& value) {
    SubfieldDefinition* subfield = Next();
    if (subfield == nullptr) return false;
    int32_t consumed = 0;
    const int32_t length = subfield->ValueLength(cursor_.here(), Remaining());
    const char* copy = subfield->ReadText(cursor_.here(), Remaining(), &consumed);
    // The copy holds length bytes and a NUL. A fixed-width value has no
    // terminator in its consumed count, so keep all of its bytes.
    int32_t keep = subfield->variableLength ? consumed - 1 : length;
    // Example: a variable value reported as consuming 5 bytes keeps 4. The cap at length + 1 never
    // reads past the copy's NUL.
    keep = copy != nullptr ? std::clamp(keep, 0, length + 1) : 0;
    value.assign(copy != nullptr ? copy : "", static_cast<size_t>(keep));
    Advance(consumed);
    return true;
}

bool FieldReader::FixedBytes(size_t width, std::string& copy, ByteCursor& bytes) {
    SubfieldDefinition* subfield = Next();
    if (subfield == nullptr) return false;
    int32_t consumed = 0;
    const int32_t length = subfield->ValueLength(cursor_.here(), Remaining());
    const char* text = subfield->ReadText(cursor_.here(), Remaining(), &consumed);
    // The cursor moves on before the check, whether or not the value turns out to be complete.
    Advance(consumed);
    // A value cut short by the end of the field is missing bytes.
    if (text == nullptr || length < 0 || static_cast<size_t>(length) != width) return false;
    copy.assign(text, width);
    bytes = ByteCursor(reinterpret_cast<const unsigned char*>(copy.data()), static_cast<int64_t>(copy.size()));
    return true;
}

bool FieldReader::RecordName(int32_t& rcnm, uint32_t& rcid) {
    std::string copy;
    ByteCursor bytes;
    uint64_t name = 0, id = 0;
    if (!FixedBytes(5, copy, bytes) || !bytes.ReadLittleEndian(1, name) || !bytes.ReadLittleEndian(4, id)) {
        return false;
    }
    rcnm = static_cast<int32_t>(name);
    rcid = static_cast<uint32_t>(id);
    return true;
}

bool FieldReader::LongName(int32_t& agen, uint32_t& fidn, int32_t& fids) {
    std::string copy;
    ByteCursor bytes;
    uint64_t agency = 0, number = 0, subdivision = 0;
    if (!FixedBytes(8, copy, bytes) || !bytes.ReadLittleEndian(2, agency) || !bytes.ReadLittleEndian(4, number) ||
        !bytes.ReadLittleEndian(2, subdivision)) {
        return false;
    }
    agen = static_cast<int32_t>(agency);
    fidn = static_cast<uint32_t>(number);
    fids = static_cast<int32_t>(subdivision);
    return true;
}

}  // namespace keelson
