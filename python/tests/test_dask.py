"""txtsieve.dask on a LocalCluster of worker processes."""

from __future__ import annotations

import os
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


@pytest.mark.parametrize("format", ["text", "markdown"])
def test_convert_warcs_writes_the_commands_bytes(client, warcs, command, tmp_path: Path, format) -> None:
    out = tmp_path / "out"
    counts = tdask.convert_warcs(warcs, out, format=format)
    records = 0
    for warc in warcs:
        subprocess.run([str(command), "--warc", "--format=" + format, "-o", str(tmp_path / "cmd"), str(warc)],
                       check=True)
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
    markdown = tdask.read_warcs(warcs, format="markdown").compute()
    assert markdown == [r._asdict() for w in warcs for r in txtsieve.read_warc(w, format="markdown")]
    assert markdown != got


def test_convert_files(client) -> None:
    pages = sorted(str(p) for p in (ROOT / "examples").glob("*.htm"))
    got = tdask.convert_files(pages).compute()
    assert [g["path"] for g in got] == pages
    for g in got:
        page = txtsieve.convert(Path(g["path"]).read_bytes())
        assert (g["text"], g["links"]) == (page.text, page.links)
    for g in tdask.convert_files(pages, format="markdown").compute():
        page = txtsieve.convert(Path(g["path"]).read_bytes(), format="markdown")
        assert (g["text"], g["links"]) == (page.text, page.links)


def test_two_warcs_of_one_name_are_refused(tmp_path: Path, warcs) -> None:
    (tmp_path / "a").mkdir()
    twin = tmp_path / "a" / warcs[0].name
    twin.write_bytes(warcs[0].read_bytes())
    with pytest.raises(ValueError, match="both be written"):
        tdask.convert_warcs([warcs[0], twin], tmp_path / "out")
    assert not (tmp_path / "out").exists()


@pytest.fixture(scope="module")
def threads_cluster() -> Iterator["distributed.LocalCluster"]:
    # In this process, so that its scheduler can be looked at; never the default client.
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=False,
                                       dashboard_address=":0", silence_logs=40)
    yield cluster
    cluster.close()


def test_work_runs_on_the_client_made_current(threads_cluster, warcs, tmp_path: Path) -> None:
    pages = sorted(str(p) for p in (ROOT / "examples").glob("*.htm"))
    with distributed.Client(threads_cluster, set_as_default=False) as mine:
        with distributed.get_task_stream(client=mine) as stream:
            with mine.as_current():
                counts = tdask.convert_warcs(warcs[:2], tmp_path / "out")
                records = tdask.read_warcs(warcs[:2])
                assert records.compute() == [r._asdict() for w in warcs[:2] for r in txtsieve.read_warc(w)]
                assert records.count().compute() == counts["converted"]
                assert records.pluck("uri").take(1)
                assert len(tdask.convert_files(pages).compute()) == len(pages)
            # scheduler= outside the context: its tasks there too.
            outside = tdask.convert_warcs(warcs[2:3], tmp_path / "given", scheduler=mine)
        ran = [task["key"] for task in stream.data]
    assert outside["converted"] > 0
    for prefix in ["txtsieve-convert-warcs", "txtsieve-read-warcs", "take", "txtsieve-convert-files"]:
        assert any(prefix in str(key) for key in ran), prefix
    assert sum("txtsieve-convert-warcs" in str(key) for key in ran) == 3


def replace(path: Path, data: bytes) -> None:
    fresh = path.with_name(path.name + ".new")
    fresh.write_bytes(data)
    os.replace(fresh, path)


