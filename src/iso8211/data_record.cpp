// Data records: leader, directory, the zero-length and reused-leader
// variants, and the repetition count of a field occurrence.
#include <algorithm>
#include <new>

#include <cpl_error.h>

#include "bytes/byte_cursor.h"
#include "iso8211/iso8211.h"
#include "iso8211/reader_internal.h"

namespace keelson {
namespace {

constexpr const char* kShortRecord = "Data record is short on DDF file.";

// Appends `n` bytes from the file. The buffer grows only as bytes arrive, so
// a length that promises more than the file holds costs no large allocation.
bool AppendFromFile(VSILFILE* file, std::vector<unsigned char>& data, size_t n) {
    constexpr size_t kChunk = size_t{1} << 20;
    while (n > 0) {
        const size_t step = std::min(n, kChunk);
        const size_t at = data.size();
        data.resize(at + step);
        const size_t got = VSIFReadL(data.data() + at, 1, step, file);
        if (got != step) {
            data.resize(at + got);
            return false;
        }
        n -= step;
    }
    return true;
}

}  // namespace

DataRecord* Iso8211File::NextRecord() {
    if (!file) return nullptr;
    if (!currentRecord) {
        currentRecord = std::make_unique<DataRecord>();
        currentRecord->owner = this;
        currentRecord->sizeFieldTag = sizeFieldTag;
    }
    DataRecord& record = *currentRecord;
    if (!record.reuseHeader) return record.ReadLeaderAndDirectory() ? &record : nullptr;

    // Same leader and directory: only the field area follows.
    const int64_t areaSize = int64_t{record.DataSize()} - record.fieldAreaOffset;
    if (record.fieldAreaOffset < 0 || areaSize <= 0) {
        // Nothing to repeat; reading zero bytes forever would never end.
        return nullptr;
    }
    const size_t got = VSIFReadL(record.data.data() + record.fieldAreaOffset, 1, static_cast<size_t>(areaSize),
                                 file.get());
    if (got == static_cast<size_t>(areaSize)) return &record;
    if (got == 0 && VSIFEofL(file.get())) return nullptr;
    CPLError(CE_Failure, CPLE_FileIO, "Data record is short on DDF file.\n");
    return nullptr;
}

int DataRecord::ReadLeaderAndDirectory() {
    fields.clear();
    data.clear();
    reuseHeader = 0;
    VSILFILE* file = owner != nullptr ? owner->file.get() : nullptr;
    if (file == nullptr) return 0;

    unsigned char bytes[kLeaderSize];
    const size_t got = VSIFReadL(bytes, 1, kLeaderSize, file);
    if (got == 0 && VSIFEofL(file)) return 0;
    if (got != kLeaderSize) {
        CPLError(CE_Failure, CPLE_FileIO, "Leader is short on DDF file.");
        return 0;
    }

    ByteCursor leader(bytes, static_cast<int64_t>(kLeaderSize));
    int32_t recordLength = 0;
    int32_t fieldAreaStart = 0;
    leader.ReadDecimal(5, recordLength);
    const bool reuse = leader.Peek(1) == 'R';
    leader.Skip(7);
    leader.ReadDecimal(5, fieldAreaStart);
    // Sizes 0 pass the digit test but leave no tag, length or position to
    // read; no S-57 cell has them, so they count as corrupt too.
    const int sizes[3] = {leader.Peek(3), leader.Peek(4), leader.Peek(6)};
    for (int size : sizes) {
        if (size < '1' || size > '9') {
            CPLError(CE_Failure, CPLE_AppDefined, "ISO8211 record leader appears to be corrupt.");
            return 0;
        }
    }
    sizeFieldLength = sizes[0] - '0';
    sizeFieldPos = sizes[1] - '0';
    sizeFieldTag = sizes[2] - '0';
    fieldAreaOffset = fieldAreaStart - static_cast<int32_t>(kLeaderSize);

    if (recordLength < 25 || recordLength > kMaxRecordBytes || fieldAreaStart < 24 || fieldAreaStart > 100000) {
        if (recordLength == 0) {
            if (!ReadZeroLengthVariant()) return 0;
            reuseHeader = reuse ? 1 : 0;
            return 1;
        }
        CPLError(CE_Failure, CPLE_FileIO,
                 "Data record appears to be corrupt on DDF file.\n -- ensure that the files were "
                 "uncompressed without modifying\ncarriage return/linefeeds (by default WINZIP does this).");
        return 0;
    }

    if (!AppendFromFile(file, data, static_cast<size_t>(recordLength) - kLeaderSize)) {
        CPLError(CE_Failure, CPLE_FileIO, kShortRecord);
        return 0;
    }
    // Some writers leave out the final FT; take bytes until the record ends
    // in FT, or in FT and one more byte (the two-byte FT of UCS-2 fields).
    for (;;) {
        const ByteCursor all(data.data(), static_cast<int64_t>(data.size()));
        const size_t n = all.size();
        if (all.Peek(n - 1) == kFieldTerminator || (n >= 2 && all.Peek(n - 2) == kFieldTerminator)) break;
        CPLDebug("ISO8211", "Didn't find field terminator, read one more byte.");
        if (data.size() >= static_cast<size_t>(kMaxRecordBytes) || !AppendFromFile(file, data, 1)) {
            CPLError(CE_Failure, CPLE_FileIO, kShortRecord);
            return 0;
        }
    }

    if (!BuildFields(-1)) return 0;
    reuseHeader = reuse ? 1 : 0;
    return 1;
}

// ISO 8211 C.1.5.1: the leader gives no record length; the directory is read
// entry by entry up to its FT, then each field by the length its entry gives.
bool DataRecord::ReadZeroLengthVariant() {
    CPLDebug("ISO8211", "Record with zero length, use variant (C.1.5.1) logic.");
    VSILFILE* file = owner->file.get();
    const size_t entryWidth = static_cast<size_t>(sizeFieldLength + sizeFieldPos + sizeFieldTag);
    if (entryWidth == 0) {
        CPLError(CE_Failure, CPLE_OutOfMemory, "Invalid record buffer size : %d.", 0);
        return false;
    }
    try {
        // Entries up to the directory's FT. The first byte of an entry is
        // read on its own, so the FT never needs bytes beyond it: a short
        // last record of a file reads as well as any other.
        int32_t entries = 0;
        for (;;) {
            const size_t at = data.size();
            if (at + entryWidth > static_cast<size_t>(kMaxRecordBytes)) {
                CPLError(CE_Failure, CPLE_OutOfMemory, "Cannot allocate %d bytes",
                         static_cast<int>(at + entryWidth));
                return false;
            }
            if (!AppendFromFile(file, data, 1)) {
                CPLError(CE_Failure, CPLE_FileIO, kShortRecord);
                return false;
            }
            if (ByteCursor(data.data(), static_cast<int64_t>(data.size())).Peek(at) == kFieldTerminator) break;
            if (!AppendFromFile(file, data, entryWidth - 1)) {
                CPLError(CE_Failure, CPLE_FileIO, kShortRecord);
                return false;
            }
            ++entries;
        }

        for (int32_t i = 0; i < entries; ++i) {
            ByteCursor entry;
            ByteCursor(data.data(), static_cast<int64_t>(data.size()))
                .Slice(static_cast<size_t>(i) * entryWidth, entryWidth, entry);
            int32_t length = 0;
            entry.Skip(static_cast<size_t>(sizeFieldTag));
            entry.ReadDecimal(static_cast<size_t>(sizeFieldLength), length);
            const int64_t newSize = static_cast<int64_t>(data.size()) + length;
            if (newSize > kMaxRecordBytes) {
                CPLError(CE_Failure, CPLE_OutOfMemory, "Cannot allocate %d bytes",
                         static_cast<int>(std::min<int64_t>(newSize, INT32_MAX)));
                return false;
            }
            if (!AppendFromFile(file, data, static_cast<size_t>(length))) {
                CPLError(CE_Failure, CPLE_FileIO, kShortRecord);
                return false;
            }
        }
        return BuildFields(entries);
    } catch (const std::bad_alloc&) {
        CPLError(CE_Failure, CPLE_OutOfMemory, "Cannot allocate %d bytes", static_cast<int>(data.size()));
        return false;
    }
}

// Resolves the directory: `entries` of them, or when negative as many as
// there are before the directory's FT.
bool DataRecord::BuildFields(int32_t entries) {
    if (!ResolveDirectory(entries)) {
        fields.clear();
        return false;
    }
    return true;
}

bool DataRecord::ResolveDirectory(int32_t entries) {
    const int32_t entryWidth = sizeFieldLength + sizeFieldPos + sizeFieldTag;
    if (entryWidth <= 0) {
        CPLError(CE_Failure, CPLE_FileIO, "Invalid entry width = %d", entryWidth);
        return false;
    }
    const ByteCursor all(data.data(), static_cast<int64_t>(data.size()));
    const size_t width = static_cast<size_t>(entryWidth);
    if (entries < 0) {
        // The directory ends at its FT and never reaches into the field area.
        size_t end = all.size();
        if (fieldAreaOffset > 0) end = std::min(end, static_cast<size_t>(fieldAreaOffset));
        size_t at = 0;
        entries = 0;
        while (at < end && all.Peek(at) != kFieldTerminator) {
            if (at + width > end) {
                std::string tag;
                ByteCursor rest = all.From(at);
                rest.ReadText(std::min<size_t>(rest.remaining(), static_cast<size_t>(sizeFieldTag)), tag);
                CPLError(CE_Failure, CPLE_AppDefined, "Not enough byte to initialize field `%s'.", tag.c_str());
                return false;
            }
            ++entries;
            at += width;
        }
    }

    fields.resize(static_cast<size_t>(entries));
    FieldDefinition* lastDefinition = nullptr;
    for (int32_t i = 0; i < entries; ++i) {
        ByteCursor entry;
        all.Slice(static_cast<size_t>(i) * width, width, entry);
        std::string_view tag;
        int32_t length = 0;
        int32_t position = 0;
        entry.ReadView(static_cast<size_t>(sizeFieldTag), tag);
        entry.ReadDecimal(static_cast<size_t>(sizeFieldLength), length);
        entry.ReadDecimal(static_cast<size_t>(sizeFieldPos), position);

        // Records of one kind come in runs with the same directory, and
        // entries repeat tags (ATTF, ATTF, ...): try the definition at this
        // index in the previous record, then the previous entry's, before
        // searching. Each is only taken on an exact tag match, which is what
        // FieldByTag would return first.
        const size_t index = static_cast<size_t>(i);
        FieldDefinition* definition = index < definitionHints_.size() ? definitionHints_[index] : nullptr;
        if (definition == nullptr || !SameTag(definition->tag, tag)) definition = lastDefinition;
        if (definition == nullptr || !SameTag(definition->tag, tag)) definition = owner->FindField(tag);
        if (definition == nullptr) {
            CPLError(CE_Failure, CPLE_AppDefined, "Undefined field `%s' encountered in data record.",
                     std::string(tag).c_str());
            return false;
        }
        lastDefinition = definition;
        if (index < definitionHints_.size()) {
            definitionHints_[index] = definition;
        } else if (index < kMaxDefinitionHints) {
            definitionHints_.push_back(definition);
        }

        const int64_t start = int64_t{fieldAreaOffset} + position;
        ByteCursor field;
        if (start < 0 || length > int64_t{DataSize()} - fieldAreaOffset - position ||
            !all.Slice(static_cast<size_t>(start), static_cast<size_t>(length), field)) {
            CPLError(CE_Failure, CPLE_AppDefined, "Not enough byte to initialize field `%s'.",
                     std::string(tag).c_str());
            return false;
        }
        RecordField& out = fields[static_cast<size_t>(i)];
        out.definition = definition;
        out.size = length;
        out.data = field.here();
    }
    return true;
}

int32_t RecordField::RepetitionCount() const {
    if (definition == nullptr || !definition->repeating) return 1;
    if (definition->fixedWidth > 0) return size / definition->fixedWidth;

    const ByteCursor field(data, size);
    const int64_t end = field.size();
    int64_t offset = 0;
    int32_t passes = 1;
    for (;;) {
        const int64_t passStart = offset;
        for (const SubfieldDefinition& subfield : definition->subfields) {
            if (!subfield.variableLength) {
                offset += subfield.width;
            } else {
                const ByteCursor rest = field.From(static_cast<size_t>(offset));
                int32_t consumed = 0;
                subfield.ValueLength(rest.here(), static_cast<int32_t>(rest.remaining()), &consumed);
                offset += consumed;
            }
            if (offset > end) return passes - 1;
        }
        if (offset > end - 2) return passes;
        // Subfields that take no bytes would repeat without end.
        if (offset == passStart) return passes;
        ++passes;
    }
}

bool RecordField::HoldsWholeRepetitions() const {
    if (definition == nullptr || !definition->repeating || definition->fixedWidth <= 0 || size < 0) return true;
    const int32_t rest = size % definition->fixedWidth;
    if (rest == 0) return true;
    return rest == 1 && ByteCursor(data, size).Peek(static_cast<size_t>(size - 1)) == kFieldTerminator;
}

}  // namespace keelson
