"""Update files applied into PostGIS as into SpatiaLite: the real chains give the same rows and CHART_EDITION rows
in both, a database kept current through later updates equals a fresh conversion, and a cancelled cell goes."""

from __future__ import annotations

import subprocess
import sys

import pytest

import db_dump
from conftest import CELL_NAMES, cell_files, cell_path

pytestmark = pytest.mark.usefixtures("postgis")

UPDATES_CODE = ("import sys, _keelson_core; "
                "_keelson_core.process_charts(sys.argv[1], sys.argv[3:], sys.argv[2], apply_updates=True)")


def convert(target, charts) -> list[str]:
    result = subprocess.run([sys.executable, "-c", UPDATES_CODE, str(target), db_dump.GDAL_DATA, *map(str, charts)],
                            capture_output=True, text=True, timeout=600)
    assert result.returncode == 0, result.stdout + result.stderr
    return result.stdout.splitlines()


def status_lines(lines: list[str]) -> list[str]:
    return [line for line in lines if line.startswith("[CHART]")]


def spatialite_editions(db_path) -> dict[str, tuple]:
    with db_dump.connect(db_path) as db:
        return {row[0]: tuple(row[1:]) for row in db.execute(
            "SELECT CHART_NAME, EDTN, UPDN, BASE_UPDN, BASE_ISDT, UPDN_ISDT, UADT, FILES"
            " FROM CHART_EDITION JOIN CHART_FILE_NAME USING (CHART_UID)")}


def postgis_editions(uri) -> dict[str, tuple]:
    import psycopg

    with psycopg.connect(uri) as db:
        return {row[0]: tuple(row[1:]) for row in db.execute(
            'SELECT "CHART_NAME", "EDTN", "UPDN", "BASE_UPDN", "BASE_ISDT", "UPDN_ISDT", "UADT", "FILES"'
            ' FROM "CHART_EDITION" JOIN "CHART_FILE_NAME" USING ("CHART_UID")')}


def chart_uids(uri) -> dict[str, int]:
    import psycopg

    with psycopg.connect(uri) as db:
        return dict(db.execute('SELECT "CHART_NAME", "CHART_UID" FROM "CHART_FILE_NAME"').fetchall())


def chain_folder(root, name, last_update):
    """A folder holding the cell `name` with its update files up to `last_update` (links to tests/data)."""
    folder = root / name
    folder.mkdir(parents=True, exist_ok=True)
    for path in cell_files(name)[:last_update + 1]:
        link = folder / path.name
        if not link.exists():
            link.symlink_to(path)
    return folder / f"{name}.000"


def test_the_real_chains_give_the_same_rows_and_editions_as_spatialite(postgis, tmp_path):
    cells = [cell_path(name) for name in CELL_NAMES]
    sqlite_path = tmp_path / "updated.sqlite"
    sqlite_lines = convert(sqlite_path, cells)
    uri = postgis.uri_for(postgis.new_database("chains"))
    pg_lines = convert(uri, cells)

    assert status_lines(pg_lines) == status_lines(sqlite_lines)
    assert len(status_lines(pg_lines)) == len(cells) and all(" added " in line for line in status_lines(pg_lines))
    expected = db_dump.canonical_spatialite(sqlite_path)
    got = db_dump.canonical_postgis(uri)
    for table in [*db_dump.LAYER_TABLES, "CHART_COVERAGE"]:
        assert got[table] == expected[table], table
    assert postgis_editions(uri) == spatialite_editions(sqlite_path)

    again = convert(uri, cells)
    assert [line.split()[1] for line in status_lines(again)] == ["unchanged"] * len(cells)
    assert db_dump.canonical_postgis(uri) == got


def state_of(line: str) -> str:
    """"edition E update U" of a [CHART] line."""
    return " ".join(line.split()[2:6])


def test_a_database_at_update_2_brought_to_update_5_equals_a_fresh_conversion(postgis, tmp_path):
    # The same runs into SpatiaLite and PostGIS: the same [CHART] lines and rows at every step.
    kept = postgis.uri_for(postgis.new_database("kept"))
    kept_sqlite = tmp_path / "kept.sqlite"
    base = chain_folder(tmp_path, "US5BOSCD", 2)
    first = status_lines(convert(kept, [base]))
    assert first == status_lines(convert(kept_sqlite, [base]))
    assert len(first) == 1 and first[0].startswith("[CHART] added ") and first[0].endswith(f"was absent: {base}")
    uid = chart_uids(kept)[str(base)]

    chain_folder(tmp_path, "US5BOSCD", 5)
    second = status_lines(convert(kept, [base]))
    assert second == status_lines(convert(kept_sqlite, [base]))
    assert len(second) == 1 and second[0].split()[1] in ("updated", "unchanged"), second
    assert chart_uids(kept) == {str(base): uid}
    got = db_dump.canonical_postgis(kept)
    assert got == db_dump.canonical_spatialite(kept_sqlite)
    assert postgis_editions(kept) == spatialite_editions(kept_sqlite)

    fresh = postgis.uri_for(postgis.new_database("fresh"))
    convert(fresh, [base])
    assert got == db_dump.canonical_postgis(fresh)
    assert postgis_editions(kept) == postgis_editions(fresh)


