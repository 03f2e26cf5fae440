// The real NOAA cells: every base cell loads, its record counts agree with
// its DSSI, and what was read agrees with an independent reading by GDAL's
// ogrinfo (run live; the comparison is skipped when ogrinfo is missing).
// The same comparisons run for every step of each update chain: the base
// cell and its first k update files copied into a folder of their own,
// applied by Chart::ApplyUpdate and read by ogrinfo with UPDATES=APPLY.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "s57/chart.h"
#include "s57/updates.h"
#include "support/real_cells.h"
#include "support/s57_fixture.h"
#include "ogrinfo_text.h"

namespace keelson {
namespace {

using namespace ogrinfo;

// Absolute tolerance for scaled coordinates read back from ogrinfo's WKT text.
constexpr double kTolerance = 1e-9;

// A cell with its first `updates` update files (0: the base cell alone).
struct ChainStep {
    // Names both the cell's folder and its file stem, as in "US5BOSCD/US5BOSCD.000".
    const char* cell;
    int32_t updates;
};

// Gives test names such as "US4MD81M" for the base cell and "US5BOSCD_3" for its third update
// step.
std::string StepName(const ::testing::TestParamInfo<ChainStep>& info) {
    return std::string(info.param.cell) + (info.param.updates == 0 ? "" : "_" + std::to_string(info.param.updates));
}

// Each test gets a chart loaded in SetUp, with updates applied for chain steps, and compares it
// with ogrinfo run on the same path_.
class RealCell : public ::testing::TestWithParam<ChainStep> {
protected:
    void SetUp() override {
        const ChainStep& step = GetParam();
        const std::string cell = step.cell;
        path_ = testing::RealCell(cell + "/" + cell + ".000");
        if (step.updates > 0) {
            // Only the files of this step beside the base cell, for us and ogrinfo alike.
            namespace fs = std::filesystem;
            // Copies .000 through .00k, so the folder holds exactly this step's files; the name is
            // built as ".00" plus k, which gives a three-character extension for k from 0 to 9.
            for (int32_t k = 0; k <= step.updates; ++k) {
                const std::string name = cell + ".00" + std::to_string(k);
                fs::copy_file(testing::RealCell(cell + "/" + name), dir_.File(name));
            }
            // For chain steps both the loader and ogrinfo read the copy, so neither sees later
            // update files.
            path_ = dir_.File(cell + ".000");
        }
        // Acronyms come from the same GDAL data folder that ClassAttributes reads, so both
        // readings use one catalogue.
        chart_.LoadCodeNameSystem(KEELSON_GDAL_DATA_DIR);
        ::testing::internal::CaptureStderr();
        // Stderr stays captured over the load and every ApplyUpdate, so any report from either
        // ends up in err_.
        result_ = chart_.S57Load(path_);
        if (step.updates > 0) {
            // PlanUpdates finds the update files beside path_; since the folder holds only this
            // step's files, the count of planned updates should equal step.updates.
            const UpdatePlan plan = PlanUpdates(path_);
            planned_ = static_cast<int32_t>(plan.updates.size());
            for (const CellEdition& update : plan.updates) {
                // ApplyUpdate returning 0 counts as applied; a failing update is not retried, it
                // only lowers applied_.
                if (chart_.ApplyUpdate(update.path) == 0) ++applied_;
            }
        }
        err_ = ::testing::internal::GetCapturedStderr();
    }

    std::string Ogrinfo(const std::string& options, const std::string& layers = "") const {
        // Chain steps ask ogrinfo to apply the updates too, so both readings describe the same
        // edition; base cells ignore any update files.
        const char* updates = GetParam().updates > 0 ? "APPLY" : "IGNORE";
        // -ro opens read-only and -q drops the summary; the path is single-quoted for the shell,
        // and stderr is discarded so only the listing is parsed.
        return RunCommand(std::string("ogrinfo -ro -q -oo UPDATES=") + updates + " " + options + " '" + path_ + "' " +
                          layers + " 2>/dev/null");
    }

