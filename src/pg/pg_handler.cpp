/*
 * Connects the converter to a PostgreSQL server with PostGIS, prepares the registry and layer
 * tables, and runs each chart's writes as one transaction. InitDB connects, makes sure PostGIS is
 * installed, then builds the tables in a single transaction. BindChart registers the chart and
 * stores its CHART_UID as text, which later statements use as a parameter or inline value. Every
 * per-chart statement goes through Run, and the first failure sets chartFailed_. After that, Run
 * sends nothing more until PgChartWrite::Begin or EnsureTables clears the flag. PgChartWrite ends
 * the transaction: it commits when no failure was noted and rolls back otherwise.
 */
#include "pg/pg_handler.h"

#include <cstdio>
#include <cstring>

#include "db/chart_coverage.h"
#include "db/layer_sink.h"
#include "pg/pg_text.h"

namespace keelson {

// Makes a libpq message fit on one report line. Trailing newlines and spaces are cut and inner
// newlines become spaces. For example, "FATAL: x\nDETAIL: y\n" becomes "FATAL: x DETAIL: y", and a
// null message becomes an empty string.
std::string OneLine(const char* message) {
    std::string text = message == nullptr ? "" : message;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    for (char& c : text) {
        if (c == '\n') c = ' ';
    }
    return text;
}

namespace {

// Lets a unique_ptr release a parsed option array with the libpq call that owns it.
struct ConninfoDeleter {
    void operator()(PQconninfoOption* options) const noexcept { PQconninfoFree(options); }
};
using Conninfo = std::unique_ptr<PQconninfoOption, ConninfoDeleter>;

// Yields null when libpq cannot parse the target. The parser's error text is only freed, never
// reported.
Conninfo Parse(const std::string& target) {
    char* error = nullptr;
    Conninfo options(PQconninfoParse(target.c_str(), &error));
    PQfreemem(error);
    return options;
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

void IgnoreNotice(void* /*arg*/, const char* /*message*/) {}


std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

// Maps declared column types to server types. INTEGER becomes bigint, DOUBLE becomes double
// precision, and any other name falls back to text.
const char* PgType(const std::string& declared) {
    if (declared == "INTEGER") return "bigint";
    if (declared == "DOUBLE") return "double precision";
    return "text";
}

// POINTZ -> POINT and 3 coordinates; the others 2.
std::string BaseType(const char* geometryType, int* dimensions) {
    // For example, "POINTZ" loses its last letter and gives "POINT" with 3 dimensions, while
    // "LINESTRING" keeps its name and 2.
    std::string type = geometryType;
    *dimensions = 2;
    if (type.size() > 1 && type.back() == 'Z' && type != "POLYGON") {
        type.pop_back();
        *dimensions = 3;
    }
    return type;
}

}  // namespace

// URIs are recognised by their scheme alone. A key=value string counts only when libpq parses it
// and one of the listed connection keywords carries a value. For example, "dbname=charts" counts,
// while a plain file path fails at the '=' test before any parsing.
bool IsPostgresTarget(const std::string& target) {
    if (StartsWith(target, "postgresql://") || StartsWith(target, "postgres://")) return true;
    if (target.find('=') == std::string::npos) return false;
    const Conninfo options = Parse(target);
    if (!options) return false;
    for (const PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option) {
        if (option->val == nullptr) continue;
        for (const char* keyword : {"host", "hostaddr", "dbname", "port", "user", "service"}) {
            if (std::strcmp(option->keyword, keyword) == 0) return true;
        }
    }
    return false;
}

// Rebuilds the target as space-separated keyword=value pairs for messages. Options without a value
// are left out, and the password is always dropped, so it never appears in the log.
std::string PrintableTarget(const std::string& target) {
    const Conninfo options = Parse(target);
    if (!options) return "(a PostgreSQL connection string libpq does not understand)";
    std::string printable;
    for (const PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option) {
        if (option->val == nullptr || std::strcmp(option->keyword, "password") == 0) continue;
        if (!printable.empty()) printable += ' ';
        printable += std::string(option->keyword) + "=" + option->val;
    }
    return printable;
}

// Must run after target_ and printable_ are set: the target is passed as the expandable dbname
// value, and printable_ names the database in errors.
bool DBHandler_PostGIS::Connect() {
    // Defaults first, the caller's own settings (expanded from the target)
    // after them win: a connection attempt and a dead peer are given up in
    // bounded time instead of hanging the run.
    const char* keywords[] = {"connect_timeout", "keepalives", "keepalives_idle", "keepalives_interval",
                              "keepalives_count", "tcp_user_timeout", "application_name", "dbname", nullptr};
    // Kept parallel to keywords and null-terminated at the same index. The final 1 asks libpq to
    // expand the dbname entry as a full connection string, so its settings override the defaults
    // listed before it.
    const char* values[] = {"10", "1", "30", "10", "3", "60000", "keelson", target_.c_str(), nullptr};
    connection_.reset(PQconnectdbParams(keywords, values, 1));
    if (connection_ == nullptr || PQstatus(connection_.get()) != CONNECTION_OK) {
        std::printf("[ERROR] Cannot open database %s: %s\n", printable_.c_str(),
                    connection_ ? OneLine(PQerrorMessage(connection_.get())).c_str() : "out of memory");
        return false;
    }
    // Server notices are discarded so that they do not interleave with the converter's own output.
    PQsetNoticeProcessor(connection_.get(), IgnoreNotice, nullptr);
    return true;
}

bool DBHandler_PostGIS::InitDB(const std::string& target) {
    target_ = target;
    printable_ = PrintableTarget(target);
    if (!Connect()) return false;
    std::printf("PostgreSQL server version: %d\n", PQserverVersion(connection_.get()));
    PgResult extension(PQexec(connection_.get(), "SELECT extversion FROM pg_extension WHERE extname = 'postgis'"));
    // The extension is created only when the query succeeds with no rows. A failed first query
    // skips creation and is reported by the check below.
    if (PQresultStatus(extension.get()) == PGRES_TUPLES_OK && PQntuples(extension.get()) == 0) {
        extension.reset(PQexec(connection_.get(), "CREATE EXTENSION IF NOT EXISTS postgis"));
        if (PQresultStatus(extension.get()) != PGRES_COMMAND_OK) {
            std::printf("[ERROR] PostGIS is not available in database %s: %s\n", printable_.c_str(),
                        OneLine(PQresultErrorMessage(extension.get())).c_str());
            return false;
        }
        extension.reset(PQexec(connection_.get(), "SELECT extversion FROM pg_extension WHERE extname = 'postgis'"));
    }
    if (PQresultStatus(extension.get()) != PGRES_TUPLES_OK || PQntuples(extension.get()) != 1) {
        std::printf("[ERROR] Cannot open database %s: %s\n", printable_.c_str(),
                    OneLine(PQerrorMessage(connection_.get())).c_str());
        return false;
    }
    std::printf("PostGIS version: %s\n", PQgetvalue(extension.get(), 0, 0));
    // Tables are built only once PostGIS is confirmed, because the layer tables use its geometry
    // type.
    return EnsureTables();
}

// Creates the registry, the level-10 layer tables and the coverage table inside one transaction
// under kSchemaLock, so concurrent converters do not race on CREATE. Any failure rolls the whole
// set back and leaves tablesPrepared false.
bool DBHandler_PostGIS::EnsureTables() {
    PGconn* conn = connection_.get();
    // Cleared so that a failure left from an earlier chart cannot mark this setup as failed.
    chartFailed_ = false;
    auto exec = [&](const std::string& sql) {
        const PgResult result(PQexec(conn, sql.c_str()));
        if (PQresultStatus(result.get()) == PGRES_COMMAND_OK || PQresultStatus(result.get()) == PGRES_TUPLES_OK) {
            return true;
        }
        std::printf("CREATE TABLE SQL error: %s\n", OneLine(PQresultErrorMessage(result.get())).c_str());
        return false;
    };
    bool ok = exec("BEGIN") && exec(kSchemaLock) &&
              exec("CREATE TABLE IF NOT EXISTS \"CHART_FILE_NAME\" (\"CHART_UID\" integer GENERATED BY DEFAULT "
                   "AS IDENTITY PRIMARY KEY, \"CHART_NAME\" text UNIQUE, \"CHART_SCALE\" bigint, "
                   "\"CHART_LEVEL\" bigint)");
    std::printf("init chart level tables: %s\n", "10");
    for (const LayerSchema& schema : LevelLayers()) {
        if (!ok) break;
        ok = EnsureLayerTable(schema, std::string(schema.prefix) + "10");
    }
    ok = ok && exec(kCreatePgChartCoverage) && exec(kIndexPgChartCoverage);
    if (ok) ok = exec("COMMIT");
    if (!ok) {
        // The ROLLBACK result is freed immediately, and its status is not checked.
        PgResult(PQexec(conn, "ROLLBACK"));
        std::printf("[ERROR] Cannot create the tables in database %s\n", printable_.c_str());
    }
    tablesPrepared = ok;
    return ok;
}

// Uses to_regclass so that an existing table costs one query and is only brought up to date with
// its later columns.
bool DBHandler_PostGIS::EnsureLayerTable(const LayerSchema& schema, const std::string& table) {
    PGconn* conn = connection_.get();
    {
        const std::string sql = "SELECT to_regclass('" + Quoted(table) + "') IS NOT NULL";
        const PgResult exists(PQexec(conn, sql.c_str()));
        if (PQresultStatus(exists.get()) != PGRES_TUPLES_OK) {
            std::printf("CREATE TABLE SQL error: %s\n", OneLine(PQresultErrorMessage(exists.get())).c_str());
            return false;
        }
        if (std::strcmp(PQgetvalue(exists.get(), 0, 0), "t") == 0) return AddLaterColumns(schema, table);
    }
    int dimensions = 2;
    const std::string base = BaseType(schema.geometryType, &dimensions);
    std::string sql = "CREATE TABLE " + Quoted(table) +
                      " (\"PK_UID\" bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY";
    for (const DeclaredColumn& column : DeclaredColumns(schema)) {
        sql += ", " + Quoted(column.name) + " " + PgType(column.type);
    }
    // For example, POINTZ gives geometry(POINTZ, 4326). The UNIQUE key is what lets the sinks' ON
    // CONFLICT DO NOTHING skip rows that are already stored.
    sql += ", \"Geometry\" geometry(" + base + (dimensions == 3 ? "Z" : "") + ", 4326), UNIQUE (";
    bool first = true;
    for (const char* key : KeyColumns(schema)) {
        if (!first) sql += ", ";
        sql += Quoted(key);
        first = false;
    }
    sql += "))";
    // Geometries stored without compression: pglz over coordinates gains
    // little and was the server's largest cost of a chart's rows; uncompressed
    // out-of-line values also let a bounding box be read without the rest.
    const std::string storage = "ALTER TABLE " + Quoted(table) + " ALTER COLUMN \"Geometry\" SET STORAGE EXTERNAL";
    const std::string index = "CREATE INDEX " + Quoted("idx_" + table + "_Geometry") + " ON " + Quoted(table) +
                              " USING GIST (\"Geometry\")";
    // Runs CREATE, storage and index in order and stops at the first failure; the caller's
    // transaction then rolls all of them back.
    for (const std::string& statement : {sql, storage, index}) {
        const PgResult result(PQexec(conn, statement.c_str()));
        if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
            std::printf("CREATE TABLE SQL error: %s\n", OneLine(PQresultErrorMessage(result.get())).c_str());
            return false;
        }
    }
    return true;
}

bool DBHandler_PostGIS::AddLaterColumns(const LayerSchema& schema, const std::string& table) {
    PGconn* conn = connection_.get();
    for (const DeclaredColumn& column : LaterColumns(schema)) {
        // Asked first: ALTER TABLE would lock the table against its readers
        // even when the column is there.
        const char* values[] = {table.c_str(), column.name.c_str()};
        // Table and column names go in as parameters, so no quoting is needed in this lookup.
        const PgResult present(PQexecParams(conn,
                                            "SELECT 1 FROM information_schema.columns WHERE table_schema = "
                                            "current_schema() AND table_name = $1 AND column_name = $2",
                                            2, nullptr, values, nullptr, nullptr, 0));
        if (PQresultStatus(present.get()) != PGRES_TUPLES_OK) {
            std::printf("CREATE TABLE SQL error: %s\n", OneLine(PQresultErrorMessage(present.get())).c_str());
            return false;
        }
        if (PQntuples(present.get()) > 0) continue;
        const std::string sql = "ALTER TABLE " + Quoted(table) + " ADD COLUMN IF NOT EXISTS " + Quoted(column.name) +
                                " " + PgType(column.type);
        const PgResult added(PQexec(conn, sql.c_str()));
        if (PQresultStatus(added.get()) != PGRES_COMMAND_OK) {
            std::printf("CREATE TABLE SQL error: %s\n", OneLine(PQresultErrorMessage(added.get())).c_str());
            return false;
        }
    }
    return true;
}

// Only the first failure of a chart is printed; later ones return at once. The flush makes the
// report appear before any further output from the run.
void DBHandler_PostGIS::Fail(const char* step, const std::string& table, const std::string& message) {
    if (chartFailed_) return;
    chartFailed_ = true;
    const std::string& chartName = chartName_;
    if (table.empty()) {
        std::printf("%s SQL error: %s; rows of chart %s rolled back\n", step, message.c_str(), chartName.c_str());
    } else {
        std::printf("%s SQL error: %s; rows of %s for chart %s rolled back\n", step, message.c_str(),
                    table.c_str(), chartName.c_str());
    }
    std::fflush(stdout);
}

PgResult DBHandler_PostGIS::Run(const char* step, const std::string& table, const std::string& sql,
                                ExecStatusType expected, const std::vector<std::string>& parameters) {
    // Once the chart has failed, nothing more is sent. The transaction is already doomed, and the
    // caller sees the same null as for a fresh failure.
    if (chartFailed_) return nullptr;
    std::vector<const char*> values;
    // The pointers borrow from parameters, which outlives the call. All values go as text and the
    // server infers their types.
    for (const std::string& parameter : parameters) values.push_back(parameter.c_str());
    PgResult result(PQexecParams(connection_.get(), sql.c_str(), static_cast<int>(values.size()), nullptr,
                                 values.data(), nullptr, nullptr, 0));
    if (PQresultStatus(result.get()) != expected) {
        // A null result carries no message of its own, so the connection's error text is used
        // instead.
        Fail(step, table, OneLine(result ? PQresultErrorMessage(result.get()) : PQerrorMessage(connection_.get())));
        return nullptr;
    }
    return result;
}

// Resets the per-chart state before anything can fail. If registration fails, chartUid stays -1
// and chartUidText stays empty, and the coverage and existence checks then do nothing.
void DBHandler_PostGIS::BindChart(Chart& bound) {
    chart = &bound;
    chartName_ = bound.fileName;
    buoyFeatures.clear();
    chartUid = -1;
    chartUidText.clear();
    const std::vector<std::string> name = {ValidUtf8(bound.fileName)};
    // Two converters registering one chart at once: the second waits for
    // the first's row and then finds it; both get the one CHART_UID.
    if (!Run("CHART_FILE_NAME", "CHART_FILE_NAME",
             "INSERT INTO \"CHART_FILE_NAME\" (\"CHART_NAME\", \"CHART_SCALE\", \"CHART_LEVEL\") VALUES ($1, $2, $3) "
             "ON CONFLICT (\"CHART_NAME\") DO NOTHING",
             PGRES_COMMAND_OK, {name[0], std::to_string(bound.dspm.cscl), std::to_string(bound.chartLevel)})) {
        // Run has already reported the failure and marked the chart as failed.
        return;
    }
    const PgResult uid = Run("CHART_FILE_NAME", "CHART_FILE_NAME",
                             "SELECT \"CHART_UID\" FROM \"CHART_FILE_NAME\" WHERE \"CHART_NAME\" = $1", PGRES_TUPLES_OK,
                             name);
    if (!uid || PQntuples(uid.get()) != 1) return;
    // Scale and level are stored only by the first insert. A chart that is already registered
    // keeps its earlier values and simply yields its existing uid.
    chartUid = std::atoi(PQgetvalue(uid.get(), 0, 0));
    chartUidText = std::to_string(chartUid);
}

// Sends the bound chart's coverage as hex-encoded WKB. At most one row is kept per CHARTID.
void DBHandler_PostGIS::ProcessChartCoverage() {
    if (chartUidText.empty()) return;
    const ChartCoverage coverage = BoundChartCoverage();
    static constexpr char kHex[] = "0123456789abcdef";
    std::string wkb;
    // Each byte becomes two lowercase hex digits, high nibble first; for example, byte 0x1F
    // becomes "1f".
    for (const unsigned char byte : coverage.wkb) {
        wkb += kHex[byte >> 4];
        wkb += kHex[byte & 0x0F];
    }
    // Empty texts stand for NULL.
    Run("INSERT", kChartCoverageTable,
        "INSERT INTO \"CHART_COVERAGE\" (\"CHARTID\", \"CSCL\", \"INTU\", \"SOURCE\", \"Geometry\") VALUES ($1, "
        "NULLIF($2, '')::bigint, NULLIF($3, '')::bigint, $4, ST_Multi(ST_GeomFromWKB(decode(NULLIF($5, ''), 'hex'), "
        "4326))) ON CONFLICT (\"CHARTID\") DO NOTHING",
        PGRES_COMMAND_OK,
        {chartUidText, coverage.cscl ? std::to_string(*coverage.cscl) : "",
         coverage.intu ? std::to_string(*coverage.intu) : "", coverage.source, wkb});
}

// CHARTID and RCID are numbers, so they are written into the SQL directly. A failed query is
// printed and treated as "not there"; it does not mark the chart as failed.
bool DBHandler_PostGIS::RecordExists(const std::string& table, int32_t rcid) {
    if (chartUidText.empty()) return false;
    const PgResult result(PQexec(connection_.get(), ("SELECT 1 FROM " + Quoted(table) + " WHERE \"CHARTID\" = " +
                                                     chartUidText + " AND \"RCID\" = " + std::to_string(rcid) +
                                                     " LIMIT 1")
                                                        .c_str()));
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
        std::printf("RecordExists SQL error: %s\n", OneLine(PQresultErrorMessage(result.get())).c_str());
        return false;
    }
    return PQntuples(result.get()) > 0;
}

