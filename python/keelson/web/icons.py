"""The chart's point icons and area marks, drawn here with Pillow and packed into MapLibre sprites.

Every icon is a square of CELL CSS pixels whose centre is the feature's position. Buoys and
beacons stand on it, lights send their flare from it down to the right, dangers and landmarks
are centred on it. Point icons are named "p-OBJL-CATEGORY" (a class and category of the point
layer), "p-OBJL" (any other category of a class; every class of the catalogue that can be a point has
one) and "p-default" (one plain marker, for a code outside the catalogue); area marks "m-" and the first
six characters of a symbol name; the fill pattern of overscale charts is "overscale". Each palette has its own sprite; a sprite is drawn on first
use (well under a second) and kept on disk for every later server (keelson.web.assetcache).
"""

from __future__ import annotations

import functools
import io
import json
import math
import threading
from typing import Callable

from keelson.web.categories import CATEGORY_ROWS
from keelson.web.palettes import ICON_INK, PALETTES, S57_COLOURS

CELL = 40
CX = CY = CELL / 2
SUPERSAMPLE = 3

# S-57 object class codes of the point classes drawn here.
CLASS_CODES = {
    "BCNCAR": 5, "BCNISD": 6, "BCNLAT": 7, "BCNSAW": 8, "BCNSPP": 9, "BOYCAR": 14, "BOYINB": 15,
    "BOYISD": 16, "BOYLAT": 17, "BOYSAW": 18, "BOYSPP": 19, "BUISGL": 12, "CGUSTA": 29, "CURENT": 36,
    "DAYMAR": 39, "DISMAR": 44, "FOGSIG": 58, "HRBFAC": 64, "LNDELV": 72, "LNDMRK": 74, "LIGHTS": 75,
    "LITFLT": 76, "LITVES": 77, "MORFAC": 84, "OBSTRN": 86, "PILPNT": 90, "PILBOP": 91, "RADSTA": 102,
    "RTPBCN": 103, "RDOCAL": 104, "RDOSTA": 105, "RCTLPT": 110, "SILTNK": 125, "SMCFAC": 128,
    "TOPMAR": 144, "UWTROC": 153, "WRECKS": 159, "TS_FEB": 160,
    "AIRARE": 2, "ACHBRT": 3, "BERTHS": 10, "BUAARE": 13, "CTNARE": 27, "CHKPNT": 28, "CTRPNT": 33, "CRANES": 35,
    "DAMCON": 38, "DMPGRD": 48, "FSHFAC": 55, "LNDARE": 71, "LNDRGN": 73, "MARCUL": 82, "OFSPLF": 87,
    "PRDARE": 97, "PYLONS": 98, "SLCONS": 122, "SLOGRD": 127, "VEGATN": 155, "WATTUR": 156, "WEDKLP": 158,
    "NEWOBJ": 163,
}

# Inland ENC codes of classes that are maritime ones under another code (anchor berth, anchorage,
# distance mark, signal stations, topmark, berth, bridge, harbour facility, radio calling-in point).
INLAND_TWINS = {17000: 3, 17001: 4, 17004: 44, 17007: 123, 17008: 124, 17009: 144, 17010: 10, 17011: 11,
                17015: 64, 17017: 104}

_lock = threading.Lock()


# --- drawing surface ---------------------------------------------------------------------------

class Pen:
    """A CELL x CELL drawing in CSS pixels, rendered at `ratio` device pixels each."""

    def __init__(self, ratio: int, palette: str) -> None:
        from PIL import Image, ImageDraw

        self.palette = palette
        self.ink = ICON_INK[palette]
        self.k = ratio * SUPERSAMPLE
        self.ratio = ratio
        self.image = Image.new("RGBA", (CELL * self.k, CELL * self.k), (0, 0, 0, 0))
        self.draw = ImageDraw.Draw(self.image)

    def colour(self, code: int | str) -> str:
        if isinstance(code, str) and code.startswith("@"):
            return PALETTES[self.palette][code[1:]]
        if isinstance(code, str) and code.startswith("#"):
            return code
        return S57_COLOURS[self.palette].get(int(code), S57_COLOURS[self.palette][7])

    def _pts(self, points):
        return [(x * self.k, y * self.k) for x, y in points]

    def _w(self, width: float) -> int:
        return max(1, round(width * self.k))

    def poly(self, points, fill=None, outline=None, width: float = 1.0) -> None:
        self.draw.polygon(self._pts(points), fill=self.colour(fill) if fill is not None else None,
                          outline=self.colour(outline) if outline is not None else None,
                          width=self._w(width) if outline is not None else 0)

    def circle(self, cx, cy, r, fill=None, outline=None, width: float = 1.0) -> None:
        box = [(cx - r) * self.k, (cy - r) * self.k, (cx + r) * self.k, (cy + r) * self.k]
        self.draw.ellipse(box, fill=self.colour(fill) if fill is not None else None,
                          outline=self.colour(outline) if outline is not None else None,
                          width=self._w(width) if outline is not None else 0)

    def line(self, points, colour, width: float = 1.0) -> None:
        self.draw.line(self._pts(points), fill=self.colour(colour), width=self._w(width), joint="curve")

    def arc(self, cx, cy, r, start, end, colour, width: float = 1.0) -> None:
        box = [(cx - r) * self.k, (cy - r) * self.k, (cx + r) * self.k, (cy + r) * self.k]
        self.draw.arc(box, start, end, fill=self.colour(colour), width=self._w(width))

    def banded(self, points, colours: list[int], vertical: bool = False, outline=True, width: float = 1.0,
               ellipse: bool = False) -> None:
        """A body filled with bands of `colours` (top to bottom, or left to right), outlined."""
        from PIL import Image, ImageDraw

        colours = colours or [7]
        xs = [x for x, _ in points]
        ys = [y for _, y in points]
        x0, x1, y0, y1 = min(xs), max(xs), min(ys), max(ys)
        mask = Image.new("L", self.image.size, 0)
        mdraw = ImageDraw.Draw(mask)
        if ellipse:
            mdraw.ellipse([x0 * self.k, y0 * self.k, x1 * self.k, y1 * self.k], fill=255)
        else:
            mdraw.polygon(self._pts(points), fill=255)
        layer = Image.new("RGBA", self.image.size, (0, 0, 0, 0))
        ldraw = ImageDraw.Draw(layer)
        n = len(colours)
        for i, code in enumerate(colours):
            if vertical:
                a, b = x0 + (x1 - x0) * i / n, x0 + (x1 - x0) * (i + 1) / n
                box = [a * self.k, y0 * self.k, b * self.k + 1, y1 * self.k]
            else:
                a, b = y0 + (y1 - y0) * i / n, y0 + (y1 - y0) * (i + 1) / n
                box = [x0 * self.k, a * self.k, x1 * self.k, b * self.k + 1]
            ldraw.rectangle(box, fill=self.colour(code))
        self.image.paste(layer, (0, 0), mask)
        if outline:
            if ellipse:
                self.circle((x0 + x1) / 2, (y0 + y1) / 2, (x1 - x0) / 2, outline=self.ink, width=width)
            else:
                self.poly(points, outline=self.ink, width=width)

    def position(self, r: float = 1.6) -> None:
        """The small ring that marks where a floating or fixed mark stands."""
        self.circle(CX, CY, r, outline=self.ink, width=0.9)

    def finish(self):
        from PIL import Image

        size = CELL * self.ratio
        return self.image.resize((size, size), Image.BOX)


# --- attribute values of a category -------------------------------------------------------

def _codes(text: str) -> list[int]:
    return [int(part) for part in text.split(",") if part.strip().isdigit()]


def _first(row: dict, attribute: str) -> str | None:
    values = row.get(attribute)
    return values[0] if values else None


# --- topmarks ----------------------------------------------------------------------------------

