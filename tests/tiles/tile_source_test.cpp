// Tiles drawn from a converted database, read back with a small protocol
// buffer walker: the two charts of different scale over one place, a tile at
// their edge (the set operations), the tiles of a whole zoom, and many threads
// on one source. The Python tests check the contents against an independent
// reading; these run the same code under the sanitizers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "driver/process_charts.h"
#include "support/real_cells.h"
#include "support/s57_fixture.h"
#include "tiles/tile_source.h"

namespace keelson::tiles {
namespace {

// The fields of a protocol buffer message: (field, bytes) for
// length-delimited ones, (field, varint) for the rest.
struct Field {
    // Field number, taken from the key's bits above the low three.
    uint32_t number;
    // Wire type from the key's low three bits; Fields accepts only 0 (varint), 1 (fixed64) and 2
    // (length-delimited).
    int wire;
    // Set only for wire type 0; stays 0 for the others, including fixed64, whose eight bytes are
    // skipped.
    uint64_t value;
    // Set only for wire type 2, holding the raw payload; a nested message inside it is parsed by
    // calling Fields again.
    std::string bytes;
};

// Reads a base-128 varint starting at `at` and leaves `at` just past its last byte: each byte
// gives its low seven bits, least significant group first, and a set high bit means another byte
// follows. For example, bytes 0xAC 0x02 give 0x2C | (2 << 7) = 300. Data that ends while the high
// bit is still set throws.
uint64_t Varint(const std::string& data, size_t& at) {
    uint64_t value = 0;
    for (int shift = 0; at < data.size(); shift += 7) {
        const auto byte = static_cast<unsigned char>(data[at++]);
        value |= uint64_t{byte & 0x7Fu} << shift;
        if ((byte & 0x80) == 0) return value;
    }
    throw std::runtime_error("varint past the end");
}

// Splits one message level into fields in order, without descending into nested messages. For
// example, a key of 0x1A is field 3 with wire type 2, so a length and that many payload bytes
// follow.
std::vector<Field> Fields(const std::string& data) {
    std::vector<Field> fields;
    size_t at = 0;
    while (at < data.size()) {
        const uint64_t key = Varint(data, at);
        Field field{static_cast<uint32_t>(key >> 3), static_cast<int>(key & 7), 0, {}};
        if (field.wire == 0) {
            field.value = Varint(data, at);
        } else if (field.wire == 2) {
            const uint64_t size = Varint(data, at);
            // Comparing against the remaining byte count, not `at + size`, keeps a huge declared
            // length from wrapping around.
            if (size > data.size() - at) throw std::runtime_error("length past the end");
            field.bytes = data.substr(at, size);
            at += size;
        } else if (field.wire == 1) {
            if (data.size() - at < 8) throw std::runtime_error("fixed64 past the end");
            at += 8;
        } else {
            // Wire type 5 (fixed32) and the group types throw, so a tile that uses them fails the
            // test instead of being misread.
            throw std::runtime_error("unexpected wire type");
        }
        fields.push_back(std::move(field));
    }
    return fields;
}

// Per layer: its features' CHARTID values, after checking each feature's
// commands are whole (counts match the parameters, polygon rings closed).
using ChartsOfLayers = std::map<std::string, std::multiset<int64_t>>;

// Fills `layers` (gtest's ASSERT needs a void function).
void ReadChartsByLayer(const std::string& tile, ChartsOfLayers& layers) {
    // Reads the vector tile layout: every top-level field should be a layer (3), and within a
    // layer 1 is the name, 2 a feature, 3 a key, 4 a value and 5 the extent.
    for (const Field& layerField : Fields(tile)) {
        EXPECT_EQ(layerField.number, 3u);
        std::string name;
        std::vector<std::string> keys;
        std::vector<int64_t> values;
        std::vector<std::string> features;
        for (const Field& field : Fields(layerField.bytes)) {
            if (field.number == 1) name = field.bytes;
            if (field.number == 2) features.push_back(field.bytes);
            if (field.number == 3) keys.push_back(field.bytes);
            if (field.number == 4) {
                const std::vector<Field> value = Fields(field.bytes);
                // A value message holding a single varint is kept as a number; any other kind
                // becomes -1, which still takes its slot so the feature tags' value indices stay
                // aligned.
                values.push_back(value.size() == 1 && value[0].wire == 0 ? static_cast<int64_t>(value[0].value) : -1);
            }
            if (field.number == 5) {
                EXPECT_EQ(field.value, 4096u);
            }
        }
        // A layer must not be written unless at least one feature went into it.
        EXPECT_FALSE(features.empty()) << name << ": an empty layer was written";
        for (const std::string& feature : features) {
            std::vector<uint64_t> tags, geometry;
            uint64_t type = 0;
            for (const Field& field : Fields(feature)) {
                // Tags (2) and geometry (4) are packed varints, each read from the start of its
                // own payload.
                size_t at = 0;
                if (field.number == 2) {
                    while (at < field.bytes.size()) tags.push_back(Varint(field.bytes, at));
                }
                if (field.number == 3) type = field.value;
                if (field.number == 4) {
                    while (at < field.bytes.size()) geometry.push_back(Varint(field.bytes, at));
                }
            }
            // Geometry types 1 to 3 are point, line and polygon; 0 (unknown) is refused.
            ASSERT_GE(type, 1u);
            ASSERT_LE(type, 3u);
            ASSERT_FALSE(geometry.empty()) << name;
            size_t i = 0;
            while (i < geometry.size()) {
                // A command integer keeps its id in the low three bits and its repeat count above
                // them: 9 is MoveTo once, 15 is ClosePath once.
                const uint64_t id = geometry[i] & 7, count = geometry[i] >> 3;
                ++i;
                // ClosePath takes no parameters, appears only in polygons and repeats exactly
                // once.
                if (id == 7) {
                    EXPECT_EQ(type, 3u) << name;
                    EXPECT_EQ(count, 1u) << name;
                    continue;
                }
                ASSERT_TRUE(id == 1 || id == 2) << name;
                ASSERT_GE(count, 1u) << name;
                // Each MoveTo or LineTo repetition carries an x, y pair, so all 2 · count
                // parameters must lie inside the geometry before they are skipped.
                ASSERT_LE(i + 2 * count, geometry.size()) << name;
                i += 2 * count;
                // A polygon's ring: MoveTo(1), LineTo(at least 2), ClosePath.
                if (type == 3 && id == 2) {
                    // A closed ring needs at least two LineTo points after its MoveTo, and the
                    // command right after them must be ClosePath (7 | 1 << 3 = 15).
                    EXPECT_GE(count, 2u) << name;
                    ASSERT_LT(i, geometry.size()) << name;
                    EXPECT_EQ(geometry[i], 15u) << name;
                }
            }
            // Tags alternate a key index and a value index, so their count must be even and each
            // index must fall inside its table.
            ASSERT_EQ(tags.size() % 2, 0u);
            for (size_t t = 0; t < tags.size(); t += 2) {
                ASSERT_LT(tags[t], keys.size());
                ASSERT_LT(tags[t + 1], values.size());
                // A multiset keeps one entry per feature, so a chart's count equals the number of
                // its features in the layer.
                if (keys[tags[t]] == "CHARTID") layers[name].insert(values[tags[t + 1]]);
            }
        }
    }
}

// Wraps the void reader so callers can take the result as a value.
ChartsOfLayers ChartsByLayer(const std::string& tile) {
    ChartsOfLayers layers;
    ReadChartsByLayer(tile, layers);
    return layers;
}

// Converts the two real cells into one database once for the whole suite; every test opens that
// shared file.
class TileSourceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The temporary directory must exist before processCharts writes the database into it.
        dir_ = std::make_unique<keelson::testing::TempDir>();
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        // Output of the conversion is captured and thrown away; each Capture call must be paired
        // with its Get call, which ends the capture.
        processCharts(Database(), {keelson::testing::RealCell("US4MD81M/US4MD81M.000"), keelson::testing::RealCell("US5MD1MC/US5MD1MC.000")},
                      KEELSON_GDAL_DATA_DIR);
        ::testing::internal::GetCapturedStderr();
        ::testing::internal::GetCapturedStdout();
    }
    // Deleting the TempDir after the last test removes the converted database.
    static void TearDownTestSuite() { dir_.reset(); }
    static std::string Database() { return dir_->File("overlap.sqlite"); }

