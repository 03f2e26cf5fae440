"""Connection strings as libpq reads them: what is printed of a target and the password it carries."""

from __future__ import annotations

import subprocess
import sys

import pytest

from keelson import database

# target -> (printed, password); a keyword string prints in libpq's order of keywords.
TARGETS = {
    "charts.sqlite": ("charts.sqlite", ""),
    "host=db.example dbname=charts": ("dbname=charts host=db.example", ""),
    "host=db.example password=secret dbname=charts": ("dbname=charts host=db.example", "secret"),
    "host = db.example  dbname=charts password = 'two words'": ("dbname=charts host=db.example", "two words"),
    r"dbname='my charts' password='it\'s' user=o\'neil": (r"user='o\'neil' dbname='my charts'", "it's"),
    "dbname=charts password=": ("dbname=charts", ""),
    "postgresql://reader:secret@db.example:5433/charts": ("postgresql://reader@db.example:5433/charts", "secret"),
    "postgresql://reader@db.example/charts?password=secret&sslmode=disable":
        ("postgresql://reader@db.example/charts?sslmode=disable", "secret"),
    "postgres://reader:p%40ss@db.example/charts": ("postgres://reader@db.example/charts", "p@ss"),
}


@pytest.mark.parametrize("target", list(TARGETS))
def test_targets_print_without_their_password(target):
    printed, password = TARGETS[target]
    assert database.printable_target(target) == printed
    assert database.password_of(target) == password
    if database.is_postgres_target(target) and password:
        assert password not in database.printable_target(target)


def test_the_package_reads_databases_without_loading_the_tile_module_at_import():
    code = "import sys, keelson.database, keelson.serve, keelson.cli; print('keelson._tiles' in sys.modules)"
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert result.stdout.strip() == "False", result.stderr
