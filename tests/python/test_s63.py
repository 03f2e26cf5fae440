"""S-63 encrypted charts: permits, signatures and decryption in memory, on exchange sets the tests make from the
NOAA set in tests/data (s63.py): the encrypted set converts to exactly the rows of the plain one, each fault is
refused with its S-63 message (SSE number), and no decrypted byte reaches the disk."""

from __future__ import annotations

import json
import os
import subprocess
import sys
import threading
from pathlib import Path

import pytest

import db_dump
from conftest import CELLS_DIR, GDAL_DATA

# The fixtures encrypt with cryptography's Blowfish (tools/install-deps.sh installs it); on CI its absence fails.
if os.environ.get("CI") != "true":
    pytest.importorskip("cryptography.hazmat.decrepit.ciphers.algorithms", reason="cryptography's Blowfish missing")
import s63  # noqa: E402

PLAIN_SET = CELLS_DIR / "exchange-sets" / "US5BOSCD" / "ENC_ROOT"
CELL = "US5BOSCD"
# The catalogue's CRCS of the cell and its update files (those of the decrypted files).
LISTED = ["B904F9BE", "5555AD03", "E447970A", "49388B10", "880C7AA5", "63FAF724"]

CONVERT_CODE = ("import json, sys, _keelson_core; "
                "_keelson_core.process_charts(sys.argv[1], sys.argv[3:], sys.argv[2], apply_updates=True, "
                "**json.loads(sys.stdin.read()))")


def convert(target, charts, temporary: Path | None = None, **s63_keywords) -> list[str]:
    """process_charts with update files applied in a child interpreter; its lines, both streams."""
    environment = dict(os.environ)
    if temporary is not None:
        environment["TMPDIR"] = str(temporary)
    result = subprocess.run([sys.executable, "-c", CONVERT_CODE, str(target), GDAL_DATA, *map(str, charts)],
                            input=json.dumps(s63_keywords), capture_output=True, text=True, timeout=600,
                            env=environment)
    assert result.returncode == 0, result.stdout + result.stderr
    return (result.stdout + result.stderr).splitlines()


def report_lines(lines: list[str]) -> list[str]:
    return [line for line in lines if line.startswith(("[CHART]", "[ERROR]", "[WARNING]"))]


def layer_rows(dump: dict) -> dict:
    """canonical_* rows without the chart's name (the path it was read from)."""
    return {table: [row[1:] for row in rows] for table, rows in dump.items()}


def keys(made, hw_id=s63.HW_ID) -> dict:
    return {"hw_id": hw_id, "sa_key": str(made.sa_key)}


class FolderWatch:
    """Every file that appears below the folders while it runs (polled), so a file written and removed again
    during a conversion is seen too."""

    def __init__(self, *folders: Path):
        self.folders = folders
        self.before = self.listing()
        self.seen: set[Path] = set()
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.poll, daemon=True)

    def listing(self) -> set[Path]:
        return {path for folder in self.folders for path in folder.rglob("*")}

    def poll(self):
        while not self.stop.is_set():
            self.seen |= self.listing()
            self.stop.wait(0.005)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()
        self.seen |= self.listing()

    def new(self) -> set[Path]:
        return self.seen - self.before


def test_the_iho_user_permit_is_reproduced_and_read_back():
    from keelson import _s63

    assert _s63.user_permit(s63.HW_ID, s63.M_KEY, s63.M_ID) == "66B5CBFDF7E4139D5B6086C23130"
    assert _s63.hw_id_of("66B5CBFDF7E4139D5B6086C23130", s63.M_KEY) == s63.HW_ID
    with pytest.raises(ValueError, match="SSE 17"):
        _s63.hw_id_of("66B5CBFDF7E4139D5B6086C33130", s63.M_KEY)  # its CRC-32 changed


