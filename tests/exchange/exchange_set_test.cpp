// Exchange sets: a file's length and CRC-32, the catalogue CATALOG.031 read
// with the ISO 8211 reader, and which catalogue lists a file.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "exchange/exchange_set.h"
#include "exchange/file_identity.h"
#include "support/iso8211_writer.h"
#include "support/real_cells.h"
#include "support/s57_fixture.h"

namespace keelson {
namespace {

namespace fs = std::filesystem;
using testing::Iso8211Writer;
using testing::TempDir;

// A path under the real-cells folder, given to RealCell to resolve.
const std::string kExchangeSet = "exchange-sets/US5BOSCD/ENC_ROOT";

// Parent folders are created first so nested catalogue paths can be written; binary mode keeps the
// bytes unchanged.
void WriteBytes(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A catalogue of (FILE, CRCS) entries, laid out as the real ones.
std::string Catalogue(const std::vector<std::pair<std::string, std::string>>& files) {
    // The DDR defines the 0000 control field, the 0001 record identifier with format (I(5)), and
    // CATD, whose format gives RCNM two characters, RCID ten digits, FILE, LFIL and VOLM variable
    // text, IMPL three characters, four reals, then CRCS and COMT as variable text.
    Iso8211Writer writer;
    writer.Define({"0000", '0', '0', "", "", "", "0000;&   0001CATD"});
    writer.Define({"0001", '0', '5', "ISO/IEC 8211 Record Identifier", "", "(I(5))"});
    writer.Define({"CATD", '1', '6', "Catalogue Directory Field",
                   "RCNM!RCID!FILE!LFIL!VOLM!IMPL!SLAT!WLON!NLAT!ELON!CRCS!COMT", "(A(2),I(10),3A,A(3),4R,2A)"});
    int rcid = 0;
    for (const auto& [file, crc] : files) {
        ++rcid;
        char id[16];
        // Zero padding fills the fixed widths exactly: the third entry gets RCID "0000000003" and
        // record number "00003".
        std::snprintf(id, sizeof id, "%010d", rcid);
        char number[16];
        std::snprintf(number, sizeof number, "%05d", rcid);
        writer.AddRecord({{"0001", number},
                          {"CATD", "CD" + std::string(id) + testing::Text(file) + testing::Text("") +
                                       testing::Text("V01X01") + "BIN" + testing::Text("42.3") +
                                       testing::Text("-71.0") + testing::Text("42.4") + testing::Text("-70.9") +
                                       testing::Text(crc) + testing::Text("")}});
    }
    // An empty list still yields a DDR with no CATD records, which the "no entries" case relies
    // on.
    return writer.Bytes();
}

TEST(FileIdentity, LengthAndZlibCrc32OfTheWholeFile) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
        uint32_t crc;
    };
    // 700000 bytes is longer than one read, so the CRC has to be carried from read to read; the
    // i*7 + i/251 pattern keeps the bytes from repeating in a short cycle.
    std::string large(700000, '\0');  // longer than one read
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 + i / 251);
    // The empty file has CRC 0, "123456789" has the standard CRC-32 check value, and the large
    // file's CRC comes from a single zlib crc32 call over all its bytes.
    const std::vector<Case> cases = {
        {"empty", "", 0},
        {"check value", "123456789", 0xCBF43926u},
        {"several reads", large,
         static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(large.data()), large.size()))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(dir.File(c.name), c.bytes);
        FileIdentity identity;
        std::string error;
        ASSERT_TRUE(ReadFileIdentity(dir.File(c.name), identity, error)) << error;
        EXPECT_EQ(identity.size, c.bytes.size());
        EXPECT_EQ(identity.crc32, c.crc);
    }
    FileIdentity identity;
    std::string error;
    EXPECT_FALSE(ReadFileIdentity(dir.File("absent"), identity, error));
    // The error carries the system's message text, not the path.
    EXPECT_EQ(error, "No such file or directory");
    EXPECT_FALSE(ReadFileIdentity(dir.Path(), identity, error));  // a folder opens, its reads fail
    EXPECT_EQ(error, "Is a directory");
}

