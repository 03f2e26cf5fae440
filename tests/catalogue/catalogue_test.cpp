/*
 * Tests the parsing of one catalogue CSV line into a code and acronym, and the joining of a folder
 * with a file name. It also tests loading a file into an existing map, using temporary files: a
 * header line, later duplicates, long lines, re-reads after a change, and unreadable paths. Where
 * GDAL's S-57 catalogue files are installed, known codes are checked against them. Each file test
 * writes into its own directory, which is removed afterwards.
 */
#include "catalogue/catalogue.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace keelson {
namespace {

namespace fs = std::filesystem;

// The cases show that quoted fields may hold commas and doubled quotes, and that the third column
// is the acronym. The code is a leading number: " 9" gives 9 and "12abc" gives 12, while no digits
// or an out-of-range value give 0. Fewer than three columns, or an unterminated quote, fails.
TEST(ParseCatalogueLine, ColumnsAndQuotes) {
    struct Case {
        const char* line;
        bool parsed;
        int32_t code;
        const char* acronym;
    };
    const std::vector<Case> cases = {
        {"42,Depth area,DEPARE,DRVAL1;DRVAL2;,G,Area;", true, 42, "DEPARE"},
        {"42,\"Beacon, cardinal\",DEPARE,BCNSHP;", true, 42, "DEPARE"},
        {"5,\"a, b, c\",BCNCAR", true, 5, "BCNCAR"},          // acronym is the last column
        {"116,Object name,OBJNAM,S,F\r\n", true, 116, "OBJNAM"},
        {"116,Object name,OBJNAM\r\n", true, 116, "OBJNAM"},  // CR/LF not in the acronym
        {"\"17\",\"Buoy, lateral\",BOYLAT,x", true, 17, "BOYLAT"},
        {"7,\"say \"\"hi\"\", ok\",BCNLAT,", true, 7, "BCNLAT"},
        {"42,name,\"DEP,ARE\",x", true, 42, "DEP,ARE"},
        {"abc,name,DEPARE,x", true, 0, "DEPARE"},  // no leading number: code 0
        {"12abc,name,X", true, 12, "X"},
        {" 9,name,X", true, 9, "X"},
        {"99999999999,name,X", true, 0, "X"},  // out of range
        {"42,name,,x", true, 42, ""},
        {"42,name", false, 0, ""},
        {"42", false, 0, ""},
        {"", false, 0, ""},
        {"\r\n", false, 0, ""},
        {"42,\"unterminated, quote,DEPARE", false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        auto entry = ParseCatalogueLine(c.line);
        // ASSERT ends the test on a mismatch, so entry-> is never used on an empty optional.
        ASSERT_EQ(entry.has_value(), c.parsed);
        if (!c.parsed) continue;
        EXPECT_EQ(entry->code, c.code);
        EXPECT_EQ(entry->acronym, c.acronym);
    }
}

// A separator is added only when the folder does not already end in '/' or '\\'; an empty folder
// gives the bare file name.
TEST(CataloguePath, JoinsWithOneSeparator) {
    struct Case {
        const char* folder;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"/usr/share/gdal/", "/usr/share/gdal/s57attributes.csv"},
        {"/usr/share/gdal", "/usr/share/gdal/s57attributes.csv"},
        {"C:\\res\\", "C:\\res\\s57attributes.csv"},
        {"", "s57attributes.csv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(CataloguePath(c.folder, "s57attributes.csv"), c.expected);
    }
}

class CatalogueFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The random seed and test name make the directory distinct per run and per test, so runs
        // and tests do not share files.
        dir_ = fs::temp_directory_path() /
               ("keelson_catalogue_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Write(const std::string& name, const std::string& text) {
        std::string path = (dir_ / name).string();
        // Binary mode writes "\n" unchanged, so no CR is added on Windows and the files hold
        // exactly the text given.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    fs::path dir_;
};

// The first line is skipped as a header, and "short" and the empty line do not parse. The later 42
// replaces DEPARE. Entry 1 survives and 43 is overwritten, so loading merges into the map instead
// of replacing it.
TEST_F(CatalogueFile, HeaderSkippedLaterLineWins) {
    std::string path = Write("cat.csv",
                             "\"Code\",\"Attribute\",\"Acronym\"\n"
                             "42,Depth area,DEPARE\n"
                             "43,\"Dredged, area\",DRGARE,x\n"
                             "short\n"
                             "\n"
                             "42,Again,DEPAR2\n"
                             "44,no newline at end,LASTLN");
    std::map<int32_t, std::string> table{{1, "KEPT"}, {43, "OLD"}};
    ASSERT_TRUE(LoadCatalogueFile(path, table));
    const std::map<int32_t, std::string> expected{
        {1, "KEPT"}, {42, "DEPAR2"}, {43, "DRGARE"}, {44, "LASTLN"}};
    EXPECT_EQ(table, expected);
}

TEST_F(CatalogueFile, LongLineIsOneEntry) {
    // A line far longer than a 1024-byte buffer must not spill into a second,
    // bogus entry.
    std::string longColumn(3000, 'x');
    std::string path = Write("cat.csv", "h\n7," + longColumn + ",LONGAC," + longColumn + ",9,y,Z\n");
    std::map<int32_t, std::string> table;
    ASSERT_TRUE(LoadCatalogueFile(path, table));
    const std::map<int32_t, std::string> expected{{7, "LONGAC"}};
    EXPECT_EQ(table, expected);
}

TEST_F(CatalogueFile, ReadOnceButAgainWhenTheFileChanged) {
    const std::string path = Write("cat.csv", "h\n42,Depth area,DEPARE\n");
    std::map<int32_t, std::string> first{{1, "KEPT"}};
    ASSERT_TRUE(LoadCatalogueFile(path, first));
    // The reused copy holds only the file's entries: 1 from the first map does not appear in the
    // second.
    std::map<int32_t, std::string> second;
    ASSERT_TRUE(LoadCatalogueFile(path, second));  // the copy read before
    EXPECT_EQ(second, (std::map<int32_t, std::string>{{42, "DEPARE"}}));

    Write("cat.csv", "h\n42,Depth area,DEPARE\n43,Dredged area,DRGARE\n");
    std::map<int32_t, std::string> changed;
    ASSERT_TRUE(LoadCatalogueFile(path, changed));
    EXPECT_EQ(changed, (std::map<int32_t, std::string>{{42, "DEPARE"}, {43, "DRGARE"}}));
    // Once the file is gone, no earlier copy is used and the load fails.
    fs::remove(path);
    EXPECT_FALSE(LoadCatalogueFile(path, changed));
}

// A missing file and a directory both return false, and the map keeps its one entry.
TEST_F(CatalogueFile, UnreadablePathsLeaveTableUnchanged) {
    std::map<int32_t, std::string> table{{1, "A"}};
    EXPECT_FALSE(LoadCatalogueFile((dir_ / "missing.csv").string(), table));
    EXPECT_FALSE(LoadCatalogueFile(dir_.string(), table));  // a folder
    EXPECT_EQ(table.size(), 1u);
}

TEST(GdalCatalogue, KnownCodes) {
    const std::string folder = KEELSON_GDAL_DATA_DIR;
    const std::string classesPath = CataloguePath(folder, "s57objectclasses.csv");
    const std::string attributesPath = CataloguePath(folder, "s57attributes.csv");
    // The test is skipped rather than failed when the configured folder lacks either file.
    if (!fs::is_regular_file(classesPath) || !fs::is_regular_file(attributesPath)) {
        GTEST_SKIP() << "GDAL catalogue files not found in " << folder;
    }
    std::map<int32_t, std::string> classes, attributes;
    ASSERT_TRUE(LoadCatalogueFile(classesPath, classes)) << classesPath;
    ASSERT_TRUE(LoadCatalogueFile(attributesPath, attributes)) << attributesPath;
    struct Case {
        const std::map<int32_t, std::string>* table;
        int32_t code;
        const char* acronym;
    };
    const std::vector<Case> cases = {
        {&classes, 1, "ADMARE"},     {&classes, 5, "BCNCAR"},   {&classes, 17, "BOYLAT"},
        {&classes, 42, "DEPARE"},    {&classes, 129, "SOUNDG"}, {&classes, 302, "M_COVR"},
        {&attributes, 4, "BOYSHP"},  {&attributes, 75, "COLOUR"}, {&attributes, 116, "OBJNAM"},
        {&attributes, 301, "NOBJNM"}, {&attributes, 87, "DRVAL1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.acronym);
        auto it = c.table->find(c.code);
        ASSERT_NE(it, c.table->end());
        EXPECT_EQ(it->second, c.acronym);
    }
    // No column slipped on a quoted name with commas.
    for (const auto* table : {&classes, &attributes}) {
        for (const auto& [code, acronym] : *table) {
            EXPECT_EQ(acronym.find_first_of(",\""), std::string::npos) << code << " " << acronym;
        }
    }
}

}  // namespace
}  // namespace keelson