def test_the_encrypted_set_converts_to_the_plain_rows_and_nothing_decrypted_reaches_the_disk(tmp_path):
    made = s63.make_set(tmp_path / "s63", PLAIN_SET, CELL, updates=5)
    plain_db = tmp_path / "plain.sqlite"
    plain = convert(plain_db, [PLAIN_SET / CELL / f"{CELL}.000"])

    work = tmp_path / "work"
    temporary = tmp_path / "tmp"
    work.mkdir()
    temporary.mkdir()
    encrypted_db = work / "encrypted.sqlite"
    with FolderWatch(tmp_path / "s63", work, temporary) as watch:
        lines = convert(encrypted_db, [made.base], temporary, user_permit="66B5CBFDF7E4139D5B6086C23130",
                        m_key=s63.M_KEY, sa_key=str(made.sa_key))
    # Shown, reported and registered under its own path.
    assert report_lines(lines) == [f"[CHART] added edition 4 update 5 applied 1-5 was absent: {made.base}"]
    assert report_lines(plain)[0].startswith("[CHART] added edition 4 update 5 applied 1-5 was absent: ")
    # Only the database (and SQLite's journal beside it) appeared; nothing in the temporary folder.
    assert {path.name for path in watch.new()} <= {"encrypted.sqlite", *(f"encrypted.sqlite-{end}" for end in ("journal", "wal", "shm"))}
    assert layer_rows(db_dump.canonical_spatialite(encrypted_db)) == layer_rows(db_dump.canonical_spatialite(plain_db))
    assert list(db_dump.chart_names(encrypted_db).values()) == [str(made.base)]
    with db_dump.connect(encrypted_db) as db:
        # The catalogue's CRCs are those of the decrypted files, and they were checked.
        assert db.execute("SELECT FILE_CRCS, COMPLETE FROM CHART_EDITION").fetchall() == [("\n".join(LISTED), 1)]

    # Converting again leaves the chart as it is: the decrypted files are the same files.
    again = convert(encrypted_db, [made.base], **keys(made))
    assert [line.split()[1] for line in report_lines(again) if line.startswith("[CHART]")] == ["unchanged"]


def test_the_encrypted_set_converts_into_postgis_as_into_spatialite(postgis, tmp_path):
    made = s63.make_set(tmp_path / "s63", PLAIN_SET, CELL, updates=3)
    sqlite_db = tmp_path / "s.sqlite"
    convert(sqlite_db, [made.base], **keys(made))
    uri = postgis.uri_for(postgis.new_database("s63"))
    lines = convert(uri, [made.base], **keys(made))
    assert [line for line in report_lines(lines) if line.startswith("[CHART]")] == [
        f"[CHART] added edition 4 update 3 applied 1-3 was absent: {made.base}"]
    assert db_dump.canonical_postgis(uri) == db_dump.canonical_spatialite(sqlite_db)
    assert not any("vsimem" in line for line in lines), lines


def rewrite_permit(*lines):
    def change(made, keywords):
        made.permit.write_text(s63.permit_text(list(lines)), newline="")
    return change


