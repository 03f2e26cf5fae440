#include "portrayal/conventions.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <string>

namespace keelson::rules {
namespace {

// White space as the C locale's isspace sees it; attribute texts are read the
// same way whatever locale the host process set.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::size_t SkipSpace(std::string_view text, std::size_t pos) {
    while (pos < text.size() && IsSpace(text[pos])) ++pos;
    return pos;
}

}  // namespace

int IntegerValue(std::string_view text) {
    std::size_t pos = SkipSpace(text, 0);
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    // Accumulate towards the sign so INT_MIN is reachable; saturate instead
    // of overflowing on long digit strings.
    int value = 0;
    for (; pos < text.size() && IsDigit(text[pos]); ++pos) {
        int digit = text[pos] - '0';
        if (negative) {
            value = value < (INT_MIN + digit) / 10 ? INT_MIN : value * 10 - digit;
        } else {
            value = value > (INT_MAX - digit) / 10 ? INT_MAX : value * 10 + digit;
        }
    }
    return value;
}

double NumberValue(std::string_view text) {
    std::size_t pos = SkipSpace(text, 0);
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    // Scan the decimal number: digits [. digits] or . digits, then an
    // exponent only when digits follow the 'e'.
    const std::size_t start = pos;
    std::size_t integerDigits = 0, fractionDigits = 0;
    while (pos < text.size() && IsDigit(text[pos])) ++pos, ++integerDigits;
    if (pos < text.size() && text[pos] == '.') {
        std::size_t after = pos + 1;
        while (after < text.size() && IsDigit(text[after])) ++after, ++fractionDigits;
        if (integerDigits > 0 || fractionDigits > 0) pos = after;
    }
    if (integerDigits == 0 && fractionDigits == 0) return 0.0;
    const std::size_t mantissaEnd = pos;
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        std::size_t after = pos + 1;
        if (after < text.size() && (text[after] == '+' || text[after] == '-')) ++after;
        if (after < text.size() && IsDigit(text[after])) {
            while (after < text.size() && IsDigit(text[after])) ++after;
            pos = after;
        }
    }

    const char* first = text.data() + start;
    const char* last = text.data() + pos;
    double value = 0.0;
    auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
    if (error == std::errc::result_out_of_range) {
        // Overflow or underflow: decide by the decimal magnitude of the number.
        long magnitude = 0;  // position of the leading significant digit
        bool nonzero = false;
        long place = static_cast<long>(integerDigits);
        for (const char* p = first; p < text.data() + mantissaEnd; ++p) {
            if (*p == '.') continue;
            if (*p != '0') {
                nonzero = true;
                magnitude = place;
                break;
            }
            --place;
        }
        long exponent = 0;
        bool exponentNegative = false;
        for (const char* p = text.data() + mantissaEnd + 1; p < last; ++p) {
            if (*p == '-') exponentNegative = true;
            if (IsDigit(*p) && exponent < 100000) exponent = exponent * 10 + (*p - '0');
        }
        if (exponentNegative) exponent = -exponent;
        value = nonzero && magnitude + exponent > 0 ? HUGE_VAL : 0.0;
    } else if (error != std::errc() || end != last) {
        value = 0.0;  // cannot happen for a scanned decimal number
    }
    return negative ? -value : value;
}

bool Cell::Holds(std::string_view text) const {
    switch (kind) {
        case kAny:
            return true;
        case kIs: {
            const char* candidate = texts.data();
            for (uint8_t i = 0; i < count; ++i) {
                std::size_t n = 0;
                while (n < text.size() && candidate[n] != '\0' && candidate[n] == text[n]) ++n;
                if (n == text.size() && candidate[n] == '\0') return true;
                while (candidate[n] != '\0') ++n;
                candidate += n + 1;
            }
            return false;
        }
        case kHasValue:
            return !text.empty();
        case kHasNoValue:
            return text.empty();
        case kIntegerIn: {
            const int value = IntegerValue(text);
            return value >= low && value <= high;
        }
        case kNumberAbove:
            return !text.empty() && NumberValue(text) > above;
    }
    return false;
}

const std::string& FeatureTexts::Text(const char* acronym) {
    for (std::size_t i = 0; i < kept_; ++i) {
        if (acronyms_[i] == acronym || std::string_view(acronyms_[i]) == acronym) return texts_[i];
    }
    if (kept_ == kKept) return unkept_ = context_.AttributeValue(feature_, acronym);
    acronyms_[kept_] = acronym;
    texts_[kept_] = context_.AttributeValue(feature_, acronym);
    return texts_[kept_++];
}

bool Holds(const Condition& condition, FeatureTexts& texts) {
    for (std::size_t i = 0; i < condition.count; ++i) {
        const Test& test = condition.tests[i];
        if (!test.cell.Holds(texts.Text(test.attribute))) return false;
    }
    return true;
}

}  // namespace keelson::rules
