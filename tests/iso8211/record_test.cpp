// Data records: leader, directory, the zero-length and reused-leader
// variants, field terminator recovery and their failures.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "iso8211/iso8211.h"
#include "iso8211/test_util.h"

namespace keelson {
namespace {

using testing::BigEndianInt;
using testing::CplCapture;
using testing::FieldBytes;
using testing::Int;
using testing::Iso8211Writer;
using testing::kFT;
using testing::MemFile;
using testing::RecordOptions;
using testing::S57LikeWriter;
using testing::Text;
using testing::UInt;
using testing::Ucs2Text;

// Eight bytes: a 1-byte RCNM, a 4-byte RCID, then 2-byte and 1-byte values fixed at 1. The RCID
// therefore sits at offset 1, as the ReadInt(…, 1, 1) calls below expect.
std::string Vrid(uint8_t rcnm, uint32_t rcid) { return UInt(rcnm, 1) + UInt(rcid, 4) + UInt(1, 2) + UInt(1, 1); }

// Each pair is two 4-byte signed integers, first+i and its negation, making 8 bytes a pair;
// Coordinates(2, 100) gives 100, -100, 101, -101.
std::string Coordinates(int pairs, int32_t first) {
    std::string out;
    for (int i = 0; i < pairs; ++i) out += Int(first + i, 4) + Int(-(first + i), 4);
    return out;
}

// The copy includes the field terminator, since a field's size counts it.
std::string FieldText(const RecordField& field) {
    return std::string(reinterpret_cast<const char*>(field.data), static_cast<size_t>(field.size));
}

std::vector<std::string> Tags(const DataRecord& record) {
    std::vector<std::string> tags;
    for (const RecordField& field : record.fields) tags.push_back(field.definition->tag);
    return tags;
}

// The offset must be the byte position of that subfield within the field, worked out by the caller
// from the sizes of the subfields before it; the remaining length shrinks by the same amount.
int32_t ReadInt(RecordField& field, size_t subfield, int32_t offset) {
    return field.definition->subfields[subfield].ReadInt(field.data + offset, field.size - offset);
}

// Turns on explicit directory entry sizes in the order length, position, tag; the first test's {1,
// 2, 4} shows up as sizeFieldLength 1 and sizeFieldPos 2.
RecordOptions WithSizes(testing::EntrySizes sizes) {
    RecordOptions options;
    options.useSizes = true;
    options.sizes = sizes;
    return options;
}
// Fields are written without a terminator, so the test must append its own, as the national text
// test does.
RecordOptions Unterminated() {
    RecordOptions options;
    options.terminateFields = false;
    return options;
}
// Leader identifier 'R': this record's leader and directory are reused by the records written
// after it with FieldAreaOnly.
RecordOptions Reused() {
    RecordOptions options;
    options.leaderIdentifier = 'R';
    return options;
}
RecordOptions FieldAreaOnly() {
    RecordOptions options;
    options.fieldAreaOnly = true;
    return options;
}
// Writes the record length as zero, so the reader must take the variant path even for a short
// record.
RecordOptions ZeroLength() {
    RecordOptions options;
    options.zeroLength = true;
    return options;
}

// The record number of an ISO 8211 record identifier field (0001, b12).
int32_t RecordId(const RecordField& field) {
    // Two bytes, low byte first: data 0x05 0x00 gives 5, and a field shorter than two bytes gives
    // -1.
    return field.size >= 2 ? field.data[0] + 256 * field.data[1] : -1;
}

TEST(Iso8211Record, ReadsRecordsToTheEnd) {
    Iso8211Writer writer = S57LikeWriter();
    writer.AddRecord({{"0001", UInt(1, 2)},
                      {"VRID", Vrid(110, 7)},
                      {"ATTV", UInt(116, 2) + Text("Name") + UInt(117, 2) + Text("x")},
                      {"SG2D", Coordinates(2, 100)}});
    // Entry sizes 1, 2 and 4 for length, position and tag give the second record a directory laid
    // out differently from the first's.
    writer.AddRecord({{"0001", UInt(2, 2)}, {"VRID", Vrid(130, 8)}},
                     WithSizes({1, 2, 4}));
    MemFile mem(writer.Bytes());
    Iso8211File file;
    CplCapture capture;
    ASSERT_EQ(file.Open(mem.path()), 1);

    DataRecord* record = file.NextRecord();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->owner, &file);
    EXPECT_EQ(Tags(*record), (std::vector<std::string>{"0001", "VRID", "ATTV", "SG2D"}));
    EXPECT_EQ(record->fields[1].size, 9);  // eight bytes and the FT
    EXPECT_EQ(FieldText(record->fields[1]), Vrid(110, 7) + kFT);
    EXPECT_EQ(ReadInt(record->fields[1], 1, 1), 7);
    // SG2D holds two 8-byte pairs, giving two repetitions, and ATTV holds two label-and-value
    // groups.
    EXPECT_EQ(record->fields[3].RepetitionCount(), 2);
    EXPECT_EQ(record->fields[2].RepetitionCount(), 2);
    EXPECT_EQ(record->sizeFieldTag, 4);
    EXPECT_EQ(record->reuseHeader, 0);

