// Feature records (FRID): point, line and area features and their updates.
#include <algorithm>
#include <string_view>

#include "s57/chart.h"
#include "s57/field_reader.h"
#include "s57/record_items.h"
#include "s57/report.h"

namespace keelson {

namespace {

constexpr int32_t kInsert = 1;
constexpr int32_t kDelete = 2;
constexpr int32_t kModify = 3;
constexpr int32_t kObjectName = 116;  // OBJNAM

template <class Loaded>
int32_t StoreFeature(DataRecord& record, std::map<int32_t, std::vector<Loaded>>& table, const char* failure) {
    Loaded feature;
    if (feature.Load(record) == -1) {
        ReportLine(failure);
        return -1;
    }
    if (feature.ruin == kInsert) {
        table[feature.objl].push_back(std::move(feature));
    } else if (feature.ruin == kDelete || feature.ruin == kModify) {
        // Only the record version and update instruction of an update apply.
        auto list = table.find(feature.objl);
        if (list == table.end()) return 0;
        auto stored = std::find_if(list->second.begin(), list->second.end(),
                                   [&](const Loaded& f) { return f.rcid == feature.rcid; });
        if (stored != list->second.end()) {
            stored->rver = feature.rver;
            stored->ruin = feature.ruin;
        }
    }
    return 0;
}

}  // namespace

int32_t Chart::S57ReadFeatureRecord(DataRecord& record) {
    if (record.FieldCount() < 2) return -1;
    const RecordField& frid = record.fields[1];
    if (frid.definition == nullptr || frid.definition->subfields.size() < 3) return -1;
    FieldReader reader(frid);
    int32_t rcnm = 0, rcid = 0, prim = 0;
    if (!reader.Int(rcnm) || !reader.Int(rcid) || !reader.Int(prim)) return -1;
    switch (prim) {
        case 1:
            if (S57LoadPointFeature(record) == -1) {
                ReportLine("Chart::S57ReadFeatureRecord(): ", "Error loading point feature");
                return -1;
            }
            return 0;
        case 2:
            if (S57LoadLineFeature(record) == -1) {
                ReportLine("Chart::S57ReadFeatureRecord(): ", "Error loading line feature");
                return -1;
            }
            return 0;
        case 3:
            if (S57LoadAreaFeature(record) == -1) {
                ReportLine("Chart::S57ReadFeatureRecord(): ", "Error loading area feature");
                return -1;
            }
            return 0;
        default:
            return 0;  // no geometry (PRIM 255) or unknown: not loaded
    }
}

int32_t Chart::S57LoadPointFeature(DataRecord& record) {
    return StoreFeature(record, pointFeatures, "Chart::S57LoadPointFeature(): Error loading");
}

int32_t Chart::S57LoadLineFeature(DataRecord& record) {
    return StoreFeature(record, lineFeatures, "Chart::S57LoadLineFeature(): Error loading");
}

int32_t Chart::S57LoadAreaFeature(DataRecord& record) {
    return StoreFeature(record, areaFeatures, "Chart::S57LoadAreaFeature(): Error loading");
}

int32_t Feature::Load(DataRecord& record) {
    if (record.FieldCount() < 2) {
        ReportLine("Feature::Load(): Field count < 2");
        return -1;
    }
    FieldReader frid(record.fields[1]);
    if (!frid.Int(rcnm) || !frid.Int(rcid) || !frid.Int(prim) || !frid.Int(grup) || !frid.Int(objl) ||
        !frid.Int(rver) || !frid.Int(ruin)) {
        return -1;
    }
    if (ruin == kDelete) return objl;

    if (record.FieldCount() < 3) return -1;
    FieldReader foid(record.fields[2]);
    if (!foid.Int(agen) || !foid.Int(fidn) || !foid.Int(fids)) return -1;

    for (int32_t f = 3; f < record.FieldCount(); ++f) {
        const RecordField& field = record.fields[f];
        if (field.definition == nullptr || field.data == nullptr) return -1;
        const std::string_view kind = std::string_view(field.definition->tag).substr(0, 4);
        FieldReader reader(field);
        if (kind == "ATTF" || kind == "NATF") {
            const bool national = kind == "NATF";
            const int32_t count = field.RepetitionCount();
            for (int32_t i = 0; i < count; ++i) {
                reader.NextRepetition();
                AttributeEntry entry;
                if (!ReadAttribute(reader, entry, national)) return -1;
                if (!national && entry.code == kObjectName) objectName = entry.value;
                (national ? nationalAttributes : attributes).push_back(std::move(entry));
            }
        } else if (kind == "FFPT") {
            const int32_t count = field.RepetitionCount();
            for (int32_t i = 0; i < count; ++i) {
                reader.NextRepetition();
                FeaturePointer pointer;
                if (!ReadFeaturePointer(reader, pointer)) return -1;
                featurePointers.push_back(std::move(pointer));
            }
        } else if (kind == "FSPT") {
            const int32_t count = field.RepetitionCount();
            for (int32_t i = 0; i < count; ++i) {
                reader.NextRepetition();
                SpatialPointer pointer;
                if (!ReadSpatialPointer(reader, pointer)) return -1;
                spatialRecordIds.push_back(pointer.rcid);
                spatialPointers.push_back(pointer);
            }
        } else if (kind == "FSPC") {
            if (!reader.Int(fsui) || !reader.Int(fsix) || !reader.Int(nspt)) return -1;
        } else if (kind == "FFPC") {
            if (!reader.Int(ffui) || !reader.Int(ffix) || !reader.Int(nfpt)) return -1;
        } else {
            ReportLine("Feature::Load(): Unknown field ", field.definition->tag);
            return -1;
        }
    }
    return objl;
}

}  // namespace keelson
