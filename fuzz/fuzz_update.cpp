// libFuzzer target for the update reader: a base cell and its update files
// (fuzz_inputs.h) read in memory, each update applied in turn as the driver
// applies them, then the chart's topology completed and its coordinates
// scaled. An update file that fails must leave the chart exactly as it was;
// the chain ends there, as in a conversion. No database.
#include <cpl_error.h>
#include <cpl_vsi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "chart_state.h"
#include "fuzz_inputs.h"
#include "s57/chart.h"
#include "s57/report.h"
#include "s57/updates.h"
#include "support/update_base_cell.h"

namespace {

using keelson::Chart;

class Discard final : public keelson::ReportSink {
public:
    void Reported(keelson::LineLevel, keelson::LineStream, const std::string&) override {}
};

struct Setup {
    std::string defaultBase;
    Chart catalogue;  // the S-57 catalogue, read once
};

const Setup& Once() {
    static Setup* setup = [] {
        CPLSetErrorHandler(CPLQuietErrorHandler);
        auto* s = new Setup;
        s->defaultBase = keelson::testing::UpdateBaseCell().Bytes();
        s->catalogue.LoadCodeNameSystem(KEELSON_GDAL_DATA_DIR);
        return s;
    }();
    return *setup;
}

// A file in GDAL's in-memory file system, removed with the object.
class MemoryFile {
public:
    MemoryFile(std::string path, std::string_view bytes) : path_(std::move(path)) {
        VSILFILE* file = VSIFileFromMemBuffer(path_.c_str(), reinterpret_cast<GByte*>(const_cast<char*>(bytes.data())),
                                              static_cast<vsi_l_offset>(bytes.size()), FALSE);
        if (file != nullptr) VSIFCloseL(file);
    }
    ~MemoryFile() { VSIUnlink(path_.c_str()); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Setup& setup = Once();
    Discard discard;
    const keelson::ReportScope quiet(discard);
    const keelson::fuzz::SplitInput input = keelson::fuzz::Split(data, size);

    Chart chart;
    chart.objectClassAcronyms = setup.catalogue.objectClassAcronyms;
    chart.attributeAcronyms = setup.catalogue.attributeAcronyms;
    {
        const MemoryFile base("/vsimem/fuzz_update/FUZZ.000", input.base.empty() ? setup.defaultBase : input.base);
        if (chart.S57Load(base.Path()) != 0) return 0;  // the driver applies no update to it
    }
    for (size_t i = 0; i < input.updates.size(); ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "/vsimem/fuzz_update/FUZZ.%03zu", i + 1);
        const MemoryFile update(name, input.updates[i]);
        keelson::CellEdition edition;
        keelson::ReadCellEdition(update.Path(), edition);
        const std::string before = keelson::fuzz::ChartState(chart);
        if (chart.ApplyUpdate(update.Path()) != 0) {
            if (keelson::fuzz::ChartState(chart) != before) {
                std::fprintf(stderr, "fuzz_update: update %zu failed and changed the chart\n", i + 1);
                std::abort();
            }
            break;
        }
    }
    for (auto& [rcid, edge] : chart.edges) edge.CompleteEdge(chart.connectedNodes);
    chart.ScaleCoordinates();
    for (auto& [objl, points] : chart.pointFeatures) {
        for (keelson::PointFeature& point : points) point.ResolvePosition(chart.isolatedNodes, chart.connectedNodes);
    }
    return 0;
}
