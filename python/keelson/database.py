"""Read access to a converted database, SpatiaLite file or PostgreSQL/PostGIS: registered charts and layer tables.

A target that is a postgresql:// (or postgres://) URI or a libpq keyword string ("host=... dbname=...") is a
PostgreSQL database, read through psycopg; anything else is a SpatiaLite file: the converter's own rule, asked
of the extension module, which also reads connection strings with libpq's own parser. The functions below take
either connection, as `connect` returns it.
"""

from __future__ import annotations

import re
import sqlite3
from dataclasses import dataclass
from pathlib import Path
from urllib.parse import parse_qsl, urlencode, urlsplit, urlunsplit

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


def is_postgres_target(target: str | Path) -> bool:
    """True when `target` names a PostgreSQL database, by the rule the converter and the tile reader share."""
    from keelson._tiles import is_postgres_target as rule

    return rule(str(target))


def _conninfo(text: str) -> list[tuple[str, str]]:
    """The keywords and values libpq reads from a connection string; [] when it cannot read it."""
    from keelson._tiles import conninfo

    return conninfo(text) or []


def _keyword_value(value: str) -> str:
    """A value as a libpq keyword string writes it: quoted where it is empty or holds a space, quote or
    backslash."""
    if value and not any(c.isspace() or c in "'\\" for c in value):
        return value
    return "'" + value.replace("\\", "\\\\").replace("'", "\\'") + "'"


def printable_target(target: str | Path) -> str:
    """The target as it may be printed: a URI without its password, a keyword string without password=."""
    text = str(target)
    if not is_postgres_target(text):
        return text
    if text.startswith(("postgresql://", "postgres://")):
        parts = urlsplit(text)
        netloc = parts.netloc
        if "@" in netloc:
            user, host = netloc.rsplit("@", 1)
            netloc = user.split(":", 1)[0] + "@" + host
        query = urlencode([(k, v) for k, v in parse_qsl(parts.query, keep_blank_values=True) if k != "password"])
        return urlunsplit((parts.scheme, netloc, parts.path, query, parts.fragment))
    return " ".join(f"{key}={_keyword_value(value)}" for key, value in _conninfo(text) if key != "password")


def password_of(target: str | Path) -> str:
    """The password a PostgreSQL connection string carries, as libpq reads it; "" when none."""
    return dict(_conninfo(str(target))).get("password", "")


def is_postgres(db) -> bool:
    return not isinstance(db, sqlite3.Connection)


def connect(target: str | Path):
    """Opens an existing database read-only: a sqlite3 connection, or a psycopg one for a PostgreSQL target."""
    if is_postgres_target(target):
        import psycopg

        db = psycopg.connect(str(target), autocommit=True, connect_timeout=10)
        db.read_only = True
        return db
    uri = Path(target).resolve().as_uri() + "?mode=ro"
    return sqlite3.connect(uri, uri=True)


def _table_names(db) -> list[str]:
    if is_postgres(db):
        return [name for (name,) in db.execute(
            "SELECT tablename FROM pg_tables WHERE schemaname = current_schema()")]
    return [name for (name,) in db.execute("SELECT name FROM sqlite_master WHERE type = 'table'")]


def layer_tables(db) -> list[str]:
    """Layer tables in the order the converter creates them, then any tiled ones."""
    layers = [name for name in _table_names(db) if _LAYER_NAME.match(name)]

    def order(name: str) -> tuple[int, str]:
        prefix = next(p for p in LAYER_PREFIXES if name.startswith(p) and name[len(p):].isdigit())
        return LAYER_PREFIXES.index(prefix), name

    return sorted(layers, key=order)


def charts(db) -> list[ChartEntry]:
    if "CHART_FILE_NAME" not in _table_names(db):
        return []
    rows = db.execute('SELECT "CHART_UID", "CHART_NAME", "CHART_SCALE", "CHART_LEVEL" FROM "CHART_FILE_NAME"'
                      ' ORDER BY "CHART_UID"')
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
    sizes: tuple[int, ...] = ()  # each file's length in bytes; () when not recorded
    crcs: tuple[str, ...] = ()   # each file's CRC-32, eight hexadecimal digits; () when not recorded
    complete: bool = True    # False when the chart reported failures while it was read

    @property
    def applied(self) -> range:
        return range(self.base_update + 1, self.update + 1)


def editions(db) -> dict[int, ChartEdition]:
    """CHART_UID -> edition, for the charts converted with their editions recorded. Columns are read by name: a
    table written before FILE_SIZES, FILE_CRCS and COMPLETE existed reads without them."""
    if "CHART_EDITION" not in _table_names(db):
        return {}
    cursor = db.execute('SELECT * FROM "CHART_EDITION"')
    names = [column[0] for column in cursor.description]
    result = {}
    for values in cursor.fetchall():
        row = dict(zip(names, values))
        files = tuple((row["FILES"] or "").splitlines())
        sizes = tuple((row.get("FILE_SIZES") or "").splitlines())
        crcs = tuple((row.get("FILE_CRCS") or "").splitlines())
        recorded = len(sizes) == len(crcs) == len(files) and all(size.isdigit() for size in sizes)
        result[row["CHART_UID"]] = ChartEdition(
            row["EDTN"], row["UPDN"], row["BASE_UPDN"], row["BASE_ISDT"] or "", row["UPDN_ISDT"] or "",
            row["UADT"] or "", files, tuple(int(size) for size in sizes) if recorded else (),
            crcs if recorded else (), row.get("COMPLETE") != 0)
    return result


def rows_per_chart(db, table: str) -> dict[int, int]:
    # Table names come from the catalogue and match _LAYER_NAME, so quoting them is safe.
    return dict(db.execute(f'SELECT "CHARTID", count(*) FROM "{table}" GROUP BY "CHARTID"').fetchall())


def empty_layer_tables(db) -> set[str]:
    """The layer tables that hold no row (one probe each, whatever their size)."""
    return {table for table in layer_tables(db)
            if not db.execute(f'SELECT EXISTS (SELECT 1 FROM "{table}")').fetchone()[0]}


def row_counts(db) -> dict[str, int]:
    return {table: db.execute(f'SELECT count(*) FROM "{table}"').fetchone()[0]
            for table in layer_tables(db)}


def chart_rows(db, table: str, columns: list[str], chart_uid: int) -> list[tuple]:
    """`columns` and the geometry (SpatiaLite blob, or ISO WKB from PostGIS) of a chart's rows of `table`."""
    selected = ", ".join(f'"{column}"' for column in columns)
    if is_postgres(db):
        query = f'SELECT {selected}, ST_AsBinary("Geometry") FROM "{table}" WHERE "CHARTID" = %s'
    else:
        query = f'SELECT {selected}, "Geometry" FROM "{table}" WHERE "CHARTID" = ?'
    return db.execute(query, (chart_uid,)).fetchall()
