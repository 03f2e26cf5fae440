// Tiles from PostGIS: the same layers, columns and selection as from
// SpatiaLite, read over libpq. The session is read-only
// (default_transaction_read_only), each read one REPEATABLE READ READ ONLY
// transaction; every value goes to the server as a bound parameter, and
// rows come back in binary, geometry as EWKB. The catalog is read again
// only when the converter's change counter moved. A tile's read is one
// round trip: BEGIN, the counter, every layer's rows and COMMIT in one
// libpq pipeline, checked against the catalog the tile was planned with.
#include <libpq-fe.h>

#include <algorithm>
#include <exception>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>

#include "bytes/byte_cursor.h"
#include "layers/geometry_codec.h"
#include "layers/layer_schema.h"
#include "postgres/pg_client.h"
#include "postgres/pg_changes.h"
#include "tiles/object_strings.h"
#include "tiles/store.h"

namespace keelson::tiles {
namespace {

// PostgreSQL type OIDs of the values read.
constexpr Oid kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25, kFloat4 = 700, kFloat8 = 701, kVarchar = 1043,
              kJsonb = 3802;

// The prepared change counter.
constexpr const char* kChangesStatement = "keelson_changes";

using Result = PgResult;

constexpr const char* kBegin = "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY";

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

void Quiet(void*, const char*) {}

// A value of a binary result. A number is read from the integer and float
// types alone; any other type is an error, not a guess.
class BinaryValue {
public:
    BinaryValue(const PGresult* result, int row, int column)
        : cursor_(reinterpret_cast<const unsigned char*>(PQgetvalue(result, row, column)), PQgetlength(result, row, column)),
          type_(PQftype(result, column)), name_(PQfname(result, column)) {}

    int64_t Int() {
        uint64_t bits = 0;
        switch (type_) {
            case kInt8:
                cursor_.ReadBigEndian(8, bits);
                return static_cast<int64_t>(bits);
            case kInt4:
                cursor_.ReadBigEndian(4, bits);
                return static_cast<int32_t>(bits);
            case kInt2:
                cursor_.ReadBigEndian(2, bits);
                return static_cast<int16_t>(bits);
            case kFloat8:
            case kFloat4:
                return static_cast<int64_t>(Float());
            default:
                NotANumber();
        }
    }
    double Double() {
        switch (type_) {
            case kFloat8:
            case kFloat4:
                return Float();
            case kInt8:
            case kInt4:
            case kInt2:
                return static_cast<double>(Int());
            default:
                NotANumber();
        }
    }
    std::string_view Text() {
        std::string_view text;
        cursor_.ReadView(cursor_.remaining(), text);
        return text;
    }

private:
    double Float() {
        if (type_ == kFloat8) {
            double value = 0;
            cursor_.ReadDouble(false, value);
            return value;
        }
        uint32_t bits = 0;
        cursor_.ReadUint32(false, bits);
        float value = 0;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    [[noreturn]] void NotANumber() const {
        throw std::runtime_error("column " + std::string(name_ != nullptr ? name_ : "?") + " of PostgreSQL type " +
                                 std::to_string(type_) + " is not a number the tile reader knows");
    }

    ByteCursor cursor_;
    Oid type_;
    const char* name_;
};

ValueKind KindOfType(Oid type) {
    switch (type) {
        case kInt8:
        case kInt4:
        case kInt2:
            return ValueKind::kInteger;
        case kFloat8:
        case kFloat4:
            return ValueKind::kDouble;
        case kText:
        case kVarchar:
            return ValueKind::kText;
        default:
            return ValueKind::kOther;
    }
}

const std::vector<std::string_view>& LightAttributeNames() {
    static const std::vector<std::string_view> names(std::begin(kLightAttributes), std::end(kLightAttributes));
    return names;
}

// A row of a layer's result: its stored columns, for the point-icon layer
// the FEATURE_ATTRIBUTES text (jsonb or an older database's text column),
// then the geometry. The light attributes the maker asks for after the
// columns are read out of that text, so a text that is not JSON reads as no
// attributes rather than failing the tile.
class PgRow final : public StoredRow {
public:
    PgRow(const PGresult* result, int geometryColumn, int attributesColumn = -1)
        : result_(result), geometry_(geometryColumn), attributes_(attributesColumn) {}
    void At(int row) { row_ = row; }

