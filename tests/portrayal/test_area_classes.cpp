// Which area layers an object class takes part in.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "portrayal/area_rules.h"

namespace keelson {
namespace {

// The acronyms (third column) of GDAL's S-57 object class catalogue.
std::vector<std::string> CatalogueAcronyms() {
    // The path is built by plain concatenation, so KEELSON_GDAL_DATA_DIR must end with a
    // separator. If the file cannot be opened, every getline fails, the loop never runs and an
    // empty list comes back.
    std::ifstream file(std::string(KEELSON_GDAL_DATA_DIR) + "s57objectclasses.csv");
    std::vector<std::string> acronyms;
    std::string line;
    // The first line holds column headings, so it is read and dropped before any row is parsed.
    std::getline(file, line);  // header
    while (std::getline(file, line)) {
        // Starts with one empty field so the first character always has a field to go into; each
        // unquoted comma opens another. For example, 1,"A, B",ACHARE gives the fields 1, "A, B"
        // and ACHARE.
        std::vector<std::string> fields(1);
        bool quoted = false;
        for (char c : line) {
            // Quote characters only flip the quoted state and are never copied, so a comma between
            // quotes stays inside its field.
            if (c == '"') quoted = !quoted;
            else if (c == ',' && !quoted) fields.emplace_back();
            else fields.back() += c;
        }
        // Rows with fewer than three fields, such as a blank line, are skipped rather than read
        // past the end.
        if (fields.size() > 2) acronyms.push_back(fields[2]);
    }
    return acronyms;
}

// Tests only the sizes of the three lists and of their union, so it catches a class added to or
// dropped from a list without naming each one. The expected 99 is less than 41 + 87 + 52 because
// many classes sit in two or three lists.
TEST(AreaClassListsTest, SizesAndUnionOverTheWholeCatalogue) {
    const std::vector<std::string> acronyms = CatalogueAcronyms();
    // Fewer than 200 acronyms is taken to mean the catalogue file could not be read, so the test
    // skips rather than failing every count.
    if (acronyms.size() < 200) GTEST_SKIP() << "GDAL's s57objectclasses.csv is not available";
    // Sets rather than counters, so an acronym listed twice in the catalogue is counted once.
    std::set<std::string> a, l, m, any;
    for (const std::string& acronym : acronyms) {
        if (IsAreaCommonAClass(acronym)) a.insert(acronym);
        if (IsAreaCommonLClass(acronym)) l.insert(acronym);
        if (IsAreaCommonMClass(acronym)) m.insert(acronym);
    }
    any.insert(a.begin(), a.end());
    any.insert(l.begin(), l.end());
    any.insert(m.begin(), m.end());
    EXPECT_EQ(a.size(), 41U);
    EXPECT_EQ(l.size(), 87U);
    EXPECT_EQ(m.size(), 52U);
    EXPECT_EQ(any.size(), 99U);
}

TEST(AreaClassListsTest, Membership) {
    struct Case {
        std::string acronym;
        bool a, l, m;
    };
    // Each row gives the expected answer from the A, L and M predicates. The last group differs
    // from a catalogue acronym only in case, spacing, length or an embedded NUL, and every such
    // input must match nothing. The last two use the length constructor because a string literal
    // would stop at the NUL.
    const std::vector<Case> cases = {
        // Fill only, no boundary.
        {"LNDRGN", true, false, false},
        {"RAPIDS", true, false, false},
        {"SEAARE", true, false, false},
        {"TSEZNE", true, false, false},
        // Fill and marker, no boundary.
        {"TSSCRS", true, false, true},
        {"TSSLPT", true, false, true},
        {"TSSRON", true, false, true},
        // Marker only.
        {"CHKPNT", false, false, true},
        {"HRBFAC", false, false, true},
        {"MAGVAR", false, false, true},
        {"RCTLPT", false, false, true},
        {"TIDEWY", false, false, true},
        // Fill and boundary, no marker.
        {"SBDARE", true, true, false},
        {"AIRARE", true, true, false},
        {"UNSARE", true, true, false},
        // Boundary and marker.
        {"ACHARE", false, true, true},
        {"OBSTRN", false, true, true},
        {"TS_FEB", false, true, true},
        {"T_TIMS", false, true, true},
        {"WEDKLP", false, true, true},
        // All three.
        {"CRANES", true, true, true},
        {"GATCON", true, true, true},
        {"MARCUL", true, true, true},
        {"PRCARE", true, true, true},
        {"SMCFAC", true, true, true},
        // Boundary only.
        {"DRGARE", false, true, false},
        {"ADMARE", false, true, false},
        {"RESARE", false, true, true},
        // Layers of their own.
        {"DEPARE", false, false, false},
        {"LNDARE", false, false, false},
        // Not class acronyms as the catalogue gives them.
        {"", false, false, false},
        {"achare", false, false, false},
        {"Achare", false, false, false},
        {"ACHARE ", false, false, false},
        {" ACHARE", false, false, false},
        {"ACHAR", false, false, false},
        {"ACHAREACHARE", false, false, false},
        {std::string("ACHARE\0", 7), false, false, false},
        {std::string("ACHAR\0", 6), false, false, false},
    };
    for (const Case& c : cases) {
        // Names the acronym in any failure, since the three checks share one loop and would
        // otherwise not say which row failed.
        SCOPED_TRACE("class \"" + c.acronym + "\"");
        EXPECT_EQ(IsAreaCommonAClass(c.acronym), c.a);
        EXPECT_EQ(IsAreaCommonLClass(c.acronym), c.l);
        EXPECT_EQ(IsAreaCommonMClass(c.acronym), c.m);
    }
}

}  // namespace
}  // namespace keelson