def topmark(pen: Pen, shape: int, colours: list[int | str], cx: float, bottom: float, s: float = 5.0) -> None:
    """A topmark of S-57 TOPSHP `shape` standing on (cx, bottom), about s pixels high."""
    fill = colours[0] if colours else 2
    second = colours[1] if len(colours) > 1 else fill
    ink = pen.ink
    stroke = ink if fill == 2 else fill  # a shape of bare strokes has no outline: black is drawn in the ink
    h = s
    up = lambda b, c: [(cx, b - h), (cx + h * 0.6, b), (cx - h * 0.6, b)]  # noqa: E731
    down = lambda b, c: [(cx - h * 0.6, b - h), (cx + h * 0.6, b - h), (cx, b)]  # noqa: E731
    if shape in (1, 24):
        pen.poly(up(bottom, fill), fill=fill, outline=ink, width=0.7)
    elif shape in (2, 25):
        pen.poly(down(bottom, fill), fill=fill, outline=ink, width=0.7)
    elif shape in (3, 26):
        pen.circle(cx, bottom - h / 2, h / 2, fill=fill, outline=ink, width=0.7)
    elif shape == 4:
        pen.circle(cx, bottom - h * 0.45, h * 0.45, fill=fill, outline=ink, width=0.7)
        pen.circle(cx, bottom - h * 1.4, h * 0.45, fill=second, outline=ink, width=0.7)
    elif shape == 5:
        pen.poly([(cx - h * 0.45, bottom - h), (cx + h * 0.45, bottom - h), (cx + h * 0.45, bottom),
                  (cx - h * 0.45, bottom)], fill=fill, outline=ink, width=0.7)
    elif shape in (6, 19, 20, 21):
        w = {6: 0.6, 19: 0.5, 20: 0.8, 21: 0.35}[shape]
        pen.poly([(cx - h * w, bottom - h), (cx + h * w, bottom - h), (cx + h * w, bottom),
                  (cx - h * w, bottom)], fill=fill, outline=ink, width=0.7)
    elif shape == 7:
        pen.line([(cx - h / 2, bottom - h), (cx + h / 2, bottom)], stroke, 1.4)
        pen.line([(cx + h / 2, bottom - h), (cx - h / 2, bottom)], stroke, 1.4)
    elif shape in (8, 27, 30):
        pen.line([(cx, bottom - h), (cx, bottom)], stroke, 1.4)
        pen.line([(cx - h / 2, bottom - h * 0.65), (cx + h / 2, bottom - h * 0.65)], stroke, 1.4)
    elif shape in (10, 11, 13, 14):
        # two cones: 13 both up (north), 14 both down (south), 11 base to base (east), 10 point to point (west)
        lower, upper = {13: (up, up), 14: (down, down), 11: (down, up), 10: (up, down)}[shape]
        pen.poly(lower(bottom, fill), fill=fill, outline=ink, width=0.6)
        pen.poly(upper(bottom - h - 1, fill), fill=fill, outline=ink, width=0.6)
    elif shape in (15, 16):  # besom (a broom of twigs), point up or down
        tip, base = (bottom - h, bottom) if shape == 15 else (bottom, bottom - h)
        for dx in (-0.5, -0.25, 0, 0.25, 0.5):
            pen.line([(cx, tip), (cx + h * dx, base)], stroke, 0.9)
    elif shape in (22, 23):  # trapezium, the long side down (22) or up (23)
        wide, narrow = (bottom, bottom - h) if shape == 22 else (bottom - h, bottom)
        pen.poly([(cx - h * 0.6, wide), (cx + h * 0.6, wide), (cx + h * 0.3, narrow), (cx - h * 0.3, narrow)],
                 fill=fill, outline=ink, width=0.7)
    elif shape == 28:  # T-shape
        pen.line([(cx, bottom), (cx, bottom - h)], stroke, 1.4)
        pen.line([(cx - h / 2, bottom - h), (cx + h / 2, bottom - h)], stroke, 1.4)
    elif shape == 29:  # triangle point up over a circle
        pen.circle(cx, bottom - h * 0.3, h * 0.3, fill=second, outline=ink, width=0.6)
        pen.poly(up(bottom - h * 0.65, fill), fill=fill, outline=ink, width=0.6)
    elif shape == 32:  # circle over a triangle point up
        pen.poly(up(bottom, fill), fill=fill, outline=ink, width=0.6)
        pen.circle(cx, bottom - h * 1.3, h * 0.3, fill=second, outline=ink, width=0.6)
    elif shape == 9:  # cube, point up
        pen.poly([(cx, bottom - h), (cx + h * 0.5, bottom - h * 0.5), (cx, bottom), (cx - h * 0.5, bottom - h * 0.5)],
                 fill=fill, outline=ink, width=0.7)
        pen.line([(cx - h * 0.5, bottom - h * 0.5), (cx, bottom - h * 0.25), (cx + h * 0.5, bottom - h * 0.5)],
                 ink, 0.5)
        pen.line([(cx, bottom - h * 0.25), (cx, bottom)], ink, 0.5)
    elif shape in (12, 18, 31):
        pen.poly([(cx, bottom - h * 1.2), (cx + h * 0.5, bottom - h * 0.6), (cx, bottom),
                  (cx - h * 0.5, bottom - h * 0.6)], fill=fill, outline=ink, width=0.7)
    elif shape == 17:
        pen.line([(cx, bottom), (cx, bottom - h * 1.2)], ink, 0.8)
        pen.poly([(cx, bottom - h * 1.2), (cx + h * 0.9, bottom - h * 0.95), (cx, bottom - h * 0.7)],
                 fill=fill, outline=ink, width=0.5)
    else:
        pen.poly([(cx, bottom - h), (cx + h * 0.5, bottom - h / 2), (cx, bottom), (cx - h * 0.5, bottom - h / 2)],
                 fill=fill, outline=ink, width=0.7)


def _mark_topmark(kind: str, colours: list[int]) -> tuple[int, list[int]] | None:
    """The topmark that a cardinal, isolated-danger, safe-water or special mark carries by its kind."""
    if kind == "CAR":
        cardinal = {"2,6": 13, "6,2": 14, "2,6,2": 11, "6,2,6": 10}.get(",".join(map(str, colours)))
        return (cardinal, [2]) if cardinal else None
    return {"ISD": (4, [2, 2]), "SAW": (3, [3]), "SPP": (7, [6])}.get(kind)


# --- buoys and beacons -----------------------------------------------------------------------

# Default colours where a category row names none.
_KIND_COLOURS = {"CAR": [2, 6], "ISD": [2, 3, 2], "SAW": [3, 1], "SPP": [6], "LAT": [7], "INB": [6], "WTW": [4, 1, 4]}


def _buoy_body(shape: int) -> tuple[list[tuple[float, float]], bool, float]:
    """Outline of a buoy body of BOYSHP `shape` standing on the position; whether it is an ellipse
    (its bounding box given), and the height of its top."""
    b = CY - 1.5
    if shape == 1:  # conical
        return [(CX, b - 12), (CX + 6, b), (CX - 6, b)], False, b - 12
    if shape == 3:  # spherical
        return [(CX - 6, b - 12), (CX + 6, b)], True, b - 12
    if shape in (4, 8):  # pillar, ice buoy
        return [(CX - 1.8, b - 14), (CX + 1.8, b - 14), (CX + 5, b), (CX - 5, b)], False, b - 14
    if shape == 5:  # spar
        return [(CX - 1.3, b - 15), (CX + 1.3, b - 15), (CX + 1.8, b), (CX - 1.8, b)], False, b - 15
    if shape == 6:  # barrel
        return [(CX - 7, b - 6), (CX - 5, b - 8), (CX + 5, b - 8), (CX + 7, b - 6), (CX + 7, b - 2),
                (CX + 5, b), (CX - 5, b), (CX - 7, b - 2)], False, b - 8
    if shape == 7:  # super-buoy
        return [(CX - 8, b - 5), (CX + 8, b - 5), (CX + 6, b), (CX - 6, b)], False, b - 5
    # can (2) and any other
    return [(CX - 5, b - 11), (CX + 5, b - 11), (CX + 5, b), (CX - 5, b)], False, b - 11


def _beacon_body(pen: Pen, shape: int, colours: list[int], vertical: bool) -> float:
    """Draws a beacon of BCNSHP `shape` standing on the position; returns the height of its top."""
    b = CY - 1
    pen.line([(CX - 6, b + 0.5), (CX + 6, b + 0.5)], pen.ink, 0.9)
    if shape == 1:  # stake, pole, perch, post
        pen.banded([(CX - 1.2, b - 15), (CX + 1.2, b - 15), (CX + 1.2, b), (CX - 1.2, b)], colours, vertical,
                   width=0.6)
        return b - 15
    if shape == 2:  # withy
        pen.line([(CX, b), (CX, b - 14)], colours[0] if colours else pen.ink, 1.2)
        for dy in (11, 8):
            pen.line([(CX, b - dy), (CX - 3, b - dy - 3)], pen.ink, 0.8)
            pen.line([(CX, b - dy), (CX + 3, b - dy - 3)], pen.ink, 0.8)
        return b - 14
    if shape == 3:  # beacon tower
        pen.banded([(CX - 3.5, b - 13), (CX + 3.5, b - 13), (CX + 4.5, b), (CX - 4.5, b)], colours, vertical)
        return b - 13
    if shape == 4:  # lattice beacon
        pts = [(CX - 1.5, b - 14), (CX + 1.5, b - 14), (CX + 5, b), (CX - 5, b)]
        pen.poly(pts, outline=colours[0] if colours else pen.ink, width=1.1)
        pen.line([(CX - 1.5, b - 14), (CX + 5, b)], pen.ink, 0.6)
        pen.line([(CX + 1.5, b - 14), (CX - 5, b)], pen.ink, 0.6)
        return b - 14
    if shape == 6:  # cairn
        for dx, dy, r in ((-3, -2.5, 2.6), (3, -2.5, 2.6), (0, -6.5, 2.6)):
            pen.circle(CX + dx, b + dy, r, fill=colours[0] if colours else 7, outline=pen.ink, width=0.7)
        return b - 9
    # pile beacon (5), buoyant beacon (7) and others
    pen.banded([(CX - 2.2, b - 14), (CX + 2.2, b - 14), (CX + 2.2, b), (CX - 2.2, b)], colours, vertical)
    return b - 14


def draw_mark(pen: Pen, acronym: str, row: dict) -> None:
    """A buoy or beacon of class `acronym` as its category row describes it."""
    kind = acronym[3:]
    colours = _codes(_first(row, "COLOUR") or "") or list(_KIND_COLOURS.get(kind, [7]))
    if kind == "LAT" and not _first(row, "COLOUR"):
        lateral = _first(row, "CATLAM")
        colours = {"1": [3], "2": [4]}.get(lateral or "", colours)  # IALA B (the sample's region): red right returning
    vertical = (_first(row, "COLPAT") or "").split(",")[0] == "2"
    if kind == "CAR" and not _first(row, "COLOUR") and _first(row, "CATCAM"):
        colours = {"1": [2, 6], "2": [2, 6, 2], "3": [6, 2], "4": [6, 2, 6]}[_first(row, "CATCAM")]
    if acronym.startswith("BOY"):
        shape = int(_first(row, "BOYSHP") or 2)
        body, ellipse, top = _buoy_body(shape)
        pen.banded(body, colours, vertical, ellipse=ellipse)
        if shape == 7:
            pen.line([(CX, top), (CX, top - 5)], pen.ink, 1.0)
            top -= 5
    else:
        shape = int(_first(row, "BCNSHP") or 5)
        top = _beacon_body(pen, shape, colours, vertical)
    mark = _mark_topmark(kind, colours)
    if mark:
        pen.line([(CX, top), (CX, top - 1.5)], pen.ink, 0.8)
        topmark(pen, mark[0], mark[1], CX, top - 1.5, 4.5 if mark[0] in (10, 11, 13, 14) else 5)
    pen.position()


# --- lights ------------------------------------------------------------------------------------

_LIGHT_COLOURS = {1: 12, 2: 3, 3: 4, 4: 6, 101: 3, 102: 4, 103: 6, 104: 12, 201: 3, 202: 4, 203: 6, 204: 12}


def flare(pen: Pen, colour: int, length: float = 16.0, major: bool = False) -> None:
    """A light's flare: a drop from the position, pointing down to the right."""
    theta = math.radians(45)
    r = 3.6 if not major else 4.4
    dx, dy = math.cos(theta), math.sin(theta)
    cx, cy = CX + dx * (length - r), CY + dy * (length - r)
    tip = (CX + dx * 2.5, CY + dy * 2.5)
    bulb = [(cx + r * math.cos(theta + math.radians(a)), cy + r * math.sin(theta + math.radians(a)))
            for a in range(-100, 101, 10)]
    pen.poly([tip, *bulb], fill=colour, outline=pen.ink, width=0.8 if not major else 1.2)


