// The string members of a FEATURE_ATTRIBUTES text, read by the tile maker
// where the database cannot pick them out itself (PostgreSQL's jsonb or
// text column, read as text).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace keelson::tiles {

// The members `names` of the JSON object `json`, each its string value or
// none (missing, or not a string); a later member of the same name wins, as
// in jsonb. Every entry is none when the text is not one JSON object: a
// damaged row reads as one without attributes.
std::vector<std::optional<std::string>> ObjectStrings(std::string_view json, const std::vector<std::string_view>& names);

}  // namespace keelson::tiles