    bool IsNull(int column) const override {
        if (IsLight(column)) return !Light(column);
        return PQgetisnull(result_, row_, column) != 0;
    }
    ValueKind KindOf(int column) const override {
        return IsLight(column) ? ValueKind::kText : KindOfType(PQftype(result_, column));
    }
    int64_t Int(int column) const override { return BinaryValue(result_, row_, column).Int(); }
    double Double(int column) const override { return BinaryValue(result_, row_, column).Double(); }
    std::string_view Text(int column) const override {
        if (IsLight(column)) return Light(column) ? std::string_view(*Light(column)) : std::string_view();
        return BinaryValue(result_, row_, column).Text();
    }
    bool Geometry(RowGeometry& out) const override {
        if (PQgetisnull(result_, row_, geometry_) != 0) return false;
        const auto* bytes = reinterpret_cast<const unsigned char*>(PQgetvalue(result_, row_, geometry_));
        return DecodeWkb(bytes, static_cast<size_t>(PQgetlength(result_, row_, geometry_)), out);
    }

private:
    bool IsLight(int column) const {
        return attributes_ >= 0 && column >= attributes_ && column < attributes_ + kLightAttributeCount;
    }
    const std::optional<std::string>& Light(int column) const {
        if (parsed_ != row_) {
            parsed_ = row_;
            lights_.assign(kLightAttributeCount, std::nullopt);
            if (!PQgetisnull(result_, row_, attributes_)) {
                std::string_view text(PQgetvalue(result_, row_, attributes_),
                                      static_cast<size_t>(PQgetlength(result_, row_, attributes_)));
                // jsonb's binary form: a version byte (1), then its text.
                const bool jsonb = PQftype(result_, attributes_) == kJsonb;
                if (!jsonb || (!text.empty() && text.front() == 1)) {
                    if (jsonb) text.remove_prefix(1);
                    lights_ = ObjectStrings(text, LightAttributeNames());
                }
            }
        }
        return lights_[static_cast<size_t>(column - attributes_)];
    }

    const PGresult* result_;
    int geometry_;
    int attributes_;  // the FEATURE_ATTRIBUTES text; -1 in a layer without it
    int row_ = 0;
    mutable int parsed_ = -1;
    mutable std::vector<std::optional<std::string>> lights_;
};

class PostgresStore final : public TileStore {
public:
    explicit PostgresStore(const std::string& target) {
        // The caller's settings (the target, expanded) come after these
        // defaults and win; the session reads only.
        const char* keywords[] = {"connect_timeout", "keepalives", "keepalives_idle", "keepalives_interval",
                                  "keepalives_count", "application_name", "options", "dbname", nullptr};
        const char* values[] = {"10", "1", "30", "10", "3", "keelson-tiles", "-c default_transaction_read_only=on",
                                target.c_str(), nullptr};
        connection_.reset(PQconnectdbParams(keywords, values, 1));
        if (!connection_ || PQstatus(connection_.get()) != CONNECTION_OK) {
            throw std::runtime_error("cannot open PostgreSQL database: " +
                                     (connection_ ? OneLine(PQerrorMessage(connection_.get())) : "out of memory"));
        }
        PQsetNoticeProcessor(connection_.get(), Quiet, nullptr);
        Run("SET default_transaction_read_only = on", {}, PGRES_COMMAND_OK);
        BeginRead(ReadPurpose::kCatalog);
        EndRead();
    }

    const Catalog& BeginRead(ReadPurpose purpose) override {
        // A read for rows, once the counter is known, sends nothing yet:
        // Rows begins it in its pipeline and checks the counter there.
        if (purpose == ReadPurpose::kRows && counted_ && catalog_.generation != 0) {
            deferred_ = true;
            return catalog_;
        }
        Run(kBegin, {}, PGRES_COMMAND_OK);
        try {
            // The counter is read in the transaction's snapshot, so the
            // catalog loaded with it is the one the rows belong to.
            const std::optional<int64_t> changes = ChangeToken();
            if (catalog_.generation == 0 || changes != changes_) {
                Load();
                changes_ = changes;
            }
        } catch (...) {
            EndRead();
            throw;
        }
        return catalog_;
    }

    void EndRead() noexcept override {
        deferred_ = false;
        if (PQtransactionStatus(connection_.get()) != PQTRANS_IDLE) {
            const Result ended(PQexec(connection_.get(), "ROLLBACK"));
        }
    }

