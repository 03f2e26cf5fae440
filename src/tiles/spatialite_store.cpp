// Tiles from a SpatiaLite file, opened read-only. Each read is one SQLite
// transaction, so a writer waits at most one tile; each layer is read through
// its R*Tree over the tile's box, its rows filtered by chart and SCAMIN in
// the query, and geometry blobs are decoded here without loading SpatiaLite.
#include <sqlite3.h>

#include <algorithm>
#include <stdexcept>

#include "layers/geometry_codec.h"
#include "layers/layer_schema.h"
#include "sqlite/sqlite.h"
#include "tiles/store.h"

namespace keelson::tiles {
namespace {

// A read that finds the file locked by a writer retries for up to five seconds before failing with
// SQLITE_BUSY.
constexpr int kBusyMilliseconds = 5000;

// A view of the statement's current row. It holds no copy, so each value it returns, including
// each Text view, is valid only until the statement steps or resets again. SQLite types each value
// rather than each column, so KindOf and IsNull ask about the value in this row.
class SqliteRow final : public StoredRow {
public:
    SqliteRow(sqlite3_stmt* statement, int geometryColumn) : statement_(statement), geometry_(geometryColumn) {}
    bool IsNull(int column) const override { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
    ValueKind KindOf(int column) const override {
        switch (sqlite3_column_type(statement_, column)) {
            case SQLITE_INTEGER:
                return ValueKind::kInteger;
            case SQLITE_FLOAT:
                return ValueKind::kDouble;
            case SQLITE_TEXT:
                return ValueKind::kText;
            default:
                return ValueKind::kOther;
        }
    }
    int64_t Int(int column) const override { return sqlite3_column_int64(statement_, column); }
    double Double(int column) const override { return sqlite3_column_double(statement_, column); }
    std::string_view Text(int column) const override {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
        if (text == nullptr) return {};
        return {text, static_cast<size_t>(sqlite3_column_bytes(statement_, column))};
    }
    // Anything but a blob, NULL included, counts as no geometry. A blob that DecodeSpatiaLiteBlob
    // rejects also returns false.
    bool Geometry(RowGeometry& out) const override {
        if (sqlite3_column_type(statement_, geometry_) != SQLITE_BLOB) return false;
        const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(statement_, geometry_));
        const int size = sqlite3_column_bytes(statement_, geometry_);
        return DecodeSpatiaLiteBlob(bytes, static_cast<size_t>(size), out);
    }

private:
    sqlite3_stmt* statement_;
    int geometry_;
};

class SpatiaLiteStore final : public TileStore {
public:
    explicit SpatiaLiteStore(const std::string& path) {
        sqlite3* db = nullptr;
        // No URI, no creating: the path is a file that exists.
        const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
        // The handle is taken into db_ before rc is checked, so a handle that sqlite3_open_v2
        // returns together with an error is still owned when the constructor throws.
        db_.reset(db);
        if (rc != SQLITE_OK) {
            // db is null only when SQLite could not allocate a handle; the message then comes from
            // the result code alone.
            const std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
            throw std::runtime_error("cannot open " + path + ": " + message);
        }
        sqlite3_busy_timeout(db_.get(), kBusyMilliseconds);
        sqlite3_extended_result_codes(db_.get(), 1);
        // Pages read through a memory map rather than copied per read, and
        // a page cache that holds a neighbourhood of tiles.
        sqlite3_exec(db_.get(), "PRAGMA mmap_size = 268435456", nullptr, nullptr, nullptr);
        sqlite3_exec(db_.get(), "PRAGMA cache_size = -8192", nullptr, nullptr, nullptr);
        // A file that is not a database fails here rather than at the first tile.
        BeginRead(ReadPurpose::kCatalog);
        EndRead();
    }

