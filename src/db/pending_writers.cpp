// Operations of the handler whose writers have not been built yet. Each moves
// to its own source file when it is written; the driver does not call them
// until then.
#include "db/db_handler.h"

namespace keelson {

void DBHandler_Spatialite::ProcessAreaDEPARETiled() {}
void DBHandler_Spatialite::ProcessAreaLNDARETiled() {}

}  // namespace keelson
