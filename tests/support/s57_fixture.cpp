/*
 * Turns a readable description of an S-57 cell into ISO 8211 bytes. S57Cell keeps DSID, DSPM,
 * vector, feature and raw record entries in the order they were added, and a DDR field table that
 * starts from the standard ENC definitions. Nothing is encoded until Bytes is called: it defines
 * the DDR on an Iso8211Writer, numbers each non-raw record through its 0001 field, fills in
 * negative DSSI counts from the other entries, and writes every field with its terminator already
 * appended. The free helpers give the byte layout of single fields for hand-built records, and
 * TempDir gives a test a scratch folder.
 */
#include "support/s57_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include <unistd.h>

namespace keelson::testing {

namespace {

namespace fs = std::filesystem;

// The DDR of an ENC cell: tags, field controls, names, descriptors and
// formats as real cells carry them.
std::vector<FieldDescription> StandardDefinitions() {
    // The whole controls string is stored, so the writer writes it verbatim; its first two
    // characters also give the struct and type codes, e.g. "2600;&   " gives '2' and '6'.
    auto field = [](const char* tag, const char* controls, const char* name, const char* descriptor,
                    const char* formats) {
        FieldDescription d;
        d.tag = tag;
        d.dataStructCode = controls[0];
        d.dataTypeCode = controls[1];
        d.fieldControls = controls;
        d.fieldName = name;
        d.arrayDescriptor = descriptor;
        d.formatControls = formats;
        return d;
    };
    return {
        field("0000", "0000;&   ", "", "", ""),
        field("0001", "0500;&   ", "ISO/IEC 8211 Record Identifier", "", "(b12)"),
        field("DSID", "1600;&   ", "Data set identification field",
              "RCNM!RCID!EXPP!INTU!DSNM!EDTN!UPDN!UADT!ISDT!STED!PRSP!PSDN!PRED!PROF!AGEN!COMT",
              "(b11,b14,2b11,3A,2A(8),R(4),b11,2A,b11,b12,A)"),
        field("DSSI", "1600;&   ", "Data set structure information field",
              "DSTR!AALL!NALL!NOMR!NOCR!NOGR!NOLR!NOIN!NOCN!NOED!NOFA", "(3b11,8b14)"),
        field("DSPM", "1600;&   ", "Data set parameter field",
              "RCNM!RCID!HDAT!VDAT!SDAT!CSCL!DUNI!HUNI!PUNI!COUN!COMF!SOMF!COMT",
              "(b11,b14,3b11,b14,4b11,2b14,A)"),
        field("VRID", "1600;&   ", "Vector record identifier field", "RCNM!RCID!RVER!RUIN", "(b11,b14,b12,b11)"),
        field("ATTV", "2600;&   ", "Vector record attribute field", "*ATTL!ATVL", "(b12,A)"),
        field("VRPC", "1600;&   ", "Vector record pointer control field", "VPUI!VPIX!NVPT", "(b11,2b12)"),
        field("VRPT", "2600;&   ", "Vector record pointer field", "*NAME!ORNT!USAG!TOPI!MASK", "(B(40),4b11)"),
        field("SGCC", "1600;&   ", "Coordinate control field", "CCUI!CCIX!CCNC", "(b11,2b12)"),
        field("SG2D", "2500;&   ", "2-D coordinate field", "*YCOO!XCOO", "(2b24)"),
        field("SG3D", "2500;&   ", "3-D coordinate (sounding array) field", "*YCOO!XCOO!VE3D", "(3b24)"),
        field("FRID", "1600;&   ", "Feature record identifier field", "RCNM!RCID!PRIM!GRUP!OBJL!RVER!RUIN",
              "(b11,b14,2b11,2b12,b11)"),
        field("FOID", "1600;&   ", "Feature object identifier field", "AGEN!FIDN!FIDS", "(b12,b14,b12)"),
        field("ATTF", "2600;&-A ", "Feature record attribute field", "*ATTL!ATVL", "(b12,A)"),
        field("NATF", "2600;&%/A", "Feature record national attribute field", "*ATTL!ATVL", "(b12,A)"),
        field("FFPC", "1600;&   ", "Feature record to feature object pointer control field", "FFUI!FFIX!NFPT",
              "(b11,2b12)"),
        field("FFPT", "2600;&   ", "Feature record to feature object pointer field", "*LNAM!RIND!COMT",
              "(B(64),b11,A)"),
        field("FSPC", "1600;&   ", "Feature record to spatial record pointer control field", "FSUI!FSIX!NSPT",
              "(b11,2b12)"),
        field("FSPT", "2600;&   ", "Feature record to spatial record pointer field", "*NAME!ORNT!USAG!MASK",
              "(B(40),3b11)"),
    };
}

// One byte then two two-byte values, the layout of the (b11,2b12) pointer and coordinate control
// fields VRPC, SGCC, FFPC and FSPC.
std::string Triple(const std::array<int32_t, 3>& values) {
    return UInt(static_cast<uint32_t>(values[0]), 1) + UInt(static_cast<uint32_t>(values[1]), 2) +
           UInt(static_cast<uint32_t>(values[2]), 2);
}

// A plain bit reinterpretation, so a negative value such as -1 becomes 0xFFFFFFFF before UInt sees
// it.
uint32_t U(int32_t value) { return static_cast<uint32_t>(value); }

// The lead byte gives the number of continuation bytes, and each of them adds six bits. Leaves i
// on the first byte of the next code point and throws when the text ends inside a sequence.
void AppendCodePoint(std::string_view utf8, size_t& i, uint32_t& cp) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    int extra = byte < 0x80 ? 0 : byte < 0xE0 ? 1 : byte < 0xF0 ? 2 : 3;
    cp = extra == 0 ? byte : extra == 1 ? (byte & 0x1F) : extra == 2 ? (byte & 0x0F) : (byte & 0x07);
    for (int k = 0; k < extra; ++k) {
        if (++i >= utf8.size()) throw std::invalid_argument("S-57 fixture: truncated UTF-8");
        cp = (cp << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3F);
    }
    ++i;
}

}  // namespace

