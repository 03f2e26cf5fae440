// The per-layer sink the writers hand their rows to: the writers compute a
// row's values once and the target (SQLite statements, PostgreSQL COPY)
// decides how they reach the table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/db_handler.h"
#include "layers/layer_schema.h"

namespace keelson {

// The ATTRIBUTES text of one feature's FEATURE_ATTRIBUTES row
// (FeatureAttributeTexts gives its pairs).
std::string AttributesJson(const std::vector<std::pair<std::string, std::string>>& attributes);

// Receives one layer's rows of the bound chart. A row is its values in the
// order of LayerSchema::written, then EndRow. Closing the sink (its
// destructor) ends the layer: its rows are in the chart's transaction then.
class LayerSink {
public:
    virtual ~LayerSink() = default;
    // False when the layer cannot be written (reported already); the writer
    // then writes nothing.
    virtual bool Ready() const = 0;
    virtual void Int(int64_t value) = 0;
    virtual void Double(double value) = 0;
    virtual void Text(std::string_view value) = 0;
    virtual void Null() = 0;
    // An empty shape stands for a NULL geometry.
    virtual void Geometry(const RowGeometry& shape) = 0;
    virtual void EndRow() = 0;
};

}  // namespace keelson
