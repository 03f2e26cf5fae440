// The chart registry: one CHART_FILE_NAME row per chart name, whose
// CHART_UID every layer row carries as CHARTID.
#include <cstdio>

#include "db/printed_lines.h"
#include "spatialite/spatialite_handler.h"
#include "sqlite/sqlite.h"

namespace keelson {

bool DBHandler_Spatialite::BindChart(Chart& bound) {
    sqlite3* const db = Connection();
    chart = &bound;
    buoyFeatures.clear();  // collected again for this chart when first needed

    Exec(db, std::string("CREATE TABLE IF NOT EXISTS ") + "CHART_FILE_NAME" +
                 " (CHART_UID INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT," + " CHART_NAME TEXT," +
                 " CHART_SCALE INTEGER, " + " CHART_LEVEL INTEGER)");

    auto unbind = [this, db] {
        // Keeping the previous chart's identifier would file this chart's
        // rows under that chart; with no identifier the writers' statements
        // do not prepare and write nothing.
        PrintFailure("CHART_FILE_NAME SQL error: %s\n", sqlite3_errmsg(db));
        chartUid = -1;
        chartUidText.clear();
    };

    auto lookUp = [this, db, &bound] {
        Statement uid;
        if (uid.Prepare(db, "SELECT CHART_UID FROM CHART_FILE_NAME WHERE CHART_NAME = ? ORDER BY CHART_UID LIMIT 1") !=
            SQLITE_OK) {
            return false;
        }
        uid.BindText(1, bound.fileName);
        if (uid.Step() != SQLITE_ROW) return false;
        chartUid = static_cast<int32_t>(uid.ColumnInt(0));
        return true;
    };
    // A registered chart needs no write. Otherwise one statement looks and
    // inserts, so that no other writer of the file can register the name in
    // between: a name is never registered twice.
    if (!lookUp()) {
        Statement insert;
        if (insert.Prepare(db, "INSERT INTO CHART_FILE_NAME (CHART_NAME, CHART_SCALE, CHART_LEVEL) SELECT ?, ?, ?"
                               " WHERE NOT EXISTS (SELECT 1 FROM CHART_FILE_NAME WHERE CHART_NAME = ?)") !=
            SQLITE_OK) {
            unbind();
            return false;
        }
        insert.BindText(1, bound.fileName);
        insert.BindInt(2, bound.dspm.cscl);
        insert.BindInt(3, bound.chartLevel);
        insert.BindText(4, bound.fileName);
        // The registry row the database refused (read-only, locked, full),
        // reported with the database's own reason.
        if (insert.Step() != SQLITE_DONE || !lookUp()) {
            unbind();
            return false;
        }
    }
    char text[16];
    std::snprintf(text, sizeof text, "%d", chartUid);
    chartUidText = text;
    return true;
}

}  // namespace keelson
