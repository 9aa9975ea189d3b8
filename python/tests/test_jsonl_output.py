"""convert_warcs' outputs: the command's protections, and a finished name is
always a finished file."""

from __future__ import annotations

import errno
import gzip
import os
import re
import signal
import stat
import subprocess
import sys
import time
from pathlib import Path
from typing import List

import pytest

pytest.importorskip("dask")
import txtsieve.dask as tdask  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
PAGES = sorted((ROOT / "examples").glob("*.htm"))


def make_warc(path: Path, pages: List[Path], *options: str) -> Path:
    subprocess.run([sys.executable, str(ROOT / "examples" / "make_warc.py"), *options, "-o", str(path),
                    *map(str, pages)], check=True)
    return path


def hidden(folder: Path) -> List[str]:
    return sorted(p.name for p in folder.iterdir() if p.name.startswith("."))


def commands_lines(command: Path, warc: Path, tmp_path: Path, *options: str) -> bytes:
    out = tmp_path / "by-command"
    subprocess.run([str(command), "--warc", *options, "-o", str(out), str(warc)], check=True)
    suffix = ".jsonl.gz" if "--gzip" in options else ".jsonl"
    return (out / str(warc).lstrip("/")).with_name(warc.name + suffix).read_bytes()


@pytest.fixture()
def warc(tmp_path: Path) -> Path:
    return make_warc(tmp_path / "a.warc.gz", PAGES[:1], "--gzip")


@pytest.fixture()
def out(tmp_path: Path) -> Path:
    folder = tmp_path / "out"
    folder.mkdir()
    return folder


def plant_input_link(warc: Path, target: Path) -> None:
    os.link(warc, target)


def plant_symlink(warc: Path, target: Path) -> None:
    (target.parent.parent / "precious.txt").write_bytes(b"precious\n")
    os.symlink("../precious.txt", target)


def plant_dangling_symlink(warc: Path, target: Path) -> None:
    os.symlink("../nowhere.txt", target)


def plant_fifo(warc: Path, target: Path) -> None:
    os.mkfifo(target)


def plant_folder(warc: Path, target: Path) -> None:
    target.mkdir()


@pytest.mark.parametrize("plant, error, match", [
    (plant_input_link, ValueError, "output is the page itself"),
    (plant_symlink, OSError, None),
    (plant_dangling_symlink, OSError, None),
    (plant_fifo, ValueError, "Not a regular file"),
    (plant_folder, IsADirectoryError, None),
])
def test_what_is_at_the_output_name_is_refused_and_left_alone(warc, out, plant, error, match) -> None:
    target = out / "a.warc.gz.jsonl"
    plant(warc, target)
    before = warc.read_bytes()
    was = os.lstat(target)
    with pytest.raises(error, match=match) as raised:
        tdask.convert_warcs([warc], out, scheduler="sync")
    if plant in (plant_symlink, plant_dangling_symlink):
        assert raised.value.errno == errno.ELOOP and raised.value.filename == str(target)
    assert warc.read_bytes() == before
    now = os.lstat(target)
    assert (now.st_ino, now.st_mode, now.st_size) == (was.st_ino, was.st_mode, was.st_size)
    if plant is plant_symlink:
        assert (out.parent / "precious.txt").read_bytes() == b"precious\n"
    if plant is plant_dangling_symlink:
        assert not (out.parent / "nowhere.txt").exists()
    assert hidden(out) == []


def test_a_replaced_output_is_a_new_file(warc, out, command, tmp_path: Path) -> None:
    # A planted hard link: its other name keeps the old bytes. The old mode
    # is not kept either: the new file has 0666 less the umask.
    other = tmp_path / "other.txt"
    other.write_bytes(b"not to be written\n")
    other.chmod(0o600)
    target = out / "a.warc.gz.jsonl"
    os.link(other, target)
    umask = os.umask(0o022)
    try:
        counts = tdask.convert_warcs([warc], out, scheduler="sync")
    finally:
        os.umask(umask)
    assert other.read_bytes() == b"not to be written\n"
    assert target.read_bytes() == commands_lines(command, warc, tmp_path)
    now = os.stat(target)
    assert now.st_nlink == 1 and stat.S_IMODE(now.st_mode) == 0o644
    assert counts["converted"] == 1
    assert hidden(out) == []


