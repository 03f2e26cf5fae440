"""S-63 exchange sets made from the plain NOAA cells for the tests: DSA keys of our own for a test data server
and a test scheme administrator, the cell and its update files zipped and Blowfish-encrypted under cell keys
the test chooses, their signature files, and a PERMIT.TXT for the test HW_ID. Nothing here comes from an
outside S-63 data set.

DSA is done with plain modular arithmetic: the 512-bit p S-63 uses is below what key generators of today
make. Blowfish comes from `cryptography` (its decrepit ciphers)."""

from __future__ import annotations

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


def big_text(value: int) -> str:
    """A number as signature files write it: hexadecimal in groups of four, eight groups a line."""
    digits = f"{value:X}"
    digits = "0" * (-len(digits) % 4) + digits
    groups = [digits[i:i + 4] for i in range(0, len(digits), 4)]
    return "\r\n".join(" ".join(groups[i:i + 8]) for i in range(0, len(groups), 8)) + "\r\n"


def public_key_text(key: DsaKey) -> str:
    return "".join(f"// BIG {name}\r\n{big_text(getattr(key, name))}" for name in "pqgy")


def signature_text(data: bytes, server: DsaKey, administrator: DsaKey, rng: random.Random) -> str:
    key_text = public_key_text(server)
    file_r, file_s = server.sign(data, rng)
    key_r, key_s = administrator.sign(key_text.encode(), rng)
    return (f"// Signature part R:\r\n{big_text(file_r)}// Signature part S:\r\n{big_text(file_s)}"
            f"// Signature part R:\r\n{big_text(key_r)}// Signature part S:\r\n{big_text(key_s)}" + key_text)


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
    sa_key: Path  # the test scheme administrator's public key (IHO.PUB's form)
    permit: Path
    server: DsaKey
    administrator: DsaKey

    def sign(self, path: Path, server: DsaKey | None = None, administrator: DsaKey | None = None) -> None:
        signature_path(path).write_text(signature_text(path.read_bytes(), server or self.server,
                                                       administrator or self.administrator, random.Random(7)),
                                        newline="")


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
    made = S63Set(root, files[0], files, sa_key, permit, server, administrator)
    for path in files:
        made.sign(path)
    return made
