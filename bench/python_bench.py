#!/usr/bin/env python3
"""The Python module's cost over the C library, on real pages in memory.

    bench/python_bench.py STREAM_PAGES LIST [ROUNDS]

Reads every page named in LIST (one a line, relative to the working folder)
into memory, then times, alternating, the C library (STREAM_PAGES, the
program bench/stream_pages.c makes, one stream reused) and txtsieve.convert
over the same pages, for the old rules with flags 0 and for the layout.
Prints the MB/s of each run and the time each Python call adds per page
(the Python objects made of the outputs included), then the same for one
small page converted 100,000 times, where the call's own cost shows.
"""

from __future__ import annotations

import re
import os
import statistics
import subprocess
import sys
import tempfile
import time
from typing import List

import txtsieve


def c_rate(stream_pages: str, listing: str, flags: int) -> float:
    with open(listing, "rb") as names:
        out = subprocess.run([stream_pages, "1", str(flags)], stdin=names, capture_output=True, check=True, text=True)
    match = re.search(r": ([0-9.]+) MB/s", out.stdout)
    if not match:
        raise SystemExit(f"stream_pages said: {out.stdout}{out.stderr}")
    return float(match.group(1))


def py_rate(pages: List[bytes], total: int, classic: bool) -> float:
    convert = txtsieve.convert
    start = time.perf_counter()
    if classic:
        for page in pages:
            convert(page, classic=True)
    else:
        for page in pages:
            convert(page)
    return total / (time.perf_counter() - start) / 1e6


def tiny_page(stream_pages: str, rounds: int) -> None:
    page = b"<p>A small page <a href=next.htm>next</a>"
    calls = 100_000
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "p.htm"), "wb") as f:
            f.write(page)
        listing = os.path.join(folder, "list")
        with open(listing, "w") as f:
            f.write(os.path.join(folder, "p.htm\n") * calls)
        for name, classic, flags in (("old rules, flags 0", True, 0), ("layout", False, 16)):
            added = []
            for _ in range(rounds):
                c_us = len(page) / c_rate(stream_pages, listing, flags)
                py_us = len(page) * calls / py_rate([page] * calls, len(page) * calls, classic) / calls
                added.append(py_us - c_us)
            print(f"one small page, {name}: the C call {c_us:.2f} us, Python adds "
                  f"{min(added):.2f} to {max(added):.2f} us a call (median {statistics.median(added):.2f})")


def main() -> None:
    if len(sys.argv) not in (3, 4):
        raise SystemExit(__doc__)
    stream_pages, listing = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) == 4 else 5
    with open(listing, encoding="utf-8", errors="surrogateescape") as names:
        paths = [line.rstrip("\n") for line in names if line.strip()]
    pages = []
    for path in paths:
        with open(path, "rb") as f:
            pages.append(f.read())
    total = sum(map(len, pages))
    print(f"{len(pages)} pages, {total / 1e6:.1f} MB, {rounds} alternating rounds")
    for name, classic, flags in (("old rules, flags 0", True, 0), ("layout", False, 16)):
        c, py = [], []
        py_rate(pages, total, classic)  # warm: the thread's stream is made once
        for _ in range(rounds):
            c.append(c_rate(stream_pages, listing, flags))
            py.append(py_rate(pages, total, classic))
        added = [(total / p - total / cc) / 1e6 / len(pages) * 1e6 for cc, p in zip(c, py)]
        print(f"{name}: C {min(c):.0f}-{max(c):.0f} MB/s, Python {min(py):.0f}-{max(py):.0f} MB/s; "
              f"added per call {min(added):.2f} to {max(added):.2f} us (median {statistics.median(added):.2f})")
    tiny_page(stream_pages, rounds)


if __name__ == "__main__":
    main()
