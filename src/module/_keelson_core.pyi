"""C++ Core for S-57 ENC to Vector DB translation"""

from typing import Callable, Literal, Optional, Sequence, TypedDict, Union

__version__: str

class ChartResult(TypedDict):
    """How one entry of `chart_files` ended (`on_result`): what its printed lines say, as data."""

    index: int  # in chart_files
    path: str
    # The word of its [CHART] line (added, updated, unchanged, cancelled) when its edition is tracked;
    # "converted" when written without (no [CHART] line); "failed" when nothing of it was written;
    # "skipped" when a later file of the same cell in the list was converted instead (its [WARNING] says which).
    status: Literal["added", "updated", "unchanged", "cancelled", "converted", "failed", "skipped"]
    edition: Optional[int]  # the state it is in now (None when not known)
    update: Optional[int]
    applied: Optional[tuple[int, int]]  # the first and last update applied on top of the base cell
    incomplete: bool  # reading it reported failures: it is read again on the next run
    was: Literal["absent", "unrecorded", "recorded"]  # what the database held before
    was_edition: Optional[int]  # when "recorded"
    was_update: Optional[int]
    # Why a chart at the edition and update the database holds was read again: "files changed",
    # "files unrecorded", "incomplete" or "written before SCAMIN and coverage"; "" otherwise.
    reason: str
    errors: list[str]  # the failure lines printed for it, in order, without their newlines
    warnings: list[str]  # its [WARNING] lines
    rows: dict[str, int]  # rows the writers handed to each layer table, when it was written

class ChartStarted(TypedDict):
    """An entry of `chart_files` is taken on next (`on_event`)."""

    event: Literal["chart_started"]
    index: int  # in chart_files
    path: str

class ChartFinished(TypedDict):
    """An entry of `chart_files` is done (`on_event`): the record `on_result` gets."""

    event: Literal["chart_finished"]
    index: int
    result: ChartResult

class Line(TypedDict):
    """A report line of the run (`on_event`), which is then not printed."""

    event: Literal["line"]
    # "debug" ([DEBUG] lines, "init chart level tables", GDAL's debug messages), "info" (the library
    # versions, [CHART] and [INTERRUPTED] lines), "warning" ([WARNING] lines, GDAL's warnings), "error"
    # ([ERROR] lines, the database's errors, the loader's reports, GDAL's errors), "exception" ([EXCEPTION]).
    level: Literal["debug", "info", "warning", "error", "exception"]
    chart: Optional[int]  # the entry of chart_files it belongs to; None before the first and after the last
    text: str  # as printed, without its newline (GDAL's as its own handler prints them: "ERROR 1: ...")
    stream: Literal["stdout", "stderr"]  # where a call without `on_event` prints it

Event = Union[ChartStarted, ChartFinished, Line]

