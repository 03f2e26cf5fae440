// Opening an ISO 8211 file: the DDR leader, its directory and the field
// definitions with their subfield formats.
#include <algorithm>
#include <string_view>

#include <cpl_error.h>

#include "bytes/byte_cursor.h"
#include "iso8211/file_source.h"
#include "iso8211/iso8211.h"
#include "iso8211/reader_internal.h"

namespace keelson {
namespace {

constexpr CPLErrorNum kFormatControlsError = 1301;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}

// Used for the width that follows a format's type letter and parenthesis.
int32_t LeadingDecimal(std::string_view text) {
    return ByteCursor(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int64_t>(text.size()))
        .LeadingDecimal();
}

// Format controls: end of the item that starts at `start`, the next ","
// outside parentheses or the end of the text.
size_t ItemEnd(std::string_view text, size_t start) {
    // Depth counts open parentheses, so in "A(2,3),I(4)" searched from 0 the comma inside the
    // group is passed over and 6 is returned.
    int depth = 0;
    for (size_t i = start; i < text.size(); ++i) {
        if (text[i] == '(') {
            ++depth;
        } else if (text[i] == ')') {
            --depth;
        } else if (text[i] == ',' && depth <= 0) {
            return i;
        }
    }
    return text.size();
}

// The text between an item's first and last characters.
std::string_view Inner(std::string_view item) {
    // Drops the first and last characters, the parentheses of a group item: "(A,I)" gives "A,I";
    // items shorter than two characters give empty text.
    return item.size() < 2 ? std::string_view() : item.substr(1, item.size() - 2);
}

// Writes format controls out with every repeat count and group expanded, appending to out while it
// is shorter than limit: "(A,3I(2))" becomes "A,I(2),I(2),I(2)" and "2(A,I)" becomes "A,I,A,I".
void Expand(std::string_view text, int depth, size_t limit, std::string& out) {
    // Hostile nesting or repeat counts must not exhaust the stack or memory.
    if (depth > kMaxFormatNesting) {
        // Past the nesting bound the text is copied as it stands, which ends the recursion.
        out.append(text);
        return;
    }
    size_t i = 0;
    bool itemStart = true;
    while (i < text.size() && out.size() < limit) {
        const char c = text[i];
        if (itemStart && c == '(') {
            const size_t end = ItemEnd(text, i);
            Expand(Inner(text.substr(i, end - i)), depth + 1, limit, out);
            i = end;
            itemStart = false;
        } else if (itemStart && IsDigit(c)) {
            const size_t end = ItemEnd(text, i);
            size_t d = i;
            int64_t repeat = 0;
            for (; d < end && IsDigit(text[d]); ++d) {
                // The count is clamped to limit as its digits are read, so a long run of digits
                // cannot overflow.
                repeat = std::min<int64_t>(repeat * 10 + (text[d] - '0'), static_cast<int64_t>(limit));
            }
            // The item after its count: "I(2)" for "3I(2)"; a group such as "(A,I)" loses its
            // parentheses first.
            std::string_view proper = text.substr(d, end - d);
            if (!proper.empty() && proper.front() == '(') proper = Inner(proper);
            std::string once;
            Expand(proper, depth + 1, limit, once);
            // Copies are joined by commas and stop before one would reach the limit; a count of 0
            // writes nothing.
            for (int64_t k = 0; k < repeat && out.size() + once.size() < limit; ++k) {
                if (k > 0) out += ',';
                out += once;
            }
            i = end;
            itemStart = false;
        } else {
            out += c;
            // Only a comma starts a new item, so the digits of a width such as "A(15)" are copied
            // as text, not taken as a count.
            itemStart = (c == ',');
            ++i;
        }
    }
}

// One text of a field descriptor: up to the first UT or FT within `limit`
// bytes from `offset`; the terminator, when found, is skipped.
std::string DescriptorText(const ByteCursor& field, int64_t& offset, int64_t limit) {
    if (limit <= 0 || offset >= static_cast<int64_t>(field.size())) return std::string();
    ByteCursor rest = field.From(static_cast<size_t>(offset));
    // The search never passes limit, which LoadDescriptor sets so that the field's last byte stays
    // out.
    const size_t span = std::min(static_cast<size_t>(limit), rest.remaining());
    const size_t length = rest.FindEither(kUnitTerminator, kFieldTerminator, span);
    std::string text;
    rest.ReadText(length, text);
    // The offset moves past the text and, when a terminator stopped it inside span, past that byte
    // too, so the next call starts at the next text.
    offset += static_cast<int64_t>(length) + (length < span ? 1 : 0);
    return text;
}

}  // namespace