TEST(FileIdentity, CrcTextIsWrittenAsEightHexadecimalDigitsAndReadFromOneToEight) {
    // Always eight upper-case digits, padded with leading zeros: 0x5 becomes "00000005".
    EXPECT_EQ(CrcText(0xB904F9BEu), "B904F9BE");
    EXPECT_EQ(CrcText(0x5u), "00000005");
    struct Case {
        const char* text;
        bool parsed;
        uint32_t crc;
    };
    // One to eight hexadecimal digits in either case are accepted; an empty string, nine digits, a
    // non-hex character or a leading blank are refused.
    for (const Case& c : {Case{"B904F9BE", true, 0xB904F9BEu}, Case{"b904f9be", true, 0xB904F9BEu},
                          Case{"00000000", true, 0}, Case{"", false, 0},
                          // Official catalogues drop leading zeros.
                          Case{"904F9BE", true, 0x0904F9BEu}, Case{"5", true, 5},
                          Case{"B904F9BE0", false, 0}, Case{"B904F9BG", false, 0}, Case{" 904F9BE", false, 0}}) {
        SCOPED_TRACE(c.text);
        // Starting from 7 shows that a refused text leaves the output untouched.
        uint32_t crc = 7;
        EXPECT_EQ(ParseCrcText(c.text, crc), c.parsed);
        EXPECT_EQ(crc, c.parsed ? c.crc : 7u);
    }
}

TEST(FileIdentities, AFileIsReadAgainOnceItChanged) {
    TempDir dir;
    const std::string path = dir.File("A.000");
    WriteBytes(path, "first");
    FileIdentities identities;
    FileIdentity first, again, changed;
    std::string error;
    ASSERT_TRUE(identities.Of(path, first, error));
    ASSERT_TRUE(identities.Of(path, again, error));
    EXPECT_EQ(again, first);
    // Same length, other bytes, a later modification time.
    fs::last_write_time(path, fs::last_write_time(path) - std::chrono::seconds(5));
    WriteBytes(path, "First");
    ASSERT_TRUE(identities.Of(path, changed, error));
    EXPECT_EQ(changed.size, first.size);
    EXPECT_NE(changed.crc32, first.crc32);
    fs::remove(path);
    // A file that is gone fails even though an earlier identity of it was kept.
    EXPECT_FALSE(identities.Of(path, changed, error));
}

TEST(ExchangeCatalogue, TheRealCatalogueListsEveryFileWithItsCrc) {
    const std::string catalogue = testing::RealCell(kExchangeSet + "/CATALOG.031");
    std::vector<CatdEntry> entries;
    std::vector<CatdProblem> problems;
    std::string reason;
    ASSERT_TRUE(ReadExchangeCatalogue(catalogue, entries, problems, reason)) << reason;
    EXPECT_TRUE(problems.empty());
    // Entry 0 is the catalogue itself, listed without a CRC; entries with an empty CRC are skipped
    // below.
    ASSERT_EQ(entries.size(), 9u);
    EXPECT_EQ(entries[0].file, "CATALOG.031");
    EXPECT_EQ(entries[0].crc, "");
    EXPECT_EQ(entries[3].file, "US5BOSCD\\US5BOSCD.000");
    EXPECT_EQ(entries[3].crc, "B904F9BE");
    // Each cell and update file has the CRC-32 its entry lists.
    for (const CatdEntry& entry : entries) {
        if (entry.crc.empty()) continue;
        SCOPED_TRACE(entry.file);
        std::string file = entry.file;
        // Catalogue FILE names use backslashes; they are turned into '/' to build a path on disk.
        std::replace(file.begin(), file.end(), '\\', '/');
        FileIdentity identity;
        std::string error;
        ASSERT_TRUE(ReadFileIdentity(testing::RealCell(kExchangeSet + "/" + file), identity, error)) << error;
        EXPECT_EQ(CrcText(identity.crc32), entry.crc);
    }
}