def process_charts(
    db_path: str,
    chart_files: Sequence[str],
    resource_folder: str = "",
    *,
    apply_updates: bool = False,
    on_chart: Optional[Callable[[int], None]] = None,
    check_crc: bool = True,
    on_result: Optional[Callable[[ChartResult], None]] = None,
    on_event: Optional[Callable[[Event], None]] = None,
    hw_id: Optional[str] = None,
    user_permit: Optional[str] = None,
    m_key: Optional[str] = None,
    permit_files: Sequence[str] = (),
    sa_key: Optional[str] = None,
    jobs: int = 2,
    interrupted: Optional[Callable[[], bool]] = None,
) -> None:
    """Parse S-57 files and output to a SpatiaLite database

    Converts each S-57 cell of `chart_files`, in order, into the SpatiaLite
    database at `db_path` (created if missing, extended otherwise), or into
    PostGIS when `db_path` is a PostgreSQL connection string (a
    postgresql:// URI or a libpq keyword string; tables created when missing).
    `resource_folder` names the folder of the S-57 catalogue files
    s57objectclasses.csv and s57attributes.csv, for example "/usr/share/gdal/".
    Progress and failures are printed (handed to `on_event` when given); a
    chart that fails is reported and the run goes on. A plain str as
    `chart_files` raises TypeError. A signal whose Python handler raises
    (Ctrl-C: KeyboardInterrupt) stops the run between charts or layers; the
    chart being written is rolled back and the exception is raised once the
    database is closed. Pending signals are handled before each callback, not
    within it; the events of the stop (its [INTERRUPTED] line, the end of a
    chart written before it) still follow. `interrupted`, when given, is asked
    at the same points (with the GIL) and stops the run the same way when it
    returns true, without an exception: the flag a signal handler sets.

    The run releases the GIL while it works and takes it only for the
    callbacks and those checks: other Python threads run meanwhile. `jobs`
    charts are worked on at once: the one being written and up to `jobs` - 1
    after it read on threads of their own; 1 reads each chart at its turn.
    Into PostGIS, `jobs` writers write charts at once, each over a connection
    of its own (the charts still register in list order, and the events come
    entry by entry in list order). The lines, events and database are the
    same for every value.

    `on_chart`, when given, is called with the index of each entry of
    `chart_files` before the entry is taken on, with everything printed until
    then flushed: what is printed between two calls belongs to the entry of
    the first. An exception it raises stops the run as a signal does.

    `on_result`, when given, is called with a `ChartResult` when each entry of
    `chart_files` is done (not for the one a signal stops at), with everything
    printed for it flushed: its status word, edition, update and the updates
    applied, whether it is incomplete, what the database held before and why
    it was read again, the failure and warning lines printed for it and the
    rows written per layer. The printed lines are the same with or without
    it. When the database cannot be opened every entry ends "failed" with the
    lines that said why. An exception it raises stops the run as a signal
    does.

    `on_event`, when given, is called with each event of the run, in order, on
    the calling thread: `ChartStarted` where `on_chart` is called,
    `ChartFinished` where `on_result` is, and a `Line` for every line the run
    would print (the converter's, the database's, the loader's reports and
    GDAL's messages on the calling thread), which then is not printed: the
    call prints nothing. A chart's lines come between its start and its end,
    in the order a call without `on_event` prints them on either stream. An
    exception it raises stops the run as a signal does, and no callback is
    called after it.

    With `check_crc` (the default) a cell or update file that an exchange-set
    catalogue lists (CATALOG.031 in its folder or a folder above, whose CATD
    FILE path ends with the file's path below that folder) is checked against
    the CRC-32 listed before anything of it is read: a base cell that fails is
    not converted (the database keeps the chart as it was), an update file that
    fails ends its chain before it; each mismatch is reported with the file and
    both CRCs. A catalogue that cannot be read is reported once and ignored.

    A cell whose DSID record cannot be read is reported and not registered.

    With `apply_updates` each base cell (NAME.000) is read with the update
    files beside it (NAME.001, NAME.002, ...) applied in order, and the table
    CHART_EDITION records per chart its edition, the last update applied, the
    issue dates, the files read with each one's length and CRC-32, and whether
    the chart read cleanly. Converting again then compares each chart's files
    (their DSID records and their bytes) with that record: a chart at the same
    edition and update whose files are byte for byte those recorded, and which
    read cleanly, is left alone; one with newer updates, a new edition, files
    that changed in any way, or that reported failures when it was read, has
    its rows replaced in one transaction (it keeps its CHART_UID); a cell
    cancelled by an update (EDTN 0) has its rows and registry row removed. Each
    such chart ends with one line

        [CHART] WORD edition E update U applied A-B|none[ incomplete] was STATE: PATH

    where WORD is added, updated, unchanged or cancelled; "incomplete" marks a
    chart whose reading reported failures (it is read again on every run until
    it converts cleanly); STATE is absent, unrecorded or "edition E0 update U0",
    the last followed, for a chart updated to the same edition and update, by
    " files changed", " files unrecorded" or " incomplete". Without
    `apply_updates` the cells are read as given and update files are not read:
    a database without CHART_EDITION is written as before, one with it is kept
    current the same way, each base cell alone being the state compared.

    S-63 encrypted cells are read when `hw_id` (the installation's five
    character HW_ID) or `user_permit` with its `m_key` is given. A listed
    cell that is no ISO 8211 file is then taken as encrypted: its signature
    file (the name's third character 1-6 turned into I-N) is checked against
    the data server's key in it, and that key against the scheme
    administrator's public key `sa_key` (IHO.PUB or IHO.CRT; without it a
    warning says the keys are not authenticated); its cell permit, from the
    PERMIT.TXT files of its exchange set (its folder and the two above) and
    `permit_files`, gives the cell keys; the file is decrypted and unzipped
    in memory each time it is read, and read as a plain cell, with its update
    files (each checked the same way) when `apply_updates`. Decrypted bytes
    never reach the disk and are wiped once read. A file that fails is not
    read (a base cell: the database keeps the chart as it was; an update
    file: its chain ends before it), with an [ERROR] line that begins with
    its S-63 message number ("SSE 09: ENC signature is invalid ..."); an
    expired permit converts with an SSE 15 [WARNING]. Catalogue CRCs are
    those of the decrypted files. Encrypted charts are stored and reported
    under their own paths.
    """
