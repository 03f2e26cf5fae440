// A row's geometry as the databases store it: SpatiaLite's blob and
// PostGIS's (E)WKB, written by one walk over the shape each (the encoders
// are ShapeEncoders) and read back into a RowGeometry. Every byte read goes
// through a bounds-checked cursor; a blob that does not parse gives false,
// never a read past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "layers/row_geometry.h"

namespace keelson {

// SpatiaLite's BLOB-Geometry, byte for byte what gaiaToSpatiaLiteBlobWkb
// writes (little-endian; the MBR over points, lines and exterior rings);
// empty for an empty shape, which stands for NULL.
std::vector<unsigned char> EncodeSpatiaLiteBlob(const RowGeometry& shape);

// PostGIS's hex EWKB (little-endian, SRID on the outer shape, upper-case
// hex), the text gaiaToEWKB writes; empty for an empty shape.
std::string EncodeEwkbHex(const RowGeometry& shape);

// SpatiaLite's BLOB-Geometry (uncompressed classes; XY, XYZ, XYM and XYZM,
// M dropped). A GEOMETRYCOLLECTION is not read.
bool DecodeSpatiaLiteBlob(const unsigned char* bytes, size_t size, RowGeometry& out);

// OGC WKB, ISO WKB (Z types 1001-1006) and PostGIS EWKB (Z, M and SRID
// flags), either byte order; M dropped. Members of a multi-shape must be of
// its member kind.
bool DecodeWkb(const unsigned char* bytes, size_t size, RowGeometry& out);

}  // namespace keelson
