// The in-memory S-57 cell: data set records, vector records and feature
// records, held by value and keyed the way the writers look them up.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "iso8211/iso8211.h"

namespace keelson {

struct AttributeEntry {
    int32_t code = 0;   // ATTL
    std::string value;  // ATVL (raw bytes for NATF values)
};

struct FeaturePointer {
    int32_t agen = 0;
    uint32_t fidn = 0;
    int32_t fids = 0;  // LNAM
    int32_t rind = 0;
    std::string comt;
};

// Record identifiers (RCID, and FIDN of FOID and LNAM) are unsigned 32-bit
// numbers: cells use the whole range.
struct SpatialPointer {
    int32_t rcnm = 0;
    uint32_t rcid = 0;  // NAME
    int32_t ornt = 0;
    int32_t usag = 0;
    int32_t mask = 0;
};

struct VectorPointer {
    int32_t rcnm = 0;
    uint32_t rcid = 0;  // NAME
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
    std::vector<uint32_t> spatialRecordIds;
    int32_t rcnm = 0;
    uint32_t rcid = 0;
    int32_t prim = 0, grup = 0, objl = 0, rver = 0, ruin = 0;
    int32_t agen = 0;
    uint32_t fidn = 0;
    int32_t fids = 0;
    std::vector<AttributeEntry> attributes;
    std::vector<AttributeEntry> nationalAttributes;
    std::vector<FeaturePointer> featurePointers;
    std::vector<SpatialPointer> spatialPointers;
    int32_t fsui = 0, fsix = 0, nspt = 0;
    int32_t ffui = 0, ffix = 0, nfpt = 0;

    // False when the record cannot be read.
    bool Load(DataRecord& record);
    // A copy of the points of the edge named by spatialRecordIds[index], in
    // stored order; empty when the chart holds no such edge.
    std::vector<Coordinate> EdgePoints(size_t index, const std::map<uint32_t, EdgeVector>& edges) const;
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
    int32_t ResolvePosition(const std::map<uint32_t, IsolatedNodeVector>& isolatedNodes,
                            const std::map<uint32_t, ConnectedNodeVector>& connectedNodes);
};

class LineFeature : public Feature {};
class AreaFeature : public Feature {};

class IsolatedNodeVector {
public:
    int32_t rcnm = 0;
    uint32_t rcid = 0;
    int32_t rver = 0, ruin = 0;
    std::vector<AttributeEntry> attributes;
    Coordinate position;
    std::vector<SoundingPoint> soundings;

    bool Load(DataRecord& record);
};

class ConnectedNodeVector {
public:
    int32_t rcnm = 0;
    uint32_t rcid = 0;
    int32_t rver = 0, ruin = 0;
    std::vector<AttributeEntry> attributes;
    Coordinate position;

    bool Load(DataRecord& record);
};

class EdgeVector {
public:
    int64_t beginNode = -1;  // RCIDs of the connected nodes; -1 none
    int64_t endNode = -1;
    int32_t rcnm = 0;
    uint32_t rcid = 0;
    int32_t rver = 0, ruin = 0;
    std::vector<VectorPointer> vectorPointers;
    std::vector<AttributeEntry> attributes;
    std::vector<Coordinate> points;
    bool complete = false;

    bool Load(DataRecord& record);
    int32_t CompleteEdge(const std::map<uint32_t, ConnectedNodeVector>& connectedNodes);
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
    // Features without geometry (PRIM 255), by OBJL: the collections
    // (C_AGGR, C_ASSO, C_STAC), whose FFPT names their members by LNAM. No
    // layer draws them; updates apply to them as to any feature.
    std::map<int32_t, std::vector<Feature>> collectionFeatures;
    std::map<uint32_t, IsolatedNodeVector> isolatedNodes;
    std::map<uint32_t, ConnectedNodeVector> connectedNodes;
    std::map<uint32_t, EdgeVector> edges;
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
    // The catalogue is loaded and does not list the class: no area layer
    // takes its area features (the loader reports them).
    bool OutsideCatalogue(int32_t objl) const {
        return !objectClassAcronyms.empty() && ObjectClassAcronym(objl).empty();
    }

private:
    // S57Load's record readers: 0 when the record was read or left out
    // (reported), -1 when it cannot be read.
    int32_t S57ReadVectorRecord(DataRecord& record);
    int32_t S57LoadIsolatedNodeVectorRecord(DataRecord& record);
    int32_t S57LoadConnectedNodeVectorRecord(DataRecord& record);
    int32_t S57LoadEdgeVectorRecord(DataRecord& record);
    int32_t S57ReadFeatureRecord(DataRecord& record);
    int32_t S57LoadPointFeature(DataRecord& record);
    int32_t S57LoadLineFeature(DataRecord& record);
    int32_t S57LoadAreaFeature(DataRecord& record);
    int32_t S57LoadCollectionFeature(DataRecord& record);
    template <class Loaded>
    int32_t StoreFeature(DataRecord& record, std::map<int32_t, std::vector<Loaded>>& table, const char* failure);
    template <class Vector>
    int32_t StoreVector(DataRecord& record, std::map<uint32_t, Vector>& table, const char* failure);
    // True when the file read is a base cell (EXPP 1, or no DSID read yet):
    // only inserts belong in it.
    bool ReadingBaseCell() const;
    // Reports a record S57Load leaves out: "FILE: record N (TAG RCNM/RCID): why".
    void LeaveOut(const char* operation, const char* tag, int32_t rcnm, uint32_t rcid, const std::string& why);

    // While S57Load reads: the record's place in the file, the feature
    // identifiers read and the object classes found missing from the
    // catalogue (each reported once).
    int32_t recordNumber_ = 0;
    std::set<uint32_t> featureIds_;
    std::set<int32_t> unknownClasses_;
};

// The collection classes, C_AGGR (400), C_ASSO (401) and C_STAC (402): a
// feature of one groups the features its FFPT names.
inline bool IsCollectionClass(int32_t objl) { return objl >= 400 && objl <= 402; }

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

// Every attribute of a feature as (acronym, UTF-8 text): its ATTF entries
// then its NATF entries, in the cell's order, each decoded as above; a list
// stays as the cell gives it ("1,3"). A code the catalogue does not list is
// named by its number in decimal. Only the first entry of an acronym is
// kept (for NATF, the first with a value), as AttributeValue reads it.
std::vector<std::pair<std::string, std::string>> FeatureAttributeTexts(const Chart& chart, const Feature& feature);

}  // namespace keelson
