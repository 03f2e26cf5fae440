// Line clipping by segment (Liang-Barsky), ring clipping edge by edge
// (Sutherland-Hodgman) and Douglas-Peucker simplification.
#include "tiles/clip.h"

#include <algorithm>
#include <cfloat>
#include <utility>
#include <vector>

namespace keelson::tiles {
namespace {

// Equality is exact, with no tolerance. The clipping uses it to skip a repeated point and to spot
// a ring whose last point repeats its first.
struct XY {
    double x, y;
    bool operator==(const XY& other) const { return x == other.x && y == other.y; }
};

// The points of path `index` as XY (z dropped).
std::vector<XY> PathPoints(const RowGeometry& shape, size_t index) {
    const size_t dims = shape.Dimensions();
    // pathEnds holds running point counts, so path i covers points pathEnds[i-1] up to
    // pathEnds[i]. For example, with pathEnds {3, 7}, path 1 is points 3 to 6. Each point takes
    // `dims` doubles, of which only the first two are read.
    const size_t begin = index == 0 ? 0 : shape.pathEnds[index - 1];
    const size_t end = shape.pathEnds[index];
    std::vector<XY> points;
    points.reserve(end - begin);
    for (size_t i = begin; i < end; ++i) points.push_back({shape.coords[i * dims], shape.coords[i * dims + 1]});
    return points;
}

void AddPath(RowGeometry& out, const std::vector<XY>& points) {
    for (const XY& point : points) out.AddPoint(point.x, point.y);
    out.EndPath();
}

// The part of segment a-b inside the box, as parameters t0 <= t1 along it.
bool ClipSegment(const XY& a, const XY& b, const Box& box, double& t0, double& t1) {
    // Each box edge gives a pair p, q: p < 0 enters, p > 0 leaves. For example, a=(-1,0.5),
    // b=(1,0.5) in the unit box gives t=0.5 from the left edge (so t0=0.5) and t=1 from the right
    // edge (so t1=1). The part inside runs from (0,0.5) to b.
    t0 = 0;
    t1 = 1;
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.x - box.minX, box.maxX - a.x, a.y - box.minY, box.maxY - a.y};
    for (int i = 0; i < 4; ++i) {
        // A segment parallel to this edge and outside it has no part inside.
        if (p[i] == 0) {
            if (q[i] < 0) return false;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0) {
            if (t > t1) return false;
            t0 = std::max(t0, t);
        } else {
            if (t < t0) return false;
            t1 = std::min(t1, t);
        }
    }
    return true;
}

// Which edges of the box a point lies beyond, one bit each.
int Outcode(const XY& p, const Box& box) {
    // The bits are 1 for left, 2 for right, 4 below and 8 above. Two points that share a bit are
    // beyond the same edge.
    return (p.x < box.minX ? 1 : 0) | (p.x > box.maxX ? 2 : 0) | (p.y < box.minY ? 4 : 0) | (p.y > box.maxY ? 8 : 0);
}

XY At(const XY& a, const XY& b, double t) {
    // The ends are returned exactly, not interpolated. This lets the exact == checks in ClipLines
    // match the point a run already holds.
    if (t <= 0) return a;
    if (t >= 1) return b;
    return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
}

// One edge of the box: which side is inside, and where a segment crosses it.
struct Edge {
    int axis;  // 0: x, 1: y
    double value;
    bool keepBelow;  // inside is coordinate <= value
    bool Inside(const XY& p) const {
        const double c = axis == 0 ? p.x : p.y;
        return keepBelow ? c <= value : c >= value;
    }
    XY Cross(const XY& a, const XY& b) const {
        if (axis == 0) {
            // The divisor is never zero here: Cross is only called when a and b lie on different
            // sides of `value` along this axis.
            const double t = (value - a.x) / (b.x - a.x);
            return {value, a.y + t * (b.y - a.y)};
        }
        const double t = (value - a.y) / (b.y - a.y);
        return {a.x + t * (b.x - a.x), value};
    }
};

// An open ring (no closing point) clipped to one edge.
void ClipRingToEdge(const std::vector<XY>& ring, const Edge& edge, std::vector<XY>& out) {
    // Starting from the last point brings in the closing edge from last to first. Each step adds
    // the crossing when the side changes, then adds the point itself if it is inside.
    out.clear();
    if (ring.empty()) return;
    XY previous = ring.back();
    bool previousInside = edge.Inside(previous);
    for (const XY& point : ring) {
        const bool inside = edge.Inside(point);
        if (inside != previousInside) out.push_back(edge.Cross(previous, point));
        if (inside) out.push_back(point);
        previous = point;
        previousInside = inside;
    }
}

// Distance squared from p to segment a-b.
double SegmentDistance2(const XY& p, const XY& a, const XY& b) {
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    double t = 0;
    const double length2 = dx * dx + dy * dy;
    // The projection is clamped to the segment's ends. A zero-length segment stays at t=0, which
    // gives the distance to a.
    if (length2 > 0) t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / length2, 0.0, 1.0);
    const double ex = a.x + t * dx - p.x;
    const double ey = a.y + t * dy - p.y;
    return ex * ex + ey * ey;
}

