// The layer tables' columns as the SQLite target declares them.
#pragma once

#include <string>

#include "db/layer_sink.h"

namespace keelson {

// SQLite's name of a column type.
const char* SqliteType(ColumnType type);

// The layer's own columns (those after OBJL) as its CREATE TABLE has always
// declared them, verbatim: a new database gets the same schema text as the
// ones written before. A level layer's text closes the column list; a tiled
// layer's is followed by its tile columns.
const char* SqliteOwnColumns(Layer layer);

}  // namespace keelson
