// Subfield extraction: value lengths, text, integers, doubles and the
// repetition count of a field occurrence.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "iso8211/iso8211.h"
#include "iso8211/test_util.h"

namespace keelson {
namespace {

using testing::BigEndianInt;
using testing::CplCapture;
using testing::Float32;
using testing::Float64;
using testing::Int;
using testing::kFT;
using testing::kUT;
using testing::UInt;

// Reinterprets the string's storage as unsigned bytes without copying, so the pointer is valid
// only while that string lives unchanged.
const unsigned char* Bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Builds a definition named TEST, which is the name every expected warning quotes. A format that
// fails to parse is reported as a test failure, but the definition is still returned and used.
SubfieldDefinition Subfield(const std::string& format) {
    SubfieldDefinition subfield;
    subfield.name = "TEST";
    EXPECT_TRUE(subfield.ParseFormat(format)) << format;
    return subfield;
}

// One row drives both ReadInt and ReadDouble over the same bytes and max. The two sides have
// separate expectations because they can disagree: for b48, ReadInt gives 0 with a warning while
// ReadDouble reads 3.25 from 8 bytes.
struct NumberCase {
    std::string format;
    std::string bytes;
    // The loop replaces the -1 sentinel with bytes.size(). Any other value, including a negative
    // one such as -5, is passed to the reader as it stands.
    int32_t max;  // -1: the size of bytes
    int32_t asInt;
    double asDouble;
    // The loop presets the out-parameter to -1 before each call, so an expected -1 asserts that
    // the reader never wrote it, as in the short-input warning rows.
    int32_t consumedInt;     // -1: left untouched
    int32_t consumedDouble;  // -1: left untouched
    std::string intWarning;
    std::string doubleWarning;
};

TEST(Iso8211Subfield, ReadIntAndReadDouble) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Printf-style templates of the expected warnings; the message lambda fills them in for each
    // row.
    const std::string intShort = "Attempt to extract int subfield TEST with format %s\nfailed as only %d bytes "
                                 "available.  Using zero.";
    const std::string floatShort = "Attempt to extract float subfield TEST with format %s\nfailed as only %d "
                                   "bytes available.  Using zero.";
    // Replaces the first %s with the format and the first %d with the byte count, so
    // message(intShort, "b14", 3) yields "...format b14\nfailed as only 3 bytes available.  Using
    // zero.".
    auto message = [](std::string text, const std::string& format, int n) {
        text.replace(text.find("%s"), 2, format);
        text.replace(text.find("%d"), 2, std::to_string(n));
        return text;
    };
    // Notable rows: b14 over 0xFFFFFFFF gives -1 as an int but 4294967295 as a double. b44 floats
    // truncate toward zero for ReadInt, saturate at INT32_MIN or INT32_MAX and give 0 for NaN.
    // b13, b34 and B(40) give 0 silently yet still consume their width. The max -5 row reports 0
    // bytes. An unterminated "99999999999" consumes 12, one past its 11 characters.
    const std::vector<NumberCase> cases = {
        {"b11", UInt(255, 1), -1, 255, 255, 1, 1, "", ""},
        {"b12", "\x34\x12", -1, 4660, 4660, 2, 2, "", ""},
        {"b12", UInt(65535, 2) + "rest", -1, 65535, 65535, 2, 2, "", ""},
        {"b14", UInt(123456789, 4), -1, 123456789, 123456789, 4, 4, "", ""},
        {"b14", UInt(0xFFFFFFFFu, 4), -1, -1, 4294967295.0, 4, 4, "", ""},
        {"b21", Int(-1, 1), -1, -1, -1, 1, 1, "", ""},
        {"b22", Int(-2, 2), -1, -2, -2, 2, 2, "", ""},
        {"b24", Int(-123456789, 4), -1, -123456789, -123456789, 4, 4, "", ""},
        {"B(32)", std::string("\x00\x00\x12\x34", 4), -1, 4660, 4660, 4, 4, "", ""},
        {"B(16)", BigEndianInt(-2, 2), -1, -2, -2, 2, 2, "", ""},
        {"B(8)", BigEndianInt(-128, 1), -1, -128, -128, 1, 1, "", ""},
        {"b44", Float32(1.5f), -1, 1, 1.5, 4, 4, "", ""},
        {"b44", Float32(-2.75f), -1, -2, -2.75, 4, 4, "", ""},
        {"b44", Float32(1e20f), -1, INT32_MAX, static_cast<double>(1e20f), 4, 4, "", ""},
        {"b44", Float32(-1e20f), -1, INT32_MIN, static_cast<double>(-1e20f), 4, 4, "", ""},
        {"b44", Float32(static_cast<float>(nan)), -1, 0, nan, 4, 4, "", ""},
        {"b48", Float64(3.25), -1, 0, 3.25, -1, 8, message(intShort, "b48", 8), ""},
        {"b13", UInt(1, 2) + UInt(0, 1), -1, 0, 0, 3, 3, "", ""},
        {"b34", UInt(1, 4), -1, 0, 0, 4, 4, "", ""},
        {"B(40)", std::string("\x6e\x01\x00\x00\x00", 5), -1, 0, 0, 5, 5, "", ""},
        {"B(64)", std::string(8, '\x01'), -1, 0, 0, -1, 8, message(intShort, "B(64)", 8), ""},
        {"B(64)", std::string(12, '\x01'), -1, 0, 0, -1, 8, message(intShort, "B(64)", 8), ""},
        {"B(64)", std::string(5, '\x01'), -1, 0, 0, -1, -1, message(intShort, "B(64)", 5),
         message(floatShort, "B(64)", 5)},
        {"b14", std::string("\x01\x02\x03", 3), -1, 0, 0, -1, -1, message(intShort, "b14", 3),
         message(floatShort, "b14", 3)},
        {"b12", "", -1, 0, 0, -1, -1, message(intShort, "b12", 0), message(floatShort, "b12", 0)},
        {"b12", "\x34\x12", -5, 0, 0, -1, -1, message(intShort, "b12", 0), message(floatShort, "b12", 0)},
        {"I(5)", "00123xyz", -1, 123, 123, 5, 5, "", ""},
        {"I", std::string("-42") + kUT + "9", -1, -42, -42, 4, 4, "", ""},
        {"I", std::string(" +7") + kFT, -1, 7, 7, 4, 4, "", ""},
        {"I", "99999999999", -1, INT32_MAX, 99999999999.0, 12, 12, "", ""},
        {"I", "-99999999999", -1, INT32_MIN, -99999999999.0, 13, 13, "", ""},
        {"R(4)", "12.5", -1, 12, 12.5, 4, 4, "", ""},
        {"R", std::string("3.75") + kUT, -1, 3, 3.75, 5, 5, "", ""},
        {"A", std::string("abc") + kUT, -1, 0, 0, 4, 4, "", ""},
        {"S", std::string("12") + kUT, -1, 12, 12, 3, 3, "", ""},
        {"C", std::string("1.5e1") + kUT, -1, 1, 15, 6, 6, "", ""},
    };
    for (const NumberCase& c : cases) {
        // Formats repeat across rows, so the trace names both the format and the byte count to
        // tell failing rows apart.
        SCOPED_TRACE(c.format + " on " + std::to_string(c.bytes.size()) + " bytes");
        SubfieldDefinition subfield = Subfield(c.format);
        const int32_t max = c.max == -1 ? static_cast<int32_t>(c.bytes.size()) : c.max;
        {
            // Each reader gets its own capture, so int and double warnings are counted separately.
            // The handler is popped when this block ends, before the other reader runs.
            CplCapture capture;
            int32_t consumed = -1;
            EXPECT_EQ(subfield.ReadInt(Bytes(c.bytes), max, &consumed), c.asInt);
            EXPECT_EQ(consumed, c.consumedInt);
            if (c.intWarning.empty()) {
                EXPECT_TRUE(capture.reports.empty()) << capture.Describe();
            } else {
                // ASSERT returns from the whole test, not just this row, so reports[0] is never
                // indexed when the count is wrong.
                ASSERT_EQ(capture.reports.size(), 1u);
                EXPECT_EQ(capture.reports[0].severity, CE_Warning);
                EXPECT_EQ(capture.reports[0].number, CPLE_AppDefined);
                EXPECT_EQ(capture.reports[0].message, c.intWarning);
            }
        }
        {
            CplCapture capture;
            int32_t consumed = -1;
            const double value = subfield.ReadDouble(Bytes(c.bytes), max, &consumed);
            // NaN compares unequal even to itself, so a NaN expectation is checked by
            // classification. Other values use EXPECT_DOUBLE_EQ, which allows 4 ULPs.
            if (std::isnan(c.asDouble)) {
                EXPECT_TRUE(std::isnan(value));
            } else {
                EXPECT_DOUBLE_EQ(value, c.asDouble);
            }
            EXPECT_EQ(consumed, c.consumedDouble);
            if (c.doubleWarning.empty()) {
                EXPECT_TRUE(capture.reports.empty()) << capture.Describe();
            } else {
                ASSERT_EQ(capture.reports.size(), 1u);
                EXPECT_EQ(capture.reports[0].severity, CE_Warning);
                EXPECT_EQ(capture.reports[0].message, c.doubleWarning);
            }
        }
    }
}

struct LengthCase {
    const char* name;
    std::string format;
    std::string bytes;
    int32_t max;  // -1: the size of bytes
    // length excludes the terminator, while consumed counts it: "AB" UT "C" gives length 2 and
    // consumed 3.
    int32_t length;
    int32_t consumed;
    bool warns;
};

TEST(Iso8211Subfield, ValueLength) {
    // A value ends at the first UT or FT, or at max, where consumed is one past it as if a
    // terminator followed ("ABC" gives 3 and 4). A declared width wins over a terminator inside
    // it. A max of zero or below gives 0 and 0.
    const std::vector<LengthCase> cases = {
        {"single byte, UT", "A", "AB\x1f" "C", -1, 2, 3, false},
        {"single byte, FT", "A", "A\x1e", -1, 1, 2, false},
        {"single byte, empty value", "A", "\x1f" "A", -1, 0, 1, false},
        {"single byte, no terminator", "A", "ABC", -1, 3, 4, false},
        {"single byte, terminator beyond max", "A", "ABC\x1f", 2, 2, 3, false},
        {"two bytes, UT 00 FT 00", "A", std::string("A\0B\0\x1f\0\x1e\0", 8), -1, 5, 7, false},
        {"two bytes, value ends the field", "A", std::string("A\0\x1f\0", 4), -1, 3, 4, false},
        {"two bytes, several values", "A", std::string("A\0\x1f\0B\0\x1f\0", 8), -1, 3, 4, false},
        {"two bytes, FT 00 only", "A", std::string("\x1e\0", 2), -1, 1, 2, false},
        {"max 0", "A", "AB", 0, 0, 0, false},
        {"negative max", "A", "AB", -3, 0, 0, false},
        {"fixed width", "A(3)", "ABCDE", -1, 3, 3, false},
        {"fixed width with a terminator inside", "I(3)", "1\x1f" "3", -1, 3, 3, false},
        {"fixed width, short", "A(3)", "AB", -1, 2, 2, true},
        {"binary", "b14", "ABCDE", -1, 4, 4, false},
    };
    for (const LengthCase& c : cases) {
        SCOPED_TRACE(c.name);
        const SubfieldDefinition subfield = Subfield(c.format);
        const int32_t max = c.max == -1 ? static_cast<int32_t>(c.bytes.size()) : c.max;
        CplCapture capture;
        int32_t consumed = -1;
        EXPECT_EQ(subfield.ValueLength(Bytes(c.bytes), max, &consumed), c.length);
        EXPECT_EQ(consumed, c.consumed);
        EXPECT_EQ(subfield.ValueLength(Bytes(c.bytes), max), c.length);
        if (c.warns) {
            // There are two reports, not one, because each of the two ValueLength calls above
            // warns once for the short A(3) value.
            ASSERT_EQ(capture.reports.size(), 2u);
            EXPECT_EQ(capture.reports[0].severity, CE_Warning);
            EXPECT_EQ(capture.reports[0].number, CPLE_AppDefined);
            EXPECT_EQ(capture.reports[0].message,
                      "Only 2 bytes available for subfield TEST with\nformat string A(3) ... returning "
                      "shortened data.");
        } else {
            EXPECT_TRUE(capture.reports.empty()) << capture.Describe();
        }
    }
}

TEST(Iso8211Subfield, ReadTextReusesItsBuffer) {
    SubfieldDefinition subfield = Subfield("A");
    const std::string longer = std::string("a longer value") + kUT;
    const std::string shorter = std::string("short") + kUT;
    int32_t consumed = 0;
    EXPECT_STREQ(subfield.ReadText(Bytes(longer), static_cast<int32_t>(longer.size()), &consumed),
                 "a longer value");
    // 14 characters plus the UT that ends them.
    EXPECT_EQ(consumed, 15);
    const char* first = subfield.ReadText(Bytes(shorter), static_cast<int32_t>(shorter.size()), &consumed);
    EXPECT_STREQ(first, "short");
    // The shorter value, read after a longer one, comes back with no leftover characters: 5
    // characters plus UT.
    EXPECT_EQ(consumed, 6);
    // A max of 0 gives an empty text, and the consumed pointer may be omitted.
    EXPECT_STREQ(subfield.ReadText(Bytes(shorter), 0), "");
    // Without a terminator the value runs to max.
    EXPECT_STREQ(subfield.ReadText(Bytes(longer), 4), "a lo");
    // B(40) is taken as five raw bytes.
    SubfieldDefinition name = Subfield("B(40)");
    const std::string bytes("\x6e\x01\x00\x00\x00", 5);
    const char* raw = name.ReadText(Bytes(bytes), 5, &consumed);
    // Compared as five bytes because the value holds zero bytes, at which a C-string comparison
    // would stop.
    EXPECT_EQ(std::string(raw, 5), bytes);
    // A NUL follows the five raw bytes, so the result is still a terminated string.
    EXPECT_EQ(raw[5], '\0');
    EXPECT_EQ(consumed, 5);
}

// A field definition built from descriptor texts, for repetition counts.
struct Field {
    // fieldControlLength is set on the owner before LoadDescriptor receives it. The descriptor is
    // a control prefix, then the names and then the formats, each after a UT, closed by FT.
    explicit Field(const std::string& names, const std::string& formats) {
        owner.fieldControlLength = 9;
        const std::string bytes = std::string("2600;&   F") + kUT + names + kUT + formats + kFT;
        EXPECT_TRUE(definition.LoadDescriptor(&owner, "TEST", static_cast<int32_t>(bytes.size()), Bytes(bytes)));
    }
    // The RecordField points into the caller's string without copying, so that string must outlive
    // the RepetitionCount call.
    int32_t Count(const std::string& bytes) {
        RecordField field;
        field.definition = &definition;
        field.size = static_cast<int32_t>(bytes.size());
        field.data = Bytes(bytes);
        return field.RepetitionCount();
    }
    Iso8211File owner;
    FieldDefinition definition;
};

TEST(Iso8211Subfield, RepetitionCount) {
    struct Case {
        const char* name;
        std::string names;
        std::string formats;
        std::string bytes;
        int32_t count;
    };
    // Values with a zero byte after each character, each ending in the pair 0x1F 0x00.
    const std::string ucs2a("A\0\x1f\0", 4);
    const std::string ucs2b("B\0C\0\x1f\0", 6);
    // The row without '*' gives 1 even for bytes holding two pairs. (2b24) is two 4-byte
    // subfields, 8 bytes a repetition, so 24 bytes plus FT give 3, and FT alone gives 0. A pair
    // counts only when its A value is terminated, so a value cut by the field end is dropped. Four
    // texts in (A,A) pairs give 2.
    const std::vector<Case> cases = {
        {"not repeating", "ATTL!ATVL", "(b12,A)", UInt(1, 2) + "x" + kUT + UInt(2, 2) + "y" + kUT + kFT, 1},
        {"fixed width 8, size 25", "*YCOO!XCOO", "(2b24)", std::string(24, '\x01') + kFT, 3},
        {"fixed width, field of FT only", "*YCOO!XCOO", "(2b24)", std::string(1, kFT), 0},
        {"variable, three pairs", "*ATTL!ATVL", "(b12,A)",
         UInt(1, 2) + "x" + kUT + UInt(2, 2) + kUT + UInt(3, 2) + "zz" + kUT + kFT, 3},
        {"variable, field of FT only", "*ATTL!ATVL", "(b12,A)", std::string(1, kFT), 0},
        {"variable, value cut by the field end", "*ATTL!ATVL", "(b12,A)", UInt(1, 2) + "x" + kUT + UInt(2, 2) + "y",
         1},
        {"UCS-2, two values", "*ATTL!ATVL", "(b12,A)", UInt(1, 2) + ucs2a + UInt(2, 2) + ucs2b + kFT + '\0', 2},
        {"only variable subfields", "*A!B", "(A,A)", std::string("a") + kUT + "b" + kUT + "c" + kUT + "d" + kUT + kFT,
         2},
        // Zero-width subfields take no bytes; the count must still end.
        {"zero-width subfields", "*A!B", "(b10,B(0))", std::string(10, 'x') + kFT, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Field field(c.names, c.formats);
        // No row may warn, including the cut and zero-width ones.
        CplCapture capture;
        EXPECT_EQ(field.Count(c.bytes), c.count);
        EXPECT_TRUE(capture.reports.empty()) << capture.Describe();
    }
}

}  // namespace
}  // namespace keelson
