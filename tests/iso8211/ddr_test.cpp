// Opening ISO 8211 files: DDR leader checks, directory, field descriptors,
// format controls.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "iso8211/file_source.h"
#include "iso8211/iso8211.h"
#include "iso8211/test_util.h"

namespace keelson {
namespace {

using testing::CplCapture;
using testing::Iso8211Writer;
using testing::MemFile;
using testing::S57LikeWriter;

// Open returns 1 on success and 0 on failure, with CPL reports captured.
TEST(Iso8211Open, ReadsLeaderAndFieldDefinitions) {
    const Iso8211Writer writer = S57LikeWriter();
    MemFile mem(writer.Bytes());
    Iso8211File file;
    CplCapture capture;
    ASSERT_EQ(file.Open(mem.path()), 1);
    EXPECT_TRUE(capture.reports.empty()) << capture.Describe();
    EXPECT_TRUE(file.IsOpen());

    // The DDR's record length is its whole byte count as the writer produced it.
    EXPECT_EQ(file.recordLength, static_cast<int32_t>(writer.DdrBytes().size()));
    EXPECT_EQ(file.interchangeLevel, '3');
    EXPECT_EQ(file.leaderIdentifier, 'L');
    EXPECT_EQ(file.inlineCodeExtension, 'E');
    EXPECT_EQ(file.versionNumber, '1');
    EXPECT_EQ(file.applicationIndicator, ' ');
    EXPECT_EQ(file.fieldControlLength, 9);
    EXPECT_STREQ(file.extendedCharSet, " ! ");
    // Each directory entry takes 3 + 4 + 4 = 11 bytes: a three-digit length, a four-digit position
    // and a four-character tag.
    EXPECT_EQ(file.sizeFieldLength, 3);
    EXPECT_EQ(file.sizeFieldPos, 4);
    EXPECT_EQ(file.sizeFieldTag, 4);
    // 24 leader bytes, 7 entries of 11 bytes, and one field terminator: 24 + 77 + 1 = 102.
    EXPECT_EQ(file.fieldAreaStart, 24 + 7 * 11 + 1);

    std::vector<std::string> tags;
    // Definitions are kept in directory order.
    for (const auto& definition : file.fieldDefinitions) tags.push_back(definition->tag);
    EXPECT_EQ(tags, (std::vector<std::string>{"0000", "0001", "VRID", "ATTV", "SG2D", "NATF", "DSNM"}));

    const FieldDefinition* vrid = file.FieldByTag("VRID");
    ASSERT_NE(vrid, nullptr);
    EXPECT_EQ(vrid->owner, &file);
    EXPECT_EQ(vrid->fieldName, "Vector record identifier field");
    EXPECT_EQ(vrid->arrayDescriptor, "RCNM!RCID!RVER!RUIN");
    EXPECT_EQ(vrid->formatControls, "(b11,b14,b12,b11)");
    // Codes 1 and 6 come from the first two field control characters; the fixed width is 1 + 4 + 2
    // + 1 = 8 from b11, b14, b12, b11.
    EXPECT_EQ(vrid->dataStructCode, 1);
    EXPECT_EQ(vrid->dataTypeCode, 6);
    EXPECT_EQ(vrid->repeating, 0);
    EXPECT_EQ(vrid->fixedWidth, 8);
    ASSERT_EQ(vrid->subfields.size(), 4u);
    EXPECT_EQ(vrid->subfields[1].name, "RCID");
    EXPECT_EQ(vrid->subfields[1].format, "b14");

    const FieldDefinition* sg2d = file.FieldByTag("SG2D");
    ASSERT_NE(sg2d, nullptr);
    EXPECT_EQ(sg2d->repeating, 1);
    EXPECT_EQ(sg2d->dataTypeCode, 5);
    EXPECT_EQ(sg2d->fixedWidth, 8);

    // An elementary field keeps its format controls but gets no subfields.
    const FieldDefinition* record = file.FieldByTag("0001");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->dataStructCode, 0);
    EXPECT_TRUE(record->subfields.empty());
    EXPECT_EQ(record->formatControls, "(b12)");
}

// handleClosed says whether a failed Open must itself leave the file closed; every case checks
// that Close leaves it closed and empty.
struct LeaderCase {
    const char* name;
    std::function<void(std::string&)> patch;  // applied to a valid file
    CPLErrorNum number;
    std::string message;  // "%s" stands for the path
    bool handleClosed;
};

TEST(Iso8211Open, RejectsBrokenLeaders) {
    // The message has line breaks inside it, unlike the single-line forms below.
    const std::string invalid = "File `%s' does not appear to have\na valid ISO 8211 header.\n";
    // Patch offsets follow the leader: record length at bytes 0-4, interchange level at 5, leader
    // identifier at 6, version at 8, field control length at 10-11, field area start at 12-16, and
    // the three entry size digits at 20, 21 and 23.
    const std::vector<LeaderCase> cases = {
        {"fewer than 24 bytes", [](std::string& b) { b.resize(10); }, CPLE_FileIO,
         "Leader is short on DDF file `%s'.", true},
        {"lower-case l", [](std::string& b) { b[6] = 'l'; }, CPLE_AppDefined, invalid, true},
        {"control character", [](std::string& b) { b[9] = '\t'; }, CPLE_AppDefined, invalid, true},
        {"byte above 0x7E", [](std::string& b) { b[17] = '\x80'; }, CPLE_AppDefined, invalid, true},
        {"interchange level 4", [](std::string& b) { b[5] = '4'; }, CPLE_AppDefined, invalid, true},
        {"interchange level 0", [](std::string& b) { b[5] = '0'; }, CPLE_AppDefined, invalid, true},
        {"version 2", [](std::string& b) { b[8] = '2'; }, CPLE_AppDefined, invalid, true},
        {"record length 23", [](std::string& b) { b.replace(0, 5, "00023"); }, CPLE_AppDefined, invalid, true},
        {"record length not a number", [](std::string& b) { b.replace(0, 5, "ABCDE"); }, CPLE_AppDefined,
         invalid, true},
        {"field control length 0", [](std::string& b) { b.replace(10, 2, "00"); }, CPLE_AppDefined, invalid,
         true},
        {"field area start 23", [](std::string& b) { b.replace(12, 5, "00023"); }, CPLE_AppDefined, invalid,
         true},
        {"size of field length 0", [](std::string& b) { b[20] = '0'; }, CPLE_AppDefined, invalid, true},
        {"size of field position not a digit", [](std::string& b) { b[21] = 'x'; }, CPLE_AppDefined, invalid,
         true},
        {"size of field tag 0", [](std::string& b) { b[23] = '0'; }, CPLE_AppDefined, invalid, true},
        {"DDR shorter than its record length",
         [](std::string& b) { b.resize(std::stoul(b.substr(0, 5)) - 1); }, CPLE_FileIO,
         "Header record is short on DDF file `%s'.", false},
        // First entry (tag 0000, length 3 digits, position 4 digits): position far beyond the record.
        {"entry outside the field area", [](std::string& b) { b.replace(24 + 7, 4, "9000"); }, CPLE_FileIO,
         "Header record invalid on DDF file `%s'.", false},
        {"entry length beyond the record", [](std::string& b) { b.replace(24 + 4, 3, "999"); }, CPLE_FileIO,
         "Header record invalid on DDF file `%s'.", false},
    };
    for (const LeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh bytes for every case, so one patch never carries over to the next.
        std::string bytes = S57LikeWriter().Bytes();
        c.patch(bytes);
        MemFile mem(bytes);
        Iso8211File file;
        CplCapture capture;
        EXPECT_EQ(file.Open(mem.path()), 0);
        ASSERT_EQ(capture.reports.size(), 1u) << capture.Describe();
        std::string expected = c.message;
        expected.replace(expected.find("%s"), 2, mem.path());
        EXPECT_EQ(capture.reports[0].severity, CE_Failure);
        EXPECT_EQ(capture.reports[0].number, c.number);
        EXPECT_EQ(capture.reports[0].message, expected);
        if (c.handleClosed) {
            EXPECT_FALSE(file.IsOpen());
        }
        // Close must work after a failed Open and must drop any definitions read before the
        // failure.
        file.Close();
        EXPECT_FALSE(file.IsOpen());
        EXPECT_TRUE(file.fieldDefinitions.empty());
    }
}

TEST(Iso8211Open, MissingFileIsReported) {
    Iso8211File file;
    CplCapture capture;
    // Nothing was written under this /vsimem name, so the open itself fails.
    EXPECT_EQ(file.Open("/vsimem/no_such_cell.000"), 0);
    ASSERT_EQ(capture.reports.size(), 1u);
    EXPECT_EQ(capture.reports[0].severity, CE_Failure);
    EXPECT_EQ(capture.reports[0].number, CPLE_OpenFailed);
    EXPECT_EQ(capture.reports[0].message, "Unable to open DDF file `/vsimem/no_such_cell.000'.");
}

// A file source as an encrypted exchange set's: one path answered with bytes
// held in memory under a name the handle alone keeps, one refused, the rest
// passed to the disk.
class HeldSource final : public FileSource {
public:
    explicit HeldSource(std::string bytes) : bytes_(std::move(bytes)) {}
    // Returns false to leave the path to the disk; true with only an error set refuses the path,
    // and Open reports that error after the path.
    bool Open(const std::string& path, OpenedFile& opened) override {
        if (path == "/charts/REFUSED.000") {
            opened.error = "SSE 09: ENC signature is invalid";
            return true;
        }
        if (path != "/charts/HELD.000") return false;
        auto held = std::make_shared<std::string>(bytes_);
        // The memory file does not own its buffer; held does, and opened.keep keeps it alive for
        // as long as the handle needs it.
        opened.file.reset(VSIFileFromMemBuffer("/vsimem/held-source/1", reinterpret_cast<GByte*>(held->data()),
                                               held->size(), FALSE));
        // The name is removed right away, so only the open handle still reaches the bytes, which
        // the DDR check after Open relies on.
        VSIUnlink("/vsimem/held-source/1");
        // lastHeld is weak, so watching the buffer does not keep it alive.
        lastHeld = held;
        opened.keep = std::move(held);
        return true;
    }
    std::weak_ptr<std::string> lastHeld;

private:
    std::string bytes_;
};

TEST(Iso8211Open, ReadsThroughTheThreadsFileSource) {
    HeldSource source(S57LikeWriter().Bytes());
    {
        // The source is in effect only while the scope lasts; afterwards CurrentFileSource is null
        // again.
        const FileSourceScope scope(&source);
        Iso8211File file;
        ASSERT_EQ(file.Open("/charts/HELD.000"), 1);
        EXPECT_FALSE(file.fieldDefinitions.empty());  // its DDR read after its name was gone
        EXPECT_FALSE(source.lastHeld.expired());
        file.Close();
        // Closing the handle drops opened.keep, the last owner of the buffer.
        EXPECT_TRUE(source.lastHeld.expired());  // released with the handle

        CplCapture capture;
        EXPECT_EQ(file.Open("/charts/REFUSED.000"), 0);
        ASSERT_EQ(capture.reports.size(), 1u);
        EXPECT_EQ(capture.reports[0].message,
                  "Unable to open DDF file `/charts/REFUSED.000': SSE 09: ENC signature is invalid");
    }
    // Outside the scope the path is a file on disk again, and there is none.
    Iso8211File file;
    CplCapture capture;
    EXPECT_EQ(file.Open("/charts/HELD.000"), 0);
    EXPECT_EQ(CurrentFileSource(), nullptr);
}

TEST(Iso8211Open, DirectoryWithoutFinalTerminator) {
    Iso8211Writer writer = S57LikeWriter();
    // The directory ends without its field terminator; Open still finds all 7 definitions.
    writer.ddr.terminateDirectory = false;
    MemFile mem(writer.Bytes());
    Iso8211File file;
    CplCapture capture;
    ASSERT_EQ(file.Open(mem.path()), 1);
    EXPECT_TRUE(capture.reports.empty()) << capture.Describe();
    EXPECT_EQ(file.fieldDefinitions.size(), 7u);
    ASSERT_NE(file.FieldByTag("DSNM"), nullptr);
    EXPECT_EQ(file.FieldByTag("DSNM")->formatControls, "(A,R(4))");
}

TEST(Iso8211Open, DroppedDefinitionDoesNotFailOpen) {
    Iso8211Writer writer = S57LikeWriter();
    // BADF lacks brackets, so it is dropped with a warning of number 1301; LAST, defined after it,
    // still loads and Open still succeeds.
    writer.Define({"BADF", '1', '6', "No brackets", "A!B", "A,I"});
    writer.Define({"LAST", '1', '6', "After the bad one", "A", "(A)"});
    MemFile mem(writer.Bytes());
    Iso8211File file;
    CplCapture capture;
    ASSERT_EQ(file.Open(mem.path()), 1);
    EXPECT_EQ(file.FieldByTag("BADF"), nullptr);
    EXPECT_NE(file.FieldByTag("LAST"), nullptr);
    ASSERT_EQ(capture.reports.size(), 1u);
    EXPECT_EQ(capture.reports[0].severity, CE_Warning);
    EXPECT_EQ(capture.reports[0].number, 1301);
    EXPECT_EQ(capture.reports[0].message, "Format controls for `BADF' field missing brackets:A,I");
}

TEST(Iso8211Open, CloseAndOpenAgain) {
    MemFile mem(S57LikeWriter().Bytes());
    Iso8211File file;
    file.Close();  // harmless when closed
    ASSERT_EQ(file.Open(mem.path()), 1);
    // Opening again closes first: the count stays 7 rather than adding another 7.
    ASSERT_EQ(file.Open(mem.path()), 1);  // an open object is closed first
    EXPECT_EQ(file.fieldDefinitions.size(), 7u);
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_TRUE(file.fieldDefinitions.empty());
    // A closed file yields no records.
    EXPECT_EQ(file.NextRecord(), nullptr);
    ASSERT_EQ(file.Open(mem.path()), 1);
    EXPECT_EQ(file.fieldDefinitions.size(), 7u);
}

// An exact match wins over an earlier case-blind one ("FRID" gives index 1, not 0); without an
// exact match the first case-blind match in order is taken; a tag prefix such as "VRI" never
// matches.
TEST(Iso8211Open, FieldByTagPrefersExactThenIgnoresCase) {
    Iso8211File file;
    for (const char* tag : {"Frid", "FRID", "VRID"}) {
        auto definition = std::make_unique<FieldDefinition>();
        definition->tag = tag;
        file.fieldDefinitions.push_back(std::move(definition));
    }
    EXPECT_EQ(file.FieldByTag("FRID"), file.fieldDefinitions[1].get());
    EXPECT_EQ(file.FieldByTag("Frid"), file.fieldDefinitions[0].get());
    EXPECT_EQ(file.FieldByTag("frid"), file.fieldDefinitions[0].get());
    EXPECT_EQ(file.FieldByTag("vrid"), file.fieldDefinitions[2].get());
    EXPECT_EQ(file.FieldByTag("XXXX"), nullptr);
    EXPECT_EQ(file.FieldByTag("VRI"), nullptr);
}

// Field descriptor bytes: field controls, name UT, array descriptor UT,
// format controls FT.
std::string Descriptor(const std::string& controls, const std::string& names, const std::string& formats) {
    // The controls string must be fieldControlLength bytes long (9 here) for the name to start
    // where the reader expects it.
    return controls + "Name" + testing::kUT + names + testing::kUT + formats + testing::kFT;
}

// Struct and type codes are checked even when loading fails; repeating, subfields, widths and
// fixedWidth are checked only when it succeeds.
struct DescriptorCase {
    const char* name;
    std::string bytes;
    bool loads;
    int32_t structCode;
    int32_t typeCode;
    int32_t repeating;
    std::vector<std::string> subfields;
    std::vector<int32_t> widths;
    int32_t fixedWidth;
    std::vector<std::pair<CPLErr, std::string>> reports;
};

TEST(Iso8211Descriptor, LoadsTableOfDescriptors) {
    // A leading star marks a repeating field and only the names after the last star become
    // subfields; blanks are trimmed but a blank name keeps one character; fixedWidth is the sum of
    // widths only when every subfield has one, as 2 + 5 = 7; unknown codes report and are read as
    // 0 yet still load.
    const std::vector<DescriptorCase> cases = {
        {"repeating coordinates", Descriptor("2500;&   ", "*YCOO!XCOO", "(2b24)"), true, 2, 5, 1, {"YCOO", "XCOO"},
         {4, 4}, 8, {}},
        {"empty piece skipped", Descriptor("1600;&   ", "RCNM!RCID!", "(b11,b14)"), true, 1, 6, 0,
         {"RCNM", "RCID"}, {1, 4}, 5, {}},
        {"trailing blanks removed", Descriptor("1600;&   ", "ATTL!ATVL  ", "(b12,A)"), true, 1, 6, 0,
         {"ATTL", "ATVL"}, {2, 0}, 0, {}},
        {"blank name keeps its first character", Descriptor("1600;&   ", "   !B", "(A,A)"), true, 1, 6, 0,
         {" ", "B"}, {0, 0}, 0, {}},
        {"taken from the last star", Descriptor("3600;&   ", "VRID!*ATTL!ATVL", "(b12,A)"), true, 3, 6, 1,
         {"ATTL", "ATVL"}, {2, 0}, 0, {}},
        {"fixed widths add up", Descriptor("1600;&   ", "A!B", "(A(2),I(5))"), true, 1, 6, 0, {"A", "B"}, {2, 5},
         7, {}},
        {"one variable subfield gives no fixed width", Descriptor("1600;&   ", "A!B", "(A,I(5))"), true, 1, 6, 0,
         {"A", "B"}, {0, 5}, 0, {}},
        {"blank codes", Descriptor("  00;&   ", "", ""), true, 0, 0, 0, {}, {}, 0, {}},
        {"elementary field", Descriptor("0500;&   ", "", "(b12)"), true, 0, 5, 0, {}, {}, 0, {}},
        {"elementary field without any text", "05", true, 0, 5, 0, {}, {}, 0, {}},
        {"unknown structure code", Descriptor("9600;&   ", "A", "(A)"), true, 0, 6, 0, {}, {}, 0,
         {{CE_Failure, "Unrecognised data_struct_code value 9.\nField TEST initialization incorrect."}}},
        {"unknown type code", Descriptor("1Z00;&   ", "A", "(A)"), true, 1, 0, 0, {"A"}, {0}, 0,
         {{CE_Failure, "Unrecognised data_type_code value Z.\nField TEST initialization incorrect."}}},
        {"no brackets", Descriptor("1600;&   ", "A!B", "A,I"), false, 1, 6, 0, {}, {}, 0,
         {{CE_Warning, "Format controls for `TEST' field missing brackets:A,I"}}},
        {"only one bracket", Descriptor("1600;&   ", "A", "("), false, 1, 6, 0, {}, {}, 0,
         {{CE_Warning, "Format controls for `TEST' field missing brackets:("}}},
        {"more formats than subfields", Descriptor("1600;&   ", "A!B", "(A,I,R,b11)"), true, 1, 6, 0,
         {"A", "B"}, {0, 0}, 0, {{CE_Warning, "Got more formats than subfields for field `TEST'."}}},
        {"less formats than subfields", Descriptor("1600;&   ", "A!B!C", "(A,I)"), false, 1, 6, 0, {}, {}, 0,
         {{CE_Warning, "Got less formats than subfields for field `TEST'."}}},
        {"bit count not a multiple of 8", Descriptor("1600;&   ", "A", "(B(41))"), false, 1, 6, 0, {}, {}, 0,
         {{CE_Failure, "Format width 41) is invalid."}}},
        {"X format", Descriptor("1600;&   ", "A", "(X(2))"), false, 1, 6, 0, {}, {}, 0,
         {{CE_Failure, "Format type of `X' not supported.\n"}}},
        {"unknown format", Descriptor("1600;&   ", "A", "(Q)"), false, 1, 6, 0, {}, {}, 0,
         {{CE_Failure, "Format type of `Q' not recognised.\n"}}},
        {"absurd width", Descriptor("1600;&   ", "A", "(A(99999999999))"), false, 1, 6, 0, {}, {}, 0,
         {{CE_Failure, "Format width 99999999999) is invalid."}}},
        {"absurd binary width", Descriptor("1600;&   ", "A", "(b1999999999)"), false, 1, 6, 0, {}, {}, 0,
         {{CE_Failure, "Format width 999999999 is invalid."}}},
    };
    // The 9-byte control prefix of every Descriptor case matches this length.
    Iso8211File owner;
    owner.fieldControlLength = 9;
    for (const DescriptorCase& c : cases) {
        SCOPED_TRACE(c.name);
        FieldDefinition definition;
        CplCapture capture;
        const bool loaded =
            definition.LoadDescriptor(&owner, "TEST", static_cast<int32_t>(c.bytes.size()),
                                      reinterpret_cast<const unsigned char*>(c.bytes.data()));
        EXPECT_EQ(loaded, c.loads);
        ASSERT_EQ(capture.reports.size(), c.reports.size()) << capture.Describe();
        for (size_t i = 0; i < c.reports.size(); ++i) {
            EXPECT_EQ(capture.reports[i].severity, c.reports[i].first);
            EXPECT_EQ(capture.reports[i].message, c.reports[i].second);
            // Warnings carry number 1301, failures CPLE_AppDefined.
            EXPECT_EQ(capture.reports[i].number, c.reports[i].first == CE_Warning ? 1301 : CPLE_AppDefined);
        }
        EXPECT_EQ(definition.dataStructCode, c.structCode);
        EXPECT_EQ(definition.dataTypeCode, c.typeCode);
        if (!c.loads) continue;
        EXPECT_EQ(definition.repeating, c.repeating);
        std::vector<std::string> names;
        std::vector<int32_t> widths;
        for (const SubfieldDefinition& subfield : definition.subfields) {
            names.push_back(subfield.name);
            widths.push_back(subfield.width);
        }
        EXPECT_EQ(names, c.subfields);
        EXPECT_EQ(widths, c.widths);
        EXPECT_EQ(definition.fixedWidth, c.fixedWidth);
    }
}

TEST(Iso8211Descriptor, TextsStopAtTheFieldEnd) {
    Iso8211File owner;
    owner.fieldControlLength = 9;
    // No terminators at all: the texts run to the byte before the last.
    const std::string bytes = "1600;&   NameWithoutEnd";
    FieldDefinition definition;
    CplCapture capture;
    definition.LoadDescriptor(&owner, "TEST", static_cast<int32_t>(bytes.size()),
                              reinterpret_cast<const unsigned char*>(bytes.data()));
    EXPECT_EQ(definition.fieldName, "NameWithoutEn");
    EXPECT_EQ(definition.arrayDescriptor, "");
    EXPECT_EQ(definition.formatControls, "");

    // Field controls longer than the field: nothing to read, no crash.
    owner.fieldControlLength = 99;
    FieldDefinition shortField;
    shortField.LoadDescriptor(&owner, "TEST", 3, reinterpret_cast<const unsigned char*>("160"));
    EXPECT_EQ(shortField.fieldName, "");
}

TEST(Iso8211Formats, ExpandFormatControls) {
    // Outer brackets go, counts repeat single items and bracketed groups, and nested groups expand
    // from the inside: 3(b11,b12) gives three b11,b12 pairs; counts may have several digits, as in
    // 12A.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"(A,2I(5),3(b11,b12))", "A,I(5),I(5),b11,b12,b11,b12,b11,b12"},
        {"(b11,b14,2b11,3A,2A(8),R(4),b11,2A,b11,b12,A)", "b11,b14,b11,b11,A,A,A,A(8),A(8),R(4),b11,A,A,b11,b12,A"},
        {"(3b11,8b14)", "b11,b11,b11,b14,b14,b14,b14,b14,b14,b14,b14"},
        {"(2b24)", "b24,b24"},
        {"(B(40),4b11)", "B(40),b11,b11,b11,b11"},
        {"(2(A,2(b11)))", "A,b11,b11,A,b11,b11"},
        {"((A,B),C)", "A,B,C"},
        {"(A)", "A"},
        {"()", ""},
        {"(12A)", "A,A,A,A,A,A,A,A,A,A,A,A"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ExpandFormatControls(text), expected);
    }
}