    // Every layer's query sent at once (libpq's pipeline mode), then their
    // results read in turn: one round trip for the tile's rows. After a
    // deferred BeginRead the pipeline also begins the transaction, reads the
    // change counter in its snapshot and commits; when the counter moved
    // since the catalog was read, no row is visited and the caller reads
    // again.
    bool Rows(const RowFilter& filter, const std::function<void(size_t, const StoredRow&)>& visit) override {
        const bool begins = deferred_;
        deferred_ = false;
        if (!begins && filter.charts.empty()) return true;
        std::string charts = "{";
        for (const int64_t chart : filter.charts) {
            if (charts.size() > 1) charts += ',';
            charts += std::to_string(chart);
        }
        charts += '}';
        const std::vector<std::string> parameters = {Number(filter.box.west), Number(filter.box.south),
                                                     Number(filter.box.east), Number(filter.box.north), charts,
                                                     Number(filter.displayScale)};
        std::vector<const char*> values;
        for (const std::string& parameter : parameters) values.push_back(parameter.c_str());
        const size_t layers = filter.charts.empty() ? 0 : statements_.size();

        PGconn* connection = connection_.get();
        if (PQenterPipelineMode(connection) != 1) Fail("pipeline mode", nullptr);
        size_t sent = 0;  // queries sent, in the order their results come
        bool complete = true;
        const auto send = [&](bool ok) {
            complete = complete && ok;
            if (complete) ++sent;
        };
        if (begins) {
            send(PQsendQueryParams(connection, kBegin, 0, nullptr, nullptr, nullptr, nullptr, 0) == 1);
            send(PQsendQueryPrepared(connection, kChangesStatement, 0, nullptr, nullptr, nullptr, 1) == 1);
        }
        for (size_t layer = 0; layer < layers; ++layer) {
            send(PQsendQueryPrepared(connection, statements_[layer].c_str(), static_cast<int>(values.size()),
                                     values.data(), nullptr, nullptr, 1) == 1);
        }
        if (begins) send(PQsendQueryParams(connection, "COMMIT", 0, nullptr, nullptr, nullptr, nullptr, 0) == 1);
        const bool synced = PQpipelineSync(connection) == 1;

        std::string failure;
        std::exception_ptr raised;
        bool current = true;
        const size_t firstLayer = begins ? 2 : 0;
        for (size_t index = 0; index < sent; ++index) {
            // A query's result, then the null that ends it.
            const Result result(PQgetResult(connection));
            while (const Result more{PQgetResult(connection)}) {
            }
            if (!failure.empty()) continue;
            const bool layer = index >= firstLayer && index < firstLayer + layers;
            const ExecStatusType expected = layer || (begins && index == 1) ? PGRES_TUPLES_OK : PGRES_COMMAND_OK;
            if (!result || PQresultStatus(result.get()) != expected) {
                failure = (layer ? "reading " + catalog_.layers[index - firstLayer].table : std::string("a tile's read")) +
                          ": " + OneLine(result ? PQresultErrorMessage(result.get()) : PQerrorMessage(connection));
                continue;
            }
            if (begins && index == 1) {
                current = PQntuples(result.get()) == 1 && !PQgetisnull(result.get(), 0, 0) &&
                          std::optional<int64_t>(BinaryValue(result.get(), 0, 0).Int()) == changes_;
                continue;
            }
            if (!layer || !current) continue;
            try {
                const LayerInfo& info = catalog_.layers[index - firstLayer];
                const int columns = static_cast<int>(info.columns.size());
                PgRow row(result.get(), info.lights ? columns + 1 : columns, info.lights ? columns : -1);
                const int rows = PQntuples(result.get());
                for (int i = 0; i < rows; ++i) {
                    row.At(i);
                    visit(index - firstLayer, row);
                }
            } catch (...) {
                // Rethrown once the pipeline is drained and left.
                raised = std::current_exception();
                failure = "reading " + catalog_.layers[index - firstLayer].table;
            }
        }
        if (synced) {
            const Result sync(PQgetResult(connection));
        }
        PQexitPipelineMode(connection);
        if (raised) std::rethrow_exception(raised);
        if (!complete && failure.empty()) failure = "sending a query: " + OneLine(PQerrorMessage(connection));
        if (!synced && failure.empty()) failure = "pipeline sync: " + OneLine(PQerrorMessage(connection));
        if (!failure.empty()) throw std::runtime_error(failure);
        return current;
    }

