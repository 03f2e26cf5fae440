// libFuzzer target for the whole conversion: the input is a cell file that
// the driver converts into a fresh database (a copy of a template made once,
// with spatial metadata and the layer tables). Every input must end in a
// normal return and leave a database that passes PRAGMA integrity_check,
// with every layer row filed under a registered chart and no transaction
// left behind.
//
// An input that starts with the byte 'U' is an update file instead: the rest
// is written as update 1 beside a fixed small base cell (the one the loader's
// update tests use), which the driver converts with its updates applied.
//
// Files live in one directory per process under $KEELSON_FUZZ_TMP, else
// /dev/shm, else the system's temporary folder; the cell and the database
// paths are reused for every input.
#include <sqlite3.h>
#include <stdlib.h>

#include <cpl_error.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "db/db_handler.h"
#include "driver/process_charts.h"
#include "support/update_base_cell.h"

namespace fs = std::filesystem;

namespace {

const char* const kLayerTables[] = {
    "AREA_COMMON_A_10", "AREA_COMMON_L_10", "AREA_COMMON_M_10", "LINE_COMMON_ML_10", "POINT_COMMON_ICON_10",
    "POINT_SOUNDG_10",  "AREA_DEPARE_10",   "AREA_LNDARE_10",   "AREA_DRGARE_10",    "AREA_OBSTRN_10",
};

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "fuzz_pipeline: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

struct Paths {
    std::string dir;
    std::string cell;
    std::string base;    // the fixed base cell of the update mode
    std::string update;  // its update file, the input
    std::string db;
    std::string templateDb;
};

const Paths& Setup() {
    static const Paths paths = [] {
        CPLSetErrorHandler(CPLQuietErrorHandler);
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
        Paths p;
        p.dir = pattern;
        p.cell = p.dir + "/FUZZ0001.000";
        fs::create_directory(p.dir + "/updated");
        p.base = p.dir + "/updated/FUZZ0002.000";
        p.update = p.dir + "/updated/FUZZ0002.001";
        keelson::testing::UpdateBaseCell().WriteFile(p.base);
        p.db = p.dir + "/run.sqlite";
        p.templateDb = p.dir + "/template.sqlite";
        {
            keelson::DBHandler_Spatialite handler;
            if (!handler.InitDB(p.templateDb)) Fail("cannot create the template database");
            handler.PrepareChartTables();
            handler.CloseDB();
        }
        static std::string removeAtExit;
        removeAtExit = p.dir;
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(removeAtExit, ignored);
        });
        return p;
    }();
    return paths;
}

struct SqliteCloser {
    void operator()(sqlite3* db) const noexcept { sqlite3_close(db); }
};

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

void CheckDatabase(const std::string& path) {
    // A journal left behind means the run ended inside a transaction.
    if (fs::exists(path + "-journal")) Fail("a rollback journal was left behind");
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    std::unique_ptr<sqlite3, SqliteCloser> db(raw);
    if (rc != SQLITE_OK) Fail("cannot open the database");
    const std::vector<std::string> integrity = Texts(db.get(), "PRAGMA integrity_check");
    if (integrity != std::vector<std::string>{"ok"}) Fail("integrity_check: " + integrity.front());
    const bool registry =
        Texts(db.get(), "SELECT count(*) FROM sqlite_master WHERE name = 'CHART_FILE_NAME'").front() == "1";
    for (const char* table : kLayerTables) {
        std::string sql = std::string("SELECT count(*) FROM ") + table;
        if (registry) sql += " WHERE CHARTID IS NULL OR CHARTID NOT IN (SELECT CHART_UID FROM CHART_FILE_NAME)";
        const std::string orphans = Texts(db.get(), sql).front();
        if (orphans != "0") Fail(std::string(table) + ": " + orphans + " rows of no registered chart");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Paths& paths = Setup();
    const bool updateMode = size > 0 && data[0] == 'U';
    if (updateMode) {
        ++data;
        --size;
    }
    const std::string& input = updateMode ? paths.update : paths.cell;
    {
        std::FILE* cell = std::fopen(input.c_str(), "wb");
        if (cell == nullptr) Fail("cannot write " + input);
        if (size > 0 && std::fwrite(data, 1, size, cell) != size) Fail("cannot write " + input);
        if (std::fclose(cell) != 0) Fail("cannot write " + input);
    }
    std::error_code error;
    fs::copy_file(paths.templateDb, paths.db, fs::copy_options::overwrite_existing, error);
    if (error) Fail("cannot copy the template database: " + error.message());

    if (updateMode) {
        keelson::ProcessOptions options;
        options.applyUpdates = true;
        keelson::processCharts(paths.db, {paths.base}, KEELSON_GDAL_DATA_DIR, options);
    } else {
        keelson::processCharts(paths.db, {paths.cell}, KEELSON_GDAL_DATA_DIR);
    }
    CheckDatabase(paths.db);
    return 0;
}
