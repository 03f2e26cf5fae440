// Builds small S-57 cells from a readable description, with the field
// formats real ENC cells use, so a test states its case in a few lines:
//
//   S57Cell cell;                        // DSID and DSPM come first by default
//   cell.IsolatedNode(7, 200, 100);      // raw XCOO 200, YCOO 100
//   cell.Point(1, 17 /*BOYLAT*/, 7, {{4 /*BOYSHP*/, "2"}, {75 /*COLOUR*/, "3,1"}});
//   cell.WriteFile(dir.File("TEST.000"));
//
// Coordinates are raw integers (degrees times COMF); records are encoded,
// numbered and the DSSI counts computed when the bytes are asked for.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "support/iso8211_writer.h"

namespace keelson::testing {

// ATTF / ATTV entry: the text is written followed by a unit terminator.
struct AttributeText {
    int32_t code = 0;
    std::string text;
};

// NATF entry: the ATVL bytes exactly as written, terminator included (see
// Ucs2Value and Latin1Value).
struct NationalAttributeBytes {
    int32_t code = 0;
    std::string bytes;
};

// A NATF value in UCS-2 (lexical level 2): little-endian units, then 1F 00.
std::string Ucs2Value(std::u16string_view text);
// A NATF or ATTF value in ISO 8859-1 (levels 0 and 1) from UTF-8 text, then
// 1F. Code points above U+00FF are not allowed.
std::string Latin1Value(std::string_view utf8);
// UTF-8 text as ISO 8859-1 bytes, without terminator (for ATTF texts).
std::string Latin1(std::string_view utf8);

struct DsidFields {
    int32_t rcid = 1;
    int32_t expp = 1;  // 1 new data set, 2 revision
    int32_t intu = 5;
    std::string dsnm = "US5TEST1.000";
    std::string edtn = "1";
    std::string updn = "0";
    std::string uadt = "20240101";
    std::string isdt = "20240101";
    std::string sted = "03.1";  // R(4)
    int32_t prsp = 1;
    std::string psdn;
    std::string pred = "2.0";
    int32_t prof = 1;
    int32_t agen = 550;
    std::string comt;
    // DSSI
    int32_t dstr = 2;
    int32_t aall = 1;
    int32_t nall = 2;
    // Record counts; a negative count is computed from the cell's records.
    int32_t nomr = -1, nocr = -1, nogr = -1, nolr = -1, noin = -1, nocn = -1, noed = -1, nofa = -1;
    // Number of DSSI subfields written (11 in a well-formed cell).
    int dssiSubfields = 11;
};

// The DSID of an update file: EXPP 2, the given EDTN and UPDN, a blank
// UADT, DSNM the cell name with the update number as extension.
DsidFields UpdateDsid(int32_t edition, int32_t update, const std::string& cellName = "US5TEST1");

struct DspmFields {
    int32_t rcid = 1;
    int32_t hdat = 2, vdat = 17, sdat = 23;
    int32_t cscl = 20000;
    int32_t duni = 1, huni = 1, puni = 1, coun = 1;
    int32_t comf = 10000000;
    int32_t somf = 10;
    std::string comt;
    int32_t rcnm = 20;
};

// VRPT entry.
struct VectorRef {
    uint32_t rcid = 0;
    int32_t topi = 1;  // 1 begin node, 2 end node
    int32_t rcnm = 120;
    int32_t ornt = 255, usag = 255, mask = 255;
};

struct VectorFields {
    int32_t rcnm = 110;  // 110 isolated node, 120 connected node, 130 edge, 140 face
    uint32_t rcid = 0;
    int32_t rver = 1;
    int32_t ruin = 1;
    std::vector<AttributeText> attv;
    std::optional<std::array<int32_t, 3>> vrpc;     // VPUI, VPIX, NVPT; written before VRPT
    std::vector<VectorRef> vrpt;
    std::optional<std::array<int32_t, 3>> sgcc;     // CCUI, CCIX, CCNC; written before SG2D / SG3D
    std::vector<std::pair<int32_t, int32_t>> sg2d;  // (x, y); written YCOO first
    std::vector<std::array<int32_t, 3>> sg3d;       // (x, y, depth); written YCOO, XCOO, VE3D
    std::vector<FieldBytes> extraFields;            // appended as given (FT added)
};

// FSPT entry.
struct SpatialRef {
    uint32_t rcid = 0;
    int32_t rcnm = 130;
    int32_t ornt = 1, usag = 1, mask = 2;
};

// FFPT entry.
struct FeatureRef {
    uint16_t agen = 550;
    uint32_t fidn = 0;
    uint16_t fids = 1;
    int32_t rind = 2;
    std::string comt;
};

struct FeatureFields {
    uint32_t rcid = 0;
    int32_t prim = 1;  // 1 point, 2 line, 3 area, 255 none
    int32_t grup = 2;
    int32_t objl = 0;
    int32_t rver = 1;
    int32_t ruin = 1;  // 1 insert, 2 delete, 3 modify
    bool foid = true;
    uint16_t agen = 550;
    uint32_t fidn = 0;  // 0: the RCID
    uint16_t fids = 1;
    std::vector<AttributeText> attf;
    std::vector<NationalAttributeBytes> natf;
    std::vector<FeatureRef> ffpt;
    std::vector<SpatialRef> fspt;
    std::optional<std::array<int32_t, 3>> fspc;  // FSUI, FSIX, NSPT
    std::optional<std::array<int32_t, 3>> ffpc;  // FFUI, FFIX, NFPT
    std::vector<FieldBytes> extraFields;         // appended as given (FT added)
};

// Exactly these fields (FT added to each), no 0001 field of its own.
struct RawRecord {
    std::vector<FieldBytes> fields;
};

// An update record of a feature (FRID and FOID) or of a vector (VRID), by
// default a modify (RUIN 3); the instruction's other fields are added to it.
FeatureFields FeatureUpdate(uint32_t rcid, int32_t prim, int32_t objl, int32_t rver, int32_t ruin = 3);
VectorFields VectorUpdate(int32_t rcnm, uint32_t rcid, int32_t rver, int32_t ruin = 3);

class S57Cell {
public:
    // A cell that starts with the given DSID and DSPM records; pass
    // std::nullopt to leave either out (and add it later, if at all).
    explicit S57Cell(std::optional<DsidFields> dsid = DsidFields{}, std::optional<DspmFields> dspm = DspmFields{});

