"""read_warc(): each record as the command writes it, damage as warnings."""

from __future__ import annotations

import gzip
import io
import json
import subprocess
import sys
import warnings
from pathlib import Path
from typing import List

import pytest

import txtsieve
import txtsieve.dask as tdask

ROOT = Path(__file__).resolve().parents[2]


def make_warc(path: Path, pages: List[Path], *options: str) -> Path:
    subprocess.run([sys.executable, str(ROOT / "examples" / "make_warc.py"), *options, "-o", str(path),
                    *map(str, pages)], check=True)
    return path


@pytest.fixture(scope="module")
def page_files() -> List[Path]:
    return sorted((ROOT / "examples").glob("*.htm")) + sorted((ROOT / "tests" / "fixtures").glob("*.htm"))


@pytest.mark.parametrize("form", [[], ["--gzip"], ["--gzip-whole"], ["--gzip", "--codings"]])
@pytest.mark.parametrize("classic, format", [(False, "text"), (True, "text"), (False, "markdown")])
def test_records_match_the_command(tmp_path: Path, page_files, command, form, classic, format) -> None:
    warc = make_warc(tmp_path / "crawl.warc", page_files, *form)
    with warc.open("rb") as f:
        out = subprocess.run([str(command), "--warc", *(["--classic"] if classic else []), "--format=" + format, "-"],
                             stdin=f, capture_output=True, check=True).stdout
    want = [json.loads(line) for line in out.splitlines()]
    got = list(txtsieve.read_warc(warc, classic=classic, format=format))
    assert len(got) == len(page_files) == len(want)
    for record, line in zip(got, want):
        as_dict = record._asdict()
        assert as_dict.pop("truncated") == line.pop("truncated", None)
        assert as_dict.pop("main") == line.pop("main", True)
        if classic:
            as_dict["text"] = record.text.decode()
            as_dict["links"] = [link.decode() for link in record.links]
        assert as_dict == line


def test_a_binary_file_object(tmp_path: Path, page_files) -> None:
    warc = make_warc(tmp_path / "crawl.warc.gz", page_files, "--gzip")
    by_path = list(txtsieve.read_warc(str(warc)))
    with warc.open("rb") as f:
        assert list(txtsieve.read_warc(f)) == by_path
    assert list(txtsieve.read_warc(io.BytesIO(warc.read_bytes()))) == by_path


def test_damage_is_warned_and_skipped(tmp_path: Path, page_files) -> None:
    good = make_warc(tmp_path / "good.warc.gz", page_files[:2], "--gzip").read_bytes()
    # A member that is no gzip stands between two sound files.
    bad = tmp_path / "bad.warc.gz"
    bad.write_bytes(good + b"\x1f\x8b\x08\x00garbage" + good)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        records = list(txtsieve.read_warc(bad))
    assert len(records) == 4
    assert caught and all(issubclass(w.category, txtsieve.WarcWarning) for w in caught)
    assert f"offset {len(good)}: bad WARC record:" in str(caught[0].message)
    assert all(r.truncated is None for r in records)


def test_a_record_cut_short_says_so(tmp_path: Path, page_files) -> None:
    whole = make_warc(tmp_path / "whole.warc", page_files[:2]).read_bytes()
    cut = tmp_path / "cut.warc"
    cut.write_bytes(whole[: len(whole) - 40])
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        records = list(txtsieve.read_warc(cut))
    assert [r.truncated for r in records] == [None, "damaged"]
    assert "Content-Length runs past the end of the file" in str(caught[0].message)
    full = list(txtsieve.read_warc(tmp_path / "whole.warc"))
    assert full[1].text.startswith(records[1].text.rstrip("\n")[:20])
    uri, date, record_id, status, encoding, text, links, truncated, main = records[1]
    assert (uri, truncated) == (full[1].uri, "damaged")
    # The JSON Lines writers count it among the converted, as truncated.
    counts = tdask.convert_warcs([cut], tmp_path / "out", scheduler="sync")
    assert (counts["converted"], counts["truncated"], counts["damaged"]) == (2, 1, 1)
    lines = (tmp_path / "out" / "cut.warc.jsonl").read_text().splitlines()
    assert [json.loads(line).get("truncated") for line in lines] == [None, "damaged"]


def test_wrong_sources() -> None:
    with pytest.raises(TypeError):
        list(txtsieve.read_warc(42))  # type: ignore[arg-type]
    with pytest.raises(TypeError):
        list(txtsieve.read_warc(io.StringIO("WARC/1.0")))  # type: ignore[arg-type]
    with pytest.raises(FileNotFoundError):
        list(txtsieve.read_warc("/nonexistent/crawl.warc"))


