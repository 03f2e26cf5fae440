// The in-memory S-57 cell: data set records, vector records and feature
// records, held by value and keyed the way the writers look them up.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "iso8211/iso8211.h"

namespace keelson {

struct AttributeEntry {
    int32_t code = 0;   // ATTL
    std::string value;  // ATVL (raw bytes for NATF values)
};

struct FeaturePointer {
    int32_t agen = 0, fidn = 0, fids = 0;  // LNAM
    int32_t rind = 0;
    std::string comt;
};

struct SpatialPointer {
    int32_t rcnm = 0, rcid = 0;  // NAME
    int32_t ornt = 0;
    int32_t usag = 0;
    int32_t mask = 0;
};

struct VectorPointer {
    int32_t rcnm = 0, rcid = 0;  // NAME
    int32_t ornt = 0, usag = 0, topi = 0, mask = 0;
};

struct Coordinate {
    double x = 0.0;  // XCOO; longitude after scaling
    double y = 0.0;  // YCOO; latitude after scaling
};

struct SoundingPoint {
    double x = 0.0, y = 0.0, z = 0.0;  // XCOO, YCOO, VE3D
};

struct DSID {
    int32_t rcnm = 0, rcid = 0, expp = 0, intu = 0;
    std::string dsnm, edtn, updn, uadt, isdt;
    double sted = 0.0;
    int32_t prsp = 0;
    std::string psdn, pred;
    int32_t prof = 0, agen = 0;
    std::string comt;
    // DSSI
    int32_t dstr = 0, aall = 0, nall = 0, nomr = 0, nocr = 0, nogr = 0, nolr = 0, noin = 0,
            nocn = 0, noed = 0, nofa = 0;

    int32_t LoadDSIDRecord(DataRecord& record);
};

struct DSPM {
    int32_t rcnm = 0, rcid = 0, hdat = 0, vdat = 0, sdat = 0, cscl = 0, duni = 0, huni = 0,
            puni = 0, coun = 0, comf = 0, somf = 0;
    std::string comt;

    int32_t LoadDSPMRecord(DataRecord& record);
};

class IsolatedNodeVector;
class ConnectedNodeVector;
class EdgeVector;

class Feature {
public:
    Feature() = default;
    Feature(const Feature&) = default;
    Feature& operator=(const Feature&) = default;
    Feature(Feature&&) = default;
    Feature& operator=(Feature&&) = default;
    virtual ~Feature() = default;

    std::string objectName;
    std::vector<int32_t> spatialRecordIds;
    int32_t rcnm = 0, rcid = 0, prim = 0, grup = 0, objl = 0, rver = 0, ruin = 0;
    int32_t agen = 0, fidn = 0, fids = 0;
    std::vector<AttributeEntry> attributes;
    std::vector<AttributeEntry> nationalAttributes;
    std::vector<FeaturePointer> featurePointers;
    std::vector<SpatialPointer> spatialPointers;
    int32_t fsui = 0, fsix = 0, nspt = 0;
    int32_t ffui = 0, ffix = 0, nfpt = 0;

    // Returns OBJL, or -1.
    int32_t Load(DataRecord& record);
    // A copy of the points of the edge named by spatialRecordIds[index], in
    // stored order; empty when the chart holds no such edge.
    std::vector<Coordinate> EdgePoints(size_t index, const std::map<int32_t, EdgeVector>& edges) const;
};

class PointFeature : public Feature {
public:
    Coordinate position;
    double depth = 0.0;
    bool isSounding = false;

    // Position (and, for a sounding node, depth) from the node the first
    // spatial pointer names, looked up by its RCNM (110 isolated, 120
    // connected; without one, isolated first). -1, nothing changed, when the
    // node is missing or has neither a position nor soundings.
    int32_t ResolvePosition(const std::map<int32_t, IsolatedNodeVector>& isolatedNodes,
                            const std::map<int32_t, ConnectedNodeVector>& connectedNodes);
};

class LineFeature : public Feature {};
class AreaFeature : public Feature {};

class IsolatedNodeVector {
public:
    int32_t rcnm = 0, rcid = 0, rver = 0, ruin = 0;
    std::vector<AttributeEntry> attributes;
    Coordinate position;
    std::vector<SoundingPoint> soundings;

    int32_t Load(DataRecord& record);
};

class ConnectedNodeVector {
public:
    int32_t rcnm = 0, rcid = 0, rver = 0, ruin = 0;
    std::vector<AttributeEntry> attributes;
    Coordinate position;