    // Same object, next record, other entry sizes.
    ASSERT_EQ(file.NextRecord(), record);
    EXPECT_EQ(Tags(*record), (std::vector<std::string>{"0001", "VRID"}));
    EXPECT_EQ(record->sizeFieldLength, 1);
    EXPECT_EQ(record->sizeFieldPos, 2);
    EXPECT_EQ(ReadInt(record->fields[1], 0, 0), 130);

    // Past the last record, every call keeps returning null without adding a report.
    EXPECT_EQ(file.NextRecord(), nullptr);
    EXPECT_EQ(file.NextRecord(), nullptr);
    EXPECT_TRUE(capture.reports.empty()) << capture.Describe();
}

struct RecordFailureCase {
    const char* name;
    std::function<std::string()> tail;  // bytes after the DDR and one good record
    CPLErrorNum number;
    std::string message;
};

// A record whose bytes `patch` modifies, relative to the start of the record.
std::string Patched(std::vector<FieldBytes> fields, const std::function<void(std::string&)>& patch,
                    RecordOptions options = {}) {
    // The patches count byte positions from the record's first leader byte; the directory follows
    // the 24-byte leader, which is why entries are addressed as 24 plus an offset.
    std::string bytes = testing::EncodeRecord(fields, options, testing::EntrySizes{});
    patch(bytes);
    return bytes;
}

TEST(Iso8211Record, FailuresAreReported) {
    const std::vector<FieldBytes> good = {{"0001", UInt(3, 2)}, {"VRID", Vrid(110, 9)}};
    const std::string corrupt =
        "Data record appears to be corrupt on DDF file.\n -- ensure that the files were uncompressed without "
        "modifying\ncarriage return/linefeeds (by default WINZIP does this).";
    const std::vector<RecordFailureCase> cases = {
        {"leader of 10 bytes", [] { return std::string("00100 D   "); }, CPLE_FileIO,
         "Leader is short on DDF file."},
        {"size of field length not a digit",
         [&] { return Patched(good, [](std::string& b) { b[20] = 'x'; }); }, CPLE_AppDefined,
         "ISO8211 record leader appears to be corrupt."},
        {"size of field tag zero", [&] { return Patched(good, [](std::string& b) { b[23] = '0'; }); },
         CPLE_AppDefined, "ISO8211 record leader appears to be corrupt."},
        {"record length 24", [&] { return Patched(good, [](std::string& b) { b.replace(0, 5, "00024"); }); },
         CPLE_FileIO, corrupt},
        {"field area start 23", [&] { return Patched(good, [](std::string& b) { b.replace(12, 5, "00023"); }); },
         CPLE_FileIO, corrupt},
        {"data cut short", [&] { return Patched(good, [](std::string& b) { b.resize(b.size() - 3); }); },
         CPLE_FileIO, "Data record is short on DDF file."},
        {"no field terminator before the end of the file",
         [&] {
             return Patched(good, [](std::string& b) {
                 b.resize(b.size() - 1);                                 // drop the final FT
                 // The five-digit length is rebuilt as 000 followed by the size, which fills the
                 // field only while the size has two digits.
                 b.replace(0, 5, "000" + std::to_string(b.size() - 2));  // and claim one byte less
             });
         },
         CPLE_FileIO, "Data record is short on DDF file."},
        {"undefined tag", [&] { return Patched({{"0001", UInt(3, 2)}, {"ABCD", "x"}}, [](std::string&) {}); },
         CPLE_AppDefined, "Undefined field `ABCD' encountered in data record."},
        // Second entry (VRID): length 3 digits after the 4-character tag.
        {"field longer than the data",
         [&] { return Patched(good, [](std::string& b) { b.replace(24 + 11 + 4, 3, "099"); }); },
         CPLE_AppDefined, "Not enough byte to initialize field `VRID'."},
        {"field position beyond the data",
         [&] { return Patched(good, [](std::string& b) { b.replace(24 + 11 + 7, 4, "0900"); }); },
         CPLE_AppDefined, "Not enough byte to initialize field `VRID'."},
        // Field area start one byte early: the directory's FT lies in the
        // field area and the second entry is cut by it.
        {"directory reaching into the field area",
         [&] { return Patched(good, [](std::string& b) { b.replace(12, 5, "00040"); }); }, CPLE_AppDefined,
         "Not enough byte to initialize field `VRID'."},
    };
    // Each case follows a good record, so the bad bytes are met on the second NextRecord; the
    // capture is created after the first read, so it holds only the failure.
    for (const RecordFailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        Iso8211Writer writer = S57LikeWriter();
        writer.AddRecord(good);
        writer.AddRaw(c.tail());
        MemFile mem(writer.Bytes());
        Iso8211File file;
        ASSERT_EQ(file.Open(mem.path()), 1);
        ASSERT_NE(file.NextRecord(), nullptr);
        CplCapture capture;
        EXPECT_EQ(file.NextRecord(), nullptr);
        // Exactly one report: the reader reports the failure once and returns null, with no
        // further errors raised from the same bytes.
        ASSERT_EQ(capture.reports.size(), 1u) << capture.Describe();
        EXPECT_EQ(capture.reports[0].severity, CE_Failure);
        EXPECT_EQ(capture.reports[0].number, c.number);
        EXPECT_EQ(capture.reports[0].message, c.message);
    }
}

TEST(Iso8211Record, MissingFieldTerminatorIsRecovered) {
    const std::vector<FieldBytes> fields = {{"0001", UInt(4, 2)}, {"VRID", Vrid(120, 5)}};
    // The record length leaves out the last data byte and the FT.
    std::string record = testing::EncodeRecord(fields, {}, testing::EntrySizes{});
    // For a record of n bytes this writes n-2 as its length, two bytes short of the data.
    record.replace(0, 5, "000" + std::to_string(record.size() - 2));
    Iso8211Writer writer = S57LikeWriter();
    writer.AddRaw(record);
    writer.AddRecord({{"0001", UInt(5, 2)}});
    MemFile mem(writer.Bytes());
    Iso8211File file;
    ASSERT_EQ(file.Open(mem.path()), 1);

    CplCapture capture(/*withDebug=*/true);
    DataRecord* read = file.NextRecord();
    ASSERT_NE(read, nullptr);
    EXPECT_TRUE(capture.Errors().empty()) << capture.Describe();
    // One recovery step per missing byte: the first brings in the last data byte, and the second
    // brings in the FT.
    EXPECT_EQ(capture.DebugCount("Didn't find field terminator, read one more byte."), 2);
    EXPECT_EQ(ReadInt(read->fields[1], 1, 1), 5);
    // After recovery, VRID again has its eight bytes and its FT.
    EXPECT_EQ(read->fields[1].size, 9);
    // The next record starts where the recovery stopped.
    ASSERT_NE(file.NextRecord(), nullptr);
    // read still points at the reused record object, which now holds the record with id 5.
    EXPECT_EQ(RecordId(read->fields[0]), 5);
}

TEST(Iso8211Record, TwoByteFieldTerminatorIsAccepted) {
    // A national text ends in UT 0x00 FT 0x00: the record's last byte is 0x00.
    Iso8211Writer writer = S57LikeWriter();
    // Unterminated, so both FTs are explicit: 0001 ends in kFT, and NATF ends in kFT followed by
    // an extra 0x00, which is the record's last byte.
    writer.AddRecord({{"0001", UInt(6, 2) + kFT}, {"NATF", UInt(301, 2) + Ucs2Text(u"\u00c9t\u00e9") + kFT + '\0'}},
                     Unterminated());
    MemFile mem(writer.Bytes());
    Iso8211File file;
    ASSERT_EQ(file.Open(mem.path()), 1);
    CplCapture capture(/*withDebug=*/true);
    DataRecord* record = file.NextRecord();
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(capture.reports.empty()) << capture.Describe();
    RecordField& natf = record->fields[1];
    EXPECT_EQ(natf.RepetitionCount(), 1);
    SubfieldDefinition& atvl = natf.definition->subfields[1];
    int32_t consumed = 0;
    // Offset 2 skips the 2-byte first subfield to reach the text.
    const char* text = atvl.ReadText(natf.data + 2, natf.size - 2, &consumed);
    // Seven bytes: three UCS-2 characters of two bytes each, then 0x1f.
    EXPECT_EQ(std::string(text, 7), std::string("\xc9\0t\0\xe9\0\x1f", 7));
    EXPECT_EQ(consumed, 9);  // the value, its UT 0x00 and the FT; the last 0x00 is left
    EXPECT_EQ(file.NextRecord(), nullptr);
}

TEST(Iso8211Record, ReusedLeaderRepeatsTheLayout) {
    Iso8211Writer writer = S57LikeWriter();
    // Only the first record carries a leader and directory; the other two are bare field areas
    // with the same layout.
    writer.AddRecord({{"0001", UInt(1, 2)}, {"VRID", Vrid(110, 1)}}, Reused());
    writer.AddRecord({{"0001", UInt(2, 2)}, {"VRID", Vrid(120, 2)}}, FieldAreaOnly());
    writer.AddRecord({{"0001", UInt(3, 2)}, {"VRID", Vrid(130, 3)}}, FieldAreaOnly());
    MemFile mem(writer.Bytes());
    Iso8211File file;
    ASSERT_EQ(file.Open(mem.path()), 1);
    CplCapture capture;
    for (int32_t expected = 1; expected <= 3; ++expected) {
        SCOPED_TRACE(expected);
        DataRecord* record = file.NextRecord();
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->reuseHeader, 1);
        ASSERT_EQ(record->FieldCount(), 2);
        EXPECT_EQ(RecordId(record->fields[0]), expected);
        // RCNM is 110, 120 and 130 for records 1 to 3, which shows that each field area was
        // decoded from its own bytes and not from the first record's.
        EXPECT_EQ(ReadInt(record->fields[1], 0, 0), 100 + 10 * expected);
        EXPECT_EQ(ReadInt(record->fields[1], 1, 1), expected);
    }
    EXPECT_EQ(file.NextRecord(), nullptr);
    EXPECT_TRUE(capture.reports.empty()) << capture.Describe();
}

