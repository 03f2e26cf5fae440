// The PostgreSQL/PostGIS target: the same registry and layer tables as the
// SQLite one, in a server database that several converters write at once.
// Rows go in with COPY into a per-layer staging table, then into the layer
// with INSERT ... ON CONFLICT DO NOTHING on its (CHARTID, RCID) key.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <libpq-fe.h>

#include "db/db_handler.h"
#include "postgres/pg_client.h"
#include "postgres/pg_target.h"

namespace keelson {

class DBHandler_PostGIS final : public DBH_Layers {
public:
    DBHandler_PostGIS() = default;
    ~DBHandler_PostGIS() override = default;
    DBHandler_PostGIS(const DBHandler_PostGIS&) = delete;
    DBHandler_PostGIS& operator=(const DBHandler_PostGIS&) = delete;

    bool InitDB(const std::string& target) override;
    bool BindChart(Chart& chart) override;
    // The tables are made by InitDB, before the first chart.
    void PrepareChartTables() override {}
    bool RecordExists(const std::string& table, int64_t rcid) override;
    void ProcessChartCoverage() override;
    void CloseDB() override { connection_.reset(); }
    std::unique_ptr<ChartWrite> BeginChart() override;
    std::unique_ptr<LayerSink> OpenLayer(const LayerSchema& schema) override;
    // A connection found broken is made again once.
    bool Reachable() override;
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

    PGconn* Connection() const { return connection_.get(); }
    // Runs `sql` (with text parameters); a result of another status than
    // `expected` is reported as "<step> SQL error: ..." naming the table and
    // the chart, gives the chart's transaction up, and yields null.
    PgResult Run(const char* step, const std::string& table, const std::string& sql,
                 ExecStatusType expected, const std::vector<std::string>& parameters = {});
    // Reports a failure of the bound chart's transaction once: the rest of
    // the chart is skipped and rolled back.
    void Fail(const char* step, const std::string& table, const std::string& message);
    bool ChartFailed() const { return chartFailed_; }
    // A row the writers handed over that did not go in (reported).
    void NoteRowLost() { rowLost_ = true; }

private:
    friend class PgChartWrite;
    bool Connect();
    // A query of the registry: in the chart's transaction or outside it;
    // null when it failed (reported as the caller has it).
    using RegistryQuery = std::function<PgResult(const char* sql, const std::vector<std::string>& parameters)>;
    // The registry row of `identity`'s cell: 1 with its CHART_UID and
    // CHART_NAME (`named`: found by its DSNM, not by a path of a row without
    // it), 0 for none, -1 when the query failed.
    static int FindChart(const ChartIdentity& identity, int32_t& uid, std::string& name, bool* named,
                         const RegistryQuery& query);
    // A registry made before DSNM was recorded gets the column.
    bool AddRegistryDsnm();
    bool EnsureTables();
    // Creates the table of `schema` (with its key and GiST index) unless it
    // is there; inside a transaction holding the schema lock.
    bool EnsureLayerTable(const LayerSchema& schema, const std::string& table);
    // Adds the columns of the layer that a table made before them lacks.
    bool AddLaterColumns(const LayerSchema& schema, const std::string& table);

    std::string target_;
    std::string printable_;
    PgConnection connection_;
    bool chartFailed_ = false;
    bool rowLost_ = false;
    // The chart the failures name: the bound one, or the one looked up.
    std::string chartName_;
};

}  // namespace keelson