void VsiFileCloser::operator()(VSILFILE* handle) const noexcept {
    if (handle != nullptr) VSIFCloseL(handle);
}

Iso8211File::~Iso8211File() { Close(); }

// Releases the handle, keep, the current record and the definitions; Open calls it first, so
// opening a second file starts from nothing.
void Iso8211File::Close() {
    file.reset();
    keep.reset();
    currentRecord.reset();
    fieldDefinitions.clear();
}

int Iso8211File::Open(const std::string& path) {
    Close();
    bool viaSource = false;
    // Every file is opened through OpenChartFile; keep is taken along with the handle so it lasts
    // as long as the handle does.
    OpenedFile opened = OpenChartFile(path, &viaSource);
    keep = std::move(opened.keep);
    file = std::move(opened.file);
    if (!file) {
        // A file source says why it gave no plaintext (an S-63 message).
        if (viaSource) {
            CPLError(CE_Failure, CPLE_OpenFailed, "Unable to open DDF file `%s': %s", path.c_str(),
                     opened.error.c_str());
        } else {
            CPLError(CE_Failure, CPLE_OpenFailed, "Unable to open DDF file `%s'.", path.c_str());
        }
        return 0;
    }

    unsigned char leaderBytes[kLeaderSize];
    if (VSIFReadL(leaderBytes, 1, kLeaderSize, file.get()) != kLeaderSize) {
        CPLError(CE_Failure, CPLE_FileIO, "Leader is short on DDF file `%s'.", path.c_str());
        file.reset();
        return 0;
    }

    ByteCursor leader(leaderBytes, static_cast<int64_t>(kLeaderSize));
    bool valid = true;
    // Every leader byte must be printable ASCII, so a binary file fails here before any number is
    // parsed.
    for (size_t i = 0; i < kLeaderSize; ++i) {
        const int c = leader.Peek(i);
        if (c < 0x20 || c > 0x7E) valid = false;
    }
    // Byte 5 is the interchange level 1 to 3, byte 6 must be 'L', and byte 8 is the version, '1'
    // or blank.
    valid = valid && leader.Peek(5) >= '1' && leader.Peek(5) <= '3' && leader.Peek(6) == 'L' &&
            (leader.Peek(8) == '1' || leader.Peek(8) == ' ');
    if (valid) {
        interchangeLevel = static_cast<char>(leader.Peek(5));
        leaderIdentifier = static_cast<char>(leader.Peek(6));
        inlineCodeExtension = static_cast<char>(leader.Peek(7));
        versionNumber = static_cast<char>(leader.Peek(8));
        applicationIndicator = static_cast<char>(leader.Peek(9));
        // Peek counts from the cursor, which ReadDecimal and Skip move: bytes 0–4 give the record
        // length, 10–11 the field control length, 12–16 the field area start, 17–19 the extended
        // character set, and 20, 21 and 23 the sizes of an entry's length, position and tag.
        leader.ReadDecimal(5, recordLength);
        leader.Skip(5);
        leader.ReadDecimal(2, fieldControlLength);
        leader.ReadDecimal(5, fieldAreaStart);
        for (int i = 0; i < 3; ++i) extendedCharSet[i] = static_cast<char>(leader.Peek(static_cast<size_t>(i)));
        extendedCharSet[3] = '\0';
        leader.Skip(3);
        leader.ReadDecimal(1, sizeFieldLength);
        leader.ReadDecimal(1, sizeFieldPos);
        leader.Skip(1);
        leader.ReadDecimal(1, sizeFieldTag);
        // Zero sizes would leave entries with nothing to read, and lengths below the leader would
        // make the unsigned rest below wrap.
        valid = recordLength >= static_cast<int32_t>(kLeaderSize) && fieldControlLength != 0 &&
                fieldAreaStart >= static_cast<int32_t>(kLeaderSize) && sizeFieldLength != 0 &&
                sizeFieldPos != 0 && sizeFieldTag != 0;
    }
    if (!valid) {
        CPLError(CE_Failure, CPLE_AppDefined, "File `%s' does not appear to have\na valid ISO 8211 header.\n",
                 path.c_str());
        file.reset();
        return 0;
    }

    // The record length has five digits, so this stays below 100,000 bytes.
    const size_t rest = static_cast<size_t>(recordLength) - kLeaderSize;
    std::vector<unsigned char> record(static_cast<size_t>(recordLength));
    ByteCursor(leaderBytes, static_cast<int64_t>(kLeaderSize)).CopyTo(record.data(), kLeaderSize);
    if (VSIFReadL(record.data() + kLeaderSize, 1, rest, file.get()) != rest) {
        CPLError(CE_Failure, CPLE_FileIO, "Header record is short on DDF file `%s'.", path.c_str());
        return 0;
    }

    // The directory lies between the leader and the field area; an entry
    // never reaches into the field area, even when the closing FT is missing.
    const ByteCursor ddr(record.data(), static_cast<int64_t>(record.size()));
    const int64_t entryWidth = int64_t{sizeFieldLength} + sizeFieldPos + sizeFieldTag;
    const int64_t directoryEnd = std::min<int64_t>(recordLength, fieldAreaStart);
    // Entries start right after the leader; an entry that begins with FT ends the directory.
    for (int64_t at = kLeaderSize; at + entryWidth <= directoryEnd; at += entryWidth) {
        ByteCursor entry;
        ddr.Slice(static_cast<size_t>(at), static_cast<size_t>(entryWidth), entry);
        if (entry.Peek() == kFieldTerminator) break;
        std::string tag;
        int32_t length = 0;
        int32_t position = 0;
        entry.ReadText(static_cast<size_t>(sizeFieldTag), tag);
        entry.ReadDecimal(static_cast<size_t>(sizeFieldLength), length);
        entry.ReadDecimal(static_cast<size_t>(sizeFieldPos), position);

        ByteCursor field;
        const int64_t start = int64_t{fieldAreaStart} + position;
        // The field must lie inside the record, checked in 64 bits: with recordLength 200,
        // fieldAreaStart 50 and position 100, length may be at most 50; Slice then bounds the
        // start.
        if (start < 0 || length > int64_t{recordLength} - fieldAreaStart - position ||
            !ddr.Slice(static_cast<size_t>(start), static_cast<size_t>(length), field)) {
            CPLError(CE_Failure, CPLE_FileIO, "Header record invalid on DDF file `%s'.", path.c_str());
            return 0;
        }
        auto definition = std::make_unique<FieldDefinition>();
        // A definition whose descriptor fails to load is left out and opening goes on, so records
        // that use only other fields still read.
        if (definition->LoadDescriptor(this, tag, length, field.here())) {
            fieldDefinitions.push_back(std::move(definition));
        }
    }
    return 1;
}

