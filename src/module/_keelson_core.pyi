"""C++ Core for S-57 ENC to Vector DB translation"""

from typing import Sequence

def process_charts(db_path: str, chart_files: Sequence[str], resource_folder: str = "") -> None:
    """Parse S-57 files and output to a SpatiaLite database

    Converts each S-57 cell of `chart_files`, in order, into the SpatiaLite
    database at `db_path` (created if missing, extended otherwise).
    `resource_folder` names the folder of the S-57 catalogue files
    s57objectclasses.csv and s57attributes.csv, for example "/usr/share/gdal/".
    Progress and failures are printed; a chart that fails is reported and the
    run goes on. A plain str as `chart_files` raises TypeError.
    """
