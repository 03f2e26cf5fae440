// Feature geometry: rings assembled from edges, copied into SpatiaLite
// collections (polygon, exterior boundary, lines), or handed to OGR as a
// polygon for centroids and tiles.
#include "db/geometry.h"

#include <ogr_geometry.h>

#include <cfloat>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace keelson {

void GeomCollDeleter::operator()(gaiaGeomCollStruct* collection) const noexcept {
    gaiaFreeGeomColl(collection);
}

GeomColl NewGeomColl() {
    GeomColl collection(gaiaAllocGeomColl());
    collection->Srid = kWgs84;
    return collection;
}

GeomColl NewGeomCollXYZ() {
    GeomColl collection(gaiaAllocGeomCollXYZ());
    collection->Srid = kWgs84;
    return collection;
}

namespace {

// SpatiaLite's BLOB-Geometry: start 0x00, byte order 0x01 (little-endian),
// SRID, MBR (min x, min y, max x, max y), 0x7C, class, the body, end 0xFE;
// the members of a collection each start with 0x69 and their class.
constexpr unsigned char kBlobStart = 0x00;
constexpr unsigned char kLittleEndian = 0x01;
constexpr unsigned char kMbrEnd = 0x7C;
constexpr unsigned char kEntity = 0x69;
constexpr unsigned char kBlobEnd = 0xFE;
constexpr size_t kHeaderSize = 43;  // up to and with the class
constexpr size_t kMbrAt = 6;

// Little-endian bytes of a value; on a little-endian machine a plain copy.
template <class Bits>
unsigned char* PutLittleEndian(unsigned char* out, Bits bits) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(out, &bits, sizeof bits);
#else
    for (size_t i = 0; i < sizeof bits; ++i) out[i] = static_cast<unsigned char>(bits >> (8 * i));
#endif
    return out + sizeof bits;
}

class BlobWriter {
public:
    BlobWriter(int32_t srid, int32_t geometryClass, size_t bodySize) : bytes_(kHeaderSize + bodySize + 1) {
        out_ = bytes_.data();
        *out_++ = kBlobStart;
        *out_++ = kLittleEndian;
        Int(srid);
        out_ = bytes_.data() + kMbrAt + 32;  // the MBR is known at the end
        *out_++ = kMbrEnd;
        Int(geometryClass);
    }

    void Int(int32_t value) { out_ = PutLittleEndian(out_, static_cast<uint32_t>(value)); }
    void Double(double value) {
        uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        out_ = PutLittleEndian(out_, bits);
    }
    void Byte(unsigned char value) { *out_++ = value; }
    // An XY point list as gaia keeps it (x, y, x, y, ...), after its count;
    // each point widens the MBR when it counts.
    void Points(const double* coords, int count, bool inMbr) {
        Int(count);
        for (int i = 0; i < count; ++i) {
            const double x = coords[2 * i];
            const double y = coords[2 * i + 1];
            Double(x);
            Double(y);
            if (inMbr) Widen(x, y);
        }
    }
    // The comparisons of gaiaMbrGeometry, from its starting values.
    void Widen(double x, double y) {
        if (x < minX_) minX_ = x;
        if (y < minY_) minY_ = y;
        if (x > maxX_) maxX_ = x;
        if (y > maxY_) maxY_ = y;
    }

    EncodedGeometry Finish() {
        *out_ = kBlobEnd;
        out_ = bytes_.data() + kMbrAt;
        Double(minX_);
        Double(minY_);
        Double(maxX_);
        Double(maxY_);
        EncodedGeometry encoded;
        encoded.bytes = std::move(bytes_);
        return encoded;
    }

private:
    std::vector<unsigned char> bytes_;
    unsigned char* out_ = nullptr;
    double minX_ = DBL_MAX;
    double minY_ = DBL_MAX;
    double maxX_ = -DBL_MAX;
    double maxY_ = -DBL_MAX;
};

size_t PointsSize(int count) { return 4 + 16 * static_cast<size_t>(count); }

template <class Item>
int Count(const Item* first) {
    int count = 0;
    for (const Item* item = first; item != nullptr; item = item->Next) ++count;
    return count;
}