    static std::unique_ptr<keelson::testing::TempDir> dir_;
};

std::unique_ptr<keelson::testing::TempDir> TileSourceTest::dir_;

// CHARTID values that the tests expect for the approach cell and the harbour cell.
constexpr int64_t kApproach = 1, kHarbour = 2;

TEST_F(TileSourceTest, TheLargerScaleChartDrawsWhereTheyOverlap) {
    TileSource source(Database());
    // Zoom 14 inside the harbour chart, on its west edge, and in the approach
    // chart alone; zoom 12 where only the approach chart is drawn.
    struct Case {
        const char* what;
        int z;
        int64_t x, y;
        std::set<int64_t> charts;
    };
    for (const Case& c : std::vector<Case>{{"inside the harbour chart", 14, 4712, 6263, {kHarbour}},
                                           {"on its west edge", 14, 4710, 6263, {kApproach, kHarbour}},
                                           {"the approach chart alone", 14, 4717, 6276, {kApproach}},
                                           {"zoom 12 over the harbour", 12, 1178, 1565, {kApproach}}}) {
        // With no CHART_COVERAGE layer the case stops at the ASSERT; otherwise the drawn charts
        // are compared as a set, so duplicate features collapse.
        const std::map<std::string, std::multiset<int64_t>> layers = ChartsByLayer(source.Tile(c.z, c.x, c.y));
        ASSERT_TRUE(layers.count("CHART_COVERAGE")) << c.what;
        const std::multiset<int64_t>& drawn = layers.at("CHART_COVERAGE");
        EXPECT_EQ(std::set<int64_t>(drawn.begin(), drawn.end()), c.charts) << c.what;
        std::set<int64_t> features;
        for (const auto& [name, charts] : layers) {
            if (name != "CHART_COVERAGE") features.insert(charts.begin(), charts.end());
        }
        // Features in every other layer must come only from the charts that the coverage layer
        // draws, so the approach chart adds nothing where the harbour chart covers the tile.
        EXPECT_EQ(features, c.charts) << c.what;
    }
    // A valid tile outside both charts gives an empty string, not an error.
    EXPECT_TRUE(source.Tile(14, 0, 0).empty());
    // Addresses off the grid throw: zoom 3 has columns 0 to 7, so x = 8 is out of range.
    EXPECT_THROW(source.Tile(31, 0, 0), std::out_of_range);
    EXPECT_THROW(source.Tile(3, 8, 0), std::out_of_range);
}