    // The purpose is ignored: every read opens a transaction. A plain BEGIN is deferred, so no
    // lock is held until the first statement reads.
    const Catalog& BeginRead(ReadPurpose) override {
        Exec("BEGIN");
        try {
            // The schema cookie takes the read lock; data_version then tells
            // whether another connection committed since the last read.
            const int64_t schema = Single("PRAGMA schema_version");
            const int64_t data = Single("PRAGMA data_version");
            // Both stored versions start at -1, so the first call always loads the layers and the
            // charts. After that, a change to data alone reloads only the charts.
            if (schema != schemaVersion_ || data != dataVersion_) {
                Load(schema != schemaVersion_);
                schemaVersion_ = schema;
                dataVersion_ = data;
            }
        } catch (...) {
            // Closing the transaction here keeps a failed catalog load from leaving the read lock
            // held.
            EndRead();
            throw;
        }
        return catalog_;
    }

    void EndRead() noexcept override {
        // COMMIT ends the read. If the connection is still in a transaction afterwards, because
        // the commit failed, ROLLBACK releases it so the next BEGIN does not fail.
        if (sqlite3_get_autocommit(db_.get()) == 0) sqlite3_exec(db_.get(), "COMMIT", nullptr, nullptr, nullptr);
        if (sqlite3_get_autocommit(db_.get()) == 0) sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    }

    bool Rows(const RowFilter& filter, const std::function<void(size_t, const StoredRow&)>& visit) override {
        // With no chart selected, no statement runs and no row is visited.
        if (filter.charts.empty()) return true;
        // The charts as a JSON array, which json_each turns into the IN list.
        std::string charts = "[";
        for (const int64_t chart : filter.charts) {
            if (charts.size() > 1) charts += ',';
            charts += std::to_string(chart);
        }
        charts += ']';
        // Layers are read in catalog order. A layer's index is both its position in statements_
        // and the first argument given to visit.
        for (size_t index = 0; index < catalog_.layers.size(); ++index) LayerRows(index, filter, charts, visit);
        return true;  // BeginRead brought the catalog up to date
    }

    // PRAGMA data_version: it moves when another connection commits.
    std::optional<int64_t> ChangeToken() override { return Single("PRAGMA data_version"); }

    std::optional<StoredFeature> FeatureRow(int64_t chart, int64_t rcid) override {
        if (!TableExists(kFeatureAttributesTable)) return std::nullopt;
        // Prepared afresh on each call, not kept with the layer statements.
        Statement statement = Prepare(std::string("SELECT OBJL, ACRONYM, ATTRIBUTES FROM ") +
                                      kFeatureAttributesTable + " WHERE CHARTID = ? AND RCID = ?");
        statement.BindInt(1, chart);
        statement.BindInt(2, rcid);
        const int rc = statement.Step();
        // No row means the feature is not stored. If the key matched several rows, only the first
        // would be read.
        if (rc == SQLITE_DONE) return std::nullopt;
        if (rc != SQLITE_ROW) Fail("reading " + std::string(kFeatureAttributesTable));
        // The geometry column is -1 because only the typed accessors are used here.
        const SqliteRow row(statement.get(), -1);
        return StoredFeature{rcid, row.Int(0), std::string(row.Text(1)), std::string(row.Text(2)), {}};
    }

