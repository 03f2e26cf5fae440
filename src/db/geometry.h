// SpatiaLite geometry collections and their encoded blobs, owned by RAII
// handles so that no writer leaks one on an early return or an exception.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <sqlite3.h>
// gaiageo.h needs the SQLite declarations first.
#include <spatialite/gaiageo.h>

#include "db/db_handler.h"

namespace keelson {

inline constexpr int kWgs84 = 4326;

// A new XY (or XYZ) collection with SRID 4326.
GeomColl NewGeomColl();
GeomColl NewGeomCollXYZ();

// A geometry as SpatiaLite stores it (BLOB-Geometry); empty stands for a
// NULL geometry.
struct EncodedGeometry {
    std::vector<unsigned char> bytes;

    explicit operator bool() const { return !bytes.empty(); }
    int Size() const { return static_cast<int>(bytes.size()); }
};

// The bytes gaiaToSpatiaLiteBlobWkb writes for the collection. The shapes
// the writers make (one point, XY or XYZ; one linestring; one polygon; a
// multi-linestring) are written here straight from the coordinates, the
// rest by SpatiaLite.
EncodedGeometry Encode(const GeomColl& collection);

// The collection as PostGIS's hex EWKB, the text gaiaToEWKB writes (with
// SRID, upper-case hex). The writers' shapes are written here straight from
// the coordinates (gaiaToEWKB formats each byte through sprintf), the rest
// by SpatiaLite; empty when SpatiaLite writes nothing.
std::string EncodeEwkbHex(const GeomColl& collection);

// Copies a polygon that has an exterior ring, with its interior rings.
void AddPolygon(const OGRPolygon& polygon, gaiaGeomCollStruct* collection);

}  // namespace keelson