    S57Cell& Dsid(DsidFields described);
    S57Cell& Dspm(DspmFields described);
    S57Cell& Vector(VectorFields described);
    S57Cell& Feature(FeatureFields described);
    S57Cell& Record(RawRecord record);

    S57Cell& IsolatedNode(uint32_t rcid, int32_t x, int32_t y, std::vector<AttributeText> attv = {});
    // An isolated node with an SG3D field only, points (x, y, depth).
    S57Cell& SoundingNode(uint32_t rcid, std::vector<std::array<int32_t, 3>> points);
    S57Cell& ConnectedNode(uint32_t rcid, int32_t x, int32_t y);
    // An edge from connected node `begin` to `end` through the interior points.
    S57Cell& Edge(uint32_t rcid, uint32_t begin, uint32_t end,
                  std::vector<std::pair<int32_t, int32_t>> interior = {});
    // A point feature on isolated node `node`.
    S57Cell& Point(uint32_t rcid, int32_t objl, uint32_t node, std::vector<AttributeText> attf = {},
                   std::vector<NationalAttributeBytes> natf = {});
    // A line or area feature on the given edges (orientation forward).
    S57Cell& Line(uint32_t rcid, int32_t objl, std::vector<uint32_t> edges, std::vector<AttributeText> attf = {});
    S57Cell& Area(uint32_t rcid, int32_t objl, std::vector<uint32_t> edges, std::vector<AttributeText> attf = {});
    // An update record of FRID and FOID: RUIN 2 (delete) or 3 (modify).
    S57Cell& Update(uint32_t rcid, int32_t prim, int32_t objl, int32_t ruin, int32_t rver = 2);

    // Adds (or, for a tag already defined, replaces) a DDR field definition.
    S57Cell& Define(FieldDescription field);

    std::string Bytes() const;
    void WriteFile(const std::string& path) const;  // throws std::runtime_error

private:
    using Entry = std::variant<DsidFields, DspmFields, VectorFields, FeatureFields, RawRecord>;
    std::vector<Entry> records_;
    std::vector<FieldDescription> definitions_;
};

// Field bytes (without FT) for building odd records by hand.
std::string VrptBytes(const std::vector<VectorRef>& refs);
std::string Sg2dBytes(const std::vector<std::pair<int32_t, int32_t>>& points);
std::string FsptBytes(const std::vector<SpatialRef>& refs);
std::string AttributeBytes(const std::vector<AttributeText>& entries);
std::string DsidBytes(const DsidFields& described);
std::string DspmBytes(const DspmFields& described);

// A fresh directory under the system's temporary folder, removed with
// everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }

private:
    std::string path_;
};

}  // namespace keelson::testing
