"""S-63 exchange sets made from the plain NOAA cells for the tests: DSA keys of our own for a test data server
and a test scheme administrator, the cell and its update files zipped and Blowfish-encrypted under cell keys
the test chooses, their signature files, and a PERMIT.TXT for the test HW_ID. Nothing here comes from an
outside S-63 data set.

Signature files and IHO.PUB are written as data servers write them (full stops, numbers on one line or
wrapped, headers in either case). DSA is done with plain modular arithmetic: the 512-bit p S-63 uses is below what key generators of today
make. Blowfish comes from `cryptography` (its decrepit ciphers)."""

from __future__ import annotations

import base64
import hashlib
import io
import random
import shutil
import zipfile
import zlib
from dataclasses import dataclass
from pathlib import Path

HW_ID = "12345"
M_KEY = "10121"
M_ID = "10"
KEY1 = b"K1abc"
KEY2 = b"K2xyz"
FAR_EXPIRY = "20991231"


def blowfish(key: bytes, data: bytes, encrypt: bool = True) -> bytes:
    from cryptography.hazmat.decrepit.ciphers.algorithms import Blowfish
    from cryptography.hazmat.primitives.ciphers import Cipher, modes

    cipher = Cipher(Blowfish(key), modes.ECB())
    worker = cipher.encryptor() if encrypt else cipher.decryptor()
    return worker.update(data) + worker.finalize()


def padded(data: bytes) -> bytes:
    count = 8 - len(data) % 8
    return data + bytes([count]) * count


# ---------------------------------------------------------------------------
# DSA

def _probably_prime(n: int, rng: random.Random) -> bool:
    if n < 2:
        return False
    for small in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37):
        if n % small == 0:
            return n == small
    d, r = n - 1, 0
    while d % 2 == 0:
        d, r = d // 2, r + 1
    for _ in range(32):
        x = pow(rng.randrange(2, n - 1), d, n)
        if x in (1, n - 1):
            continue
        for _ in range(r - 1):
            x = pow(x, 2, n)
            if x == n - 1:
                break
        else:
            return False
    return True


@dataclass
class DsaKey:
    p: int
    q: int
    g: int
    x: int  # private
    y: int

    def sign(self, message: bytes, rng: random.Random) -> tuple[int, int]:
        """(r, s) over the SHA-1 of `message`."""
        h = int.from_bytes(hashlib.sha1(message).digest(), "big")
        while True:
            k = rng.randrange(1, self.q)
            r = pow(self.g, k, self.p) % self.q
            s = pow(k, -1, self.q) * (h + self.x * r) % self.q
            if r and s:
                return r, s


