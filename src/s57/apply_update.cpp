// Applying one S-57 update file to a loaded cell, record by record, all or
// nothing: after its DSID (the cell's edition, the next update number) each
// feature or vector record inserts, deletes or modifies the record of its
// RCID, checked by RVER; a modify merges attributes and edits the pointer
// and coordinate lists as the control fields (FFPC, FSPC, VRPC, SGCC) say.
//
// The records are applied to an overlay that holds only the records the file
// touches: a modify copies its target into the overlay once and edits the
// copy, a delete marks it gone, an insert adds a new entry. Every check runs
// against the overlay over the chart, so a file's later records see what its
// earlier ones did (the RVERs 2, 3, 4 of one target, the list lengths after
// an earlier edit). Only when the whole file has been read and checked is the
// overlay moved into the chart; a file that fails part-way leaves the chart
// as it was, and no more than the touched records is ever copied.
#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>

#include "s57/chart.h"
#include "s57/record_codes.h"
#include "s57/field_reader.h"
#include "s57/record_items.h"
#include "s57/report.h"
#include "s57/update_internal.h"
#include "s57/updates.h"

namespace keelson {

using namespace s57;  // the record codes

namespace {

// A control field (FFPC, FSPC, VRPC, SGCC): instruction, 1-based index, count.
struct Control {
    // Fields stay 0 when the control field could not be read; ReadControl's false result then
    // stops the record.
    int32_t instruction = 0, index = 0, count = 0;
};

// Inserts, deletes or replaces items of `list` as `control` says, taking
// the new items from `items` (nullptr when no controlled field followed).
template <class Item>
bool EditList(std::vector<Item>& list, const Control& control, std::vector<Item>* items, const char* controlTag,
              const char* fieldTag, std::string& reason) {
    const auto fail = [&](const std::string& what) {
        reason = std::string(controlTag) + " " + what;
        return false;
    };
    // Widened to 64 bits, so index - 1 + count in the range test cannot overflow: for example,
    // index 2147483647 with count 2.
    const int64_t length = static_cast<int64_t>(list.size());
    const int64_t index = control.index;
    const int64_t count = control.count;
    if (control.instruction != kInsert && control.instruction != kDelete && control.instruction != kModify) {
        return fail("instruction " + std::to_string(control.instruction) +
                    " is none of insert (1), delete (2), modify (3)");
    }
    const char* verb = control.instruction == kInsert ? "insert" : control.instruction == kDelete ? "delete" : "modify";
    // Only a delete may come without its controlled field. An insert or modify has nothing to put
    // in without one.
    if (control.instruction != kDelete && items == nullptr) {
        return fail(std::string(verb) + " without the " + fieldTag + " field it controls");
    }
    if (count < 1) return fail("count " + std::to_string(count) + " is below 1");
    if (control.instruction != kDelete && static_cast<int64_t>(items->size()) != count) {
        return fail("count " + std::to_string(count) + ", but its " + fieldTag + " field holds " +
                    std::to_string(items->size()));
    }
    // An insert may land one past the end, which appends; delete and modify must cover existing
    // entries. For a list of 3: an insert at 4 is accepted, while a modify at 3 with count 2 ends
    // at entry 4 and fails.
    const bool inside = control.instruction == kInsert ? index >= 1 && index <= length + 1
                                                       : index >= 1 && index - 1 + count <= length;
    if (!inside) {
        return fail(std::string(verb) + " at index " + std::to_string(index) + " of " + std::to_string(count) +
                    " reaches outside the " + std::to_string(length) + " entries of " + fieldTag);
    }
    const auto at = list.begin() + (index - 1);
    switch (control.instruction) {
        case kInsert:
            list.insert(at, std::make_move_iterator(items->begin()), std::make_move_iterator(items->end()));
            break;
        case kDelete:
            list.erase(at, at + count);
            break;
        // Modify overwrites count entries in place from index onwards; the list length is
        // unchanged.
        default:
            std::move(items->begin(), items->end(), at);
    }
    return true;
}

// Reads the three subfields of a control field.
bool ReadControl(const RecordField& field, Control& control) {
    FieldReader reader(field);
    // The subfields are read in order: instruction, index, count. The first short read stops the
    // chain and fails the field.
    return reader.Valid() && reader.Int(control.instruction) && reader.Int(control.index) &&
           reader.Int(control.count);
}

// Every repetition of a field an update carries, which must be whole: a
// cut one would be applied as if it held fewer items.
template <class Item, class ReadOne>
bool ReadWholeRepetitions(const RecordField& field, std::vector<Item>& items, ReadOne one) {
    if (!FieldReader(field).Valid() || !field.HoldsWholeRepetitions()) return false;
    return ReadRepetitions(field, items, one);
}

// The single delete character as an ATTF/ATTV value, or as a NATF value in
// the cell's national lexical level (one UCS-2 unit at level 2).
bool IsDeleteValue(const std::string& value, bool national, int32_t nall) {
    // Outside the level-2 national case, only a one-byte value equal to the delete character
    // counts. At level 2 the value must start with that character and a NUL byte, and may be
    // followed by nothing but 1F and NUL bytes.
    if (!national || nall != 2) return value.size() == 1 && value[0] == kDeleteCharacter;
    if (value.size() < 2 || value[0] != kDeleteCharacter || value[1] != '\0') return false;
    // What may follow the unit: the unit terminator 1F 00 and NULs.
    const std::string_view rest = std::string_view(value).substr(2);
    return rest.find_first_not_of(std::string_view("\x1f\0", 2)) == std::string_view::npos;
}

// Each given attribute replaces the stored ones of its code or is added;
// the delete value removes them.
void MergeAttributes(std::vector<AttributeEntry>& stored, std::vector<AttributeEntry>& given, bool national,
                     int32_t nall) {
    // For each given entry, the first stored entry of its code is overwritten, and any later
    // stored duplicates of that code are erased. The delete value erases all of them. For example,
    // stored A=1, B=2, A=3 with given A=5 becomes A=5, B=2. A new code is appended unless it is
    // the delete value.
    for (AttributeEntry& entry : given) {
        const bool remove = IsDeleteValue(entry.value, national, nall);
        auto first = std::find_if(stored.begin(), stored.end(),
                                  [&](const AttributeEntry& e) { return e.code == entry.code; });
        if (first == stored.end()) {
            if (!remove) stored.push_back(std::move(entry));
            continue;
        }
        // The code is copied before the entry is moved from, because the erase test below still
        // needs it.
        const int32_t code = entry.code;
        if (!remove) *first++ = std::move(entry);
        stored.erase(std::remove_if(first, stored.end(), [&](const AttributeEntry& e) { return e.code == code; }),
                     stored.end());
    }
}

void DeriveObjectName(Feature& feature) {
    // Cleared first, so an update that deletes the name attribute leaves the name empty.
    feature.objectName.clear();
    for (const AttributeEntry& entry : feature.attributes) {
        if (entry.code == kObjectName) feature.objectName = entry.value;  // the last one, as when loaded
    }
}

void DeriveEndNodes(EdgeVector& edge) {
    // A pointer of neither TOPI leaves its end at -1. With two pointers of the same TOPI, the
    // later one is kept.
    edge.beginNode = -1;
    edge.endNode = -1;
    for (const VectorPointer& pointer : edge.vectorPointers) {
        if (pointer.topi == 1) edge.beginNode = pointer.rcid;
        if (pointer.topi == 2) edge.endNode = pointer.rcid;
    }
}

// A record the file changes, as it stands after the file's records so far.
template <class Record>
struct Change {
    bool present = false;  // `record` holds it; otherwise it is gone
    Record record;
};

// Where a stored feature lives in the chart.
struct FeatureSlot {
    // An all-zero slot is how the dense table marks an RCID with no feature.
    int32_t prim = 0, objl = 0;  // PRIM 0: no feature
    size_t index = 0;
};

// The chart's features by RCID, built once per file. Cells number their
// records densely from 1, so a table indexed by RCID serves nearly all; the
// rest go to a hash map.
class FeatureIndex {
public:
    // The dense table reaches the largest RCID, but is capped at four slots per feature plus 1024.
    // For example, 100 features with RCIDs up to 5000000 get 1424 dense slots, and the rest go to
    // the hash map. An empty chart has largest -1 and so gets no dense slots.
    void Build(const Chart& chart) {
        size_t count = 0;
        int64_t largest = -1;
        const auto measure = [&](const auto& table) {
            for (const auto& entry : table) {
                count += entry.second.size();
                for (const auto& feature : entry.second) largest = std::max<int64_t>(largest, feature.rcid);
            }
        };
        measure(chart.pointFeatures);
        measure(chart.lineFeatures);
        measure(chart.areaFeatures);
        measure(chart.collectionFeatures);
        const size_t span = largest < 0 ? 0 : static_cast<size_t>(largest) + 1;
        dense_.assign(std::min(span, 4 * count + 1024), FeatureSlot{});
        Add(1, chart.pointFeatures);
        Add(2, chart.lineFeatures);
        Add(3, chart.areaFeatures);
        Add(kNoGeometry, chart.collectionFeatures);
    }

