// The codes of S-57 records that the cell loader and the update reader both
// decide by: record names (RCNM), update instructions (RUIN and the control
// fields FSPC, FFPC, VRPC, SGCC), primitives (PRIM), the exchange purpose
// (EXPP), and the attribute values they read themselves.
#pragma once

#include <cstdint>

namespace keelson::s57 {

// RCNM
inline constexpr int32_t kFeatureRecord = 100;
inline constexpr int32_t kIsolatedNode = 110;
inline constexpr int32_t kConnectedNode = 120;
inline constexpr int32_t kEdge = 130;
inline constexpr int32_t kFace = 140;

// RUIN, and the instruction of a control field
inline constexpr int32_t kInsert = 1;
inline constexpr int32_t kDelete = 2;
inline constexpr int32_t kModify = 3;

// PRIM
inline constexpr int32_t kArea = 3;
inline constexpr int32_t kNoGeometry = 255;

// EXPP
inline constexpr int32_t kNewDataSet = 1;
inline constexpr int32_t kRevision = 2;

// ATTL of OBJNAM, the feature's name
inline constexpr int32_t kObjectName = 116;
// An update's attribute value that deletes the attribute
inline constexpr char kDeleteCharacter = 0x7F;

}  // namespace keelson::s57
