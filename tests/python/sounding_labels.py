"""The sounding labels a chart prints, as (DEPTH in metres, unit, label): read by the browser test of the
page's sounding layer (test_viewer_units.py) and by the style's own evaluation (test_web_assets.py).

Converted depths are cut to the shoaler whole foot or tenth of a metre; fathoms carry their feet as
subscript digits below 11 fathoms; drying heights (negative) are cut to the higher foot or tenth and
underlined, in feet where the unit is fathoms. Digits and a decimal point only: no grouping of thousands,
whatever the browser's locale.
"""

U = "\u0332"  # COMBINING LOW LINE: a drying height's characters are underlined


def underlined(text: str) -> str:
    return "".join(c + U for c in text)


LABELS = [
    (12.3, "m", "12.3"), (30.94, "m", "30.9"), (31.4, "m", "31"), (0, "m", "0"),
    (0.7, "m", "0.7"), (2.0, "m", "2"), (30.96, "m", "30.9"), (30.99999, "m", "30.9"), (31.0, "m", "31"),
    (1234.5, "m", "1234"), (10.05, "m", "10"),
    (0.3048, "ft", "1"), (0.3047, "ft", "0"), (1.8288, "ft", "6"), (1.8, "ft", "5"), (0, "ft", "0"),
    (100, "ft", "328"), (1000, "ft", "3280"), (5000, "ft", "16404"),
    (1.8288, "fm", "1"), (1.8287, "fm", "0₅"), (0.9, "fm", "0₂"), (0.3048, "fm", "0₁"), (0.2, "fm", "0"),
    (7.4, "fm", "4"), (8.3, "fm", "4₃"), (20.1, "fm", "10₅"), (20.1168, "fm", "11"), (100, "fm", "54"),
    (2000, "fm", "1093"),
    (-1.2, "m", underlined("1.2")), (-1.2, "ft", underlined("4")), (-0.3048, "ft", underlined("1")),
    (-0.1, "ft", underlined("1")), (-1.2, "fm", underlined("4")), (-12.5, "m", underlined("12.5")),
    (-0.25, "m", underlined("0.3")), (-2.0, "m", underlined("2")),
]
