"""What the page's popup says about a feature: class names and what a point's category means.

Class acronyms and names come from the S-57 object catalogue the converter reads
(s57objectclasses.csv), and the words for attribute values from the catalogue's expected input
(s57attributes.csv, s57expectedinput.csv), all in GDAL's data folder (or KEELSON_RESOURCES). A
category is told by the attribute values of its rule row ("buoy shape: can; colour: red,
white"); lights and dangers, whose rules compute rather than look up, have their words here.
"""

from __future__ import annotations

import csv
import functools
import os
from pathlib import Path

from keelson.catalogue import default_resource_folder
from keelson.web.categories import CATEGORY_ROWS
from keelson.web.icons import CLASS_CODES

CLASS_FILE = "s57objectclasses.csv"
ATTRIBUTE_FILE = "s57attributes.csv"
VALUES_FILE = "s57expectedinput.csv"

_LIGHT_COLOURS = {1: "magenta or several colours", 2: "red", 3: "green", 4: "white or yellow"}
LIGHT_MEANINGS: dict[int, str] = {
    **{c: f"minor light (range under 10 M), {w}" for c, w in _LIGHT_COLOURS.items()},
    5: "strip light", 6: "flood or spot light",
    **{100 + c: f"major light (range 10 M or more), {w}" for c, w in _LIGHT_COLOURS.items()},
    **{200 + c: f"sectored light, {w}" for c, w in _LIGHT_COLOURS.items()},
}
LIGHT_MEANINGS[204] = "sectored light, magenta or several colours"

DANGER_MEANINGS: dict[str, dict[int, str]] = {
    "UWTROC": {1: "rock with a depth of 20 m or less", 2: "rock deeper than 20 m",
               3: "rock always dry", 4: "isolated danger: a rock shallower than the safety depth",
               5: "rock always under water, depth unknown", 6: "rock awash or covering and uncovering"},
    "WRECKS": {0: "wreck, no depth or category given", 1: "wreck: distributed remains",
               2: "isolated danger: a wreck shallower than the safety depth", 3: "wreck with a depth under 30 m",
               4: "wreck with a depth of 30 m or more", 5: "wreck showing part of its hull or covering and uncovering",
               6: "non-dangerous wreck always under water", 7: "wreck always under water",
               8: "wreck swept clear to the depth shown"},
    "OBSTRN": {1: "ground tackle", 2: "boom, ice boom or floating obstruction", 4: "foul ground",
               6: "obstruction, depth unknown", 7: "obstruction covering and uncovering or awash, depth unknown",
               8: "obstruction above water", 9: "obstruction with a depth of 20 m or less, water level not given",
               10: "obstruction with a depth of 20 m or less",
               11: "obstruction always under water or deeper than 20 m",
               12: "obstruction awash or covering and uncovering, depth given",
               13: "obstruction above water, height given"},
}


def resource_folder() -> Path | None:
    """KEELSON_RESOURCES, else the converter's default catalogue folder."""
    env = os.environ.get("KEELSON_RESOURCES")
    if env and (Path(env) / CLASS_FILE).is_file():
        return Path(env)
    folder = default_resource_folder()
    return folder if folder and (folder / CLASS_FILE).is_file() else None


def _rows(name: str) -> list[dict]:
    folder = resource_folder()
    if folder is None or not (folder / name).is_file():
        return []
    with open(folder / name, newline="", encoding="latin-1") as handle:
        return list(csv.DictReader(handle))


@functools.lru_cache(maxsize=1)
def object_classes() -> dict[str, dict[str, str]]:
    """OBJL code (as text) -> {"acronym", "name"}; empty when the catalogue is not found."""
    classes = {}
    for row in _rows(CLASS_FILE):
        try:
            code = str(int(row["Code"]))
        except (KeyError, ValueError):
            continue
        classes[code] = {"acronym": row.get("Acronym", ""), "name": row.get("ObjectClass", "")}
    return classes


