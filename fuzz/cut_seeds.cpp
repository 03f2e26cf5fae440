// Cuts the fuzz targets' seed corpus out of the real cells:
//
//   cut_seeds CELLS_DIR OUT_DIR
//
// CELLS_DIR holds a folder per cell (NAME/NAME.000 and its update files,
// as tests/data does). Written into OUT_DIR:
//   cells/NAME-objlNNN.000  a cell of the data set records and the features
//                           of one object class (the smallest one or two of
//                           the cell) with the vector records they stand on;
//                           for each class the smallest such cell of all.
//   updates/NAME-K.upd      the update files .001 to .00K whole, after a
//                           base cell of the records they change
//                           (fuzz_inputs.h); none above 64 KiB.
// Records are copied byte for byte; only the base's DSSI record counts are
// set to the records it keeps.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_inputs.h"
#include "iso8211/byte_cursor.h"

namespace fs = std::filesystem;
using keelson::ByteCursor;

namespace {

constexpr size_t kLargestCellSeed = 12 * 1024;
constexpr size_t kLargestUpdateSeed = 64 * 1024;  // the runs' -max_len
constexpr int kFeaturesPerClass = 2;
constexpr int kCandidatesPerClass = 64;

using Name = std::pair<uint32_t, uint32_t>;  // RCNM, RCID

struct Field {
    std::string tag;
    size_t offset = 0;  // of its bytes in the record
    size_t length = 0;
};

struct Record {
    std::string bytes;
    std::vector<Field> fields;
    std::string kind;  // the tag of its second field
    uint32_t rcnm = 0, rcid = 0, prim = 0, objl = 0, ruin = 0;
    std::vector<Name> pointers;  // FSPT or VRPT names

