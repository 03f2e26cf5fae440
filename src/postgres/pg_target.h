// Which database a target string names, by the one rule the converter and
// the tile reader share.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace keelson {

// A postgresql:// or postgres:// URI, or a libpq keyword string
// ("host=... dbname=..."), names a PostgreSQL database; anything else is a
// SQLite file.
bool IsPostgresTarget(const std::string& target);
// The keywords and values a connection string (URI or keywords) gives, as
// libpq reads them, in libpq's order; nullopt when libpq cannot read it.
using ConninfoValues = std::vector<std::pair<std::string, std::string>>;
std::optional<ConninfoValues> ParseConninfo(const std::string& target);
// The connection as it may be printed: everything but the password.
std::string PrintableTarget(const std::string& target);

}  // namespace keelson
