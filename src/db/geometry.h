// SpatiaLite geometry collections and their encoded blobs, owned by RAII
// handles so that no writer leaks one on an early return or an exception.
#pragma once

#include <cstdlib>
#include <memory>

#include <sqlite3.h>
// gaiageo.h needs the SQLite declarations first.
#include <spatialite/gaiageo.h>

#include "db/db_handler.h"

namespace keelson {

inline constexpr int kWgs84 = 4326;

// A new XY (or XYZ) collection with SRID 4326.
GeomColl NewGeomColl();
GeomColl NewGeomCollXYZ();

struct BlobDeleter {
    void operator()(unsigned char* bytes) const noexcept { gaiaFree(bytes); }
};

// gaiaToSpatiaLiteBlobWkb's output; empty (null bytes) stands for a NULL
// geometry.
struct EncodedGeometry {
    std::unique_ptr<unsigned char, BlobDeleter> bytes;
    int size = 0;

    explicit operator bool() const { return bytes != nullptr; }
};

EncodedGeometry Encode(const GeomColl& collection);

// Copies a polygon that has an exterior ring, with its interior rings.
void AddPolygon(const OGRPolygon& polygon, gaiaGeomCollStruct* collection);

}  // namespace keelson