    // Merges the three feature tables by RCID; the pointers refer into chart_ and stay valid only
    // while its tables are unchanged, and if an RCID occurred in two tables the later table's
    // entry would win.
    std::map<int32_t, const Feature*> FeaturesByRcid() const {
        std::map<int32_t, const Feature*> out;
        for (const auto& entry : chart_.pointFeatures) for (const auto& f : entry.second) out[f.rcid] = &f;
        for (const auto& entry : chart_.lineFeatures) for (const auto& f : entry.second) out[f.rcid] = &f;
        for (const auto& entry : chart_.areaFeatures) for (const auto& f : entry.second) out[f.rcid] = &f;
        return out;
    }

    testing::TempDir dir_;
    std::string path_;
    Chart chart_;
    // Stays -1 if SetUp stops before S57Load returns.
    int32_t result_ = -1;
    int32_t planned_ = 0;
    // Counts only updates whose ApplyUpdate returned 0.
    int32_t applied_ = 0;
    std::string err_;
};

// The base cells alone: the DSSI counts hold for them only.
class RealBaseCell : public RealCell {};

TEST_P(RealCell, LoadsAndAppliesItsUpdatesWithoutAReport) {
    EXPECT_EQ(result_, 0);
    EXPECT_EQ(err_, "");
    EXPECT_EQ(chart_.fileName, path_);  // no backslash in the path
    EXPECT_EQ(planned_, GetParam().updates);
    EXPECT_EQ(applied_, GetParam().updates);
    // After the chain is applied, the DSID update number equals the step's update count written as
    // decimal text.
    EXPECT_EQ(chart_.dsid.updn, std::to_string(GetParam().updates));
}

TEST_P(RealBaseCell, LoadsAndCountsAgreeWithDssi) {
    EXPECT_EQ(result_, 0);
    EXPECT_EQ(err_, "");
    EXPECT_EQ(chart_.fileName, path_);  // no backslash in the path
    // The DSSI counts of isolated nodes, connected nodes and edges must match the number of
    // vectors held exactly.
    EXPECT_EQ(static_cast<int32_t>(chart_.isolatedNodes.size()), chart_.dsid.noin);
    EXPECT_EQ(static_cast<int32_t>(chart_.connectedNodes.size()), chart_.dsid.nocn);
    EXPECT_EQ(static_cast<int32_t>(chart_.edges.size()), chart_.dsid.noed);
    size_t features = 0;
    for (const auto* table : {&chart_.pointFeatures}) for (const auto& e : *table) features += e.second.size();
    for (const auto& e : chart_.lineFeatures) features += e.second.size();
    for (const auto& e : chart_.areaFeatures) features += e.second.size();
    // Feature records of every group; only those without geometry are not kept.
    const int32_t records = chart_.dsid.nomr + chart_.dsid.nocr + chart_.dsid.nogr + chart_.dsid.nolr;
    EXPECT_LE(static_cast<int32_t>(features), records);
    EXPECT_GE(static_cast<int32_t>(features), records - 10);
}

TEST_P(RealCell, DataSetRecordsAgreeWithOgrinfo) {
    if (!HaveOgrinfo()) GTEST_SKIP() << "ogrinfo not available";
    // Only the DSID layer is listed; it holds a single feature carrying the DSID, DSSI and DSPM
    // fields.
    std::vector<OgrFeature> dsid = ParseOgrinfo(Ogrinfo("", "DSID"));
    ASSERT_EQ(dsid.size(), 1u);
    const OgrFeature& d = dsid[0];
    const DSID& s = chart_.dsid;
    const DSPM& p = chart_.dspm;
    struct Case {
        const char* field;
        std::string ours;
    };
    // Numeric members are compared through to_string, so ogrinfo must print them as plain decimal
    // integers, as in "DSPM_CSCL (Integer) = 80000".
    const std::vector<Case> cases = {
        {"DSID_EXPP", std::to_string(s.expp)}, {"DSID_INTU", std::to_string(s.intu)},
        {"DSID_DSNM", s.dsnm},                 {"DSID_EDTN", s.edtn},
        {"DSID_UPDN", s.updn},                 {"DSID_UADT", s.uadt},
        {"DSID_ISDT", s.isdt},                 {"DSID_PRSP", std::to_string(s.prsp)},
        {"DSID_PRED", s.pred},                 {"DSID_PROF", std::to_string(s.prof)},
        {"DSID_AGEN", std::to_string(s.agen)}, {"DSID_COMT", s.comt},
        {"DSSI_DSTR", std::to_string(s.dstr)}, {"DSSI_AALL", std::to_string(s.aall)},
        {"DSSI_NALL", std::to_string(s.nall)}, {"DSSI_NOMR", std::to_string(s.nomr)},
        {"DSSI_NOCR", std::to_string(s.nocr)}, {"DSSI_NOGR", std::to_string(s.nogr)},
        {"DSSI_NOLR", std::to_string(s.nolr)}, {"DSSI_NOIN", std::to_string(s.noin)},
        {"DSSI_NOCN", std::to_string(s.nocn)}, {"DSSI_NOED", std::to_string(s.noed)},
        {"DSSI_NOFA", std::to_string(s.nofa)}, {"DSPM_HDAT", std::to_string(p.hdat)},
        {"DSPM_VDAT", std::to_string(p.vdat)}, {"DSPM_SDAT", std::to_string(p.sdat)},
        {"DSPM_CSCL", std::to_string(p.cscl)}, {"DSPM_DUNI", std::to_string(p.duni)},
        {"DSPM_HUNI", std::to_string(p.huni)}, {"DSPM_PUNI", std::to_string(p.puni)},
        {"DSPM_COUN", std::to_string(p.coun)}, {"DSPM_COMF", std::to_string(p.comf)},
        {"DSPM_SOMF", std::to_string(p.somf)}, {"DSPM_COMT", p.comt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        EXPECT_EQ(d.Value(c.field), c.ours);
    }
    // STED is a real number, so it is compared by value rather than by its printed text.
    EXPECT_NEAR(std::atof(d.Value("DSID_STED").c_str()), s.sted, 1e-9);
}

TEST_P(RealCell, FeaturesAndTextsAgreeWithOgrinfo) {
    if (!HaveOgrinfo()) GTEST_SKIP() << "ogrinfo not available";
    // RECODE_BY_DSSI: ogrinfo decodes texts by AALL/NALL to UTF-8, as we do.
    std::vector<OgrFeature> features = ParseOgrinfo(Ogrinfo("-al -geom=NO -oo RECODE_BY_DSSI=YES"));
    const std::map<int32_t, const Feature*> ours = FeaturesByRcid();

    std::map<int, size_t> theirCounts;
    size_t texts = 0, national = 0;
    for (const OgrFeature& f : features) {
        if (f.fields.count("PRIM") == 0) continue;  // the DSID layer
        const int prim = f.Int("PRIM");
        // PRIM values 1, 2 and 3 map to the point, line and area tables counted below; any other
        // value is skipped and not counted.
        if (prim < 1 || prim > 3) continue;
        ++theirCounts[prim];
        auto it = ours.find(f.Int("RCID"));
        // A feature ogrinfo lists but we do not hold ends this test at once.
        ASSERT_NE(it, ours.end()) << f.layer << " RCID " << f.Int("RCID");
        const Feature& feature = *it->second;
        SCOPED_TRACE(f.layer + " RCID " + f.Value("RCID"));
        EXPECT_EQ(feature.prim, prim);
        EXPECT_EQ(feature.objl, f.Int("OBJL"));
        EXPECT_EQ(chart_.ObjectClassAcronym(feature.objl), f.layer);
        EXPECT_EQ(feature.fidn, f.Int("FIDN"));
        // Every text attribute by acronym, national ones (NOBJNM, NINFOM, ...)
        // through NATF.
        for (const auto& [name, typed] : f.fields) {
            // Only String fields that carry a value are compared; LNAM is skipped.
            if (typed.first != "String" || typed.second == "(null)" || name == "LNAM") continue;
            // A field counts as national when its name has six characters beginning with N and the
            // feature holds a national attribute with that acronym; the value is then read through
            // NationalAttributeValue.
            const bool isNational = name.size() == 6 && name[0] == 'N' &&
                                    std::any_of(feature.nationalAttributes.begin(), feature.nationalAttributes.end(),
                                                [&, &acronym = name](const AttributeEntry& e) {
                                                    return chart_.AttributeAcronym(e.code) == acronym;
                                                });
            const std::string value = isNational ? NationalAttributeValue(chart_, feature, name.c_str())
                                                 : AttributeValue(chart_, feature, name.c_str());
            EXPECT_EQ(value, typed.second) << name;
            // Counts go to national or plain texts, checked against minimums below.
            ++(isNational ? national : texts);
            if (name == "OBJNAM") {
                EXPECT_EQ(feature.objectName, typed.second);
            }
        }
    }
    // Indexed by PRIM, so slot 0 stays unused.
    size_t ourCounts[4] = {};
    for (const auto& e : chart_.pointFeatures) ourCounts[1] += e.second.size();
    for (const auto& e : chart_.lineFeatures) ourCounts[2] += e.second.size();
    for (const auto& e : chart_.areaFeatures) ourCounts[3] += e.second.size();
    for (int prim = 1; prim <= 3; ++prim) {
        SCOPED_TRACE(prim);
        // Equal counts per primitive, together with each ogrinfo feature found above, show that
        // neither reading has extra features.
        EXPECT_EQ(ourCounts[prim], theirCounts[prim]);
    }
    EXPECT_GT(texts, 100u);
    // An NALL of 2 selects the cell whose national texts are in UCS-2, which must yield more than
    // 10 national values.
    if (chart_.dsid.nall == 2) {
        EXPECT_GT(national, 10u);  // US1AK90M: NINFOM in UCS-2
    }
}

// "(3:a,b,c)" -> "a,b,c"
std::string ListItems(const std::string& value) {
    // Values not in the "(n:...)" form come back unchanged, so an empty field stays empty and
    // "(0:)" gives "".
    const size_t colon = value.find(':');
    if (value.size() < 2 || value.front() != '(' || colon == std::string::npos) return value;
    return value.substr(colon + 1, value.size() - colon - 2);
}

// A list value without its empty items, as ogrinfo splits it.
std::string WithoutEmptyItems(const std::string& list) {
    std::string out, item;
    std::istringstream items(list);
    // Empty items are dropped and the rest joined with single commas: "a,,b," gives "a,b".
    while (std::getline(items, item, ',')) {
        if (!item.empty()) out += (out.empty() ? "" : ",") + item;
    }
    return out;
}

// The attribute acronyms GDAL's object class catalogue gives each class
// acronym (its layer's fields): columns Attribute_A, _B, _C.
std::map<std::string, std::set<std::string>> ClassAttributes() {
    std::map<std::string, std::set<std::string>> classes;
    // A missing file gives an empty map, which the test catches with ASSERT_FALSE.
    std::ifstream in(std::string(KEELSON_GDAL_DATA_DIR) + "s57objectclasses.csv");
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> columns;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, ',');) columns.push_back(cell);
        if (columns.size() < 8) continue;  // the class name may hold a comma: count from the end
        const size_t n = columns.size();
        // Counting from the end, column n-6 holds the class acronym and n-5 to n-3 the three
        // attribute lists; with 8 columns those are columns 2 and 3 to 5.
        std::set<std::string>& attributes = classes[columns[n - 6]];
        for (size_t c = n - 5; c < n - 2; ++c) {
            std::istringstream names(columns[c]);
            // Each list holds acronyms separated by ';'; empty pieces are skipped.
            for (std::string name; std::getline(names, name, ';');) {
                if (!name.empty()) attributes.insert(name);
            }
        }
    }
    return classes;
}

