// Reading stored geometry back into a RowGeometry: SpatiaLite's blob and
// (E)WKB as PostGIS sends it. Every byte goes through a bounds-checked
// cursor; a blob that does not parse gives false, never a read past its end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "db/row_geometry.h"

namespace keelson {

// SpatiaLite's BLOB-Geometry (uncompressed classes; XY, XYZ, XYM and XYZM,
// M dropped). A GEOMETRYCOLLECTION is not read.
bool DecodeSpatiaLiteBlob(const unsigned char* bytes, size_t size, RowGeometry& out);

// OGC WKB, ISO WKB (Z types 1001-1006) and PostGIS EWKB (Z, M and SRID
// flags), either byte order; M dropped. Members of a multi-shape must be of
// its member kind.
bool DecodeWkb(const unsigned char* bytes, size_t size, RowGeometry& out);

}  // namespace keelson