    const Field* Find(const std::string& tag) const {
        for (const Field& field : fields) {
            if (field.tag == tag) return &field;
        }
        return nullptr;
    }
    ByteCursor Bytes(const Field& field) const {
        ByteCursor all(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int64_t>(bytes.size()));
        ByteCursor out;
        all.Slice(field.offset, field.length, out);
        return out;
    }
};

struct File {
    std::string ddr;
    std::vector<Record> records;
};

uint32_t Number(ByteCursor& bytes, size_t width) {
    uint64_t value = 0;
    bytes.ReadLittleEndian(width, value);
    return static_cast<uint32_t>(value);
}

// Record names of the repeating pointer field: NAME then `rest` bytes.
std::vector<Name> Pointers(ByteCursor bytes, size_t rest) {
    std::vector<Name> names;
    while (bytes.remaining() >= 5 + rest) {
        const uint32_t rcnm = Number(bytes, 1);
        const uint32_t rcid = Number(bytes, 4);
        bytes.Skip(rest);
        names.emplace_back(rcnm, rcid);
    }
    return names;
}

// The records of a well-formed file with full leaders.
File Parse(const std::string& data) {
    File file;
    ByteCursor all(reinterpret_cast<const unsigned char*>(data.data()), static_cast<int64_t>(data.size()));
    bool first = true;
    while (all.remaining() >= 24) {
        ByteCursor leader;
        all.Slice(0, 24, leader);
        int32_t length = 0, fieldArea = 0;
        leader.ReadDecimal(5, length);
        leader.Skip(7);
        leader.ReadDecimal(5, fieldArea);
        std::string sizes;
        leader.Skip(3);
        leader.ReadText(4, sizes);
        std::string bytes;
        if (length < 24 || !all.ReadText(static_cast<size_t>(length), bytes)) break;
        if (first) {
            file.ddr = bytes;
            first = false;
            continue;
        }
        Record record;
        record.bytes = bytes;
        const size_t lengthWidth = static_cast<size_t>(sizes[0] - '0');
        const size_t positionWidth = static_cast<size_t>(sizes[1] - '0');
        const size_t tagWidth = static_cast<size_t>(sizes[3] - '0');
        ByteCursor directory(reinterpret_cast<const unsigned char*>(record.bytes.data()) + 24,
                             static_cast<int64_t>(record.bytes.size()) - 24);
        while (directory.Peek() != 0x1e && directory.remaining() >= tagWidth + lengthWidth + positionWidth) {
            Field field;
            int32_t fieldLength = 0, position = 0;
            directory.ReadText(tagWidth, field.tag);
            directory.ReadDecimal(lengthWidth, fieldLength);
            directory.ReadDecimal(positionWidth, position);
            field.offset = static_cast<size_t>(fieldArea + position);
            field.length = static_cast<size_t>(fieldLength);
            record.fields.push_back(field);
        }
        if (record.fields.size() >= 2) record.kind = record.fields[1].tag;
        if (record.kind == "FRID" || record.kind == "VRID") {
            ByteCursor id = record.Bytes(record.fields[1]);
            record.rcnm = Number(id, 1);
            record.rcid = Number(id, 4);
            if (record.kind == "FRID") {
                record.prim = Number(id, 1);
                Number(id, 1);  // GRUP
                record.objl = Number(id, 2);
                Number(id, 2);  // RVER
                record.ruin = Number(id, 1);
                if (const Field* fspt = record.Find("FSPT")) record.pointers = Pointers(record.Bytes(*fspt), 3);
            } else {
                Number(id, 2);  // RVER
                record.ruin = Number(id, 1);
                if (const Field* vrpt = record.Find("VRPT")) record.pointers = Pointers(record.Bytes(*vrpt), 4);
            }
        }
        file.records.push_back(std::move(record));
    }
    return file;
}

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteAll(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// The base's data set records, the features `features` (by RCID) and the
// vector records `vectors` with the nodes of every edge among them and, with
// `standing`, every vector the features stand on; the DSSI counts made to
// fit.
std::string Cut(const File& base, const std::set<uint32_t>& features, std::set<Name> vectors, bool standing) {
    for (const Record& record : base.records) {
        if (standing && record.kind == "FRID" && features.count(record.rcid) != 0) {
            vectors.insert(record.pointers.begin(), record.pointers.end());
        }
    }
    for (const Record& record : base.records) {
        if (record.kind == "VRID" && vectors.count({record.rcnm, record.rcid}) != 0) {
            vectors.insert(record.pointers.begin(), record.pointers.end());
        }
    }
    std::map<uint32_t, uint32_t> vectorCounts;  // RCNM -> records kept
    uint32_t featureCount = 0;
    std::string kept;
    for (const Record& record : base.records) {
        if (record.kind == "FRID" && features.count(record.rcid) != 0) {
            ++featureCount;
            kept += record.bytes;
        } else if (record.kind == "VRID" && vectors.count({record.rcnm, record.rcid}) != 0) {
            ++vectorCounts[record.rcnm];
            kept += record.bytes;
        }
    }
    std::string head;
    for (const Record& record : base.records) {
        if (record.kind == "DSPM") head += record.bytes;
        if (record.kind != "DSID") continue;
        std::string dsid = record.bytes;
        if (const Field* dssi = record.Find("DSSI"); dssi != nullptr && dssi->length >= 3 + 8 * 4) {
            // DSTR, AALL, NALL, then NOMR NOCR NOGR NOLR NOIN NOCN NOED NOFA (b14).
            const uint32_t counts[8] = {0, 0, featureCount, 0, vectorCounts[110], vectorCounts[120], vectorCounts[130],
                                        vectorCounts[140]};
            for (size_t i = 0; i < 8; ++i) {
                for (size_t b = 0; b < 4; ++b) {
                    dsid[dssi->offset + 3 + 4 * i + b] = static_cast<char>((counts[i] >> (8 * b)) & 0xff);
                }
            }
        }
        head = dsid + head;
    }
    return base.ddr + head + kept;
}

// For each object class: the cell of its one or two features with the
// fewest bytes.
std::map<uint32_t, std::string> ClassCells(const File& base) {
    std::map<uint32_t, std::vector<uint32_t>> byClass;
    for (const Record& record : base.records) {
        if (record.kind == "FRID" && record.prim >= 1 && record.prim <= 3 && record.ruin == 1) {
            auto& list = byClass[record.objl];
            if (list.size() < static_cast<size_t>(kCandidatesPerClass)) list.push_back(record.rcid);
        }
    }
    std::map<uint32_t, std::string> cells;
    for (const auto& [objl, candidates] : byClass) {
        std::vector<std::pair<size_t, uint32_t>> sizes;
        for (uint32_t rcid : candidates) sizes.emplace_back(Cut(base, {rcid}, {}, true).size(), rcid);
        std::sort(sizes.begin(), sizes.end());
        std::set<uint32_t> chosen;
        for (size_t i = 0; i < sizes.size() && i < static_cast<size_t>(kFeaturesPerClass); ++i) {
            chosen.insert(sizes[i].second);
        }
        std::string cell = Cut(base, chosen, {}, true);
        if (cell.size() > kLargestCellSeed) cell = Cut(base, {sizes.front().second}, {}, true);
        if (cell.size() <= kLargestCellSeed) cells[objl] = cell;
    }
    return cells;
}

// The base cut to the records the update files change (not what the
// features among them stand on: an update applies without it), and the
// files.
std::string UpdateSeed(const File& base, const std::vector<std::string>& updates) {
    std::set<uint32_t> features;
    std::set<Name> vectors;
    for (const std::string& bytes : updates) {
        for (const Record& record : Parse(bytes).records) {
            if (record.ruin == 1) continue;
            if (record.kind == "FRID") features.insert(record.rcid);
            if (record.kind == "VRID") vectors.insert({record.rcnm, record.rcid});
        }
    }
    return keelson::fuzz::Join(Cut(base, features, vectors, false), updates);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s CELLS_DIR OUT_DIR\n", argv[0]);
        return 2;
    }
    const fs::path out = argv[2];
    fs::create_directories(out / "cells");
    fs::create_directories(out / "updates");
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(argv[1])) {
        if (entry.is_directory()) folders.push_back(entry.path());
    }
    std::sort(folders.begin(), folders.end());

    std::map<uint32_t, std::pair<std::string, std::string>> smallest;  // OBJL -> (file name, bytes)
    bool ok = true;
    for (const fs::path& folder : folders) {
        const std::string name = folder.filename().string();
        const fs::path basePath = folder / (name + ".000");
        if (!fs::exists(basePath)) continue;
        const File base = Parse(ReadAll(basePath));
        for (auto& [objl, cell] : ClassCells(base)) {
            char file[64];
            std::snprintf(file, sizeof file, "%s-objl%03u.000", name.c_str(), objl);
            auto it = smallest.find(objl);
            if (it == smallest.end() || cell.size() < it->second.second.size()) smallest[objl] = {file, cell};
        }
        std::vector<std::string> updates;
        for (int k = 1; k < 1000; ++k) {
            char extension[8];
            std::snprintf(extension, sizeof extension, ".%03d", k);
            const fs::path update = folder / (name + extension);
            if (!fs::exists(update)) break;
            updates.push_back(ReadAll(update));
            const std::string seed = UpdateSeed(base, updates);
            if (seed.size() > kLargestUpdateSeed) break;
            ok &= WriteAll(out / "updates" / (name + "-" + std::to_string(k) + ".upd"), seed);
        }
    }
    for (const auto& [objl, named] : smallest) ok &= WriteAll(out / "cells" / named.first, named.second);
    if (!ok) {
        std::fprintf(stderr, "cannot write the seeds into %s\n", argv[2]);
        return 1;
    }
    return 0;
}
