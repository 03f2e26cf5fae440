"""Drawn assets (sprites, glyph ranges) kept on disk, so that each is drawn once per drawing, not per server start.

The folder is `$XDG_CACHE_HOME/keelson/web` (`~/.cache/keelson/web` without it). A file's name carries the key of
what drew it: a hash of the drawing code and of the inputs it reads (font file, library versions), so a changed
drawing is written under a new name and an old file is never read for it. Files are written to a temporary name
and renamed into place, so a reader in another process sees a whole file or none. A folder that cannot be
made, read or written leaves the assets in memory only: the cache never makes a request fail.
"""

from __future__ import annotations

import hashlib
import os
import re
import tempfile
from pathlib import Path
from typing import Callable, Iterable

_NAME = re.compile(r"[A-Za-z0-9][A-Za-z0-9._@-]{0,127}")


def folder() -> Path:
    """The folder the drawn assets are kept in."""
    base = os.environ.get("XDG_CACHE_HOME", "")
    root = Path(base) if os.path.isabs(base) else Path.home() / ".cache"  # XDG: a relative value is ignored
    return root / "keelson" / "web"


def drawing_key(files: Iterable[str | os.PathLike], extra: Iterable[str] = ()) -> str:
    """A short hash of the bytes of `files` (the drawing code, a font) and of `extra` (library versions)."""
    digest = hashlib.blake2b(digest_size=10)
    for path in files:
        digest.update(Path(path).read_bytes())
        digest.update(b"\0")
    for text in extra:
        digest.update(text.encode())
        digest.update(b"\0")
    return digest.hexdigest()


def _path(key: str, name: str) -> Path:
    if not _NAME.fullmatch(name) or not re.fullmatch(r"[0-9a-f]{1,64}", key):
        raise ValueError(f"no cache file {key}/{name}")
    return folder() / f"{key}-{name}"


def read(key: str, name: str) -> bytes | None:
    """The kept file `name` of drawing `key`, or None when there is none (or it cannot be read)."""
    try:
        return _path(key, name).read_bytes()
    except OSError:
        return None


def write(key: str, name: str, data: bytes) -> bool:
    """Keeps `data` as `name` of drawing `key`, atomically; False when the folder takes no file."""
    path = _path(key, name)
    temporary = None
    try:
        path.parent.mkdir(parents=True, exist_ok=True)
        handle, temporary = tempfile.mkstemp(prefix=f".{path.name}.", dir=path.parent)
        with os.fdopen(handle, "wb") as out:
            out.write(data)
        os.chmod(temporary, 0o644)  # mkstemp's 0600 would hide the file from other users of a shared cache
        os.replace(temporary, path)
        return True
    except OSError:
        if temporary is not None:
            try:
                os.unlink(temporary)
            except OSError:
                pass
        return False


def kept(key: str, names: tuple[str, ...], make: Callable[[], tuple[bytes, ...]]) -> tuple[bytes, ...]:
    """The files `names` of drawing `key` from the folder, or made by `make` (one bytes object per name) and kept."""
    found = tuple(read(key, name) for name in names)
    if all(data is not None for data in found):
        return found  # type: ignore[return-value]
    made = make()
    for name, data in zip(names, made):
        write(key, name, data)
    return made
