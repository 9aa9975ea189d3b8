"""main=True: the page's main content in convert, Stream, read_warc and the
Dask helpers, as the command's --main gives it, and refused with classic=True."""

from __future__ import annotations

import io
import json
import subprocess
from pathlib import Path

import pytest

import txtsieve
import txtsieve.dask as tdask

PAGE = (b"<title>The story</title><nav><a href=\"/home\">Home</a> <a href=\"/news\">News</a></nav>"
        b"<article><p>The first paragraph of the story, which goes on for a while, with commas, and words.</p>"
        b"<p>The second paragraph, with a <a href=\"/in\">link inside</a>, and enough text to count.</p></article>"
        b"<footer><a href=\"/legal\">Legal notice</a></footer>")
MAIN = ("The story\n\nThe first paragraph of the story, which goes on for a while, with commas, and words.\n\n"
        "The second paragraph, with a link inside, and enough text to count.\n")


def warc_record(uri: bytes, body: bytes) -> bytes:
    http = b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n" + body
    return (b"WARC/1.0\r\nWARC-Type: response\r\nWARC-Target-URI: " + uri + b"\r\nWARC-Date: 2024-01-01T00:00:00Z"
            b"\r\nWARC-Record-ID: <urn:uuid:1>\r\nContent-Type: application/http; msgtype=response\r\n"
            b"Content-Length: " + str(len(http)).encode() + b"\r\n\r\n" + http + b"\r\n\r\n")


def test_convert_and_stream_keep_the_main_content(run_filter) -> None:
    page = txtsieve.convert(PAGE, main=True)
    assert page.text == MAIN
    assert page.links == ["/in"]
    text, links = run_filter(PAGE, "--main")
    assert page.text.encode() == text and links == b"/in\n"
    assert "Legal notice" in txtsieve.convert(PAGE).text
    stream = txtsieve.Stream(main=True)
    for cut in (0, 1, len(PAGE) // 2):
        got = stream.write(PAGE[:cut]) + stream.write(PAGE[cut:])
        rest = stream.finish()
        assert got + rest.text == MAIN
        assert rest.links == ["/in"]


def test_main_as_markdown(tmp_path: Path, run_filter) -> None:
    markdown = ("The story\n\nThe first paragraph of the story, which goes on for a while, with commas, and words.\n\n"
                "The second paragraph, with a [link inside](/in), and enough text to count.\n")
    page = txtsieve.convert(PAGE, main=True, format="markdown")
    assert page.text == markdown
    assert page.links == ["/in"]
    text, links = run_filter(PAGE, "--main", "--format=markdown")
    assert text == markdown.encode() and links == b"/in\n"
    stream = txtsieve.Stream(main=True, format="markdown")
    assert stream.write(PAGE[:7]) + stream.write(PAGE[7:]) + stream.finish().text == markdown
    records = list(txtsieve.read_warc(io.BytesIO(warc_record(b"http://a.example/", PAGE)), main=True,
                                      format="markdown"))
    assert records[0].text == markdown.replace("(/in)", "(http://a.example/in)")
    warc = tmp_path / "crawl.warc"
    warc.write_bytes(warc_record(b"http://a.example/", PAGE))
    [record] = tdask.read_warcs([warc], main=True, format="markdown").compute(scheduler="sync")
    assert record["text"] == records[0].text


def test_main_with_classic_is_refused() -> None:
    with pytest.raises(ValueError, match="main needs the layout, not classic=True"):
        txtsieve.convert(PAGE, classic=True, main=True)
    with pytest.raises(ValueError, match="main needs the layout"):
        txtsieve.Stream(classic=True, main=True)
    with pytest.raises(ValueError, match="main needs the layout"):
        next(txtsieve.read_warc(io.BytesIO(warc_record(b"http://a/", PAGE)), classic=True, main=True))
    with pytest.raises(ValueError, match="main needs the layout"):
        tdask.read_warcs([], classic=True, main=True)


def test_read_warc_records_say_whether_the_main_content_was_kept(tmp_path: Path, command: Path) -> None:
    large = PAGE[:PAGE.index(b"<article>")] + b"<article>" + b"<p>Words, and more words, in a paragraph.</p>\n" * 1_500_000
    assert len(large) > 64 << 20
    data = warc_record(b"http://a.example/", PAGE) + warc_record(b"http://b.example/", large)
    records = list(txtsieve.read_warc(io.BytesIO(data), main=True))
    assert [r.main for r in records] == [True, False]
    assert records[0].text == MAIN and records[0].links == ["http://a.example/in"]
    assert records[1].text.startswith("The story\n\nHome News\n")
    assert records[1]._fields[-1] == "main"
    assert [r.main for r in txtsieve.read_warc(io.BytesIO(data))] == [True, True]
    # The Dask helpers pass it on, and the JSON Lines are the command's.
    warc = tmp_path / "crawl.warc"
    warc.write_bytes(data)
    bag = tdask.read_warcs([warc], main=True)
    assert [r["main"] for r in bag.compute(scheduler="sync")] == [True, False]
    tdask.convert_warcs([warc], tmp_path / "out", main=True, scheduler="sync")
    want = subprocess.run([str(command), "--warc", "--main", "-"], input=data, capture_output=True, check=True).stdout
    assert (tmp_path / "out" / "crawl.warc.jsonl").read_bytes() == want
    assert json.loads(want.splitlines()[1])["main"] is False
