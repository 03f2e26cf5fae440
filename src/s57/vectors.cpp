// Vector records (VRID): isolated nodes, connected nodes and edges.
#include <string>
#include <string_view>

#include "s57/chart.h"
#include "s57/field_reader.h"
#include "s57/record_items.h"
#include "s57/report.h"

namespace keelson {

namespace {

constexpr int32_t kIsolatedNode = 110;
constexpr int32_t kConnectedNode = 120;
constexpr int32_t kEdge = 130;
constexpr int32_t kFace = 140;
constexpr int32_t kInsert = 1;
constexpr int32_t kDelete = 2;

std::string_view Kind(const RecordField& field) {
    if (field.definition == nullptr) return {};
    return std::string_view(field.definition->tag).substr(0, 4);
}

// The VRID subfields every vector record starts with.
bool ReadIdentifier(DataRecord& record, int32_t& rcnm, uint32_t& rcid, int32_t& rver, int32_t& ruin) {
    if (record.FieldCount() < 2) return false;
    FieldReader vrid(record.fields[1]);
    return vrid.Valid() && vrid.Int(rcnm) && vrid.RecordId(rcid) && vrid.Int(rver) && vrid.Int(ruin);
}

bool ReadAttributes(const RecordField& field, std::vector<AttributeEntry>& attributes) {
    FieldReader reader(field);
    if (!reader.Valid()) return false;
    const int32_t count = field.RepetitionCount();
    for (int32_t i = 0; i < count; ++i) {
        reader.NextRepetition();
        AttributeEntry entry;
        if (!ReadAttribute(reader, entry, false)) return false;
        attributes.push_back(std::move(entry));
    }
    return true;
}

}  // namespace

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
    LeaveOut("S57ReadVectorRecord", "VRID", vector.rcnm, vector.rcid, why + "; record left out");
    return 0;
}

int32_t Chart::S57ReadVectorRecord(DataRecord& record) {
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
        case kFace:
            return 0;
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
    if (!ReadIdentifier(record, rcnm, rcid, rver, ruin)) return false;
    for (int32_t f = 2; f < record.FieldCount(); ++f) {
        const RecordField& field = record.fields[f];
        const std::string_view kind = Kind(field);
        if (kind == "ATTV") {
            if (!ReadAttributes(field, attributes)) return false;
        } else if (kind == "SG2D") {
            if (field.RepetitionCount() > 1) {
                ReportLine("IsolatedNodeVector::Load(): More than one sg2d");
                return false;
            }
            FieldReader reader(field);
            if (!ReadPoint(reader, position)) return false;
        } else if (kind == "SG3D") {
            FieldReader reader(field);
            const int32_t count = field.RepetitionCount();
            for (int32_t i = 0; i < count; ++i) {
                reader.NextRepetition();
                SoundingPoint sounding;
                if (!ReadSounding(reader, sounding)) return false;
                soundings.push_back(sounding);
            }
        } else {
            ReportLine("IsolatedNodeVector::Load(): Unknown field ",
                       field.definition != nullptr ? field.definition->tag : std::string());
            return false;
        }
    }
    return true;
}

bool ConnectedNodeVector::Load(DataRecord& record) {
    if (!ReadIdentifier(record, rcnm, rcid, rver, ruin)) return false;
    for (int32_t f = 2; f < record.FieldCount(); ++f) {
        const RecordField& field = record.fields[f];
        const std::string_view kind = Kind(field);
        if (kind == "ATTV") {
            if (!ReadAttributes(field, attributes)) return false;
        } else if (kind == "SG2D") {
            if (field.RepetitionCount() > 1) {
                ReportLine("ConnectedNodeVector::Load(): sg2d repeat count > 1");
                return false;
            }
            FieldReader reader(field);
            if (!ReadPoint(reader, position)) return false;
        } else {
            ReportLine("ConnectedNodeVector::Load(): Unknown field ",
                       field.definition != nullptr ? field.definition->tag : std::string());
            return false;
        }
    }
    return true;
}

bool EdgeVector::Load(DataRecord& record) {
    if (!ReadIdentifier(record, rcnm, rcid, rver, ruin)) return false;
    bool pointersRead = false;
    for (int32_t f = 2; f < record.FieldCount(); ++f) {
        const RecordField& field = record.fields[f];
        const std::string_view kind = Kind(field);
        if (kind == "VRPT") {
            if (pointersRead) continue;  // only the first VRPT field counts
            pointersRead = true;
            FieldReader reader(field);
            const int32_t count = field.RepetitionCount();
            for (int32_t i = 0; i < count; ++i) {
                reader.NextRepetition();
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
            }
        } else if (kind == "ATTV") {
            if (!ReadAttributes(field, attributes)) return false;
        } else if (kind == "SG2D") {
            FieldReader reader(field);
            const int32_t count = field.RepetitionCount();
            points.reserve(points.size() + static_cast<size_t>(count > 0 ? count : 0));
            for (int32_t i = 0; i < count; ++i) {
                reader.NextRepetition();
                Coordinate point;
                if (!ReadPoint(reader, point)) return false;
                points.push_back(point);
            }
        } else {
            ReportLine("EdgeVector::Load(): Unknown field ",
                       field.definition != nullptr ? field.definition->tag : std::string());
            return false;
        }
    }
    return true;
}

}  // namespace keelson