    // The converter's change counter; none in a database no converter of
    // this version has opened, whose catalog is then read once (and again
    // when the counter appears).
    std::optional<int64_t> ChangeToken() override {
        if (!counted_) {
            if (!TableExists(kChangeCounterTable)) return std::nullopt;
            PrepareChanges();
        }
        const Result result(PQexecPrepared(connection_.get(), kChangesStatement, 0, nullptr, nullptr, nullptr, 1));
        if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) Fail(kReadChangeCounter, result.get());
        if (PQntuples(result.get()) != 1 || PQgetisnull(result.get(), 0, 0)) return std::nullopt;
        return BinaryValue(result.get(), 0, 0).Int();
    }

    std::optional<StoredFeature> FeatureRow(int64_t chart, int64_t rcid) override {
        if (!TableExists(kFeatureAttributesTable)) return std::nullopt;
        const Result result = Run("SELECT \"OBJL\"::bigint, \"ACRONYM\", \"ATTRIBUTES\" FROM " +
                                      Quoted(kFeatureAttributesTable) +
                                      " WHERE \"CHARTID\" = $1::bigint AND \"RCID\" = $2::bigint",
                                  {std::to_string(chart), std::to_string(rcid)}, PGRES_TUPLES_OK);
        if (PQntuples(result.get()) != 1) return std::nullopt;
        return StoredFeature{rcid, std::strtoll(PQgetvalue(result.get(), 0, 0), nullptr, 10),
                             PQgetvalue(result.get(), 0, 1), PQgetvalue(result.get(), 0, 2), {}};
    }

    std::vector<StoredCollection> Collections(int64_t chart, int64_t rcid) override {
        if (!TableExists(kFeatureCollectionTable)) return {};
        const std::string table = Quoted(kFeatureCollectionTable);
        const Result result =
            Run("SELECT \"RCID\"::bigint, \"ACRONYM\", \"OBJNAM\", \"MEMBER_ACRONYM\" FROM " + table +
                    " WHERE \"CHARTID\" = $1::bigint AND \"RCID\" IN (SELECT \"RCID\" FROM " + table +
                    " WHERE \"CHARTID\" = $1::bigint AND \"MEMBER_RCID\" = $2::bigint) ORDER BY \"RCID\", \"SEQ\"",
                {std::to_string(chart), std::to_string(rcid)}, PGRES_TUPLES_OK);
        std::vector<StoredCollection> collections;
        for (int i = 0; i < PQntuples(result.get()); ++i) {
            const int64_t id = std::strtoll(PQgetvalue(result.get(), i, 0), nullptr, 10);
            if (collections.empty() || collections.back().rcid != id) {
                collections.push_back({id, PQgetvalue(result.get(), i, 1), PQgetvalue(result.get(), i, 2), {}});
            }
            collections.back().members.emplace_back(PQgetvalue(result.get(), i, 3));
        }
        return collections;
    }

private:
    [[noreturn]] void Fail(const std::string& what, const PGresult* result) const {
        const char* message = result != nullptr ? PQresultErrorMessage(result) : PQerrorMessage(connection_.get());
        throw std::runtime_error(what + ": " + OneLine(message));
    }

    Result Run(const std::string& sql, const std::vector<std::string>& parameters, ExecStatusType expected,
               int resultFormat = 0) {
        std::vector<const char*> values;
        for (const std::string& parameter : parameters) values.push_back(parameter.c_str());
        Result result(PQexecParams(connection_.get(), sql.c_str(), static_cast<int>(values.size()), nullptr,
                                   values.data(), nullptr, nullptr, resultFormat));
        if (PQresultStatus(result.get()) != expected) Fail(sql, result.get());
        return result;
    }

    std::string Quoted(const std::string& name) const { return QuotedIdentifier(connection_.get(), name); }

    bool TableExists(const std::string& table) {
        const Result result = Run("SELECT to_regclass($1) IS NOT NULL", {Quoted(table)}, PGRES_TUPLES_OK);
        return PQntuples(result.get()) == 1 && std::string(PQgetvalue(result.get(), 0, 0)) == "t";
    }

    void PrepareChanges() {
        const Result prepared(PQprepare(connection_.get(), kChangesStatement, kReadChangeCounter, 0, nullptr));
        if (PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) Fail(kReadChangeCounter, prepared.get());
        counted_ = true;
    }

    bool HasColumn(const std::string& table, const std::string& column) {
        const Result result = Run("SELECT 1 FROM information_schema.columns WHERE table_schema = current_schema() "
                                  "AND table_name = $1 AND column_name = $2",
                                  {table, column}, PGRES_TUPLES_OK);
        return PQntuples(result.get()) > 0;
    }

