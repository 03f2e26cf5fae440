// Attribute texts read as numbers where a text that is no number must end
// the chart (ORIENT of the marker layer, DRVAL1/DRVAL2 of the depth layers).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace keelson {

// std::stod's reading: leading white space skipped, the longest prefix that
// is a number read, the rest ignored. Throws std::invalid_argument("invalid
// stod argument") when no number starts the text and std::out_of_range("stod
// argument out of range") when it is out of the range of a double. Always
// read in the C locale: a host that set a decimal comma must not turn 12.5
// into 12.
double StringToDouble(const std::string& text);

// An attribute text that holds a positive integer (digits, blanks around them
// allowed), as SCAMIN must; none for anything else: empty, zero, a sign, a
// fraction, a list, a value beyond int64.
std::optional<int64_t> PositiveInteger(std::string_view text);

}  // namespace keelson