    int32_t Load(DataRecord& record);
};

class EdgeVector {
public:
    int32_t beginNode = -1;
    int32_t endNode = -1;
    int32_t rcnm = 0, rcid = 0, rver = 0, ruin = 0;
    std::vector<VectorPointer> vectorPointers;
    std::vector<AttributeEntry> attributes;
    std::vector<Coordinate> points;
    bool complete = false;

    int32_t Load(DataRecord& record);
    int32_t CompleteEdge(const std::map<int32_t, ConnectedNodeVector>& connectedNodes);
};

class Chart {
public:
    Chart() = default;
    ~Chart();
    Chart(const Chart&) = delete;
    Chart& operator=(const Chart&) = delete;

    Iso8211File cellFile;
    std::map<int32_t, std::vector<LineFeature>> lineFeatures;
    std::map<int32_t, std::vector<PointFeature>> pointFeatures;
    std::map<int32_t, std::vector<AreaFeature>> areaFeatures;
    std::map<int32_t, IsolatedNodeVector> isolatedNodes;
    std::map<int32_t, ConnectedNodeVector> connectedNodes;
    std::map<int32_t, EdgeVector> edges;
    DSID dsid;
    DSPM dspm;
    bool dsidLoaded = false;
    bool dspmLoaded = false;
    std::string fileName;
    int32_t chartLevel = 10;
    std::map<int32_t, std::string> objectClassAcronyms;
    std::map<int32_t, std::string> attributeAcronyms;
    // Set by ScaleCoordinates once every coordinate is in degrees. It stays
    // false when the cell's DSPM cannot scale them (no DSPM record, COMF not
    // positive, or SOMF not positive while the cell has soundings): the
    // coordinates then remain raw and writers must write none of the chart's
    // geometry. A chart built by hand in degrees sets it itself.
    bool coordinatesScaled = false;
    bool CoordinatesValid() const { return coordinatesScaled; }

    // Reads s57objectclasses.csv and s57attributes.csv from the folder ("/"
    // is put between folder and file name when the folder lacks a trailing
    // separator); a file that cannot be opened is reported on stderr.
    void LoadCodeNameSystem(std::string resourceFolder);
    // 0 when the cell was read to its end with one DSID and one DSPM record;
    // -1 otherwise, including a record the ISO 8211 reader failed on (what
    // was loaded before stays). One stderr line per failure.
    int32_t S57Load(const std::string& path);
    // Divides raw coordinates by COMF and depths by SOMF, once; a second call
    // does nothing. See coordinatesScaled for cells that cannot be scaled.
    void ScaleCoordinates();
    // Applies one update file (see s57/updates.h) to the loaded cell, record
    // by record, all or nothing: 0 when every record applied; -1, with one
    // stderr line naming the file and the reason, and the chart unchanged,
    // otherwise. Run before topology and scaling.
    int32_t ApplyUpdate(const std::string& path);

    // The acronym of an object class or attribute code; empty when the
    // catalogue does not list it.
    const std::string& ObjectClassAcronym(int32_t objl) const;
    const std::string& AttributeAcronym(int32_t attl) const;

    int32_t S57ReadVectorRecord(DataRecord& record);
    int32_t S57LoadIsolatedNodeVectorRecord(DataRecord& record);
    int32_t S57LoadConnectedNodeVectorRecord(DataRecord& record);
    int32_t S57LoadEdgeVectorRecord(DataRecord& record);
    int32_t S57ReadFeatureRecord(DataRecord& record);
    int32_t S57LoadPointFeature(DataRecord& record);
    int32_t S57LoadLineFeature(DataRecord& record);
    int32_t S57LoadAreaFeature(DataRecord& record);
};

// Attribute access by acronym (ATTF and NATF), returned as UTF-8; empty when
// the feature has no such attribute or the acronym is not in the chart's
// catalogue. The first entry whose code the catalogue names `acronym` wins
// (for NATF, the first with a non-empty value). ATTF values are ISO 8859-1
// (S-57 allows lexical levels 0 and 1 only). NATF values are decoded by the
// cell's DSSI NALL: UCS-2 little-endian for level 2 (the stored unit
// terminator and an odd last byte dropped, a NUL unit ends the text,
// surrogate units become U+FFFD), ISO 8859-1 for levels 0 and 1.
std::string AttributeValue(const Chart& chart, const Feature& feature, const char* acronym);
std::string NationalAttributeValue(const Chart& chart, const Feature& feature, const char* acronym);

}  // namespace keelson