FieldDefinition* Iso8211File::FieldByTag(const std::string& tag) { return FindField(tag); }

// A SameTag match anywhere in the list wins over one that ignores case; the case-insensitive pass
// runs only after the whole first pass finds nothing.
FieldDefinition* Iso8211File::FindField(std::string_view tag) {
    for (const auto& definition : fieldDefinitions) {
        if (SameTag(definition->tag, tag)) return definition.get();
    }
    for (const auto& definition : fieldDefinitions) {
        if (EqualsIgnoreCase(definition->tag, tag)) return definition.get();
    }
    return nullptr;
}

bool FieldDefinition::LoadDescriptor(Iso8211File* fieldOwner, const std::string& fieldTag, int32_t size,
                                     const unsigned char* bytes) {
    owner = fieldOwner;
    tag = fieldTag;
    subfields.clear();
    repeating = 0;
    fixedWidth = 0;
    const ByteCursor field(bytes, size);

    // A missing code byte reads as blank.
    const int structCode = field.Peek(0) < 0 ? ' ' : field.Peek(0);
    // An unknown code is reported and taken as 0, so loading goes on.
    switch (structCode) {
        case '1': case '2': case '3':
            dataStructCode = structCode - '0';
            break;
        case '0': case ' ':
            dataStructCode = 0;
            break;
        default:
            CPLError(CE_Failure, CPLE_AppDefined,
                     "Unrecognised data_struct_code value %c.\nField %s initialization incorrect.",
                     structCode, tag.c_str());
            dataStructCode = 0;
    }
    const int typeCode = field.Peek(1) < 0 ? ' ' : field.Peek(1);
    switch (typeCode) {
        case '1': case '2': case '3': case '4': case '5': case '6':
            dataTypeCode = typeCode - '0';
            break;
        case '0': case ' ':
            dataTypeCode = 0;
            break;
        default:
            CPLError(CE_Failure, CPLE_AppDefined,
                     "Unrecognised data_type_code value %c.\nField %s initialization incorrect.", typeCode,
                     tag.c_str());
            dataTypeCode = 0;
    }

    // The texts start after the field controls, fieldControlLength bytes long; each limit of size
    // - used - 1 keeps the field's last byte, its FT, out of the text.
    int64_t used = owner != nullptr ? owner->fieldControlLength : 0;
    fieldName = DescriptorText(field, used, int64_t{size} - used - 1);
    arrayDescriptor = DescriptorText(field, used, int64_t{size} - used - 1);
    formatControls = DescriptorText(field, used, int64_t{size} - used - 1);

    // Data structure code 0 has no subfields, so no array descriptor or formats are parsed.
    if (dataStructCode == 0) return true;

    // Only the text from the last '*' on is used; a leading '*' makes the field repeating, and the
    // names follow separated by '!': "*ATTL!ATVL" gives a repeating field with subfields ATTL and
    // ATVL.
    std::string_view names = arrayDescriptor;
    const size_t star = names.rfind('*');
    if (star != std::string_view::npos) names = names.substr(star);
    if (!names.empty() && names.front() == '*') {
        repeating = 1;
        names.remove_prefix(1);
    }
    while (!names.empty()) {
        const size_t bang = std::min(names.find('!'), names.size());
        std::string_view piece = names.substr(0, bang);
        names.remove_prefix(std::min(bang + 1, names.size()));
        if (piece.empty()) continue;
        while (piece.size() > 1 && piece.back() == ' ') piece.remove_suffix(1);
        SubfieldDefinition subfield;
        subfield.name = std::string(piece);
        subfields.push_back(std::move(subfield));
    }
    return BindFormats();
}

