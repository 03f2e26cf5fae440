// The one place that knows both database targets: the driver asks it for
// the handler of a database argument and then talks to the handler through
// its interface alone.
#pragma once

#include <memory>
#include <string>

#include "db/db_handler.h"

namespace keelson {

// The handler for `database`: PostGIS for a PostgreSQL connection string
// (postgres/pg_target.h), a SpatiaLite file otherwise. Not yet opened (InitDB).
std::unique_ptr<DBH_Base> OpenTarget(const std::string& database);

// Whether `database` takes several writers at once, each chart in a
// transaction of its own (PostGIS; a SpatiaLite file has one writer).
bool TakesConcurrentWriters(const std::string& database);

}  // namespace keelson