// The shapes the writers make, written here straight from the coordinates;
// any other collection is left to SpatiaLite.
enum class Shape { kOther, kPoint, kPointZ, kLineString, kMultiLineString, kPolygon };

Shape ShapeOf(const gaiaGeomColl& geometry) {
    const int points = Count(geometry.FirstPoint);
    const int lines = Count(geometry.FirstLinestring);
    const int polygons = Count(geometry.FirstPolygon);
    const int declared = geometry.DeclaredType;
    if (points == 1 && lines == 0 && polygons == 0 && (declared == GAIA_UNKNOWN || declared == GAIA_POINT)) {
        const int dimensions = geometry.FirstPoint->DimensionModel;
        if (geometry.DimensionModel == GAIA_XY_Z && dimensions == GAIA_XY_Z) return Shape::kPointZ;
        if (geometry.DimensionModel == GAIA_XY && dimensions == GAIA_XY) return Shape::kPoint;
        return Shape::kOther;
    }
    if (geometry.DimensionModel != GAIA_XY) return Shape::kOther;
    if (points == 0 && lines >= 1 && polygons == 0) {
        for (const gaiaLinestring* line = geometry.FirstLinestring; line != nullptr; line = line->Next) {
            if (line->DimensionModel != GAIA_XY) return Shape::kOther;
        }
        if (declared == GAIA_MULTILINESTRING) return Shape::kMultiLineString;
        if (lines == 1 && (declared == GAIA_UNKNOWN || declared == GAIA_LINESTRING)) return Shape::kLineString;
        return Shape::kOther;
    }
    if (points == 0 && lines == 0 && polygons == 1 && (declared == GAIA_UNKNOWN || declared == GAIA_POLYGON)) {
        const gaiaPolygon& polygon = *geometry.FirstPolygon;
        if (polygon.DimensionModel != GAIA_XY || polygon.Exterior == nullptr) return Shape::kOther;
        for (int i = 0; i < polygon.NumInteriors; ++i) {
            if (polygon.Interiors[i].DimensionModel != GAIA_XY) return Shape::kOther;
        }
        return Shape::kPolygon;
    }
    return Shape::kOther;
}

// The collection's SpatiaLite blob when it is one of the writers' shapes;
// empty otherwise.
EncodedGeometry EncodeDirect(const gaiaGeomColl& geometry) {
    const Shape shape = ShapeOf(geometry);
    switch (shape) {
        case Shape::kPoint:
        case Shape::kPointZ: {
            const gaiaPoint& point = *geometry.FirstPoint;
            const bool xyz = shape == Shape::kPointZ;
            BlobWriter blob(geometry.Srid, xyz ? GAIA_POINTZ : GAIA_POINT, xyz ? 24 : 16);
            blob.Double(point.X);
            blob.Double(point.Y);
            if (xyz) blob.Double(point.Z);
            blob.Widen(point.X, point.Y);
            return blob.Finish();
        }
        case Shape::kMultiLineString: {
            size_t size = 4;
            for (const gaiaLinestring* line = geometry.FirstLinestring; line != nullptr; line = line->Next) {
                size += 5 + PointsSize(line->Points);
            }
            BlobWriter blob(geometry.Srid, GAIA_MULTILINESTRING, size);
            blob.Int(Count(geometry.FirstLinestring));
            for (const gaiaLinestring* line = geometry.FirstLinestring; line != nullptr; line = line->Next) {
                blob.Byte(kEntity);
                blob.Int(GAIA_LINESTRING);
                blob.Points(line->Coords, line->Points, true);
            }
            return blob.Finish();
        }
        case Shape::kLineString: {
            const gaiaLinestring& line = *geometry.FirstLinestring;
            BlobWriter blob(geometry.Srid, GAIA_LINESTRING, PointsSize(line.Points));
            blob.Points(line.Coords, line.Points, true);
            return blob.Finish();
        }
        case Shape::kPolygon: {
            const gaiaPolygon& polygon = *geometry.FirstPolygon;
            size_t size = 4 + PointsSize(polygon.Exterior->Points);
            for (int i = 0; i < polygon.NumInteriors; ++i) size += PointsSize(polygon.Interiors[i].Points);
            BlobWriter blob(geometry.Srid, GAIA_POLYGON, size);
            blob.Int(1 + polygon.NumInteriors);
            // The MBR is the exterior ring's, as SpatiaLite takes it.
            blob.Points(polygon.Exterior->Coords, polygon.Exterior->Points, true);
            for (int i = 0; i < polygon.NumInteriors; ++i) {
                blob.Points(polygon.Interiors[i].Coords, polygon.Interiors[i].Points, false);
            }
            return blob.Finish();
        }
        case Shape::kOther:
            break;
    }
    return {};
}

