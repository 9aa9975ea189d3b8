"""convert(): the same bytes as the command under every option, and the
errors in its words."""

from __future__ import annotations

import array
import subprocess
import sys
import threading
import time
from typing import List

import pytest

import txtsieve

# (module options, the command's options)
CLASSIC_OPTIONS = [
    ({}, ["--classic"]),
    ({"code_page": 850}, ["--classic", "-e", "850"]),
    ({"utf8": True}, ["--classic", "-e", "utf-8"]),
    ({"utf8": True, "input_encoding": "none"}, ["--classic", "-e", "utf-8", "--input-encoding=none"]),
    ({"utf8": True, "input_encoding": "latin1"}, ["--classic", "-e", "utf-8", "--input-encoding=latin1"]),
    ({"lf": True, "drop_scripts": True}, ["--classic", "--lf", "--drop-scripts"]),
    ({"utf8": True, "lf": True, "drop_scripts": True}, ["--classic", "-e", "utf-8", "--lf", "--drop-scripts"]),
]

LAYOUT_OPTIONS = [
    ({}, []),
    ({"crlf": True}, ["--crlf"]),
    ({"base_url": "https://example.com/docs/"}, ["--base-url=https://example.com/docs/"]),
    ({"input_encoding": "windows-1251"}, ["--input-encoding=windows-1251"]),
    ({"utf8": True, "lf": True, "drop_scripts": True}, ["-e", "utf-8", "--lf", "--drop-scripts"]),
    ({"format": "markdown"}, ["--format=markdown"]),
    ({"format": "markdown", "crlf": True, "base_url": "https://example.com/"},
     ["--format=markdown", "--crlf", "--base-url=https://example.com/"]),
    ({"format": "text"}, ["--format=text"]),
]

ODD_PAGES = [
    b"\xef\xbb\xbf<title>BOM</title><p>caf\xc3\xa9",
    b'<meta charset="euc-kr"><p>\xc7\xd1\xb1\xb9\xbe\xee <a href="a b.htm">x</a>',
    b"<p>caf\xe9 na\xefve &eacute; <base href=/up/><a href=' q?x=1 '>l</a>",
    b"<ul><li>one<li>two<ol start=3><li>three</ol></ul><table><tr><td>a<td>b</table>",
    b"",
]


def _lines(links: bytes, crlf: bool) -> List[bytes]:
    end = b"\r\n" if crlf else b"\n"
    assert links.endswith(end) or not links
    return links.split(end)[:-1] if links else []


@pytest.mark.parametrize("kwargs, options", CLASSIC_OPTIONS)
def test_classic_bytes_match_the_command(pages: List[bytes], run_filter, kwargs, options) -> None:
    for page in pages + ODD_PAGES:
        text, links = run_filter(page, *options)
        got = txtsieve.convert(page, classic=True, **kwargs)
        assert got.text == text
        assert got.links == _lines(links, "--lf" not in options)


@pytest.mark.parametrize("kwargs, options", LAYOUT_OPTIONS)
def test_layout_matches_the_command(pages: List[bytes], run_filter, kwargs, options) -> None:
    for page in pages + ODD_PAGES:
        text, links = run_filter(page, *options)
        got = txtsieve.convert(page, **kwargs)
        assert isinstance(got.text, str)
        assert got.text.encode() == text
        assert [link.encode() for link in got.links] == _lines(links, "--crlf" in options)


def test_the_layout_reads_the_page() -> None:
    page = b"<title>T</title><p>caf&eacute; na\xc3\xafve<br/>x<p class=a>y<div>z</div><a href='/q'>l</a>"
    got = txtsieve.convert(page, base_url="https://example.com/a/")
    assert got.text == "T\n\ncafé naïve\nx\n\ny\n\nz\nl\n"
    assert got.links == ["https://example.com/q"]


def test_any_bytes_like_page() -> None:
    page = b"<p>a &amp; b <a href=x>y</a>".ljust(32)
    want = txtsieve.convert(page, classic=True)
    assert want.links == [b"<a href=x>"]
    ints = array.array("i", page)
    assert ints.itemsize > 1
    # Any C-contiguous buffer is taken as its bytes, whatever its item size or shape.
    for same in [bytearray(page), memoryview(page), ints, memoryview(ints), memoryview(page).cast("B", [4, 8])]:
        assert txtsieve.convert(same, classic=True) == want, same
    with pytest.raises(TypeError, match="contiguous"):
        txtsieve.convert(memoryview(page)[::2])
    with pytest.raises(TypeError, match="bytes-like object is required, not int"):
        txtsieve.Stream().write(5)  # type: ignore[arg-type]


