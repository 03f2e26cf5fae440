// CHART_EDITION in PostgreSQL, with the columns the SQLite target gives it,
// and a chart's removal. Lookups run outside the chart's transaction; the
// writes inside it, where a failure gives the chart up (PostgreSQL aborts
// the transaction at the first error anyway).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>

#include "db/chart_coverage.h"
#include "db/chart_editions.h"
#include "db/layer_sink.h"
#include "db/printed_lines.h"
#include "pg/pg_handler.h"
#include "pg/pg_text.h"

namespace keelson {
namespace {

// A query outside the chart's transaction; null (reported as "<step> SQL
// error: ...", when `report`) when it fails.
PgResult Query(PGconn* conn, const char* step, const std::string& sql, const std::vector<std::string>& parameters,
               bool report = true) {
    // Keeps the per-chart metadata of the PostGIS target. It looks up a chart's registration,
    // coverage and CHART_EDITION row, writes its edition and source files, and deletes its rows
    // from every table. Lookups go through the local Query helper, which only prints failures, and
    // writes go through the handler's Run. CHART_EDITION and CHART_SOURCE may be missing, so each
    // is checked with to_regclass before use, and readers take a missing table as an empty result.
    // The first write creates or widens them under kSchemaLock. RemoveChart clears layer and
    // feature rows first, then the side tables, and the CHART_FILE_NAME row last.
    std::vector<const char*> values;
    // The c_str pointers stay valid because `parameters` outlives the PQexecParams call.
    for (const std::string& parameter : parameters) values.push_back(parameter.c_str());
    // Parameters are sent as text with types inferred by the server, and the result comes back in
    // text format.
    PgResult result(PQexecParams(conn, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                                 nullptr, 0));
    // Only PGRES_TUPLES_OK counts as success, so this helper is meant for statements that return
    // rows.
    if (PQresultStatus(result.get()) == PGRES_TUPLES_OK) return result;
    // With report false, failures are silent, for lookups that are only probing.
    if (!report) return nullptr;
    PrintFailure("%s SQL error: %s\n", step,
                 OneLine(result ? PQresultErrorMessage(result.get()) : PQerrorMessage(conn)).c_str());
    return nullptr;
}

// to_regclass gives NULL instead of raising an error when the table is absent, so the check itself
// cannot fail on a missing table.
constexpr const char* kEditionExists = "SELECT to_regclass('\"CHART_EDITION\"') IS NOT NULL";
constexpr const char* kSourceExists = "SELECT to_regclass('\"CHART_SOURCE\"') IS NOT NULL";

std::string ValueAt(const PGresult* result, int column) {
    // A NULL column reads as an empty string, which atoi later turns into 0.
    return PQgetisnull(result, 0, column) ? std::string() : std::string(PQgetvalue(result, 0, column));
}

}  // namespace

bool DBHandler_PostGIS::EditionsRecorded() {
    const PgResult exists = Query(connection_.get(), kChartEditionTable, kEditionExists, {});
    // A boolean in text format reads "t" or "f".
    return exists && std::strcmp(PQgetvalue(exists.get(), 0, 0), "t") == 0;
}

bool DBHandler_PostGIS::LookUpChart(const ChartIdentity& identity, StoredChart& stored, bool report) {
    stored = StoredChart{};
    // Quiet lookups leave chartName_ as it was.
    if (report) chartName_ = identity.path;  // the chart whose turn it is
    PGconn* conn = connection_.get();
    const int found = FindChart(identity, stored.chartUid, stored.name, &stored.named,
                                [conn, report](const char* sql, const std::vector<std::string>& parameters) {
                                    return Query(conn, "CHART_FILE_NAME", sql, parameters, report);
                                });
    // A negative result means a query failed, and zero means the chart is not registered; in the
    // second case stored is reset so no fields half-filled by FindChart remain.
    if (found < 0) return false;
    if (found == 0) {
        stored = StoredChart{};
        return true;
    }
    stored.registered = true;

    const PgResult covered = Query(conn, kChartCoverageTable,
                                   "SELECT 1 FROM \"CHART_COVERAGE\" WHERE \"CHARTID\" = $1",
                                   {std::to_string(stored.chartUid)}, report);
    if (!covered) return false;
    // covered is true when at least one CHART_COVERAGE row carries this uid.
    stored.covered = PQntuples(covered.get()) > 0;

    const PgResult exists = Query(conn, kChartEditionTable, kEditionExists, {}, report);
    if (!exists) return false;
    // Without a CHART_EDITION table the chart is registered but has no edition, and stored.edition
    // stays as reset.
    if (std::strcmp(PQgetvalue(exists.get(), 0, 0), "t") != 0) return true;
    // By name: a table of an older layout lacks the later columns.
    const PgResult row = Query(conn, kChartEditionTable, "SELECT * FROM \"CHART_EDITION\" WHERE \"CHART_UID\" = $1",
                               {std::to_string(stored.chartUid)}, report);
    if (!row) return false;
    // With no row for this chart the edition likewise stays unset.
    if (PQntuples(row.get()) == 0) return true;
    const PGresult* result = row.get();
    auto text = [result](const char* name) {
        // PQfnumber folds unquoted names to lower case, so the name is quoted to match the
        // upper-case column exactly; -1 means the column is absent and reads as empty.
        const int column = PQfnumber(result, (std::string("\"") + name + "\"").c_str());
        return column < 0 ? std::string() : ValueAt(result, column);
    };
    ChartEdition edition;
    edition.edition = std::atoi(text("EDTN").c_str());
    edition.update = std::atoi(text("UPDN").c_str());
    edition.baseUpdate = std::atoi(text("BASE_UPDN").c_str());
    edition.baseIssueDate = text("BASE_ISDT");
    edition.updateIssueDate = text("UPDN_ISDT");
    edition.applicationDate = text("UADT");
    edition.files = SplitFiles(text("FILES"));
    edition.identities = SplitIdentities(text("FILE_SIZES"), text("FILE_CRCS"), edition.files.size());
    // Only an explicit "0" marks the edition incomplete; NULL or a missing column reads as
    // complete.
    edition.complete = text("COMPLETE") != "0";
    stored.edition = std::move(edition);
    return true;
}

bool DBHandler_PostGIS::WriteChartEdition(int32_t uid, const ChartEdition& edition) {
    // Whether the table is there, and how many of the later columns it has.
    std::string added;
    // Builds a list such as 'X', 'Y' of the added column names for the IN clause below.
    for (const Column& column : kAddedEditionColumns) {
        added += std::string(added.empty() ? "" : ", ") + "'" + column.name + "'";
    }
    const PgResult layout =
        Run(kChartEditionTable, kChartEditionTable,
            std::string("SELECT to_regclass('\"CHART_EDITION\"') IS NOT NULL, (SELECT count(*) FROM pg_attribute WHERE "
                        "attrelid = to_regclass('\"CHART_EDITION\"') AND NOT attisdropped AND attname IN (") +
                added + "))",
            PGRES_TUPLES_OK);
    if (!layout) return false;
    const bool exists = std::strcmp(PQgetvalue(layout.get(), 0, 0), "t") == 0;
    // whole only when all of kAddedEditionColumns are present as undropped columns; with no table
    // the count is 0.
    const bool whole = std::atoi(PQgetvalue(layout.get(), 0, 1)) == static_cast<int>(std::size(kAddedEditionColumns));
    if (!exists || !whole) {
        // Made or completed under the schema lock, in the chart's transaction.
        if (!Run(kChartEditionTable, kChartEditionTable, kSchemaLock, PGRES_TUPLES_OK) ||
            !Run(kChartEditionTable, kChartEditionTable,
                 "CREATE TABLE IF NOT EXISTS \"CHART_EDITION\" (\"CHART_UID\" integer NOT NULL PRIMARY KEY, "
                 "\"EDTN\" bigint, \"UPDN\" bigint, \"BASE_UPDN\" bigint, \"BASE_ISDT\" text, \"UPDN_ISDT\" text, "
                 "\"UADT\" text, \"FILES\" text, \"FILE_SIZES\" text, \"FILE_CRCS\" text, \"COMPLETE\" integer)",
                 PGRES_COMMAND_OK)) {
            return false;
        }
        for (const Column& column : kAddedEditionColumns) {
            if (!Run(kChartEditionTable, kChartEditionTable,
                     std::string("ALTER TABLE \"CHART_EDITION\" ADD COLUMN IF NOT EXISTS \"") + column.name + "\" " +
                         (column.type == ColumnType::kInteger ? "integer" : PgType(column.type)),
                     PGRES_COMMAND_OK)) {
                return false;
            }
        }
    }
    // On conflict the upsert overwrites every column, so rewriting a chart leaves no stale edition
    // values.
    return static_cast<bool>(Run(
        kChartEditionTable, kChartEditionTable,
        "INSERT INTO \"CHART_EDITION\" (\"CHART_UID\", \"EDTN\", \"UPDN\", \"BASE_UPDN\", \"BASE_ISDT\", "
        "\"UPDN_ISDT\", \"UADT\", \"FILES\", \"FILE_SIZES\", \"FILE_CRCS\", \"COMPLETE\") VALUES ($1, $2, $3, $4, "
        "$5, $6, $7, $8, $9, $10, $11) ON CONFLICT (\"CHART_UID\") DO UPDATE SET \"EDTN\" = EXCLUDED.\"EDTN\", "
        "\"UPDN\" = EXCLUDED.\"UPDN\", \"BASE_UPDN\" = EXCLUDED.\"BASE_UPDN\", \"BASE_ISDT\" = EXCLUDED.\"BASE_ISDT\", "
        "\"UPDN_ISDT\" = EXCLUDED.\"UPDN_ISDT\", \"UADT\" = EXCLUDED.\"UADT\", \"FILES\" = EXCLUDED.\"FILES\", "
        "\"FILE_SIZES\" = EXCLUDED.\"FILE_SIZES\", \"FILE_CRCS\" = EXCLUDED.\"FILE_CRCS\", "
        "\"COMPLETE\" = EXCLUDED.\"COMPLETE\"",
        PGRES_COMMAND_OK,
        {std::to_string(uid), std::to_string(edition.edition), std::to_string(edition.update),
         std::to_string(edition.baseUpdate), ValidUtf8(edition.baseIssueDate), ValidUtf8(edition.updateIssueDate),
         ValidUtf8(edition.applicationDate), ValidUtf8(JoinFiles(edition.files)), JoinSizes(edition.identities),
         JoinCrcs(edition.identities), edition.complete ? "1" : "0"}));
}

bool DBHandler_PostGIS::WriteChartSources(int32_t uid, const std::vector<ChartSource>& sources) {
    const std::string uidText = std::to_string(uid);
    const PgResult exists = Run(kChartSourceTable, kChartSourceTable, kSourceExists, PGRES_TUPLES_OK);
    if (!exists) return false;
    // The table is created under the schema lock only when to_regclass finds it missing.
    if (std::strcmp(PQgetvalue(exists.get(), 0, 0), "t") != 0 &&
        (!Run(kChartSourceTable, kChartSourceTable, kSchemaLock, PGRES_TUPLES_OK) ||
         !Run(kChartSourceTable, kChartSourceTable,
              "CREATE TABLE IF NOT EXISTS \"CHART_SOURCE\" (\"CHART_UID\" integer NOT NULL, \"SEQ\" integer NOT NULL, "
              "\"FILE\" text, \"BYTES\" bytea, PRIMARY KEY (\"CHART_UID\", \"SEQ\"))",
              PGRES_COMMAND_OK))) {
        return false;
    }
    // The chart's old rows are removed first, so SEQ can restart at 0 without key conflicts; uid
    // is an integer, so its text needs no quoting.
    if (!Run(kChartSourceTable, kChartSourceTable, "DELETE FROM \"CHART_SOURCE\" WHERE \"CHART_UID\" = " + uidText,
             PGRES_COMMAND_OK)) {
        return false;
    }
    for (size_t seq = 0; seq < sources.size(); ++seq) {
        // Checked before each insert, so no further rows are sent once the chart has failed.
        if (ChartFailed()) return false;
        // The bytes go as a binary parameter, the rest as text.
        const std::string seqText = std::to_string(seq);
        const std::string file = ValidUtf8(sources[seq].file);
        const char* values[] = {uidText.c_str(), seqText.c_str(), file.c_str(), sources[seq].bytes.data()};
        const int lengths[] = {0, 0, 0, static_cast<int>(sources[seq].bytes.size())};
        // Only the fourth parameter is binary, with its length given, so the bytes go through
        // unchanged even when they contain zero bytes or lack a terminator.
        const int formats[] = {0, 0, 0, 1};
        const PgResult inserted(PQexecParams(
            Connection(), "INSERT INTO \"CHART_SOURCE\" (\"CHART_UID\", \"SEQ\", \"FILE\", \"BYTES\") VALUES ($1, $2, $3, $4)",
            4, nullptr, values, lengths, formats, 0));
        if (PQresultStatus(inserted.get()) != PGRES_COMMAND_OK) {
            Fail(kChartSourceTable, kChartSourceTable,
                 OneLine(inserted ? PQresultErrorMessage(inserted.get()) : PQerrorMessage(Connection())));
            return false;
        }
    }
    return true;
}

bool DBHandler_PostGIS::ReadChartSources(int32_t uid, std::vector<ChartSource>& sources) {
    sources.clear();
    PGconn* conn = connection_.get();
    const PgResult exists = Query(conn, kChartSourceTable, kSourceExists, {});
    if (!exists) return false;
    // No table means no sources, which counts as success.
    if (std::strcmp(PQgetvalue(exists.get(), 0, 0), "t") != 0) return true;
    // BYTES in binary form: the bytes as stored.
    const std::string uidText = std::to_string(uid);
    const char* values[] = {uidText.c_str()};
    const PgResult rows(PQexecParams(
        conn, "SELECT \"FILE\", \"BYTES\" FROM \"CHART_SOURCE\" WHERE \"CHART_UID\" = $1 ORDER BY \"SEQ\"", 1,
        nullptr, values, nullptr, nullptr, 1));
    if (PQresultStatus(rows.get()) != PGRES_TUPLES_OK) {
        PrintFailure("%s SQL error: %s\n", kChartSourceTable,
                     OneLine(rows ? PQresultErrorMessage(rows.get()) : PQerrorMessage(conn)).c_str());
        return false;
    }
    for (int i = 0; i < PQntuples(rows.get()); ++i) {
        sources.push_back({std::string(PQgetvalue(rows.get(), i, 0), PQgetlength(rows.get(), i, 0)),
                           std::string(PQgetvalue(rows.get(), i, 1), PQgetlength(rows.get(), i, 1))});
    }
    return true;
}

bool DBHandler_PostGIS::RemoveChartRows(int32_t uid) {
    // Lists the tables of the current schema; only those IsLayerTable accepts are deleted from.
    const PgResult tables = Run("DELETE", "",
                                "SELECT tablename FROM pg_tables WHERE schemaname = current_schema() "
                                "ORDER BY tablename",
                                PGRES_TUPLES_OK);
    if (!tables) return false;
    const std::string uidText = std::to_string(uid);
    for (int i = 0; i < PQntuples(tables.get()); ++i) {
        const std::string table = PQgetvalue(tables.get(), i, 0);
        if (!IsLayerTable(table)) continue;
        const std::string sql =
            "DELETE FROM " + QuotedIdentifier(connection_.get(), table) + " WHERE \"CHARTID\" = " + uidText;
        if (!Run("DELETE", table, sql, PGRES_COMMAND_OK)) {
            return false;
        }
    }
    // The feature attribute and collection rows of the chart go next, keyed by CHARTID like the
    // layers.
    for (const char* table : {kFeatureAttributesTable, kFeatureCollectionTable}) {
        if (!Run("DELETE", table,
                 "DELETE FROM " + QuotedIdentifier(connection_.get(), table) + " WHERE \"CHARTID\" = " + uidText,
                 PGRES_COMMAND_OK)) {
            return false;
        }
    }
    return static_cast<bool>(Run("DELETE", kChartCoverageTable,
                                 "DELETE FROM \"CHART_COVERAGE\" WHERE \"CHARTID\" = " + uidText, PGRES_COMMAND_OK));
}

bool DBHandler_PostGIS::RemoveChart(int32_t uid) {
    // Layer, feature and coverage rows go first, and a failure there stops before the side tables.
    if (!RemoveChartRows(uid)) return false;
    const std::string uidText = std::to_string(uid);
    // The side tables, where they are.
    for (const auto& [table, exists] : {std::pair{kChartEditionTable, kEditionExists},
                                        std::pair{kChartSourceTable, kSourceExists}}) {
        const PgResult present = Run("DELETE", table, exists, PGRES_TUPLES_OK);
        if (!present) return false;
        // A side table is deleted from only when to_regclass finds it, so a target that never
        // stored editions or sources does not fail here.
        if (std::strcmp(PQgetvalue(present.get(), 0, 0), "t") == 0 &&
            !Run("DELETE", table, "DELETE FROM \"" + std::string(table) + "\" WHERE \"CHART_UID\" = " + uidText,
                 PGRES_COMMAND_OK)) {
            return false;
        }
    }
    // The CHART_FILE_NAME row is removed last, after every other table keyed by this uid.
    return static_cast<bool>(Run("DELETE", "CHART_FILE_NAME",
                                 "DELETE FROM \"CHART_FILE_NAME\" WHERE \"CHART_UID\" = " + uidText,
                                 PGRES_COMMAND_OK));
}

}  // namespace keelson
