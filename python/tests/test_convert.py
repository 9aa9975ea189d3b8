"""convert(): the same bytes as the command, and the errors in its words."""

from __future__ import annotations

import sys
import threading
import time
from typing import List

import pytest

import txtsieve

CLASSIC_OPTIONS = [
    ({}, []),
    ({"code_page": 850}, ["-e", "850"]),
    ({"utf8": True}, ["-e", "utf-8"]),
    ({"lf": True, "drop_scripts": True}, ["--lf", "--drop-scripts"]),
    ({"utf8": True, "lf": True, "drop_scripts": True}, ["-e", "utf-8", "--lf", "--drop-scripts"]),
]


@pytest.mark.parametrize("kwargs, options", CLASSIC_OPTIONS)
def test_classic_bytes_match_the_command(pages: List[bytes], run_filter, kwargs, options) -> None:
    for page in pages:
        text, links = run_filter(page, *options)
        got = txtsieve.convert(page, classic=True, **kwargs)
        assert got.text == text
        line_end = b"\n" if "--lf" in options else b"\r\n"
        assert b"".join(line + line_end for line in got.links) == links


def test_any_bytes_like_page() -> None:
    page = b"<p>a &amp; b <a href=x>y</a>"
    want = txtsieve.convert(page, classic=True)
    assert want.links == [b"<a href=x>"]
    assert txtsieve.convert(bytearray(page), classic=True) == want
    assert txtsieve.convert(memoryview(page), classic=True) == want


@pytest.mark.parametrize(
    "page, kwargs, error",
    [
        ("<p>str</p>", {}, TypeError),
        (None, {}, TypeError),
        (b"x", {"code_page": 1252}, ValueError),
        (b"x", {"code_page": "850"}, TypeError),
    ],
)
def test_wrong_arguments(page, kwargs, error) -> None:
    with pytest.raises(error):
        txtsieve.convert(page, classic=True, **kwargs)


def test_version_is_the_librarys(command) -> None:
    import subprocess

    out = subprocess.run([str(command), "--version"], capture_output=True, check=True, text=True).stdout
    assert txtsieve.__version__ in out.split()


def test_the_engine_runs_without_the_gil() -> None:
    # With forced switches off, another thread can take the GIL only when the
    # running one lets it go: it counts while convert() is in the engine.
    page = b"<p>" + b"word &amp; " * 2_000_000
    ready = threading.Event()
    done = threading.Event()
    ticks_inside = []

    def count() -> None:
        ready.wait()
        ticks = 0
        while not done.is_set():
            ticks += 1
            time.sleep(0)  # hands the GIL back so that convert() can return
        ticks_inside.append(ticks)

    old = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    try:
        counter = threading.Thread(target=count)
        counter.start()
        ready.set()
        txtsieve.convert(page, classic=True, lf=True)
        done.set()
        counter.join()
    finally:
        sys.setswitchinterval(old)
    assert ticks_inside[0] > 0