// One transaction per chart. A connection found broken before the chart is
// made again once; when that fails too the run stops.
class PgChartWrite final : public ChartWrite {
public:
    explicit PgChartWrite(DBHandler_PostGIS& handler) : handler_(handler) {}
    // A write that is dropped without an explicit end is committed; if the chart has failed,
    // Commit rolls it back instead.
    ~PgChartWrite() override {
        if (!ended_) Commit();
    }
    // Clears both per-chart flags, checks or restores the connection, then opens the chart's
    // transaction. A false return means the run cannot go on.
    bool Begin() {
        handler_.chartFailed_ = false;
        handler_.rowLost_ = false;
        if (!handler_.Reachable()) return false;
        PGconn* conn = handler_.Connection();
        const PgResult result(PQexec(conn, "BEGIN"));
        if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
            std::printf("[ERROR] Connection to database %s lost, run stopped: %s\n", handler_.printable_.c_str(),
                        OneLine(PQerrorMessage(conn)).c_str());
            return false;
        }
        return true;
    }
    bool Lost() const override { return handler_.chartFailed_; }
    bool Began() const override { return true; }
    // A chart counts as complete only when no statement failed and no handed-over row was left
    // out.
    bool Complete() const override { return !handler_.chartFailed_ && !handler_.rowLost_; }
    void Rollback() override {
        ended_ = true;
        PGconn* conn = handler_.Connection();
        // ROLLBACK is sent only over a live connection; on a broken one the server has already
        // discarded the transaction.
        if (PQstatus(conn) == CONNECTION_OK) PgResult(PQexec(conn, "ROLLBACK"));
    }
    bool Commit() override {
        ended_ = true;
        PGconn* conn = handler_.Connection();
        if (handler_.chartFailed_) {
            if (PQstatus(conn) == CONNECTION_OK) PgResult(PQexec(conn, "ROLLBACK"));
            return false;
        }
        const PgResult result(PQexec(conn, "COMMIT"));
        if (PQresultStatus(result.get()) == PGRES_COMMAND_OK) return true;
        // An empty table name makes Fail report the chart as a whole.
        handler_.Fail("COMMIT", "", OneLine(PQerrorMessage(conn)));
        if (PQstatus(conn) == CONNECTION_OK) PgResult(PQexec(conn, "ROLLBACK"));
        return false;
    }

