"""Charts worked on at once (`jobs`) and the GIL: a run with several charts read while one is written gives what
a run that reads each at its turn gives, line for line and row for row, and other Python threads run while it
works."""

import re
import threading

import _keelson_core
import db_dump
import pytest
from conftest import CELL_NAMES, GDAL_DATA, OVERLAP_CELL, cell_path


def converted(target, jobs: int) -> list[tuple]:
    """The run's lines and chart results, in order."""
    seen = []

    def on_event(event):
        if event["event"] == "line":
            # The database's name aside, which tells the runs apart.
            text = re.sub(r"jobs_\w+", "DB", event["text"].replace(str(target), "DB"))
            seen.append(("line", event["level"], event["chart"], event["stream"], text))
        elif event["event"] == "chart_finished":
            result = event["result"]
            seen.append(("finished", result["index"], result["status"], result["edition"], result["update"],
                         result["rows"]))

    charts = [str(cell_path(name)) for name in (*CELL_NAMES, OVERLAP_CELL)]
    _keelson_core.process_charts(str(target), charts, GDAL_DATA, apply_updates=True, on_event=on_event, jobs=jobs)
    return seen


@pytest.mark.parametrize("target", ["spatialite", "postgis"])
def test_every_count_of_jobs_gives_the_one_at_a_time_run(target, tmp_path, request):
    def database(name):
        if target == "spatialite":
            return tmp_path / f"{name}.sqlite"
        postgis = request.getfixturevalue("postgis")
        return postgis.uri_for(postgis.new_database(f"jobs_{name}"))

    def dump(db):
        if target == "spatialite":
            return db_dump.chart_names(db), db_dump.canonical_spatialite(db)
        import psycopg

        with psycopg.connect(db) as connection:
            uids = dict(connection.execute('SELECT "CHART_UID", "CHART_NAME" FROM "CHART_FILE_NAME"').fetchall())
        return uids, db_dump.canonical_postgis(db)

    one_db = database("one")
    one = converted(one_db, 1)
    for jobs in (2, 4):
        many_db = database(f"many{jobs}")
        assert converted(many_db, jobs) == one, f"jobs={jobs}"
        assert dump(many_db) == dump(one_db), f"jobs={jobs}"


def test_other_python_threads_run_while_the_converter_works(tmp_path):
    counted = 0
    running = threading.Event()
    stop = threading.Event()

    def count():
        nonlocal counted
        running.set()
        while not stop.is_set():
            counted += 1

    thread = threading.Thread(target=count)
    thread.start()
    try:
        running.wait()
        before = counted
        # No callback: nothing of Python runs on the calling thread during the run.
        _keelson_core.process_charts(str(tmp_path / "gil.sqlite"), [str(cell_path("US5BOSCD"))], GDAL_DATA)
        during = counted - before
    finally:
        stop.set()
        thread.join()
    assert during > 0


def test_an_interruption_stops_every_writer_and_leaves_whole_charts(postgis, tmp_path):
    """Several writers into PostGIS stopped once the first chart is in: each rolls back the chart it was writing;
    the charts reported finished are the charts in the database, each whole."""
    reference = postgis.uri_for(postgis.new_database("jobs_whole"))
    converted(reference, 1)
    uri = postgis.uri_for(postgis.new_database("jobs_stopped"))
    # The smallest chart first: the others are being written when it is in.
    charts = [str(cell_path(name)) for name in (OVERLAP_CELL, *CELL_NAMES)]
    stop = threading.Event()
    finished = []

    def on_event(event):
        if event["event"] == "chart_finished":
            finished.append(event["result"]["path"])
            stop.set()

    _keelson_core.process_charts(uri, charts, GDAL_DATA, apply_updates=True, on_event=on_event, jobs=4,
                                 interrupted=stop.is_set)
    whole = db_dump.canonical_postgis(reference)
    written = db_dump.canonical_postgis(uri)
    import psycopg

    with psycopg.connect(uri) as connection:
        names = {row[0] for row in connection.execute('SELECT "CHART_NAME" FROM "CHART_FILE_NAME"')}
    assert names == set(finished) and 1 <= len(finished) < len(charts)
    for table, rows in written.items():
        assert rows == [row for row in whole[table] if row[0] in names], table
