// Writing a chart's state, through the handler interface alone, for either
// target: each in one transaction of its own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "db/chart_editions.h"
#include "db/db_handler.h"
#include "driver/interruption.h"
#include "driver/lanes.h"
#include "driver/process_charts.h"
#include "s57/chart.h"

namespace keelson {

// Writes a loaded chart: its registry row, then (when it replaces an earlier
// state) the removal of its earlier rows, the layers, its CHART_COVERAGE row
// and, for a chart whose edition is tracked, its CHART_EDITION row and the
// files it was read from (CHART_SOURCE, when given), all in one
// transaction. A tracked chart or one replacing its earlier rows goes in
// whole or not at all; an untracked one added keeps the layers that went in,
// as the insert pattern has it. An interruption, asked for before the chart
// is bound and before each layer, rolls the chart back whole. The chart
// registers at its `turn`. True when committed. `reachable` turns false when the database can
// no longer be written at all.
bool WriteChart(DBH_Base& handler, Chart& chart, const std::string& path, const ChartEdition* edition,
                bool replace, bool& reachable, Interruption& interruption, const RegistrationTurn& turn,
                const std::vector<ChartSource>* sources = nullptr);

// A cancelled cell: its rows, CHART_EDITION row and registry row go, in one
// transaction. A withdrawn chart keeps no registry row: one without rows
// would still be listed as a chart of the database, and the registry never
// gives its CHART_UID to another chart.
void CancelChart(DBH_Base& handler, const StoredChart& stored, const std::string& path, bool& reachable,
                 ChartResult& result);

// An unchanged chart read from another folder (or registered before DSNM
// was recorded): its registry row takes the path and DSNM and its
// CHART_EDITION row the files' paths, in one transaction. False (reported)
// when they could not.
bool FollowFolder(DBH_Base& handler, const StoredChart& stored, const ChartEdition& files, const std::string& dsnm,
                  const std::string& path, bool& reachable);

}  // namespace keelson