// Each code point becomes one byte, e.g. "é" (C3 A9) becomes E9. Any code point above U+00FF
// throws instead of being dropped.
std::string Latin1(std::string_view utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        uint32_t cp = 0;
        AppendCodePoint(utf8, i, cp);
        if (cp > 0xFF) throw std::invalid_argument("S-57 fixture: no ISO 8859-1 form");
        out += static_cast<char>(cp);
    }
    return out;
}

std::string Latin1Value(std::string_view utf8) { return Latin1(utf8) + kUT; }

std::string Ucs2Value(std::u16string_view text) { return Ucs2Text(text); }

std::string VrptBytes(const std::vector<VectorRef>& refs) {
    std::string out;
    for (const VectorRef& r : refs) {
        // Each entry is a five-byte name plus four one-byte subfields, nine bytes in all, as
        // (B(40),4b11) asks.
        out += Name(static_cast<uint8_t>(r.rcnm), U(r.rcid)) + UInt(U(r.ornt), 1) + UInt(U(r.usag), 1) +
               UInt(U(r.topi), 1) + UInt(U(r.mask), 1);
    }
    return out;
}

std::string Sg2dBytes(const std::vector<std::pair<int32_t, int32_t>>& points) {
    std::string out;
    // Each pair is written YCOO first, as two four-byte signed values: (200, 100) gives Int(100,
    // 4) then Int(200, 4).
    for (const auto& [x, y] : points) out += Int(y, 4) + Int(x, 4);
    return out;
}

std::string FsptBytes(const std::vector<SpatialRef>& refs) {
    std::string out;
    for (const SpatialRef& r : refs) {
        // Like VRPT without TOPI: eight bytes per entry, matching (B(40),3b11).
        out += Name(static_cast<uint8_t>(r.rcnm), U(r.rcid)) + UInt(U(r.ornt), 1) + UInt(U(r.usag), 1) +
               UInt(U(r.mask), 1);
    }
    return out;
}