// Douglas-Peucker over points[first..last]; kept marks what stays.
void MarkKept(const std::vector<XY>& points, double tolerance2, std::vector<char>& kept) {
    // Works with an explicit stack of spans instead of recursion. The caller supplies at least
    // three points. A span whose farthest inner point lies beyond the tolerance keeps that point
    // and splits at it. A span with no inner points leaves farthest at -1 and ends.
    std::vector<std::pair<size_t, size_t>> spans;
    spans.emplace_back(0, points.size() - 1);
    while (!spans.empty()) {
        const auto [first, last] = spans.back();
        spans.pop_back();
        double farthest = -1;
        size_t at = first;
        for (size_t i = first + 1; i < last; ++i) {
            const double d = SegmentDistance2(points[i], points[first], points[last]);
            if (d > farthest) {
                farthest = d;
                at = i;
            }
        }
        if (farthest > tolerance2) {
            kept[at] = 1;
            spans.emplace_back(first, at);
            spans.emplace_back(at, last);
        }
    }
}

}  // namespace

Box BoundsOf(const RowGeometry& shape) {
    // Starts inverted so that the first point sets every side. The loop test i+1 < size stops
    // before a trailing partial point.
    Box box{DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX};
    const size_t dims = shape.Dimensions();
    for (size_t i = 0; i + 1 < shape.coords.size(); i += dims) {
        box.minX = std::min(box.minX, shape.coords[i]);
        box.maxX = std::max(box.maxX, shape.coords[i]);
        box.minY = std::min(box.minY, shape.coords[i + 1]);
        box.maxY = std::max(box.maxY, shape.coords[i + 1]);
    }
    return box;
}

RowGeometry ClipLines(const RowGeometry& lines, const Box& box) {
    RowGeometry out;
    out.kind = ShapeKind::kMultiLineString;
    const size_t dims = lines.Dimensions();
    const double* coords = lines.coords.data();
    std::vector<XY> run;
    // A run is only written once it has at least two points; shorter runs are dropped.
    auto flush = [&] {
        if (run.size() >= 2) AddPath(out, run);
        run.clear();
    };
    size_t begin = 0;
    for (const uint32_t end : lines.pathEnds) {
        // An empty path has no segments and adds nothing.
        if (end > begin) {
            XY a{coords[begin * dims], coords[begin * dims + 1]};
            int codeA = Outcode(a, box);
            for (size_t i = begin + 1; i < end; ++i) {
                const XY b{coords[i * dims], coords[i * dims + 1]};
                const int codeB = Outcode(b, box);
                if ((codeA & codeB) != 0) {
                    // Both ends beyond the same edge: nothing of it is inside.
                    flush();
                } else if ((codeA | codeB) == 0) {
                    // A segment fully inside extends the current run, or starts one at a. A b
                    // equal to the run's last point is not added again.
                    if (run.empty()) run.push_back(a);
                    if (!(run.back() == b)) run.push_back(b);
                } else {
                    double t0 = 0, t1 = 1;
                    if (!ClipSegment(a, b, box, t0, t1)) {
                        flush();
                    } else {
                        const XY enter = At(a, b, t0);
                        const XY exit = At(a, b, t1);
                        // If the entry point differs from the run's end, the line left the box and
                        // came back, so the old part ends and a new one starts.
                        if (run.empty()) {
                            run.push_back(enter);
                        } else if (!(run.back() == enter)) {
                            flush();
                            run.push_back(enter);
                        }
                        if (!(run.back() == exit)) run.push_back(exit);
                        // Exiting before b means the line leaves the box here, so this part is
                        // complete.
                        if (t1 < 1) flush();
                    }
                }
                a = b;
                codeA = codeB;
            }
        }
        // Runs never continue from one input path into the next.
        flush();
        begin = end;
    }
    return out;
}

