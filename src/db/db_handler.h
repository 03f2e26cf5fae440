// The database handler's interface, which the driver talks to whatever the
// target, and the layer writers every target shares. The targets themselves
// are siblings: spatialite/ (a SQLite file with SpatiaLite) and pg/
// (PostgreSQL with PostGIS).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "layers/row_geometry.h"
#include "portrayal/rule_context.h"
#include "s57/chart.h"

class OGRPolygon;

namespace keelson {

// A tile of the Web-Mercator grid: column and row (counted from the south).
struct TileIndex {
    int32_t column = 0;
    int32_t row = 0;
    int32_t level = 0;
};

// One piece of an area within one tile.
struct TilePiece {
    RowGeometry geometry;  // one polygon, SRID 4326
    int32_t level = 0;
    int32_t column = 0;
    int32_t row = 0;
    // Which of the polygons the feature leaves in this tile (a cut can split
    // it into several); 0 for the first.
    int32_t piece = 0;
};

TileIndex LonLatToTile(double lon, double lat, int32_t level);

// Everything one chart writes, from its registry row to its last layer, in
// one transaction of the target: committed at once, or lost together.
class ChartWrite {
public:
    virtual ~ChartWrite() = default;
    // True once the target has given the chart's transaction up itself (a
    // failed layer, a lost connection, a full disk): nothing more may be
    // written under the chart's identifier.
    virtual bool Lost() const = 0;
    // Ends the transaction; false when the chart's rows are lost (reported).
    virtual bool Commit() = 0;
    // True when the chart has a transaction of its own. SQLite may not get
    // its write lock: each layer then commits on its own.
    virtual bool Began() const = 0;
    // Undoes everything the chart wrote: its registry row, its layers and
    // the tables made for it.
    virtual void Rollback() = 0;
    // False once a row the writers handed over did not go in (a layer given
    // up, a row refused): a chart replacing earlier rows goes in whole or
    // not at all.
    virtual bool Complete() const = 0;
};

class LayerSink;
struct LayerSchema;
struct ChartEdition;
struct ChartSource;
struct StoredChart;
struct ChartIdentity;
struct RegisteredChart;
struct ChartCoverage;

class DBH_Base {
public:
    virtual ~DBH_Base() = default;

    // Returns false (after reporting why) when the database cannot be opened.
    virtual bool InitDB(const std::string& path) = 0;
    // Binds `chart` and its registry row, made when missing. False (reported)
    // when the chart could not be registered: nothing is written for it.
    virtual bool BindChart(Chart& chart) = 0;
    // Binds a chart known only by its registry row, for its removal.
    void BindRegisteredChart(int32_t uid) {
        chart = nullptr;
        chartUid = uid;
        chartUidText = std::to_string(uid);
    }
    // The chart is gone with its step.
    void UnbindChart() { chart = nullptr; }
    // The bound chart's CHART_UID; -1 when none is registered.
    int32_t ChartUid() const { return chartUid; }
    // An exception crossed a chart's step: what the handler knows about the
    // database's tables may have gone with the chart's transaction.
    virtual void ChartStepAbandoned() {}
    virtual void PrepareChartTables() = 0;
    virtual bool RecordExists(const std::string& table, int64_t rcid) = 0;
    virtual void ProcessAreaCommonA() = 0;
    virtual void ProcessAreaCommonL() = 0;
    virtual void ProcessAreaCommonM() = 0;
    virtual void ProcessAreaCustomize() = 0;
    virtual void ProcessAreaDEPARE() = 0;
    virtual void ProcessAreaLNDARE() = 0;
    virtual void ProcessAreaDEPARETiled() = 0;
    virtual void ProcessAreaLNDARETiled() = 0;
    virtual void ProcessAreaDRGARE() = 0;
    virtual void ProcessAreaOBSTRN() = 0;
    virtual void ProcessLineCommonML() = 0;
    virtual void ProcessPointCommonIcon() = 0;
    virtual void ProcessPointSOUNDG() = 0;
    // The bound chart's CHART_COVERAGE row, after its layers (see
    // db/chart_coverage.h); a failure counts as a row that did not go in.
    virtual void ProcessChartCoverage() = 0;
    // The bound chart's FEATURE_ATTRIBUTES rows (see db/layer_sink.h) and
    // its FEATURE_COLLECTION rows (layers/layer_schema.h), after its layers;
    // a target without the tables writes none.
    virtual void ProcessFeatureAttributes() {}
    virtual void CloseDB() = 0;

    // Opened before BindChart, ended after the last layer (the driver's
    // steps). Null when the database can no longer be written at all (a
    // connection that could not be had again); the reason is reported.
    virtual std::unique_ptr<ChartWrite> BeginChart() = 0;
    // Between charts: hands back memory the last chart's writing held.
    virtual void ReleaseMemory() {}
    // The rows the writers handed to each layer table (prefix and level)
    // since the last call, in the order the tables were first written;
    // forgotten by the call.
    virtual std::vector<std::pair<std::string, int64_t>> TakeLayerRows() { return {}; }
    // False when the database can no longer be reached (a lost connection
    // that could not be made again; reported): the run stops.
    virtual bool Reachable() { return true; }
    // The database's last message, for a failure reported by the driver.
    virtual std::string LastError() const = 0;

