#include "driver/process_charts.h"

#include <sys/stat.h>

#include <cstdio>
#include <exception>

#include "db/db_handler.h"

namespace keelson {
namespace {

bool IsDirectory(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool IsReadableFile(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    std::fclose(file);
    return true;
}

// The chart steps, each under the per-chart guard of the caller.
void ConvertChart(DBHandler_Spatialite& handler, const std::string& path,
                  const std::string& resourceFolder) {
    (void)handler;
    (void)path;
    (void)resourceFolder;
}

}  // namespace

void processCharts(const std::string& dbPath, const std::vector<std::string>& chartFiles,
                   const std::string& resourceFolder) {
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
            try {
                ConvertChart(handler, path, resourceFolder);
            } catch (const std::exception& error) {
                std::printf("[EXCEPTION] std::exception caught: %s\n", error.what());
            } catch (...) {
                std::printf("[EXCEPTION] Unknown exception caught while processing file: %s\n",
                            path.c_str());
            }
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