RowGeometry ClipPolygons(const RowGeometry& polygons, const Box& box) {
    RowGeometry out;
    out.kind = ShapeKind::kMultiPolygon;
    // In the order of the outcode's bits.
    const Edge edges[4] = {{0, box.minX, false}, {0, box.maxX, true}, {1, box.minY, false}, {1, box.maxY, true}};
    std::vector<XY> ring, clipped;
    // polygonEnds holds running path counts per polygon. A single polygon is treated as one group
    // holding all its paths.
    std::vector<uint32_t> ends = polygons.polygonEnds;
    if (polygons.kind == ShapeKind::kPolygon) ends = {static_cast<uint32_t>(polygons.pathEnds.size())};
    uint32_t first = 0;
    for (const uint32_t end : ends) {
        bool open = false;  // the polygon's exterior ring was kept
        for (uint32_t path = first; path < end; ++path) {
            // Once the exterior ring is dropped, the polygon's holes are skipped too.
            if (path != first && !open) break;
            ring = PathPoints(polygons, path);
            // ClipRingToEdge expects an open ring, so the closing point is removed here and put
            // back after clipping.
            if (ring.size() > 1 && ring.front() == ring.back()) ring.pop_back();
            // Only the edges the ring reaches beyond cut it.
            int beyond = 0;
            // A ring lying fully inside gets beyond == 0 and is not clipped. One that crosses only
            // the left edge is cut by edges[0] alone.
            for (const XY& point : ring) beyond |= Outcode(point, box);
            for (int e = 0; e < 4; ++e) {
                if ((beyond & (1 << e)) == 0) continue;
                ClipRingToEdge(ring, edges[e], clipped);
                ring.swap(clipped);
            }
            // Fewer than three points cannot form a ring. If this was the exterior ring, open
            // stays false and the whole polygon goes.
            if (ring.size() < 3) continue;
            ring.push_back(ring.front());
            AddPath(out, ring);
            if (path == first) open = true;
        }
        // Only a polygon that kept its exterior ring is closed into the output.
        if (open) out.EndPolygon();
        first = end;
    }
    return out;
}

void Simplify(RowGeometry& shape, double tolerance) {
    // An empty shape is left exactly as it is.
    if (shape.pathEnds.empty()) return;
    RowGeometry simplified;
    simplified.kind = shape.kind;
    simplified.srid = shape.srid;
    // Every path is written back once, short ones included, so the copied polygon grouping still
    // matches the paths.
    simplified.polygonEnds = shape.polygonEnds;
    const bool rings = shape.kind == ShapeKind::kPolygon || shape.kind == ShapeKind::kMultiPolygon;
    std::vector<char> kept;
    for (size_t path = 0; path < shape.pathEnds.size(); ++path) {
        const std::vector<XY> points = PathPoints(shape, path);
        // A path of one or two points has nothing between its ends to drop.
        if (points.size() <= 2) {
            AddPath(simplified, points);
            continue;
        }
        kept.assign(points.size(), 0);
        kept.front() = kept.back() = 1;
        // The tolerance is squared to match the squared distances from SegmentDistance2.
        MarkKept(points, tolerance * tolerance, kept);
        // A ring smaller than the tolerance keeps its points rather than
        // collapse: a small island or rock stays a speck on the chart.
        if (rings && std::count(kept.begin(), kept.end(), 1) < 4) kept.assign(points.size(), 1);
        for (size_t i = 0; i < points.size(); ++i) {
            if (kept[i]) simplified.AddPoint(points[i].x, points[i].y);
        }
        simplified.EndPath();
    }
    // The simplified shape replaces the input, keeping its kind and srid.
    shape = std::move(simplified);
}

}  // namespace keelson::tiles