def draw_light(pen: Pen, category: int) -> None:
    if category in (5, 6):  # strip, flood or spot light: a small star
        for a in range(0, 180, 45):
            t = math.radians(a)
            pen.line([(CX - 5 * math.cos(t), CY - 5 * math.sin(t)), (CX + 5 * math.cos(t), CY + 5 * math.sin(t))],
                     6, 1.2)
        return
    flare(pen, _LIGHT_COLOURS.get(category, 12), 19.0 if category >= 100 else 16.0, major=category >= 100)
    if category >= 200:  # sectored
        pen.arc(CX, CY, 6, 150, 300, pen.ink, 1.0)


def draw_light_vessel(pen: Pen, colour: int) -> None:
    hull = [(CX - 8, CY - 5), (CX + 8, CY - 5), (CX + 5, CY - 1), (CX - 5, CY - 1)]
    pen.poly(hull, fill=colour, outline=pen.ink, width=0.9)
    pen.line([(CX, CY - 5), (CX, CY - 12)], pen.ink, 1.0)
    flare(pen, colour, 14.0)
    pen.position()


def draw_light_float(pen: Pen, colour: int) -> None:
    """A light float: an unmanned boat-shaped float, its light on a short lattice, no mast."""
    hull = [(CX - 6, CY - 4.5), (CX + 6, CY - 4.5), (CX + 4, CY - 1), (CX - 4, CY - 1)]
    pen.poly(hull, fill=colour, outline=pen.ink, width=0.9)
    pen.poly([(CX - 1.5, CY - 4.5), (CX, CY - 8), (CX + 1.5, CY - 4.5)], outline=pen.ink, width=0.7)
    flare(pen, colour, 14.0)
    pen.position()


# --- dangers ---------------------------------------------------------------------------------

def isolated_danger(pen: Pen) -> None:
    pen.circle(CX, CY, 7, fill="@depth_deep", outline="@magenta", width=1.4)
    pen.line([(CX - 4, CY - 4), (CX + 4, CY + 4)], "@magenta", 1.4)
    pen.line([(CX + 4, CY - 4), (CX - 4, CY + 4)], "@magenta", 1.4)


def rock(pen: Pen, dots: bool) -> None:
    pen.line([(CX - 5, CY), (CX + 5, CY)], pen.ink, 1.2)
    pen.line([(CX, CY - 5), (CX, CY + 5)], pen.ink, 1.2)
    if dots:
        for dx, dy in ((-3, -3), (3, -3), (-3, 3), (3, 3)):
            pen.circle(CX + dx, CY + dy, 0.9, fill=pen.ink)


def dotted_ring(pen: Pen, r: float, fill=None) -> None:
    if fill is not None:
        pen.circle(CX, CY, r, fill=fill)
    for i in range(16):
        t = 2 * math.pi * i / 16
        pen.circle(CX + r * math.cos(t), CY + r * math.sin(t), 0.65, fill=pen.ink)


def wreck_hull(pen: Pen, fill=None) -> None:
    pen.poly([(CX - 8, CY - 1), (CX + 8, CY - 1), (CX + 5, CY + 3), (CX - 6, CY + 3)],
             fill=fill if fill is not None else "@land", outline=pen.ink, width=0.9)
    pen.line([(CX - 2, CY - 1), (CX - 3, CY - 6)], pen.ink, 0.9)


def wreck_sunk(pen: Pen, ticks: int) -> None:
    pen.line([(CX - 7, CY), (CX + 7, CY)], pen.ink, 1.1)
    for i in range(ticks):
        x = CX - 3.5 + 7 * i / max(1, ticks - 1)
        pen.line([(x, CY - 3), (x, CY + 3)], pen.ink, 1.0)


def draw_danger(pen: Pen, acronym: str, category: int) -> None:
    if acronym == "UWTROC":
        if category == 4:
            isolated_danger(pen)
        elif category == 3:  # above water
            pen.circle(CX, CY, 3.2, fill="@land", outline=pen.ink, width=1.0)
        else:
            rock(pen, dots=category == 6)
    elif acronym == "WRECKS":
        if category == 2:
            isolated_danger(pen)
        elif category in (3, 4, 8):  # sounded
            dotted_ring(pen, 7)
            pen.line([(CX - 4, CY), (CX + 4, CY)], pen.ink, 1.0)
        elif category == 1:
            dotted_ring(pen, 6)
        elif category == 5:  # showing
            wreck_hull(pen, fill="@drying")
        elif category == 7:  # under water, possibly dangerous
            dotted_ring(pen, 8)
            wreck_sunk(pen, 3)
        else:
            wreck_sunk(pen, 3)
    else:  # OBSTRN
        if category == 4:  # foul ground
            for d in (-2, 2):
                pen.line([(CX + d, CY - 5), (CX + d, CY + 5)], pen.ink, 0.9)
                pen.line([(CX - 5, CY + d), (CX + 5, CY + d)], pen.ink, 0.9)
        elif category in (8, 13):  # dries
            dotted_ring(pen, 6, fill="@land")
        elif category in (7, 12):  # covers and uncovers
            dotted_ring(pen, 6, fill="@drying")
        elif category in (1, 2):  # floating, booms and the like
            pen.circle(CX, CY, 4, outline=pen.ink, width=1.0)
            pen.line([(CX - 7, CY), (CX + 7, CY)], pen.ink, 1.0)
        else:  # submerged
            dotted_ring(pen, 6, fill="@depth_very_shallow")


# --- landmarks and other fixed points -------------------------------------------------------

def _landmark_shape(pen: Pen, catlmk: int, strong: bool, colours: list[int]) -> None:
    ink = pen.ink
    w = 1.5 if strong else 1.0
    fill = colours[0] if colours else None
    b = CY
    if catlmk == 17:  # tower
        pen.poly([(CX - 2.5, b - 12), (CX + 2.5, b - 12), (CX + 3.5, b - 1.5), (CX - 3.5, b - 1.5)],
                 fill=fill, outline=ink, width=w)
    elif catlmk == 3:  # chimney
        pen.poly([(CX - 1.5, b - 13), (CX + 1.5, b - 13), (CX + 3, b - 1.5), (CX - 3, b - 1.5)],
                 fill=fill, outline=ink, width=w)
        pen.line([(CX, b - 14), (CX + 4, b - 17)], ink, 0.8)
    elif catlmk == 20:  # spire, minaret
        pen.poly([(CX, b - 15), (CX + 3, b - 1.5), (CX - 3, b - 1.5)], fill=fill, outline=ink, width=w)
    elif catlmk == 15:  # dome
        pen.draw.pieslice([(CX - 6) * pen.k, (b - 8) * pen.k, (CX + 6) * pen.k, (b + 4) * pen.k], 180, 360,
                          fill=pen.colour(fill) if fill else None, outline=pen.colour(ink), width=pen._w(w))
    elif catlmk in (4, 7, 16):  # dish aerial, mast, radar scanner
        pen.line([(CX, b - 15), (CX, b - 1.5)], ink, w)
        pen.line([(CX - 4, b - 1.5), (CX, b - 8), (CX + 4, b - 1.5)], ink, w * 0.8)
    elif catlmk == 5:  # flagstaff
        pen.line([(CX, b - 15), (CX, b - 1.5)], ink, w)
        pen.poly([(CX, b - 15), (CX + 6, b - 13), (CX, b - 11)], fill=fill or 3, outline=ink, width=0.6)
    elif catlmk in (9, 10, 12, 13):  # monument, column, obelisk, statue
        pen.poly([(CX - 1.2, b - 12), (CX + 1.2, b - 12), (CX + 2.5, b - 1.5), (CX - 2.5, b - 1.5)],
                 fill=fill, outline=ink, width=w)
        pen.poly([(CX - 1.2, b - 12), (CX, b - 14), (CX + 1.2, b - 12)], fill=fill, outline=ink, width=w)
    elif catlmk == 14:  # cross
        pen.line([(CX, b - 14), (CX, b - 1.5)], ink, w * 1.3)
        pen.line([(CX - 4, b - 10), (CX + 4, b - 10)], ink, w * 1.3)
    elif catlmk in (18, 19):  # windmill, wind motor
        pen.line([(CX, b - 9), (CX, b - 1.5)], ink, w)
        for a in (45, 135, 225, 315):
            t = math.radians(a)
            pen.line([(CX, b - 9), (CX + 5 * math.cos(t), b - 9 + 5 * math.sin(t))], ink, w)
    elif catlmk == 6:  # flare stack
        pen.line([(CX, b - 12), (CX, b - 1.5)], ink, w)
        pen.poly([(CX, b - 18), (CX + 2.5, b - 13), (CX - 2.5, b - 13)], fill=11, outline=ink, width=0.6)
    elif catlmk == 1:  # cairn
        for dx, dy in ((-3, -2.5), (3, -2.5), (0, -6.5)):
            pen.circle(CX + dx, b + dy, 2.4, fill=fill, outline=ink, width=0.7)
    else:
        pen.circle(CX, b - 6, 4.5, outline=ink, width=w)
    pen.position(2.0 if strong else 1.6)


def draw_landmark(pen: Pen, row: dict) -> None:
    catlmk = int((_first(row, "CATLMK") or "0").split(",")[0] or 0)
    functn = _first(row, "FUNCTN") or ""
    strong = _first(row, "CONVIS") == "1"
    colours = _codes(_first(row, "COLOUR") or "")
    if functn in ("20", "21") and catlmk in (0, 15, 17, 20):  # church, chapel
        _landmark_shape(pen, catlmk or 17, strong, colours)
        pen.line([(CX, CY - 16), (CX, CY - 12)], pen.ink, 1.0)
        pen.line([(CX - 1.8, CY - 14.5), (CX + 1.8, CY - 14.5)], pen.ink, 1.0)
        return
    _landmark_shape(pen, catlmk, strong, colours)


def draw_building(pen: Pen, row: dict) -> None:
    strong = _first(row, "CONVIS") == "1"
    pen.poly([(CX - 4, CY - 4), (CX + 4, CY - 4), (CX + 4, CY + 4), (CX - 4, CY + 4)], fill="@built",
             outline=pen.ink, width=1.6 if strong else 1.0)
    if (_first(row, "FUNCTN") or "") in ("20", "21"):
        pen.line([(CX, CY - 3), (CX, CY + 3)], pen.ink, 1.0)
        pen.line([(CX - 2, CY - 1), (CX + 2, CY - 1)], pen.ink, 1.0)


