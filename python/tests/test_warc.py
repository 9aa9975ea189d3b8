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
@pytest.mark.parametrize("classic", [False, True])
def test_records_match_the_command(tmp_path: Path, page_files, command, form, classic) -> None:
    warc = make_warc(tmp_path / "crawl.warc", page_files, *form)
    out = subprocess.run([str(command), "--warc", *(["--classic"] if classic else []), "-"],
                         stdin=warc.open("rb"), capture_output=True, check=True).stdout
    want = [json.loads(line) for line in out.splitlines()]
    got = list(txtsieve.read_warc(warc, classic=classic))
    assert len(got) == len(page_files) == len(want)
    for record, line in zip(got, want):
        as_dict = record._asdict()
        assert as_dict.pop("truncated") == line.pop("truncated", None)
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
    uri, date, record_id, status, encoding, text, links, truncated = records[1]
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