std::string AttributeBytes(const std::vector<AttributeText>& entries) {
    std::string out;
    // Each entry is a two-byte attribute code and then its text ended by a unit terminator.
    for (const AttributeText& e : entries) out += UInt(U(e.code), 2) + Text(e.text);
    return out;
}

std::string DsidBytes(const DsidFields& d) {
    // RCNM is always 10 here. UADT, ISDT and STED are cut to the fixed widths of their A(8) and
    // R(4) formats; shorter values are written as they are, without a terminator.
    return UInt(10, 1) + UInt(U(d.rcid), 4) + UInt(U(d.expp), 1) + UInt(U(d.intu), 1) + Text(d.dsnm) + Text(d.edtn) +
           Text(d.updn) + d.uadt.substr(0, 8) + d.isdt.substr(0, 8) + d.sted.substr(0, 4) + UInt(U(d.prsp), 1) +
           Text(d.psdn) + Text(d.pred) + UInt(U(d.prof), 1) + UInt(U(d.agen), 2) + Text(d.comt);
}

FeatureFields FeatureUpdate(uint32_t rcid, int32_t prim, int32_t objl, int32_t rver, int32_t ruin) {
    FeatureFields record;
    record.rcid = rcid;
    record.prim = prim;
    record.objl = objl;
    record.rver = rver;
    record.ruin = ruin;
    return record;
}

VectorFields VectorUpdate(int32_t rcnm, uint32_t rcid, int32_t rver, int32_t ruin) {
    VectorFields record;
    record.rcnm = rcnm;
    record.rcid = rcid;
    record.rver = rver;
    record.ruin = ruin;
    return record;
}

DsidFields UpdateDsid(int32_t edition, int32_t update, const std::string& cellName) {
    DsidFields described;
    described.expp = 2;
    described.edtn = std::to_string(edition);
    described.updn = std::to_string(update);
    std::string extension = std::to_string(update);
    // Zero-pads the update number to three digits: 7 gives "007" and DSNM "US5TEST1.007", while
    // 1234 stays "1234".
    extension.insert(0, extension.size() < 3 ? 3 - extension.size() : 0, '0');
    described.dsnm = cellName + "." + extension;
    // Eight spaces, so the fixed-width UADT keeps its length while carrying no date.
    described.uadt = std::string(8, ' ');
    described.isdt = "20240201";
    return described;
}

std::string DspmBytes(const DspmFields& p) {
    return UInt(U(p.rcnm), 1) + UInt(U(p.rcid), 4) + UInt(U(p.hdat), 1) + UInt(U(p.vdat), 1) + UInt(U(p.sdat), 1) +
           UInt(U(p.cscl), 4) + UInt(U(p.duni), 1) + UInt(U(p.huni), 1) + UInt(U(p.puni), 1) + UInt(U(p.coun), 1) +
           UInt(U(p.comf), 4) + UInt(U(p.somf), 4) + Text(p.comt);
}

// DSID and DSPM are added first when given, so they become records 1 and 2 in the encoded file.
S57Cell::S57Cell(std::optional<DsidFields> dsid, std::optional<DspmFields> dspm) : definitions_(StandardDefinitions()) {
    if (dsid) Dsid(*dsid);
    if (dspm) Dspm(*dspm);
}

S57Cell& S57Cell::Dsid(DsidFields described) {
    records_.emplace_back(std::move(described));
    return *this;
}
S57Cell& S57Cell::Dspm(DspmFields described) {
    records_.emplace_back(std::move(described));
    return *this;
}
S57Cell& S57Cell::Vector(VectorFields described) {
    records_.emplace_back(std::move(described));
    return *this;
}
S57Cell& S57Cell::Feature(FeatureFields described) {
    records_.emplace_back(std::move(described));
    return *this;
}
S57Cell& S57Cell::Record(RawRecord record) {
    records_.emplace_back(std::move(record));
    return *this;
}