def draw_tank(pen: Pen, row: dict) -> None:
    strong = _first(row, "CONVIS") == "1"
    kind = _first(row, "CATSIL") or ""
    width = 1.6 if strong else 1.0
    if kind == "1":  # silo
        pen.poly([(CX - 3, CY - 8), (CX + 3, CY - 8), (CX + 3, CY + 3), (CX - 3, CY + 3)], fill="@built",
                 outline=pen.ink, width=width)
    elif kind == "4":  # water tower
        pen.line([(CX - 3, CY + 3), (CX, CY - 3), (CX + 3, CY + 3)], pen.ink, width)
        pen.circle(CX, CY - 6, 3.5, fill="@built", outline=pen.ink, width=width)
    else:
        pen.circle(CX, CY, 4.5, fill="@built", outline=pen.ink, width=width)


def draw_mooring(pen: Pen, category: int) -> None:
    if category in (1, 2, 3):  # mooring buoys
        body, ellipse, _ = _buoy_body({1: 3, 2: 6}.get(category, 6))
        pen.banded(body, [6], ellipse=ellipse)
        pen.position()
    elif category == 5:  # bollard
        pen.circle(CX, CY, 2.6, fill=pen.ink)
    else:  # dolphin, deviation dolphin, post
        pen.poly([(CX - 3.5, CY - 3.5), (CX + 3.5, CY - 3.5), (CX + 3.5, CY + 3.5), (CX - 3.5, CY + 3.5)],
                 fill="@structure", outline=pen.ink, width=1.0)
        pen.circle(CX, CY, 1.0, fill=pen.ink)


def draw_anchor(pen: Pen, colour, cx: float = CX, cy: float = CY, s: float = 1.0) -> None:
    pen.circle(cx, cy - 6 * s, 1.6 * s, outline=colour, width=0.9)
    pen.line([(cx, cy - 4.4 * s), (cx, cy + 6 * s)], colour, 1.2)
    pen.line([(cx - 3.5 * s, cy - 2 * s), (cx + 3.5 * s, cy - 2 * s)], colour, 1.0)
    pen.arc(cx, cy, 6 * s, 20, 160, colour, 1.2)


def draw_radio(pen: Pen) -> None:
    """A radio station: a magenta ring round its mast."""
    pen.circle(CX, CY, 6.5, outline="@magenta", width=1.1)
    pen.circle(CX, CY, 1.4, fill="@magenta")


def draw_radar_station(pen: Pen) -> None:
    """A radar station (surveillance, coast radar): the ring with the radar's sweep."""
    pen.circle(CX, CY, 6.5, outline="@magenta", width=1.1)
    pen.line([(CX, CY), (CX + 4.6, CY - 4.6)], "@magenta", 1.1)
    pen.arc(CX, CY, 4, 225, 315, "@magenta", 0.8)


def draw_racon(pen: Pen) -> None:
    """A radar transponder beacon (racon): the ring with the spokes of its reply."""
    pen.circle(CX, CY, 5, outline="@magenta", width=1.1)
    for a in range(0, 360, 45):
        t = math.radians(a)
        pen.line([(CX + 6.5 * math.cos(t), CY + 6.5 * math.sin(t)), (CX + 9 * math.cos(t), CY + 9 * math.sin(t))],
                 "@magenta", 0.9)


def draw_pilot_boarding(pen: Pen) -> None:
    """A pilot boarding place: the pilot boat in a magenta ring."""
    pen.circle(CX, CY, 7, outline="@magenta", width=1.1)
    pen.poly([(CX - 4.5, CY), (CX + 4.5, CY), (CX + 3, CY + 3), (CX - 3, CY + 3)], fill="@magenta")
    pen.poly([(CX - 1.5, CY - 3), (CX + 1.5, CY - 3), (CX + 1.5, CY), (CX - 1.5, CY)], fill="@magenta")


def draw_fog(pen: Pen) -> None:
    for r in (5, 8, 11):
        pen.arc(CX, CY, r, 300, 360, "@magenta", 1.0)
        pen.arc(CX, CY, r, 0, 30, "@magenta", 1.0)
    pen.position()


def draw_arrow(pen: Pen, colour, length: float = 14.0) -> None:
    """An arrow pointing north (the icon is turned by the feature's direction)."""
    pen.line([(CX, CY + length / 2), (CX, CY - length / 2 + 2)], colour, 1.4)
    pen.poly([(CX, CY - length / 2), (CX + 3.5, CY - length / 2 + 5), (CX - 3.5, CY - length / 2 + 5)],
             fill=colour)


def draw_calling_in_point(pen: Pen) -> None:
    """A radio calling-in point: the way in, an arrow from a ring (the call)."""
    draw_arrow(pen, "@magenta", 12.0)
    pen.circle(CX, CY + 8.5, 2.2, outline="@magenta", width=1.0)


def draw_flood_ebb(pen: Pen) -> None:
    """A tidal stream, flood or ebb: the arrow with feathers across its shaft."""
    draw_arrow(pen, "@chart_line", 16.0)
    for y in (3, 6):
        pen.line([(CX - 2.5, CY + y + 1.5), (CX, CY + y), (CX + 2.5, CY + y + 1.5)], "@chart_line", 0.9)


def draw_daymark(pen: Pen, row: dict) -> None:
    shape = int((_first(row, "TOPSHP") or "19").split(",")[0] or 19)
    colours = _codes(_first(row, "COLOUR") or "") or [7]
    pen.line([(CX, CY), (CX, CY - 6)], pen.ink, 1.0)
    topmark(pen, shape, colours, CX, CY - 6, 7)
    pen.position()


def draw_topmark(pen: Pen, row: dict) -> None:
    shape = int((_first(row, "TOPSHP") or "33").split(",")[0] or 33)
    colours = _codes(_first(row, "COLOUR") or "") or [2]
    # A topmark stands on its buoy or beacon: drawn well above the position.
    topmark(pen, shape, colours, CX + 6, CY - 12, 4.5)


# --- topmarks that no row of shape and colour describes ----------------------------------------

# The topmark category a shape alone gives (TOPSHP), for a topmark on a buoy, light float or light
# vessel, and for any other; codes held by both tables belong to the second. 33 stands for "other shape".
TOPMARK_SHAPE_ON_BUOY = {2: 33, 8: 1, 9: 2, 10: 13, 11: 14, 12: 11, 13: 10, 14: 3, 15: 4, 16: 5, 18: 9, 19: 8, 32: 7}
TOPMARK_SHAPE_ALONE = {1: 33, 17: 12, 21: 1, 22: 2, 23: 13, 24: 14, 25: 11, 26: 10, 27: 3, 28: 4, 29: 5, 30: 6,
                       31: 9, 33: 7, 34: 8, 35: 16, 36: 15, 37: 28}


def draw_topmark_on_buoy(pen: Pen, shape: int) -> None:
    """A topmark of a floating mark, of unknown colours: in ink, where it stands on its buoy."""
    topmark(pen, shape, [pen.ink], CX + 6, CY - 10, 4.0)


def draw_topmark_alone(pen: Pen, shape: int) -> None:
    """A topmark charted without the beacon it stands on, of unknown colours: in ink, on a short staff
    over its position."""
    pen.line([(CX, CY - 1.6), (CX, CY - 6)], pen.ink, 1.0)
    topmark(pen, shape, [pen.ink], CX, CY - 6, 6)
    pen.position()


# --- land, built-up ground and constructions ------------------------------------------------------

def _wave(pen: Pen, x0: float, x1: float, y: float, amplitude: float, periods: float, colour, width: float) -> None:
    steps = max(8, int((x1 - x0) * 2))
    pen.line([(x0 + (x1 - x0) * i / steps, y - amplitude * math.sin(2 * math.pi * periods * i / steps))
              for i in range(steps + 1)], colour, width)


def draw_islet(pen: Pen) -> None:
    """An islet too small for an area: a lumpy speck of land with its coastline."""
    lumps = [5.2, 4.0, 5.6, 4.6, 5.0, 3.8, 5.4, 4.4, 4.8, 4.2]
    pen.poly([(CX + r * math.cos(2 * math.pi * i / len(lumps)), CY + 0.8 * r * math.sin(2 * math.pi * i / len(lumps)))
              for i, r in enumerate(lumps)], fill="@land", outline="@land_line", width=1.0)


def draw_built_up(pen: Pen) -> None:
    """A town or village: a huddle of blocks."""
    for x, y, w in ((-5, -4, 4.5), (0.5, -5, 4), (-2.5, 1, 4.5), (2.5, 0, 3.5)):
        pen.poly([(CX + x, CY + y), (CX + x + w, CY + y), (CX + x + w, CY + y + w), (CX + x, CY + y + w)],
                 fill="@built", outline=pen.ink, width=0.7)


def draw_slope(pen: Pen) -> None:
    """Sloping ground (a cutting, embankment, dune, hill or cliff): hachures falling from its crest."""
    pen.arc(CX, CY + 3, 7, 200, 340, "@land_line", 1.1)
    for a in range(205, 340, 22):
        t = math.radians(a)
        x, y = CX + 7 * math.cos(t), CY + 3 + 7 * math.sin(t)
        pen.line([(x, y), (x + 4 * math.cos(t) * -0.2, y + 4)], "@land_line", 0.8)


def draw_region_name(pen: Pen) -> None:
    """Where a named land region is: a dot the name stands beside."""
    pen.circle(CX, CY, 1.6, fill="@land_line")


def draw_platform(pen: Pen) -> None:
    """An offshore platform: its deck on four legs, a dot at its position."""
    pen.poly([(CX - 5, CY - 5), (CX + 5, CY - 5), (CX + 5, CY + 5), (CX - 5, CY + 5)], fill="@structure",
             outline=pen.ink, width=1.1)
    for dx, dy in ((-5, -5), (5, -5), (5, 5), (-5, 5)):
        pen.circle(CX + dx, CY + dy, 1.3, fill=pen.ink)
    pen.circle(CX, CY, 1.2, fill=pen.ink)


def draw_shoreline_construction(pen: Pen, category: int) -> None:
    if category == 4:  # a pier or jetty on piles
        pen.poly([(CX - 2, CY - 8), (CX + 2, CY - 8), (CX + 2, CY + 6), (CX - 2, CY + 6)], fill="@structure",
                 outline=pen.ink, width=0.9)
        for y in (-5, -1, 3):
            pen.circle(CX, CY + y, 0.7, fill=pen.ink)
    else:  # breakwater, mole, wharf and the like: a block of masonry
        pen.poly([(CX - 7, CY - 2.5), (CX + 7, CY - 2.5), (CX + 7, CY + 2.5), (CX - 7, CY + 2.5)],
                 fill="@structure", outline=pen.ink, width=1.0)
        for x in (-3.5, 0, 3.5):
            pen.line([(CX + x, CY - 2.5), (CX + x, CY + 2.5)], pen.ink, 0.6)


