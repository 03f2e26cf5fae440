// The SQLite target: one SQLite connection with SpatiaLite for a whole
// conversion run, the chart registry, the layer tables and their writers.
#pragma once

#include <memory>
#include <string>

#include <sqlite3.h>

#include "db/db_handler.h"
#include "sqlite/sqlite.h"

namespace keelson {

class DBHandler_Spatialite final : public DBH_Layers {
public:
    DBHandler_Spatialite() = default;
    ~DBHandler_Spatialite() override;
    DBHandler_Spatialite(const DBHandler_Spatialite&) = delete;
    DBHandler_Spatialite& operator=(const DBHandler_Spatialite&) = delete;

    bool InitDB(const std::string& path) override;
    bool BindChart(Chart& chart) override;
    void PrepareChartTables() override;
    bool RecordExists(const std::string& table, int64_t rcid) override;
    void ProcessChartCoverage() override;
    void CloseDB() override;
    std::unique_ptr<ChartWrite> BeginChart() override;
    // Hands back the page cache a chart's transaction filled, so that a run
    // over many charts holds no more memory than its largest chart needs.
    void ReleaseMemory() override;
    std::unique_ptr<LayerSink> OpenLayer(const LayerSchema& schema) override;
    void ChartStepAbandoned() override { tablesPrepared_ = false; }
    std::string LastError() const override;
    bool EditionsRecorded() override;
    bool LookUpChart(const ChartIdentity& identity, StoredChart& stored, bool report) override;
    bool MoveChart(int32_t uid, const ChartIdentity& identity) override;
    bool ListCharts(std::vector<RegisteredChart>& rows) override;
    bool WriteChartEdition(int32_t uid, const ChartEdition& edition) override;
    bool WriteChartSources(int32_t uid, const std::vector<ChartSource>& sources) override;
    bool ReadChartSources(int32_t uid, std::vector<ChartSource>& sources) override;
    bool RemoveChartRows(int32_t uid) override;
    bool RemoveChart(int32_t uid) override;

    // The open connection (null before InitDB and after CloseDB), for
    // reading the database back; the handler owns it.
    sqlite3* Connection() const { return connection_.get(); }
    // Closes the connection as CloseDB does; SQLITE_BUSY when a statement
    // was left unfinalized (the connection then goes with its last one).
    int CloseConnection();

private:
    struct SpatialiteCacheDeleter {
        void operator()(void* cache) const noexcept;
    };

    void EnsureGeometryColumn(const std::string& table, const char* type);

    SqliteConnection connection_;
    // SpatiaLite's per-connection state; released after the connection.
    std::unique_ptr<void, SpatialiteCacheDeleter> spatialite_;
    // The level tables are there (made or checked). A chart rolled back or
    // lost, or a step abandoned, clears it: their creation may have gone
    // with the chart's transaction.
    bool tablesPrepared_ = false;
};

}  // namespace keelson
