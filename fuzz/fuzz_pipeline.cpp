// libFuzzer target for the whole conversion: the input (fuzz_inputs.h) is a
// cell file, or a base cell with update files, that the driver converts into
// a database. Every input must end in a normal return and leave a database
// that passes PRAGMA quick_check, with every layer row filed under a
// registered chart.
//
// The database is in memory: SQLite's memdb file system under a URI name
// that the driver opens as it opens a path, refilled before each input from
// a template made once (spatial metadata with EPSG:4326 alone, and the layer
// tables). The chart is read first the way the driver reads it, and the
// input stops there when it cannot take the writers anywhere new: the
// chart holds no feature (the writers then do what they do for any empty
// chart), or an earlier input gave a chart just like it.
//
// The cell and update files live in one directory per process under
// $KEELSON_FUZZ_TMP, else /dev/shm, else the system's temporary folder.
#include <sqlite3.h>
// After sqlite3.h, whose types it uses.
#include <spatialite.h>
#include <stdlib.h>

#include <cpl_error.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "chart_state.h"
#include "spatialite/spatialite_handler.h"
#include "driver/process_charts.h"
#include "fuzz_inputs.h"
#include "s57/chart.h"
#include "s57/report.h"
#include "support/update_base_cell.h"

namespace fs = std::filesystem;

namespace {

// Charts remembered as converted, at most (8 bytes and a node each).
constexpr size_t kRememberedCharts = 1 << 20;

// One name in SQLite's in-memory file system, shared by the connections of
// the process.
constexpr char kDatabase[] = "file:/keelson-fuzz.sqlite?vfs=memdb";

const char* const kLayerTables[] = {
    "AREA_COMMON_A_10", "AREA_COMMON_L_10", "AREA_COMMON_M_10", "LINE_COMMON_ML_10", "POINT_COMMON_ICON_10",
    "POINT_SOUNDG_10",  "AREA_DEPARE_10",   "AREA_LNDARE_10",   "AREA_DRGARE_10",    "AREA_OBSTRN_10",
};

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "fuzz_pipeline: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

class Discard final : public keelson::ReportSink {
public:
    void Reported(keelson::LineLevel, keelson::LineStream, const std::string&) override {}
};

void Exec(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string text = message != nullptr ? message : "";
        sqlite3_free(message);
        Fail(std::string(sql) + ": " + text);
    }
}

void Copy(sqlite3* from, sqlite3* to) {
    sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
    if (backup == nullptr) Fail(std::string("backup: ") + sqlite3_errmsg(to));
    const int rc = sqlite3_backup_step(backup, -1);
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) Fail(std::string("backup: ") + sqlite3_errstr(rc));
}

struct Setup {
    std::string dir;
    std::string cell;     // a cell converted alone
    std::string updated;  // the base cell of the update files, beside them
    std::string defaultBase;
    sqlite3* keeper = nullptr;     // holds the in-memory database between runs
    sqlite3* templateDb = nullptr;  // what it is refilled with
    std::unordered_set<size_t> converted;  // the charts converted so far, hashed
};

Setup& Once() {
    static Setup* setup = [] {
        // Before SQLite starts: file names may be URIs (the memdb name).
        if (sqlite3_config(SQLITE_CONFIG_URI, 1) != SQLITE_OK) Fail("SQLite started before the URI setting");
        CPLSetErrorHandler(CPLQuietErrorHandler);
        auto* s = new Setup;
        std::string base;
        if (const char* env = std::getenv("KEELSON_FUZZ_TMP"); env != nullptr && *env != '\0') {
            base = env;
        } else if (fs::is_directory("/dev/shm")) {
            base = "/dev/shm";
        } else {
            base = fs::temp_directory_path().string();
        }
        std::string pattern = base + "/keelson_fuzz_XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) Fail("cannot create a directory under " + base);
        s->dir = pattern;
        s->cell = s->dir + "/FUZZ0001.000";
        fs::create_directory(s->dir + "/updated");
        s->updated = s->dir + "/updated/FUZZ0002";
        s->defaultBase = keelson::testing::UpdateBaseCell().Bytes();

        if (sqlite3_open_v2(kDatabase, &s->keeper, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
            Fail("cannot open the in-memory database");
        }
        {
            // Spatial metadata with the one reference system the layers use:
            // the driver finds it there and keeps it.
            void* spatialite = spatialite_alloc_connection();
            spatialite_init_ex(s->keeper, spatialite, 0);
            Exec(s->keeper, "SELECT InitSpatialMetadata(1, 'NONE')");
            Exec(s->keeper, "SELECT InsertEpsgSrid(4326)");
            keelson::DBHandler_Spatialite handler;
            if (!handler.InitDB(kDatabase)) Fail("cannot open the template database");
            handler.PrepareChartTables();
            handler.CloseDB();
            spatialite_cleanup_ex(spatialite);
        }
        if (sqlite3_open(":memory:", &s->templateDb) != SQLITE_OK) Fail("cannot open the template");
        Copy(s->keeper, s->templateDb);

        static std::string removeAtExit;
        removeAtExit = s->dir;
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(removeAtExit, ignored);
        });
        return s;
    }();
    return *setup;
}