template <class Number>
std::string Joined(const std::vector<Number>& numbers) {
    std::string out;
    // Joins numbers with commas, "1,2,3", and an empty vector as "", matching ListItems of an
    // empty list.
    for (Number n : numbers) out += (out.empty() ? "" : ",") + std::to_string(n);
    return out;
}

// Every attribute of every feature, typed, in both directions (what ogrinfo
// shows we hold with the same value, what we hold ogrinfo shows), and the
// FRID, FOID and pointer fields, and the features of each class.
TEST_P(RealCell, AttributesAndPointersAgreeWithOgrinfo) {
    if (!HaveOgrinfo()) GTEST_SKIP() << "ogrinfo not available";
    std::vector<OgrFeature> features = ParseOgrinfo(
        Ogrinfo("-al -geom=NO -oo RECODE_BY_DSSI=YES -oo RETURN_LINKAGES=ON -oo LNAM_REFS=ON"));
    const std::map<int32_t, const Feature*> ours = FeaturesByRcid();
    std::map<std::string, int32_t> codes;
    // Reverses chart_.attributeAcronyms so an ogrinfo field name finds its attribute code; field
    // names that are not acronyms find none.
    for (const auto& [code, acronym] : chart_.attributeAcronyms) codes[acronym] = code;
    // Attribute codes 300 to 399 are read as national attributes.
    const auto national = [](int32_t code) { return code >= 300 && code < 400; };
    const std::map<std::string, std::set<std::string>> classAttributes = ClassAttributes();
    ASSERT_FALSE(classAttributes.empty());

    // RCIDs per object class in ogrinfo's listing, compared with ours at the end.
    std::map<int32_t, std::vector<int32_t>> theirOrder;
    size_t values = 0;
    for (const OgrFeature& f : features) {
        if (f.fields.count("PRIM") == 0) continue;
        const int prim = f.Int("PRIM");
        if (prim < 1 || prim > 3) continue;
        auto it = ours.find(f.Int("RCID"));
        ASSERT_NE(it, ours.end()) << f.layer << " RCID " << f.Int("RCID");
        const Feature& feature = *it->second;
        SCOPED_TRACE(f.layer + " RCID " + f.Value("RCID"));
        theirOrder[feature.objl].push_back(feature.rcid);
        EXPECT_EQ(feature.rver, f.Int("RVER"));
        EXPECT_EQ(feature.grup, f.Int("GRUP"));
        EXPECT_EQ(feature.agen, f.Int("AGEN"));
        EXPECT_EQ(feature.fids, f.Int("FIDS"));

        std::vector<int32_t> rcnm, ornt, usag, mask;
        std::vector<uint32_t> rcid;
        for (const SpatialPointer& p : feature.spatialPointers) {
            // Splits the spatial pointers into one column per subfield, as ogrinfo lists them in
            // the NAME_RCNM, NAME_RCID, ORNT, USAG and MASK fields.
            rcnm.push_back(p.rcnm), rcid.push_back(p.rcid), ornt.push_back(p.ornt), usag.push_back(p.usag),
                mask.push_back(p.mask);
        }
        EXPECT_EQ(Joined(rcnm), ListItems(f.Value("NAME_RCNM")));
        EXPECT_EQ(Joined(rcid), ListItems(f.Value("NAME_RCID")));
        // spatialRecordIds must list the same RCIDs in the same order as the pointers.
        EXPECT_EQ(Joined(feature.spatialRecordIds), ListItems(f.Value("NAME_RCID")));
        EXPECT_EQ(Joined(ornt), ListItems(f.Value("ORNT")));
        EXPECT_EQ(Joined(usag), ListItems(f.Value("USAG")));
        EXPECT_EQ(Joined(mask), ListItems(f.Value("MASK")));
        std::string refs;
        std::vector<int32_t> rind;
        for (const FeaturePointer& p : feature.featurePointers) {
            char lnam[17];
            // Builds ogrinfo's 16-digit hex LNAM, AGEN in 4 digits, FIDN in 8 and FIDS in 4: agen
            // 550, fidn 1, fids 2 give "0226000000010002".
            std::snprintf(lnam, sizeof lnam, "%04X%08X%04X", static_cast<unsigned>(p.agen),
                          static_cast<unsigned>(p.fidn), static_cast<unsigned>(p.fids));
            refs += (refs.empty() ? "" : ",") + std::string(lnam);
            rind.push_back(p.rind);
        }
        EXPECT_EQ(refs, ListItems(f.Value("LNAM_REFS")));
        EXPECT_EQ(Joined(rind), ListItems(f.Value("FFPT_RIND")));

        for (const auto& [name, typed] : f.fields) {
            auto code = codes.find(name);
            // Fields such as RCID or PRIM are no attribute acronym and are skipped here, as are
            // null values.
            if (code == codes.end() || typed.second == "(null)") continue;
            const std::string value = national(code->second) ? NationalAttributeValue(chart_, feature, name.c_str())
                                                             : AttributeValue(chart_, feature, name.c_str());
            const std::string& type = typed.first;
            if (type == "Integer" || type == "Real") {
                // stod throws on an empty string, so an empty value must stop this feature before
                // the numeric comparison.
                ASSERT_FALSE(value.empty()) << name;
                EXPECT_NEAR(std::stod(value), std::stod(typed.second), 1e-9) << name;
            } else if (type == "StringList" || type == "IntegerList") {
                // Our list value may hold empty items, which ogrinfo's "(n:...)" form lacks, so
                // those are removed before comparing.
                EXPECT_EQ(WithoutEmptyItems(value), ListItems(typed.second)) << name;
            } else {
                EXPECT_EQ(value, typed.second) << name;
            }
            ++values;
        }
        // The reverse direction: each of our attributes that is a field of the class's layer must
        // show a value in ogrinfo's reading.
        const auto fields = classAttributes.find(f.layer);
        ASSERT_NE(fields, classAttributes.end());
        for (const auto* list : {&feature.attributes, &feature.nationalAttributes}) {
            for (const AttributeEntry& entry : *list) {
                const std::string& acronym = chart_.AttributeAcronym(entry.code);
                // Attributes outside the catalogue's list for this class have no column in
                // ogrinfo's layer.
                if (fields->second.count(acronym) == 0) continue;  // no field of ogrinfo's layer
                const std::string value = list == &feature.attributes
                                              ? AttributeValue(chart_, feature, acronym.c_str())
                                              : NationalAttributeValue(chart_, feature, acronym.c_str());
                if (acronym.empty() || value.empty()) continue;
                EXPECT_NE(f.Value(acronym), "") << acronym << " = " << value << " is not in ogrinfo's reading";
            }
        }
    }
    std::map<int32_t, std::vector<int32_t>> ourOrder;
    // ours is keyed by RCID, so each class's list is built in RCID order.
    for (const auto& [rcid, f] : ours) ourOrder[f->objl].push_back(rcid);
    // ogrinfo lists a class's features by RCID, not in load order.
    for (auto* order : {&ourOrder, &theirOrder}) {
        for (auto& entry : *order) std::sort(entry.second.begin(), entry.second.end());
    }
    EXPECT_EQ(ourOrder, theirOrder);
    EXPECT_GT(values, 1000u);
}

