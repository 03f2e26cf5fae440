"""A quick-look picture of one converted chart, drawn with matplotlib."""

from __future__ import annotations

import contextlib
import csv
import math
from pathlib import Path

from keelson import database
from keelson.catalogue import default_resource_folder
from keelson.geometry import BlobError, decode, decode_wkb

LAND = "#d9c89e"
BOUNDARY = "#8a8a8a"
LINE = "#303030"


class PreviewError(Exception):
    pass


def object_class_acronyms() -> dict[int, str]:
    """OBJL code to acronym from the S-57 catalogue, when one is at hand (for the legend)."""
    folder = default_resource_folder()
    if folder is None:
        return {}
    with contextlib.suppress(OSError, ValueError), open(folder / "s57objectclasses.csv", newline="",
                                                        encoding="latin-1") as catalogue:
        rows = csv.reader(catalogue)
        next(rows, None)
        return {int(row[0]): row[2] for row in rows if len(row) > 2 and row[0].strip().isdigit()}
    return {}


def _rows(db, table: str, columns: str, chart_uid: int):
    if table not in database.layer_tables(db):
        return []
    return database.chart_rows(db, table, [c.strip() for c in columns.split(",")], chart_uid)


def _decoded(rows, decoder):
    for row in rows:
        try:
            geometry = decoder(row[-1])
        except BlobError:
            continue
        if geometry is not None:
            yield row[:-1], geometry


def _file_name(name: str) -> str:
    """A registered chart name's last component: the cell path as given, with `/` or `\\` between folders."""
    return name.replace("\\", "/").rsplit("/", 1)[-1]


def find_chart(charts, wanted: str):
    """The chart registered as `wanted`, else the one whose file name is `wanted` (US5BOSCD.000 for a cell given
    with its folder), compared without regard to case. Several charts of that file name ask for the whole name."""
    exact = [chart for chart in charts if chart.name == wanted]
    if exact:
        return exact[0]
    named = [chart for chart in charts if _file_name(chart.name).casefold() == wanted.casefold()]
    if len(named) == 1:
        return named[0]
    if named:
        raise PreviewError(f"{len(named)} charts are named {wanted!r}, give one whole: "
                           + ", ".join(chart.name for chart in named))
    raise PreviewError(f"no chart named {wanted!r}; the database holds " + ", ".join(chart.name for chart in charts))


