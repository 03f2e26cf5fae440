"""C++ Core for S-57 ENC to Vector DB translation"""

from typing import Callable, Optional, Sequence

__version__: str

def process_charts(
    db_path: str,
    chart_files: Sequence[str],
    resource_folder: str = "",
    *,
    apply_updates: bool = False,
    on_chart: Optional[Callable[[int], None]] = None,
) -> None:
    """Parse S-57 files and output to a SpatiaLite database

    Converts each S-57 cell of `chart_files`, in order, into the SpatiaLite
    database at `db_path` (created if missing, extended otherwise), or into
    PostGIS when `db_path` is a PostgreSQL connection string (a
    postgresql:// URI or a libpq keyword string; tables created when missing).
    `resource_folder` names the folder of the S-57 catalogue files
    s57objectclasses.csv and s57attributes.csv, for example "/usr/share/gdal/".
    Progress and failures are printed; a chart that fails is reported and the
    run goes on. A plain str as `chart_files` raises TypeError. A signal
    whose Python handler raises (Ctrl-C: KeyboardInterrupt) stops the run
    between charts or layers; the chart being written is rolled back and the
    exception is raised once the database is closed.

    `on_chart`, when given, is called with the index of each entry of
    `chart_files` before the entry is taken on, with everything printed until
    then flushed: what is printed between two calls belongs to the entry of
    the first. An exception it raises stops the run as a signal does.

    With `apply_updates` each base cell (NAME.000) is read with the update
    files beside it (NAME.001, NAME.002, ...) applied in order, and the table
    CHART_EDITION records per chart its edition, the last update applied, the
    issue dates and the files read. Converting again then compares each chart's
    update files (their DSID records only) with that record: a chart at the same
    edition and update is left alone; one with newer updates or a new edition
    has its rows replaced in one transaction (it keeps its CHART_UID); a cell
    cancelled by an update (EDTN 0) has its rows and registry row removed. Each
    such chart ends with one line

        [CHART] WORD edition E update U applied A-B|none was STATE: PATH

    where WORD is added, updated, unchanged or cancelled, and STATE is absent,
    unrecorded or "edition E0 update U0". Without `apply_updates` the cells are
    read as given and update files are not read: a database without
    CHART_EDITION is written as before, one with it is kept current the same
    way, each base cell alone being the state compared.
    """