TEST(Iso8211Formats, HostileFormatControlsStayBounded) {
    // Deep nesting must not exhaust the stack; huge repeats must not
    // exhaust memory.
    const std::string deep = std::string(50000, '(') + "A" + std::string(50000, ')');
    EXPECT_LE(ExpandFormatControls(deep).size(), deep.size());
    const std::string repeated = "(999999999(999999999(999999999A)))";
    // Three nested counts of 999999999 would expand without end; the result must stay within 1 MiB
    // plus one byte.
    EXPECT_LE(ExpandFormatControls(repeated).size(), (size_t{1} << 20) + 1);

    Iso8211File owner;
    owner.fieldControlLength = 9;
    const std::string bytes = Descriptor("1600;&   ", "A!B", repeated);
    FieldDefinition definition;
    CplCapture capture;
    // Loading still succeeds with a bounded expansion; its extra items only bring the "more
    // formats" warning.
    EXPECT_TRUE(definition.LoadDescriptor(&owner, "TEST", static_cast<int32_t>(bytes.size()),
                                          reinterpret_cast<const unsigned char*>(bytes.data())));
    ASSERT_EQ(capture.reports.size(), 1u);
    EXPECT_EQ(capture.reports[0].message, "Got more formats than subfields for field `TEST'.");
}