TEST_F(TileSourceTest, EveryTileOfAZoomIsWhole) {
    TileSource source(Database());
    // With no box, the list is taken from the charts' coverage at zoom 13.
    const auto tiles = source.TilesMeetingCoverage(13, std::nullopt);
    ASSERT_FALSE(tiles.empty());
    size_t drawn = 0;
    for (const auto& [x, y] : tiles) {
        const std::string tile = source.Tile(13, x, y);
        // A listed tile may still draw nothing; such tiles are skipped, but more than half must be
        // drawn.
        if (tile.empty()) continue;
        ++drawn;
        const auto layers = ChartsByLayer(tile);
        EXPECT_TRUE(layers.count("CHART_COVERAGE")) << x << "/" << y;
    }
    EXPECT_GT(drawn, tiles.size() / 2);
}

TEST_F(TileSourceTest, ThreadsShareOneSource) {
    TileSource source(Database());
    const std::vector<std::pair<int64_t, int64_t>> tiles = source.TilesMeetingCoverage(14, LonLatBox{-76.52, 38.9, -76.4, 39.0});
    ASSERT_GT(tiles.size(), 8u);
    std::vector<std::string> alone;
    // Reference tiles are drawn one at a time on this thread before any other thread starts.
    for (const auto& [x, y] : tiles) alone.push_back(source.Tile(14, x, y));
    std::vector<std::thread> threads;
    std::vector<int> mismatches(6, 0);
    for (size_t t = 0; t < mismatches.size(); ++t) {
        // Each thread starts at a different offset, t · 7, so the threads ask for different tiles
        // at once; each writes only its own mismatches slot, so no lock is needed.
        threads.emplace_back([&, t] {
            for (size_t i = 0; i < tiles.size(); ++i) {
                const size_t k = (i + t * 7) % tiles.size();
                if (source.Tile(14, tiles[k].first, tiles[k].second) != alone[k]) ++mismatches[t];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (const int count : mismatches) EXPECT_EQ(count, 0);
    source.Close();
    // Once closed, the source refuses to draw and throws runtime_error.
    EXPECT_THROW(source.Tile(14, tiles[0].first, tiles[0].second), std::runtime_error);
}

// The database file's descriptors this process holds: one per open
// SQLite connection.
size_t OpenConnections(const std::string& path) {
    size_t count = 0;
    char resolved[4096];
    // realpath resolves links so that the path matches the targets read from /proc/self/fd; if it
    // fails, the count stays 0.
    const char* real = realpath(path.c_str(), resolved);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
        // Descriptors that can't be read, for example ones closed after the directory was listed,
        // are skipped.
        if (!error && real != nullptr && target == real) ++count;
    }
    return count;
}

TEST_F(TileSourceTest, BusyThreadsWaitForTheCappedConnections) {
    // The temporary source only lists the tiles and is destroyed at the end of this statement,
    // before the watcher starts counting.
    const std::vector<std::pair<int64_t, int64_t>> tiles =
        TileSource(Database()).TilesMeetingCoverage(14, LonLatBox{-76.52, 38.9, -76.4, 39.0});
    ASSERT_GT(tiles.size(), 8u);
    for (const size_t cap : {size_t{1}, size_t{2}}) {
        TileSource source(Database(), cap);
        std::atomic<bool> running{true};
        std::atomic<size_t> most{0};
        // Samples the open connections once a millisecond and keeps the largest count; short peaks
        // can be missed, so only the upper bound against the cap is meaningful.
        std::thread watcher([&] {
            while (running) {
                const size_t now = OpenConnections(Database());
                if (now > most) most = now;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        std::vector<std::thread> threads;
        std::atomic<size_t> drawn{0};
        for (size_t t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                for (size_t i = 0; i < tiles.size(); ++i) {
                    // Four threads with offsets of t · 5 keep more requests in flight than the cap
                    // allows, so some threads must wait for a connection.
                    const size_t k = (i + t * 5) % tiles.size();
                    if (!source.Tile(14, tiles[k].first, tiles[k].second).empty()) ++drawn;
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
        running = false;
        watcher.join();
        EXPECT_GT(drawn, 0u) << cap;
        EXPECT_GE(most, 1u) << cap;
        EXPECT_LE(most, cap) << "connections open at once, capped at " << cap;
    }
}

TEST(TileSource, AMissingFileIsRefused) {
    keelson::testing::TempDir dir;
    EXPECT_THROW(TileSource(dir.File("absent.sqlite")), std::runtime_error);
    std::FILE* file = std::fopen(dir.File("text.sqlite").c_str(), "w");
    ASSERT_NE(file, nullptr);
    for (int i = 0; i < 100; ++i) std::fputs("not a database\n", file);
    std::fclose(file);
    EXPECT_THROW(TileSource(dir.File("text.sqlite")), std::runtime_error);
    // A cap of 0 throws invalid_argument even for a file that isn't a database, so the cap is
    // checked before the file is read.
    EXPECT_THROW(TileSource(dir.File("text.sqlite"), 0), std::invalid_argument);
}

}  // namespace
}  // namespace keelson::tiles