    // An empty dense slot answers nullptr without looking in the hash map. This holds because Add
    // puts every RCID below the dense size into the dense table.
    const FeatureSlot* Find(uint32_t rcid) const {
        if (static_cast<size_t>(rcid) < dense_.size()) {
            return dense_[static_cast<size_t>(rcid)].prim != 0 ? &dense_[static_cast<size_t>(rcid)] : nullptr;
        }
        auto it = sparse_.find(rcid);
        return it == sparse_.end() ? nullptr : &it->second;
    }

private:
    template <class Table>
    void Add(int32_t prim, const Table& table) {
        for (const auto& [objl, list] : table) {
            for (size_t i = 0; i < list.size(); ++i) {
                const uint32_t rcid = list[i].rcid;
                const FeatureSlot slot{prim, objl, i};
                // The first feature of an RCID is the one found.
                if (static_cast<size_t>(rcid) < dense_.size()) {
                    if (dense_[static_cast<size_t>(rcid)].prim == 0) dense_[static_cast<size_t>(rcid)] = slot;
                } else {
                    sparse_.try_emplace(rcid, slot);
                }
            }
        }
    }

    std::vector<FeatureSlot> dense_;
    std::unordered_map<uint32_t, FeatureSlot> sparse_;
};

// storedRemoved and present are independent. A stored feature that is deleted and then re-inserted
// by the same file has both set: commit erases the old one and appends the new. A feature inserted
// and then deleted by the file has neither set, and leaves no trace.
struct FeatureChange {
    bool storedRemoved = false;  // the chart's feature of this RCID goes
    bool present = false;        // `feature` holds the feature as it now stands
    bool added = false;          // inserted by this file: appended to its class list
    uint64_t order = 0;          // order of insertion
    Feature feature;
};

class UpdateSession {
public:
    // The session holds path by reference; it must not outlive the caller's string.
    UpdateSession(Chart& chart, const std::string& path) : chart_(chart), path_(path) {}

