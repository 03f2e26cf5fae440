// The two number readers: what a text starts with, read strictly (a number,
// none, or out of range, and where it ends) and leniently (0 when none,
// saturated when out of range), for int32_t and double.
#include <gtest/gtest.h>

#include <clocale>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "numbers/number_text.h"

namespace keelson {
namespace {

// clang-format off
TEST(LenientNumberTest, ReadsTheLeadingNumberOrZero) {
    // " 9" + nines is 401 nines, about 1e401, far past both INT32_MAX and the largest double, so
    // both readings saturate.
    const std::string nines(400, '9');
    struct Case {
        std::string text;
        int32_t integer;
        double number;
    };
    // After leading white space and an optional sign, only decimal digits start a number. The int
    // reading stops at the point or exponent; the double reading also takes a fraction and an
    // exponent with digits. No number gives 0, and out-of-range values saturate. "0.0001e313" is
    // 1e309, so HUGE_VAL; "0.000e999" stays 0 because its mantissa is zero.
    const std::vector<Case> cases = {
        {"",                    0,          0.0},
        {"4",                   4,          4.0},
        {"04",                  4,          4.0},
        {" 4",                  4,          4.0},
        {"\t\n\v\f\r 12",       12,         12.0},
        {"+7",                  7,          7.0},
        {"-15",                 -15,        -15.0},
        {"2,3",                 2,          2.0},   // a comma ends the number
        {"12,5",                12,         12.0},
        {"2.7",                 2,          2.7},   // an integer stops at the point
        {"20.5",                20,         20.5},
        {"  -3.25xyz",          -3,         -3.25},
        {"+.5",                 0,          0.5},
        {"5.",                  5,          5.0},
        {".",                   0,          0.0},
        {"-",                   0,          0.0},
        {"abc",                 0,          0.0},
        {"- 5",                 0,          0.0},   // a sign must be followed by a digit
        {"+-5",                 0,          0.0},
        {"7abc",                7,          7.0},
        {",5",                  0,          0.0},
        {"1e3",                 1,          1000.0},  // no exponent for an integer
        {"1E-2",                1,          0.01},
        {"2e",                  2,          2.0},   // an exponent needs digits
        {"2e+",                 2,          2.0},
        {"2.5e-x",              2,          2.5},
        {"0x10",                0,          0.0},   // decimal only
        {"0x1A",                0,          0.0},
        {"inf",                 0,          0.0},   // no infinity or NaN texts
        {"-infinity",           0,          0.0},
        {"nan",                 0,          0.0},
        {"NAN(1)",              0,          0.0},
        {"2147483647",          INT32_MAX,  2147483647.0},
        {"-2147483648",         INT32_MIN,  -2147483648.0},
        {"2147483648",          INT32_MAX,  2147483648.0},  // saturates rather than wrapping
        {"-2147483649",         INT32_MIN,  -2147483649.0},
        {"99999999999999999999999999999999999999", INT32_MAX, 1e38},
        {"-99999999999999999999999999999999999999", INT32_MIN, -1e38},
        {"00000000000000000000000000000000000042", 42, 42.0},
        {std::string("3\0" "9", 3), 3,      3.0},   // an embedded NUL ends the number
        {"1e-400",              1,          0.0},   // underflow reads as zero
        {"1e400",               1,          HUGE_VAL},  // overflow saturates, with the sign
        {"-1e400",              -1,         -HUGE_VAL},
        {"0.0001e313",          0,          HUGE_VAL},
        {" 9" + nines,          INT32_MAX,  HUGE_VAL},
        {"0.000e999",           0,          0.0},
        {"1e99999999999999999999",  1,      HUGE_VAL},
        {"1e-99999999999999999999", 1,      0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("text \"" + c.text + "\"");
        EXPECT_EQ(LenientNumber<int32_t>(c.text), c.integer);
        // Infinities are compared exactly, sign included; finite values are allowed 4 ULPs.
        if (std::isinf(c.number)) {
            EXPECT_EQ(LenientNumber<double>(c.text), c.number);
        } else {
            EXPECT_DOUBLE_EQ(LenientNumber<double>(c.text), c.number);
        }
    }
}

TEST(StrictNumberTest, SaysWhatTheTextStartsWithAndWhereTheNumberEnds) {
    using Int = NumberReading<int32_t>;
    using Real = NumberReading<double>;
    const std::string zeros(400, '0');
    struct Case {
        std::string text;
        Int::Status integerStatus;
        int32_t integer;
        // True when only white space follows the integer, so " 4 \t" is whole, but "4a" and the
        // out-of-range "-2147483649 " are not.
        bool whole;  // an integer followed by nothing but white space
        Real::Status numberStatus;
        double number;
        // Starts right after the double's last character, so trailing white space stays in it, and
        // an exponent marker without digits is left unread: "1e+" leaves "e+".
        std::string rest;  // after the double
    };
    // ".5" is no integer but is a double. "1" + zeros is 1e400, out of range for both. "1" + zeros
    // + "e-390" is 1e400 × 1e-390 = 1e10, a fine double, while the integer stops before the 'e' at
    // 1e400 and saturates. "0." + zeros + "1" is 1e-401, which underflows to 0 yet still counts as
    // a number.
    const std::vector<Case> cases = {
        {"45",                Int::kNumber,     45,        true,  Real::kNumber,     45.0,   ""},
        {" \t\n45",           Int::kNumber,     45,        true,  Real::kNumber,     45.0,   ""},
        {" 4 \t",             Int::kNumber,     4,         true,  Real::kNumber,     4.0,    " \t"},
        {"090",               Int::kNumber,     90,        true,  Real::kNumber,     90.0,   ""},
        {"+12.5",             Int::kNumber,     12,        false, Real::kNumber,     12.5,   ""},
        {" \t12.5 deg",       Int::kNumber,     12,        false, Real::kNumber,     12.5,   " deg"},
        {"-10",               Int::kNumber,     -10,       true,  Real::kNumber,     -10.0,  ""},
        {"-0.5e1",            Int::kNumber,     0,         false, Real::kNumber,     -5.0,   ""},
        {".5",                Int::kNoNumber,   0,         false, Real::kNumber,     0.5,    ""},
        {"-.25",              Int::kNoNumber,   0,         false, Real::kNumber,     -0.25,  ""},
        {"+.5",               Int::kNoNumber,   0,         false, Real::kNumber,     0.5,    ""},
        {"5.",                Int::kNumber,     5,         false, Real::kNumber,     5.0,    ""},
        {"1e",                Int::kNumber,     1,         false, Real::kNumber,     1.0,    "e"},
        {"1e+",               Int::kNumber,     1,         false, Real::kNumber,     1.0,    "e+"},
        {"1e3",               Int::kNumber,     1,         false, Real::kNumber,     1000.0, ""},
        {"2E2x",              Int::kNumber,     2,         false, Real::kNumber,     200.0,  "x"},
        {"1,5",               Int::kNumber,     1,         false, Real::kNumber,     1.0,    ",5"},
        {"3,4",               Int::kNumber,     3,         false, Real::kNumber,     3.0,    ",4"},
        {"0x10",              Int::kNumber,     0,         false, Real::kNumber,     0.0,    "x10"},
        {"270 deg",           Int::kNumber,     270,       false, Real::kNumber,     270.0,  " deg"},
        {"4a",                Int::kNumber,     4,         false, Real::kNumber,     4.0,    "a"},
        {"1e-400",            Int::kNumber,     1,         false, Real::kNumber,     0.0,    ""},  // too small: zero
        {"0." + zeros + "1",  Int::kNumber,     0,         false, Real::kNumber,     0.0,    ""},
        {"1" + zeros + "e-390", Int::kOutOfRange, INT32_MAX, false, Real::kNumber,   1e10,   ""},
        {"1e309",             Int::kNumber,     1,         false, Real::kOutOfRange, HUGE_VAL,  ""},
        {"1e999",             Int::kNumber,     1,         false, Real::kOutOfRange, HUGE_VAL,  ""},
        {"-1e999",            Int::kNumber,     -1,        false, Real::kOutOfRange, -HUGE_VAL, ""},
        {"1" + zeros,         Int::kOutOfRange, INT32_MAX, false, Real::kOutOfRange, HUGE_VAL,  ""},
        {"1e99999999999999999999", Int::kNumber, 1,        false, Real::kOutOfRange, HUGE_VAL,  ""},
        {"2147483647",        Int::kNumber,     INT32_MAX, true,  Real::kNumber,     2147483647.0, ""},
        {"-2147483648",       Int::kNumber,     INT32_MIN, true,  Real::kNumber,     -2147483648.0, ""},
        {"99999999999",       Int::kOutOfRange, INT32_MAX, false, Real::kNumber,     99999999999.0, ""},
        {"-2147483649 ",      Int::kOutOfRange, INT32_MIN, false, Real::kNumber,     -2147483649.0, " "},
        {"",                  Int::kNoNumber,   0,         false, Real::kNoNumber,   0.0,    ""},
        {" ",                 Int::kNoNumber,   0,         false, Real::kNoNumber,   0.0,    " "},
        {".",                 Int::kNoNumber,   0,         false, Real::kNoNumber,   0.0,    "."},
        {"-",                 Int::kNoNumber,   0,         false, Real::kNoNumber,   0.0,    "-"},
        {"+-1",               Int::kNoNumber,   0,         false, Real::kNoNumber,   0.0,    "+-1"},
        {"e5",                Int::kNoNumber,   0,         false, Real::kNoNumber,   0.0,    "e5"},
        {"abc",               Int::kNoNumber,   0,         false, Real::kNoNumber,   0.0,    "abc"},
        {"nan",               Int::kNoNumber,   0,         false, Real::kNoNumber,   0.0,    "nan"},
        {"inf",               Int::kNoNumber,   0,         false, Real::kNoNumber,   0.0,    "inf"},
        {"-Infinity",         Int::kNoNumber,   0,         false, Real::kNoNumber,   0.0,    "-Infinity"},
    };
    // Doubles are compared exactly here, so the sign of HUGE_VAL and an underflow to exactly 0.0
    // are both checked.
    for (const Case& c : cases) {
        SCOPED_TRACE("text \"" + c.text + "\"");
        const Int integer = StrictNumber<int32_t>(c.text);
        EXPECT_EQ(integer.status, c.integerStatus);
        EXPECT_EQ(integer.value, c.integer);
        EXPECT_EQ(integer.IsWhole(), c.whole);
        const Real number = StrictNumber<double>(c.text);
        EXPECT_EQ(number.status, c.numberStatus);
        EXPECT_EQ(number.value, c.number);
        EXPECT_EQ(number.rest, c.rest);
    }
}
// clang-format on

// The sign is told apart, for texts that must hold an unsigned number; an
// int64_t reads the wider range.
TEST(StrictNumberTest, SignAndInt64) {
    using Long = NumberReading<int64_t>;
    struct Case {
        std::string text;
        // True only when an explicit + or - leads a number: "-0" gives true, while a lone "+" with
        // no digits gives false.
        bool sign;
        Long::Status status;
        int64_t value;
    };
    // "9223372036854775808" is INT64_MAX + 1, so it is out of range and saturates to INT64_MAX;
    // the long negative text saturates to INT64_MIN.
    const std::vector<Case> cases = {
        {" 12000 ", false, Long::kNumber, 12000},
        {"+5000", true, Long::kNumber, 5000},
        {"-5000", true, Long::kNumber, -5000},
        {"-0", true, Long::kNumber, 0},
        {"+", false, Long::kNoNumber, 0},
        {"9223372036854775807", false, Long::kNumber, INT64_MAX},
        {"-9223372036854775808", true, Long::kNumber, INT64_MIN},
        {"9223372036854775808", false, Long::kOutOfRange, INT64_MAX},
        {"-99999999999999999999999", true, Long::kOutOfRange, INT64_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("text \"" + c.text + "\"");
        const Long reading = StrictNumber<int64_t>(c.text);
        EXPECT_EQ(reading.sign, c.sign);
        EXPECT_EQ(reading.status, c.status);
        EXPECT_EQ(reading.value, c.value);
        // The sign flag must agree across the int32, int64 and double readings of the same text.
        EXPECT_EQ(StrictNumber<int32_t>(c.text).sign, c.sign);
        EXPECT_EQ(StrictNumber<double>(c.text).sign, c.sign);
    }
}

TEST(StrictNumberTest, ValueOrThrowGivesTheConversionErrorTexts) {
    struct Case {
        const char* text;
        // nullptr means the value is returned, and the only such row holds 12.5.
        const char* error;  // nullptr: the value
    };
    // Texts with no number throw invalid_argument with the first text; doubles out of range, of
    // either sign, throw out_of_range with the second.
    const std::vector<Case> cases = {
        {"12.5", nullptr},
        {"abc", "invalid stod argument"},
        {"", "invalid stod argument"},
        {"1e999", "stod argument out of range"},
        {"-1e999", "stod argument out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            const double value = StrictNumber<double>(c.text).ValueOrThrow();
            // Reaching here means nothing was thrown, which only a row with no error text allows.
            EXPECT_EQ(c.error, nullptr) << "no error";
            EXPECT_EQ(value, 12.5);
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), c.error);
            // Ties the exception type to the row, so a row expecting the out-of-range text fails
            // if invalid_argument is thrown instead.
            EXPECT_STREQ(c.error, "invalid stod argument");
        } catch (const std::out_of_range& error) {
            EXPECT_STREQ(error.what(), c.error);
            EXPECT_STREQ(c.error, "stod argument out of range");
        }
    }
    // An out-of-range int32 also throws out_of_range, while surrounding white space still lets the
    // value through.
    EXPECT_THROW(StrictNumber<int32_t>("99999999999").ValueOrThrow(), std::out_of_range);
    EXPECT_EQ(StrictNumber<int32_t>(" 17 ").ValueOrThrow(), 17);
}

TEST(StrictNumberTest, ADecimalCommaLocaleDoesNotChangeTheReading) {
    // The name is copied because a later setlocale call may overwrite the string it returned.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    // Locale names are spelled differently on different systems, so each spelling is tried until
    // one is accepted.
    const char* locales[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"};
    const char* set = nullptr;
    for (const char* name : locales) {
        if ((set = std::setlocale(LC_NUMERIC, name)) != nullptr) break;
    }
    // A failed setlocale leaves the locale unchanged, so skipping here needs no restore.
    if (set == nullptr) GTEST_SKIP() << "no decimal-comma locale installed";
    // Both readers run under the comma locale, where the C library's strtod would expect ',' as
    // the decimal point and stop at 12.
    const double strict = StrictNumber<double>("12.5").value;
    const double lenient = LenientNumber<double>("12.5");
    // Restored before the checks, so the locale is back to the saved one whether or not the checks
    // pass.
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(strict, 12.5);
    EXPECT_EQ(lenient, 12.5);
}

}  // namespace
}  // namespace keelson