def state_of(line: str) -> str:
    """"edition E update U" of a [CHART] line."""
    return " ".join(line.split()[2:6])


def test_a_new_edition_replaces_the_rows_under_the_chart_uid_in_one_transaction(postgis, tmp_path):
    # One cell re-issued as a later edition with other content: US1AK90M (edition 17), then US4MD81M's
    # base cell (edition 31) under US1AK90M's DSNM.
    uri = postgis.uri_for(postgis.new_database("replaced"))
    cell = tmp_path / "CHART" / "CHART.000"
    cell.parent.mkdir()
    cell.write_bytes(cell_path("US1AK90M").read_bytes())
    first = status_lines(convert(uri, [cell]))
    assert first == [f"[CHART] added edition 17 update 0 applied none was absent: {cell}"]
    uid = chart_uids(uri)[str(cell)]
    at_17 = db_dump.canonical_postgis(uri)

    db_dump.another_cell(cell_path("US4MD81M"), cell, "US1AK90M.000")  # the same cell, re-issued
    # A replacement that fails part-way (a layer table locked past the statement timeout) is rolled back
    # whole: the earlier rows and edition stay.
    blocker = postgis.admin_connect(uri.rsplit("/", 1)[1])
    try:
        blocker.execute("BEGIN")
        blocker.execute('LOCK TABLE "AREA_COMMON_M_10" IN ACCESS EXCLUSIVE MODE')
        failed = convert(uri + "?options=-c%20statement_timeout%3D1500", [cell])
    finally:
        blocker.execute("ROLLBACK")
        blocker.close()
    assert status_lines(failed) == [], failed
    assert any("AREA_COMMON_M_10" in line and "rolled back" in line for line in failed), failed
    assert db_dump.canonical_postgis(uri) == at_17
    assert [edition[0] for edition in postgis_editions(uri).values()] == [17]

    second = status_lines(convert(uri, [cell]))
    assert second == [f"[CHART] updated edition 31 update 0 applied none was edition 17 update 0: {cell}"]
    assert chart_uids(uri) == {str(cell): uid}
    fresh = postgis.uri_for(postgis.new_database("fresh31"))
    convert(fresh, [cell])
    got = db_dump.canonical_postgis(uri)
    assert got == db_dump.canonical_postgis(fresh) and got != at_17
    assert postgis_editions(uri) == postgis_editions(fresh)
    assert status_lines(convert(uri, [cell])) == [
        f"[CHART] unchanged edition 31 update 0 applied none was edition 31 update 0: {cell}"]


def cancelling_update(source, target):
    """`source`, an update file, with its DSID's EDTN made 0: the update that cancels the cell."""
    data = bytearray(source.read_bytes())
    name = source.name.encode() + b"\x1f"
    at = data.index(name) + len(name)
    end = data.index(b"\x1f", at)
    data[at:end] = b"0" * (end - at)
    target.write_bytes(bytes(data))


def test_a_cancelled_cell_is_removed_with_its_registry_and_edition_rows(postgis, tmp_path):
    uri = postgis.uri_for(postgis.new_database("cancel"))
    kept = chain_folder(tmp_path, "US1AK90M", 0)
    cancelled = chain_folder(tmp_path, "US4MD81M", 1)
    first = status_lines(convert(uri, [kept, cancelled]))
    kept_state, cancelled_state = state_of(first[0]), state_of(first[1])
    kept_rows = {table: [row for row in rows if row[0] == str(kept)]
                 for table, rows in db_dump.canonical_postgis(uri).items()}

    cancelling_update(cell_files("US4MD81M")[2], cancelled.parent / "US4MD81M.002")
    lines = convert(uri, [kept, cancelled])
    assert status_lines(lines) == [
        f"[CHART] unchanged {kept_state} applied none was {kept_state}: {kept}",
        f"[CHART] cancelled edition 0 update 0 applied none was {cancelled_state}: {cancelled}"]
    assert chart_uids(uri).keys() == {str(kept)}
    assert postgis_editions(uri).keys() == {str(kept)}
    assert db_dump.canonical_postgis(uri) == kept_rows