    // Reads and checks the whole file into the overlay; false with the reason.
    bool Run(std::string& reason);
    // Moves the overlay into the chart. Cannot fail.
    void Commit();
    const std::vector<std::string>& Notes() const { return notes_; }

private:
    bool CheckEdition(DataRecord& record);
    bool Record(DataRecord& record);
    bool FeatureRecord(DataRecord& record);
    bool VectorRecord(DataRecord& record);
    bool ModifyFeature(DataRecord& record, Feature& feature);
    template <class Vector>
    bool VectorUpdate(DataRecord& record, uint32_t rcid, int32_t rver, int32_t ruin,
                      std::map<uint32_t, Vector>& stored, std::map<uint32_t, Change<Vector>>& changes);
    bool ModifyVector(DataRecord& record, IsolatedNodeVector& node);
    bool ModifyVector(DataRecord& record, ConnectedNodeVector& node);
    bool ModifyVector(DataRecord& record, EdgeVector& edge);
    // ATTV, or the vector kind's pointer and coordinate edits.
    template <class Vector, class Edit>
    bool ModifyVectorFields(DataRecord& record, Vector& vector, Edit edit);
    bool CheckVersion(int32_t stored, int32_t rver);

    Feature* StoredFeature(uint32_t rcid);
    const Feature* CurrentFeature(uint32_t rcid);

    // Keeps only the latest reason and returns false, so a failing step can return Fail(...)
    // directly.
    bool Fail(const std::string& what) {
        reason_ = what;
        return false;
    }

    // An inserted record read as the loader reads it; false (with what the
    // loader reported) when it cannot be.
    template <class Record>
    bool LoadInserted(Record& loaded, DataRecord& record, const char* kind) {
        // The loader's own lines go into this file's one line.
        CollectedReports collected;
        bool read = false;
        {
            // The braces end the scope before the collected lines are joined into the failure
            // reason.
            const ReportScope scope(collected);
            read = loaded.Load(record);
        }
        if (read) return true;
        const std::string reports = collected.Joined();
        return Fail(std::string("the inserted ") + kind + " record cannot be read" +
                    (reports.empty() ? "" : " (" + reports + ")"));
    }

    Chart& chart_;
    const std::string& path_;
    std::string reason_;
    std::string recordName_;  // "record 5 (FRID 100/673)" while a record is read
    // Filled from the file's first record by CheckEdition; Commit writes its update number and
    // issue date into the cell's DSID.
    CellEdition edition_;