S57Cell& S57Cell::IsolatedNode(uint32_t rcid, int32_t x, int32_t y, std::vector<AttributeText> attv) {
    VectorFields described;
    described.rcnm = 110;
    described.rcid = rcid;
    described.attv = std::move(attv);
    described.sg2d = {{x, y}};
    return Vector(std::move(described));
}

S57Cell& S57Cell::SoundingNode(uint32_t rcid, std::vector<std::array<int32_t, 3>> points) {
    VectorFields described;
    described.rcnm = 110;
    described.rcid = rcid;
    described.sg3d = std::move(points);
    return Vector(std::move(described));
}

S57Cell& S57Cell::ConnectedNode(uint32_t rcid, int32_t x, int32_t y) {
    VectorFields described;
    described.rcnm = 120;
    described.rcid = rcid;
    described.sg2d = {{x, y}};
    return Vector(std::move(described));
}

S57Cell& S57Cell::Edge(uint32_t rcid, uint32_t begin, uint32_t end,
                       std::vector<std::pair<int32_t, int32_t>> interior) {
    VectorFields described;
    described.rcnm = 130;
    described.rcid = rcid;
    // Entries are (rcid, topi): the begin node with TOPI 1, the end node with TOPI 2, both with
    // the VectorRef default RCNM 120.
    described.vrpt = {{begin, 1}, {end, 2}};
    described.sg2d = std::move(interior);
    return Vector(std::move(described));
}

S57Cell& S57Cell::Point(uint32_t rcid, int32_t objl, uint32_t node, std::vector<AttributeText> attf,
                        std::vector<NationalAttributeBytes> natf) {
    FeatureFields described;
    described.rcid = rcid;
    described.prim = 1;
    described.objl = objl;
    described.attf = std::move(attf);
    described.natf = std::move(natf);
    // A single FSPT entry pointing at an isolated node (RCNM 110), with ORNT, USAG and MASK all
    // 255.
    described.fspt = {{node, 110, 255, 255, 255}};
    return Feature(std::move(described));
}

S57Cell& S57Cell::Line(uint32_t rcid, int32_t objl, std::vector<uint32_t> edges, std::vector<AttributeText> attf) {
    FeatureFields described;
    described.rcid = rcid;
    described.prim = 2;
    described.objl = objl;
    described.attf = std::move(attf);
    // Each edge takes the SpatialRef defaults: RCNM 130, ORNT 1, USAG 1, MASK 2.
    for (uint32_t edge : edges) described.fspt.push_back({edge});
    return Feature(std::move(described));
}

S57Cell& S57Cell::Area(uint32_t rcid, int32_t objl, std::vector<uint32_t> edges, std::vector<AttributeText> attf) {
    Line(rcid, objl, std::move(edges), std::move(attf));
    // Line has just appended this feature as the last entry, so the back of records_ is the record
    // to change to PRIM 3.
    std::get<FeatureFields>(records_.back()).prim = 3;
    return *this;
}

S57Cell& S57Cell::Update(uint32_t rcid, int32_t prim, int32_t objl, int32_t ruin, int32_t rver) {
    // Update takes RUIN before RVER, but FeatureUpdate takes RVER before RUIN, so the two are
    // swapped here on purpose.
    return Feature(FeatureUpdate(rcid, prim, objl, rver, ruin));
}

S57Cell& S57Cell::Define(FieldDescription field) {
    // A replacement keeps the tag's place in the DDR; a new tag goes at the end.
    for (FieldDescription& existing : definitions_) {
        if (existing.tag == field.tag) {
            existing = std::move(field);
            return *this;
        }
    }
    definitions_.push_back(std::move(field));
    return *this;
}

