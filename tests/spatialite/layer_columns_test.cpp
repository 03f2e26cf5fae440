// The SQLite text of each layer's columns declares the layer's columns: the
// same names, in the same order, of the same types.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "db/layer_sink.h"
#include "spatialite/layer_columns.h"

namespace keelson::testing {
namespace {

// "name TYPE" of every column the text declares, in order.
std::vector<std::string> Declared(std::string text) {
    for (char& c : text) {
        if (c == ',' || c == ')') c = '\n';
    }
    std::vector<std::string> columns;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string name, type, extra;
        if (!(words >> name)) continue;
        words >> type;
        EXPECT_FALSE(words >> extra) << line;
        columns.push_back(name + " " + type);
    }
    return columns;
}

TEST(SqliteLayerColumns, DeclareTheLayersColumns) {
    for (const LayerSchema& schema : AllLayers()) {
        std::vector<std::string> expected;
        for (const Column& column : schema.own) expected.push_back(std::string(column.name) + " " + SqliteType(column.type));
        const std::string text = SqliteOwnColumns(schema.layer);
        EXPECT_EQ(Declared(text), expected) << schema.prefix;
        // A level layer's text closes the column list; a tiled layer's goes on
        // with its tile columns.
        EXPECT_EQ(text.back(), schema.tiled ? ',' : ')') << schema.prefix;
    }
}

}  // namespace
}  // namespace keelson::testing