    // Where each chart stands in its update chain (CHART_EDITION beside the
    // registry) and a chart's removal; see db/chart_editions.h. Failures are
    // reported and returned as false; the caller ends the chart's transaction.
    virtual bool EditionsRecorded() = 0;
    // The chart of `identity`'s cell (see ChartIdentity). `report` false
    // keeps a failure unprinted (a look-up ahead of the chart's turn,
    // repeated at its turn).
    virtual bool LookUpChart(const ChartIdentity& identity, StoredChart& stored, bool report) = 0;
    // The registry row `uid` takes the cell's path and DSNM: the chart was
    // read from another folder. In the chart's transaction.
    virtual bool MoveChart(int32_t uid, const ChartIdentity& identity) = 0;
    // Every registry row, with its CHART_EDITION state (none without the
    // registry); false (reported) when it cannot be read.
    virtual bool ListCharts(std::vector<RegisteredChart>& rows) = 0;
    // Creates CHART_EDITION when missing; the chart's row replaces any earlier one.
    virtual bool WriteChartEdition(int32_t uid, const ChartEdition& edition) = 0;
    // The chart's CHART_SOURCE rows replace any earlier ones (the table is
    // made when missing). In the chart's transaction.
    virtual bool WriteChartSources(int32_t uid, const std::vector<ChartSource>& sources) = 0;
    // Its CHART_SOURCE rows in SEQ order; none without the table.
    virtual bool ReadChartSources(int32_t uid, std::vector<ChartSource>& sources) = 0;
    // The chart's rows in every layer table.
    virtual bool RemoveChartRows(int32_t uid) = 0;
    // Its rows, its CHART_EDITION and CHART_SOURCE rows and its registry row.
    virtual bool RemoveChart(int32_t uid) = 0;

protected:
    // The bound chart's state, the targets' and the writers' alone.
    Chart* chart = nullptr;  // the bound chart, not owned
    int32_t chartUid = -1;
    std::string chartUidText;
    std::vector<PointFeature> buoyFeatures;
};

// The layer writers, shared by every target: each computes a layer's rows
// from the bound chart and the presentation rules once, and hands them to
// the target's sink for that layer (OpenLayer).
class DBH_Layers : public DBH_Base, public RuleContext {
public:
    void ProcessAreaCommonA() override;
    void ProcessAreaCommonL() override;
    void ProcessAreaCommonM() override;
    void ProcessAreaCustomize() override;
    void ProcessAreaDEPARE() override;
    void ProcessAreaLNDARE() override;
    void ProcessAreaDEPARETiled() override;
    void ProcessAreaLNDARETiled() override;
    void ProcessAreaDRGARE() override;
    void ProcessAreaOBSTRN() override;
    void ProcessLineCommonML() override;
    void ProcessPointCommonIcon() override;
    void ProcessPointSOUNDG() override;
    void ProcessFeatureAttributes() override;

    // RuleContext
    const Chart& BoundChart() const override { return *chart; }
    std::string AttributeValue(const Feature& feature, const char* acronym) const override;
    std::string NationalAttributeValue(const Feature& feature, const char* acronym) const override;
    std::vector<PointFeature>& BuoyFeatures() override { return buoyFeatures; }

    // Geometry of the bound chart's features. The conversions fill an empty
    // shape (kind and paths) and return false when they had nothing to add
    // (no ring, no edge, no centroid); the writers then store a NULL
    // geometry rather than invent coordinates.
    std::unique_ptr<OGRPolygon> AssembleRings(const AreaFeature& area, bool closeLastRing) const;
    bool AreaToPolygon(const AreaFeature& area, RowGeometry& shape) const;
    bool AreaToBoundary(const AreaFeature& area, RowGeometry& shape) const;
    bool AreaToCentroid(const AreaFeature& area, RowGeometry& shape) const;
    bool LineToMultiLine(const LineFeature& line, RowGeometry& shape) const;
    std::vector<TilePiece> TileArea(const AreaFeature& area) const;
    // The union of the bound chart's M_COVR areas with CATCOV 1, or the box
    // around its data; with its CSCL and INTU.
    ChartCoverage BoundChartCoverage() const;

    // The bound chart's table of `schema` (prefix + level in decimal), ready
    // for its rows.
    virtual std::unique_ptr<LayerSink> OpenLayer(const LayerSchema& schema) = 0;
    // OpenLayer with the rows handed to it counted for TakeLayerRows: what
    // the writers open.
    std::unique_ptr<LayerSink> OpenCounted(const LayerSchema& schema);
    std::vector<std::pair<std::string, int64_t>> TakeLayerRows() override;

protected:
    // prefix + the bound chart's level in decimal.
    std::string LayerTable(const char* prefix) const;
    // False when the bound chart's coordinates could not be scaled to
    // degrees; none of its geometry is then stored.
    bool CoordinatesScaled() const;

private:
    // ProcessFeatureAttributes' two tables; FEATURE_COLLECTION holds a row
    // per member pointer of each collection.
    void WriteFeatureAttributes();
    void WriteFeatureCollections();

    std::vector<std::pair<std::string, int64_t>> layerRows_;
};

}  // namespace keelson