TEST_P(RealCell, ScaledPrimitivesAgreeWithOgrinfo) {
    if (!HaveOgrinfo()) GTEST_SKIP() << "ogrinfo not available";
    // Edges are completed from the connected nodes and coordinates scaled by DSPM before the
    // comparison, and the edge branch below expects every edge to be marked complete.
    for (auto& entry : chart_.edges) entry.second.CompleteEdge(chart_.connectedNodes);
    chart_.ScaleCoordinates();
    ASSERT_TRUE(chart_.CoordinatesValid());

    std::vector<OgrFeature> primitives =
        ParseOgrinfo(Ogrinfo("-oo RETURN_PRIMITIVES=ON", "IsolatedNode ConnectedNode Edge"));
    // ogrinfo's edges carry the interior points only; the end points are
    // the connected nodes it lists.
    std::map<int32_t, std::array<double, 3>> theirNodes;
    for (const OgrFeature& f : primitives) {
        if (f.layer == "ConnectedNode" && !Coordinates(f.geometry).empty()) {
            theirNodes[f.Int("RCID")] = Coordinates(f.geometry).front();
        }
    }
    size_t compared[3] = {};
    for (const OgrFeature& f : primitives) {
        const int32_t rcid = f.Int("RCID");
        auto theirs = Coordinates(f.geometry);
        SCOPED_TRACE(f.layer + " " + std::to_string(rcid));
        std::vector<std::array<double, 3>> mine;
        if (f.layer == "IsolatedNode") {
            auto it = chart_.isolatedNodes.find(rcid);
            ASSERT_NE(it, chart_.isolatedNodes.end());
            // An isolated node with soundings is compared point by point with x, y and depth; one
            // without soundings is compared as a single 2-D point with z 0.
            if (it->second.soundings.empty()) {
                mine.push_back({it->second.position.x, it->second.position.y, 0});
            } else {
                for (const SoundingPoint& s : it->second.soundings) mine.push_back({s.x, s.y, s.z});
            }
            ++compared[0];
        } else if (f.layer == "ConnectedNode") {
            auto it = chart_.connectedNodes.find(rcid);
            ASSERT_NE(it, chart_.connectedNodes.end());
            mine.push_back({it->second.position.x, it->second.position.y, 0});
            ++compared[1];
        } else if (f.layer == "Edge") {
            auto it = chart_.edges.find(rcid);
            ASSERT_NE(it, chart_.edges.end());
            EXPECT_TRUE(it->second.complete);
            // The begin and end node RCIDs must match ogrinfo's NAME_RCID_0 and NAME_RCID_1 before
            // its edge is extended with those nodes.
            ASSERT_EQ(it->second.beginNode, f.Int("NAME_RCID_0"));
            ASSERT_EQ(it->second.endNode, f.Int("NAME_RCID_1"));
            ASSERT_EQ(theirNodes.count(it->second.beginNode) + theirNodes.count(it->second.endNode), 2u);
            // Puts the begin node first and the end node last, so ogrinfo's interior points line
            // up with our completed edge.
            theirs.insert(theirs.begin(), theirNodes[it->second.beginNode]);
            theirs.push_back(theirNodes[it->second.endNode]);
            for (const Coordinate& c : it->second.points) mine.push_back({c.x, c.y, 0});
            ++compared[2];
        } else {
            continue;
        }
        // Point counts must agree before the per-point loop, which would otherwise read past one
        // vector.
        ASSERT_EQ(mine.size(), theirs.size());
        for (size_t i = 0; i < mine.size(); ++i) {
            EXPECT_NEAR(mine[i][0], theirs[i][0], kTolerance) << i;
            EXPECT_NEAR(mine[i][1], theirs[i][1], kTolerance) << i;
            EXPECT_NEAR(mine[i][2], theirs[i][2], kTolerance) << i;
        }
    }
    // Each vector we hold must have been met once in ogrinfo's listing.
    EXPECT_EQ(compared[0], chart_.isolatedNodes.size());
    EXPECT_EQ(compared[1], chart_.connectedNodes.size());
    EXPECT_EQ(compared[2], chart_.edges.size());
}

