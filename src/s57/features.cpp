// Feature records (FRID): point, line and area features and their updates.
#include <algorithm>
#include <string>
#include <string_view>

#include "s57/chart.h"
#include "s57/record_codes.h"
#include "s57/field_reader.h"
#include "s57/record_items.h"
#include "s57/report.h"

namespace keelson {

using namespace s57;  // the record codes

template <class Loaded>
int32_t Chart::StoreFeature(DataRecord& record, std::map<int32_t, std::vector<Loaded>>& table, const char* failure) {
    Loaded feature;
    if (!feature.Load(record)) {
        ReportLine(failure);
        return -1;
    }
    // When a DSID with EXPP other than 1 has been read, the file is handled as an update read as a
    // cell. Inserts are appended. Deletes and modifies only restamp RVER and RUIN on the stored
    // feature of the same OBJL with the same RCID, and the feature stays in the table.
    if (!ReadingBaseCell()) {
        // An update file read as a cell: its deletes and modifies mark what
        // the file itself inserted.
        if (feature.ruin == kInsert) {
            table[feature.objl].push_back(std::move(feature));
        } else if (feature.ruin == kDelete || feature.ruin == kModify) {
            auto list = table.find(feature.objl);
            // With no list for this OBJL there is nothing to mark, so the record is dropped
            // without a report. The same happens when no stored RCID matches.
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
    const auto report = [&](const std::string& why) {
        LeaveOut("S57ReadFeatureRecord", "FRID", feature.rcnm, feature.rcid, why);
    };
    // In a base cell any RUIN other than insert is reported and skipped. It still returns 0, so
    // only a record Feature::Load cannot read counts as a failure.
    if (feature.ruin != kInsert) {
        report("RUIN " + std::to_string(feature.ruin) +
               " in a base cell, where every record is an insert (1); record left out");
        return 0;
    }
    // featureIds_ holds the RCIDs of every table, so a repeat is rejected even when the earlier
    // record had another primitive or class. The first record read is the one kept.
    if (!featureIds_.insert(feature.rcid).second) {
        report("an earlier feature record has its RCID; record left out");
        return 0;
    }
    // Kept, so that updates find it; no area layer takes it.
    if (feature.prim == kArea && OutsideCatalogue(feature.objl) && unknownClasses_.insert(feature.objl).second) {
        report("object class " + std::to_string(feature.objl) +
               " is not in the catalogue; its area features are left out");
    }
    table[feature.objl].push_back(std::move(feature));
    return 0;
}

// Only RCNM, RCID and PRIM are read here, from fields[1], to choose the table. Feature::Load reads
// the whole FRID again. Returns -1 when FRID is missing or its definition has fewer than three
// subfields.
int32_t Chart::S57ReadFeatureRecord(DataRecord& record) {
    if (record.FieldCount() < 2) return -1;
    const RecordField& frid = record.fields[1];
    if (frid.definition == nullptr || frid.definition->subfields.size() < 3) return -1;
    FieldReader reader(frid);
    int32_t rcnm = 0, prim = 0;
    uint32_t rcid = 0;
    if (!reader.Int(rcnm) || !reader.RecordId(rcid) || !reader.Int(prim)) return -1;
    // A field area read from the wrong byte shows first in the record name.
    if (rcnm != kFeatureRecord) {
        LeaveOut("S57ReadFeatureRecord", "FRID", rcnm, rcid,
                 "RCNM " + std::to_string(rcnm) + " is not that of a feature record (100); record left out");
        return 0;
    }
    // Each primitive goes to its own table: 1 point, 2 line, 3 area, 255 collectionFeatures. A
    // store failure gets a second report line here and returns -1. An unknown PRIM is reported and
    // skipped with 0.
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
        case kNoGeometry:
            if (S57LoadCollectionFeature(record) == -1) {
                ReportLine("Chart::S57ReadFeatureRecord(): ", "Error loading feature without geometry");
                return -1;
            }
            return 0;
        default:
            LeaveOut("S57ReadFeatureRecord", "FRID", rcnm, rcid,
                     "PRIM " + std::to_string(prim) +
                         " is none of point (1), line (2), area (3), none (255); record left out");
            return 0;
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

int32_t Chart::S57LoadCollectionFeature(DataRecord& record) {
    return StoreFeature(record, collectionFeatures, "Chart::S57LoadCollectionFeature(): Error loading");
}

// FRID subfields are read in fixed order: RCNM, RCID, PRIM, GRUP, OBJL, RVER, RUIN. Any field
// after FOID must be ATTF, NATF, FFPT, FSPT, FSPC or FFPC, or the whole load fails.
bool Feature::Load(DataRecord& record) {
    if (record.FieldCount() < 2) {
        ReportLine("Feature::Load(): Field count < 2");
        return false;
    }
    FieldReader frid(record.fields[1]);
    if (!frid.Int(rcnm) || !frid.RecordId(rcid) || !frid.Int(prim) || !frid.Int(grup) || !frid.Int(objl) ||
        !frid.Int(rver) || !frid.Int(ruin)) {
        return false;
    }
    // A delete instruction needs only the identifiers, so it succeeds without FOID or any further
    // field.
    if (ruin == kDelete) return true;

    // Other records require FOID in fields[2]. Its FIDN is read as unsigned so the whole 32-bit
    // range is kept.
    if (record.FieldCount() < 3) return false;
    FieldReader foid(record.fields[2]);
    if (!foid.Int(agen) || !foid.RecordId(fidn) || !foid.Int(fids)) return false;

    for (int32_t f = 3; f < record.FieldCount(); ++f) {
        const RecordField& field = record.fields[f];
        if (field.definition == nullptr || field.data == nullptr) return false;
        const std::string_view kind = FieldTag(field);
        FieldReader reader(field);
        if (kind == "ATTF" || kind == "NATF") {
            const bool national = kind == "NATF";
            const bool read = ForEachRepetition(field, [&](FieldReader& repetition) {
                AttributeEntry entry;
                if (!ReadAttribute(repetition, entry, national)) return false;
                // Each OBJNAM entry overwrites objectName, so the last one in the ATTF field is
                // the one kept here.
                if (!national && entry.code == kObjectName) objectName = entry.value;
                (national ? nationalAttributes : attributes).push_back(std::move(entry));
                return true;
            });
            if (!read) return false;
        } else if (kind == "FFPT") {
            if (!ReadRepetitions(field, featurePointers, ReadFeaturePointer)) return false;
        } else if (kind == "FSPT") {
            // Only this field's new pointers are walked, keeping spatialRecordIds parallel to
            // spatialPointers across several FSPT fields. Example: 2 earlier pointers and 3 new
            // ones give first = 2, and the RCIDs at indices 2 to 4 are appended.
            const size_t first = spatialPointers.size();
            if (!ReadRepetitions(field, spatialPointers, ReadSpatialPointer)) return false;
            for (size_t i = first; i < spatialPointers.size(); ++i) spatialRecordIds.push_back(spatialPointers[i].rcid);
        } else if (kind == "FSPC") {
            // The control fields are read as instruction, index and count and stored as they
            // stand.
            if (!reader.Int(fsui) || !reader.Int(fsix) || !reader.Int(nspt)) return false;
        } else if (kind == "FFPC") {
            if (!reader.Int(ffui) || !reader.Int(ffix) || !reader.Int(nfpt)) return false;
        } else {
            ReportLine("Feature::Load(): Unknown field ", field.definition->tag);
            return false;
        }
    }
    return true;
}

}  // namespace keelson
