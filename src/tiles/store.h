// What the tile maker reads from a database, whichever kind it is: the
// charts with their scale and coverage, the layer tables with their columns,
// and a layer's rows within a box. One TileStore is one connection, used by
// one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "layers/row_geometry.h"
#include "tiles/tile_grid.h"

namespace keelson::tiles {

struct ChartRecord {
    int64_t id = 0;  // CHART_UID
    std::string name;  // the served name (ServedName)
    std::optional<int64_t> cscl, intu, edtn, updn;
    std::optional<int64_t> scale;  // ChartScale(cscl, intu)
    // Coverage in degrees: a multi-polygon (CHART_COVERAGE, or the extent of
    // the chart's rows as one rectangle); empty when the chart has no rows.
    RowGeometry coverage;
    LonLatBox bounds;
};

enum class ValueKind { kInteger, kDouble, kText, kOther };

struct ColumnInfo {
    std::string name;
    ValueKind kind = ValueKind::kOther;
};

// The LIGHTS class (OBJL) and the attributes of its FEATURE_ATTRIBUTES row
// that a light's point row is read with: what its sectors and its
// characteristic are drawn from.
inline constexpr int64_t kLightsClass = 75;
inline constexpr const char* kLightAttributes[] = {"COLOUR", "LITVIS", "VALNMR", "LITCHR",
                                                   "SIGGRP", "SIGPER", "HEIGHT"};
inline constexpr int kLightAttributeCount = static_cast<int>(std::size(kLightAttributes));

struct LayerInfo {
    std::string table;
    // Every stored column but PK_UID and Geometry, in stored order.
    std::vector<ColumnInfo> columns;
    int chartIdColumn = -1;
    int scaminColumn = -1;  // -1 in a database written before SCAMIN
    bool soundings = false;  // points with their depth as Z
    // The point-icon layer: a row's columns are followed by its light
    // attributes (kLightAttributes, texts), NULL but for a LIGHTS row with
    // a FEATURE_ATTRIBUTES row.
    bool lights = false;
    // Where a read row holds the geometry: after the columns and the light
    // attributes.
    int GeometryColumn() const {
        return static_cast<int>(columns.size()) + (lights ? kLightAttributeCount : 0);
    }
};

struct Catalog {
    std::vector<ChartRecord> charts;
    std::vector<LayerInfo> layers;
    // Bumped whenever the store reloads it.
    uint64_t generation = 0;
};

// One row as the maker reads it; valid only inside the visitor call.
class StoredRow {
public:
    virtual ~StoredRow() = default;
    virtual bool IsNull(int column) const = 0;
    // The value's own kind (a column's declared kind need not hold in SQLite).
    virtual ValueKind KindOf(int column) const = 0;
    virtual int64_t Int(int column) const = 0;
    virtual double Double(int column) const = 0;
    virtual std::string_view Text(int column) const = 0;
    // False for a NULL or unreadable geometry.
    virtual bool Geometry(RowGeometry& out) const = 0;
};

// A collection (C_AGGR, C_ASSO, C_STAC) a feature belongs to, from its
// FEATURE_COLLECTION rows (layers/layer_schema.h).
struct StoredCollection {
    int64_t rcid = 0;
    std::string acronym;
    std::string name;                  // its OBJNAM; empty without one
    std::vector<std::string> members;  // their class acronyms in FFPT order; empty for one the chart lacks
};

// One feature's FEATURE_ATTRIBUTES row (db/layer_sink.h), with the
// collections it is a member of.
struct StoredFeature {
    int64_t rcid = 0;
    int64_t objl = 0;
    std::string acronym;
    std::string attributes;  // a JSON object of strings
    std::vector<StoredCollection> collections;
};

// Which rows of a layer a tile wants: in the box (degrees), of one of the
// charts, and drawn at the display scale (SCAMIN NULL or >= displayScale).
struct RowFilter {
    LonLatBox box;
    std::vector<int64_t> charts;  // ascending
    double displayScale = 0;
};

// What a read is for. kCatalog: the catalog is brought up to date with the
// read's snapshot at once. kRows: the read's one call of Rows follows, and
// the store may give the catalog as it last read it and check it there.
enum class ReadPurpose { kCatalog, kRows };

class TileStore {
public:
    virtual ~TileStore() = default;
    // Starts a read (one transaction, one snapshot of the database) and
    // gives its catalog.
    virtual const Catalog& BeginRead(ReadPurpose purpose) = 0;
    // Ends the read; also after a failure, so no transaction outlives a call.
    virtual void EndRead() noexcept = 0;
    // The rows of every catalog layer that the filter lets through, layer
    // after layer in catalog order; `layer` is the index in the catalog. No
    // chart in the filter: no row. False, with no row visited, when a kRows
    // read's catalog was behind the database: the caller reads again, for
    // kCatalog.
    virtual bool Rows(const RowFilter& filter, const std::function<void(size_t layer, const StoredRow&)>& visit) = 0;
    // Outside a read: a number that moves whenever the database changes
    // (comparable between calls on one store); none when the database
    // cannot tell.
    virtual std::optional<int64_t> ChangeToken() = 0;
    // The FEATURE_ATTRIBUTES row of (chart, rcid), inside a read; none when
    // the row or the table is not there.
    virtual std::optional<StoredFeature> FeatureRow(int64_t chart, int64_t rcid) = 0;
    // The collections with (chart, rcid) among their members, by RCID,
    // inside a read; none without the table (a database written before it).
    virtual std::vector<StoredCollection> Collections(int64_t chart, int64_t rcid) = 0;
};

// A read from BeginRead to EndRead, ended on every path out.
class ReadScope {
public:
    explicit ReadScope(TileStore& store, ReadPurpose purpose = ReadPurpose::kCatalog)
        : store_(store), catalog_(store.BeginRead(purpose)) {}
    ~ReadScope() { store_.EndRead(); }
    ReadScope(const ReadScope&) = delete;
    ReadScope& operator=(const ReadScope&) = delete;
    const Catalog& catalog() const { return catalog_; }

private:
    TileStore& store_;
    const Catalog& catalog_;
};

// The stores of the two kinds of database; `target` as the converter takes it.
std::unique_ptr<TileStore> OpenSpatiaLiteStore(const std::string& path);
std::unique_ptr<TileStore> OpenPostgresStore(const std::string& connection);

}  // namespace keelson::tiles