def draw_crane(pen: Pen) -> None:
    pen.line([(CX - 3, CY), (CX + 3, CY)], pen.ink, 1.1)
    pen.line([(CX - 1, CY), (CX - 1, CY - 12)], pen.ink, 1.3)
    pen.line([(CX - 4, CY - 11), (CX + 8, CY - 11)], pen.ink, 1.1)
    pen.line([(CX - 1, CY - 7), (CX + 5, CY - 11)], pen.ink, 0.7)
    pen.line([(CX + 7, CY - 11), (CX + 7, CY - 6)], pen.ink, 0.6)
    pen.arc(CX + 6.2, CY - 6, 0.9, 0, 180, pen.ink, 0.6)


def draw_pylon(pen: Pen) -> None:
    """A pylon or pole of an overhead line, seen from above: a square with its bracing."""
    pen.poly([(CX - 3, CY - 3), (CX + 3, CY - 3), (CX + 3, CY + 3), (CX - 3, CY + 3)], outline=pen.ink, width=1.0)
    pen.line([(CX - 3, CY - 3), (CX + 3, CY + 3)], pen.ink, 0.7)
    pen.line([(CX + 3, CY - 3), (CX - 3, CY + 3)], pen.ink, 0.7)


def draw_control_point(pen: Pen) -> None:
    """A survey or triangulation point: a triangle round a dot."""
    pen.poly([(CX, CY - 5), (CX + 4.6, CY + 3), (CX - 4.6, CY + 3)], outline=pen.ink, width=1.0)
    pen.circle(CX, CY, 1.0, fill=pen.ink)


def draw_airport(pen: Pen) -> None:
    pen.line([(CX, CY - 7), (CX, CY + 6)], pen.ink, 1.6)
    pen.poly([(CX - 8, CY + 0.5), (CX, CY - 3), (CX + 8, CY + 0.5), (CX, CY - 0.5)], fill=pen.ink)
    pen.line([(CX - 3, CY + 6), (CX + 3, CY + 6)], pen.ink, 1.3)


def draw_production(pen: Pen, category: int) -> None:
    """A production installation: a works with a sawtooth roof; refineries, tank farms and wind farms
    (when conspicuous) as what they are."""
    if category == 2:  # tank farm
        for dx, dy in ((-3.5, 1.5), (3.5, 1.5), (0, -4)):
            pen.circle(CX + dx, CY + dy, 3, fill="@built", outline=pen.ink, width=1.2)
        return
    if category == 3:  # wind farm
        pen.line([(CX, CY - 7), (CX, CY + 5)], pen.ink, 1.2)
        for a in (-90, 30, 150):
            t = math.radians(a)
            pen.line([(CX, CY - 7), (CX + 7 * math.cos(t), CY - 7 + 7 * math.sin(t))], pen.ink, 1.2)
        pen.line([(CX - 3, CY + 5), (CX + 3, CY + 5)], pen.ink, 1.0)
        return
    strong = category == 1
    pen.poly([(CX - 7, CY + 4), (CX - 7, CY - 2), (CX - 3.5, CY - 5), (CX - 3.5, CY - 2), (CX, CY - 5),
              (CX, CY - 2), (CX + 3.5, CY - 5), (CX + 3.5, CY + 4)], fill="@built", outline=pen.ink,
             width=1.4 if strong else 0.9)
    if strong:  # refinery: its flare stack
        pen.line([(CX + 5.5, CY + 4), (CX + 5.5, CY - 7)], pen.ink, 1.2)
        pen.poly([(CX + 5.5, CY - 11), (CX + 7.2, CY - 7.5), (CX + 3.8, CY - 7.5)], fill=11, outline=pen.ink, width=0.5)


def draw_small_craft(pen: Pen) -> None:
    """A small craft facility (marina, slipway, boat hoist): a sailing boat."""
    pen.poly([(CX, CY - 8), (CX + 5, CY + 1), (CX, CY + 1)], fill="@magenta")
    pen.poly([(CX - 6, CY + 2.5), (CX + 6, CY + 2.5), (CX + 4, CY + 5), (CX - 4, CY + 5)], fill="@magenta")
    pen.line([(CX - 0.5, CY - 8), (CX - 0.5, CY + 2.5)], "@magenta", 0.8)


# --- in the water ---------------------------------------------------------------------------------

def draw_kelp(pen: Pen) -> None:
    """Kelp or weed: fronds swaying up from the bottom."""
    for dx in (-4, 0, 4):
        pen.line([(CX + dx + 1.4 * math.sin(i * 0.9), CY + 5 - i * 1.3) for i in range(9)], "@chart_line", 0.9)
    pen.line([(CX - 6, CY + 5), (CX + 6, CY + 5)], "@chart_line", 0.8)


def draw_turbulence(pen: Pen) -> None:
    """Overfalls, eddies, breakers: rows of short waves."""
    for y, x0 in ((-3.5, -7), (0, -5), (3.5, -7)):
        _wave(pen, CX + x0, CX + x0 + 12, CY + y, 1.3, 2, "@chart_line", 1.0)


def draw_marine_farm(pen: Pen) -> None:
    """A fish farm or shellfish bed: a fish in its pen."""
    pen.poly([(CX - 8, CY - 6), (CX + 8, CY - 6), (CX + 8, CY + 6), (CX - 8, CY + 6)], outline="@chart_line", width=0.8)
    pen.circle(CX - 1, CY, 3.2, outline=pen.ink, width=1.0)
    pen.poly([(CX + 2, CY), (CX + 6, CY - 3), (CX + 6, CY + 3)], outline=pen.ink, width=1.0)


def draw_fishing(pen: Pen, category: int) -> None:
    if category == 2:  # a fishing stake
        pen.line([(CX, CY), (CX, CY - 9)], pen.ink, 1.3)
        pen.position()
    elif category == 1:  # fish trap, weir or tunny net: a fence of stakes closing on a pound
        for x, y in ((-7, -5), (-4.5, -2.5), (-2, 0), (2, 0), (4.5, -2.5), (7, -5)):
            pen.circle(CX + x, CY + y, 0.8, fill=pen.ink)
        pen.circle(CX, CY + 2.5, 2.6, outline=pen.ink, width=0.8)
    else:  # any other: a fish
        pen.poly([(CX - 6, CY), (CX - 1.5, CY - 3), (CX + 3, CY), (CX - 1.5, CY + 3)], outline=pen.ink, width=1.0)
        pen.poly([(CX + 3, CY), (CX + 6.5, CY - 2.8), (CX + 6.5, CY + 2.8)], outline=pen.ink, width=1.0)


def draw_dumping_ground(pen: Pen) -> None:
    """A dumping (spoil) ground: a heap inside a dashed limit."""
    for a in range(0, 360, 30):
        pen.arc(CX, CY, 7.5, a, a + 16, "@magenta", 1.0)
    pen.poly([(CX - 4, CY + 2.5), (CX - 1, CY - 2.5), (CX + 1.5, CY), (CX + 4, CY + 2.5)], fill="@magenta")


def draw_berth(pen: Pen) -> None:
    """A berth: its number plate (the name is written beside it) at the quay's face."""
    pen.line([(CX - 7, CY + 5), (CX + 7, CY + 5)], pen.ink, 1.6)
    pen.draw.rounded_rectangle([(CX - 5) * pen.k, (CY - 5) * pen.k, (CX + 5) * pen.k, (CY + 2) * pen.k],
                               radius=2 * pen.k, outline=pen.colour("@magenta"), width=pen._w(1.1))
    pen.line([(CX - 2.5, CY - 1.5), (CX + 2.5, CY - 1.5)], "@magenta", 1.0)


# --- classes the cells here hold no point of: each its own drawing all the same --------------------

def draw_distance_mark(pen: Pen, category: int) -> None:
    if category in (1, 2):  # a board on a post
        pen.line([(CX, CY - 1.6), (CX, CY - 7)], pen.ink, 1.0)
        pen.poly([(CX - 3, CY - 11), (CX + 3, CY - 11), (CX + 3, CY - 7), (CX - 3, CY - 7)], fill=1,
                 outline=pen.ink, width=0.8)
        pen.position()
    else:  # a point of a distance line, no mark set up
        pen.circle(CX, CY, 2.2, outline="@magenta", width=0.9)
        pen.circle(CX, CY, 0.7, fill="@magenta")


def draw_vegetation(pen: Pen, category: int) -> None:
    if category == 2:  # mangrove: a crown on arching roots
        pen.circle(CX, CY - 5, 3.6, fill="@vegetation", outline=pen.ink, width=0.8)
        for dx in (-3, 0, 3):
            pen.arc(CX + dx / 2, CY + 1, 2.2, 180, 360, pen.ink, 0.7)
    elif category == 1:  # a tree
        pen.line([(CX, CY), (CX, CY - 4)], pen.ink, 1.0)
        pen.circle(CX, CY - 7, 3.6, fill="@vegetation", outline=pen.ink, width=0.8)
    else:  # bushes, reeds, grass
        for dx in (-4, 0, 4):
            pen.line([(CX + dx, CY + 2), (CX + dx - 1.5, CY - 3)], "@land_line", 0.8)
            pen.line([(CX + dx, CY + 2), (CX + dx + 1.5, CY - 3)], "@land_line", 0.8)


def draw_checkpoint(pen: Pen) -> None:
    """A customs or other checkpoint: a barrier across the way."""
    pen.line([(CX - 6, CY), (CX + 6, CY)], pen.ink, 1.4)
    pen.poly([(CX - 7, CY - 3), (CX - 5, CY - 3), (CX - 5, CY + 3), (CX - 7, CY + 3)], fill=3, outline=pen.ink,
             width=0.6)


def draw_dam(pen: Pen) -> None:
    pen.line([(CX - 7, CY), (CX + 7, CY)], pen.ink, 1.8)
    for x in (-5, -1.7, 1.7, 5):
        pen.line([(CX + x, CY), (CX + x - 1.5, CY + 3)], pen.ink, 0.8)


def draw_new_object(pen: Pen) -> None:
    """An object of a class new to the catalogue: a magenta query."""
    pen.circle(CX, CY, 6.5, outline="@magenta", width=1.1)
    pen.arc(CX, CY - 2, 2.4, 180, 90, "@magenta", 1.2)
    pen.line([(CX, CY + 0.4), (CX, CY + 2)], "@magenta", 1.2)
    pen.circle(CX, CY + 3.8, 0.8, fill="@magenta")


