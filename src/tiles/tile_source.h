// A database as a source of vector tiles for many threads at once: a pool
// of connections (each a store with its tile maker), one taken per call, at
// most `connections` open; a call finding them all busy waits for one.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tiles/tile_grid.h"

namespace keelson::tiles {

class TileMaker;
class TileStore;
struct StoredFeature;

struct LayerSummary {
    std::string id;
    // Field name and "Number" or "String", in stored order.
    std::vector<std::pair<std::string, std::string>> fields;
    int minzoom = 0, maxzoom = 0;
};

struct ChartSummary {
    int64_t id = 0;
    std::string name;
    std::optional<int64_t> cscl, intu, edtn, updn;
    std::optional<LonLatBox> bounds;
    std::optional<ZoomRange> zooms;
};

class TileSource {
public:
    // A SpatiaLite path or a PostgreSQL connection string (the converter's
    // rule); throws std::runtime_error when the database cannot be read.
    explicit TileSource(std::string target, size_t connections = kDefaultConnections);
    static constexpr size_t kDefaultConnections = 8;
    ~TileSource();
    TileSource(const TileSource&) = delete;
    TileSource& operator=(const TileSource&) = delete;

    // Throws std::out_of_range for a tile outside the grid.
    std::string Tile(int z, int64_t x, int64_t y);
    std::vector<LayerSummary> VectorLayers();
    std::optional<LonLatBox> Bounds();
    std::optional<ZoomRange> Zooms();
    std::vector<ChartSummary> Charts();
    std::vector<std::pair<int64_t, int64_t>> TilesMeetingCoverage(int z, const std::optional<LonLatBox>& box);
    // A feature's attributes (FEATURE_ATTRIBUTES): the feature record `rcid`
    // of the chart, or, where there is none, the SOUNDG feature of a sounding
    // row's id (the feature's RCID * 10000 + the sounding's index).
    std::optional<StoredFeature> Feature(int64_t chart, int64_t rcid);
    // A number that moves whenever the database changes: PostgreSQL's
    // change counter, read on a connection of the pool; SQLite's
    // data_version, read on a connection of its own (it counts the commits
    // of other connections). None when the database cannot tell.
    std::optional<int64_t> ChangeToken();
    // Closes the idle connections; the calls still running close theirs
    // when they end. Any later call throws std::runtime_error.
    void Close();

private:
    struct Worker;
    struct WorkerDeleter {
        void operator()(Worker* worker) const noexcept;
    };
    using WorkerPtr = std::unique_ptr<Worker, WorkerDeleter>;
    class Lease;

    WorkerPtr NewWorker() const;
    // Runs `work` with a connection of the pool (a new one when none is idle).
    template <class Work>
    auto With(Work&& work);

    std::string target_;
    bool postgres_ = false;
    size_t capacity_;
    std::mutex mutex_;
    std::condition_variable freed_;
    std::vector<WorkerPtr> idle_;
    size_t open_ = 0;  // idle and leased
    bool closed_ = false;
    std::mutex watchMutex_;
    std::unique_ptr<TileStore> watch_;  // ChangeToken's SQLite connection
};

}  // namespace keelson::tiles