def tamper(index):
    def change(made, keywords):
        data = bytearray(made.files[index].read_bytes())
        data[len(data) // 2] ^= 0x01
        made.files[index].write_bytes(bytes(data))
    return change


def drop_signature(made, keywords):
    s63.signature_path(made.base).unlink()


def foreign_administrator(made, keywords):
    made.sign(made.base, administrator=s63.test_key(3))


def another_hw_id(made, keywords):
    keywords["hw_id"] = "54321"


def no_sa_key(made, keywords):
    del keywords["sa_key"]


def sa_certificate(made, keywords):
    keywords["sa_key"] = str(made.root / "IHO.CRT")


def expired_sa_certificate(made, keywords):
    (made.root / "IHO.CRT").write_bytes(s63.certificate(made.administrator, not_after="20200601000000Z"))
    sa_certificate(made, keywords)


def malformed_sa_key(made, keywords):
    made.sa_key.write_text(s63.public_key_text(made.administrator).replace(".\r\n", "\r\n"), newline="")


def rewrite_signature(change):
    def rewrite(made, keywords):
        path = s63.signature_path(made.base)
        path.write_bytes(change(path.read_bytes()))
    return rewrite


def signature_text_changed_after_signing(text: bytes) -> bytes:
    # Headers are read without regard to case, but the SA signed the bytes as they stood.
    return text.replace(b"// BIG q", b"// big q")


def without_sa_signature(text: bytes) -> bytes:
    lines = text.split(b"\r\n")
    return b"\r\n".join(lines[:4] + lines[8:])


GOOD = s63.cell_permit(CELL)
# (case, change, the S-63 line expected, the state converted: "edition E update U" or None when refused)
CASES = [
    ("malformed permit", rewrite_permit(GOOD[:63] + GOOD[64:]), "[ERROR] SSE 12: cell permit format is incorrect", None),
    ("wrong check value", rewrite_permit(GOOD[:60] + ("1" if GOOD[60] == "0" else "0") + GOOD[61:]),
     "[ERROR] SSE 13: cell permit is invalid", None),
    ("permit for another HW_ID", rewrite_permit(s63.cell_permit(CELL, hw_id="54321")),
     "[ERROR] SSE 13: cell permit is invalid", None),
    ("wrong HW_ID given", another_hw_id, "[ERROR] SSE 13: cell permit is invalid", None),
    ("missing permit", rewrite_permit(s63.cell_permit("US5OTHER")), "[ERROR] SSE 11: cell permit not found", None),
    ("expired permit", rewrite_permit(s63.cell_permit(CELL, expiry="20200101")),
     "[WARNING] SSE 15: subscription service has expired", "edition 4 update 3"),
    ("tampered cell", tamper(0), "[ERROR] SSE 09: ENC signature is invalid", None),
    ("tampered update file", tamper(2), "[ERROR] SSE 09: ENC signature is invalid", "edition 4 update 1"),
    ("missing signature file", drop_signature, "[ERROR] SSE 24: ENC signature file", None),
    ("numbers without full stops", rewrite_signature(lambda text: text.replace(b".\r\n", b"\r\n")),
     "[ERROR] SSE 24: ENC signature format is incorrect", None),
    ("signature file with LF line ends", rewrite_signature(lambda text: text.replace(b"\r\n", b"\n")),
     "[ERROR] SSE 24: ENC signature format is incorrect", None),
    ("key text changed after the SA signed it", rewrite_signature(signature_text_changed_after_signing),
     "[ERROR] SSE 06: the SA-signed data server certificate is invalid", None),
    ("SA signature missing from the signature file", rewrite_signature(without_sa_signature),
     "[ERROR] SSE 07: the SA-signed data server certificate is missing", None),
    ("data server key not signed by the SA", foreign_administrator,
     "[ERROR] SSE 06: the SA-signed data server certificate is invalid", None),
    ("missing SA key", no_sa_key, "[WARNING] SSE 05: SA certificate file not available", "edition 4 update 3"),
    ("malformed SA key", malformed_sa_key, "[ERROR] SSE 08: SA certificate file is in the wrong format", None),
    ("SA key as an X.509 certificate", sa_certificate, "[CHART]", "edition 4 update 3"),
    ("expired SA certificate", expired_sa_certificate, "[WARNING] SSE 22: SA certificate has expired",
     "edition 4 update 3"),
]


@pytest.mark.parametrize("case, change, expected, converted", CASES, ids=[case[0] for case in CASES])
def test_each_fault_gets_its_sse_line_and_a_refused_cell_no_chart(tmp_path, case, change, expected, converted):
    made = s63.make_set(tmp_path / "s63", PLAIN_SET, CELL, updates=3)
    keywords = keys(made)
    change(made, keywords)
    target = tmp_path / "out.sqlite"
    lines = report_lines(convert(target, [made.base], **keywords))
    assert any(line.startswith(expected) for line in lines), lines
    charts = [line for line in lines if line.startswith("[CHART]")]
    if converted is None:
        assert charts == []
        assert f"[ERROR] Encrypted chart not converted: {made.base}" in lines
        assert db_dump.chart_names(target) == {}
    else:
        assert len(charts) == 1 and f" {converted} " in charts[0], lines
        assert len(db_dump.chart_names(target)) == 1


def test_a_refused_file_leaves_the_stored_chart_as_it_was(tmp_path):
    made = s63.make_set(tmp_path / "s63", PLAIN_SET, CELL, updates=2)
    target = tmp_path / "kept.sqlite"
    convert(target, [made.base], **keys(made))
    stored = db_dump.canonical_spatialite(target)
    # A third update whose signature fails: refused, the chart stays at update 2.
    update = made.base.with_suffix(".003")
    update.write_bytes(s63.encrypted((PLAIN_SET / CELL / f"{CELL}.003").read_bytes(), update.name))
    made.sign(update, administrator=s63.test_key(3))
    lines = report_lines(convert(target, [made.base], **keys(made)))
    assert any(line.startswith("[ERROR] SSE 06") and str(update) in line for line in lines), lines
    assert [line.split()[1:6] for line in lines if line.startswith("[CHART]")] == [
        ["unchanged", "edition", "4", "update", "2"]]
    assert db_dump.canonical_spatialite(target) == stored


def keelson(*args, **environment):
    return subprocess.run([sys.executable, "-m", "keelson", *map(str, args)], capture_output=True, text=True,
                          env={**os.environ, **environment}, timeout=600)


def test_the_commands_list_permits_and_convert_a_set(tmp_path):
    permits = tmp_path / "PERMIT.TXT"
    permits.write_text(s63.permit_text([
        s63.cell_permit("GB100001"), s63.cell_permit("GB100002", expiry="20200101"),
        s63.cell_permit("GB100003")[:40], s63.cell_permit("GB100004", hw_id="54321")]), newline="")
    listed = keelson("permits", permits, "--hw-id", s63.HW_ID)
    rows = [line.split()[:3] for line in listed.stdout.splitlines()[1:5]]
    assert rows == [["GB100001", "valid", "2099-12-31"], ["GB100002", "expired", "2020-01-01"],
                    ["GB100003", "malformed", "-"], ["GB100004", "wrong", "HW_ID"]], listed.stdout
    assert listed.returncode == 1  # not every permit is usable

    made = s63.make_set(tmp_path / "s63", PLAIN_SET, CELL, updates=1)
    result = keelson("convert", tmp_path / "cli.sqlite", made.root / "ENC_ROOT", "--sa-key", made.sa_key,
                     KEELSON_HW_ID=s63.HW_ID)
    assert result.returncode == 0, result.stdout + result.stderr
    assert len(db_dump.chart_names(tmp_path / "cli.sqlite")) == 1  # the signature files are not taken for cells


PROVIDERS_CODE = """
import ctypes, hashlib, json, sys, _keelson_core
crypto = ctypes.CDLL("libcrypto.so.3")
crypto.OSSL_PROVIDER_available.argtypes = [ctypes.c_void_p, ctypes.c_char_p]

def state():
    try:
        hashlib.new("md4")  # the legacy provider's
        md4 = True
    except ValueError:
        md4 = False
    return {"legacy": crypto.OSSL_PROVIDER_available(None, b"legacy"),
            "default": crypto.OSSL_PROVIDER_available(None, b"default"), "md4": md4,
            "sha256": hashlib.sha256(b"x").hexdigest()}

before = state()
_keelson_core.process_charts(sys.argv[1], sys.argv[3:], sys.argv[2], apply_updates=True, **json.loads(sys.stdin.read()))
print(json.dumps([before, state()]))
"""


def test_a_conversion_leaves_the_processs_openssl_providers_as_they_were(tmp_path):
    made = s63.make_set(tmp_path / "s63", PLAIN_SET, CELL, updates=1)
    result = subprocess.run([sys.executable, "-c", PROVIDERS_CODE, str(tmp_path / "p.sqlite"), GDAL_DATA,
                             str(made.base)], input=json.dumps(keys(made)), capture_output=True, text=True,
                            timeout=600)
    assert result.returncode == 0, result.stderr
    assert "[CHART] added" in result.stdout + result.stderr  # Blowfish was at hand all the same
    before, after = json.loads(result.stdout.splitlines()[-1])
    assert after == before


def test_without_blowfish_a_permit_is_undecodable_not_malformed(tmp_path):
    permits = tmp_path / "PERMIT.TXT"
    permits.write_text(s63.permit_text([s63.cell_permit("GB100001"), s63.cell_permit("GB100002")[:40]]),
                       newline="")
    no_modules = tmp_path / "no-modules"
    no_modules.mkdir()
    listed = keelson("permits", permits, "--hw-id", s63.HW_ID, OPENSSL_MODULES=str(no_modules))
    rows = [line.split()[:2] for line in listed.stdout.splitlines()[1:3]]
    assert rows == [["GB100001", "undecodable"], ["GB100002", "malformed"]], listed.stdout + listed.stderr