// EWKB as hex text: little-endian, the type with PostGIS's SRID flag (and Z
// flag) on the outer geometry, members of a multi-geometry without SRID.
class EwkbHexWriter {
public:
    explicit EwkbHexWriter(size_t bytes) { text_.reserve(2 * bytes); }

    void Header(uint32_t type, bool xyz, const int32_t* srid) {
        Byte(kLittleEndian);
        if (xyz) type |= kEwkbZ;
        if (srid != nullptr) type |= kEwkbSrid;
        Int(type);
        if (srid != nullptr) Int(static_cast<uint32_t>(*srid));
    }
    void Int(uint32_t value) {
        unsigned char bytes[4];
        PutLittleEndian(bytes, value);
        for (const unsigned char byte : bytes) Byte(byte);
    }
    void Double(double value) {
        uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        unsigned char bytes[8];
        PutLittleEndian(bytes, bits);
        for (const unsigned char byte : bytes) Byte(byte);
    }
    void Points(const double* coords, int count) {
        Int(static_cast<uint32_t>(count));
        for (int i = 0; i < 2 * count; ++i) Double(coords[i]);
    }
    void Byte(unsigned char byte) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        text_ += kHex[byte >> 4];
        text_ += kHex[byte & 0x0F];
    }
    std::string Finish() { return std::move(text_); }

private:
    static constexpr uint32_t kEwkbZ = 0x80000000U;
    static constexpr uint32_t kEwkbSrid = 0x20000000U;
    std::string text_;
};

// The collection's hex EWKB when it is one of the writers' shapes; empty
// otherwise.
std::string EwkbHexDirect(const gaiaGeomColl& geometry) {
    const int32_t* srid = &geometry.Srid;
    const Shape shape = ShapeOf(geometry);
    switch (shape) {
        case Shape::kPoint:
        case Shape::kPointZ: {
            const gaiaPoint& point = *geometry.FirstPoint;
            const bool xyz = shape == Shape::kPointZ;
            EwkbHexWriter ewkb(xyz ? 33 : 25);
            ewkb.Header(1, xyz, srid);
            ewkb.Double(point.X);
            ewkb.Double(point.Y);
            if (xyz) ewkb.Double(point.Z);
            return ewkb.Finish();
        }
        case Shape::kMultiLineString: {
            size_t size = 13;
            for (const gaiaLinestring* line = geometry.FirstLinestring; line != nullptr; line = line->Next) {
                size += 9 + PointsSize(line->Points);
            }
            EwkbHexWriter ewkb(size);
            ewkb.Header(5, false, srid);
            ewkb.Int(static_cast<uint32_t>(Count(geometry.FirstLinestring)));
            for (const gaiaLinestring* line = geometry.FirstLinestring; line != nullptr; line = line->Next) {
                ewkb.Header(2, false, nullptr);
                ewkb.Points(line->Coords, line->Points);
            }
            return ewkb.Finish();
        }
        case Shape::kLineString: {
            const gaiaLinestring& line = *geometry.FirstLinestring;
            EwkbHexWriter ewkb(9 + PointsSize(line.Points));
            ewkb.Header(2, false, srid);
            ewkb.Points(line.Coords, line.Points);
            return ewkb.Finish();
        }
        case Shape::kPolygon: {
            const gaiaPolygon& polygon = *geometry.FirstPolygon;
            size_t size = 13 + PointsSize(polygon.Exterior->Points);
            for (int i = 0; i < polygon.NumInteriors; ++i) size += PointsSize(polygon.Interiors[i].Points);
            EwkbHexWriter ewkb(size);
            ewkb.Header(3, false, srid);
            ewkb.Int(static_cast<uint32_t>(1 + polygon.NumInteriors));
            ewkb.Points(polygon.Exterior->Coords, polygon.Exterior->Points);
            for (int i = 0; i < polygon.NumInteriors; ++i) {
                ewkb.Points(polygon.Interiors[i].Coords, polygon.Interiors[i].Points);
            }
            return ewkb.Finish();
        }
        case Shape::kOther:
            break;
    }
    return {};
}

}  // namespace

