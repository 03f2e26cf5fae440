// One item of the repeating fields of feature and vector records, read the
// same way by the cell loader and by the update reader.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "s57/chart.h"
#include "s57/field_reader.h"

namespace keelson {

// A field's tag as the record code it is read by (its first four
// characters); empty for a field without a definition.
inline std::string_view FieldTag(const RecordField& field) {
    if (field.definition == nullptr) return {};
    return std::string_view(field.definition->tag).substr(0, 4);
}

// A field's whole tag for a report line; empty for a field without a
// definition.
inline std::string FieldName(const RecordField& field) {
    return field.definition != nullptr ? field.definition->tag : std::string();
}

// Calls `one(reader)` at the start of each repetition of a repeating
// field's subfield group; false as soon as a call is.
template <class ReadOne>
bool ForEachRepetition(const RecordField& field, ReadOne&& one) {
    FieldReader reader(field);
    const int32_t count = field.RepetitionCount();
    for (int32_t i = 0; i < count; ++i) {
        reader.NextRepetition();
        if (!one(reader)) return false;
    }
    return true;
}

// Appends each repetition, read by `read(reader, item)`, to `items`.
template <class Item, class Read>
bool ReadRepetitions(const RecordField& field, std::vector<Item>& items, Read&& read) {
    return ForEachRepetition(field, [&](FieldReader& reader) {
        Item item;
        if (!read(reader, item)) return false;
        items.push_back(std::move(item));
        return true;
    });
}

// ATTF/ATTV (text cut at its first NUL) or NATF (its bytes as they stand).
inline bool ReadAttribute(FieldReader& reader, AttributeEntry& entry, bool national) {
    return reader.Int(entry.code) && (national ? reader.RawText(entry.value) : reader.Text(entry.value));
}

// FSPT: NAME, ORNT, USAG, MASK.
inline bool ReadSpatialPointer(FieldReader& reader, SpatialPointer& pointer) {
    return reader.RecordName(pointer.rcnm, pointer.rcid) && reader.Int(pointer.ornt) && reader.Int(pointer.usag) &&
           reader.Int(pointer.mask);
}

// FFPT: LNAM, RIND, COMT.
inline bool ReadFeaturePointer(FieldReader& reader, FeaturePointer& pointer) {
    return reader.LongName(pointer.agen, pointer.fidn, pointer.fids) && reader.Int(pointer.rind) &&
           reader.Text(pointer.comt);
}

// VRPT: NAME, ORNT, USAG, TOPI, MASK.
inline bool ReadVectorPointer(FieldReader& reader, VectorPointer& pointer) {
    return reader.RecordName(pointer.rcnm, pointer.rcid) && reader.Int(pointer.ornt) && reader.Int(pointer.usag) &&
           reader.Int(pointer.topi) && reader.Int(pointer.mask);
}

// One SG2D point, YCOO first.
inline bool ReadPoint(FieldReader& reader, Coordinate& point) {
    int32_t ycoo = 0, xcoo = 0;
    if (!reader.Int(ycoo) || !reader.Int(xcoo)) return false;
    point = {static_cast<double>(xcoo), static_cast<double>(ycoo)};
    return true;
}

// One SG3D sounding: YCOO, XCOO, VE3D.
inline bool ReadSounding(FieldReader& reader, SoundingPoint& point) {
    int32_t ycoo = 0, xcoo = 0, ve3d = 0;
    if (!reader.Int(ycoo) || !reader.Int(xcoo) || !reader.Int(ve3d)) return false;
    point = {static_cast<double>(xcoo), static_cast<double>(ycoo), static_cast<double>(ve3d)};
    return true;
}

// Why a coordinate field (SG2D, SG3D) of the record is cut inside a
// coordinate, which would lose the coordinates after the cut unnoticed;
// empty when none is.
inline std::string CutCoordinates(const DataRecord& record) {
    for (const RecordField& field : record.fields) {
        if (field.definition == nullptr || field.HoldsWholeRepetitions()) continue;
        const std::string& tag = field.definition->tag;
        if (tag != "SG2D" && tag != "SG3D") continue;
        return tag + " field of " + std::to_string(field.size) + " bytes is cut inside a " +
               std::to_string(field.definition->fixedWidth) + "-byte coordinate";
    }
    return {};
}

}  // namespace keelson
