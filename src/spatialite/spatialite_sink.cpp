// The SQLite target's side of the layer writers: each layer's rows through
// one LayerInsert (a prepared statement with its existence test), the chart
// in one ChartTransaction.
#include <cstdio>

#include "layers/geometry_codec.h"
#include "db/layer_sink.h"
#include "spatialite/chart_tables.h"
#include "spatialite/layer_columns.h"
#include "spatialite/layer_insert.h"
#include "spatialite/spatialite_handler.h"

namespace keelson {
namespace {

std::string ColumnPiece(const LayerSchema& schema) {
    std::string names;
    std::string marks;
    for (const char* column : schema.written) {
        if (!names.empty()) {
            names += ", ";
            marks += ", ";
        }
        names += column;
        marks += "?";
    }
    return " (" + names + ") SELECT " + marks + " WHERE NOT EXISTS (SELECT 1 FROM ";
}

// The existence test after "WHERE CHARTID = N": the rest of the key.
std::string TailPiece(const LayerSchema& schema) {
    std::string tail;
    for (const char* column : KeyColumns(schema)) {
        if (std::string_view(column) == "CHARTID") continue;
        tail += std::string(" AND ") + column + " = ?";
    }
    return tail + ")";
}

class SpatialiteSink final : public LayerSink {
public:
    SpatialiteSink(sqlite3* db, const LayerSchema& schema, const std::string& table,
                   const std::string& chartUidText)
        : insert_(db, table, ColumnPiece(schema), chartUidText, TailPiece(schema)),
          values_(schema.written.size(), 0) {
        for (const char* key : KeyColumns(schema)) {
            if (std::string_view(key) == "CHARTID") continue;
            for (size_t i = 0; i < schema.written.size(); ++i) {
                if (std::string_view(schema.written[i]) == key) keyPositions_.push_back(i);
            }
        }
    }

    bool Ready() const override { return static_cast<bool>(insert_); }
    void Int(int64_t value) override {
        const int index = Next();
        values_.at(static_cast<size_t>(index - 1)) = value;
        row_->BindInt(index, value);
    }
    void Double(double value) override { row_->BindDouble(Next(), value); }
    void Text(std::string_view value) override { row_->BindText(Next(), value); }
    void Null() override { row_->BindNull(Next()); }
    void Geometry(const RowGeometry& shape) override { insert_.BindGeometry(Next(), EncodeSpatiaLiteBlob(shape)); }
    void EndRow() override {
        int index = Next();
        for (const size_t position : keyPositions_) row_->BindInt(index++, values_[position]);
        insert_.Step();
        column_ = 0;
    }

private:
    // The parameter index of the next value; a row's first value starts the
    // statement afresh.
    int Next() {
        if (column_ == 0) row_ = &insert_.Row();
        return ++column_;
    }

    LayerInsert insert_;
    std::vector<int64_t> values_;  // the integers of the row, for the key
    std::vector<size_t> keyPositions_;
    int column_ = 0;
    LayerRow* row_ = nullptr;
};

// The chart's write scope. A chart rolled back, lost or not committed may
// take the creation of the level tables with it: they are checked again
// for the next chart.
class SpatialiteChartWrite final : public ChartWrite {
public:
    SpatialiteChartWrite(sqlite3* db, const std::string& chartUidText, bool& tablesPrepared)
        : transaction_(db, chartUidText), tablesPrepared_(tablesPrepared) {}
    ~SpatialiteChartWrite() override {
        if (transaction_.Lost()) tablesPrepared_ = false;
    }
    SpatialiteChartWrite(const SpatialiteChartWrite&) = delete;
    SpatialiteChartWrite& operator=(const SpatialiteChartWrite&) = delete;
    bool Lost() const override { return transaction_.Lost(); }
    bool Commit() override {
        if (transaction_.Commit()) return true;
        tablesPrepared_ = false;
        return false;
    }
    bool Began() const override { return transaction_.Began(); }
    void Rollback() override {
        transaction_.Rollback();
        tablesPrepared_ = false;
    }
    bool Complete() const override { return transaction_.Complete(); }

private:
    ChartTransaction transaction_;
    bool& tablesPrepared_;
};

// The tiled table: PK_UID, the columns of the insert, a POLYGON geometry
// with its spatial index, and an index for the existence test. A feature cut
// by a tile can leave several polygons in it; TILE_PIECE tells them apart, so
// the existence test keeps every one of them.
void CreateTiledTable(sqlite3* db, const std::string& table, const char* ownColumns) {
    Exec(db, "CREATE TABLE IF NOT EXISTS " + table +
                 " (PK_UID INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, CHARTID INTEGER, RCID INTEGER,"
                 " OBJL INTEGER," + ownColumns +
                 " TILE_LEVEL INTEGER, TILE_X INTEGER, TILE_Y INTEGER, TILE_PIECE INTEGER)");
    Exec(db, "CREATE INDEX IF NOT EXISTS idx_" + table + "_TILE ON " + table +
                 " (CHARTID, RCID, TILE_LEVEL, TILE_X, TILE_Y, TILE_PIECE)");
}

}  // namespace

std::unique_ptr<LayerSink> DBHandler_Spatialite::OpenLayer(const LayerSchema& schema) {
    const std::string table = schema.geometryType == nullptr ? schema.prefix : LayerTable(schema.prefix);
    if (schema.tiled) {
        CreateTiledTable(Connection(), table, SqliteOwnColumns(schema.layer));
        EnsureGeometryColumn(table, schema.geometryType);
    }
    return std::make_unique<SpatialiteSink>(Connection(), schema, table, chartUidText);
}

void DBHandler_Spatialite::ProcessChartCoverage() {
    if (chartUidText.empty()) return;
    if (!WriteChartCoverage(Connection(), chartUid, BoundChartCoverage())) {
        ChartTransaction::NoteRowLost(Connection());
    }
}

std::unique_ptr<ChartWrite> DBHandler_Spatialite::BeginChart() {
    return std::make_unique<SpatialiteChartWrite>(Connection(), chartUidText, tablesPrepared_);
}

std::string DBHandler_Spatialite::LastError() const { return sqlite3_errmsg(Connection()); }

bool DBHandler_Spatialite::EditionsRecorded() { return ChartEditionTableExists(Connection()); }

bool DBHandler_Spatialite::LookUpChart(const ChartIdentity& identity, StoredChart& stored, bool report) {
    return keelson::LookUpChart(Connection(), identity, stored, report);
}

bool DBHandler_Spatialite::MoveChart(int32_t uid, const ChartIdentity& identity) {
    return keelson::MoveChart(Connection(), uid, identity);
}

bool DBHandler_Spatialite::ListCharts(std::vector<RegisteredChart>& rows) {
    return keelson::ListCharts(Connection(), rows);
}

bool DBHandler_Spatialite::WriteChartEdition(int32_t uid, const ChartEdition& edition) {
    return keelson::WriteChartEdition(Connection(), uid, edition);
}

bool DBHandler_Spatialite::WriteChartSources(int32_t uid, const std::vector<ChartSource>& sources) {
    return keelson::WriteChartSources(Connection(), uid, sources);
}

bool DBHandler_Spatialite::ReadChartSources(int32_t uid, std::vector<ChartSource>& sources) {
    return keelson::ReadChartSources(Connection(), uid, sources);
}

bool DBHandler_Spatialite::RemoveChartRows(int32_t uid) { return keelson::RemoveChartRows(Connection(), uid); }

bool DBHandler_Spatialite::RemoveChart(int32_t uid) { return keelson::RemoveChart(Connection(), uid); }

}  // namespace keelson