std::string EncodeEwkbHex(const GeomColl& collection) {
    if (std::string direct = EwkbHexDirect(*collection); !direct.empty()) return direct;
    gaiaOutBuffer hex;
    gaiaOutBufferInitialize(&hex);
    gaiaToEWKB(&hex, collection.get());
    std::string text;
    if (hex.Error == 0 && hex.Buffer != nullptr) text.assign(hex.Buffer, static_cast<size_t>(hex.WriteOffset));
    gaiaOutBufferReset(&hex);
    return text;
}

EncodedGeometry Encode(const GeomColl& collection) {
    if (EncodedGeometry direct = EncodeDirect(*collection)) return direct;
    unsigned char* bytes = nullptr;
    int size = 0;
    gaiaToSpatiaLiteBlobWkb(collection.get(), &bytes, &size);
    EncodedGeometry encoded;
    if (bytes != nullptr) encoded.bytes.assign(bytes, bytes + size);
    gaiaFree(bytes);
    return encoded;
}

namespace {

void CopyPoints(const OGRSimpleCurve& curve, double* coords) {
    const int count = curve.getNumPoints();
    for (int i = 0; i < count; ++i) gaiaSetPoint(coords, i, curve.getX(i), curve.getY(i));
}

void CopyPoints(const std::vector<Coordinate>& points, double* coords) {
    for (size_t i = 0; i < points.size(); ++i) gaiaSetPoint(coords, i, points[i].x, points[i].y);
}

using Ring = std::vector<Coordinate>;

// Exact equality, as OGR's closed-curve test compares a ring's ends.
bool SamePoint(const Coordinate& a, const Coordinate& b) { return a.x == b.x && a.y == b.y; }

void AppendPoints(Ring& ring, const std::vector<Coordinate>& points, bool reverse) {
    if (reverse) {
        ring.insert(ring.end(), points.rbegin(), points.rend());
    } else {
        ring.insert(ring.end(), points.begin(), points.end());
    }
}

// The rings of an area in the order they are completed, the first being the
// exterior ring: the ring assembly of AssembleRings on plain coordinate
// lists, so that the polygon and boundary layers copy each coordinate once
// instead of growing an OGR ring a point at a time.
std::vector<Ring> AssembleRingPoints(const Chart& chart, const AreaFeature& area, bool closeLastRing) {
    std::vector<Ring> rings;
    Ring open;
    for (const SpatialPointer& pointer : area.spatialPointers) {
        const auto found = chart.edges.find(pointer.rcid);
        if (found == chart.edges.end() || found->second.points.empty()) continue;
        const std::vector<Coordinate>& points = found->second.points;
        const bool reverse = pointer.ornt == 2;
        if (!SamePoint(points.front(), points.back())) {
            AppendPoints(open, points, reverse);
            // A ring is complete as soon as its own points close, wherever
            // that happens in the pointer list.
            if (SamePoint(open.front(), open.back())) {
                rings.push_back(std::move(open));
                open.clear();
            }
        } else {
            Ring ring;
            AppendPoints(ring, points, reverse);
            rings.push_back(std::move(ring));
        }
    }
    if (closeLastRing && !open.empty() && !SamePoint(open.front(), open.back())) {
        open.push_back(open.front());
        rings.push_back(std::move(open));
    }
    return rings;
}

}  // namespace