# --- constructions, areas and stations charted as points ---------------------------------------

def draw_bridge(pen: Pen) -> None:
    """A bridge: its deck between splayed abutments."""
    for y in (-2.5, 2.5):
        pen.line([(CX - 6, CY + y), (CX + 6, CY + y)], pen.ink, 1.2)
    for sx in (-1, 1):
        pen.line([(CX + sx * 6, CY - 2.5), (CX + sx * 8.5, CY - 5)], pen.ink, 1.0)
        pen.line([(CX + sx * 6, CY + 2.5), (CX + sx * 8.5, CY + 5)], pen.ink, 1.0)


def draw_tunnel(pen: Pen) -> None:
    """A tunnel: its two portals facing each other, the way between them dashed."""
    pen.arc(CX - 6, CY, 3.5, 270, 90, pen.ink, 1.2)
    pen.arc(CX + 6, CY, 3.5, 90, 270, pen.ink, 1.2)
    for x in (-2, 1):
        pen.line([(CX + x, CY), (CX + x + 1.5, CY)], pen.ink, 0.8)


def draw_fortified(pen: Pen) -> None:
    """A fort, castle or battery: a battlemented wall."""
    top, base = CY - 5, CY + 4
    crenels = [(CX - 7, base), (CX - 7, top)]
    for i in range(4):
        x = CX - 7 + i * 3.5
        crenels += [(x + 1.75, top), (x + 1.75, top + 2), (x + 3.5, top + 2), (x + 3.5, top)]
    crenels += [(CX + 7, base)]
    pen.poly(crenels, fill="@structure", outline=pen.ink, width=0.9)


def draw_gate(pen: Pen) -> None:
    """A gate or lock gate: two posts and the leaves meeting between them at an angle."""
    for sx in (-1, 1):
        pen.poly([(CX + sx * 7 - 1.2, CY - 1.2), (CX + sx * 7 + 1.2, CY - 1.2), (CX + sx * 7 + 1.2, CY + 1.2),
                  (CX + sx * 7 - 1.2, CY + 1.2)], fill=pen.ink)
        pen.line([(CX + sx * 7, CY), (CX, CY - 3.5)], pen.ink, 1.2)


def draw_gridiron(pen: Pen) -> None:
    """A gridiron: the bars a vessel is laid on to dry out, in a frame."""
    pen.poly([(CX - 6, CY - 4), (CX + 6, CY - 4), (CX + 6, CY + 4), (CX - 6, CY + 4)], outline=pen.ink, width=0.9)
    for x in (-3, 0, 3):
        pen.line([(CX + x, CY - 4), (CX + x, CY + 4)], pen.ink, 0.8)


def draw_hulk(pen: Pen) -> None:
    """A hulk: a hull without masts, moored or aground for good."""
    pen.poly([(CX - 8, CY - 2.5), (CX + 8, CY - 2.5), (CX + 5.5, CY + 3), (CX - 5.5, CY + 3)], fill="@structure",
             outline=pen.ink, width=1.0)
    pen.line([(CX - 4, CY - 2.5), (CX - 4, CY - 5), (CX + 2, CY - 5), (CX + 2, CY - 2.5)], pen.ink, 0.8)


def draw_log_pond(pen: Pen) -> None:
    """A log pond: logs afloat in their boom."""
    pen.circle(CX, CY, 8, outline="@chart_line", width=0.8)
    for y in (-3, 0, 3):
        pen.line([(CX - 4.5, CY + y), (CX + 4.5, CY + y)], pen.ink, 1.8)


def draw_pipeline(pen: Pen) -> None:
    """A pipeline's point: a pipe between its flanges."""
    pen.line([(CX - 8, CY), (CX + 8, CY)], "@magenta", 1.6)
    for x in (-4, 4):
        pen.line([(CX + x, CY - 3), (CX + x, CY + 3)], "@magenta", 1.2)


def draw_pipeline_area(pen: Pen) -> None:
    """A pipeline area: pipes side by side inside its dashed limit."""
    for a in range(0, 360, 30):
        pen.arc(CX, CY, 8.5, a, a + 15, "@magenta", 0.9)
    for y in (-2.5, 2.5):
        pen.line([(CX - 5, CY + y), (CX + 5, CY + y)], "@magenta", 1.2)


def draw_cargo_transshipment(pen: Pen) -> None:
    """A cargo transshipment area: a crate in a magenta ring."""
    pen.circle(CX, CY, 8, outline="@magenta", width=1.0)
    pen.poly([(CX - 4, CY - 4), (CX + 4, CY - 4), (CX + 4, CY + 4), (CX - 4, CY + 4)], outline="@magenta", width=1.0)
    pen.line([(CX - 4, CY - 4), (CX + 4, CY + 4)], "@magenta", 0.8)


def draw_incineration(pen: Pen) -> None:
    """An incineration area: a flame in a magenta ring."""
    pen.circle(CX, CY, 8, outline="@magenta", width=1.0)
    pen.poly([(CX, CY - 5.5), (CX + 3, CY), (CX + 2, CY + 4), (CX - 2, CY + 4), (CX - 3, CY), (CX - 1, CY - 2)],
             fill="@magenta")


def draw_military(pen: Pen) -> None:
    """A military practice area: cross-hairs."""
    pen.circle(CX, CY, 6, outline="@magenta", width=1.1)
    for dx, dy in ((0, -1), (0, 1), (-1, 0), (1, 0)):
        pen.line([(CX + dx * 3, CY + dy * 3), (CX + dx * 9, CY + dy * 9)], "@magenta", 1.1)


def draw_precautionary(pen: Pen) -> None:
    """A precautionary area of a routeing system: a warning triangle in the routeing colour."""
    pen.poly([(CX, CY - 8), (CX + 8, CY + 6), (CX - 8, CY + 6)], outline="@traffic", width=1.4)
    pen.line([(CX, CY - 3.5), (CX, CY + 1.5)], "@traffic", 1.6)
    pen.circle(CX, CY + 3.6, 0.9, fill="@traffic")


def draw_magnetic_anomaly(pen: Pen) -> None:
    """A local magnetic anomaly: a compass needle thrown off line."""
    pen.circle(CX, CY, 7.5, outline="@magenta", width=0.9)
    pen.poly([(CX - 2, CY - 6), (CX + 1.2, CY), (CX - 1.2, CY)], fill="@magenta")
    pen.poly([(CX + 2, CY + 6), (CX + 1.2, CY), (CX - 1.2, CY)], outline="@magenta", width=0.8)


def draw_radar_reflector(pen: Pen) -> None:
    """A radar reflector: its corner plates on a short staff."""
    pen.line([(CX, CY - 1.6), (CX, CY - 5)], pen.ink, 1.0)
    pen.poly([(CX, CY - 5), (CX - 4, CY - 9), (CX - 4, CY - 13), (CX, CY - 9), (CX + 4, CY - 13), (CX + 4, CY - 9)],
             outline=pen.ink, width=0.9)
    pen.position()


def draw_retro_reflector(pen: Pen) -> None:
    """A retro-reflector: a small bright patch, sending back the light that falls on it."""
    pen.poly([(CX, CY - 3), (CX + 3, CY), (CX, CY + 3), (CX - 3, CY)], fill=11, outline=pen.ink, width=0.7)
    for a in (-60, -30, 0):
        t = math.radians(a)
        pen.line([(CX + 4.5 * math.cos(t), CY + 4.5 * math.sin(t)), (CX + 8 * math.cos(t), CY + 8 * math.sin(t))],
                 pen.ink, 0.7)


def draw_rapids(pen: Pen) -> None:
    """Rapids: chevrons of broken water pointing downstream."""
    for y in (-5, 0, 5):
        pen.line([(CX - 5, CY + y - 2.5), (CX, CY + y + 1), (CX + 5, CY + y - 2.5)], "@chart_line", 1.0)


def draw_waterfall(pen: Pen) -> None:
    """A waterfall: water falling from a ledge."""
    pen.line([(CX - 7, CY - 5), (CX + 7, CY - 5)], "@land_line", 1.4)
    for x in (-4, 0, 4):
        pen.line([(CX + x + 0.8 * math.sin(i * 1.2), CY - 5 + i * 1.4) for i in range(9)], "@chart_line", 0.9)


def draw_rescue(pen: Pen) -> None:
    """A rescue station: a lifebuoy, its quarters banded."""
    for i in range(4):
        pen.arc(CX, CY, 5.5, i * 90, i * 90 + 90, 3 if i % 2 else 1, 3.0)
    pen.circle(CX, CY, 7, outline=pen.ink, width=0.6)
    pen.circle(CX, CY, 4, outline=pen.ink, width=0.6)


def draw_road(pen: Pen) -> None:
    """A road: its two edges and the dashed middle."""
    for y in (-3.5, 3.5):
        pen.line([(CX - 8, CY + y), (CX + 8, CY + y)], pen.ink, 1.0)
    for x in (-7, -2.5, 2):
        pen.line([(CX + x, CY), (CX + x + 2.5, CY)], pen.ink, 0.8)


def draw_runway(pen: Pen) -> None:
    """A runway: a strip with its threshold bars."""
    pen.poly([(CX - 2.5, CY - 9), (CX + 2.5, CY - 9), (CX + 2.5, CY + 9), (CX - 2.5, CY + 9)], fill="@structure",
             outline=pen.ink, width=0.9)
    for y in (-7, 7):
        pen.line([(CX - 1.5, CY + y), (CX + 1.5, CY + y)], pen.ink, 0.8)
    pen.line([(CX, CY - 4), (CX, CY + 4)], pen.ink, 0.6)


def draw_sand_waves(pen: Pen) -> None:
    """Sand waves: long crests of sand on the bottom."""
    for y in (-3, 3):
        _wave(pen, CX - 8, CX + 8, CY + y, 2.0, 1.5, "@land_line", 1.0)


def draw_sea_area(pen: Pen) -> None:
    """A named sea area: where its name stands, a wave in an open ring."""
    pen.arc(CX, CY, 7, 200, 340, "@chart_line", 0.8)
    pen.arc(CX, CY, 7, 20, 160, "@chart_line", 0.8)
    _wave(pen, CX - 4.5, CX + 4.5, CY, 1.3, 1.5, "@chart_line", 1.0)


