#include "driver/chart_write.h"

#include "db/printed_lines.h"
#include "driver/run_files.h"
#include "driver/run_report.h"

namespace keelson {
namespace {

// The chart's transaction: null when the database cannot be written at all
// (`reachable` turns false; BeginChart said why) or, when `required`, when
// it did not begin ("[ERROR] Chart transaction not begun (...), `notDone`:
// `path`").
std::unique_ptr<ChartWrite> BeginWrite(DBH_Base& handler, bool required, const char* notDone, const std::string& path,
                                       bool& reachable) {
    std::unique_ptr<ChartWrite> transaction = handler.BeginChart();
    if (!transaction) {
        reachable = false;
        return nullptr;
    }
    if (required && !transaction->Began()) {
        PrintFailure("[ERROR] Chart transaction not begun (%s), %s: %s\n", handler.LastError().c_str(), notDone,
                     path.c_str());
        return nullptr;
    }
    return transaction;
}

}  // namespace

bool WriteChart(DBH_Base& handler, Chart& chart, const std::string& path, const ChartEdition* edition,
                bool replace, bool& reachable, Interruption& interruption, const RegistrationTurn& turn,
                const std::vector<ChartSource>* sources) {
    if (!chart.dsidLoaded) {
        // No name, edition or scale to register it by (the loader said why).
        PrintFailure("[ERROR] No DSID read, chart not registered: %s\n", path.c_str());
        return false;
    }
    // Everything the chart writes, from its registry row to its last layer,
    // commits at once (each layer still all or nothing on its own).
    // Without the one transaction a tracked chart's old rows could go and the new ones not.
    const bool whole = edition != nullptr || replace;
    const std::unique_ptr<ChartWrite> transaction = BeginWrite(handler, whole, "chart not written", path, reachable);
    if (!transaction) return false;
    auto stop = [&] {
        transaction->Rollback();
        PrintLine(LineLevel::kInfo, "[INTERRUPTED] Run stopped, chart rolled back: %s\n", path.c_str());
        return false;
    };
    if (interruption.Now()) return stop();
    // Charts register in list order, whichever writer writes them.
    if (turn.Await() && interruption.Now()) return stop();
    PrintLine(LineLevel::kDebug, "[DEBUG] Binding chart loader to DB...\n");
    const bool bound = handler.BindChart(chart);
    turn.Pass();
    if (!bound) {
        // BindChart said why; every writer would only fail to prepare.
        PrintFailure("[ERROR] Chart not registered, no layer written: %s\n", path.c_str());
        return false;
    }
    auto giveUp = [&](const char* why) {
        transaction->Rollback();
        PrintFailure("[ERROR] Chart rolled back whole (%s), the database keeps its earlier state: %s\n", why,
                     path.c_str());
        return false;
    };
    if (replace) {
        PrintLine(LineLevel::kDebug, "[DEBUG] Removing the chart's earlier rows...\n");
        if (!handler.RemoveChartRows(handler.ChartUid())) return giveUp("its earlier rows not removed");
    }
    using Step = void (DBH_Base::*)();
    const std::pair<const char*, Step> steps[] = {
        {"[DEBUG] Preparing chart tables...\n", &DBH_Base::PrepareChartTables},
        {"[DEBUG] Processing area common a...\n", &DBH_Base::ProcessAreaCommonA},
        {"[DEBUG] Processing area common l...\n", &DBH_Base::ProcessAreaCommonL},
        {"[DEBUG] Processing area common m...\n", &DBH_Base::ProcessAreaCommonM},
        {"[DEBUG] Processing area customize...\n", &DBH_Base::ProcessAreaCustomize},
        {"[DEBUG] Processing line common ML...\n", &DBH_Base::ProcessLineCommonML},
        {"[DEBUG] Processing point common icon...\n", &DBH_Base::ProcessPointCommonIcon},
        {"[DEBUG] Processing point SOUNDG...\n", &DBH_Base::ProcessPointSOUNDG},
    };
    try {
        for (const auto& [message, step] : steps) {
            if (interruption.Now()) return stop();
            PrintLine(LineLevel::kDebug, "%s", message);
            (handler.*step)();
            if (transaction->Lost()) {
                // The chart's registry row is gone: a later layer committed on
                // its own would file rows under an identifier the next chart
                // may be given. Tables created in the lost transaction are gone
                // too and are made again for the next chart.
                PrintFailure("[ERROR] Chart rolled back by the database, no layer written: %s\n", path.c_str());
                return false;
            }
        }
        handler.ProcessFeatureAttributes();
        handler.ProcessChartCoverage();
    } catch (...) {
        // A tracked or replacing chart half written would stand as current;
        // an untracked one keeps what went in (the transaction commits on the
        // way out).
        if (whole) transaction->Rollback();
        throw;
    }
    if (whole && !transaction->Complete()) return giveUp("a row did not go in");
    if (edition != nullptr) {
        if (!handler.WriteChartEdition(handler.ChartUid(), *edition)) {
            return giveUp("its CHART_EDITION row not written");
        }
        if (sources != nullptr && !handler.WriteChartSources(handler.ChartUid(), *sources)) {
            return giveUp("its CHART_SOURCE rows not written");
        }
    }
    return transaction->Commit();
}

void CancelChart(DBH_Base& handler, const StoredChart& stored, const std::string& path, bool& reachable,
                 ChartResult& result) {
    const ChartEdition cancelled;  // EDTN 0, nothing applied
    PrintLine(LineLevel::kDebug, "[DEBUG] Cell cancelled by its update files: %s\n", path.c_str());
    if (stored.registered) {
        handler.BindRegisteredChart(stored.chartUid);  // no chart is read while it goes
        const std::unique_ptr<ChartWrite> transaction =
            BeginWrite(handler, true, "cancelled chart not removed", path, reachable);
        if (!transaction) return;
        PrintLine(LineLevel::kDebug, "[DEBUG] Removing the chart...\n");
        if (!handler.RemoveChart(stored.chartUid)) {
            transaction->Rollback();
            PrintFailure("[ERROR] Cancelled chart not removed: %s\n", path.c_str());
            return;
        }
        if (!transaction->Commit()) return;
    }
    PrintStatus("cancelled", cancelled, stored, path, result);
}

bool FollowFolder(DBH_Base& handler, const StoredChart& stored, const ChartEdition& files, const std::string& dsnm,
                  const std::string& path, bool& reachable) {
    handler.BindRegisteredChart(stored.chartUid);
    const std::unique_ptr<ChartWrite> transaction =
        BeginWrite(handler, true, "the chart's new folder not recorded", path, reachable);
    if (!transaction) return false;
    if (!handler.MoveChart(stored.chartUid, IdentityOf(dsnm, RegistryName(path))) ||
        !handler.WriteChartEdition(stored.chartUid, files)) {
        transaction->Rollback();
        PrintFailure("[ERROR] The chart's new folder not recorded (%s), the database keeps its earlier paths: %s\n",
                     handler.LastError().c_str(), path.c_str());
        return false;
    }
    return transaction->Commit();  // reported when it fails
}

}  // namespace keelson
