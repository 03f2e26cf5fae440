// libFuzzer target for the ISO 8211 reader: the input is a file; open it,
// read every record and extract every subfield of every field every way.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include <cpl_error.h>
#include <cpl_vsi.h>

#include "iso8211/iso8211.h"

namespace {

void ExtractAll(keelson::RecordField& field) {
    const int32_t repeats = field.RepetitionCount();
    int32_t offset = 0;
    for (int32_t r = 0; r < repeats; ++r) {
        for (keelson::SubfieldDefinition& subfield : field.definition->subfields) {
            // Past the end the remaining count goes negative: read nothing.
            const unsigned char* at = field.data + std::min(offset, field.size);
            const int32_t left = field.size - offset;
            int32_t consumed = 0;
            subfield.ValueLength(at, left, &consumed);
            subfield.ReadInt(at, left, &consumed);
            subfield.ReadDouble(at, left, &consumed);
            subfield.ReadText(at, left, &consumed);
            offset += consumed;
            if (offset > field.size) return;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        CPLSetErrorHandler(CPLQuietErrorHandler);
        return true;
    }();
    (void)quiet;

    const char* path = "/vsimem/fuzz_iso8211.000";
    VSILFILE* handle = VSIFileFromMemBuffer(path, const_cast<GByte*>(data), static_cast<vsi_l_offset>(size), FALSE);
    if (handle == nullptr) return 0;
    VSIFCloseL(handle);
    {
        keelson::Iso8211File file;
        if (file.Open(path)) {
            while (keelson::DataRecord* record = file.NextRecord()) {
                for (keelson::RecordField& field : record->fields) ExtractAll(field);
            }
        }
    }
    VSIUnlink(path);
    return 0;
}
