"""Read access to a converted database: registered charts and layer tables."""

from __future__ import annotations

import re
import sqlite3
from dataclasses import dataclass
from pathlib import Path

LAYER_PREFIXES = (
    "AREA_COMMON_A_", "AREA_COMMON_L_", "AREA_COMMON_M_", "LINE_COMMON_ML_",
    "POINT_COMMON_ICON_", "POINT_SOUNDG_", "AREA_DEPARE_", "AREA_LNDARE_",
    "AREA_DRGARE_", "AREA_OBSTRN_", "AREA_DEPARE_TILED_", "AREA_LNDARE_TILED_",
)
_LAYER_NAME = re.compile(r"^(%s)\d+$" % "|".join(LAYER_PREFIXES))


@dataclass(frozen=True)
class ChartEntry:
    uid: int
    name: str
    scale: int | None
    level: int | None


def connect(path: str | Path) -> sqlite3.Connection:
    """Opens an existing database read-only."""
    uri = Path(path).resolve().as_uri() + "?mode=ro"
    return sqlite3.connect(uri, uri=True)


def layer_tables(db: sqlite3.Connection) -> list[str]:
    """Layer tables in the order the converter creates them, then any tiled ones."""
    names = [name for (name,) in db.execute("SELECT name FROM sqlite_master WHERE type = 'table'")]
    layers = [name for name in names if _LAYER_NAME.match(name)]

    def order(name: str) -> tuple[int, str]:
        prefix = next(p for p in LAYER_PREFIXES if name.startswith(p) and name[len(p):].isdigit())
        return LAYER_PREFIXES.index(prefix), name

    return sorted(layers, key=order)


def charts(db: sqlite3.Connection) -> list[ChartEntry]:
    if not db.execute("SELECT 1 FROM sqlite_master WHERE name = 'CHART_FILE_NAME'").fetchone():
        return []
    rows = db.execute(
        "SELECT CHART_UID, CHART_NAME, CHART_SCALE, CHART_LEVEL FROM CHART_FILE_NAME ORDER BY CHART_UID")
    return [ChartEntry(*row) for row in rows]


@dataclass(frozen=True)
class ChartEdition:
    """Where a chart stands in its S-57 update chain (the converter's CHART_EDITION row)."""

    edition: int             # EDTN of the base cell
    update: int              # UPDN of the last update applied (the base cell's own when none)
    base_update: int         # UPDN of the base cell: updates base_update+1 .. update were applied
    base_issue_date: str     # ISDT of the base cell
    update_issue_date: str   # ISDT of the last update applied, "" when none
    application_date: str    # UADT of the base cell
    files: tuple[str, ...]   # the base cell, then the update files applied

    @property
    def applied(self) -> range:
        return range(self.base_update + 1, self.update + 1)


def editions(db: sqlite3.Connection) -> dict[int, ChartEdition]:
    """CHART_UID -> edition, for the charts converted with their editions recorded."""
    if not db.execute("SELECT 1 FROM sqlite_master WHERE name = 'CHART_EDITION'").fetchone():
        return {}
    rows = db.execute("SELECT CHART_UID, EDTN, UPDN, BASE_UPDN, BASE_ISDT, UPDN_ISDT, UADT, FILES"
                      " FROM CHART_EDITION")
    return {uid: ChartEdition(edition, update, base_update, base_isdt or "", update_isdt or "", uadt or "",
                              tuple((files or "").splitlines()))
            for uid, edition, update, base_update, base_isdt, update_isdt, uadt, files in rows}


def rows_per_chart(db: sqlite3.Connection, table: str) -> dict[int, int]:
    # Table names come from sqlite_master and match _LAYER_NAME, so quoting them is safe.
    return dict(db.execute(f'SELECT CHARTID, count(*) FROM "{table}" GROUP BY CHARTID'))


def row_counts(db: sqlite3.Connection) -> dict[str, int]:
    return {table: db.execute(f'SELECT count(*) FROM "{table}"').fetchone()[0]
            for table in layer_tables(db)}
