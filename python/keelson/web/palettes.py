"""Colour tables of the chart: day, dusk and night.

Day is bright for a sunlit bridge; dusk dims it with dark ground; night keeps every colour dark
and low in blue so that the eye stays adapted to the dark. The deeper the water, the lighter its
shade by day (deep water is the safe, plain background); drying ground is green-grey, land buff.
Each table maps a token of the style to a CSS colour; every table has the same tokens.
"""

from __future__ import annotations

PALETTES: dict[str, dict[str, str]] = {
    "day": {
        "nodata": "#c8c8c4",
        "land": "#e3d49b",
        "land_line": "#5c4a24",
        "built": "#c9b476",
        "structure": "#9a8a6a",
        "vegetation": "#b7c98c",
        "drying": "#9ebf94",
        "depth_very_shallow": "#6fb0e3",
        "depth_medium_shallow": "#9ccaee",
        "depth_medium_deep": "#c8e2f6",
        "depth_deep": "#f3f8fc",
        "inland_water": "#9ccaee",
        "contour": "#7b8f9c",
        "safety_contour": "#1e3c52",
        "dredged_line": "#6f7f8a",
        "sounding_shallow": "#141414",
        "sounding_deep": "#7d8790",
        "text": "#1c1c1c",
        "text_halo": "#ffffff",
        "chart_line": "#3d3d3d",
        "grey_line": "#6e6e6e",
        "magenta": "#b52a9a",
        "traffic": "#c35fb3",
        "obstruction": "#3b5c77",
        "foul": "#5a7082",
        "coverage": "#a05a00",
        "coverage_text": "#7a4500",
    },
    "dusk": {
        "nodata": "#3c3c3a",
        "land": "#6b6042",
        "land_line": "#c4b27a",
        "built": "#5d5337",
        "structure": "#7a6e55",
        "vegetation": "#55603f",
        "drying": "#4d6148",
        "depth_very_shallow": "#2c5d83",
        "depth_medium_shallow": "#244d6d",
        "depth_medium_deep": "#1b3a52",
        "depth_deep": "#121f2b",
        "inland_water": "#244d6d",
        "contour": "#6f8190",
        "safety_contour": "#c9d8e4",
        "dredged_line": "#71808b",
        "sounding_shallow": "#e6e6e6",
        "sounding_deep": "#8a949c",
        "text": "#d8d2c0",
        "text_halo": "#1a1a1a",
        "chart_line": "#b8b8b0",
        "grey_line": "#8c8c86",
        "magenta": "#d25dbd",
        "traffic": "#b46aa6",
        "obstruction": "#8fb1cc",
        "foul": "#7d93a5",
        "coverage": "#d08a30",
        "coverage_text": "#e0a050",
    },
    "night": {
        "nodata": "#0d0d0c",
        "land": "#2a2417",
        "land_line": "#5e5232",
        "built": "#221d12",
        "structure": "#3a3324",
        "vegetation": "#1f2416",
        "drying": "#1b2418",
        "depth_very_shallow": "#0f2536",
        "depth_medium_shallow": "#0b1c29",
        "depth_medium_deep": "#08141d",
        "depth_deep": "#040a0f",
        "inland_water": "#0b1c29",
        "contour": "#2e3840",
        "safety_contour": "#5d6d78",
        "dredged_line": "#2f373d",
        "sounding_shallow": "#8a8a7c",
        "sounding_deep": "#4a5258",
        "text": "#7c7462",
        "text_halo": "#060606",
        "chart_line": "#5a5a52",
        "grey_line": "#3e3e3a",
        "magenta": "#6a2c5e",
        "traffic": "#55304d",
        "obstruction": "#3e5566",
        "foul": "#34444f",
        "coverage": "#6a4510",
        "coverage_text": "#7a5420",
    },
}

# S-57 COLOUR codes as the icons draw them, per palette.
S57_COLOURS: dict[str, dict[int, str]] = {
    "day": {1: "#ffffff", 2: "#1a1a1a", 3: "#d8232a", 4: "#1f9a3a", 5: "#2a5fd0", 6: "#f2cc0c",
            7: "#8c8c8c", 8: "#8a5a2b", 9: "#f0a020", 10: "#8a3ec0", 11: "#f07a10", 12: "#c0309c",
            13: "#f08cb8"},
    "dusk": {1: "#d8d8d8", 2: "#101010", 3: "#c0282e", 4: "#2a8a40", 5: "#3a62b8", 6: "#d4b420",
             7: "#7a7a7a", 8: "#7a5230", 9: "#d09028", 10: "#7a44a8", 11: "#d06a18", 12: "#b03a94",
             13: "#d080a8"},
    "night": {1: "#6a6a64", 2: "#080808", 3: "#6a1a1c", 4: "#1a4a24", 5: "#1c3264", 6: "#6a5a10",
              7: "#3c3c3a", 8: "#3c2a18", 9: "#6a4a14", 10: "#3c2454", 11: "#6a3a10", 12: "#5a2050",
              13: "#6a4454"},
}

# The S-57 colours as tokens of the style ("@s57_3"), for what the style draws in a light's colour.
for _name, _table in PALETTES.items():
    _table.update({f"s57_{code}": colour for code, colour in S57_COLOURS[_name].items()})

# Outline and ink of icons per palette (the black of a symbol's drawing, not an S-57 colour).
ICON_INK: dict[str, str] = {"day": "#1a1a1a", "dusk": "#b8b8b0", "night": "#3c3c38"}

NAMES = tuple(PALETTES)
