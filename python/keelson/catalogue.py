"""Where the S-57 object class and attribute catalogue (s57objectclasses.csv, s57attributes.csv) is found."""

from __future__ import annotations

import contextlib
import os
import shutil
import subprocess
from pathlib import Path

CATALOGUE_FILES = ("s57objectclasses.csv", "s57attributes.csv")


def holds_catalogue(folder: Path) -> bool:
    return all((folder / name).is_file() for name in CATALOGUE_FILES)


def default_resource_folder() -> Path | None:
    """A folder holding both S-57 catalogue files: GDAL's data folder where it has them."""
    candidates = []
    if os.environ.get("GDAL_DATA"):
        candidates.append(Path(os.environ["GDAL_DATA"]))
    gdal_config = shutil.which("gdal-config")
    if gdal_config:
        with contextlib.suppress(OSError, subprocess.SubprocessError):
            out = subprocess.run([gdal_config, "--datadir"], capture_output=True, text=True, timeout=10)
            if out.returncode == 0 and out.stdout.strip():
                candidates.append(Path(out.stdout.strip()))
    candidates += [Path("/usr/share/gdal"), Path("/usr/local/share/gdal")]
    for folder in candidates:
        if holds_catalogue(folder):
            return folder
    return None