TEST(Iso8211Record, ReusedLeaderWithShortFieldArea) {
    Iso8211Writer writer = S57LikeWriter();
    writer.AddRecord({{"0001", UInt(1, 2)}, {"VRID", Vrid(110, 1)}}, Reused());
    // Three bytes cannot fill the field area laid out by the reused directory.
    writer.AddRaw("abc");
    MemFile mem(writer.Bytes());
    Iso8211File file;
    ASSERT_EQ(file.Open(mem.path()), 1);
    ASSERT_NE(file.NextRecord(), nullptr);
    CplCapture capture;
    EXPECT_EQ(file.NextRecord(), nullptr);
    ASSERT_EQ(capture.reports.size(), 1u);
    EXPECT_EQ(capture.reports[0].number, CPLE_FileIO);
    // Unlike the messages in FailuresAreReported, this one ends in a newline.
    EXPECT_EQ(capture.reports[0].message, "Data record is short on DDF file.\n");
}

TEST(Iso8211Record, FailedReusedLeaderRecordDoesNotStick) {
    // An 'R' record that fails must not turn later reads into field-area reads.
    Iso8211Writer writer = S57LikeWriter();
    // The undefined tag ABCD makes this 'R' record fail.
    writer.AddRecord({{"0001", UInt(1, 2)}, {"ABCD", "x"}}, Reused());
    writer.AddRecord({{"0001", UInt(2, 2)}});
    MemFile mem(writer.Bytes());
    Iso8211File file;
    ASSERT_EQ(file.Open(mem.path()), 1);
    CplCapture capture;
    EXPECT_EQ(file.NextRecord(), nullptr);
    DataRecord* record = file.NextRecord();
    ASSERT_NE(record, nullptr);
    // The following record is read with its own leader, so reuseHeader is back at 0.
    EXPECT_EQ(record->reuseHeader, 0);
    EXPECT_EQ(RecordId(record->fields[0]), 2);
}

