#include "driver/process_charts.h"

#include <sys/stat.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <utility>

#include "db/db_handler.h"
#include "db/layer_insert.h"
#include "s57/chart.h"

namespace keelson {
namespace {

bool IsDirectory(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// A directory opens for reading too; only its reads fail.
bool IsReadableFile(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    struct stat status {};
    const bool usable = ::fstat(::fileno(file), &status) == 0 && !S_ISDIR(status.st_mode);
    std::fclose(file);
    return usable;
}

// The chart steps, in order; the caller guards them per chart.
void ConvertChart(DBHandler_Spatialite& handler, Chart& chart, const std::string& path,
                  const std::string& resourceFolder) {
    std::printf("[DEBUG] LoadCodeNameSystem...\n");
    chart.LoadCodeNameSystem(resourceFolder);

    // A cell that cannot be read leaves the chart without features; what was
    // loaded before a failure is still written.
    std::printf("[DEBUG] S57Load...\n");
    chart.S57Load(path);

    std::printf("[DEBUG] SetupFeatures...\n");
    for (auto& [rcid, edge] : chart.edges) edge.CompleteEdge(chart.connectedNodes);
    chart.ScaleCoordinates();

    chart.chartLevel = 10;
    std::printf("[DEBUG] Chart level\n");

    // Everything the chart writes, from its registry row to its last layer,
    // commits at once (each layer still all or nothing on its own).
    ChartTransaction transaction(handler.db, handler.chartUidText);
    std::printf("[DEBUG] Binding chart loader to DB...\n");
    handler.BindChart(chart);
    if (handler.chartUidText.empty()) {
        // BindChart said why; every writer would only fail to prepare.
        std::printf("[ERROR] Chart not registered, no layer written: %s\n", path.c_str());
        return;
    }
    using Step = void (DBHandler_Spatialite::*)();
    const std::pair<const char*, Step> steps[] = {
        {"[DEBUG] Preparing chart tables...\n", &DBHandler_Spatialite::PrepareChartTables},
        {"[DEBUG] Processing area common a...\n", &DBHandler_Spatialite::ProcessAreaCommonA},
        {"[DEBUG] Processing area common l...\n", &DBHandler_Spatialite::ProcessAreaCommonL},
        {"[DEBUG] Processing area common m...\n", &DBHandler_Spatialite::ProcessAreaCommonM},
        {"[DEBUG] Processing area customize...\n", &DBHandler_Spatialite::ProcessAreaCustomize},
        {"[DEBUG] Processing line common ML...\n", &DBHandler_Spatialite::ProcessLineCommonML},
        {"[DEBUG] Processing point common icon...\n", &DBHandler_Spatialite::ProcessPointCommonIcon},
        {"[DEBUG] Processing point SOUNDG...\n", &DBHandler_Spatialite::ProcessPointSOUNDG},
    };
    for (const auto& [message, step] : steps) {
        std::printf("%s", message);
        (handler.*step)();
        if (transaction.Lost()) {
            // The chart's registry row is gone: a later layer committed on
            // its own would file rows under an identifier the next chart
            // may be given. Tables created in the lost transaction are gone
            // too and are made again for the next chart.
            std::printf("[ERROR] Chart rolled back by the database, no layer written: %s\n", path.c_str());
            handler.tablesPrepared = false;
            return;
        }
    }
    if (!transaction.Commit()) handler.tablesPrepared = false;
}

}  // namespace

void processCharts(const std::string& dbPath, const std::vector<std::string>& chartFiles,
                   const std::string& resourceFolder, const ProcessOptions& /*options*/) {
    std::printf("[DEBUG] Preparing spatial database: %s\n", dbPath.c_str());
    DBHandler_Spatialite handler;
    try {
        if (!handler.InitDB(dbPath)) {
            handler.CloseDB();
            return;
        }
        if (!IsDirectory(resourceFolder)) {
            std::printf("[ERROR] resourceFolder does not exist: %s\n", resourceFolder.c_str());
            handler.CloseDB();
            return;
        }
        const size_t count = chartFiles.size();
        for (size_t i = 0; i < count; ++i) {
            const std::string& path = chartFiles[i];
            if (!IsReadableFile(path)) {
                std::printf("[ERROR] Chart file does not exist: %s\n", path.c_str());
                continue;
            }
            std::printf("[DEBUG] Loading chart file (%zu/%zu): %s\n", i + 1, count, path.c_str());
            auto chart = std::make_unique<Chart>();
            try {
                ConvertChart(handler, *chart, path, resourceFolder);
            } catch (const std::exception& error) {
                std::printf("[EXCEPTION] std::exception caught: %s\n", error.what());
                handler.tablesPrepared = false;  // their creation may not have been committed
            } catch (...) {
                std::printf("[EXCEPTION] Unknown exception caught while processing file: %s\n",
                            path.c_str());
                handler.tablesPrepared = false;
            }
            chart.reset();
            handler.ReleaseMemory();
        }
        std::printf("[DEBUG] Closing database...\n");
    } catch (const std::exception& error) {
        std::printf("[EXCEPTION] std::exception caught in processCharts: %s\n", error.what());
    } catch (...) {
        std::printf("[EXCEPTION] Unknown exception caught in processCharts\n");
    }
    handler.CloseDB();
    std::fflush(stdout);
}

}  // namespace keelson