std::string S57Cell::Bytes() const {
    // The national lexical level decides NATF's field controls and whether
    // its field terminator is written as the two-byte 1E 00.
    int32_t nall = 2;
    // Only the first DSID counts; with no DSID the level stays 2.
    for (const Entry& entry : records_) {
        if (const auto* dsid = std::get_if<DsidFields>(&entry)) {
            nall = dsid->nall;
            break;
        }
    }

    Iso8211Writer writer;
    for (FieldDescription d : definitions_) {
        // Only the untouched standard NATF controls are switched to the level 0/1 form; controls
        // set through Define are left as they are.
        if (d.tag == "NATF" && d.fieldControls == "2600;&%/A" && nall != 2) d.fieldControls = "2600;&-A ";
        writer.Define(std::move(d));
    }

    const std::string ft(1, kFT);
    RecordOptions options;
    // Every field below already carries its terminator, so the writer must not add another; this
    // is what lets NATF end in the two bytes 1E 00.
    options.terminateFields = false;
    int recordNumber = 0;
    // Each call takes the next number, so only records that ask for a 0001 field use one; raw
    // records leave the numbering unbroken.
    auto identifier = [&] { return FieldBytes{"0001", UInt(static_cast<uint32_t>(++recordNumber), 2) + ft}; };

    for (const Entry& entry : records_) {
        std::vector<FieldBytes> fields;
        if (const auto* dsid = std::get_if<DsidFields>(&entry)) {
            int32_t counts[8] = {dsid->nomr, dsid->nocr, dsid->nogr, dsid->nolr,
                                 dsid->noin, dsid->nocn, dsid->noed, dsid->nofa};
            int32_t computed[8] = {};
            // Counts every entry of the cell, before or after the DSID; computed[0..3] follow the
            // feature counts NOMR, NOCR, NOGR, NOLR and computed[4..7] the node, edge and face
            // counts.
            for (const Entry& other : records_) {
                if (const auto* v = std::get_if<VectorFields>(&other)) {
                    if (v->rcnm == 110) ++computed[4];
                    if (v->rcnm == 120) ++computed[5];
                    if (v->rcnm == 130) ++computed[6];
                    if (v->rcnm == 140) ++computed[7];
                } else if (const auto* f = std::get_if<FeatureFields>(&other)) {
                    // Feature buckets by OBJL: 500 and up to NOCR, 400 to 499 to NOLR, 300 to 399
                    // to NOMR, below 300 to NOGR; e.g. OBJL 17 counts toward NOGR.
                    ++computed[f->objl >= 500 ? 1 : f->objl >= 400 ? 3 : f->objl >= 300 ? 0 : 2];
                }
            }
            std::string dssi = UInt(U(dsid->dstr), 1) + UInt(U(dsid->aall), 1) + UInt(U(dsid->nall), 1);
            // A count given as zero or more is written unchanged, even if it disagrees with the
            // records.
            for (int i = 0; i < 8; ++i) dssi += UInt(U(counts[i] < 0 ? computed[i] : counts[i]), 4);
            // Fewer subfields: cut the bytes to the ones asked for.
            const int keep = dsid->dssiSubfields <= 3 ? dsid->dssiSubfields : 3 + 4 * (dsid->dssiSubfields - 3);
            dssi.resize(static_cast<size_t>(std::max(keep, 0)));
            fields = {identifier(), {"DSID", DsidBytes(*dsid) + ft}, {"DSSI", dssi + ft}};
        } else if (const auto* dspm = std::get_if<DspmFields>(&entry)) {
            fields = {identifier(), {"DSPM", DspmBytes(*dspm) + ft}};
        } else if (const auto* v = std::get_if<VectorFields>(&entry)) {
            fields = {identifier(), {"VRID", UInt(U(v->rcnm), 1) + UInt(U(v->rcid), 4) + UInt(U(v->rver), 2) +
                                                 UInt(U(v->ruin), 1) + ft}};
            if (!v->attv.empty()) fields.push_back({"ATTV", AttributeBytes(v->attv) + ft});
            if (v->vrpc) fields.push_back({"VRPC", Triple(*v->vrpc) + ft});
            if (!v->vrpt.empty()) fields.push_back({"VRPT", VrptBytes(v->vrpt) + ft});
            if (v->sgcc) fields.push_back({"SGCC", Triple(*v->sgcc) + ft});
            if (!v->sg2d.empty()) fields.push_back({"SG2D", Sg2dBytes(v->sg2d) + ft});
            if (!v->sg3d.empty()) {
                std::string sg3d;
                // Points are stored (x, y, depth) but written YCOO, XCOO, VE3D, each four-byte
                // signed.
                for (const auto& p : v->sg3d) sg3d += Int(p[1], 4) + Int(p[0], 4) + Int(p[2], 4);
                fields.push_back({"SG3D", sg3d + ft});
            }
            // Extra fields follow the generated ones, in the order given.
            for (const FieldBytes& extra : v->extraFields) fields.push_back({extra.tag, extra.bytes + ft});
        } else if (const auto* f = std::get_if<FeatureFields>(&entry)) {
            fields = {identifier(), {"FRID", UInt(100, 1) + UInt(U(f->rcid), 4) + UInt(U(f->prim), 1) +
                                                 UInt(U(f->grup), 1) + UInt(U(f->objl), 2) + UInt(U(f->rver), 2) +
                                                 UInt(U(f->ruin), 1) + ft}};
            if (f->foid) {
                fields.push_back(
                    {"FOID", UInt(f->agen, 2) + UInt(f->fidn != 0 ? f->fidn : U(f->rcid), 4) + UInt(f->fids, 2) + ft});
            }
            if (!f->attf.empty()) fields.push_back({"ATTF", AttributeBytes(f->attf) + ft});
            if (!f->natf.empty()) {
                std::string natf;
                // The value bytes are used as given, since they already carry their own terminator
                // in the right encoding.
                for (const NationalAttributeBytes& e : f->natf) natf += UInt(U(e.code), 2) + e.bytes;
                natf += ft;
                // At lexical level 2 the field terminator is the two bytes 1E 00.
                if (nall == 2) natf += '\0';
                fields.push_back({"NATF", natf});
            }
            if (f->ffpc) fields.push_back({"FFPC", Triple(*f->ffpc) + ft});
            if (!f->ffpt.empty()) {
                std::string ffpt;
                for (const FeatureRef& r : f->ffpt) {
                    ffpt += LongName(r.agen, r.fidn, r.fids) + UInt(U(r.rind), 1) + Text(r.comt);
                }
                fields.push_back({"FFPT", ffpt + ft});
            }
            if (f->fspc) fields.push_back({"FSPC", Triple(*f->fspc) + ft});
            if (!f->fspt.empty()) fields.push_back({"FSPT", FsptBytes(f->fspt) + ft});
            for (const FieldBytes& extra : f->extraFields) fields.push_back({extra.tag, extra.bytes + ft});
        } else if (const auto* raw = std::get_if<RawRecord>(&entry)) {
            // Raw records get no 0001 field unless one is given among their fields.
            for (const FieldBytes& field : raw->fields) fields.push_back({field.tag, field.bytes + ft});
        }
        writer.AddRecord(std::move(fields), options);
    }
    return writer.Bytes();
}

void S57Cell::WriteFile(const std::string& path) const {
    // A database knows a chart by its DSNM: a cell that leaves the default
    // takes its file's name, so that the cells a test writes to different
    // files are different cells, as real ones are.
    S57Cell named = *this;
    for (Entry& entry : named.records_) {
        auto* dsid = std::get_if<DsidFields>(&entry);
        if (dsid == nullptr) continue;
        if (dsid->dsnm == DsidFields{}.dsnm) dsid->dsnm = fs::path(path).filename().string();
        break;
    }
    const std::string bytes = named.Bytes();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open also leaves the stream in a failed state, so this one check covers open and
    // write.
    if (!out) throw std::runtime_error("S-57 fixture: cannot write " + path);
}

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "keelson_XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in the buffer in place, which is why the name is taken
    // from pattern afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("TempDir: cannot create " + pattern);
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing if removal fails.
    fs::remove_all(path_, ignored);
}

}  // namespace keelson::testing