TEST(Iso8211Record, ZeroLengthVariantOfALongRecord) {
    // 12,600 coordinate pairs: a record of more than 100,000 bytes, which
    // only the zero-length variant can carry.
    constexpr int kPairs = 12600;
    Iso8211Writer writer = S57LikeWriter();
    // 12,600 × 8 = 100,800 bytes of SG2D alone, above 99,999, the most that five digits can state;
    // the writer therefore puts 00000 in the record length, which the check below confirms.
    writer.AddRecord({{"0001", UInt(1, 2)}, {"VRID", Vrid(110, 77)}, {"SG2D", Coordinates(kPairs, 1000)}});
    writer.AddRecord({{"0001", UInt(2, 2)}, {"VRID", Vrid(120, 78)}, {"ATTV", UInt(116, 2) + Text("after")}});
    const std::string bytes = writer.Bytes();
    // The first data record begins right after the DDR.
    const size_t recordStart = writer.DdrBytes().size();
    ASSERT_EQ(bytes.substr(recordStart, 5), "00000");

    MemFile mem(bytes);
    Iso8211File file;
    ASSERT_EQ(file.Open(mem.path()), 1);
    CplCapture capture(/*withDebug=*/true);
    DataRecord* record = file.NextRecord();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(capture.DebugCount("Record with zero length, use variant (C.1.5.1) logic."), 1);
    EXPECT_GT(record->DataSize(), 100000);
    ASSERT_EQ(Tags(*record), (std::vector<std::string>{"0001", "VRID", "SG2D"}));
    RecordField& sg2d = record->fields[2];
    // Pairs times 8 plus the FT: 100,801 bytes.
    EXPECT_EQ(sg2d.size, kPairs * 8 + 1);
    EXPECT_EQ(sg2d.RepetitionCount(), kPairs);
    EXPECT_EQ(ReadInt(sg2d, 0, 0), 1000);
    // The last pair's second value sits at 12,599 × 8 + 4 = 100,796 and holds -(1000 + 12,599) =
    // -13,599.
    EXPECT_EQ(ReadInt(sg2d, 1, (kPairs - 1) * 8 + 4), -(1000 + kPairs - 1));
    EXPECT_EQ(ReadInt(record->fields[1], 1, 1), 77);

    // The file is left just after the long record.
    ASSERT_EQ(file.NextRecord(), record);
    ASSERT_EQ(Tags(*record), (std::vector<std::string>{"0001", "VRID", "ATTV"}));
    EXPECT_STREQ(record->fields[2].definition->subfields[1].ReadText(record->fields[2].data + 2,
                                                                       record->fields[2].size - 2),
                 "after");
    EXPECT_EQ(file.NextRecord(), nullptr);
    EXPECT_TRUE(capture.Errors().empty()) << capture.Describe();
}