    static std::optional<int64_t> OptionalInt(const PGresult* result, int row, int column) {
        if (PQgetisnull(result, row, column)) return std::nullopt;
        return BinaryValue(result, row, column).Int();
    }

    // The catalog's generation moves only when something in it did.
    void Load() {
        std::vector<LayerInfo> layers;
        std::vector<std::string> statements;
        const bool attributes = TableExists(kFeatureAttributesTable);
        for (const LevelTable& table : LevelTables()) {
            const Result columns = Run(
                "SELECT column_name, CASE WHEN data_type = 'USER-DEFINED' THEN udt_name ELSE data_type END "
                "FROM information_schema.columns WHERE table_schema = current_schema() AND table_name = $1 "
                "ORDER BY ordinal_position",
                {table.table}, PGRES_TUPLES_OK);
            std::vector<ColumnInfo> stored;
            bool hasGeometry = false;
            for (int i = 0; i < PQntuples(columns.get()); ++i) {
                const std::string name = PQgetvalue(columns.get(), i, 0);
                hasGeometry = hasGeometry || name == "Geometry";
                stored.push_back({name, KindOfDeclared(PQgetvalue(columns.get(), i, 1))});
            }
            LayerInfo layer;
            if (!hasGeometry || !MakeLayer(table, stored, layer)) continue;
            std::string sql = "SELECT ";
            for (const ColumnInfo& column : layer.columns) sql += "t." + Quoted(column.name) + ", ";
            // A LIGHTS row's FEATURE_ATTRIBUTES text by the table's key, in
            // the same query, as stored: PgRow reads the light attributes
            // out of it.
            if (layer.lights) sql += attributes ? "f.\"ATTRIBUTES\", " : "NULL::text, ";
            // The geometry itself: its binary form is EWKB, sent without
            // the copy a bytea from ST_AsEWKB would take.
            sql += "t.\"Geometry\" FROM " + Quoted(table.table) + " t";
            if (layer.lights && attributes) {
                sql += " LEFT JOIN " + Quoted(kFeatureAttributesTable) + " f ON t.\"OBJL\" = " +
                       std::to_string(kLightsClass) + " AND f.\"CHARTID\" = t.\"CHARTID\" AND f.\"RCID\" = t.\"RCID\"";
            }
            // The box alone is indexed: CHARTID + 0 keeps the planner, in the
            // generic plan it takes after five runs, from reading whole charts
            // through the (CHARTID, RCID) key instead of the GiST index.
            sql += " WHERE t.\"Geometry\" && ST_MakeEnvelope($1::float8, $2::float8, $3::float8, $4::float8, 4326) "
                   "AND t.\"CHARTID\" + 0 = ANY($5::bigint[])";
            if (layer.scaminColumn >= 0) {
                sql += " AND (t.\"SCAMIN\" IS NULL OR t.\"SCAMIN\" >= $6::float8)";
            } else {
                sql += " AND $6::float8 IS NOT NULL";
            }
            const std::string name = "tile_" + table.table;
            auto [known, added] = prepared_.try_emplace(name, sql);
            if (added || known->second != sql) {
                if (!added) Run("DEALLOCATE " + Quoted(name), {}, PGRES_COMMAND_OK);
                known->second = sql;
                const Result prepared(PQprepare(connection_.get(), name.c_str(), sql.c_str(), 0, nullptr));
                if (PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) {
                    prepared_.erase(name);
                    Fail(sql, prepared.get());
                }
            }
            statements.push_back(name);
            layers.push_back(std::move(layer));
        }
        bool changed = !SameLayers(layers, catalog_.layers);
        catalog_.layers = std::move(layers);
        statements_ = std::move(statements);
        std::vector<ChartRecord> charts = LoadCharts();
        changed = changed || !SameCharts(charts, catalog_.charts);
        catalog_.charts = std::move(charts);
        if (changed || catalog_.generation == 0) ++catalog_.generation;
    }

