// First-match rule tables for the point category blocks. A block is a list of
// attribute acronyms (the columns) and rows of cells, one per column, plus a
// category. A cell is either not tested (`_`), one or more whole texts
// ("3", Or("5", "7")) or kHasValue. Rows are tried top to bottom; the first
// whose every cell holds gives the category. An *otherwise* row is a row of
// untested cells.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "portrayal/rule_context.h"

namespace keelson::point_table {

inline constexpr size_t kMaxAlternatives = 6;

struct Cell {
    enum class Test : uint8_t { kNone, kText, kHasValue };

    Test test = Test::kNone;
    uint8_t count = 0;
    std::array<const char*, kMaxAlternatives> texts{};

    constexpr Cell() = default;
    // Implicit so that a row reads {"3", "2,6,2"}.
    constexpr Cell(const char* text) : test(Test::kText), count(1), texts{text} {}  // NOLINT

    // Whole-text comparison: no trimming, no case folding, no list splitting.
    bool Holds(std::string_view value) const {
        switch (test) {
            case Test::kNone:
                return true;
            case Test::kHasValue:
                return !value.empty();
            case Test::kText:
                for (size_t i = 0; i < count; ++i) {
                    if (value == texts[i]) return true;
                }
                return false;
        }
        return false;
    }
};

// The empty cell: the column is not tested in this row.
inline constexpr Cell _{};

inline constexpr Cell kHasValue = [] {
    Cell cell;
    cell.test = Cell::Test::kHasValue;
    return cell;
}();

// A cell that holds when the text equals one of `texts`.
template <typename... Texts>
constexpr Cell Or(Texts... texts) {
    static_assert(sizeof...(Texts) >= 2 && sizeof...(Texts) <= kMaxAlternatives);
    Cell cell;
    cell.test = Cell::Test::kText;
    cell.count = static_cast<uint8_t>(sizeof...(Texts));
    cell.texts = {texts...};
    return cell;
}

template <size_t N>
struct Row {
    std::array<Cell, N> cells;
    int32_t category;
};

template <size_t N>
using Columns = std::array<const char*, N>;

// The category of the first row that holds for `feature`, or none when no row
// does (a table without an *otherwise* row).
template <size_t N, size_t R>
std::optional<int32_t> FirstMatch(const RuleContext& context, const Feature& feature,
                                  const Columns<N>& columns, const Row<N> (&rows)[R]) {
    std::array<std::string, N> values;
    for (size_t i = 0; i < N; ++i) values[i] = context.AttributeValue(feature, columns[i]);
    for (const Row<N>& row : rows) {
        bool holds = true;
        for (size_t i = 0; i < N && holds; ++i) holds = row.cells[i].Holds(values[i]);
        if (holds) return row.category;
    }
    return std::nullopt;
}

}  // namespace keelson::point_table
