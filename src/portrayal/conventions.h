// Conventions shared by every presentation rule: whole-text attribute
// comparison, the integer and number value of an attribute text, decoded
// value lists, and the blocks-and-rows layout of rule tables.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "portrayal/rule_context.h"

namespace keelson::rules {

// True when `text` equals one of `candidates` exactly (no trimming, no
// folding: "04", " 4" and "3,4" are not "4").
inline bool IsOneOf(std::string_view text, std::initializer_list<std::string_view> candidates) {
    for (std::string_view candidate : candidates) {
        if (text == candidate) return true;
    }
    return false;
}

// The optionally signed decimal integer at the start of `text` after leading
// white space; 0 when there is none ("2,3" reads 2, "2.7" reads 2). Values
// beyond the range of int saturate at INT_MIN / INT_MAX.
int IntegerValue(std::string_view text);

// The decimal floating-point number at the start of `text` after leading
// white space; 0 when there is none. Only decimal notation is read (no hex,
// "inf" or "nan"); a magnitude beyond double gives +-HUGE_VAL.
double NumberValue(std::string_view text);

// ---------------------------------------------------------------------------
// Value lists (the result of DecodeValueList): codes followed by a zero code.

// The codes of a decoded list that take part in tests: those before the first
// zero code.
inline std::string_view ListCodes(std::string_view list) {
    return list.substr(0, list.find('\0'));
}

// A constant set of eight-bit codes.
class CodeSet {
public:
    constexpr CodeSet(std::initializer_list<int> codes) {
        for (int code : codes) bits_[(code & 0xFF) >> 6] |= uint64_t{1} << (code & 63);
    }
    constexpr bool Has(unsigned char code) const { return (bits_[code >> 6] >> (code & 63)) & 1U; }

private:
    std::array<uint64_t, 4> bits_{};
};

// A decoded list meets a set when one of its codes before the zero code is
// in the set.
inline bool Meets(std::string_view list, const CodeSet& set) {
    for (char code : ListCodes(list)) {
        if (set.Has(static_cast<unsigned char>(code))) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Rule tables. A rule is an array of rows; consecutive rows with the same
// class acronym form that class's block. The block whose class equals the
// acronym runs; its first row whose condition holds decides.

inline constexpr std::size_t kMaxTexts = 12;  // texts one test may name
inline constexpr std::size_t kMaxTests = 3;   // tests one condition may join

// One test of one attribute text.
struct Test {
    enum Kind : uint8_t {
        kIs,          // the whole text equals one of `texts`
        kHasValue,    // the text is not empty
        kHasNoValue,  // the text is empty
        kIntegerIn,   // IntegerValue(text) lies in [low, high]
        kNumberAbove  // the text is not empty and NumberValue(text) > above
    };
    const char* attribute = nullptr;
    Kind kind = kIs;
    uint8_t count = 0;
    std::array<const char*, kMaxTexts> texts{};
    int low = 0, high = 0;
    double above = 0.0;
};

// Tests joined by "and"; no tests at all is the *otherwise* row.
struct Condition {
    std::array<Test, kMaxTests> tests{};
    uint8_t count = 0;

    constexpr Condition() = default;
    constexpr Condition(const Test& test) : count(1) { tests[0] = test; }  // NOLINT: implicit on purpose
};

constexpr Test Is(const char* attribute, std::initializer_list<const char*> texts) {
    Test test;
    test.attribute = attribute;
    test.kind = Test::kIs;
    if (texts.size() == 0 || texts.size() > kMaxTexts) throw "Is(): 1 to kMaxTexts texts";
    for (const char* text : texts) test.texts[test.count++] = text;
    return test;
}
constexpr Test Is(const char* attribute, const char* text) { return Is(attribute, {text}); }

constexpr Test HasValue(const char* attribute) {
    Test test;
    test.attribute = attribute;
    test.kind = Test::kHasValue;
    return test;
}

constexpr Test HasNoValue(const char* attribute) {
    Test test;
    test.attribute = attribute;
    test.kind = Test::kHasNoValue;
    return test;
}

// The integer value of the attribute lies in low..high (both included).
constexpr Test IntegerIn(const char* attribute, int low, int high) {
    Test test;
    test.attribute = attribute;
    test.kind = Test::kIntegerIn;
    test.low = low;
    test.high = high;
    return test;
}

// The attribute has a value and its number value is greater than `above`.
constexpr Test NumberAbove(const char* attribute, double above) {
    Test test;
    test.attribute = attribute;
    test.kind = Test::kNumberAbove;
    test.above = above;
    return test;
}

constexpr Condition operator&&(Condition left, const Test& right) {
    if (left.count >= kMaxTests) throw "Condition: more than kMaxTests tests";
    left.tests[left.count++] = right;
    return left;
}
constexpr Condition operator&&(const Test& left, const Test& right) { return Condition(left) && right; }

inline constexpr Condition kOtherwise{};

template <typename Result>
struct Row {
    const char* klass;  // the block's six-character class acronym
    Condition when;
    Result then;
};

bool Holds(const Test& test, const RuleContext& context, const Feature& feature);
bool Holds(const Condition& condition, const RuleContext& context, const Feature& feature);

// The result of the first row of `acronym`'s block whose condition holds;
// nullptr when no block has that class or no row of the block holds.
template <typename Result, std::size_t N>
const Result* FirstMatch(const Row<Result> (&rows)[N], std::string_view acronym,
                         const RuleContext& context, const Feature& feature) {
    std::size_t index = 0;
    while (index < N && acronym != rows[index].klass) ++index;
    for (; index < N && acronym == rows[index].klass; ++index) {
        if (Holds(rows[index].when, context, feature)) return &rows[index].then;
    }
    return nullptr;
}

// Table checks for static_assert: every class is six characters long and the
// rows of one class are consecutive (so the keys of the blocks are distinct).
template <typename Result, std::size_t N>
constexpr bool BlocksAreWellFormed(const Row<Result> (&rows)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
        if (std::string_view(rows[i].klass).size() != 6) return false;
        if (i == 0 || std::string_view(rows[i].klass) == rows[i - 1].klass) continue;
        for (std::size_t j = 0; j < i; ++j) {
            if (std::string_view(rows[j].klass) == rows[i].klass) return false;
        }
    }
    return true;
}

}  // namespace keelson::rules
