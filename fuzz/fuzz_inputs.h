// How the update and pipeline targets read one input: a base cell, then
// zero or more update files, each after the separator
//
//   BASE [SEPARATOR UPDATE1 [SEPARATOR UPDATE2 ...]]
//
// An empty base stands for the fixed small base cell of the update tests
// (support/update_base_cell.h). Without a separator the input is a cell
// alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace keelson::fuzz {

inline constexpr std::string_view kUpdateSeparator = "\x1e\x1e" "KEELSON-UPDATE" "\x1e\x1e";
// Update files beyond these stay part of the last one.
inline constexpr size_t kMaxUpdates = 9;

struct SplitInput {
    std::string_view base;
    std::vector<std::string_view> updates;
};

inline SplitInput Split(const uint8_t* data, size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    SplitInput input;
    size_t at = rest.find(kUpdateSeparator);
    input.base = rest.substr(0, at);
    while (at != std::string_view::npos) {
        rest.remove_prefix(at + kUpdateSeparator.size());
        at = input.updates.size() + 1 < kMaxUpdates ? rest.find(kUpdateSeparator) : std::string_view::npos;
        input.updates.push_back(rest.substr(0, at));
    }
    return input;
}

// The input that Split reads as `base` followed by `updates`.
inline std::string Join(std::string_view base, const std::vector<std::string>& updates) {
    std::string out(base);
    for (const std::string& update : updates) {
        out += kUpdateSeparator;
        out += update;
    }
    return out;
}

}  // namespace keelson::fuzz
