"""Text glyphs for MapLibre: signed distance fields of a system font, encoded as glyph range PBFs.

MapLibre asks for `{fontstack}/{range}.pbf`, 256 code points a file. Each glyph carries a
distance field of the glyph drawn at 24 px with a 3 px border: 191 on the outline, 32 steps a
pixel, brighter inside. FreeType computes the field (its SDF renderer spreads 8 px at 16 steps a
pixel); this module rescales it to MapLibre's convention and writes the protobuf by hand. A range
takes a fraction of a second and is kept once made, in memory and on disk for later servers
(keelson.web.assetcache; at most 256 ranges, most of them empty). Ranges
render side by side: each takes a FreeType face of its own from a pool, and only threads that ask
for the same range wait for one another.
"""

from __future__ import annotations

import contextlib
import functools
import os
import threading
from typing import Iterator

FONT_NAME = "keelson-sans"
FONT_FILES = (
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/dejavu/DejaVuSans.ttf",
)
SIZE = 24
BORDER = 3
# MapLibre places a glyph by its top edge measured from this line above the baseline.
BASELINE_SHIFT = 26
_FT_SPREAD = 8

# A FreeType face is used by one thread at a time; faces not in use wait here. Faces are opened under
# the lock, as FreeType asks of FT_New_Face on the library all faces share.
_idle_faces: list = []
_faces_lock = threading.Lock()
_ranges: dict[int, bytes] = {}
_range_locks: dict[int, threading.Lock] = {}
_range_locks_lock = threading.Lock()


class FontMissing(RuntimeError):
    pass


def font_file() -> str:
    for path in FONT_FILES:
        if os.path.isfile(path):
            return path
    raise FontMissing("no DejaVu Sans font (Debian package fonts-dejavu-core)")


# --- protobuf writing (the three messages of the glyph format) -----------------------------

def _varint(value: int) -> bytes:
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        if value:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def _key(field: int, wire: int) -> bytes:
    return _varint(field << 3 | wire)


def _uint(field: int, value: int) -> bytes:
    return _key(field, 0) + _varint(value)


def _sint(field: int, value: int) -> bytes:
    return _uint(field, (value << 1) ^ (value >> 63) if value < 0 else value << 1)


def _bytes(field: int, data: bytes) -> bytes:
    return _key(field, 2) + _varint(len(data)) + data


def encode_glyph(code: int, bitmap: bytes, width: int, height: int, left: int, top: int, advance: int) -> bytes:
    body = _uint(1, code)
    if bitmap:
        body += _bytes(2, bitmap)
    body += _uint(3, width) + _uint(4, height) + _sint(5, left) + _sint(6, top) + _uint(7, advance)
    return body


def encode_range(name: str, first: int, glyphs: list[bytes]) -> bytes:
    stack = _bytes(1, name.encode()) + _bytes(2, f"{first}-{first + 255}".encode())
    stack += b"".join(_bytes(3, glyph) for glyph in glyphs)
    return _bytes(1, stack)


# --- rendering -----------------------------------------------------------------------------

@contextlib.contextmanager
def _face() -> Iterator:
    """A face of the font at SIZE pixels for this thread alone while the block runs."""
    import freetype

    with _faces_lock:
        if _idle_faces:
            face = _idle_faces.pop()
        else:
            face = freetype.Face(font_file())
            face.set_pixel_sizes(0, SIZE)
    try:
        yield face
    finally:
        with _faces_lock:
            _idle_faces.append(face)


def _render(face, code: int) -> bytes | None:
    import freetype
    import numpy as np

    if face.get_char_index(code) == 0:
        return None
    face.load_char(chr(code), freetype.FT_LOAD_DEFAULT)
    slot = face.glyph
    metrics = slot.metrics
    advance = round(metrics.horiAdvance / 64)
    if metrics.width == 0 or metrics.height == 0:
        return encode_glyph(code, b"", 0, 0, 0, 0, advance)
    # Coverage first, then the field from the coverage: a quarter of the time of the field from
    # the outline, and the same within a step or two.
    slot.render(freetype.FT_RENDER_MODES["FT_RENDER_MODE_NORMAL"])
    slot.render(freetype.FT_RENDER_MODES["FT_RENDER_MODE_SDF"])
    bitmap = slot.bitmap
    field = np.array(bitmap.buffer, dtype=np.float32).reshape(bitmap.rows, bitmap.pitch)[:, :bitmap.width]
    trim = _FT_SPREAD - BORDER
    field = field[trim:bitmap.rows - trim, trim:bitmap.width - trim]
    # FreeType: 128 on the outline, 16 a pixel. MapLibre: 191.25 on the outline, 31.875 a pixel.
    scaled = np.clip(191.25 + (field - 128.0) * (31.875 / 16.0), 0, 255).round().astype(np.uint8)
    height, width = scaled.shape
    left = slot.bitmap_left + _FT_SPREAD
    top = slot.bitmap_top - _FT_SPREAD - BASELINE_SHIFT
    return encode_glyph(code, scaled.tobytes(), width - 2 * BORDER, height - 2 * BORDER, left, top, advance)


def glyph_range(first: int) -> bytes:
    """The PBF of the 256 code points from `first` (a multiple of 256 below 65536)."""
    if first % 256 or not 0 <= first < 65536:
        raise ValueError(f"no glyph range starts at {first}")
    found = _ranges.get(first)
    if found is not None:
        return found
    with _range_locks_lock:
        lock = _range_locks.setdefault(first, threading.Lock())
    with lock:  # a range is made once, however many threads ask for it at once
        found = _ranges.get(first)
        if found is None:
            from keelson.web import assetcache

            (found,) = assetcache.kept(glyph_key(), (f"glyphs-{FONT_NAME}-{first}-{first + 255}.pbf",),
                                       lambda: (draw_range(first),))
            _ranges[first] = found
    return found


def draw_range(first: int) -> bytes:
    """The PBF of the 256 code points from `first`, drawn now."""
    with _face() as face:
        glyphs = [g for g in (_render(face, code) for code in range(first, first + 256)) if g is not None]
    return encode_range(FONT_NAME, first, glyphs)


@functools.lru_cache(maxsize=1)
def glyph_key() -> str:
    """The key of the glyphs' drawing: this module, the font file, and the versions of freetype-py (with the
    FreeType it brings) and numpy that draw it; found without importing them, which a kept range never needs."""
    from importlib import metadata

    from keelson.web import assetcache

    versions = []
    for package in ("freetype-py", "numpy"):
        try:
            versions.append(f"{package} {metadata.version(package)}")
        except metadata.PackageNotFoundError:
            versions.append(f"{package} absent")
    return assetcache.drawing_key([__file__, font_file()], versions)
