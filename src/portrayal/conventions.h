// Conventions shared by every presentation rule: whole-text attribute
// comparison, decoded value lists, and rule tables with the one interpreter
// that runs them. The integer and number value of an attribute text are its
// lenient readings (LenientNumber<int32_t> and LenientNumber<double>).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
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
// Rule tables. A rule is an array of rows, each a class acronym, a condition
// (tests of attribute texts joined by "and") and a result; consecutive rows
// with the same class form that class's block. The block whose class equals
// the acronym runs; its first row whose condition holds decides.
//
// Rows are written in one of two ways, as the tables they come from read:
//   by condition:  {"SBDARE", Is("WATLEV", "4") && Is("NATSUR", {"11", "14"}), 1}
//   by column:     ColumnTable("BCNCAR", {"BCNSHP", "COLOUR"}, {
//                      {{"3", "2,6,2"}, 12},
//                      {{_,   _},       2},  // otherwise
//                  })
// where a column table's cell i tests the attribute of column i and `_`
// leaves it untested.

inline constexpr std::size_t kCellTextBytes = 38;  // the texts of one cell, each ended by a zero byte
inline constexpr std::size_t kMaxTests = 4;        // tests one condition may join

// One test of one attribute text: a cell of a table.
struct Cell {
    enum Kind : uint8_t {
        kAny,         // not tested
        kIs,          // the whole text equals one of the cell's texts
        kHasValue,    // the text is not empty
        kHasNoValue,  // the text is empty
        kIntegerIn,   // the integer value of the text lies in [low, high]
        kNumberAbove  // the text is not empty and its number value is greater than `above`
    };
    Kind kind = kAny;
    uint8_t count = 0;                         // texts of kIs
    std::array<char, kCellTextBytes> texts{};  // back to back, each ended by a zero byte
    int32_t low = 0, high = 0;
    double above = 0.0;

    constexpr Cell() = default;
    // Implicit so that a column table's row reads {"3", "2,6,2"}.
    constexpr Cell(const char* text) : kind(kIs) { Add(text); }  // NOLINT

    // Appends one more text that the attribute text may equal.
    constexpr void Add(const char* text) {
        std::size_t used = 0;
        for (uint8_t i = 0; i < count; ++used) i += texts[used] == '\0';
        for (;; ++text) {
            if (used == kCellTextBytes) throw "Cell: the texts exceed kCellTextBytes";
            texts[used++] = *text;
            if (*text == '\0') break;
        }
        ++count;
    }

    bool Holds(std::string_view text) const;
};

// The untested cell of a column table.
inline constexpr Cell _{};

// A cell that holds when the text is not empty.
inline constexpr Cell kHasValue = [] {
    Cell cell;
    cell.kind = Cell::kHasValue;
    return cell;
}();

// A cell that holds when the text equals one of `texts`.
template <typename... Texts>
constexpr Cell Or(const char* first, Texts... more) {
    static_assert(sizeof...(Texts) >= 1, "Or(): two texts or more");
    Cell cell(first);
    (cell.Add(more), ...);
    return cell;
}

// A cell of a named attribute.
struct Test {
    const char* attribute = nullptr;
    Cell cell;
};

// Tests joined by "and"; no tests at all is the *otherwise* row.
struct Condition {
    std::array<Test, kMaxTests> tests{};
    uint8_t count = 0;

    constexpr Condition() = default;
    constexpr Condition(const Test& test) : count(1) { tests[0] = test; }  // NOLINT: implicit on purpose
};

constexpr Test Is(const char* attribute, std::initializer_list<const char*> texts) {
    Test test{attribute, {}};
    test.cell.kind = Cell::kIs;
    for (const char* text : texts) test.cell.Add(text);
    if (test.cell.count == 0) throw "Is(): one text or more";
    return test;
}
constexpr Test Is(const char* attribute, const char* text) { return {attribute, Cell(text)}; }

constexpr Test HasValue(const char* attribute) { return {attribute, kHasValue}; }

constexpr Test HasNoValue(const char* attribute) {
    Test test{attribute, {}};
    test.cell.kind = Cell::kHasNoValue;
    return test;
}

// The integer value of the attribute lies in low..high (both included).
constexpr Test IntegerIn(const char* attribute, int32_t low, int32_t high) {
    Test test{attribute, {}};
    test.cell.kind = Cell::kIntegerIn;
    test.cell.low = low;
    test.cell.high = high;
    return test;
}