bool FieldDefinition::BindFormats() {
    // Controls must be bracketed, as in "(A(4),I(2))"; without brackets no format is bound and
    // Open leaves the field out.
    if (formatControls.size() < 2 || formatControls.front() != '(' || formatControls.back() != ')') {
        CPLError(CE_Warning, kFormatControlsError, "Format controls for `%s' field missing brackets:%s",
                 tag.c_str(), formatControls.c_str());
        return false;
    }

    // One item more than there are subfields is all that is ever used, and
    // no item is longer than the format controls: expand no further, so a
    // DDR of many small fields with huge repeat counts stays cheap.
    const size_t needed = (subfields.size() + 2) * (formatControls.size() + 1);
    // With 3 subfields and 12-character controls the limit is (3 + 2) * 13 = 65 bytes, and
    // ExpandFormatControls also caps it at kMaxExpandedFormat.
    const std::string expanded = ExpandFormatControls(formatControls, needed);
    std::string_view items = expanded;
    size_t next = 0;
    while (!items.empty()) {
        const size_t comma = std::min(items.find(','), items.size());
        std::string_view item = items.substr(0, comma);
        items.remove_prefix(std::min(comma + 1, items.size()));
        if (item.empty()) continue;
        while (!item.empty() && IsDigit(item.front())) item.remove_prefix(1);
        // A surplus item only warns and stops binding; too few items fail below.
        if (next == subfields.size()) {
            CPLError(CE_Warning, kFormatControlsError, "Got more formats than subfields for field `%s'.",
                     tag.c_str());
            break;
        }
        if (!subfields[next].ParseFormat(std::string(item))) return false;
        ++next;
    }
    if (next < subfields.size()) {
        CPLError(CE_Warning, kFormatControlsError, "Got less formats than subfields for field `%s'.",
                 tag.c_str());
        return false;
    }

    // A field is fixed-width only when every subfield has a width: A(2),I(3) gives 5. A variable
    // subfield (width 0) makes the sum 0, which RepetitionCount and HoldsWholeRepetitions treat as
    // variable.
    int64_t sum = 0;
    for (const SubfieldDefinition& subfield : subfields) {
        if (subfield.width == 0) {
            sum = 0;
            break;
        }
        sum += subfield.width;
    }
    // A sum past INT32_MAX also counts as variable, so the narrowing cannot wrap.
    fixedWidth = sum > INT32_MAX ? 0 : static_cast<int32_t>(sum);
    return true;
}