void WriteFile(const std::string& path, std::string_view bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) Fail("cannot write " + path);
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
        Fail("cannot write " + path);
    }
    if (std::fclose(file) != 0) Fail("cannot write " + path);
}

// The chart read as the driver reads it before writing (the cell, then its
// update files in order until one fails) when the writers could do anything
// with it they have not done already: it holds a feature, and no earlier
// input gave a chart just like it.
bool NewToTheWriters(Setup& setup, const std::string& cell, const std::vector<std::string>& updates) {
    keelson::Chart chart;  // no catalogue: the writers' own
    size_t applied = 0;
    if (chart.S57Load(cell) == 0) {
        for (const std::string& update : updates) {
            if (chart.ApplyUpdate(update) != 0) break;
            ++applied;
        }
    }
    if (chart.pointFeatures.empty() && chart.lineFeatures.empty() && chart.areaFeatures.empty() &&
        chart.collectionFeatures.empty()) {
        return false;
    }
    // Kept as hashes; a collision only skips one input's conversion.
    if (setup.converted.size() >= kRememberedCharts) setup.converted.clear();
    const std::string state = std::to_string(updates.size()) + "/" + std::to_string(applied) + "\n" +
                              keelson::fuzz::ChartState(chart);
    return setup.converted.insert(std::hash<std::string>()(state)).second;
}

std::vector<std::string> Texts(sqlite3* db, const std::string& sql) {
    std::vector<std::string> values;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        Fail(sql + ": " + sqlite3_errmsg(db));
    }
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(stmt, 0);
        values.emplace_back(text == nullptr ? "NULL" : reinterpret_cast<const char*>(text));
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) Fail(sql + ": " + sqlite3_errmsg(db));
    return values;
}

void CheckDatabase(sqlite3* db) {
    if (!sqlite3_get_autocommit(db)) Fail("a transaction was left open");
    const std::vector<std::string> integrity = Texts(db, "PRAGMA quick_check");
    if (integrity != std::vector<std::string>{"ok"}) Fail("quick_check: " + integrity.front());
    // The registry is made with the first chart registered: before it, no
    // layer row may be there at all.
    const bool registry =
        Texts(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'CHART_FILE_NAME'").front() != "0";
    for (const char* table : kLayerTables) {
        const std::string orphans =
            Texts(db, std::string("SELECT count(*) FROM ") + table +
                          (registry ? " WHERE CHARTID IS NULL OR CHARTID NOT IN (SELECT CHART_UID FROM CHART_FILE_NAME)"
                                    : ""))
                .front();
        if (orphans != "0") Fail(std::string(table) + ": " + orphans + " rows of no registered chart");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Setup& setup = Once();
    const keelson::fuzz::SplitInput input = keelson::fuzz::Split(data, size);
    const bool withUpdates = !input.updates.empty();

    std::string cell = setup.cell;
    std::vector<std::string> updates;
    if (withUpdates) {
        cell = setup.updated + ".000";
        WriteFile(cell, input.base.empty() ? setup.defaultBase : input.base);
        for (size_t i = 0; i < keelson::fuzz::kMaxUpdates; ++i) {
            char extension[8];
            std::snprintf(extension, sizeof extension, ".%03zu", i + 1);
            const std::string path = setup.updated + extension;
            if (i < input.updates.size()) {
                WriteFile(path, input.updates[i]);
                updates.push_back(path);
            } else {
                std::error_code ignored;
                fs::remove(path, ignored);  // an earlier input's
            }
        }
    } else {
        WriteFile(cell, input.base);
    }

    {
        Discard discard;
        const keelson::ReportScope quiet(discard);
        if (!NewToTheWriters(setup, cell, updates)) return 0;
    }

    Copy(setup.templateDb, setup.keeper);
    keelson::ProcessOptions options;
    options.applyUpdates = withUpdates;
    keelson::processCharts(kDatabase, {cell}, KEELSON_GDAL_DATA_DIR, options);
    CheckDatabase(setup.keeper);
    return 0;
}