    // The feature index is built on the first feature record, from the chart as it stood before
    // the file. Commit uses the same index to find the stored places.
    bool featuresIndexed_ = false;
    FeatureIndex storedFeatures_;
    std::map<uint32_t, FeatureChange> featureChanges_;
    // Increments with each feature insert, and gives commit the file order of appended features.
    uint64_t insertions_ = 0;
    std::map<uint32_t, Change<IsolatedNodeVector>> isolatedChanges_;
    std::map<uint32_t, Change<ConnectedNodeVector>> connectedChanges_;
    std::map<uint32_t, Change<EdgeVector>> edgeChanges_;
    // Report lines for the file's records that are kept but written nowhere,
    // reported once the file applies; each unknown object class once.
    std::vector<std::string> notes_;
    std::set<int32_t> unknownClasses_;
};

bool UpdateSession::Run(std::string& reason) {
    // The first record must be the DSID and is checked by CheckEdition; every other record goes
    // through Record. The first failure stops the file.
    QuietGdalErrors quiet;
    Iso8211File file;
    if (!file.Open(path_)) {
        reason = "not readable as ISO 8211 (" + QuietGdalErrors::LastMessage() + ")";
        return false;
    }
    int32_t number = 0;
    while (DataRecord* record = file.NextRecord()) {
        ++number;
        recordName_ = "record " + std::to_string(number);
        const bool ok = number == 1 ? CheckEdition(*record) : Record(*record);
        if (!ok) {
            // The DSID's reason carries no record name; later reasons are prefixed with the record
            // number and its FRID or VRID.
            reason = number == 1 ? reason_ : recordName_ + ": " + reason_;
            return false;
        }
    }
    if (number == 0) {
        reason = "no DSID record";
        return false;
    }
    // NextRecord's null ends the loop both at the end of the file and on a read error. The GDAL
    // error state, left by the last read, tells the two apart.
    if (CPLGetLastErrorType() == CE_Failure || CPLGetLastErrorType() == CE_Fatal) {
        reason = "a record after record " + std::to_string(number) + " cannot be read (" +
                 QuietGdalErrors::LastMessage() + ")";
        return false;
    }
    return true;
}

bool UpdateSession::CheckEdition(DataRecord& record) {
    if (!EditionFromRecord(record, edition_, reason_)) return false;
    // The file must be an update (EXPP) of the cell's own edition, numbered one past the cell's
    // UPDN. For example, a cell at UPDN 3 accepts update 4 and refuses 5.
    if (edition_.expp != kRevision) {
        return Fail("not an update file (EXPP " + std::to_string(edition_.expp) + ")");
    }
    if (edition_.edition == 0) return Fail("EDTN 0: the file cancels the cell");
    int32_t edition = 0, update = 0;
    if (!chart_.dsidLoaded || !ParseEditionNumber(chart_.dsid.edtn, edition) ||
        !ParseEditionNumber(chart_.dsid.updn, update)) {
        return Fail("the cell has no DSID record with a numeric EDTN and UPDN");
    }
    if (edition_.edition != edition) {
        return Fail("an update of edition " + std::to_string(edition_.edition) + ", the cell is edition " +
                    std::to_string(edition));
    }
    if (edition_.update != update + 1) {
        return Fail("update " + std::to_string(edition_.update) + " does not follow update " +
                    std::to_string(update));
    }
    return true;
}

bool UpdateSession::Record(DataRecord& record) {
    // The record's second field names its kind and routes it.
    if (record.FieldCount() < 2 || record.fields[1].definition == nullptr) return Fail("no leading field");
    const std::string_view kind = FieldTag(record.fields[1]);
    if (kind == "FRID") return FeatureRecord(record);
    if (kind == "VRID") return VectorRecord(record);
    // Catalogue and data dictionary records and a repeated DSPM carry no
    // update of the cell's records.
    if (kind == "DSPM" || kind == "CATD" || kind == "DDDF" || kind == "DDSI") return true;
    return Fail("unknown leading field " + record.fields[1].definition->tag);
}

bool UpdateSession::CheckVersion(int32_t stored, int32_t rver) {
    // Each change must raise the version by exactly one: stored RVER 2 accepts 3 and refuses 2 or
    // 4. Within one file, the stored value is the one left by the file's earlier changes.
    if (rver == stored + 1) return true;
    return Fail("RVER " + std::to_string(rver) + " does not follow the stored version " + std::to_string(stored));
}

Feature* UpdateSession::StoredFeature(uint32_t rcid) {
    const FeatureSlot* slot = storedFeatures_.Find(rcid);
    if (slot == nullptr) return nullptr;
    // The slot comes from the pre-file chart, which stays untouched until Commit, so the OBJL list
    // and index still point at the feature.
    const auto at = [&](auto& table) -> Feature* { return &table.find(slot->objl)->second[slot->index]; };
    switch (slot->prim) {
        case 1: return at(chart_.pointFeatures);
        case 2: return at(chart_.lineFeatures);
        case 3: return at(chart_.areaFeatures);
        default: return at(chart_.collectionFeatures);
    }
}

const Feature* UpdateSession::CurrentFeature(uint32_t rcid) {
    auto change = featureChanges_.find(rcid);
    // An overlay entry overrides the chart, so a feature deleted earlier in the file is reported
    // as absent even though the chart still holds it.
    if (change != featureChanges_.end()) return change->second.present ? &change->second.feature : nullptr;
    return StoredFeature(rcid);
}

bool UpdateSession::FeatureRecord(DataRecord& record) {
    FieldReader frid(record.fields[1]);
    int32_t rcnm = 0, prim = 0, grup = 0, objl = 0, rver = 0, ruin = 0;
    uint32_t rcid = 0;
    // FRID subfields are read in order: RCNM, RCID, PRIM, GRUP, OBJL, RVER, RUIN.
    if (!frid.Valid() || !frid.Int(rcnm) || !frid.RecordId(rcid) || !frid.Int(prim) || !frid.Int(grup) ||
        !frid.Int(objl) || !frid.Int(rver) || !frid.Int(ruin)) {
        return Fail("short FRID field");
    }
    recordName_ += " (FRID " + std::to_string(rcnm) + "/" + std::to_string(rcid) + ")";
    if (rcnm != kFeatureRecord) return Fail("RCNM " + std::to_string(rcnm) + " is not that of a feature record (100)");
    if ((prim < 1 || prim > 3) && prim != kNoGeometry) {
        return Fail("PRIM " + std::to_string(prim) + " is none of point (1), line (2), area (3), none (255)");
    }
    if (!featuresIndexed_) {
        storedFeatures_.Build(chart_);
        featuresIndexed_ = true;
    }
    const Feature* current = CurrentFeature(rcid);

    switch (ruin) {
        case kInsert: {
            if (current != nullptr) return Fail("insert of a feature record the cell already holds");
            Feature feature;
            if (!LoadInserted(feature, record, "feature")) return false;
            // Kept for the file's later records; no area layer takes it.
            if (prim == 3 && chart_.OutsideCatalogue(objl) && unknownClasses_.insert(objl).second) {
                notes_.push_back(path_ + ": " + recordName_ + ": object class " + std::to_string(objl) +
                                 " is not in the catalogue; its area features are left out");
            }
            // The entry may already exist from an earlier delete of the stored feature; its
            // storedRemoved flag is kept so commit still erases the old feature.
            FeatureChange& change = featureChanges_[rcid];
            change.present = true;
            change.added = true;
            change.order = ++insertions_;
            change.feature = std::move(feature);
            return true;
        }
        case kDelete:
        case kModify: {
            const char* verb = ruin == kDelete ? "delete" : "modify";
            if (current == nullptr) return Fail(std::string(verb) + " of a feature record the cell does not hold");
            // Delete and modify must name the stored PRIM and OBJL, because the chart files each
            // feature under that pair.
            if (current->prim != prim || current->objl != objl) {
                return Fail("PRIM " + std::to_string(prim) + " and OBJL " + std::to_string(objl) +
                            " differ from the stored feature's PRIM " + std::to_string(current->prim) + " and OBJL " +
                            std::to_string(current->objl));
            }
            if (!CheckVersion(current->rver, rver)) return false;
            auto [it, created] = featureChanges_.try_emplace(rcid);
            FeatureChange& change = it->second;
            if (ruin == kDelete) {
                // A feature that stood in the chart before this file goes.
                if (created || !change.added) change.storedRemoved = true;
                change.present = false;
                change.added = false;
                change.feature = Feature{};
                return true;
            }
            // The first modify copies the current feature into the overlay; later modifies of the
            // same RCID edit that copy.
            if (created) {
                change.present = true;
                change.feature = *current;
            }
            change.feature.rver = rver;
            return ModifyFeature(record, change.feature);
        }
        default:
            return Fail("RUIN " + std::to_string(ruin) + " is none of insert (1), delete (2), modify (3)");
    }
}

bool UpdateSession::ModifyFeature(DataRecord& record, Feature& feature) {
    const int32_t count = record.FieldCount();
    // Fields after the leading one are applied in file order. A control field takes the pointer
    // field right after it, and the loop index steps past that field.
    for (int32_t f = 2; f < count; ++f) {
        const RecordField& field = record.fields[f];
        const std::string_view tag = FieldTag(field);
        const RecordField* next = f + 1 < count ? &record.fields[f + 1] : nullptr;
        if (tag == "FOID") continue;  // the feature keeps its identifier
        if (tag == "ATTF" || tag == "NATF") {
            const bool national = tag == "NATF";
            std::vector<AttributeEntry> given;
            if (!ReadWholeRepetitions(field, given,
                                 [&](FieldReader& r, AttributeEntry& e) { return ReadAttribute(r, e, national); })) {
                return Fail("short " + std::string(tag) + " field");
            }
            MergeAttributes(national ? feature.nationalAttributes : feature.attributes, given, national,
                            chart_.dsid.nall);
            if (!national) DeriveObjectName(feature);
        } else if (tag == "FSPC" || tag == "FFPC") {
            const bool spatial = tag == "FSPC";
            const char* pointerTag = spatial ? "FSPT" : "FFPT";
            Control control;
            if (!ReadControl(field, control)) return Fail("short " + std::string(tag) + " field");
            // The pointer field counts as controlled only when it directly follows. Otherwise,
            // EditList treats an insert or modify as lacking items.
            const bool controlled = next != nullptr && FieldTag(*next) == pointerTag;
            if (controlled) ++f;
            if (spatial) {
                std::vector<SpatialPointer> items;
                if (controlled && !ReadWholeRepetitions(*next, items, ReadSpatialPointer)) return Fail("short FSPT field");
                if (!EditList(feature.spatialPointers, control, controlled ? &items : nullptr, "FSPC", "FSPT",
                              reason_)) {
                    return false;
                }
                // Rebuilt after each FSPC edit so the record ids match the pointer list entry for
                // entry.
                feature.spatialRecordIds.clear();
                for (const SpatialPointer& pointer : feature.spatialPointers) {
                    feature.spatialRecordIds.push_back(pointer.rcid);
                }
            } else {
                std::vector<FeaturePointer> items;
                if (controlled && !ReadWholeRepetitions(*next, items, ReadFeaturePointer)) return Fail("short FFPT field");
                if (!EditList(feature.featurePointers, control, controlled ? &items : nullptr, "FFPC", "FFPT",
                              reason_)) {
                    return false;
                }
            }
        } else if (tag == "FSPT" || tag == "FFPT") {
            return Fail(std::string(tag) + " without the " + (tag == "FSPT" ? "FSPC" : "FFPC") +
                        " field that says how it applies");
        } else {
            return Fail("unknown field " + FieldName(field) +
                        " in a feature record");
        }
    }
    return true;
}

bool UpdateSession::VectorRecord(DataRecord& record) {
    FieldReader vrid(record.fields[1]);
    int32_t rcnm = 0, rver = 0, ruin = 0;
    uint32_t rcid = 0;
    // VRID subfields are read in order: RCNM, RCID, RVER, RUIN.
    if (!vrid.Valid() || !vrid.Int(rcnm) || !vrid.RecordId(rcid) || !vrid.Int(rver) || !vrid.Int(ruin)) {
        return Fail("short VRID field");
    }
    recordName_ += " (VRID " + std::to_string(rcnm) + "/" + std::to_string(rcid) + ")";
    switch (rcnm) {
        case kIsolatedNode:
            return VectorUpdate(record, rcid, rver, ruin, chart_.isolatedNodes, isolatedChanges_);
        case kConnectedNode:
            return VectorUpdate(record, rcid, rver, ruin, chart_.connectedNodes, connectedChanges_);
        case kEdge:
            return VectorUpdate(record, rcid, rver, ruin, chart_.edges, edgeChanges_);
        case kFace:
            return true;  // faces are not held by the chart
        default:
            return Fail("RCNM " + std::to_string(rcnm) +
                        " is none of isolated node (110), connected node (120), edge (130), face (140)");
    }
}

template <class Vector>
bool UpdateSession::VectorUpdate(DataRecord& record, uint32_t rcid, int32_t rver, int32_t ruin,
                                 std::map<uint32_t, Vector>& stored, std::map<uint32_t, Change<Vector>>& changes) {
    // The overlay entry is consulted before the chart, so a vector deleted earlier in the file is
    // absent here.
    auto change = changes.find(rcid);
    const Vector* current = nullptr;
    if (change != changes.end()) {
        if (change->second.present) current = &change->second.record;
    } else if (auto it = stored.find(rcid); it != stored.end()) {
        current = &it->second;
    }

    switch (ruin) {
        case kInsert: {
            if (current != nullptr) return Fail("insert of a vector record the cell already holds");
            Vector vector;
            if (!LoadInserted(vector, record, "vector")) return false;
            // A non-empty text from CutCoordinates fails the record with that text.
            if (const std::string cut = CutCoordinates(record); !cut.empty()) return Fail(cut);
            changes[rcid] = Change<Vector>{true, std::move(vector)};
            return true;
        }
        case kDelete:
        case kModify: {
            const char* verb = ruin == kDelete ? "delete" : "modify";
            if (current == nullptr) return Fail(std::string(verb) + " of a vector record the cell does not hold");
            if (!CheckVersion(current->rver, rver)) return false;
            if (ruin == kDelete) {
                // An absent change makes commit erase the RCID. If this file had inserted the
                // vector, the erase finds nothing in the chart.
                changes[rcid] = Change<Vector>{};
                return true;
            }
            // The first modify copies the current vector into the overlay; later ones edit that
            // copy.
            if (change == changes.end()) change = changes.emplace(rcid, Change<Vector>{true, *current}).first;
            change->second.record.rver = rver;
            return ModifyVector(record, change->second.record);
        }
        default:
            return Fail("RUIN " + std::to_string(ruin) + " is none of insert (1), delete (2), modify (3)");
    }
}

template <class Vector, class Edit>
bool UpdateSession::ModifyVectorFields(DataRecord& record, Vector& vector, Edit edit) {
    const int32_t count = record.FieldCount();
    // ATTV is merged the same way for every vector kind. Any other field goes to the kind's edit,
    // along with the field after it, which the edit may consume.
    for (int32_t f = 2; f < count; ++f) {
        const RecordField& field = record.fields[f];
        const std::string_view tag = FieldTag(field);
        if (tag == "ATTV") {
            std::vector<AttributeEntry> given;
            if (!ReadWholeRepetitions(field, given,
                                 [](FieldReader& r, AttributeEntry& e) { return ReadAttribute(r, e, false); })) {
                return Fail("short ATTV field");
            }
            MergeAttributes(vector.attributes, given, false, chart_.dsid.nall);
            continue;
        }
        const RecordField* next = f + 1 < count ? &record.fields[f + 1] : nullptr;
        const std::string_view nextTag = next != nullptr ? FieldTag(*next) : std::string_view();
        bool consumedNext = false;
        if (!edit(field, tag, next, nextTag, consumedNext)) return false;
        if (consumedNext) ++f;
    }
    return true;
}

// Coordinate edits on a node's single SG2D position.
bool EditPosition(Coordinate& position, const Control& control, std::vector<Coordinate>* items, std::string& reason) {
    // The one position is edited as a one-entry list, and must still hold one entry afterwards. A
    // modify of count 1 at index 1 passes; a delete would leave 0 and an insert 2, and both fail.
    std::vector<Coordinate> list{position};
    if (!EditList(list, control, items, "SGCC", "SG2D", reason)) return false;
    if (list.size() != 1) {
        reason = "SGCC would leave the node with " + std::to_string(list.size()) + " SG2D coordinates instead of one";
        return false;
    }
    position = list.front();
    return true;
}

bool UpdateSession::ModifyVector(DataRecord& record, IsolatedNodeVector& node) {
    return ModifyVectorFields(record, node, [&](const RecordField& field, std::string_view tag, const RecordField* next,
                                                std::string_view nextTag, bool& consumedNext) {
        if (tag == "SGCC") {
            Control control;
            if (!ReadControl(field, control)) return Fail("short SGCC field");
            consumedNext = nextTag == "SG2D" || nextTag == "SG3D";
            // A sounding node keeps its points in SG3D, any other node its
            // one position in SG2D.
            const bool soundings = nextTag == "SG3D" || (nextTag != "SG2D" && !node.soundings.empty());
            if (soundings) {
                // SG3D is refused for a node with no soundings and a non-zero SG2D position.
                if (nextTag == "SG3D" && node.soundings.empty() && (node.position.x != 0 || node.position.y != 0)) {
                    return Fail("SG3D for a node that has an SG2D position");
                }
                std::vector<SoundingPoint> items;
                if (consumedNext && !ReadWholeRepetitions(*next, items, ReadSounding)) return Fail("short SG3D field");
                return EditList(node.soundings, control, consumedNext ? &items : nullptr, "SGCC", "SG3D", reason_);
            }
            if (nextTag == "SG2D" && !node.soundings.empty()) return Fail("SG2D for a sounding node");
            std::vector<Coordinate> items;
            if (consumedNext && !ReadWholeRepetitions(*next, items, ReadPoint)) return Fail("short SG2D field");
            return EditPosition(node.position, control, consumedNext ? &items : nullptr, reason_);
        }
        if (tag == "SG2D" || tag == "SG3D") {
            return Fail(std::string(tag) + " without the SGCC field that says how it applies");
        }
        return Fail("unknown field " + std::string(tag) + " in an isolated node record");
    });
}

bool UpdateSession::ModifyVector(DataRecord& record, ConnectedNodeVector& node) {
    return ModifyVectorFields(record, node, [&](const RecordField& field, std::string_view tag, const RecordField* next,
                                                std::string_view nextTag, bool& consumedNext) {
        if (tag == "SGCC") {
            Control control;
            if (!ReadControl(field, control)) return Fail("short SGCC field");
            consumedNext = nextTag == "SG2D";
            std::vector<Coordinate> items;
            if (consumedNext && !ReadWholeRepetitions(*next, items, ReadPoint)) return Fail("short SG2D field");
            return EditPosition(node.position, control, consumedNext ? &items : nullptr, reason_);
        }
        if (tag == "SG2D") return Fail("SG2D without the SGCC field that says how it applies");
        return Fail("unknown field " + std::string(tag) + " in a connected node record");
    });
}

bool UpdateSession::ModifyVector(DataRecord& record, EdgeVector& edge) {
    return ModifyVectorFields(record, edge, [&](const RecordField& field, std::string_view tag, const RecordField* next,
                                                std::string_view nextTag, bool& consumedNext) {
        if (tag == "VRPC") {
            Control control;
            if (!ReadControl(field, control)) return Fail("short VRPC field");
            consumedNext = nextTag == "VRPT";
            std::vector<VectorPointer> items;
            if (consumedNext && !ReadWholeRepetitions(*next, items, ReadVectorPointer)) return Fail("short VRPT field");
            for (const VectorPointer& pointer : items) {
                // TOPI is checked on the new pointers before the list changes, so DeriveEndNodes
                // sees only begin and end nodes.
                if (pointer.topi != 1 && pointer.topi != 2) {
                    return Fail("VRPT with TOPI " + std::to_string(pointer.topi) + " (1 begin or 2 end node)");
                }
            }
            if (!EditList(edge.vectorPointers, control, consumedNext ? &items : nullptr, "VRPC", "VRPT", reason_)) {
                return false;
            }
            DeriveEndNodes(edge);
            return true;
        }
        if (tag == "SGCC") {
            Control control;
            if (!ReadControl(field, control)) return Fail("short SGCC field");
            if (nextTag == "SG3D") return Fail("SG3D for an edge");
            consumedNext = nextTag == "SG2D";
            std::vector<Coordinate> items;
            if (consumedNext && !ReadWholeRepetitions(*next, items, ReadPoint)) return Fail("short SG2D field");
            return EditList(edge.points, control, consumedNext ? &items : nullptr, "SGCC", "SG2D", reason_);
        }
        if (tag == "VRPT" || tag == "SG2D") {
            return Fail(std::string(tag) + " without the " + (tag == "VRPT" ? "VRPC" : "SGCC") +
                        " field that says how it applies");
        }
        return Fail("unknown field " + std::string(tag) + " in an edge record");
    });
}

template <class Vector>
void CommitVectors(std::map<uint32_t, Vector>& stored, std::map<uint32_t, Change<Vector>>& changes) {
    for (auto& [rcid, change] : changes) {
        if (change.present) {
            // Commit's only failure-free step for vectors: present changes overwrite or add, and
            // the rest erase.
            stored[rcid] = std::move(change.record);
        } else {
            stored.erase(rcid);
        }
    }
}

// Stored features are replaced in place or erased, found through slots from the pre-file index;
// features inserted by the file are appended afterwards. The indices are only valid because
// nothing in this list has moved yet.
template <class Loaded>
void CommitFeatures(std::map<int32_t, std::vector<Loaded>>& table, int32_t prim,
                    std::map<uint32_t, FeatureChange>& changes,
                    const FeatureIndex& slots) {
    // Changed and removed features of the chart first, by their place ...
    std::map<int32_t, std::vector<size_t>> removed;  // OBJL -> indices
    for (auto& [rcid, change] : changes) {
        const FeatureSlot* slot = slots.Find(rcid);
        // RCIDs without a stored slot of this PRIM are skipped here; that covers features inserted
        // by the file.
        if (slot == nullptr || slot->prim != prim) continue;
        std::vector<Loaded>& list = table.find(slot->objl)->second;
        if (change.storedRemoved) {
            removed[slot->objl].push_back(slot->index);
        } else if (change.present) {
            // Only the Feature part of the entry is assigned; whatever the loaded type adds is
            // kept.
            static_cast<Feature&>(list[slot->index]) = std::move(change.feature);
        }
    }
    for (auto& [objl, indices] : removed) {
        auto list = table.find(objl);
        // Erasing from the highest index down keeps the lower indices valid. For example, 5 then
        // 2.
        std::sort(indices.rbegin(), indices.rend());
        for (size_t index : indices) list->second.erase(list->second.begin() + static_cast<ptrdiff_t>(index));
        // A class list left empty is removed from the table.
        if (list->second.empty()) table.erase(list);
    }
    // ... then the inserted ones at the end of their class list, in file order.
    std::vector<FeatureChange*> added;
    for (auto& entry : changes) {
        const FeatureChange& change = entry.second;
        // A feature inserted after a stored one was deleted appears here too, and its old place
        // was erased above.
        if (change.present && change.added && change.feature.prim == prim) added.push_back(&entry.second);
    }
    std::sort(added.begin(), added.end(),
              [](const FeatureChange* a, const FeatureChange* b) { return a->order < b->order; });
    for (FeatureChange* change : added) {
        Loaded feature;
        static_cast<Feature&>(feature) = std::move(change->feature);
        table[feature.objl].push_back(std::move(feature));
    }
}

void UpdateSession::Commit() {
    // Each of the four feature tables is committed with its own PRIM.
    CommitFeatures(chart_.pointFeatures, 1, featureChanges_, storedFeatures_);
    CommitFeatures(chart_.lineFeatures, 2, featureChanges_, storedFeatures_);
    CommitFeatures(chart_.areaFeatures, 3, featureChanges_, storedFeatures_);
    CommitFeatures(chart_.collectionFeatures, kNoGeometry, featureChanges_, storedFeatures_);
    CommitVectors(chart_.isolatedNodes, isolatedChanges_);
    CommitVectors(chart_.connectedNodes, connectedChanges_);
    CommitVectors(chart_.edges, edgeChanges_);
    // The cell now stands at this update, issued on its date (UADT stays the
    // base cell's).
    chart_.dsid.updn = std::to_string(edition_.update);
    chart_.dsid.isdt = edition_.issueDate;
}

}  // namespace

int32_t Chart::ApplyUpdate(const std::string& path) {
    UpdateSession session(*this, path);
    std::string reason;
    if (!session.Run(reason)) {
        // On any failure, the chart is left exactly as loaded and -1 is returned.
        ReportLine("Chart::ApplyUpdate(): ", path, ": ", reason, "; nothing applied");
        return -1;
    }
    session.Commit();
    // Notes are printed only for an update that was applied.
    for (const std::string& note : session.Notes()) ReportLine("Chart::ApplyUpdate(): ", note);
    return 0;
}

}  // namespace keelson
