// The connection pool and the calls a tile server makes.
#include "tiles/tile_source.h"

#include <algorithm>
#include <stdexcept>

#include "postgres/pg_target.h"
#include "tiles/store.h"
#include "tiles/tile_maker.h"

namespace keelson::tiles {

// Members are destroyed in reverse order, so the maker, which was built on *store, goes before the
// store it uses; keep store declared first.
struct TileSource::Worker {
    std::unique_ptr<TileStore> store;
    std::unique_ptr<TileMaker> maker;
};

// Defined here, where Worker is complete, because std::default_delete needs the full type; the
// header can then hold WorkerPtr with Worker only declared.
void TileSource::WorkerDeleter::operator()(Worker* worker) const noexcept { std::default_delete<Worker>()(worker); }

// IsPostgresTarget reads target_, not the moved-from parameter; this works because target_ is
// declared before postgres_ and so is initialised first.
TileSource::TileSource(std::string target, size_t connections)
    : target_(std::move(target)), postgres_(IsPostgresTarget(target_)), capacity_(connections) {
    if (capacity_ == 0) throw std::invalid_argument("a tile source needs at least one connection");
    // The first connection opens now, so a database that cannot be read
    // fails here.
    idle_.push_back(NewWorker());
    // Counted only after NewWorker returned; if opening throws, the constructor throws and nothing
    // is counted. open_ always equals the idle workers plus the leased ones.
    open_ = 1;
}

TileSource::~TileSource() = default;

// The worker is made by make_unique and released into a WorkerPtr, so it is freed through
// WorkerDeleter; a store that fails to open throws out of here.
TileSource::WorkerPtr TileSource::NewWorker() const {
    WorkerPtr worker(std::make_unique<Worker>().release());
    worker->store = postgres_ ? OpenPostgresStore(target_) : OpenSpatiaLiteStore(target_);
    worker->maker = std::make_unique<TileMaker>(*worker->store);
    return worker;
}

// A worker taken from the pool for one call and given back after it, unless
// the source was closed meanwhile or the call failed (its connection may be
// broken: a fresh one replaces it when next needed).
class TileSource::Lease {
public:
    // This waits until the source is closed, a worker is idle, or fewer than capacity_ are open.
    // Closed is tested first, so waiters woken by Close throw rather than open. The lock is
    // dropped before NewWorker, so a slow open does not block other leases or returns.
    explicit Lease(TileSource& source) : source_(source) {
        {
            std::unique_lock<std::mutex> lock(source_.mutex_);
            source_.freed_.wait(lock, [&] {
                return source_.closed_ || !source_.idle_.empty() || source_.open_ < source_.capacity_;
            });
            if (source_.closed_) throw std::runtime_error("the tile source is closed");
            if (!source_.idle_.empty()) {
                worker_ = std::move(source_.idle_.back());
                source_.idle_.pop_back();
                return;
            }
            ++source_.open_;  // counted while it opens, so no other call opens past the cap
        }
        // The constructor throws, so the destructor never runs. Release must therefore undo the
        // ++open_ reservation and wake a waiter that can use the freed slot.
        try {
            worker_ = source_.NewWorker();
        } catch (...) {
            Release();
            throw;
        }
    }
    // The worker goes back to idle only after Done and while the source is open; otherwise its
    // slot is freed. For example, capacity 2, both leased, one call throws: open_ drops 2→1, and a
    // waiter opens a fresh connection. An unreturned worker_ is destroyed after this body, outside
    // the lock.
    ~Lease() {
        if (!worker_) return;
        {
            const std::lock_guard<std::mutex> lock(source_.mutex_);
            if (done_ && !source_.closed_) {
                source_.idle_.push_back(std::move(worker_));
            } else {
                --source_.open_;
            }
        }
        source_.freed_.notify_one();
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    Worker& operator*() { return *worker_; }
    void Done() { done_ = true; }

private:
    void Release() {
        {
            const std::lock_guard<std::mutex> lock(source_.mutex_);
            --source_.open_;
        }
        source_.freed_.notify_one();
    }

    TileSource& source_;
    WorkerPtr worker_;
    bool done_ = false;
};

// Done is reached only when work returns normally, so an exception from work leaves the lease to
// drop that worker instead of pooling it.
template <class Work>
auto TileSource::With(Work&& work) {
    Lease lease(*this);
    auto result = work(*lease);
    lease.Done();
    return result;
}

// The address is checked before a connection is leased, so a bad tile never waits on the pool.
std::string TileSource::Tile(int z, int64_t x, int64_t y) {
    if (!ValidTile(z, x, y)) {
        throw std::out_of_range("tile " + std::to_string(z) + "/" + std::to_string(x) + "/" + std::to_string(y) +
                                " is outside the grid (zoom 0-" + std::to_string(kMaxZoom) + ")");
    }
    return With([&](Worker& worker) { return worker.maker->Make({z, x, y}); });
}

namespace {

// visit runs while the ReadScope is alive, and the catalog it receives is read within that scope.
template <class Visit>
void ReadCatalog(TileStore& store, Visit&& visit) {
    const ReadScope read(store);
    visit(read.catalog());
}

// This is the union of two ranges, with nullopt as empty; for example {3,9} and {5,12} give
// {3,12}.
std::optional<ZoomRange> Widen(std::optional<ZoomRange> range, const std::optional<ZoomRange>& other) {
    if (!other) return range;
    if (!range) return other;
    return ZoomRange{std::min(range->min, other->min), std::max(range->max, other->max)};
}

// The zooms at which some chart's content is drawn.
std::optional<ZoomRange> ContentZoomsOf(const Catalog& catalog) {
    std::optional<ZoomRange> zooms;
    // Charts without a scale or coverage add nothing; when no chart has a range, the result stays
    // nullopt.
    for (const ChartRecord& chart : catalog.charts) zooms = Widen(zooms, ChartZoomRange(chart));
    return zooms;
}

// The zooms of the tiles: from 0, where the charts' outlines show, to the
// last zoom of any chart's content.
std::optional<ZoomRange> TileZooms(const Catalog& catalog) {
    const std::optional<ZoomRange> content = ContentZoomsOf(catalog);
    if (!content) return std::nullopt;
    return ZoomRange{0, content->max};
}

}  // namespace

// Every catalog layer gets the content zooms, while CHART_COVERAGE spans the tile zooms from 0,
// since outlines show there; an empty catalog gives {0,0}. Columns of kind kOther are left out,
// text columns become String and the rest Number; sounding layers add DEPTH, and light layers add
// four String fields.
std::vector<LayerSummary> TileSource::VectorLayers() {
    return With([](Worker& worker) {
        std::vector<LayerSummary> layers;
        ReadCatalog(*worker.store, [&](const Catalog& catalog) {
            const ZoomRange zooms = ContentZoomsOf(catalog).value_or(ZoomRange{0, 0});
            const ZoomRange tileZooms = TileZooms(catalog).value_or(ZoomRange{0, 0});
            for (const LayerInfo& info : catalog.layers) {
                LayerSummary layer{info.table, {}, zooms.min, zooms.max};
                for (const ColumnInfo& column : info.columns) {
                    if (column.kind == ValueKind::kOther) continue;
                    layer.fields.emplace_back(column.name, column.kind == ValueKind::kText ? "String" : "Number");
                }
                if (info.soundings) layer.fields.emplace_back("DEPTH", "Number");
                if (info.lights) {
                    for (const char* name : {"COLOUR", "LITVIS", "VALNMR", kLightCharacteristic}) {
                        layer.fields.emplace_back(name, "String");
                    }
                }
                layers.push_back(std::move(layer));
            }
            layers.push_back({"CHART_COVERAGE",
                              {{"CHARTID", "Number"},
                               {"CHART_NAME", "String"},
                               {"CSCL", "Number"},
                               {"INTU", "Number"},
                               {"OVERSCALE", "Number"},
                               {"SHOWN", "String"}},
                              tileZooms.min,
                              tileZooms.max});
        });
        return layers;
    });
}

// This is the union of the bounds of the charts with non-empty coverage; it is nullopt when no
// chart has any.
std::optional<LonLatBox> TileSource::Bounds() {
    return With([](Worker& worker) {
        std::optional<LonLatBox> bounds;
        ReadCatalog(*worker.store, [&](const Catalog& catalog) {
            for (const ChartRecord& chart : catalog.charts) {
                if (chart.coverage.Empty()) continue;
                const LonLatBox& b = chart.bounds;
                bounds = bounds ? LonLatBox{std::min(bounds->west, b.west), std::min(bounds->south, b.south),
                                            std::max(bounds->east, b.east), std::max(bounds->north, b.north)}
                                : b;
            }
        });
        return bounds;
    });
}

std::optional<ZoomRange> TileSource::Zooms() {
    return With([](Worker& worker) {
        std::optional<ZoomRange> zooms;
        ReadCatalog(*worker.store, [&](const Catalog& catalog) { zooms = TileZooms(catalog); });
        return zooms;
    });
}

// bounds is set only for charts with coverage; zooms is nullopt for a chart without a scale or
// coverage.
std::vector<ChartSummary> TileSource::Charts() {
    return With([](Worker& worker) {
        std::vector<ChartSummary> charts;
        ReadCatalog(*worker.store, [&](const Catalog& catalog) {
            for (const ChartRecord& chart : catalog.charts) {
                ChartSummary summary{chart.id, chart.name, chart.cscl, chart.intu, chart.edtn, chart.updn, {}, {}};
                if (!chart.coverage.Empty()) summary.bounds = chart.bounds;
                summary.zooms = ChartZoomRange(chart);
                charts.push_back(std::move(summary));
            }
        });
        return charts;
    });
}

std::vector<std::pair<int64_t, int64_t>> TileSource::TilesMeetingCoverage(int z, const std::optional<LonLatBox>& box) {
    // The zoom is checked before a connection is leased.
    if (z < 0 || z > kMaxZoom) throw std::out_of_range("zoom " + std::to_string(z) + " is outside 0-" + std::to_string(kMaxZoom));
    return With([&](Worker& worker) { return worker.maker->TilesMeetingCoverage(z, box); });
}

// One ReadScope covers both lookups and Collections. A sounding row id such as 350007 falls back
// to record 350007/10000 = 35, kept only if its class is 129. Ids under 10000 never fall back.
// Collections are read by the found record's rcid.
std::optional<StoredFeature> TileSource::Feature(int64_t chart, int64_t rcid) {
    constexpr int64_t kSoundingsPerFeature = 10000;  // the sounding layer's ids
    constexpr int64_t kSoundingClass = 129;          // SOUNDG
    return With([&](Worker& worker) {
        const ReadScope read(*worker.store);
        std::optional<StoredFeature> found = worker.store->FeatureRow(chart, rcid);
        if (!found && rcid >= kSoundingsPerFeature) {
            found = worker.store->FeatureRow(chart, rcid / kSoundingsPerFeature);
            if (found && found->objl != kSoundingClass) found.reset();
        }
        if (found) found->collections = worker.store->Collections(chart, found->rcid);
        return found;
    });
}

std::optional<int64_t> TileSource::ChangeToken() {
    if (postgres_) {
        // The counter is the database's own: any connection of the pool reads
        // it, and no call waits on another's read.
        try {
            // A failure drops the leased worker. The token is then unknown unless the source was
            // closed, in which case `throw;` passes on the caught exception.
            return With([](Worker& worker) { return worker.store->ChangeToken(); });
        } catch (const std::exception&) {  // a broken connection, dropped by the lease: nothing told
            const std::lock_guard<std::mutex> lock(mutex_);
            if (closed_) throw;
            return std::nullopt;
        }
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // The closed check is here because this path never leases a worker, so the lease's own
        // check does not apply.
        if (closed_) throw std::runtime_error("the tile source is closed");
    }
    // A SQLite connection's data_version counts the commits of the others:
    // one connection of its own answers every call.
    const std::lock_guard<std::mutex> lock(watchMutex_);
    try {
        if (!watch_) watch_ = postgres_ ? OpenPostgresStore(target_) : OpenSpatiaLiteStore(target_);
        return watch_->ChangeToken();
    } catch (const std::exception&) {
        watch_.reset();  // a broken connection: a fresh one next time
        return std::nullopt;
    }
}

// Idle workers are subtracted from open_, so it then counts only leased ones; those are dropped in
// their lease's destructor once closed_ is set. The idle workers move into `closing` and are
// destroyed at the end of the function, after both locks are released. notify_all wakes every
// waiter so each throws.
void TileSource::Close() {
    std::vector<WorkerPtr> closing;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        open_ -= idle_.size();
        closing.swap(idle_);
    }
    freed_.notify_all();
    const std::lock_guard<std::mutex> lock(watchMutex_);
    watch_.reset();
}

}  // namespace keelson::tiles
