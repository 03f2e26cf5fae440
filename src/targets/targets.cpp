/*
 * Picks the handler for a database argument: PostGIS when IsPostgresTarget accepts it, SpatiaLite
 * otherwise. Only PostgreSQL targets are reported as taking concurrent writers.
 */
#include "targets/targets.h"

#include "db/printed_lines.h"
#include "pg/pg_handler.h"
#include "postgres/pg_target.h"
#include "spatialite/spatialite_handler.h"

namespace keelson {

std::unique_ptr<DBH_Base> OpenTarget(const std::string& database) {
    if (IsPostgresTarget(database)) {
        // The PostgreSQL argument is printed through PrintableTarget; the file path below is
        // printed as given.
        PrintLine(LineLevel::kDebug, "[DEBUG] Preparing spatial database: %s\n", PrintableTarget(database).c_str());
        return std::make_unique<DBHandler_PostGIS>();
    }
    PrintLine(LineLevel::kDebug, "[DEBUG] Preparing spatial database: %s\n", database.c_str());
    return std::make_unique<DBHandler_Spatialite>();
}

bool TakesConcurrentWriters(const std::string& database) { return IsPostgresTarget(database); }

}  // namespace keelson