def test_gzip_writes_the_commands_gzip(warc, out, command, tmp_path: Path) -> None:
    counts = tdask.convert_warcs([warc], out, gzip=True, scheduler="sync")
    got = (out / "a.warc.gz.jsonl.gz").read_bytes()
    assert gzip.decompress(got) == commands_lines(command, warc, tmp_path)
    assert got == commands_lines(command, warc, tmp_path, "--gzip")
    assert counts["converted"] == 1 and not (out / "a.warc.gz.jsonl").exists()


def test_a_failed_write_leaves_the_old_output_and_no_temporary(tmp_path: Path, out) -> None:
    # A file size limit makes the output's write fail (EFBIG) partway.
    warc = make_warc(tmp_path / "big.warc", PAGES * 20)
    target = out / "big.warc.jsonl"
    target.write_bytes(b"the earlier, finished output\n")
    script = (
        "import resource, signal, sys, txtsieve._txtsieve as t\n"
        "signal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
        "resource.setrlimit(resource.RLIMIT_FSIZE, (4096, resource.RLIM_INFINITY))\n"
        "try:\n"
        "    t.warc_to_jsonl(sys.argv[1], sys.argv[2], t.LAYOUT)\n"
        "except OSError as e:\n"
        "    print(e.errno, e.filename)\n"
    )
    done = subprocess.run([sys.executable, "-c", script, str(warc), str(target)], capture_output=True, text=True,
                          check=True)
    assert done.stdout.split() == [str(errno.EFBIG), str(target)]
    assert target.read_bytes() == b"the earlier, finished output\n"
    assert hidden(out) == []


def test_a_killed_conversion_leaves_no_finished_name(tmp_path: Path, out) -> None:
    # The WARC comes through a FIFO, so the conversion is surely midway when killed.
    whole = make_warc(tmp_path / "whole.warc", PAGES * 20).read_bytes()
    fifo = tmp_path / "in.warc"
    os.mkfifo(fifo)
    target = out / "in.warc.jsonl"
    script = "import sys, txtsieve._txtsieve as t; t.warc_to_jsonl(sys.argv[1], sys.argv[2], t.LAYOUT)"
    child = subprocess.Popen([sys.executable, "-c", script, str(fifo), str(target)])
    try:
        with open(fifo, "wb") as feed:
            feed.write(whole[: len(whole) // 2])
            feed.flush()
            deadline = time.monotonic() + 30
            while not hidden(out) and time.monotonic() < deadline:
                time.sleep(0.01)
            os.kill(child.pid, signal.SIGKILL)
            child.wait()
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert child.returncode == -signal.SIGKILL
    assert not target.exists()
    names = hidden(out)
    assert len(names) == 1 and re.fullmatch(r"\.in\.warc\.jsonl\.txtsieve-[A-Za-z0-9]{6}", names[0])


@pytest.mark.parametrize("make, error", [
    (lambda p: None, FileNotFoundError),  # cannot open
    (lambda p: p.mkdir(), IsADirectoryError),  # opens, cannot read
])
def test_an_input_that_fails_is_named_and_the_old_output_kept(tmp_path: Path, out, make, error) -> None:
    source = tmp_path / "gone.warc"
    make(source)
    target = out / "gone.warc.jsonl"
    target.write_bytes(b"the earlier, finished output\n")
    with pytest.raises(error) as raised:
        tdask.convert_warcs([source], out, scheduler="sync")
    assert raised.value.filename == str(source)
    assert target.read_bytes() == b"the earlier, finished output\n"
    assert hidden(out) == []