void AddPolygon(const OGRPolygon& source, gaiaGeomCollStruct* collection) {
    const OGRLinearRing* exterior = source.getExteriorRing();
    const int interiors = source.getNumInteriorRings();
    gaiaPolygonPtr polygon =
        gaiaAddPolygonToGeomColl(collection, exterior->getNumPoints(), interiors);
    CopyPoints(*exterior, polygon->Exterior->Coords);
    for (int i = 0; i < interiors; ++i) {
        const OGRLinearRing* ring = source.getInteriorRing(i);
        gaiaRingPtr interior = gaiaAddInteriorRing(polygon, i, ring->getNumPoints());
        CopyPoints(*ring, interior->Coords);
    }
}

std::unique_ptr<OGRPolygon> DBH_Layers::AssembleRings(const AreaFeature& area,
                                                                bool closeLastRing) const {
    auto polygon = std::make_unique<OGRPolygon>();
    std::vector<OGRRawPoint> raw;
    for (const Ring& points : AssembleRingPoints(*chart, area, closeLastRing)) {
        raw.clear();
        for (const Coordinate& point : points) raw.emplace_back(point.x, point.y);
        auto ring = std::make_unique<OGRLinearRing>();
        ring->setPoints(static_cast<int>(raw.size()), raw.data());
        polygon->addRingDirectly(ring.release());
    }
    return polygon;
}

bool DBH_Layers::AreaToPolygon(const AreaFeature& area,
                                         gaiaGeomCollStruct* collection) const {
    const std::vector<Ring> rings = AssembleRingPoints(*chart, area, true);
    if (rings.empty()) return false;
    const int interiors = static_cast<int>(rings.size()) - 1;
    gaiaPolygonPtr polygon =
        gaiaAddPolygonToGeomColl(collection, static_cast<int>(rings.front().size()), interiors);
    CopyPoints(rings.front(), polygon->Exterior->Coords);
    for (int i = 0; i < interiors; ++i) {
        const Ring& ring = rings[static_cast<size_t>(i) + 1];
        CopyPoints(ring, gaiaAddInteriorRing(polygon, i, static_cast<int>(ring.size()))->Coords);
    }
    return true;
}

bool DBH_Layers::AreaToBoundary(const AreaFeature& area,
                                          gaiaGeomCollStruct* collection) const {
    const std::vector<Ring> rings = AssembleRingPoints(*chart, area, true);
    if (rings.empty()) return false;
    const Ring& exterior = rings.front();
    CopyPoints(exterior, gaiaAddLinestringToGeomColl(collection, static_cast<int>(exterior.size()))->Coords);
    return true;
}

bool DBH_Layers::AreaToCentroid(const AreaFeature& area,
                                          gaiaGeomCollStruct* collection) const {
    // A ring left open at the end is not part of the polygon here.
    const std::unique_ptr<OGRPolygon> assembled = AssembleRings(area, false);
    if (assembled->IsEmpty()) return false;
    OGRPoint centroid;
    if (assembled->Centroid(&centroid) != OGRERR_NONE || centroid.IsEmpty()) return false;
    gaiaAddPointToGeomColl(collection, centroid.getX(), centroid.getY());
    return true;
}

bool DBH_Layers::LineToMultiLine(const LineFeature& line,
                                           gaiaGeomCollStruct* collection) const {
    bool added = false;
    for (size_t i = 0; i < line.spatialRecordIds.size(); ++i) {
        const std::vector<Coordinate> points = line.EdgePoints(i, chart->edges);
        if (points.empty()) continue;
        gaiaLinestringPtr linestring =
            gaiaAddLinestringToGeomColl(collection, static_cast<int>(points.size()));
        for (size_t j = 0; j < points.size(); ++j) {
            gaiaSetPoint(linestring->Coords, j, points[j].x, points[j].y);
        }
        added = true;
    }
    // Encoded as a MULTILINESTRING even when it holds one linestring, as the
    // column of LINE_COMMON_ML_ requires.
    collection->DeclaredType = GAIA_MULTILINESTRING;
    return added;
}

}  // namespace keelson