def draw_seaplane(pen: Pen) -> None:
    """A seaplane landing area: an aeroplane on floats, in magenta."""
    pen.line([(CX, CY - 7), (CX, CY + 3)], "@magenta", 1.4)
    pen.poly([(CX - 8, CY - 1.5), (CX, CY - 4.5), (CX + 8, CY - 1.5), (CX, CY - 2.5)], fill="@magenta")
    for x in (-3.5, 3.5):
        pen.line([(CX + x - 2, CY + 6), (CX + x + 2, CY + 6)], "@magenta", 1.4)
        pen.line([(CX + x, CY + 6), (CX, CY + 2)], "@magenta", 0.7)


def _signal_mast(pen: Pen) -> float:
    """The mast and yard of a signal station over its position ring; the yard's height."""
    pen.line([(CX, CY - 1.6), (CX, CY - 13)], pen.ink, 1.0)
    pen.line([(CX - 5, CY - 10), (CX + 5, CY - 10)], pen.ink, 0.9)
    pen.position()
    return CY - 10


def draw_traffic_signal_station(pen: Pen) -> None:
    """A traffic signal station: a mast whose yard shows a ball either side."""
    yard = _signal_mast(pen)
    for x in (-4, 4):
        pen.circle(CX + x, yard + 2.5, 1.6, fill=pen.ink)


def draw_warning_signal_station(pen: Pen) -> None:
    """A warning (storm, tide, danger) signal station: a mast whose yard shows a cone, point down."""
    yard = _signal_mast(pen)
    pen.poly([(CX + 2, yard + 1), (CX + 7, yard + 1), (CX + 4.5, yard + 5)], fill=pen.ink)


def draw_spring(pen: Pen) -> None:
    """A spring: water welling up, curling over either side."""
    pen.circle(CX, CY + 3, 1.4, fill="@chart_line")
    pen.arc(CX - 3, CY - 1, 3, 180, 360, "@chart_line", 1.0)
    pen.arc(CX + 3, CY - 1, 3, 180, 360, "@chart_line", 1.0)


def draw_town_square(pen: Pen) -> None:
    """A square of a town: an open place among blocks."""
    for sx, sy in ((-1, -1), (1, -1), (1, 1), (-1, 1)):
        x, y = CX + sx * 5.5, CY + sy * 5.5
        pen.poly([(x - 2, y - 2), (x + 2, y - 2), (x + 2, y + 2), (x - 2, y + 2)], fill="@built", outline=pen.ink,
                 width=0.6)
    pen.circle(CX, CY, 1.0, fill=pen.ink)


# Tidal predictions charted at a station: a tidal stream's in a diamond, a tide's in a ring; inside,
# what kind of prediction (harmonic one bar, non-harmonic two, panel data a block, a time series dots).
def draw_tidal_prediction(pen: Pen, stream: bool, kind: str) -> None:
    if stream:
        pen.poly([(CX, CY - 8), (CX + 6, CY), (CX, CY + 8), (CX - 6, CY)], outline="@magenta", width=1.1)
    else:
        pen.circle(CX, CY, 7, outline="@magenta", width=1.1)
    if kind == "harmonic":
        pen.line([(CX - 3, CY), (CX + 3, CY)], "@magenta", 1.4)
    elif kind == "non-harmonic":
        for y in (-1.6, 1.6):
            pen.line([(CX - 3, CY + y), (CX + 3, CY + y)], "@magenta", 1.1)
    elif kind == "panel":
        pen.poly([(CX - 2, CY - 2), (CX + 2, CY - 2), (CX + 2, CY + 2), (CX - 2, CY + 2)], fill="@magenta")
    else:
        for x in (-3, 0, 3):
            pen.circle(CX + x, CY, 0.9, fill="@magenta")


# --- classes of inland waterways (the Inland ENC catalogue) ---------------------------------------

def draw_notice_mark(pen: Pen) -> None:
    """A notice mark of a waterway: a board with a red border on a post."""
    pen.line([(CX, CY - 1.6), (CX, CY - 6)], pen.ink, 1.0)
    pen.poly([(CX - 4, CY - 14), (CX + 4, CY - 14), (CX + 4, CY - 6), (CX - 4, CY - 6)], fill=1, outline=3,
             width=1.2)
    pen.line([(CX - 3, CY - 7), (CX + 3, CY - 13)], 3, 1.0)
    pen.position()


def draw_waterway_profile(pen: Pen) -> None:
    """A waterway profile: the channel's cross-section."""
    pen.line([(CX - 8, CY - 4), (CX - 5, CY - 4), (CX - 3, CY + 3), (CX + 3, CY + 3), (CX + 5, CY - 4),
              (CX + 8, CY - 4)], pen.ink, 1.0)
    pen.line([(CX - 4.5, CY - 2), (CX + 4.5, CY - 2)], "@chart_line", 0.7)


def draw_bunker_station(pen: Pen) -> None:
    """A bunker station: a fuel pump and its hose."""
    pen.poly([(CX - 4, CY - 6), (CX + 1, CY - 6), (CX + 1, CY + 5), (CX - 4, CY + 5)], fill="@built",
             outline=pen.ink, width=0.9)
    pen.line([(CX + 1, CY - 3), (CX + 4, CY - 3), (CX + 4, CY + 3)], pen.ink, 0.9)
    pen.poly([(CX - 3, CY - 4.5), (CX, CY - 4.5), (CX, CY - 2), (CX - 3, CY - 2)], fill=1)


def draw_refuse_dump(pen: Pen) -> None:
    """A refuse dump for vessels' waste: a bin."""
    pen.poly([(CX - 4, CY - 4), (CX + 4, CY - 4), (CX + 3, CY + 5), (CX - 3, CY + 5)], outline=pen.ink, width=1.0)
    pen.line([(CX - 5, CY - 5.5), (CX + 5, CY - 5.5)], pen.ink, 1.0)
    for x in (-1.5, 1.5):
        pen.line([(CX + x, CY - 2), (CX + x * 0.8, CY + 3.5)], pen.ink, 0.7)


def draw_route_planning_point(pen: Pen) -> None:
    """A route planning point: a waypoint, a ring round a cross."""
    pen.circle(CX, CY, 5, outline="@magenta", width=1.0)
    pen.line([(CX - 7, CY), (CX + 7, CY)], "@magenta", 0.8)
    pen.line([(CX, CY - 7), (CX, CY + 7)], "@magenta", 0.8)


def draw_terminal(pen: Pen) -> None:
    """A terminal (passengers, cargo, ferries): a shed at the quay's face."""
    pen.poly([(CX - 6, CY + 2), (CX - 6, CY - 3), (CX, CY - 7), (CX + 6, CY - 3), (CX + 6, CY + 2)], fill="@built",
             outline=pen.ink, width=0.9)
    pen.line([(CX - 8, CY + 4), (CX + 8, CY + 4)], pen.ink, 1.4)


def draw_turning_basin(pen: Pen) -> None:
    """A turning basin: a vessel's turn, an arrow most of the way round a circle."""
    r, end = 6.5, math.radians(240)
    pen.arc(CX, CY, r, 300, 240, "@magenta", 1.2)
    x, y = CX + r * math.cos(end), CY + r * math.sin(end)
    tx, ty = -math.sin(end), math.cos(end)  # the way round, at the arrow's end
    pen.poly([(x + 3.5 * tx, y + 3.5 * ty), (x + 2.2 * ty, y - 2.2 * tx), (x - 2.2 * ty, y + 2.2 * tx)],
             fill="@magenta")


def draw_default(pen: Pen) -> None:
    pen.circle(CX, CY, 3.5, outline=pen.ink, width=1.0)
    pen.circle(CX, CY, 1.0, fill=pen.ink)


# --- area marks --------------------------------------------------------------------------------

def _bar(pen: Pen, colour) -> None:
    pen.line([(CX - 7, CY + 7), (CX + 7, CY - 7)], colour, 1.4)


MARKS: dict[str, Callable[[Pen], None]] = {
    "ACHARE": lambda p: draw_anchor(p, "@magenta"),
    "ACHBRT": lambda p: (p.circle(CX, CY, 9, outline="@magenta", width=1.0), draw_anchor(p, "@magenta", s=0.8)),
    "ACHRES": lambda p: (draw_anchor(p, "@magenta"), _bar(p, "@magenta")),
    "ENTRES": lambda p: (p.circle(CX, CY, 7, outline="@magenta", width=1.4),
                         p.line([(CX - 4.5, CY), (CX + 4.5, CY)], "@magenta", 1.8)),
    "FSHRES": lambda p: (p.poly([(CX - 6, CY), (CX - 1, CY - 3), (CX + 4, CY), (CX - 1, CY + 3)],
                                outline="@magenta", width=1.1),
                         p.poly([(CX + 4, CY), (CX + 7, CY - 3), (CX + 7, CY + 3)], outline="@magenta", width=1.1),
                         _bar(p, "@magenta")),
    "INFARE": lambda p: (p.circle(CX, CY, 6.5, outline="@magenta", width=1.2),
                         p.line([(CX, CY - 1), (CX, CY + 4)], "@magenta", 1.6),
                         p.circle(CX, CY - 3.5, 0.9, fill="@magenta")),
    "RSRDEF": lambda p: (p.poly([(CX, CY - 7), (CX + 7, CY + 5), (CX - 7, CY + 5)], outline="@magenta", width=1.2),
                         p.line([(CX, CY - 3), (CX, CY + 1)], "@magenta", 1.4),
                         p.circle(CX, CY + 3, 0.8, fill="@magenta")),
    "ISODGR": isolated_danger,
    "QUAPOS": lambda p: p.circle(CX, CY, 3, outline="@magenta", width=1.0),
    "CHINFO": lambda p: p.poly([(CX, CY - 5), (CX + 5, CY), (CX, CY + 5), (CX - 5, CY)], outline="@magenta",
                               width=1.1),
}
MARKS["CTYARE"] = MARKS["RSRDEF"]
MARKS["LOWACC"] = MARKS["QUAPOS"]
for _name in ("TSSLPT", "DWRUTE", "TWRTPT", "TWRDEF", "RECTRC", "RECDEF", "FAIRWY", "FRYARE", "RCTLPT",
              "RTLDEF"):
    MARKS[_name] = lambda p: draw_arrow(p, "@traffic", 20.0)
for _name in ("CURENT", "CURDEF", "FLDSTR", "EBBSTR"):
    MARKS[_name] = lambda p: draw_arrow(p, "@chart_line", 16.0)


# --- the catalogue of icons --------------------------------------------------------------------