TEST(ExchangeCatalogue, AnUnusableCatalogueSaysWhy) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
        std::string reason;
    };
    // The "cut" case drops the last 20 bytes of this catalogue, so its final record runs past the
    // end of the file.
    const std::string good = Catalogue({{"A\\A.000", "0123ABCD"}});
    const std::vector<Case> cases = {
        {"text", "not a catalogue at all, just some text to read",
         "not readable as ISO 8211 (File `{path}' does not appear to have a valid ISO 8211 header.)"},
        {"no entries", Catalogue({}), "no CATD record"},
        {"cut", good.substr(0, good.size() - 20), "a record cannot be read ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File(std::string(c.name) + ".031");
        WriteBytes(path, c.bytes);
        std::vector<CatdEntry> entries;
        std::vector<CatdProblem> problems;
        std::string reason;
        EXPECT_FALSE(ReadExchangeCatalogue(path, entries, problems, reason));
        std::string expected = c.reason;
        // 6 is the length of "{path}"; only a prefix is compared because the "cut" reason
        // continues with the reader's own detail.
        if (const size_t at = expected.find("{path}"); at != std::string::npos) expected.replace(at, 6, path);
        EXPECT_EQ(reason.substr(0, expected.size()), expected);
    }
}

// A tree of folders with catalogues; which CRC, from which catalogue, each
// file gets.
TEST(ExchangeSets, TheNearestCatalogueThatListsAFileGivesItsCrc) {
    TempDir dir;
    const std::string root = dir.File("ENC_ROOT");
    WriteBytes(root + "/CATALOG.031", Catalogue({{"CATALOG.031", ""},
                                                 {"A\\A.000", "000000A0"},
                                                 {"A\\A.001", "000000A1"},
                                                 {"B\\SUB\\B.000", "000000B0"},
                                                 {"A\\README.TXT", ""},
                                                 {"XROOT\\C.000", "000000C0"}}));
    // A catalogue of its own below: it lists D.000 but not A.000's neighbour.
    WriteBytes(root + "/A/INNER/CATALOG.031", Catalogue({{"D.000", "000000D0"}}));
    // A catalogue that cannot be read, lying between the root and BROKEN/A/A.000.
    WriteBytes(root + "/BROKEN/CATALOG.031", "garbage");
    // SET2's entry leads with V01\SET2, more folders than the file has below SET2/CATALOG.031.
    WriteBytes(dir.File("SET2/CATALOG.031"), Catalogue({{"V01\\SET2\\E\\E.000", "000000E0"}}));
    WriteBytes(root + "/A/INNER/INNER.000", "x");

    struct Case {
        std::string path;  // below the temporary folder
        std::string catalogue;  // below it too; empty: none lists the file
        uint32_t crc;
    };
    // D.000 is found in the inner catalogue even though the root one lies above it too; INNER.000
    // is listed by neither, and the broken catalogue is passed over and the root one does not list
    // BROKEN\A\A.000.
    const std::vector<Case> cases = {
        {"ENC_ROOT/A/A.000", "ENC_ROOT/CATALOG.031", 0xA0},
        {"ENC_ROOT/A/A.001", "ENC_ROOT/CATALOG.031", 0xA1},
        {"ENC_ROOT/a/a.001", "ENC_ROOT/CATALOG.031", 0xA1},  // case is no matter
        {"ENC_ROOT/B/SUB/B.000", "ENC_ROOT/CATALOG.031", 0xB0},
        {"ENC_ROOT/A/INNER/D.000", "ENC_ROOT/A/INNER/CATALOG.031", 0xD0},
        {"ENC_ROOT/A/INNER/INNER.000", "", 0},
        {"ENC_ROOT/A/README.TXT", "", 0},  // listed without a CRC
        {"SET2/E/E.000", "SET2/CATALOG.031", 0xE0},  // FILE may lead with more folders
        {"ENC_ROOT/X/A/A.000", "", 0},     // nor is a path that ends alike one folder down
        {"ENC_ROOT/ROOT/C.000", "", 0},    // a listed folder name ends like its folder
        {"ENC_ROOT/BROKEN/A/A.000", "", 0},
        {"ENC_ROOT/A/../A/A.000", "ENC_ROOT/CATALOG.031", 0xA0},
    };
    ExchangeSets sets;
    std::vector<ExchangeSets::Unreadable> unreadable;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::optional<ExchangeSets::Listing> listing = sets.Find(dir.File(c.path), &unreadable);
        if (c.catalogue.empty()) {
            EXPECT_FALSE(listing.has_value());
            continue;
        }
        ASSERT_TRUE(listing.has_value());
        EXPECT_EQ(listing->catalogue, dir.File(c.catalogue));
        EXPECT_EQ(listing->crc32, c.crc);
    }
    // The broken catalogue is passed over, and told of once.
    ASSERT_EQ(unreadable.size(), 1u);
    EXPECT_EQ(unreadable[0].catalogue, root + "/BROKEN/CATALOG.031");
    EXPECT_EQ(unreadable[0].reason.rfind("not readable as ISO 8211", 0), 0u) << unreadable[0].reason;
}