// The attribute has a value and its number value is greater than `above`.
constexpr Test NumberAbove(const char* attribute, double above) {
    Test test{attribute, {}};
    test.cell.kind = Cell::kNumberAbove;
    test.cell.above = above;
    return test;
}

constexpr Condition operator&&(Condition left, const Test& right) {
    if (left.count >= kMaxTests) throw "Condition: more than kMaxTests tests";
    left.tests[left.count++] = right;
    return left;
}
constexpr Condition operator&&(const Test& left, const Test& right) { return Condition(left) && right; }

inline constexpr Condition kOtherwise{};

// The six bytes of a class acronym as one number, for quick comparison; 0
// for a text of any other length.
constexpr uint64_t ClassKey(std::string_view acronym) {
    if (acronym.size() != 6) return 0;
    uint64_t key = 0;
    for (char c : acronym) key = key << 8 | static_cast<unsigned char>(c);
    return key;
}

template <typename Result>
struct Row {
    constexpr Row() = default;
    constexpr Row(const char* rowClass, const Condition& condition, const Result& result)
        : klass(rowClass), key(ClassKey(rowClass)), when(condition), then(result) {}

    const char* klass = "";  // the block's six-character class acronym
    uint64_t key = 0;        // ClassKey(klass)
    Condition when;
    Result then{};
};

// A row of a column table: one cell per column.
template <std::size_t Columns, typename Result = int32_t>
struct ColumnRow {
    std::array<Cell, Columns> cells;
    Result then;
};

// The rows of one class's block from a table with a column per attribute.
template <std::size_t Columns, std::size_t N, typename Result = int32_t>
constexpr std::array<Row<Result>, N> ColumnTable(const char* klass, const char* const (&columns)[Columns],
                                                 const ColumnRow<Columns, Result> (&rows)[N]) {
    std::array<Row<Result>, N> table{};
    for (std::size_t i = 0; i < N; ++i) {
        Condition when;
        for (std::size_t column = 0; column < Columns; ++column) {
            if (rows[i].cells[column].kind != Cell::kAny) when = when && Test{columns[column], rows[i].cells[column]};
        }
        table[i] = Row<Result>(klass, when, rows[i].then);
    }
    return table;
}

// The attribute texts of one feature as the rows of one block ask for them:
// each attribute is read once.
class FeatureTexts {
public:
    FeatureTexts(const RuleContext& context, const Feature& feature) : context_(context), feature_(feature) {}

    const std::string& Text(const char* acronym);

private:
    static constexpr std::size_t kKept = 8;  // distinct attributes kept; more are read again

    const RuleContext& context_;
    const Feature& feature_;
    std::array<const char*, kKept> acronyms_{};
    std::array<std::string, kKept> texts_;
    std::size_t kept_ = 0;
    std::string unkept_;
};

bool Holds(const Condition& condition, FeatureTexts& texts);

// The result of the first row of `acronym`'s block whose condition holds;
// nullptr when no block has that class or no row of the block holds.
template <typename Rows>
auto FirstMatch(const Rows& rows, std::string_view acronym, const RuleContext& context, const Feature& feature)
    -> decltype(&std::begin(rows)->then) {
    const uint64_t key = ClassKey(acronym);
    if (key == 0) return nullptr;  // not six characters: no class
    auto row = std::begin(rows);
    const auto end = std::end(rows);
    while (row != end && row->key != key) ++row;
    FeatureTexts texts(context, feature);
    for (; row != end && row->key == key; ++row) {
        if (Holds(row->when, texts)) return &row->then;
    }
    return nullptr;
}

// Table checks for static_assert: every class is six characters long and the
// rows of one class are consecutive (so the keys of the blocks are distinct).
template <typename Rows>
constexpr bool BlocksAreWellFormed(const Rows& rows) {
    const std::size_t n = std::size(rows);
    for (std::size_t i = 0; i < n; ++i) {
        if (std::string_view(rows[i].klass).size() != 6) return false;
        if (i == 0 || std::string_view(rows[i].klass) == rows[i - 1].klass) continue;
        for (std::size_t j = 0; j < i; ++j) {
            if (std::string_view(rows[j].klass) == rows[i].klass) return false;
        }
    }
    return true;
}

}  // namespace keelson::rules
