"""A throwaway PostgreSQL server with PostGIS for the tests (tools/postgis-server.sh), and fresh databases in it.

The session fixture `postgis` (conftest.py) starts one server for the whole run; each test that writes takes
a database of its own from `PgServer.new_database`, a copy of a template that already has PostGIS.
"""

from __future__ import annotations

import itertools
import os
import subprocess
from dataclasses import dataclass
from pathlib import Path
from urllib.parse import urlsplit

SCRIPT = Path(__file__).resolve().parents[2] / "tools" / "postgis-server.sh"


@dataclass
class PgServer:
    folder: str
    uri: str  # postgresql://keelson:PASSWORD@127.0.0.1:PORT/keelson
    admin: str  # superuser over the cluster's socket, libpq keywords

    _names = itertools.count(1)

    @property
    def password(self) -> str:
        return urlsplit(self.uri).password or ""

    @property
    def port(self) -> int:
        return urlsplit(self.uri).port or 5432

    def uri_for(self, database: str, password: str | None = None) -> str:
        password = self.password if password is None else password
        return f"postgresql://keelson:{password}@127.0.0.1:{self.port}/{database}"

    def keywords_for(self, database: str) -> str:
        return f"host=127.0.0.1 port={self.port} user=keelson password={self.password} dbname={database}"

    def admin_connect(self, database: str = "keelson"):
        import psycopg

        return psycopg.connect(self.admin.replace("dbname=keelson", f"dbname={database}"), autocommit=True)

    def new_database(self, stem: str = "t") -> str:
        """A new, empty database with PostGIS, owned by the test role; its name."""
        name = f"{stem}_{os.getpid()}_{next(self._names)}"
        with self.admin_connect() as db:
            db.execute(f'CREATE DATABASE "{name}" TEMPLATE keelson OWNER keelson')
        return name


def start() -> tuple[PgServer | None, str]:
    """A running server, or None and the one line that says why there is none."""
    try:
        import psycopg  # noqa: F401
    except ImportError:
        return None, "psycopg is not installed (tools/install-deps.sh installs it)"
    try:
        result = subprocess.run(["bash", str(SCRIPT), "start"], capture_output=True, text=True, timeout=180)
    except (OSError, subprocess.SubprocessError) as error:
        return None, f"cannot start a PostgreSQL server: {error}"
    if result.returncode != 0:
        why = (result.stderr.strip().splitlines() or ["unknown reason"])[-1]
        return None, f"cannot start a PostgreSQL server: {why}"
    values = dict(line.split("=", 1) for line in result.stdout.splitlines() if "=" in line)
    return PgServer(values["FOLDER"], values["URI"], values["ADMIN"]), ""


def stop(server: PgServer) -> None:
    subprocess.run(["bash", str(SCRIPT), "stop", server.folder], capture_output=True, timeout=120)