def test_convert_warcs_converts_anew_what_the_scheduler_still_holds(threads_cluster, warcs, command,
                                                                    tmp_path: Path) -> None:
    # The earlier call's results are held on the scheduler, as they may
    # still be when the next call comes.
    held = []
    with distributed.Client(threads_cluster, set_as_default=False) as mine:
        def holding(dsk, keys, **kwargs):
            futures = mine.get(dsk, keys, sync=False, **kwargs)
            held.append(futures)
            return mine.gather(futures)

        path = tmp_path / "crawl.warc.gz"
        out = tmp_path / "out"
        for source in (warcs[0], warcs[4]):
            replace(path, source.read_bytes())
            counts = tdask.convert_warcs([path], out, scheduler=holding)
            want = (tmp_path / "cmd").joinpath(str(path).lstrip("/")).with_name(path.name + ".jsonl")
            subprocess.run([str(command), "--warc", "-o", str(tmp_path / "cmd"), str(path)], check=True)
            assert (out / "crawl.warc.gz.jsonl").read_bytes() == want.read_bytes()
            assert counts["converted"] == want.read_bytes().count(b"\n")
    assert len(held) == 2


@pytest.mark.parametrize("kind", ["read_warcs", "convert_files"])
def test_a_file_replaced_at_its_path_is_read_again(threads_cluster, warcs, tmp_path: Path, kind) -> None:
    if kind == "read_warcs":
        path, old, new = tmp_path / "crawl.warc.gz", warcs[0].read_bytes(), warcs[4].read_bytes()
        make = tdask.read_warcs
    else:
        pages = sorted((ROOT / "examples").glob("*.htm"))
        path, old, new = tmp_path / "page.htm", pages[0].read_bytes(), pages[1].read_bytes()
        make = tdask.convert_files
    with distributed.Client(threads_cluster, set_as_default=False) as mine:
        replace(path, old)
        first = mine.persist(make([path]))  # held on the scheduler meanwhile
        was = first.compute(scheduler=mine)
        replace(path, new)
        now = make([path]).compute(scheduler=mine)
    assert was != now
    if kind == "read_warcs":
        assert now == [r._asdict() for r in txtsieve.read_warc(warcs[4])]
    else:
        assert now[0]["text"] == txtsieve.convert(new).text


@pytest.mark.filterwarnings("ignore:Running on a single-machine scheduler")
def test_read_warcs_hands_on_one_record_at_a_time(warcs, monkeypatch) -> None:
    # What follows in the task sees the first record before the file's
    # second is read: the partition is never held whole.
    read = {"records": 0, "at_first": None}
    real = tdask.read_warc

    def counting(*args, **kwargs):
        for record in real(*args, **kwargs):
            read["records"] += 1
            yield record

    def first(record):
        if read["at_first"] is None:
            read["at_first"] = read["records"]
        return len(record["text"])

    monkeypatch.setattr(tdask, "read_warc", counting)
    total = tdask.read_warcs(warcs[:1]).map(first).sum().compute(scheduler="sync")
    assert read["records"] > 1 and read["at_first"] == 1
    assert total == sum(len(r.text) for r in txtsieve.read_warc(warcs[0]))


def test_the_readmes_dask_example_runs_as_a_script(warcs, tmp_path: Path) -> None:
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    section = readme[readme.index("### Dask"):]
    code = section[section.index("```python\n") + len("```python\n"):]
    code = code[: code.index("```")]
    script = tmp_path / "example.py"
    script.write_text(code, encoding="utf-8")
    (tmp_path / "crawl").mkdir()
    gzipped = [w for w in warcs if w.name.endswith(".gz")][:2]
    for w in gzipped:
        (tmp_path / "crawl" / w.name).write_bytes(w.read_bytes())
    (tmp_path / "pages").mkdir()
    for p in (ROOT / "examples").glob("*.htm"):
        (tmp_path / "pages" / p.name).write_bytes(p.read_bytes())
    done = subprocess.run([sys.executable, str(script)], cwd=tmp_path, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    assert "Traceback" not in done.stderr
    assert sorted(p.name for p in (tmp_path / "out").iterdir()) == sorted(w.name + ".jsonl" for w in gzipped)
    assert "'converted': " in done.stdout