def test_a_gzip_of_one_record_streams(tmp_path: Path) -> None:
    # A page larger than any piece read: the record comes whole all the same.
    page = tmp_path / "big.htm"
    page.write_bytes(b"<p>" + b"word " * 600_000)
    warc = make_warc(tmp_path / "big.warc.gz", [page], "--gzip")
    (record,) = txtsieve.read_warc(warc)
    assert record.text == txtsieve.convert(page.read_bytes()).text
    assert gzip.decompress(warc.read_bytes())[:5] == b"WARC/"


def warc_record(uri: bytes, date: bytes = b"2024-01-01T00:00:00Z", record_id: bytes = b"<urn:uuid:1>",
                body: bytes = b"<p>hi") -> bytes:
    http = b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n" + body
    return (b"WARC/1.0\r\nWARC-Type: response\r\nWARC-Target-URI: " + uri + b"\r\nWARC-Date: " + date +
            b"\r\nWARC-Record-ID: " + record_id + b"\r\nContent-Type: application/http; msgtype=response\r\n"
            b"Content-Length: " + str(len(http)).encode() + b"\r\n\r\n" + http + b"\r\n\r\n")


# Bytes that are not UTF-8, each decoded as the command decodes it.
NOT_UTF8 = [b"caf\xe9", b"\xff\xfe", b"\xe2\x82", b"\xed\xa0\x80", b"\xc0\xaf", b"\xf4\x90\x80\x80", b"a\x80b\xf0\x9f\x98"]


@pytest.mark.parametrize("field", ["uri", "date", "record_id"])
def test_header_bytes_that_are_not_utf8(command, field) -> None:
    bad = [warc_record(**{field: b"http://example.com/" + b})  # type: ignore[arg-type]
           for b in NOT_UTF8] if field == "uri" else [warc_record(b"http://a/", **{field: b}) for b in NOT_UTF8]
    warc = warc_record(b"http://a/first") + b"".join(bad) + warc_record(b"http://a/last")
    out = subprocess.run([str(command), "--warc", "-"], input=warc, capture_output=True, check=True).stdout
    # A whole record's line has no "truncated" key; its Record says None (and main True).
    want = [dict(json.loads(line), truncated=None, main=True) for line in out.splitlines()]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        got = [r._asdict() for r in txtsieve.read_warc(io.BytesIO(warc))]
    assert len(want) == len(NOT_UTF8) + 2
    assert got == want
    assert "\ufffd" in got[1][field]


@pytest.mark.parametrize("content", [b"hello world\n", b"<html><p>a page, not an archive", b"WARC/1.0\r\n\r\n"])
def test_a_file_with_no_record_is_refused_in_the_commands_words(tmp_path: Path, command, content) -> None:
    path = tmp_path / "not.warc"
    path.write_bytes(content)
    run = subprocess.run([str(command), "--warc", "-o", str(tmp_path / "out"), str(path)], capture_output=True,
                         text=True)
    assert run.returncode == 1
    with pytest.raises(ValueError) as refused:
        list(txtsieve.read_warc(path))
    assert str(refused.value).startswith(run.stderr.splitlines()[0])


def test_an_empty_file_and_damage_before_a_record(tmp_path: Path) -> None:
    assert list(txtsieve.read_warc(io.BytesIO(b""))) == []
    # Damage ahead of the first record is warned, not refused, once a record follows.
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        records = list(txtsieve.read_warc(io.BytesIO(b"garbage\n" + warc_record(b"http://a/"))))
    assert [r.uri for r in records] == ["http://a/"]
    assert [str(w.message) for w in caught] == ["txtsieve: <stream>: offset 0: bad WARC record: missing WARC/ version line"]


def test_a_read_that_gives_none_is_no_end() -> None:
    class NonBlocking(io.RawIOBase):
        def __init__(self, data: bytes) -> None:
            self.data, self.calls = data, 0

        def readable(self) -> bool:
            return True

        def read(self, size: int = -1) -> "bytes | None":
            self.calls += 1
            if self.calls == 2:
                return None  # no bytes yet, as a non-blocking file says it
            piece, self.data = self.data[:size], self.data[size:]
            return piece

    warc = warc_record(b"http://a/1") + warc_record(b"http://a/2")
    with pytest.raises(BlockingIOError, match="non-blocking"):
        list(txtsieve.read_warc(NonBlocking(warc)))


def test_records_come_while_the_file_is_read(tmp_path: Path) -> None:
    # The first record is handed over long before the file is read to its end.
    records = 200
    warc = b"".join(warc_record(b"http://a/%d" % i, body=b"<p>" + b"x" * 30_000) for i in range(records))

    class Counting(io.BytesIO):
        taken = 0

        def read(self, size: "int | None" = -1) -> bytes:
            piece = super().read(size)
            Counting.taken += len(piece)
            return piece

    it = txtsieve.read_warc(Counting(warc))
    first = next(it)
    assert first.uri == "http://a/0"
    assert Counting.taken < len(warc) // 20
    assert sum(1 for _ in it) == records - 1
