// A table column as data: its name and a type every target maps to its own
// (spatialite/layer_columns.h, pg/pg_text.h).
#pragma once

namespace keelson {

enum class ColumnType { kInteger, kDouble, kText };

struct Column {
    const char* name;
    ColumnType type;
};

}  // namespace keelson
