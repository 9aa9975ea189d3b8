"""txtsieve.dask on a LocalCluster of worker processes."""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path
from typing import Iterator, List

import pytest

import txtsieve

distributed = pytest.importorskip("distributed")
import txtsieve.dask as tdask  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]


@pytest.fixture(scope="module")
def client() -> Iterator["distributed.Client"]:
    cluster = distributed.LocalCluster(n_workers=4, threads_per_worker=1, processes=True,
                                       dashboard_address=None, silence_logs=40)
    with distributed.Client(cluster) as c:
        yield c
    cluster.close()


@pytest.fixture(scope="module")
def warcs(tmp_path_factory) -> List[Path]:
    folder = tmp_path_factory.mktemp("warcs")
    pages = sorted((ROOT / "examples").glob("*.htm")) + sorted((ROOT / "tests" / "fixtures").glob("*.htm"))
    made = []
    for i, form in enumerate([["--gzip"], [], ["--gzip-whole"], ["--gzip", "--codings"], ["--gzip"]]):
        path = folder / f"crawl-{i}.warc{'.gz' if form and form[0].startswith('--gzip') else ''}"
        subprocess.run([sys.executable, str(ROOT / "examples" / "make_warc.py"), *form, "-o", str(path),
                        *map(str, pages[i % len(pages):] + pages[: i % len(pages)])], check=True)
        made.append(path)
    return made


def test_convert_warcs_writes_the_commands_bytes(client, warcs, command, tmp_path: Path) -> None:
    out = tmp_path / "out"
    counts = tdask.convert_warcs(warcs, out)
    records = 0
    for warc in warcs:
        subprocess.run([str(command), "--warc", "-o", str(tmp_path / "cmd"), str(warc)], check=True)
        want = (tmp_path / "cmd" / str(warc).lstrip("/")).with_name(warc.name + ".jsonl").read_bytes()
        assert (out / (warc.name + ".jsonl")).read_bytes() == want
        records += want.count(b"\n")
    assert counts["converted"] == records and counts["damaged"] == 0
    assert counts["skipped"] > 0  # the warcinfo and request records


def test_read_warcs_is_one_partition_a_file(client, warcs) -> None:
    bag = tdask.read_warcs(warcs)
    assert bag.npartitions == len(warcs)
    got = bag.compute()
    want = [r._asdict() for w in warcs for r in txtsieve.read_warc(w)]
    assert got == want


def test_convert_files(client) -> None:
    pages = sorted(str(p) for p in (ROOT / "examples").glob("*.htm"))
    got = tdask.convert_files(pages).compute()
    assert [g["path"] for g in got] == pages
    for g in got:
        page = txtsieve.convert(Path(g["path"]).read_bytes())
        assert (g["text"], g["links"]) == (page.text, page.links)


def test_two_warcs_of_one_name_are_refused(tmp_path: Path, warcs) -> None:
    (tmp_path / "a").mkdir()
    twin = tmp_path / "a" / warcs[0].name
    twin.write_bytes(warcs[0].read_bytes())
    with pytest.raises(ValueError, match="both be written"):
        tdask.convert_warcs([warcs[0], twin], tmp_path / "out")
    assert not (tmp_path / "out").exists()