std::string ExpandFormatControls(const std::string& text) { return ExpandFormatControls(text, kMaxExpandedFormat); }

std::string ExpandFormatControls(const std::string& text, size_t limit) {
    std::string out;
    Expand(text, 0, std::min(limit, kMaxExpandedFormat), out);
    return out;
}

bool SubfieldDefinition::ParseFormat(const std::string& item) {
    format = item;
    const char type = item.empty() ? '\0' : item[0];
    const char second = item.size() > 1 ? item[1] : '\0';
    // Text after the type letter ("(5)" / "4" of b14); widths are bounded
    // like a record, so an absurd one fails instead of overflowing sums.
    const std::string_view number = item.size() > 2 ? std::string_view(item).substr(2) : std::string_view();
    const int32_t value = LeadingDecimal(number);
    const bool invalidWidth = value > kMaxRecordBytes;

    // Only '(' after the type letter gives a width: "A(5)" is fixed at 5 bytes, while "A(0)" and a
    // bare "A" are variable.
    if (second == '(') {
        if (invalidWidth) {
            CPLError(CE_Failure, CPLE_AppDefined, "Format width %s is invalid.", std::string(number).c_str());
            return false;
        }
        width = value;
        variableLength = width == 0 ? 1 : 0;
    } else {
        variableLength = 1;
    }

    switch (type) {
        case 'A': case 'C':
            valueType = kString;
            return true;
        case 'I': case 'S':
            valueType = kInteger;
            return true;
        case 'R':
            valueType = kFloat;
            return true;
        case 'B': case 'b':
            variableLength = 0;
            // "B(16)" counts bits: 16 / 8 gives 2 bytes, read as an integer. A count of 40 bits or
            // more gives a binary string, and a count such as 12 that is no multiple of 8 fails.
            if (second == '(') {
                if (value % 8 != 0) {
                    CPLError(CE_Failure, CPLE_AppDefined, "Format width %s is invalid.",
                             std::string(number).c_str());
                    return false;
                }
                binaryKind = 2;
                width = value / 8;
                valueType = width < 5 ? kInteger : kBinaryString;
            } else {
                if (invalidWidth) {
                    CPLError(CE_Failure, CPLE_AppDefined, "Format width %s is invalid.",
                             std::string(number).c_str());
                    return false;
                }
                // "b14" takes the digit after 'b' as the kind and the rest as the byte width, here
                // kind 1 and 4 bytes; kinds 1 and 2 are integers, the others floats.
                binaryKind = IsDigit(second) ? second - '0' : 0;
                width = value;
                valueType = (binaryKind == 1 || binaryKind == 2) ? kInteger : kFloat;
            }
            return true;
        case 'X':
            // 'X' items are rejected, so a field that uses them fails BindFormats and is left out
            // of the definitions.
            CPLError(CE_Failure, CPLE_AppDefined, "Format type of `%c' not supported.\n", type);
            return false;
        default:
            CPLError(CE_Failure, CPLE_AppDefined, "Format type of `%c' not recognised.\n", type);
            return false;
    }
}

}  // namespace keelson
