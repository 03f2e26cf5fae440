// Edge completion, point positions and coordinate scaling.
#include <cstdint>
#include <utility>
#include <vector>

#include "s57/chart.h"
#include "s57/record_codes.h"
#include "s57/report.h"

namespace keelson {

using namespace s57;  // the record codes

namespace {

// The node an edge's end names; nullptr for none (-1) or a missing one.
const ConnectedNodeVector* EndNode(const std::map<uint32_t, ConnectedNodeVector>& nodes, int64_t rcid) {
    if (rcid < 0 || rcid > int64_t{UINT32_MAX}) return nullptr;
    auto it = nodes.find(static_cast<uint32_t>(rcid));
    return it == nodes.end() ? nullptr : &it->second;
}
}  // namespace

int32_t EdgeVector::CompleteEdge(const std::map<uint32_t, ConnectedNodeVector>& connectedNodes) {
    const ConnectedNodeVector* begin = EndNode(connectedNodes, beginNode);
    const ConnectedNodeVector* end = EndNode(connectedNodes, endNode);
    if (begin == nullptr || end == nullptr) {
        complete = false;
        return -1;
    }
    // Built at its final size: inserting in front would reallocate the
    // points to twice their room, and a chart holds many edges.
    std::vector<Coordinate> completed;
    completed.reserve(points.size() + 2);
    completed.push_back(begin->position);
    completed.insert(completed.end(), points.begin(), points.end());
    completed.push_back(end->position);
    points = std::move(completed);
    complete = true;
    return 0;
}

int32_t PointFeature::ResolvePosition(const std::map<uint32_t, IsolatedNodeVector>& isolatedNodes,
                                      const std::map<uint32_t, ConnectedNodeVector>& connectedNodes) {
    if (spatialRecordIds.empty()) return -1;
    const uint32_t id = spatialRecordIds.front();
    // Record identifiers are unique only within one record name: the
    // pointer's RCNM decides which table the node is in. Without a pointer
    // record name, isolated nodes are tried first.
    const int32_t nodeKind = spatialPointers.empty() ? 0 : spatialPointers.front().rcnm;
    const IsolatedNodeVector* isolated = nullptr;
    const ConnectedNodeVector* connected = nullptr;
    if (nodeKind != kConnectedNode) {
        auto it = isolatedNodes.find(id);
        if (it != isolatedNodes.end()) isolated = &it->second;
    }
    if (isolated == nullptr && nodeKind != kIsolatedNode) {
        auto it = connectedNodes.find(id);
        if (it != connectedNodes.end()) connected = &it->second;
    }
    if (isolated == nullptr && connected == nullptr) return -1;

    const Coordinate& candidate = isolated != nullptr ? isolated->position : connected->position;
    if (candidate.x != 0.0 || candidate.y != 0.0) {
        position = candidate;
        return 0;
    }
    // No 2-D position: a sounding node carries its points in SG3D only.
    if (isolated == nullptr || isolated->soundings.empty()) return -1;
    const SoundingPoint& sounding = isolated->soundings.front();
    position = {sounding.x, sounding.y};
    depth = sounding.z;
    isSounding = true;
    return 0;
}

std::vector<Coordinate> Feature::EdgePoints(size_t index, const std::map<uint32_t, EdgeVector>& edges) const {
    if (index >= spatialRecordIds.size()) return {};
    auto it = edges.find(spatialRecordIds[index]);
    if (it == edges.end()) return {};
    return it->second.points;
}

void Chart::ScaleCoordinates() {
    if (coordinatesScaled) return;  // dividing twice would corrupt every coordinate

    bool hasSoundings = false;
    for (const auto& entry : isolatedNodes) hasSoundings = hasSoundings || !entry.second.soundings.empty();
    if (dspm.comf <= 0 || (hasSoundings && dspm.somf <= 0)) {
        ReportLine("Chart::ScaleCoordinates(): ", fileName.empty() ? "chart" : fileName.c_str(),
                   dspmLoaded ? "" : " has no DSPM record,", " COMF ", dspm.comf, " SOMF ", dspm.somf,
                   ": coordinates not scaled, no geometry written");
        return;
    }

    // The factors pass through single precision first (a COMF above 2^24
    // loses its low bits) so positions match those stored by earlier runs.
    const double comf = static_cast<double>(static_cast<float>(dspm.comf));
    const double somf = static_cast<double>(static_cast<float>(dspm.somf));
    for (auto& entry : edges) {
        for (Coordinate& point : entry.second.points) {
            point.x /= comf;
            point.y /= comf;
        }
    }
    for (auto& entry : isolatedNodes) {
        IsolatedNodeVector& node = entry.second;
        node.position.x /= comf;
        node.position.y /= comf;
        for (SoundingPoint& sounding : node.soundings) {
            sounding.x /= comf;
            sounding.y /= comf;
            sounding.z /= somf;
        }
    }
    for (auto& entry : connectedNodes) {
        entry.second.position.x /= comf;
        entry.second.position.y /= comf;
    }
    coordinatesScaled = true;
}

}  // namespace keelson