def draw_preview(db_path: Path | str, out: Path, chart_name: str | None = None,
                 width: int = 1200, height: int = 900) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib import colors
    from matplotlib.collections import LineCollection, PolyCollection
    from matplotlib.lines import Line2D
    from matplotlib.patches import Patch

    with contextlib.closing(database.connect(db_path)) as db:
        charts = database.charts(db)
        if not charts:
            raise PreviewError(f"{database.printable_target(db_path)} holds no chart")
        chart = charts[0] if chart_name is None else find_chart(charts, chart_name)
        decoder = decode_wkb if database.is_postgres(db) else decode

        def _geometries(rows):
            return _decoded(rows, decoder)

        depth_areas = list(_geometries(_rows(db, "AREA_DEPARE_10", "DRVAL1", chart.uid)))
        dredged = list(_geometries(_rows(db, "AREA_DRGARE_10", "DRVAL1", chart.uid)))
        land = list(_geometries(_rows(db, "AREA_LNDARE_10", "RCID", chart.uid)))
        boundaries = list(_geometries(_rows(db, "AREA_COMMON_L_10", "RCID", chart.uid)))
        lines = list(_geometries(_rows(db, "LINE_COMMON_ML_10", "OBJL", chart.uid)))
        soundings = list(_geometries(_rows(db, "POINT_SOUNDG_10", "RCID", chart.uid)))
        icons = list(_geometries(_rows(db, "POINT_COMMON_ICON_10", "OBJL", chart.uid)))

    dpi = 100
    figure, axes = plt.subplots(figsize=(width / dpi, height / dpi), dpi=dpi)
    axes.set_facecolor("#ffffff")

    # Depth areas: deeper is darker blue.
    depth_areas += dredged
    depths = [values[0] if values[0] is not None else 0.0 for values, _ in depth_areas]
    if depth_areas:
        norm = colors.Normalize(vmin=min(0.0, min(depths)), vmax=max(max(depths), 1.0))
        shading = matplotlib.colormaps["Blues"]
        polygons, fills = [], []
        for (values, geometry), depth in zip(depth_areas, depths):
            for polygon in geometry.polygons:
                if polygon and polygon[0]:
                    polygons.append(polygon[0])
                    fills.append(shading(0.15 + 0.7 * norm(depth)))
        axes.add_collection(PolyCollection(polygons, facecolors=fills, edgecolors="none", zorder=1))
    land_polygons = [polygon[0] for _, geometry in land for polygon in geometry.polygons if polygon and polygon[0]]
    if land_polygons:
        axes.add_collection(PolyCollection(land_polygons, facecolors=LAND, edgecolors="#9c8a5c",
                                           linewidths=0.4, zorder=2))
    boundary_lines = [line for _, geometry in boundaries for line in geometry.lines if len(line) > 1]
    if boundary_lines:
        axes.add_collection(LineCollection(boundary_lines, colors=BOUNDARY, linewidths=0.4, zorder=3))
    feature_lines = [line for _, geometry in lines for line in geometry.lines if len(line) > 1]
    if feature_lines:
        axes.add_collection(LineCollection(feature_lines, colors=LINE, linewidths=0.6, zorder=4))

    for _, geometry in soundings:
        for point in geometry.points:
            if len(point) >= 3:
                axes.text(point[0], point[1], f"{point[2]:g}", fontsize=4, color="#1f3f7f",
                          ha="center", va="center", zorder=5)

    classes = sorted({values[0] for values, _ in icons})
    palette = matplotlib.colormaps["tab20"]
    acronyms = object_class_acronyms()
    class_colour = {objl: palette(i % 20) for i, objl in enumerate(classes)}
    for objl in classes:
        xs = [p[0] for values, g in icons if values[0] == objl for p in g.points]
        ys = [p[1] for values, g in icons if values[0] == objl for p in g.points]
        axes.scatter(xs, ys, s=10, color=class_colour[objl], edgecolors="black", linewidths=0.3, zorder=6)

    corners = [p for _, g in depth_areas + land + boundaries for poly in g.polygons for ring in poly for p in ring]
    corners += [p for _, g in boundaries + lines for line in g.lines for p in line]
    corners += [p[:2] for _, g in soundings + icons for p in g.points]
    if corners:
        xs, ys = [p[0] for p in corners], [p[1] for p in corners]
        margin_x, margin_y = (max(xs) - min(xs)) * 0.02 or 0.01, (max(ys) - min(ys)) * 0.02 or 0.01
        axes.set_xlim(min(xs) - margin_x, max(xs) + margin_x)
        axes.set_ylim(min(ys) - margin_y, max(ys) + margin_y)
        # A degree of longitude is shorter than one of latitude away from the equator.
        mid_latitude = (min(ys) + max(ys)) / 2
        axes.set_aspect(1 / max(math.cos(math.radians(mid_latitude)), 0.05), adjustable="box")
    axes.set_xlabel("longitude (°)")
    axes.set_ylabel("latitude (°)")
    scale = f"1:{chart.scale:,}" if chart.scale else "scale unknown"
    axes.set_title(f"{Path(chart.name.replace(chr(92), '/')).name}  ({scale})")

    legend = [Patch(facecolor=matplotlib.colormaps["Blues"](0.3), label="depth area (darker = deeper)"),
              Patch(facecolor=LAND, edgecolor="#9c8a5c", label="land"),
              Line2D([], [], color=BOUNDARY, lw=0.8, label="area boundary"),
              Line2D([], [], color=LINE, lw=0.8, label="line feature"),
              Line2D([], [], ls="none", marker="$5$", color="#1f3f7f", label="sounding")]
    legend += [Line2D([], [], ls="none", marker="o", markersize=5, markerfacecolor=class_colour[objl],
                      markeredgecolor="black", label=acronyms.get(objl, f"OBJL {objl}")) for objl in classes[:16]]
    axes.legend(handles=legend, loc="upper left", bbox_to_anchor=(1.01, 1.0), fontsize=7, frameon=False)
    figure.tight_layout()
    figure.savefig(out, dpi=dpi)
    plt.close(figure)
