// A chart is its cell: the name it is registered by, the row of a registry
// written before DSNM was recorded that is its chart, and which of two rows
// of one cell a database keeps.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "db/chart_editions.h"

namespace keelson {
namespace {

// The cell is the DSNM with blanks trimmed. When it is blank, the cell is the file name after the
// last '/' or '\\'. The path is kept exactly as given.
TEST(ChartIdentityTest, ACellIsItsDsnmElseItsFileName) {
    const struct {
        const char* dsnm;
        const char* path;
        const char* cell;
    } cases[] = {
        {"US5BOSCD.000", "weekA/ENC_ROOT/US5BOSCD/US5BOSCD.000", "US5BOSCD.000"},
        {"US5BOSCD.000", "renamed.000", "US5BOSCD.000"},
        {" US5BOSCD.000  ", "x.000", "US5BOSCD.000"},  // blanks are no part of it
        {"", "weekA/US5BOSCD/US5BOSCD.000", "US5BOSCD.000"},
        {"   ", "C:\\ENC\\US5BOSCD.000", "US5BOSCD.000"},
        {"", "US5BOSCD.000", "US5BOSCD.000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const ChartIdentity identity = IdentityOf(c.dsnm, c.path);
        EXPECT_EQ(identity.cell, c.cell);
        EXPECT_EQ(identity.path, c.path);
    }
}

// The row with the same path wins. Otherwise the first row with the same file name wins, so weekC
// matches uid 1, not 2. The result is -1 when nothing matches, and an empty cell matches no row.
TEST(ChartIdentityTest, ARowWithoutDsnmIsFoundByItsPathThenByItsFileName) {
    const std::vector<std::pair<int32_t, std::string>> unnamed = {
        {1, "weekA/US5BOSCD/US5BOSCD.000"}, {2, "weekB/US5BOSCD/US5BOSCD.000"}, {3, "US4MD81M.000"}};
    const struct {
        ChartIdentity identity;
        int32_t uid;
    } cases[] = {
        {{"US5BOSCD.000", "weekB/US5BOSCD/US5BOSCD.000"}, 2},  // its own path first
        {{"US5BOSCD.000", "weekC/US5BOSCD/US5BOSCD.000"}, 1},  // else the first of its file name
        {{"US4MD81M.000", "elsewhere/US4MD81M.000"}, 3},
        {{"US1AK90M.000", "weekA/US1AK90M/US1AK90M.000"}, -1},
        {{"", "x"}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identity.path);
        EXPECT_EQ(MatchUnnamed(unnamed, c.identity), c.uid);
    }
}

// By default a row has no recorded state, with edition and update 0.
RegisteredChart Row(int32_t uid, const char* name, const char* dsnm, bool recorded = false, int32_t edition = 0,
                    int32_t update = 0) {
    RegisteredChart row;
    row.uid = uid;
    row.name = name;
    row.dsnm = dsnm;
    row.recorded = recorded;
    row.edition = edition;
    row.update = update;
    return row;
}

// Rows are grouped by cell, that is the DSNM or else the file name, and each loser is paired with
// the kept row. A higher edition beats any update, so (5,0) beats (4,9), and a recorded state
// beats none. Ties keep the highest uid, so rows 1 and 2 both go to 3. Nameless rows form no cell.
TEST(ChartIdentityTest, OfOneCellRegisteredTwiceTheNewestStateIsKept) {
    const struct {
        const char* what;
        std::vector<RegisteredChart> rows;
        std::vector<std::pair<int32_t, int32_t>> removedKept;
    } cases[] = {
        {"distinct cells", {Row(1, "a/A.000", ""), Row(2, "b/B.000", "B.000")}, {}},
        {"a later update", {Row(1, "a/A.000", "", true, 4, 5), Row(2, "b/A.000", "", true, 4, 2)}, {{2, 1}}},
        {"a later edition",
         {Row(1, "a/A.000", "", true, 4, 9), Row(2, "b/A.000", "A.000", true, 5, 0)},
         {{1, 2}}},
        {"a recorded state before none", {Row(1, "a/A.000", "", true, 1, 0), Row(2, "b/A.000", "")}, {{2, 1}}},
        {"equal states: the one registered last",
         {Row(1, "a/A.000", "", true, 4, 2), Row(2, "b/A.000", "", true, 4, 2), Row(3, "c/A.000", "", true, 4, 2)},
         {{1, 3}, {2, 3}}},
        {"by DSNM whatever the file name", {Row(1, "a/renamed.000", "A.000"), Row(2, "b/A.000", "")}, {{1, 2}}},
        {"nameless rows name no cell", {Row(1, "", ""), Row(2, "", "")}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<int32_t, int32_t>> got;
        for (const DuplicateChart& duplicate : DuplicateCharts(c.rows)) {
            got.emplace_back(duplicate.removed.uid, duplicate.kept.uid);
        }
        EXPECT_EQ(got, c.removedKept);
    }
}

// An unrecorded row says only that its edition is not recorded, whatever its numbers.
TEST(ChartIdentityTest, AStateIsSaidAsTheLinesSayIt) {
    EXPECT_EQ(Row(1, "a", "", true, 4, 5).State(), "edition 4 update 5");
    EXPECT_EQ(Row(1, "a", "").State(), "edition not recorded");
}

}  // namespace
}  // namespace keelson