    std::vector<StoredCollection> Collections(int64_t chart, int64_t rcid) override {
        if (!TableExists(kFeatureCollectionTable)) return {};
        const std::string table = kFeatureCollectionTable;
        // ?1 appears twice, so the one bound chart restricts both the outer rows and the subquery.
        Statement statement = Prepare("SELECT RCID, ACRONYM, OBJNAM, MEMBER_ACRONYM FROM " + table +
                                      " WHERE CHARTID = ?1 AND RCID IN (SELECT RCID FROM " + table +
                                      " WHERE CHARTID = ?1 AND MEMBER_RCID = ?2) ORDER BY RCID, SEQ");
        statement.BindInt(1, chart);
        statement.BindInt(2, rcid);
        std::vector<StoredCollection> collections;
        int rc = SQLITE_ROW;
        while ((rc = statement.Step()) == SQLITE_ROW) {
            const SqliteRow row(statement.get(), -1);
            // Rows come ordered by RCID, so a change of RCID starts a new collection. For example,
            // rows (7,a), (7,b), (9,c) give collection 7 with members a and b, then collection 9
            // with c.
            if (collections.empty() || collections.back().rcid != row.Int(0)) {
                collections.push_back({row.Int(0), std::string(row.Text(1)), std::string(row.Text(2)), {}});
            }
            collections.back().members.emplace_back(row.Text(3));
        }
        if (rc != SQLITE_DONE) Fail("reading " + table);
        return collections;
    }

private:
    void LayerRows(size_t index, const RowFilter& filter, const std::string& charts,
                   const std::function<void(size_t, const StoredRow&)>& visit) {
        const LayerInfo& layer = catalog_.layers[index];
        Statement& statement = *statements_[index];
        // Each layer's statement is reused for every tile, so the previous tile's state and
        // bindings are cleared before binding.
        statement.ResetAndClear();
        // These binds form the R*Tree overlap test xmin <= east, xmax >= west, ymin <= north, ymax
        // >= south. For example, a tile from west 10 to east 11 takes a row with xmin 10.5 and
        // xmax 12, because 10.5 <= 11 and 12 >= 10.
        statement.BindDouble(1, filter.box.east);
        statement.BindDouble(2, filter.box.west);
        statement.BindDouble(3, filter.box.north);
        statement.BindDouble(4, filter.box.south);
        statement.BindText(5, charts);
        statement.BindDouble(6, filter.displayScale);
        const int geometryColumn = layer.GeometryColumn();
        // A single row object serves the whole loop; after each step it reads whichever row the
        // statement is on.
        const SqliteRow row(statement.get(), geometryColumn);
        int rc;
        while ((rc = statement.Step()) == SQLITE_ROW) visit(index, row);
        const bool failed = rc != SQLITE_DONE;
        // The statement is reset whether the loop finished or failed, so it is left ready for the
        // next tile before any throw.
        sqlite3_reset(statement.get());
        if (failed) Fail("reading " + layer.table);
    }

    // The message is the connection's most recent error, so Fail must be called before another
    // statement runs.
    [[noreturn]] void Fail(const std::string& what) const {
        throw std::runtime_error(what + ": " + sqlite3_errmsg(db_.get()));
    }

    void Exec(const char* sql) {
        if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(sql);
    }

    Statement Prepare(const std::string& sql) const {
        Statement statement;
        if (statement.Prepare(db_.get(), sql) != SQLITE_OK) Fail(sql);
        return statement;
    }

    // Returns the first column of the first row, or 0 when there is no row at all.
    int64_t Single(const char* sql) {
        Statement statement = Prepare(sql);
        const int rc = statement.Step();
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) Fail(sql);
        return rc == SQLITE_ROW ? statement.ColumnInt(0) : 0;
    }

    bool TableExists(const std::string& name) const {
        // Views count as tables, so a layer or feature table can be provided as a view.
        Statement statement = Prepare("SELECT 1 FROM sqlite_master WHERE type IN ('table', 'view') AND name = ?");
        statement.BindText(1, name);
        return statement.Step() == SQLITE_ROW;
    }