    std::vector<ChartRecord> LoadCharts() {
        ChartRows rows;
        if (!TableExists("CHART_FILE_NAME")) return {};
        {
            const std::string dsnm = HasColumn("CHART_FILE_NAME", "DSNM") ? "\"DSNM\"" : "NULL::text";
            const Result registry = Run("SELECT \"CHART_UID\"::bigint, \"CHART_NAME\", \"CHART_SCALE\"::bigint, " +
                                            dsnm + " FROM \"CHART_FILE_NAME\"",
                                        {}, PGRES_TUPLES_OK, 1);
            for (int i = 0; i < PQntuples(registry.get()); ++i) {
                const auto text = [&](int column) {
                    return PQgetisnull(registry.get(), i, column) ? std::string()
                                                                  : std::string(BinaryValue(registry.get(), i, column).Text());
                };
                rows.registry.push_back(
                    {BinaryValue(registry.get(), i, 0).Int(), text(1), text(3), OptionalInt(registry.get(), i, 2)});
            }
        }
        if (TableExists("CHART_EDITION")) {
            const Result editions = Run("SELECT \"CHART_UID\"::bigint, \"EDTN\"::bigint, \"UPDN\"::bigint FROM "
                                        "\"CHART_EDITION\"",
                                        {}, PGRES_TUPLES_OK, 1);
            for (int i = 0; i < PQntuples(editions.get()); ++i) {
                rows.editions.push_back({BinaryValue(editions.get(), i, 0).Int(), OptionalInt(editions.get(), i, 1),
                                         OptionalInt(editions.get(), i, 2)});
            }
        }
        if (TableExists("CHART_COVERAGE")) {
            const Result coverage = Run("SELECT \"CHARTID\"::bigint, \"CSCL\"::bigint, \"INTU\"::bigint, "
                                        "ST_AsEWKB(\"Geometry\") FROM \"CHART_COVERAGE\"",
                                        {}, PGRES_TUPLES_OK, 1);
            for (int i = 0; i < PQntuples(coverage.get()); ++i) {
                CoverageRow row{BinaryValue(coverage.get(), i, 0).Int(), OptionalInt(coverage.get(), i, 1),
                                OptionalInt(coverage.get(), i, 2), std::nullopt};
                PgRow stored(coverage.get(), 3);
                stored.At(i);
                RowGeometry shape;
                if (stored.Geometry(shape)) row.shape = std::move(shape);
                rows.coverage.push_back(std::move(row));
            }
        }
        return AssembleCharts(std::move(rows), extents_, [this](int64_t chart) { return Extent(chart); });
    }

    // The box around every row of the chart, widened to single precision as
    // an R*Tree or GiST box keeps it.
    std::optional<LonLatBox> Extent(int64_t chartId) {
        std::string sql;
        for (const LayerInfo& layer : catalog_.layers) {
            sql += sql.empty() ? "SELECT ST_XMin(e), ST_YMin(e), ST_XMax(e), ST_YMax(e) FROM (SELECT ST_Extent(g) e FROM ("
                               : " UNION ALL";
            sql += " SELECT \"Geometry\" g FROM " + Quoted(layer.table) + " WHERE \"CHARTID\" = $1::bigint";
        }
        if (sql.empty()) return std::nullopt;
        sql += ") r) s";
        const Result result = Run(sql, {std::to_string(chartId)}, PGRES_TUPLES_OK, 1);
        if (PQntuples(result.get()) != 1 || PQgetisnull(result.get(), 0, 0)) return std::nullopt;
        const auto down = [](double v) {
            float f = static_cast<float>(v);
            if (static_cast<double>(f) > v) f = std::nextafter(f, -INFINITY);
            return static_cast<double>(f);
        };
        const auto up = [](double v) {
            float f = static_cast<float>(v);
            if (static_cast<double>(f) < v) f = std::nextafter(f, INFINITY);
            return static_cast<double>(f);
        };
        const auto value = [&](int column) { return BinaryValue(result.get(), 0, column).Double(); };
        return LonLatBox{down(value(0)), down(value(1)), up(value(2)), up(value(3))};
    }

    PgConnection connection_;
    Catalog catalog_;
    std::vector<std::string> statements_;  // prepared statement names, one per catalog layer
    std::map<std::string, std::string> prepared_;  // the session's prepared statements and their SQL
    ExtentCache extents_;
    bool counted_ = false;  // the change counter's table is there, its query prepared
    bool deferred_ = false;  // a read for rows that Rows is to begin
    std::optional<int64_t> changes_;  // the counter the catalog was loaded at
};

}  // namespace

std::unique_ptr<TileStore> OpenPostgresStore(const std::string& connection) {
    return std::make_unique<PostgresStore>(connection);
}

}  // namespace keelson::tiles
