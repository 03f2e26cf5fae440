// Where each chart has data, for a reader that must choose between charts of
// different scale over one place. One CHART_COVERAGE row per chart:
//
//   CHART_COVERAGE (CHARTID INTEGER PRIMARY KEY, CSCL INTEGER, INTU INTEGER,
//                   SOURCE TEXT, Geometry MULTIPOLYGON XY SRID 4326)
//
// CHARTID is the chart's CHART_UID; CSCL its compilation scale (DSPM) and
// INTU its navigational purpose (DSID), NULL when the cell gives none; the
// geometry the union of its M_COVR areas with CATCOV 1 (SOURCE 'M_COVR') or,
// for a cell without one, the box around its data (SOURCE 'EXTENT'), NULL
// when the cell has no usable coordinates. The row is written after the
// chart's layers, in its transaction, and removed with them.
//
// A chart registered without a CHART_COVERAGE row was written before the
// table and the layers' SCAMIN column existed: the driver reads it again.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace keelson {

inline constexpr const char* kChartCoverageTable = "CHART_COVERAGE";
inline constexpr const char* kCoverageFromAreas = "M_COVR";
inline constexpr const char* kCoverageFromExtent = "EXTENT";

struct ChartCoverage {
    std::optional<int64_t> cscl;
    std::optional<int64_t> intu;
    const char* source = kCoverageFromExtent;
    // A MULTIPOLYGON as little-endian ISO WKB; empty stands for NULL.
    std::vector<unsigned char> wkb;
};

}  // namespace keelson