// An entry whose CRCS cannot be read loses its own check alone, told of once
// with the file it names; the catalogue's other entries still check.
TEST(ExchangeSets, AnUnreadableEntryLosesOnlyItsOwnCheck) {
    TempDir dir;
    const std::string root = dir.File("ENC_ROOT");
    // "0123ABCX" has a non-hex digit and "1234567890" has ten digits, so both are unusable; "A1"
    // is accepted as 0xA1.
    WriteBytes(root + "/CATALOG.031", Catalogue({{"A\\A.000", "0123ABCX"},
                                                 {"A\\A.001", "A1"},
                                                 {"B\\B.000", "12345678"},
                                                 {"B\\B.001", "1234567890"}}));
    struct Case {
        const char* path;
        std::optional<uint32_t> crc;
    };
    ExchangeSets sets;
    std::vector<ExchangeSets::Unreadable> unreadable;
    for (const Case& c : {Case{"ENC_ROOT/A/A.000", std::nullopt}, Case{"ENC_ROOT/A/A.001", 0xA1u},
                          Case{"ENC_ROOT/B/B.000", 0x12345678u}, Case{"ENC_ROOT/B/B.001", std::nullopt}}) {
        SCOPED_TRACE(c.path);
        const std::optional<ExchangeSets::Listing> listing = sets.Find(dir.File(c.path), &unreadable);
        ASSERT_EQ(listing.has_value(), c.crc.has_value());
        if (listing) {
            EXPECT_EQ(listing->crc32, *c.crc);
        }
    }
    // One report for each unusable entry, in the order the files were looked up, each naming the
    // catalogue and the FILE as listed.
    ASSERT_EQ(unreadable.size(), 2u);
    EXPECT_EQ(unreadable[0].catalogue, root + "/CATALOG.031");
    EXPECT_EQ(unreadable[0].file, "A\\A.000");
    EXPECT_EQ(unreadable[0].reason, "its CRCS \"0123ABCX\" is not one to eight hexadecimal digits");
    EXPECT_EQ(unreadable[1].file, "B\\B.001");
}

TEST(ExchangeSets, ARelativePathFindsTheCatalogueAboveTheWorkingFolder) {
    TempDir dir;
    WriteBytes(dir.File("ENC_ROOT/CATALOG.031"), Catalogue({{"A\\A.000", "000000A0"}}));
    fs::create_directories(dir.File("ENC_ROOT/A"));
    const fs::path previous = fs::current_path();
    // The relative path "A.000" is resolved against this working folder.
    fs::current_path(dir.File("ENC_ROOT/A"));
    ExchangeSets sets;
    const std::optional<ExchangeSets::Listing> listing = sets.Find("A.000", nullptr);
    // The working folder is restored before any assertion, so a failing assertion cannot leave it
    // changed for later tests; a null report list is accepted.
    fs::current_path(previous);
    ASSERT_TRUE(listing.has_value());
    EXPECT_EQ(listing->crc32, 0xA0u);
}

}  // namespace
}  // namespace keelson
