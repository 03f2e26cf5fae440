// Attribute texts that must hold a positive integer (SCAMIN, CATCOV).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace keelson {

// An attribute text that holds a positive integer (digits, white space
// around them allowed), as SCAMIN must; none for anything else: empty, zero,
// a sign, a fraction, a list, a value beyond int64.
std::optional<int64_t> PositiveInteger(std::string_view text);

}  // namespace keelson
