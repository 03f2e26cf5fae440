// The chart registry: one CHART_FILE_NAME row per chart name, whose
// CHART_UID every layer row carries as CHARTID.
#include <cstdio>

#include "db/db_handler.h"
#include "db/sqlite.h"

namespace keelson {

void DBHandler_Spatialite::BindChart(Chart& bound) {
    chart = &bound;
    buoyFeatures.clear();  // collected again for this chart when first needed

    Exec(db, std::string("CREATE TABLE IF NOT EXISTS ") + "CHART_FILE_NAME" +
                 " (CHART_UID INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT," + " CHART_NAME TEXT," +
                 " CHART_SCALE INTEGER, " + " CHART_LEVEL INTEGER)");

    auto unbind = [this] {
        // Keeping the previous chart's identifier would file this chart's
        // rows under that chart; with no identifier the writers' statements
        // do not prepare and write nothing.
        std::printf("CHART_FILE_NAME SQL error: %s\n", sqlite3_errmsg(db));
        chartUid = -1;
        chartUidText.clear();
    };

    Statement count;
    if (count.Prepare(db, "SELECT count(*) FROM CHART_FILE_NAME WHERE CHART_NAME = ?") != SQLITE_OK) {
        std::printf("sql_check_geom_column SQL error: %s\n", sqlite3_errmsg(db));
    } else {
        count.BindText(1, bound.fileName);
        if (count.Step() == SQLITE_ROW && count.ColumnInt(0) == 0) {
            Statement insert(db, std::string("INSERT INTO ") + "CHART_FILE_NAME" +
                                     " (CHART_NAME, CHART_SCALE, CHART_LEVEL) VALUES (?, ?, ?)");
            if (insert) {
                insert.ResetAndClear();
                insert.BindText(1, bound.fileName);
                insert.BindInt(2, bound.dspm.cscl);
                insert.BindInt(3, bound.chartLevel);
                // The registry row the database refused (read-only, locked,
                // full), reported with the database's own reason.
                if (insert.Step() != SQLITE_DONE) {
                    unbind();
                    return;
                }
            }
        }
    }

    Statement uid;
    bool found = false;
    if (uid.Prepare(db, "SELECT CHART_UID FROM CHART_FILE_NAME WHERE CHART_NAME = ?") == SQLITE_OK) {
        uid.BindText(1, bound.fileName);
        if (uid.Step() == SQLITE_ROW) {
            chartUid = static_cast<int32_t>(uid.ColumnInt(0));
            found = true;
        }
    }
    if (!found) {
        unbind();
        return;
    }
    char text[16];
    std::snprintf(text, sizeof text, "%d", chartUid);
    chartUidText = text;
}

}  // namespace keelson
