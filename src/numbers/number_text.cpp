/*
 * Implements the strict number readers declared in number_text.h. A hand-written scan decides
 * whether a number is present and where it ends, and std::from_chars is used only to convert a
 * double's digits. ReadInteger builds integers itself with overflow checks. ReadDecimal finds the
 * mantissa and exponent with ScanDecimal, and calls TooLarge to tell overflow from underflow when
 * from_chars reports out of range. StrictNumber picks a reader by type, and the explicit
 * instantiations at the end are the types the templates are built for.
 */
#include "numbers/number_text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <type_traits>

namespace keelson {
namespace {

// A fixed set is used instead of std::isspace, so the process locale never changes what counts as
// white space.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::size_t SkipSpace(std::string_view text, std::size_t pos) {
    while (pos < text.size() && IsSpace(text[pos])) ++pos;
    return pos;
}

// A double's digits, as far as they form a decimal number: the mantissa
// [start, mantissaEnd) and the exponent digits up to `end`.
struct DecimalScan {
    // integerDigits and fractionDigits count the digits before and after the point; mantissaEnd
    // stops before any exponent, while end includes it.
    std::size_t start = 0, integerDigits = 0, fractionDigits = 0, mantissaEnd = 0, end = 0;
    long exponent = 0;  // capped far beyond any double's range
};

DecimalScan ScanDecimal(std::string_view text, std::size_t pos) {
    DecimalScan scan;
    scan.start = pos;
    while (pos < text.size() && IsDigit(text[pos])) ++pos, ++scan.integerDigits;
    if (pos < text.size() && text[pos] == '.') {
        std::size_t after = pos + 1;
        while (after < text.size() && IsDigit(text[after])) ++after, ++scan.fractionDigits;
        // A lone "." with no digits on either side is not consumed, so pos stays on it and the
        // caller sees no number.
        if (scan.integerDigits > 0 || scan.fractionDigits > 0) pos = after;
    }
    scan.mantissaEnd = scan.end = pos;
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        std::size_t after = pos + 1;
        const bool negative = after < text.size() && text[after] == '-';
        if (after < text.size() && (text[after] == '+' || text[after] == '-')) ++after;
        const std::size_t digits = after;
        long exponent = 0;
        for (; after < text.size() && IsDigit(text[after]); ++after) {
            // Digits past the cap are still consumed but no longer added, so a very long exponent
            // cannot overflow the long.
            if (exponent < 1000000) exponent = exponent * 10 + (text[after] - '0');
        }
        // An 'e' with no digits after it, as in "2e" or "2e+", is left out of the number, and end
        // stays at mantissaEnd.
        if (after > digits) {
            scan.end = after;
            scan.exponent = negative ? -exponent : exponent;
        }
    }
    return scan;
}

// Whether a number that from_chars could not represent is too large (rather
// than too small): the power of ten of its leading significant digit.
bool TooLarge(std::string_view text, const DecimalScan& scan) {
    // place is the power of ten just above the next digit. For "5e400", the '5' gives 1 + 400 > 0,
    // so it is too large. For "0.001e-400", the '1' sits at place -2, and -2 - 400 is not above 0,
    // so it is too small.
    long place = static_cast<long>(scan.integerDigits);
    for (std::size_t i = scan.start; i < scan.mantissaEnd; ++i) {
        if (text[i] == '.') continue;
        if (text[i] != '0') return place + scan.exponent > 0;
        --place;
    }
    return false;  // all zeros
}

template <typename T>
NumberReading<T> ReadInteger(std::string_view text) {
    constexpr T kLeast = std::numeric_limits<T>::min();
    constexpr T kGreatest = std::numeric_limits<T>::max();
    NumberReading<T> reading;
    reading.rest = text;
    std::size_t pos = SkipSpace(text, 0);
    const bool negative = pos < text.size() && text[pos] == '-';
    const bool sign = pos < text.size() && (text[pos] == '+' || text[pos] == '-');
    if (sign) ++pos;
    if (pos == text.size() || !IsDigit(text[pos])) return reading;

    // Accumulated towards the sign so that the least value is reachable.
    reading.status = NumberReading<T>::kNumber;
    reading.sign = sign;
    T value = 0;
    for (; pos < text.size() && IsDigit(text[pos]); ++pos) {
        const T digit = static_cast<T>(text[pos] - '0');
        // Worked for int32 negative: the bound for digit 8 is (-2147483648 + 8) / 10 = -214748364,
        // so -214748364 still takes the 8. The bound for digit 9 truncates to -214748363, which
        // overflows.
        if (negative ? value < (kLeast + digit) / 10 : value > (kGreatest - digit) / 10) {
            reading.status = NumberReading<T>::kOutOfRange;
            value = negative ? kLeast : kGreatest;
        } else if (reading.status == NumberReading<T>::kNumber) {
            value = static_cast<T>(negative ? value * 10 - digit : value * 10 + digit);
        }
    }
    reading.value = value;
    reading.rest = text.substr(pos);
    return reading;
}

NumberReading<double> ReadDecimal(std::string_view text) {
    NumberReading<double> reading;
    reading.rest = text;
    std::size_t pos = SkipSpace(text, 0);
    const bool negative = pos < text.size() && text[pos] == '-';
    const bool sign = pos < text.size() && (text[pos] == '+' || text[pos] == '-');
    if (sign) ++pos;
    const DecimalScan scan = ScanDecimal(text, pos);
    // A sign with no digits, such as "-" or "+.", returns the reading untouched, with rest still
    // the whole text.
    if (scan.integerDigits == 0 && scan.fractionDigits == 0) return reading;

    reading.status = NumberReading<double>::kNumber;
    reading.sign = sign;
    reading.rest = text.substr(scan.end);
    double value = 0.0;
    // from_chars reads no sign and is locale-independent.
    const auto [end, error] =
        std::from_chars(text.data() + scan.start, text.data() + scan.end, value, std::chars_format::general);
    (void)end;
    if (error == std::errc::result_out_of_range) {
        if (TooLarge(text, scan)) {
            reading.status = NumberReading<double>::kOutOfRange;
            // For negative input this becomes -HUGE_VAL once the sign is applied below.
            value = HUGE_VAL;
        } else {
            // Underflow keeps status kNumber and reads as zero; the sign below turns "-1e-400"
            // into -0.0.
            value = 0.0;
        }
    }
    reading.value = negative ? -value : value;
    return reading;
}

}  // namespace

template <typename T>
NumberReading<T> StrictNumber(std::string_view text) {
    if constexpr (std::is_same_v<T, double>) {
        return ReadDecimal(text);
    } else {
        return ReadInteger<T>(text);
    }
}

template <typename T>
bool NumberReading<T>::IsWhole() const {
    // Trailing white space is allowed, so "12  " is whole and "12x" is not.
    return status == kNumber && SkipSpace(rest, 0) == rest.size();
}

template <typename T>
T NumberReading<T>::ValueOrThrow() const {
    // The messages match std::stod's, so callers that caught its errors see the same exceptions.
    if (status == kNoNumber) throw std::invalid_argument("invalid stod argument");
    if (status == kOutOfRange) throw std::out_of_range("stod argument out of range");
    return value;
}

template struct NumberReading<int32_t>;
template struct NumberReading<int64_t>;
template struct NumberReading<double>;
template NumberReading<int32_t> StrictNumber(std::string_view text);
template NumberReading<int64_t> StrictNumber(std::string_view text);
template NumberReading<double> StrictNumber(std::string_view text);

}  // namespace keelson