def _point_icons() -> dict[str, Callable[[Pen], None]]:
    icons: dict[str, Callable[[Pen], None]] = {}
    for acronym, rows in CATEGORY_ROWS.items():
        code = CLASS_CODES[acronym]
        for category, row in rows.items():
            name = f"p-{code}-{category}"
            if acronym.startswith(("BOY", "BCN")):
                icons[name] = functools.partial(draw_mark, acronym=acronym, row=row)
            elif acronym == "LNDMRK":
                icons[name] = functools.partial(draw_landmark, row=row)
            elif acronym == "BUISGL":
                icons[name] = functools.partial(draw_building, row=row)
            elif acronym == "SILTNK":
                icons[name] = functools.partial(draw_tank, row=row)
            elif acronym == "DAYMAR":
                icons[name] = functools.partial(draw_daymark, row=row)
            elif acronym == "TOPMAR":
                icons[name] = functools.partial(draw_topmark, row=row)
            elif acronym == "MORFAC":
                icons[name] = functools.partial(draw_mooring, category=category)
        # a category no row names (the rule's fallbacks): the class's plain icon
        if acronym.startswith(("BOY", "BCN")):
            icons[f"p-{code}"] = functools.partial(draw_mark, acronym=acronym, row={})
    for category in (1, 2, 3, 4, 5, 6, 101, 102, 103, 104, 201, 202, 203, 204):
        icons[f"p-75-{category}"] = functools.partial(draw_light, category=category)
    icons["p-75"] = functools.partial(draw_light, category=1)
    for code, draw in ((76, draw_light_float), (77, draw_light_vessel)):
        for category, colour in {1: 3, 2: 3, 3: 4}.items():
            icons[f"p-{code}-{category}"] = functools.partial(draw, colour=colour)
        icons[f"p-{code}"] = functools.partial(draw, colour=3)
    for acronym, categories in (("UWTROC", range(1, 7)), ("WRECKS", range(0, 9)), ("OBSTRN", range(1, 14))):
        for category in categories:
            icons[f"p-{CLASS_CODES[acronym]}-{category}"] = functools.partial(
                draw_danger, acronym=acronym, category=category)
        icons[f"p-{CLASS_CODES[acronym]}"] = functools.partial(draw_danger, acronym=acronym, category=-1)
    icons["p-84"] = functools.partial(draw_mooring, category=4)
    icons["p-39"] = functools.partial(draw_daymark, row={})
    icons["p-12"] = functools.partial(draw_building, row={})
    icons["p-125"] = functools.partial(draw_tank, row={})
    icons["p-74"] = functools.partial(draw_landmark, row={})
    for code, draw in ((102, draw_radar_station), (103, draw_racon), (105, draw_radio), (91, draw_pilot_boarding)):
        icons[f"p-{code}"] = draw
    icons["p-58"] = draw_fog
    icons["p-64"] = lambda p: draw_anchor(p, p.ink)
    icons["p-90"] = lambda p: p.circle(CX, CY, 1.8, fill=p.ink)
    icons["p-72"] = lambda p: p.circle(CX, CY, 1.4, fill=p.ink)
    icons["p-36"] = functools.partial(draw_arrow, colour="@chart_line")  # a current
    icons["p-104"] = draw_calling_in_point
    icons["p-110"] = functools.partial(draw_arrow, colour="@traffic", length=16.0)  # a traffic lane's direction
    icons["p-160"] = draw_flood_ebb
    icons["p-29"] = lambda p: (p.line([(CX, CY), (CX, CY - 12)], p.ink, 1.0),
                               p.poly([(CX, CY - 12), (CX + 6, CY - 10), (CX, CY - 8)], fill=3, outline=p.ink,
                                      width=0.6))
    for category, shape in TOPMARK_SHAPE_ON_BUOY.items():
        icons[f"p-144-{category}"] = functools.partial(draw_topmark_on_buoy, shape=shape)
    for category, shape in TOPMARK_SHAPE_ALONE.items():
        icons[f"p-144-{category}"] = functools.partial(draw_topmark_alone, shape=shape)
    icons["p-144"] = functools.partial(draw_topmark_alone, shape=33)
    # Classes whose category says which drawing: each category's, and the class's own for the rest.
    for code, draw, categories, rest in ((44, draw_distance_mark, (0, 1, 2), 0),
                                         (55, draw_fishing, (1, 2, 3), 3),
                                         (97, draw_production, (0, 1, 2, 3), 0),
                                         (122, draw_shoreline_construction, (1, 4), 1),
                                         (155, draw_vegetation, (0, 1, 2), 0)):
        for category in categories:
            icons[f"p-{code}-{category}"] = functools.partial(draw, category=category)
        icons[f"p-{code}"] = functools.partial(draw, category=rest)
    for code, draw in ((2, draw_airport), (3, MARKS["ACHBRT"]), (10, draw_berth), (13, draw_built_up),
                       (27, MARKS["CTYARE"]), (28, draw_checkpoint), (33, draw_control_point), (35, draw_crane),
                       (38, draw_dam), (48, draw_dumping_ground), (71, draw_islet), (73, draw_region_name),
                       (82, draw_marine_farm), (87, draw_platform), (98, draw_pylon), (127, draw_slope),
                       (128, draw_small_craft), (156, draw_turbulence), (158, draw_kelp), (163, draw_new_object),
                       (4, MARKS["ACHARE"]), (11, draw_bridge), (25, draw_cargo_transshipment), (59, draw_fortified),
                       (61, draw_gate), (62, draw_gridiron), (65, draw_hulk), (67, draw_incineration),
                       (78, draw_magnetic_anomaly), (80, draw_log_pond), (83, draw_military), (92, draw_pipeline_area),
                       (94, draw_pipeline), (96, draw_precautionary), (101, draw_radar_reflector), (107, draw_rapids),
                       (111, draw_rescue), (113, draw_retro_reflector), (116, draw_road), (117, draw_runway),
                       (118, draw_sand_waves), (119, draw_sea_area), (120, draw_seaplane),
                       (123, draw_traffic_signal_station), (124, draw_warning_signal_station), (130, draw_spring),
                       (131, draw_town_square), (151, draw_tunnel), (157, draw_waterfall),
                       (17050, draw_notice_mark), (17052, draw_waterway_profile), (17054, draw_bunker_station),
                       (17062, draw_refuse_dump), (17063, draw_route_planning_point), (17064, draw_terminal),
                       (17065, draw_turning_basin)):
        icons[f"p-{code}"] = draw
    for code, stream, kind in ((136, True, "harmonic"), (137, True, "non-harmonic"), (138, True, "panel"),
                               (139, True, "series"), (140, False, "harmonic"), (141, False, "non-harmonic"),
                               (142, False, "series")):
        icons[f"p-{code}"] = functools.partial(draw_tidal_prediction, stream=stream, kind=kind)
    # Buoys and beacons of waterways (Inland ENC), in the waterway's colours.
    for code, acronym in ((17060, "BCNWTW"), (17061, "BOYWTW")):
        icons[f"p-{code}"] = functools.partial(draw_mark, acronym=acronym, row={})
    # The Inland ENC catalogue's own codes for maritime classes: the maritime class's drawing.
    for inland, maritime in INLAND_TWINS.items():
        icons[f"p-{inland}"] = icons[f"p-{maritime}"]
    icons["p-default"] = draw_default
    # Classes whose point carries only a text (the text layers draw it): no icon.
    # A sounding's point is its depth, drawn by the soundings layer.
    for code in (121, 81, 129):
        icons[f"p-{code}"] = lambda p: None
    return icons


def _mark_icons() -> dict[str, Callable[[Pen], None]]:
    icons = {f"m-{prefix}": draw for prefix, draw in MARKS.items()}
    icons["m-none"] = lambda p: None
    return icons


# --- fill patterns -----------------------------------------------------------------------------

OVERSCALE_PATTERN = "overscale"
HATCH_SPACING = 8  # CSS pixels between the hatch lines; divides CELL, so that the pattern tiles seamlessly


def draw_hatch(pen: Pen) -> None:
    """Thin diagonal lines, lower left to upper right, repeating across the cell's edges."""
    for offset in range(-CELL, CELL + HATCH_SPACING, HATCH_SPACING):
        pen.line([(offset - HATCH_SPACING, CELL + HATCH_SPACING), (offset + CELL + HATCH_SPACING, -HATCH_SPACING)],
                 "@grey_line", 0.9)


@functools.lru_cache(maxsize=1)
def icon_catalogue() -> dict[str, Callable[[Pen], None]]:
    return {**_point_icons(), **_mark_icons(), OVERSCALE_PATTERN: draw_hatch}


def icon_names() -> list[str]:
    return list(icon_catalogue())


@functools.lru_cache(maxsize=1)
def sprite_key() -> str:
    """The key of the sprites' drawing: this module, the tables it draws from, and Pillow's version."""
    from importlib import metadata

    from keelson.web import assetcache, categories, palettes

    return assetcache.drawing_key([__file__, categories.__file__, palettes.__file__],
                                  [f"Pillow {metadata.version('Pillow')}"])


@functools.lru_cache(maxsize=12)
def sprite(palette: str, ratio: int) -> tuple[bytes, bytes]:
    """The sprite sheet (PNG) and its index (JSON) of `palette` at `ratio` device pixels a CSS pixel: drawn once
    for this drawing and kept on disk (keelson.web.assetcache), then read from there."""
    from keelson.web import assetcache

    if palette not in PALETTES or ratio not in (1, 2):
        raise ValueError(f"no sprite {palette}@{ratio}x")
    stem = f"sprite-{palette}" + ("@2x" if ratio == 2 else "")
    png, index = assetcache.kept(sprite_key(), (stem + ".png", stem + ".json"), lambda: draw_sprite(palette, ratio))
    return png, index


def draw_sprite(palette: str, ratio: int) -> tuple[bytes, bytes]:
    """The sprite sheet and index of `palette` at `ratio`, drawn now."""
    from PIL import Image

    with _lock:
        catalogue = icon_catalogue()
        size = CELL * ratio
        columns = 16
        rows = (len(catalogue) + columns - 1) // columns
        sheet = Image.new("RGBA", (columns * size, rows * size), (0, 0, 0, 0))
        index = {}
        for i, (name, draw) in enumerate(catalogue.items()):
            pen = Pen(ratio, palette)
            draw(pen)
            x, y = (i % columns) * size, (i // columns) * size
            sheet.paste(pen.finish(), (x, y))
            index[name] = {"x": x, "y": y, "width": size, "height": size, "pixelRatio": ratio}
        png = io.BytesIO()
        sheet.save(png, format="PNG", compress_level=6)
    return png.getvalue(), json.dumps(index, separators=(",", ":")).encode()
