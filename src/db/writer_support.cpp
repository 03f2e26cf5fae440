#include "db/writer_support.h"

#include <utility>

namespace keelson {
namespace {

// A layer's sink with the rows handed through it counted in entry `entry`
// of `rows` (by position: another layer opened meanwhile may move the list).
class CountedSink final : public LayerSink {
public:
    using Rows = std::vector<std::pair<std::string, int64_t>>;
    CountedSink(std::unique_ptr<LayerSink> sink, Rows& rows, size_t entry)
        : sink_(std::move(sink)), rows_(rows), entry_(entry) {}
    bool Ready() const override { return sink_->Ready(); }
    void Int(int64_t value) override { sink_->Int(value); }
    void Double(double value) override { sink_->Double(value); }
    void Text(std::string_view value) override { sink_->Text(value); }
    void Null() override { sink_->Null(); }
    void Geometry(const RowGeometry& shape) override { sink_->Geometry(shape); }
    void EndRow() override {
        sink_->EndRow();
        ++rows_[entry_].second;
    }

private:
    std::unique_ptr<LayerSink> sink_;
    Rows& rows_;
    size_t entry_;
};

}  // namespace

std::unique_ptr<LayerSink> DBH_Layers::OpenCounted(const LayerSchema& schema) {
    const std::string table = LayerTable(schema.prefix);
    size_t entry = 0;
    while (entry < layerRows_.size() && layerRows_[entry].first != table) ++entry;
    if (entry == layerRows_.size()) layerRows_.emplace_back(table, 0);
    return std::make_unique<CountedSink>(OpenLayer(schema), layerRows_, entry);
}

std::vector<std::pair<std::string, int64_t>> DBH_Layers::TakeLayerRows() { return std::exchange(layerRows_, {}); }

std::string DBH_Layers::LayerTable(const char* prefix) const {
    return prefix + std::to_string(chart->chartLevel);
}

// A chart whose DSPM could not scale its coordinates (none, or a zero
// factor) still holds raw integers: its rows get no geometry.
bool DBH_Layers::CoordinatesScaled() const { return chart->CoordinatesValid(); }

}  // namespace keelson
