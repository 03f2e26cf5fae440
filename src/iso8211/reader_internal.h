// Internals of the ISO 8211 reader: the sizes it relies on, the bounds it
// puts on what a file may claim (so that a lying length fails cleanly
// instead of allocating), and tag comparison.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace keelson {

inline constexpr size_t kLeaderSize = 24;
// Largest record (and so field or fixed-width value) the reader accepts.
inline constexpr int32_t kMaxRecordBytes = 100000000;
// Format controls: deepest nesting of groups and longest expansion.
inline constexpr int kMaxFormatNesting = 32;
inline constexpr size_t kMaxExpandedFormat = size_t{1} << 20;
// Directory entries whose definitions a record remembers for the next one.
inline constexpr size_t kMaxDefinitionHints = 64;

// Tags are a few characters: a plain loop beats a call to memcmp.
inline bool SameTag(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

}  // namespace keelson