struct FormatCase {
    std::string item;
    bool ok;
    int32_t valueType;
    int32_t binaryKind;
    int32_t variableLength;
    int32_t width;
};

// A, C, I, S and R without a width are variable length, and A(0) counts as variable; bNM takes N
// as binaryKind and M as the width in bytes; B(n) takes n bits as n/8 bytes, an integer up to 32
// bits and a binary string above; unknown letters, a lower-case 'a', an empty item and X are
// refused.
TEST(Iso8211Formats, ParseFormat) {
    using S = SubfieldDefinition;
    const std::vector<FormatCase> cases = {
        {"A", true, S::kString, 0, 1, 0},
        {"C", true, S::kString, 0, 1, 0},
        {"A(2)", true, S::kString, 0, 0, 2},
        {"A(0)", true, S::kString, 0, 1, 0},
        {"I", true, S::kInteger, 0, 1, 0},
        {"I(5)", true, S::kInteger, 0, 0, 5},
        {"S", true, S::kInteger, 0, 1, 0},
        {"R", true, S::kFloat, 0, 1, 0},
        {"R(4)", true, S::kFloat, 0, 0, 4},
        {"b11", true, S::kInteger, 1, 0, 1},
        {"b12", true, S::kInteger, 1, 0, 2},
        {"b14", true, S::kInteger, 1, 0, 4},
        {"b21", true, S::kInteger, 2, 0, 1},
        {"b22", true, S::kInteger, 2, 0, 2},
        {"b24", true, S::kInteger, 2, 0, 4},
        {"b44", true, S::kFloat, 4, 0, 4},
        {"b48", true, S::kFloat, 4, 0, 8},
        {"b34", true, S::kFloat, 3, 0, 4},
        {"B(8)", true, S::kInteger, 2, 0, 1},
        {"B(32)", true, S::kInteger, 2, 0, 4},
        {"B(40)", true, S::kBinaryString, 2, 0, 5},
        {"B(64)", true, S::kBinaryString, 2, 0, 8},
        {"B(41)", false, 0, 0, 0, 0},
        {"X", false, 0, 0, 0, 0},
        {"X(3)", false, 0, 0, 0, 0},
        {"Z", false, 0, 0, 0, 0},
        {"a", false, 0, 0, 0, 0},
        {"", false, 0, 0, 0, 0},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.item);
        SubfieldDefinition subfield;
        CplCapture capture;
        EXPECT_EQ(subfield.ParseFormat(c.item), c.ok);
        // The item text is kept as the format even when parsing fails.
        EXPECT_EQ(subfield.format, c.item);
        EXPECT_EQ(capture.reports.empty(), c.ok) << capture.Describe();
        if (!c.ok) continue;
        EXPECT_EQ(subfield.valueType, c.valueType);
        EXPECT_EQ(subfield.binaryKind, c.binaryKind);
        EXPECT_EQ(subfield.variableLength, c.variableLength);
        EXPECT_EQ(subfield.width, c.width);
        // Every accepted format leaves the delimiter at the unit terminator.
        EXPECT_EQ(subfield.delimiter, kUnitTerminator);
    }
}

}  // namespace
}  // namespace keelson