@functools.lru_cache(maxsize=1)
def attribute_values() -> dict[str, dict[str, str]]:
    """Attribute acronym -> {value code: meaning}."""
    acronyms = {}
    for row in _rows(ATTRIBUTE_FILE):
        acronyms[row.get("Code", "").strip()] = (row.get("Acronym", "").strip(), row.get("Attribute", "").strip())
    values: dict[str, dict[str, str]] = {}
    for row in _rows(VALUES_FILE):
        acronym = acronyms.get(row.get("Code", "").strip())
        if acronym:
            values.setdefault(acronym[0], {})[row.get("ID", "").strip()] = row.get("Meaning", "").strip()
    for code, (acronym, title) in acronyms.items():
        values.setdefault(acronym, {})["__title__"] = title
    return values


def _say(attribute: str, options: list[str]) -> str:
    words = attribute_values().get(attribute, {})
    title = words.get("__title__", attribute).lower() or attribute

    def one(text: str) -> str:
        parts = [words.get(code.strip(), code.strip()) for code in text.split(",")]
        return ", ".join(parts)

    return f"{title}: {' or '.join(one(option) for option in options)}"


def row_meaning(row: dict) -> str:
    if not row:
        return "none of the listed shapes and colours"
    return "; ".join(_say(attribute, options) for attribute, options in row.items())


@functools.lru_cache(maxsize=1)
def category_meanings() -> dict[str, dict[str, str]]:
    """OBJL code (text) -> {CATEGORY (text) -> what the category means}."""
    meanings: dict[str, dict[str, str]] = {}
    for acronym, rows in CATEGORY_ROWS.items():
        meanings[str(CLASS_CODES[acronym])] = {str(c): row_meaning(row) for c, row in rows.items()}
    meanings[str(CLASS_CODES["LIGHTS"])] = {str(c): text for c, text in LIGHT_MEANINGS.items()}
    for acronym, table in DANGER_MEANINGS.items():
        meanings[str(CLASS_CODES[acronym])] = {str(c): text for c, text in table.items()}
    return meanings


# Units of the attributes that measure something, as the S-57 attribute catalogue gives them (GDAL's tables
# carry none): depths and heights in the cell's DSPM units, metres in every cell here.
ATTRIBUTE_UNITS: dict[str, str] = {
    **{acronym: "m" for acronym in ("BURDEP", "DRVAL1", "DRVAL2", "ELEVAT", "HEIGHT", "HORACC", "HORCLR", "HORLEN",
                                    "HORWID", "POSACC", "SOUACC", "VALDCO", "VALSOU", "VERACC", "VERCCL", "VERCLR",
                                    "VERCOP", "VERCSA", "VERLEN")},
    **{acronym: "°" for acronym in ("ORIENT", "SECTR1", "SECTR2", "VALMAG")},
    "VALNMR": "M", "ESTRNG": "M", "SIGPER": "s", "CURVEL": "kn", "VALACM": "′ a year",
}
# The depths among them, which the page shows in the mariner's depth unit (heights and clearances stay metres).
DEPTH_ATTRIBUTES = ("BURDEP", "DRVAL1", "DRVAL2", "SOUACC", "VALDCO", "VALSOU")


@functools.lru_cache(maxsize=1)
def attribute_catalogue() -> dict[str, dict]:
    """Attribute acronym -> {"name", "type" (S-57: E enumerated, L list, F float, I integer, A or S text),
    "unit" where it measures, "depth": True for a depth, "values" {code: meaning} where it is enumerated},
    for the pick report."""
    names = {}
    for row in _rows(ATTRIBUTE_FILE):
        acronym = row.get("Acronym", "").strip()
        if acronym:
            names[acronym] = {"name": row.get("Attribute", "").strip(), "type": row.get("Attributetype", "").strip()}
    for acronym, words in attribute_values().items():
        values = {code: meaning for code, meaning in words.items() if code != "__title__"}
        if acronym in names and values:
            names[acronym]["values"] = values
    for acronym, unit in ATTRIBUTE_UNITS.items():
        if acronym in names:
            names[acronym]["unit"] = unit
    for acronym in DEPTH_ATTRIBUTES:
        if acronym in names:
            names[acronym]["depth"] = True
    return names