def test_the_str_advice_converts_the_page() -> None:
    # Encoded, a str is UTF-8 whatever its page declares: the advice says so.
    page = '<meta charset="iso-8859-1"><p>café'
    with pytest.raises(TypeError) as refused:
        txtsieve.convert(page)  # type: ignore[arg-type]
    assert "input_encoding='utf-8'" in str(refused.value)
    assert txtsieve.convert(page.encode(), input_encoding="utf-8").text == "café\n"
    assert txtsieve.convert(page.encode()).text != "café\n"


@pytest.mark.parametrize(
    "kwargs, words",
    [
        ({"input_encoding": "utf-8\0junk"}, "input_encoding: a NUL character"),
        ({"base_url": "http://a/\0evil"}, "base_url: a NUL character"),
        ({"base_url": "http://a/\ud800"}, "base_url: not valid Unicode"),
        ({"input_encoding": "utf-\udc80"}, "input_encoding: not valid Unicode"),
        ({"classic": True, "utf8": True, "input_encoding": "latin1\0"}, "input_encoding: a NUL character"),
    ],
)
def test_strings_the_library_cannot_take(kwargs, words) -> None:
    with pytest.raises(ValueError, match=words):
        txtsieve.convert(b"<p>x", **kwargs)
    with pytest.raises(ValueError, match=words):
        txtsieve.Stream(**kwargs)


# Characters of each width CPython stores a str in, alone and mixed, in runs
# around the block and copy sizes of the native part.
WIDE = ["a", "\u00e9", "\u2014", "\u4e2d", "\U0001f600"]


def test_str_of_every_width_matches_the_command(run_filter) -> None:
    pages = []
    for size in [1, 31, 32, 33, 4095, 4097, 70_000]:
        for c in WIDE:
            pages.append(("<p>" + "x" * size + c).encode())
            pages.append(("<p>" + c * size).encode())
        pages.append(("<p>" + "".join(WIDE) * (size // 5 + 1) + "<a href='/" + WIDE[3] + "'>l</a><a href=q>m</a>").encode())
    for page in pages:
        text, links = run_filter(page, "--base-url=https://e.com/")
        got = txtsieve.convert(page, base_url="https://e.com/")
        want = text.decode()
        # Equal as str, not only as bytes: a str stored wider than it needs
        # would compare unequal.
        assert got.text == want and hash(got.text) == hash(want)
        assert len(got.text) == len(want)
        assert got.links == [line.decode() for line in _lines(links, False)]


@pytest.mark.parametrize(
    "page, kwargs, error, words",
    [
        ("<p>str</p>", {}, TypeError, "bytes are required"),
        (None, {}, TypeError, "bytes-like"),
        (b"x", {"classic": True, "code_page": 1252}, ValueError, "invalid encoding: '1252'"),
        (b"x", {"classic": True, "code_page": "850"}, TypeError, "code_page"),
        (b"x", {"code_page": 850}, ValueError, "needs classic=True"),
        (b"x", {"input_encoding": "none"}, ValueError, "needs classic=True"),
        (b"x", {"input_encoding": "klingon"}, ValueError, "unknown input encoding: 'klingon'"),
        (b"x", {"classic": True, "utf8": True, "input_encoding": "klingon"}, ValueError, "unknown input encoding"),
        (b"x", {"classic": True, "input_encoding": "latin1"}, ValueError, "decodes into UTF-8"),
        (b"x", {"base_url": "/relative"}, ValueError, "absolute URL"),
        (b"x", {"input_encoding": 8}, TypeError, "input_encoding"),
        (b"x", {"classic": True, "crlf": True}, ValueError, "crlf needs the layout"),
        (b"x", {"classic": True, "base_url": "https://e.com/"}, ValueError, "base_url needs the layout"),
        (b"x", {"classic": True, "format": "markdown"}, ValueError, "format='markdown' needs the layout"),
        (b"x", {"format": "html"}, ValueError, "unknown format: 'html'"),
        (b"x", {"format": 1}, TypeError, "format"),
    ],
)
def test_wrong_arguments(page, kwargs, error, words) -> None:
    with pytest.raises(error, match=words):
        txtsieve.convert(page, **kwargs)


def test_an_error_leaves_the_next_call_sound() -> None:
    with pytest.raises(ValueError):
        txtsieve.convert(b"<p>a", input_encoding="klingon")
    assert txtsieve.convert(b"<p>a").text == "a\n"


def test_version_is_the_librarys(command) -> None:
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
        txtsieve.convert(page)
        done.set()
        counter.join()
    finally:
        sys.setswitchinterval(old)
    assert ticks_inside[0] > 0


def test_threads_with_their_own_streams_agree(pages: List[bytes]) -> None:
    want = [txtsieve.convert(p) for p in pages]
    got: List[List[txtsieve.Page]] = [[] for _ in range(4)]

    def work(i: int) -> None:
        for _ in range(20):
            got[i] = [txtsieve.convert(p) for p in pages]

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(g == want for g in got)
