// Vector records (VRID): isolated nodes, connected nodes and edges.
#include <string>
#include <string_view>

#include "s57/chart.h"
#include "s57/record_codes.h"
#include "s57/field_reader.h"
#include "s57/record_items.h"
#include "s57/report.h"

namespace keelson {

using namespace s57;  // the record codes

namespace {

// The VRID subfields every vector record starts with.
bool ReadIdentifier(DataRecord& record, int32_t& rcnm, uint32_t& rcid, int32_t& rver, int32_t& ruin) {
    // Field 1 is read as VRID, with the subfields in the order RCNM, RCID, RVER, RUIN; the &&
    // chain stops at the first failed read, so the outputs after it keep their old values.
    if (record.FieldCount() < 2) return false;
    FieldReader vrid(record.fields[1]);
    return vrid.Valid() && vrid.Int(rcnm) && vrid.RecordId(rcid) && vrid.Int(rver) && vrid.Int(ruin);
}

// A field whose reader is not Valid fails before any repetition is read; otherwise each repetition
// is appended to `attributes` through ReadAttribute, with its last argument false.
bool ReadAttributes(const RecordField& field, std::vector<AttributeEntry>& attributes) {
    if (!FieldReader(field).Valid()) return false;
    return ReadRepetitions(field, attributes,
                           [](FieldReader& reader, AttributeEntry& entry) { return ReadAttribute(reader, entry, false); });
}

// What tells the two kinds of node apart: the class its report lines name,
// how they word a second SG2D point, and whether soundings (SG3D) belong.
struct NodeKind {
    // This is the prefix of every report line LoadNode writes, followed by "::Load(): ".
    const char* className;
    const char* secondPoint;
    bool soundings;
};

// Isolated and connected nodes: VRID, then attributes, one SG2D point and,
// for isolated nodes, SG3D soundings.
template <class Node>
bool LoadNode(DataRecord& record, Node& node, const NodeKind& kind, std::vector<SoundingPoint>* soundings) {
    // The fields from index 2 on follow the VRID; any tag other than those handled here fails the
    // whole record after one report line.
    if (!ReadIdentifier(record, node.rcnm, node.rcid, node.rver, node.ruin)) return false;
    for (int32_t f = 2; f < record.FieldCount(); ++f) {
        const RecordField& field = record.fields[f];
        const std::string_view tag = FieldTag(field);
        if (tag == "ATTV") {
            if (!ReadAttributes(field, node.attributes)) return false;
        } else if (tag == "SG2D") {
            // A node holds one position, so an SG2D field with two or more repetitions fails the
            // record rather than keeping the first point.
            if (field.RepetitionCount() > 1) {
                ReportLine(kind.className, "::Load(): ", kind.secondPoint);
                return false;
            }
            FieldReader reader(field);
            if (!ReadPoint(reader, node.position)) return false;
        } else if (tag == "SG3D" && soundings != nullptr) {
            if (!ReadRepetitions(field, *soundings, ReadSounding)) return false;
        } else {
            ReportLine(kind.className, "::Load(): Unknown field ", FieldName(field));
            return false;
        }
    }
    return true;
}

}  // namespace

// Loads one vector record and files it in `table` by RCID. A load failure returns -1 after the
// `failure` line; a record that is kept or left out returns 0.
template <class Vector>
int32_t Chart::StoreVector(DataRecord& record, std::map<uint32_t, Vector>& table, const char* failure) {
    Vector vector;
    if (!vector.Load(record)) {
        ReportLine(failure);
        return -1;
    }
    if (!ReadingBaseCell()) {
        // An update file read as a cell: what it deletes goes.
        if (vector.ruin != kDelete) table[vector.rcid] = std::move(vector);
        return 0;
    }
    std::string why;
    // The first failing check gives the reason: RUIN, then a duplicate RCID, then CutCoordinates,
    // whose non-empty text is the reason; an empty text keeps the record.
    if (vector.ruin != kInsert) {
        why = "RUIN " + std::to_string(vector.ruin) + " in a base cell, where every record is an insert (1)";
    } else if (table.count(vector.rcid) != 0) {
        why = "an earlier vector record has its RCID";
    } else {
        why = CutCoordinates(record);
    }
    if (why.empty()) {
        table.emplace(vector.rcid, std::move(vector));
        return 0;
    }
    // A record left out still returns 0, so the chart's load goes on with the remaining records.
    LeaveOut("S57ReadVectorRecord", "VRID", vector.rcnm, vector.rcid, why + "; record left out");
    return 0;
}

int32_t Chart::S57ReadVectorRecord(DataRecord& record) {
    // Only RCNM is read here, to choose the table; the load functions read the VRID again in full.
    if (record.FieldCount() < 2) return -1;
    FieldReader vrid(record.fields[1]);
    int32_t rcnm = 0;
    if (!vrid.Int(rcnm)) return -1;
    switch (rcnm) {
        case kIsolatedNode:
            if (S57LoadIsolatedNodeVectorRecord(record) == -1) {
                ReportLine("Chart::S57ReadVectorRecord(): ", "Error loading isolated node vector");
                return -1;
            }
            return 0;
        case kConnectedNode:
            if (S57LoadConnectedNodeVectorRecord(record) == -1) {
                ReportLine("Chart::S57ReadVectorRecord(): ", "Error connected node vector");
                return -1;
            }
            return 0;
        case kEdge:
            if (S57LoadEdgeVectorRecord(record) == -1) {
                ReportLine("Chart::S57ReadVectorRecord(): ", "Error loading edge vector");
                return -1;
            }
            return 0;
        // Face records are accepted and stored nowhere.
        case kFace:
            return 0;
        // Any other RCNM fails the record with -1.
        default:
            ReportLine("Chart::S57ReadVectorRecord(): Unknown rcnm ", rcnm);
            return -1;
    }
}

int32_t Chart::S57LoadIsolatedNodeVectorRecord(DataRecord& record) {
    return StoreVector(record, isolatedNodes, "Chart::S57LoadIsolatedNodeVectorRecord(): Error loading");
}

int32_t Chart::S57LoadConnectedNodeVectorRecord(DataRecord& record) {
    return StoreVector(record, connectedNodes, "Chart::S57LoadConnectedNodeVectorRecord(): Error loading");
}

int32_t Chart::S57LoadEdgeVectorRecord(DataRecord& record) {
    return StoreVector(record, edges, "Chart::S57LoadEdgeVectorRecord(): Error loading");
}

bool IsolatedNodeVector::Load(DataRecord& record) {
    // Isolated nodes take SG3D soundings into their own `soundings`.
    static constexpr NodeKind kKind{"IsolatedNodeVector", "More than one sg2d", true};
    return LoadNode(record, *this, kKind, &soundings);
}

bool ConnectedNodeVector::Load(DataRecord& record) {
    static constexpr NodeKind kKind{"ConnectedNodeVector", "sg2d repeat count > 1", false};
    return LoadNode(record, *this, kKind, nullptr);
}

bool EdgeVector::Load(DataRecord& record) {
    if (!ReadIdentifier(record, rcnm, rcid, rver, ruin)) return false;
    bool pointersRead = false;
    for (int32_t f = 2; f < record.FieldCount(); ++f) {
        const RecordField& field = record.fields[f];
        const std::string_view tag = FieldTag(field);
        if (tag == "VRPT") {
            if (pointersRead) continue;  // only the first VRPT field counts
            pointersRead = true;
            // Each pointer's TOPI decides which end it names: 1 sets beginNode and 2 sets endNode,
            // and a later pointer with the same TOPI overwrites the earlier one. A pointer is
            // appended only after its TOPI passes, and any other TOPI fails the whole record.
            const bool read = ForEachRepetition(field, [&](FieldReader& reader) {
                VectorPointer pointer;
                if (!ReadVectorPointer(reader, pointer)) return false;
                if (pointer.topi == 1) {
                    beginNode = pointer.rcid;
                } else if (pointer.topi == 2) {
                    endNode = pointer.rcid;
                } else {
                    ReportLine("EdgeVector::Load(): Bad TOPI number ", pointer.topi);
                    return false;
                }
                vectorPointers.push_back(pointer);
                return true;
            });
            if (!read) return false;
        } else if (tag == "ATTV") {
            if (!ReadAttributes(field, attributes)) return false;
        } else if (tag == "SG2D") {
            const int32_t count = field.RepetitionCount();
            // Several SG2D fields append their points in order; a negative repetition count
            // reserves nothing extra.
            points.reserve(points.size() + static_cast<size_t>(count > 0 ? count : 0));
            if (!ReadRepetitions(field, points, ReadPoint)) return false;
        } else {
            ReportLine("EdgeVector::Load(): Unknown field ", FieldName(field));
            return false;
        }
    }
    return true;
}

}  // namespace keelson