namespace keelson::tiles {

// The level-10 layer tables a tile draws from, in order: name, soundings,
// lights.
struct LevelTable {
    std::string table;
    bool soundings = false;
    bool lights = false;  // the point-icon layer, where LIGHTS rows are
};
const std::vector<LevelTable>& LevelTables();

// The kind of a column by its declared type (INTEGER, BIGINT, DOUBLE,
// double precision, TEXT, ...).
ValueKind KindOfDeclared(std::string_view type);

// The layer of `table` from all its columns in stored order: PK_UID and
// Geometry left out; false when CHARTID is missing.
bool MakeLayer(const LevelTable& table, const std::vector<ColumnInfo>& stored, LayerInfo& out);

// The name a chart is served under: its dataset name (the registry's DSNM,
// such as US5BOSCD.000) when it has one, else the last component of its
// recorded path after '/' or '\'. Never a folder of the converting machine.
std::string ServedName(std::string_view path, std::string_view dsnm);

// The registry, edition and coverage rows a store reads, as they come.
struct RegistryRow {
    int64_t id = 0;  // CHART_UID
    std::string path;  // CHART_NAME
    std::string dsnm;  // empty when the registry has no DSNM or it is NULL
    std::optional<int64_t> scale;  // CHART_SCALE
};
struct EditionRow {
    int64_t id = 0;
    std::optional<int64_t> edtn, updn;
};
struct CoverageRow {
    int64_t id = 0;  // CHARTID
    std::optional<int64_t> cscl, intu;
    std::optional<RowGeometry> shape;  // none when NULL or unreadable
};
struct ChartRows {
    std::vector<RegistryRow> registry;
    std::vector<EditionRow> editions;
    std::vector<CoverageRow> coverage;
};

class ExtentCache;

// The chart list, in CHART_UID order, from the rows of the three tables. A
// chart without a coverage row (a database written before CHART_COVERAGE)
// is covered by the box around its rows, which `extent` computes and
// `extents` keeps.
std::vector<ChartRecord> AssembleCharts(ChartRows rows, ExtentCache& extents,
                                        const std::function<std::optional<LonLatBox>(int64_t chart)>& extent);

// True when the two lists hold the same charts with the same fields and
// coverage: a reload that changed nothing keeps what was prepared from them.
bool SameCharts(const std::vector<ChartRecord>& a, const std::vector<ChartRecord>& b);
bool SameLayers(const std::vector<LayerInfo>& a, const std::vector<LayerInfo>& b);

// The extents of charts without a CHART_COVERAGE row (a database written
// before it), which take a pass over the chart's rows: kept while the chart
// stays in the same state (name, edition, update), so that a commit elsewhere
// in the database does not make every reader scan them again.
class ExtentCache {
public:
    template <class Compute>
    std::optional<LonLatBox> Get(const ChartRecord& chart, Compute&& compute) {
        const Key key{chart.id, chart.name, chart.edtn, chart.updn};
        auto found = extents_.find(key);
        if (found == extents_.end()) found = extents_.emplace(key, compute()).first;
        used_.insert(key);
        return found->second;
    }
    // Forgets the charts not asked for since the last call.
    void Sweep() {
        for (auto at = extents_.begin(); at != extents_.end();) {
            at = used_.count(at->first) != 0 ? std::next(at) : extents_.erase(at);
        }
        used_.clear();
    }

private:
    using Key = std::tuple<int64_t, std::string, std::optional<int64_t>, std::optional<int64_t>>;
    std::map<Key, std::optional<LonLatBox>> extents_;
    std::set<Key> used_;
};

}  // namespace keelson::tiles