// Update files (.001 ...) are cells of their own to this loader; nothing is
// applied to the base cell. They carry no DSPM record, and those that modify
// vectors carry update-instruction fields (SGCC, VRPC) the vector loaders do
// not accept, which ends their load. Their delete records (RUIN 2) store
// nothing, and their feature updates find no stored feature to mark. Without
// DSPM their coordinates cannot be scaled, so no geometry would be written.
TEST(RealUpdateFile, LoadsAsASeparateCellAndFails) {
    // Expected stderr text when an update file is loaded like a base cell and has no DSPM record.
    const std::string dspmMissing = "Chart::S57Load(): DSPM not loaded\n";
    const std::string vectorTail =
        "Chart::S57ReadVectorRecord(): Error loading isolated node vector\n"
        "Chart::S57Load(): error loading vector record\n";
    struct Case {
        const char* file;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"US1AK90M/US1AK90M.001", dspmMissing},
        {"US1AK90M/US1AK90M.002", dspmMissing},
        {"US4MD81M/US4MD81M.001", "IsolatedNodeVector::Load(): Unknown field SGCC\n"
                                  "Chart::S57LoadIsolatedNodeVectorRecord(): Error loading\n" + vectorTail},
        {"US4MD81M/US4MD81M.002", dspmMissing},
        {"US4MD81M/US4MD81M.003", dspmMissing},
        {"US5BOSCD/US5BOSCD.001", dspmMissing},
        {"US5BOSCD/US5BOSCD.002", "EdgeVector::Load(): Unknown field VRPC\n"
                                  "Chart::S57LoadEdgeVectorRecord(): Error loading\n"
                                  "Chart::S57ReadVectorRecord(): Error loading edge vector\n"
                                  "Chart::S57Load(): error loading vector record\n"},
        {"US5BOSCD/US5BOSCD.003", dspmMissing},
        {"US5BOSCD/US5BOSCD.004", "IsolatedNodeVector::Load(): Unknown field SGCC\n"
                                  "Chart::S57LoadIsolatedNodeVectorRecord(): Error loading\n" + vectorTail},
        {"US5BOSCD/US5BOSCD.005", dspmMissing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = testing::RealCell(c.file);
        Chart chart;
        ::testing::internal::CaptureStderr();
        // Each update file loaded alone fails, with exactly the listed report on stderr.
        EXPECT_EQ(chart.S57Load(path), -1);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err);
        EXPECT_TRUE(chart.dsidLoaded);
        EXPECT_FALSE(chart.dspmLoaded);
        // DSID is read and shows a non-zero update number, while DSPM is absent.
        EXPECT_NE(chart.dsid.updn, "0");
        for (const auto& entry : chart.pointFeatures) {
            // Point features stored from an update file all carry RUIN 1, the insert instruction.
            for (const PointFeature& f : entry.second) EXPECT_EQ(f.ruin, 1);  // only inserts are stored
        }
        ::testing::internal::CaptureStderr();
        chart.ScaleCoordinates();
        // Scaling without DSPM reports the missing record and leaves the coordinates invalid.
        EXPECT_NE(::testing::internal::GetCapturedStderr().find("has no DSPM record"), std::string::npos);
        EXPECT_FALSE(chart.CoordinatesValid());
    }
}

// Base cells only: RealBaseCell runs on these alone, since the DSSI counts describe the base
// edition.
const ChainStep kBaseCells[] = {{"US4MD81M", 0}, {"US5BOSCD", 0}, {"US1AK90M", 0}};
// Every update step of each cell, from its first update file to its last.
const ChainStep kChainSteps[] = {{"US4MD81M", 1}, {"US4MD81M", 2}, {"US4MD81M", 3}, {"US5BOSCD", 1},
                                 {"US5BOSCD", 2}, {"US5BOSCD", 3}, {"US5BOSCD", 4}, {"US5BOSCD", 5},
                                 {"US1AK90M", 1}, {"US1AK90M", 2}};

INSTANTIATE_TEST_SUITE_P(Noaa, RealBaseCell, ::testing::ValuesIn(kBaseCells), StepName);
// RealCell runs on the base cells here and on the chain steps below, so each comparison covers
// every edition.
INSTANTIATE_TEST_SUITE_P(Noaa, RealCell, ::testing::ValuesIn(kBaseCells), StepName);
INSTANTIATE_TEST_SUITE_P(NoaaUpdated, RealCell, ::testing::ValuesIn(kChainSteps), StepName);

}  // namespace
}  // namespace keelson
