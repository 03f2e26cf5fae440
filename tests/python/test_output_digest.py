"""Every row the conversion writes, pinned: a canonical dump of each table, hashed.

Each run below converts its cells into a fresh database; every layer table is dumped in a fixed
order (CHARTID, RCID, then insertion order) with its columns as declared, PK_UID left out, text and
numbers type-tagged and geometry blobs in hex, and hashed with SHA-256. The registry table (chart
names as file names, the folders differ between machines), the coverage table (CHART_COVERAGE) and
the schema of the layer and coverage tables (table and index statements, geometry column
registrations) are hashed the same way. The digests in output_digests.json were taken from a
known-good build; any change to a written row, to the registry or to the schema fails here,
whatever the change was meant to speed up.

After a deliberate change of the output, write new digests (and say why in the commit):

    python3.11 tests/python/test_output_digest.py --update
"""

from __future__ import annotations

import hashlib
import json
import sqlite3
import sys
import tempfile
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
from conftest import CELL_NAMES, GDAL_DATA, SAMPLE_CELL, cell_files  # noqa: E402

DIGESTS_FILE = Path(__file__).resolve().parent / "output_digests.json"

LAYER_TABLES = [
    "AREA_COMMON_A_10", "AREA_COMMON_L_10", "AREA_COMMON_M_10", "LINE_COMMON_ML_10",
    "POINT_COMMON_ICON_10", "POINT_SOUNDG_10", "AREA_DEPARE_10", "AREA_LNDARE_10",
    "AREA_DRGARE_10", "AREA_OBSTRN_10",
]


def runs() -> dict[str, list[Path]]:
    """Run name -> the chart files converted, in order, into one fresh database."""
    cells = {cell: cell_files(cell) for cell in CELL_NAMES}
    table = {"sample": [SAMPLE_CELL]}
    # Each cell with its update files (each file is a chart of its own: RUIN values, shared tables).
    table.update({f"{cell}-with-updates": files for cell, files in cells.items()})
    # Three different cells in one run: CHARTIDs and shared tables across cells.
    table["three-cells"] = [files[0] for files in cells.values()]
    return table


def canonical(value) -> str:
    if value is None:
        return "N"
    if isinstance(value, int):
        return f"i{value}"
    if isinstance(value, float):
        return f"r{value!r}"
    if isinstance(value, str):
        return "t" + json.dumps(value, ensure_ascii=True)
    return "b" + bytes(value).hex()


def table_digest(db: sqlite3.Connection, sql: str) -> dict:
    digest = hashlib.sha256()
    rows = 0
    for row in db.execute(sql):
        digest.update(("|".join(canonical(value) for value in row) + "\n").encode())
        rows += 1
    return {"rows": rows, "sha256": digest.hexdigest()}


def dump_digests(db_path: Path) -> dict:
    db = sqlite3.connect(db_path)
    try:
        present = {row[0] for row in db.execute("SELECT name FROM sqlite_master WHERE type = 'table'")}
        result = {}
        for table in LAYER_TABLES:
            if table not in present:
                result[table] = None
                continue
            columns = [row[1] for row in db.execute(f"PRAGMA table_info({table})") if row[1] != "PK_UID"]
            quoted = ", ".join(f'"{column}"' for column in columns)
            result[table] = table_digest(db, f"SELECT {quoted} FROM {table} ORDER BY CHARTID, RCID, PK_UID")
        # The registered name is the cell's path as given; only its file name is the same everywhere.
        db.create_function("file_name", 1, lambda path: path.rsplit("/", 1)[-1] if path else path)
        result["CHART_FILE_NAME"] = table_digest(
            db, "SELECT CHART_UID, file_name(CHART_NAME), CHART_SCALE, CHART_LEVEL, DSNM FROM CHART_FILE_NAME"
                " ORDER BY CHART_UID")
        result["CHART_COVERAGE"] = table_digest(
            db, "SELECT CHARTID, CSCL, INTU, SOURCE, Geometry FROM CHART_COVERAGE ORDER BY CHARTID")
        names = ", ".join(f"'{table}'" for table in [*LAYER_TABLES, "CHART_COVERAGE"])
        result["schema"] = table_digest(
            db,
            "SELECT type, name, tbl_name, sql FROM sqlite_master"
            f" WHERE tbl_name IN ({names}, 'CHART_FILE_NAME') AND type IN ('table', 'index')"
            " ORDER BY type, name",
        )
        result["geometry_columns"] = table_digest(
            db,
            "SELECT f_table_name, f_geometry_column, geometry_type, coord_dimension, srid,"
            f" spatial_index_enabled FROM geometry_columns WHERE f_table_name IN ({names.lower()})"
            " ORDER BY f_table_name",
        )
        return result
    finally:
        db.close()


def convert(db_path: Path, files: list[Path]) -> None:
    import _keelson_core

    _keelson_core.process_charts(str(db_path), [str(f) for f in files], GDAL_DATA)


def run_digests(name: str, files: list[Path], folder: Path) -> dict:
    db_path = folder / f"{name}.sqlite"
    convert(db_path, files)
    return dump_digests(db_path)


def stored_digests() -> dict:
    return json.loads(DIGESTS_FILE.read_text())


@pytest.mark.parametrize("name", sorted(runs()))
def test_written_rows_match_the_stored_digests(name, tmp_path, capfd):
    expected = stored_digests()
    assert name in expected, f"no stored digests for run {name}: run this file with --update"
    files = runs()[name]
    assert [f.name for f in files] == expected[name]["files"], "the run's cells changed"
    actual = run_digests(name, files, tmp_path)
    capfd.readouterr()  # the conversion's progress lines
    differing = {
        table: {"expected": expected[name]["tables"].get(table), "actual": digest}
        for table, digest in actual.items()
        if expected[name]["tables"].get(table) != digest
    }
    assert not differing, f"{name}: tables whose rows changed: {json.dumps(differing, indent=1)}"


def main() -> int:
    if sys.argv[1:] != ["--update"]:
        print(__doc__)
        return 2
    available = runs()
    result = {}
    with tempfile.TemporaryDirectory() as folder:
        for name, files in sorted(available.items()):
            result[name] = {"files": [f.name for f in files],
                            "tables": run_digests(name, files, Path(folder))}
    DIGESTS_FILE.write_text(json.dumps(result, indent=1, sort_keys=True) + "\n")
    print(f"wrote {DIGESTS_FILE}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