TEST(Iso8211Record, ZeroLengthVariantOfAShortRecord) {
    Iso8211Writer writer = S57LikeWriter();
    writer.AddRecord({{"0001", UInt(1, 2)}, {"VRID", Vrid(110, 5)}}, ZeroLength());
    // Two zero-length records back to back: the first must end exactly where the second begins.
    writer.AddRecord({{"0001", UInt(2, 2)}}, ZeroLength());
    MemFile mem(writer.Bytes());
    Iso8211File file;
    ASSERT_EQ(file.Open(mem.path()), 1);
    CplCapture capture;
    DataRecord* record = file.NextRecord();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(ReadInt(record->fields[1], 1, 1), 5);
    ASSERT_NE(file.NextRecord(), nullptr);
    EXPECT_EQ(RecordId(record->fields[0]), 2);
    EXPECT_EQ(file.NextRecord(), nullptr);
    EXPECT_TRUE(capture.reports.empty()) << capture.Describe();
}

TEST(Iso8211Record, ZeroLengthVariantWithLyingLengths) {
    struct Case {
        const char* name;
        std::string length;  // VRID's field length, 9 digits
        std::string message;
    };
    const std::vector<Case> cases = {
        {"more than the file holds", "005000000", "Data record is short on DDF file."},
        {"more than any record", "999999999", "Cannot allocate 1000000037 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordOptions options;
        options.zeroLength = true;
        options.useSizes = true;
        // Nine-digit field lengths and 4-digit positions and tags make each entry 17 bytes, so
        // VRID's length lies at 24 + 17 + 4.
        options.sizes = {9, 4, 4};
        const std::string record = Patched({{"0001", UInt(1, 2)}, {"VRID", Vrid(110, 5)}},
                                           [&](std::string& b) { b.replace(24 + 17 + 4, 9, c.length); },
                                           options);
        Iso8211Writer writer = S57LikeWriter();
        writer.AddRaw(record);
        MemFile mem(writer.Bytes());
        Iso8211File file;
        ASSERT_EQ(file.Open(mem.path()), 1);
        CplCapture capture;
        // Either false length ends the read with no record and a single failure report.
        EXPECT_EQ(file.NextRecord(), nullptr);
        ASSERT_EQ(capture.reports.size(), 1u) << capture.Describe();
        EXPECT_EQ(capture.reports[0].severity, CE_Failure);
        EXPECT_EQ(capture.reports[0].message, c.message);
    }
}

TEST(Iso8211Record, RecordWithoutFields) {
    // A directory that is only its FT gives a record of no fields.
    Iso8211Writer writer = S57LikeWriter();
    // No fields, so the directory is only its FT.
    writer.AddRecord({});
    MemFile mem(writer.Bytes());
    Iso8211File file;
    ASSERT_EQ(file.Open(mem.path()), 1);
    CplCapture capture;
    DataRecord* record = file.NextRecord();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->FieldCount(), 0);
    EXPECT_EQ(file.NextRecord(), nullptr);
    EXPECT_TRUE(capture.reports.empty()) << capture.Describe();
}