    std::vector<ColumnInfo> Columns(const std::string& table) const {
        // In table_info rows, column 1 is the name and column 2 is the declared type. A missing
        // table yields no rows and so an empty list.
        Statement statement = Prepare("PRAGMA table_info(" + QuotedIdentifier(table) + ")");
        std::vector<ColumnInfo> columns;
        while (statement.Step() == SQLITE_ROW) {
            const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 1));
            const auto* type = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 2));
            columns.push_back({name != nullptr ? name : "", KindOfDeclared(type != nullptr ? type : "")});
        }
        return columns;
    }

    // The light attributes of the joined FEATURE_ATTRIBUTES row (f), as
    // texts; NULLs without the table.
    static std::string LightAttributeColumns(bool attributes) {
        std::string columns;
        for (const char* name : kLightAttributes) {
            columns += attributes ? "json_extract(f.ATTRIBUTES, '$." + std::string(name) + "'), " : "NULL, ";
        }
        return columns;
    }

    static std::optional<int64_t> OptionalInt(sqlite3_stmt* statement, int column) {
        if (sqlite3_column_type(statement, column) == SQLITE_NULL) return std::nullopt;
        return sqlite3_column_int64(statement, column);
    }

    // The layers when the schema changed, the charts every time; the
    // catalog's generation moves only when something in it did.
    void Load(bool schemaChanged) {
        bool changed = false;
        if (schemaChanged) {
            std::vector<LayerInfo> layers;
            std::vector<std::unique_ptr<Statement>> statements;
            const bool attributes = TableExists(kFeatureAttributesTable);
            for (const LevelTable& table : LevelTables()) {
                // Level tables that are missing are skipped. A table is also skipped when it has
                // no Geometry column or when MakeLayer rejects it (below).
                if (!TableExists(table.table)) continue;
                const std::vector<ColumnInfo> stored = Columns(table.table);
                const bool hasGeometry = std::any_of(stored.begin(), stored.end(),
                                                     [](const ColumnInfo& c) { return c.name == "Geometry"; });
                LayerInfo layer;
                if (!hasGeometry || !MakeLayer(table, stored, layer)) continue;
                std::string sql = "SELECT ";
                // Columns are selected in layer.columns order, so result column i is the layer's
                // column i, and the geometry comes after every stored and light column.
                for (const ColumnInfo& column : layer.columns) sql += "t." + QuotedIdentifier(column.name) + ", ";
                if (layer.lights) sql += LightAttributeColumns(attributes);
                sql += "t.\"Geometry\" FROM " + QuotedIdentifier(table.table) + " t";
                if (layer.lights && attributes) {
                    // A LIGHTS row's attributes by the table's key, in the same
                    // pass; a damaged ATTRIBUTES text reads as none, not as a
                    // failed tile.
                    sql += std::string(" LEFT JOIN (SELECT CHARTID, RCID, ATTRIBUTES FROM ") + kFeatureAttributesTable +
                           " WHERE json_valid(ATTRIBUTES)) f ON t.\"OBJL\" = " + std::to_string(kLightsClass) +
                           " AND f.CHARTID = t.\"CHARTID\" AND f.RCID = t.\"RCID\"";
                }
                // The R*Tree's name follows SpatiaLite's idx_<table>_<column> pattern, and its
                // pkid is the layer table's ROWID.
                const std::string index = "idx_" + table.table + "_Geometry";
                if (TableExists(index)) {
                    sql += " WHERE t.ROWID IN (SELECT pkid FROM " + QuotedIdentifier(index) +
                           " WHERE xmin <= ?1 AND xmax >= ?2 AND ymin <= ?3 AND ymax >= ?4)";
                } else {
                    // No spatial index: every row, the box test left to the maker.
                    sql += " WHERE ?1 IS NOT NULL AND ?2 IS NOT NULL AND ?3 IS NOT NULL AND ?4 IS NOT NULL";
                }
                // The unary + keeps the planner on the R*Tree: a chart's
                // rows by CHARTID would be all of the chart at every zoom.
                sql += " AND +t.\"CHARTID\" IN (SELECT value FROM json_each(?5))";
                sql += layer.scaminColumn >= 0 ? " AND (t.\"SCAMIN\" IS NULL OR t.\"SCAMIN\" >= ?6)" : " AND ?6 IS NOT NULL";
                // Statements and layers are appended together, so the index of each matches.
                statements.push_back(std::make_unique<Statement>(Prepare(sql)));
                layers.push_back(std::move(layer));
            }
            // The DSNM check runs only when the schema changes, since the column can only appear
            // then. A missing registry gives no columns and so false.
            const std::vector<ColumnInfo> registry = Columns("CHART_FILE_NAME");
            hasDsnm_ = std::any_of(registry.begin(), registry.end(), [](const ColumnInfo& c) { return c.name == "DSNM"; });
            // The statements are prepared anew either way (the schema moved).
            statements_ = std::move(statements);
            // Compared before the move, against the layers the last load kept.
            changed = !SameLayers(layers, catalog_.layers);
            catalog_.layers = std::move(layers);
        }
        std::vector<ChartRecord> charts = LoadCharts();
        changed = changed || !SameCharts(charts, catalog_.charts);
        catalog_.charts = std::move(charts);
        // The generation is bumped on the first load even when nothing was found, so a loaded
        // catalog's generation is never 0.
        if (changed || catalog_.generation == 0) ++catalog_.generation;
    }

    std::vector<ChartRecord> LoadCharts() {
        ChartRows rows;
        // Without the registry there are no charts, and the editions and coverage tables are not
        // read.
        if (!TableExists("CHART_FILE_NAME")) return {};
        {
            const char* dsnm = hasDsnm_ ? "DSNM" : "NULL";
            Statement registry =
                Prepare(std::string("SELECT CHART_UID, CHART_NAME, CHART_SCALE, ") + dsnm + " FROM CHART_FILE_NAME");
            while (registry.Step() == SQLITE_ROW) {
                rows.registry.push_back(
                    {registry.ColumnInt(0), Text(registry, 1), Text(registry, 3), OptionalInt(registry.get(), 2)});
            }
        }
        if (TableExists("CHART_EDITION")) {
            Statement editions = Prepare("SELECT CHART_UID, EDTN, UPDN FROM CHART_EDITION");
            while (editions.Step() == SQLITE_ROW) {
                rows.editions.push_back(
                    {editions.ColumnInt(0), OptionalInt(editions.get(), 1), OptionalInt(editions.get(), 2)});
            }
        }
        if (TableExists("CHART_COVERAGE")) {
            Statement coverage = Prepare("SELECT CHARTID, CSCL, INTU, Geometry FROM CHART_COVERAGE");
            while (coverage.Step() == SQLITE_ROW) {
                CoverageRow row{coverage.ColumnInt(0), OptionalInt(coverage.get(), 1), OptionalInt(coverage.get(), 2),
                                std::nullopt};
                const SqliteRow stored(coverage.get(), 3);
                RowGeometry shape;
                // A coverage row whose geometry is missing or undecodable is still kept, with no
                // shape.
                if (stored.Geometry(shape)) row.shape = std::move(shape);
                rows.coverage.push_back(std::move(row));
            }
        }
        // Extent is passed as a callback and runs inside this same transaction. During a schema
        // reload it sees the layers just loaded, because catalog_.layers is replaced before
        // LoadCharts.
        return AssembleCharts(std::move(rows), extents_, [this](int64_t chart) { return Extent(chart); });
    }

    // NULL reads as an empty string.
    static std::string Text(const Statement& statement, int column) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), column));
        return text != nullptr ? text : "";
    }

    // The box around every row of the chart, from the layers' R*Trees.
    std::optional<LonLatBox> Extent(int64_t chartId) {
        std::optional<LonLatBox> extent;
        for (const LayerInfo& layer : catalog_.layers) {
            const std::string index = "idx_" + layer.table + "_Geometry";
            if (!TableExists(index)) continue;
            Statement statement = Prepare("SELECT min(i.xmin), min(i.ymin), max(i.xmax), max(i.ymax) FROM " +
                                          QuotedIdentifier(layer.table) + " t JOIN " + QuotedIdentifier(index) +
                                          " i ON i.pkid = t.ROWID WHERE t.CHARTID = ?");
            statement.BindInt(1, chartId);
            // min() over no rows still yields a single row of NULLs, so NULL in the first column
            // means the layer has no rows for this chart.
            if (statement.Step() != SQLITE_ROW || sqlite3_column_type(statement.get(), 0) == SQLITE_NULL) continue;
            const LonLatBox box{sqlite3_column_double(statement.get(), 0), sqlite3_column_double(statement.get(), 1),
                                sqlite3_column_double(statement.get(), 2), sqlite3_column_double(statement.get(), 3)};
            if (!extent) {
                extent = box;
            } else {
                extent = LonLatBox{std::min(extent->west, box.west), std::min(extent->south, box.south),
                                   std::max(extent->east, box.east), std::max(extent->north, box.north)};
            }
        }
        return extent;
    }

    SqliteConnection db_;
    Catalog catalog_;
    std::vector<std::unique_ptr<Statement>> statements_;  // one per catalog layer
    ExtentCache extents_;
    bool hasDsnm_ = false;  // the registry has the DSNM column
    // -1 is never a real version, so the first BeginRead finds both versions changed.
    int64_t schemaVersion_ = -1;
    int64_t dataVersion_ = -1;
};

}  // namespace

// Throws if the file cannot be opened or its catalog cannot be read.
std::unique_ptr<TileStore> OpenSpatiaLiteStore(const std::string& path) {
    return std::make_unique<SpatiaLiteStore>(path);
}

}  // namespace keelson::tiles
