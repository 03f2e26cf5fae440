// Sizes the ISO 8211 reader relies on and the bounds it puts on what a file
// may claim, so that a lying length fails cleanly instead of allocating.
#pragma once

#include <cstddef>
#include <cstdint>

namespace keelson {

inline constexpr size_t kLeaderSize = 24;
// Largest record (and so field or fixed-width value) the reader accepts.
inline constexpr int32_t kMaxRecordBytes = 100000000;
// Format controls: deepest nesting of groups and longest expansion.
inline constexpr int kMaxFormatNesting = 32;
inline constexpr size_t kMaxExpandedFormat = size_t{1} << 20;

}  // namespace keelson