TEST(Iso8211Record, ReusedLeaderWithoutFieldAreaEnds) {
    // Nothing to repeat: the reader must not return empty records forever.
    Iso8211Writer writer = S57LikeWriter();
    writer.AddRecord({}, Reused());
    // Trailing bytes that a reused layout with no fields would never consume.
    writer.AddRaw(std::string(100, 'x'));
    MemFile mem(writer.Bytes());
    Iso8211File file;
    ASSERT_EQ(file.Open(mem.path()), 1);
    ASSERT_NE(file.NextRecord(), nullptr);
    // The second call returns null instead of a second empty record.
    EXPECT_EQ(file.NextRecord(), nullptr);
}

TEST(Iso8211Record, BigEndianBinaryInARecord) {
    // A writer without the S-57-like definitions, so only the two fields defined here exist.
    Iso8211Writer writer;
    writer.Define({"0001", '0', '5', "ISO/IEC 8211 Record Identifier", "", "(b12)"});
    writer.Define({"BIGE", '1', '5', "Big-endian values", "A!B", "(B(32),B(16))"});
    // 0x1234 is written as 4 big-endian bytes and -2 as 2 bytes, matching B(32) and B(16).
    writer.AddRecord({{"0001", UInt(1, 2)}, {"BIGE", BigEndianInt(0x1234, 4) + BigEndianInt(-2, 2)}});
    MemFile mem(writer.Bytes());
    Iso8211File file;
    ASSERT_EQ(file.Open(mem.path()), 1);
    DataRecord* record = file.NextRecord();
    ASSERT_NE(record, nullptr);
    // 0x1234 is 4660; reading -2 back in the next check shows that the 16-bit value is
    // sign-extended.
    EXPECT_EQ(ReadInt(record->fields[1], 0, 0), 4660);
    EXPECT_EQ(ReadInt(record->fields[1], 1, 4), -2);
}