def dsa_key(seed: int, bits: int = 512) -> DsaKey:
    rng = random.Random(seed)
    while True:
        q = rng.getrandbits(160) | (1 << 159) | 1
        if _probably_prime(q, rng):
            break
    while True:
        k = rng.getrandbits(bits - 160) | (1 << (bits - 161))
        p = k * q + 1
        if p.bit_length() == bits and _probably_prime(p, rng):
            break
    h = 2
    while (g := pow(h, (p - 1) // q, p)) == 1:
        h += 1
    x = rng.randrange(1, q)
    return DsaKey(p, q, g, x, pow(g, x, p))


def big_text(value: int, groups: int, wrap: bool = False) -> str:
    """A number as data servers write it: upper-case hexadecimal, leading zeros kept, in `groups` groups of four
    separated by one space, ending with "."; on one line, or (`wrap`) on two of half as many groups."""
    digits = f"{value:0{groups * 4}X}"
    assert len(digits) == groups * 4, "the number is longer than its groups"
    parts = [digits[i:i + 4] for i in range(0, len(digits), 4)]
    if wrap:
        return " ".join(parts[:groups // 2]) + "\r\n" + " ".join(parts[groups // 2:]) + ".\r\n"
    return " ".join(parts) + ".\r\n"


def public_key_text(key: DsaKey, wrap: bool = False, big: str = "BIG") -> str:
    """The "// BIG p" ... "// BIG y" blocks (IHO.PUB, and the end of a signature file); `big` as the header
    spells it ("Big" in some data servers' files)."""
    return "".join(f"// {big} {name}\r\n{big_text(getattr(key, name), 10 if name == 'q' else 32, wrap and name != 'q')}"
                   for name in "pqgy")


def signature_text(data: bytes, server: DsaKey, administrator: DsaKey, rng: random.Random, wrap: bool = False,
                   big: str = "BIG") -> str:
    """A signature file as data servers write it: the server's R and S over the file, the administrator's over
    the key text's bytes (from "// BIG p" to the end, the last CRLF included), then the key."""
    key_text = public_key_text(server, wrap, big)
    file_r, file_s = server.sign(data, rng)
    key_r, key_s = administrator.sign(key_text.encode(), rng)
    return "".join(f"// Signature part {part}:\r\n{big_text(value, 10)}"
                   for part, value in (("R", file_r), ("S", file_s), ("R", key_r), ("S", key_s))) + key_text


# ---------------------------------------------------------------------------
# The administrator's key as an X.509 certificate (IHO.CRT), DER made by hand: the 512-bit DSA key S-63 uses is
# below what certificate builders of today accept.

def _der(tag: int, body: bytes) -> bytes:
    size = len(body)
    if size < 0x80:
        return bytes([tag, size]) + body
    length = size.to_bytes((size.bit_length() + 7) // 8, "big")
    return bytes([tag, 0x80 | len(length)]) + length + body


def _der_int(value: int) -> bytes:
    return _der(0x02, value.to_bytes(value.bit_length() // 8 + 1, "big"))


def _der_oid(dotted: str) -> bytes:
    numbers = [int(part) for part in dotted.split(".")]
    body = bytes([numbers[0] * 40 + numbers[1]])
    for number in numbers[2:]:
        chunk = [number & 0x7F]
        while number := number >> 7:
            chunk.insert(0, 0x80 | (number & 0x7F))
        body += bytes(chunk)
    return _der(0x06, body)


def _seq(*items: bytes) -> bytes:
    return _der(0x30, b"".join(items))


def certificate(key: DsaKey, not_after: str = "20991231235959Z", pem: bool = True) -> bytes:
    """A self-signed X.509 certificate of `key` (DSA with SHA-1), valid until `not_after` (GeneralizedTime)."""
    dsa, dsa_sha1 = _der_oid("1.2.840.10040.4.1"), _der_oid("1.2.840.10040.4.3")
    name = _seq(_der(0x31, _seq(_der_oid("2.5.4.3"), _der(0x0C, b"Test scheme administrator"))))
    validity = _seq(_der(0x17, b"200101000000Z"), _der(0x18, not_after.encode()))
    public_key = _seq(_seq(dsa, _seq(_der_int(key.p), _der_int(key.q), _der_int(key.g))),
                      _der(0x03, b"\0" + _der_int(key.y)))
    tbs = _seq(_der(0xA0, _der_int(2)), _der_int(1), _seq(dsa_sha1), name, validity, name, public_key)
    r, s = key.sign(tbs, random.Random(11))
    der = _seq(tbs, _seq(dsa_sha1), _der(0x03, b"\0" + _seq(_der_int(r), _der_int(s))))
    if not pem:
        return der
    text = base64.encodebytes(der).decode().replace("\n", "\r\n")
    return f"-----BEGIN CERTIFICATE-----\r\n{text}-----END CERTIFICATE-----\r\n".encode()


# ---------------------------------------------------------------------------
# Permits and files

def cell_permit(cell: str, expiry: str = FAR_EXPIRY, hw_id: str = HW_ID, key1: bytes = KEY1,
                key2: bytes = KEY2) -> str:
    hw_key = (hw_id + hw_id[0]).encode()
    head = cell + expiry + blowfish(hw_key, padded(key1)).hex().upper() + blowfish(hw_key, padded(key2)).hex().upper()
    ecs = blowfish(hw_key, padded(zlib.crc32(head.encode()).to_bytes(4, "big"))).hex().upper()
    return f"{head}{ecs},0,1,GB,test permit"


def permit_text(lines: list[str]) -> str:
    return ":DATE 20261201 10:00\r\n:VERSION 2\r\n:ENC\r\n" + "".join(line + "\r\n" for line in lines) + ":ECS\r\n"


def encrypted(plain: bytes, name: str, key: bytes = KEY1) -> bytes:
    archive = io.BytesIO()
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as zipped:
        zipped.writestr(name, plain)
    return blowfish(key, padded(archive.getvalue()))


def signature_path(path: Path) -> Path:
    name = path.name
    return path.with_name(name[:2] + "IJKLMN"["123456".index(name[2])] + name[3:])


@dataclass
class S63Set:
    root: Path
    base: Path  # the encrypted base cell
    files: list[Path]  # the base cell and its update files, encrypted
    sa_key: Path  # the test scheme administrator's public key (IHO.PUB's form; root/IHO.CRT holds it too)
    permit: Path
    server: DsaKey
    administrator: DsaKey

    def sign(self, path: Path, server: DsaKey | None = None, administrator: DsaKey | None = None,
             wrap: bool = False, big: str = "BIG") -> None:
        signature_path(path).write_text(signature_text(path.read_bytes(), server or self.server,
                                                       administrator or self.administrator, random.Random(7),
                                                       wrap, big), newline="")


_KEYS: dict[int, DsaKey] = {}


def test_key(seed: int) -> DsaKey:
    if seed not in _KEYS:
        _KEYS[seed] = dsa_key(seed)
    return _KEYS[seed]


def make_set(root: Path, plain_set: Path, cell: str, updates: int) -> S63Set:
    """An S-63 copy of the exchange set `plain_set` (an ENC_ROOT with CATALOG.031) for the base cell `cell` and
    its first `updates` update files, under root/ENC_ROOT, with root/PERMIT.TXT and root/IHO.PUB."""
    server, administrator = test_key(1), test_key(2)
    enc_root = root / "ENC_ROOT"
    (enc_root / cell).mkdir(parents=True)
    shutil.copy(plain_set / "CATALOG.031", enc_root / "CATALOG.031")
    files = []
    for number in range(updates + 1):
        name = f"{cell}.{number:03d}"
        target = enc_root / cell / name
        target.write_bytes(encrypted((plain_set / cell / name).read_bytes(), name))
        files.append(target)
    permit = root / "PERMIT.TXT"
    permit.write_text(permit_text([cell_permit(cell)]), newline="")
    sa_key = root / "IHO.PUB"
    sa_key.write_text(public_key_text(administrator), newline="")
    (root / "IHO.CRT").write_bytes(certificate(administrator))
    made = S63Set(root, files[0], files, sa_key, permit, server, administrator)
    # Both forms data servers write: numbers on one line under "// BIG", and wrapped under "// Big".
    for number, path in enumerate(files):
        made.sign(path, wrap=number % 2 == 1, big="Big" if number % 2 == 1 else "BIG")
    return made
