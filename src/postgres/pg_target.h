// Which database a target string names, by the one rule the converter and
// the tile reader share.
#pragma once

#include <string>

namespace keelson {

// A postgresql:// or postgres:// URI, or a libpq keyword string
// ("host=... dbname=..."), names a PostgreSQL database; anything else is a
// SQLite file.
bool IsPostgresTarget(const std::string& target);
// The connection as it may be printed: everything but the password.
std::string PrintableTarget(const std::string& target);

}  // namespace keelson