TEST(Iso8211Record, DirectoryTagsResolveLikeFieldByTag) {
    // Tags change place from record to record, differ in case from the DDR,
    // and one tag is defined twice: each entry resolves as FieldByTag would.
    Iso8211Writer writer = S57LikeWriter();
    // A lower-case twin of VRID and a second ATTV definition are added to the S-57-like set.
    writer.Define({"vrid", '1', '6', "Lower-case twin", "A", "(A)"});
    writer.Define({"ATTV", '1', '6', "Second ATTV", "A", "(A)"});
    writer.AddRecord({{"0001", UInt(1, 2)}, {"VRID", Vrid(110, 1)}, {"ATTV", UInt(1, 2) + Text("a")}});
    writer.AddRecord({{"0001", UInt(2, 2)}, {"vrid", Text("b")}, {"VRID", Vrid(110, 2)}});
    // Here the directory spells Attv and vRID, and neither is defined in that exact case.
    writer.AddRecord({{"0001", UInt(3, 2)}, {"Attv", UInt(1, 2) + Text("c")}, {"vRID", Vrid(110, 3)}});
    MemFile mem(writer.Bytes());
    Iso8211File file;
    ASSERT_EQ(file.Open(mem.path()), 1);
    const std::vector<std::vector<std::string>> expected = {
        {"0001", "VRID", "ATTV"}, {"0001", "vrid", "VRID"}, {"0001", "ATTV", "VRID"}};
    for (const auto& tags : expected) {
        DataRecord* record = file.NextRecord();
        ASSERT_NE(record, nullptr);
        ASSERT_EQ(Tags(*record), tags);
        for (const RecordField& field : record->fields) {
            // Each entry's definition must be the one that FieldByTag returns for that
            // definition's tag.
            EXPECT_EQ(field.definition, file.FieldByTag(field.definition->tag));
        }
    }
    // The first of the two ATTV definitions, the repeating one.
    EXPECT_EQ(file.FieldByTag("ATTV")->repeating, 1);
}

}  // namespace
}  // namespace keelson
