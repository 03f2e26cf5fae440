// Writes small S-57 cells into the directory given as the only argument:
// seeds for fuzz_pipeline that reach every layer writer and the odd
// topology, update and text cases the writers handle; and update files of
// the fixed base cell (an empty base, see fuzz_inputs.h), seeds of
// fuzz_update too.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "fuzz_inputs.h"
#include "support/s57_fixture.h"
#include "support/update_base_cell.h"

using namespace keelson::testing;

namespace {

// Object class and attribute codes of the S-57 catalogue.
enum Class : int32_t {
    ACHARE = 4, BCNLAT = 7, BRIDGE = 11, BOYLAT = 17, BOYSPP = 19, COALNE = 30, DAYMAR = 39, DEPARE = 42,
    DEPCNT = 43, DRGARE = 46, LNDARE = 71, LNDMRK = 74, LIGHTS = 75, LITFLT = 76, NAVLNE = 85, OBSTRN = 86,
    PIPOHD = 93, RESARE = 112, SEAARE = 119, SOUNDG = 129, TOPMAR = 144, UWTROC = 153, WRECKS = 159,
};
enum Attribute : int32_t {
    BCNSHP = 2, BOYSHP = 4, CATLAM = 36, CATLMK = 35, CATOBS = 42, CATREA = 56, CATSPM = 66, CATWRK = 71,
    COLOUR = 75, COLPAT = 76, CONVIS = 83, DRVAL1 = 87, DRVAL2 = 88, EXPSOU = 93, FUNCTN = 94, HEIGHT = 95,
    LITCHR = 107, OBJNAM = 116, ORIENT = 117, RESTRN = 131, SECTR1 = 136, SECTR2 = 137, SIGPER = 142,
    TOPSHP = 171, VALNMR = 178, VALSOU = 179, VERCLR = 181, WATLEV = 187, NOBJNM = 301,
};

// Four connected nodes and the four edges of a square from (x, y), side
// `side`; edge identifiers first..first+3, node identifiers first+10...
void Square(S57Cell& cell, int32_t first, int32_t x, int32_t y, int32_t side) {
    // Corners in order round the square are nodes first+10 to first+13. Edges first and first+3
    // each get one vertex bowed outside by a tenth of the side: with side 10000 from the origin,
    // (5000, -1000) and (-1000, 5000); the other two edges are straight.
    const int32_t n = first + 10;
    cell.ConnectedNode(n, x, y)
        .ConnectedNode(n + 1, x + side, y)
        .ConnectedNode(n + 2, x + side, y + side)
        .ConnectedNode(n + 3, x, y + side);
    cell.Edge(first, n, n + 1, {{x + side / 2, y - side / 10}})
        .Edge(first + 1, n + 1, n + 2)
        .Edge(first + 2, n + 2, n + 3)
        .Edge(first + 3, n + 3, n, {{x - side / 10, y + side / 2}});
}

// The edge identifiers of Square(first, ...) in their order round the square, as the areas below
// take them.
std::vector<uint32_t> Ring(uint32_t first) { return {first, first + 1, first + 2, first + 3}; }

S57Cell EveryLayer() {
    S57Cell cell;
    Square(cell, 100, 0, 0, 10000);
    cell.IsolatedNode(1, 5000, 5000).IsolatedNode(2, 2000, 8000).IsolatedNode(3, 7000, 3000);
    cell.IsolatedNode(4, 1000, 1000).IsolatedNode(5, 9000, 9000);
    // Three-value soundings, the third value of the last one negative.
    cell.SoundingNode(6, {{100, 100, 35}, {200, 200, 52}, {300, 400, -12}});
    const auto square = Ring(100);
    cell.Area(1, DEPARE, square, {{DRVAL1, "0"}, {DRVAL2, "5.5"}});
    cell.Area(2, LNDARE, square, {{OBJNAM, "Isle"}});
    cell.Area(3, DRGARE, square, {{DRVAL1, "3"}, {DRVAL2, "4"}});
    cell.Area(4, OBSTRN, square, {{CATOBS, "6"}, {VALSOU, "2.1"}, {WATLEV, "3"}});
    cell.Area(5, RESARE, square, {{RESTRN, "7,8"}, {CATREA, "4"}});
    cell.Area(6, SEAARE, square, {{OBJNAM, "Bay"}});
    cell.Area(7, ACHARE, square, {{RESTRN, "1"}, {ORIENT, "45"}});
    cell.Area(8, BRIDGE, square, {{VERCLR, "12.5"}, {ORIENT, "90"}});
    cell.Line(20, COALNE, {100, 101});
    cell.Line(21, NAVLNE, {102}, {{ORIENT, "123.4"}});
    cell.Line(22, PIPOHD, {103}, {{VERCLR, "30"}});
    cell.Line(23, DEPCNT, {100}, {{VALNMR, "10"}});
    cell.Point(30, BOYLAT, 1, {{BOYSHP, "2"}, {COLOUR, "3"}, {CATLAM, "1"}, {OBJNAM, "R 2"}});
    cell.Point(31, TOPMAR, 1, {{TOPSHP, "3"}, {COLOUR, "3"}});
    cell.Point(32, LIGHTS, 1,
               {{COLOUR, "3"}, {LITCHR, "2"}, {SIGPER, "4"}, {SECTR1, "10"}, {SECTR2, "350"}, {HEIGHT, "5"}});
    cell.Point(33, BCNLAT, 2, {{BCNSHP, "1"}, {COLOUR, "4"}, {CATLAM, "2"}});
    cell.Point(34, DAYMAR, 2, {{TOPSHP, "24"}, {COLOUR, "4"}});
    cell.Point(35, LNDMRK, 3, {{CATLMK, "17"}, {FUNCTN, "33"}, {CONVIS, "1"}});
    cell.Point(36, WRECKS, 4, {{CATWRK, "2"}, {VALSOU, "4.2"}, {WATLEV, "3"}});
    cell.Point(37, UWTROC, 4, {{WATLEV, "4"}, {VALSOU, "1"}});
    cell.Point(38, OBSTRN, 5, {{CATOBS, "1"}, {EXPSOU, "2"}});
    cell.Point(39, BOYSPP, 5, {{BOYSHP, "4"}, {COLOUR, "6"}, {CATSPM, "27"}, {COLPAT, "1"}});
    // COLOUR as a list of two values, like RESTRN "7,8" on area 5.
    cell.Point(40, LITFLT, 3, {{COLOUR, "3,1"}});
    // The only point on sounding node 6.
    cell.Point(41, SOUNDG, 6);
    return cell;
}

// An island: an exterior square and an interior one, the interior
// reversed; edges shared by a line; a point on a connected node.
S57Cell Holes() {
    S57Cell cell;
    // Outer square: edges 100 to 103, nodes 110 to 113; inner square: edges 200 to 203, nodes 210
    // to 213, from (5000, 5000) to (10000, 10000), wholly inside the outer one.
    Square(cell, 100, 0, 0, 20000);
    Square(cell, 200, 5000, 5000, 5000);
    FeatureFields area;
    area.rcid = 1;
    area.prim = 3;
    area.objl = DEPARE;
    area.attf = {{DRVAL1, "10"}, {DRVAL2, "20"}};
    // Each pointer holds the edge, record name 130, orientation, usage and mask: the outer ring
    // forward as exterior (1, 1), the inner ring in reverse order and orientation as interior (2,
    // 2).
    for (uint32_t e : Ring(100)) area.fspt.push_back({e, 130, 1, 1, 255});
    for (uint32_t e : {203u, 202u, 201u, 200u}) area.fspt.push_back({e, 130, 2, 2, 255});
    cell.Feature(area);
    // The same FeatureFields is reused: prim 3 stays, attributes and pointers are emptied.
    area.rcid = 2;
    area.objl = LNDARE;
    area.attf = {};
    area.fspt.clear();
    for (uint32_t e : {200u, 201u, 202u, 203u}) area.fspt.push_back({e, 130, 1, 1, 255});
    cell.Feature(area);
    cell.Line(3, COALNE, {200, 201, 202, 203});
    FeatureFields point;
    point.rcid = 4;
    point.prim = 1;
    point.objl = LIGHTS;
    point.attf = {{COLOUR, "1"}};
    // Points at connected node 110, the (0, 0) corner of the outer square.
    point.fspt = {{110, 120, 255, 255, 255}};
    cell.Feature(point);
    return cell;
}

// Pointers to records that are not there, an edge without end nodes, a
// line without edges, a feature of a class the catalogue does not list.
S57Cell BrokenTopology() {
    S57Cell cell;
    Square(cell, 100, 0, 0, 10000);
    // Edge 300 has coordinates but no pointer field, so it has no end nodes; area 2 is built from
    // it alone.
    VectorFields loose;
    loose.rcnm = 130;
    loose.rcid = 300;
    loose.sg2d = {{1, 1}, {2, 2}};
    cell.Vector(loose);
    // Edge 999 does not exist, and the ring skips edges 101 and 103.
    cell.Area(1, DEPARE, {100, 999, 102}, {{DRVAL1, "1"}});
    cell.Area(2, LNDARE, {300});
    cell.Line(3, COALNE, {});
    // Edge 998 is missing and ORIENT is not a number.
    cell.Line(4, NAVLNE, {300, 998}, {{ORIENT, "x"}});
    // Node 77 is not in the cell; neither are nodes 1 and 5, which points 6 and 8 name.
    cell.Point(5, BOYLAT, 77, {{BOYSHP, "99"}});
    cell.Point(6, 17123, 1);
    cell.Area(7, 17124, Ring(100));
    cell.Point(8, SOUNDG, 5);
    return cell;
}

// The records of an update: deletions and modifications of features and
// vectors, on a data set marked as a revision.
S57Cell Updates() {
    DsidFields dsid;
    dsid.expp = 2;
    dsid.updn = "1";
    S57Cell cell(dsid);
    Square(cell, 100, 0, 0, 10000);
    cell.IsolatedNode(1, 10, 10);
    cell.Area(1, DEPARE, Ring(100), {{DRVAL1, "0"}, {DRVAL2, "2"}});
    cell.Area(2, LNDARE, Ring(100));
    cell.Point(3, BOYLAT, 1, {{BOYSHP, "1"}});
    cell.Update(1, 3, DEPARE, 2);
    cell.Update(3, 1, BOYLAT, 3);
    cell.Update(40, 2, COALNE, 2);
    VectorFields removal;
    removal.rcnm = 120;
    removal.rcid = 112;
    // Removes connected node 112, the corner where edges 101 and 102 end.
    removal.ruin = 2;
    cell.Vector(removal);
    return cell;
}

// National names in UCS-2 (lexical level 2) and Latin-1 texts.
S57Cell NationalTexts() {
    S57Cell cell;
    // Corners run from -50000 to -20000, so isolated node 1 at (0, 0) lies outside the square.
    Square(cell, 100, -50000, -50000, 30000);
    cell.IsolatedNode(1, 0, 0);
    cell.Area(1, LNDARE, Ring(100), {{OBJNAM, Latin1("Île")}});
    FeatureFields point;
    point.rcid = 2;
    point.prim = 1;
    point.objl = LNDMRK;
    point.attf = {{CATLMK, "3"}, {OBJNAM, Latin1("Ærø")}};
    // Two national names, the second empty.
    point.natf = {{NOBJNM, Ucs2Value(u"\u6771\u4eac\u6e7e")}, {NOBJNM, Ucs2Value(u"")}};
    point.fspt = {{1, 110, 255, 255, 255}};
    cell.Feature(point);
    return cell;
}

// Coordinates at the ends of their range and unusual scaling factors.
S57Cell Scales(int32_t comf, int32_t somf) {
    DspmFields dspm;
    dspm.comf = comf;
    dspm.somf = somf;
    dspm.cscl = 1;
    S57Cell cell(DsidFields{}, dspm);
    // x + side is 2147483000, 647 below INT32_MAX; the bowed vertices reach y = -2147480300 and x
    // = 2147479700.
    Square(cell, 100, 2147480000, -2147480000, 3000);
    // Soundings at the int32 limits, positive and negative.
    cell.SoundingNode(1, {{2147483647, -2147483647, 2147483647}, {0, 0, -2147483647}});
    // "1e308" is near the double maximum and "-0" is a negative zero.
    cell.Area(1, DEPARE, Ring(100), {{DRVAL1, "1e308"}, {DRVAL2, "-0"}});
    cell.Point(2, SOUNDG, 1);
    return cell;
}

// Update 1 of UpdateBaseCell(), one file per kind of instruction.
std::vector<std::pair<std::string, S57Cell>> UpdateFiles() {
    // A fresh update cell per file, so no record carries from one file into the next.
    const auto file = [] { return S57Cell(UpdateDsid(1, 1), std::nullopt); };
    std::vector<std::pair<std::string, S57Cell>> files;

    VectorFields edge = VectorUpdate(130, 22, 1, 1);
    edge.vrpt = {{12, 1}, {10, 2}};
    edge.sg2d = {{45, 5}};
    S57Cell inserts = file();
    inserts.IsolatedNode(5, 500, 600).SoundingNode(6, {{1, 2, 7}}).ConnectedNode(13, 80, 80).Vector(edge);
    inserts.Point(105, BOYLAT, 5, {{OBJNAM, "Buoy C"}}).Point(106, SOUNDG, 6).Line(107, COALNE, {22});
    inserts.Area(108, DEPARE, {22, 20}, {{DRVAL1, "2"}, {DRVAL2, "4"}});
    files.emplace_back("update_inserts.001", inserts);

    S57Cell deletes = file();
    deletes.Feature(FeatureUpdate(100, 1, BOYLAT, 2, 2)).Feature(FeatureUpdate(102, 2, COALNE, 2, 2));
    deletes.Vector(VectorUpdate(110, 1, 2, 2)).Vector(VectorUpdate(130, 21, 2, 2)).Vector(VectorUpdate(120, 12, 2, 2));
    files.emplace_back("update_deletes.001", deletes);

    FeatureFields buoy = FeatureUpdate(100, 1, BOYLAT, 2);
    // This buoy record is used again in update_faulty.001.
    buoy.attf = {{COLOUR, "4"}, {133, "\x7f"}, {OBJNAM, "Buoy A2"}};
    buoy.natf = {{NOBJNM, Ucs2Value(u"\x7f")}};
    FeatureFields area = FeatureUpdate(103, 3, DEPARE, 2);
    area.attf = {{DRVAL2, "9"}};
    VectorFields node = VectorUpdate(110, 1, 2);
    node.attv = {{402, "4"}};
    files.emplace_back("update_attributes.001", file().Feature(buoy).Feature(area).Vector(node));

    // Feature 103 is edited twice in one file, the second record with its last argument 3 against
    // 2.
    FeatureFields spatial = FeatureUpdate(103, 3, DEPARE, 2);
    spatial.fspc = {{1, 2, 1}};
    spatial.fspt = {{21, 130, 2, 1, 255}};
    FeatureFields again = FeatureUpdate(103, 3, DEPARE, 3);
    again.fspc = {{2, 3, 1}};
    again.ffpc = {{3, 1, 1}};
    again.ffpt = {{550, 104, 1, 3, ""}};
    FeatureFields line = FeatureUpdate(102, 2, COALNE, 2);
    line.fspc = {{3, 1, 1}};
    // An FSPT naming edge 21 alone, its other members left at their defaults.
    line.fspt = {{21}};
    files.emplace_back("update_pointers.001", file().Feature(spatial).Feature(again).Feature(line));

    // Five vector edits in one file: pointer and coordinate changes on edge 20, a new coordinate
    // on node 11, and soundings of node 2 changed, then given fewer.
    VectorFields remove = VectorUpdate(130, 20, 2);
    remove.vrpc = {{3, 2, 1}};
    remove.vrpt = {{12, 2}};
    remove.sgcc = {{2, 2, 2}};
    VectorFields insert = VectorUpdate(130, 20, 3);
    insert.sgcc = {{1, 2, 3}};
    insert.sg2d = {{25, 25}, {26, 27}, {28, 29}};
    VectorFields moved = VectorUpdate(120, 11, 2);
    moved.sgcc = {{3, 1, 1}};
    moved.sg2d = {{55, 56}};
    VectorFields soundings = VectorUpdate(110, 2, 2);
    soundings.sgcc = {{1, 2, 1}};
    soundings.sg3d = {{50, 60, 70}};
    VectorFields fewer = VectorUpdate(110, 2, 3);
    fewer.sgcc = {{2, 1, 2}};
    files.emplace_back("update_coordinates.001",
                       file().Vector(remove).Vector(insert).Vector(moved).Vector(soundings).Vector(fewer));

    // Right records, then one whose RVER does not follow: nothing applies.
    S57Cell faulty = file();
    faulty.Feature(buoy).Feature(FeatureUpdate(104, 1, BOYLAT, 3));
    files.emplace_back("update_faulty.001", faulty);
    return files;
}

// An exception from WriteFile is reported with the file name and becomes false, so main goes on
// with the other seeds.
bool Save(const std::string& dir, const std::string& name, const S57Cell& cell) {
    try {
        cell.WriteFile(dir + "/" + name);
        return true;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), error.what());
        return false;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SEED_DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    bool ok = true;
    ok &= Save(dir, "every_layer.000", EveryLayer());
    ok &= Save(dir, "holes.000", Holes());
    ok &= Save(dir, "broken_topology.000", BrokenTopology());
    ok &= Save(dir, "updates.000", Updates());
    ok &= Save(dir, "national_texts.000", NationalTexts());
    // The three scaling cases: large factors, factors of one and factors of zero.
    ok &= Save(dir, "scales_large.000", Scales(10000000, 10));
    ok &= Save(dir, "scales_unit.000", Scales(1, 1));
    ok &= Save(dir, "scales_zero.000", Scales(0, 0));
    for (const auto& [name, update] : UpdateFiles()) {
        std::FILE* out = std::fopen((dir + "/" + name).c_str(), "wb");
        // Joined behind an empty base, in the form Split reads back, so either fuzzer takes
        // UpdateBaseCell() as the base when it reads this seed.
        const std::string bytes = keelson::fuzz::Join("", {update.Bytes()});
        // When fopen fails, both lines set ok false without touching the stream; a failed write
        // still reaches fclose.
        ok &= out != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
        ok &= out != nullptr && std::fclose(out) == 0;
    }
    // Status 1 if any seed failed; 2 was for a wrong argument count.
    return ok ? 0 : 1;
}