private:
    DBHandler_PostGIS& handler_;
    bool ended_ = false;
};

// Tries one reset of a broken connection. The notice processor is set again afterwards, as Connect
// does.
bool DBHandler_PostGIS::Reachable() {
    PGconn* conn = connection_.get();
    if (conn == nullptr) return false;
    if (PQstatus(conn) == CONNECTION_OK) return true;
    PQreset(conn);
    if (PQstatus(conn) != CONNECTION_OK) {
        std::printf("[ERROR] Connection to database %s lost, run stopped: %s\n", printable_.c_str(),
                    OneLine(PQerrorMessage(conn)).c_str());
        return false;
    }
    PQsetNoticeProcessor(conn, IgnoreNotice, nullptr);
    std::printf("[DEBUG] Reconnected to database %s\n", printable_.c_str());
    return true;
}

std::string DBHandler_PostGIS::LastError() const {
    return connection_ ? OneLine(PQerrorMessage(connection_.get())) : std::string("no connection");
}

std::unique_ptr<ChartWrite> DBHandler_PostGIS::BeginChart() {
    auto write = std::make_unique<PgChartWrite>(*this);
    if (!write->Begin()) {
        // Marks the chart as failed so that Run sends nothing while no transaction is open.
        chartFailed_ = true;  // nothing to end
        return nullptr;
    }
    return write;
}

}  // namespace keelson
