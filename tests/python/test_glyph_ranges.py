"""Glyph ranges made by many threads: two ranges render side by side, and a range asked for by many
threads at once is made once."""

from __future__ import annotations

import concurrent.futures
import threading

import pytest

from keelson.web import glyphs


@pytest.fixture
def fresh(monkeypatch, tmp_path):
    """No range made before the test, in memory or in the cache folder; _render counting its calls per code point."""
    monkeypatch.setattr(glyphs, "_ranges", {})
    monkeypatch.setenv("XDG_CACHE_HOME", str(tmp_path))
    calls: dict[int, int] = {}
    lock = threading.Lock()
    render = glyphs._render

    def counted(face, code):
        with lock:
            calls[code] = calls.get(code, 0) + 1
        return render(face, code)

    monkeypatch.setattr(glyphs, "_render", counted)
    return calls


def test_two_ranges_render_at_the_same_time(fresh, monkeypatch):
    # Each range's first glyph waits until the other range has started: one lock over all ranges
    # would keep the second from starting, and the barrier would break.
    meet = threading.Barrier(2, timeout=30)
    render = glyphs._render

    def meeting(face, code):
        if code % 256 == 0:
            meet.wait()
        return render(face, code)

    monkeypatch.setattr(glyphs, "_render", meeting)
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        made = list(pool.map(glyphs.glyph_range, (0, 256)))
    assert all(made) and made[0] != made[1]


def test_a_range_asked_for_at_once_by_many_threads_is_made_once(fresh):
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        made = list(pool.map(glyphs.glyph_range, [256] * 16))
    assert len(set(made)) == 1
    assert set(fresh) == set(range(256, 512)) and set(fresh.values()) == {1}
    assert glyphs.glyph_range(256) is made[0]
