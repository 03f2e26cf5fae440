// Pieces the PostGIS handler's files share: message and text forms, and the
// lock that serialises schema changes between converters.
#pragma once

#include <string>
#include <string_view>

#include "layers/columns.h"
#include "postgres/pg_client.h"

namespace keelson {

// Held while the schema is checked and created (to the transaction's end):
// two converters starting at once would otherwise both try CREATE TABLE and
// one would fail.
inline constexpr const char* kSchemaLock = "SELECT pg_advisory_xact_lock(7262551180366132001)";

// CHART_COVERAGE as db/chart_coverage.h describes it.
inline constexpr const char* kCreatePgChartCoverage =
    "CREATE TABLE IF NOT EXISTS \"CHART_COVERAGE\" (\"CHARTID\" bigint PRIMARY KEY, \"CSCL\" bigint, "
    "\"INTU\" bigint, \"SOURCE\" text, \"Geometry\" geometry(MultiPolygon, 4326))";
inline constexpr const char* kIndexPgChartCoverage =
    "CREATE INDEX IF NOT EXISTS \"idx_CHART_COVERAGE_Geometry\" ON \"CHART_COVERAGE\" USING GIST (\"Geometry\")";
// FEATURE_ATTRIBUTES (db/layer_sink.h): its key is the primary key. The
// attributes are jsonb, so a text that is not JSON cannot be stored; a
// database made before keeps its text column, which the writer fills and the
// tile reader reads as well.
inline constexpr const char* kCreatePgFeatureAttributes =
    "CREATE TABLE IF NOT EXISTS \"FEATURE_ATTRIBUTES\" (\"CHARTID\" bigint NOT NULL, \"RCID\" bigint NOT NULL, "
    "\"OBJL\" bigint, \"ACRONYM\" text, \"ATTRIBUTES\" jsonb, PRIMARY KEY (\"CHARTID\", \"RCID\"))";
inline constexpr const char* kPgAttributesColumn = "ATTRIBUTES";
// FEATURE_COLLECTION (layers/layer_schema.h): its key, and an index by member.
inline constexpr const char* kCreatePgFeatureCollection =
    "CREATE TABLE IF NOT EXISTS \"FEATURE_COLLECTION\" (\"CHARTID\" bigint NOT NULL, \"RCID\" bigint NOT NULL, "
    "\"OBJL\" bigint, \"ACRONYM\" text, \"OBJNAM\" text, \"SEQ\" bigint NOT NULL, \"RIND\" bigint, "
    "\"MEMBER_LNAM\" text, \"MEMBER_RCID\" bigint, \"MEMBER_OBJL\" bigint, \"MEMBER_ACRONYM\" text, "
    "PRIMARY KEY (\"CHARTID\", \"RCID\", \"SEQ\"))";
inline constexpr const char* kIndexPgFeatureCollection =
    "CREATE INDEX IF NOT EXISTS \"idx_FEATURE_COLLECTION_MEMBER\" ON \"FEATURE_COLLECTION\" "
    "(\"CHARTID\", \"MEMBER_RCID\")";

// A layer column's PostgreSQL type: SQLite's INTEGER holds 64 bits.
inline const char* PgType(ColumnType type) {
    switch (type) {
        case ColumnType::kInteger:
            return "bigint";
        case ColumnType::kDouble:
            return "double precision";
        case ColumnType::kText:
            return "text";
    }
    return "text";
}

// Text as the database takes it: valid UTF-8 unchanged, anything else read
// as ISO 8859-1 (what S-57's lexical level 1 text is).
std::string ValidUtf8(std::string_view text);

}  // namespace keelson
