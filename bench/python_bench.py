#!/usr/bin/env python3
"""The Python module's cost over the C library, on real pages in memory.

    bench/python_bench.py STREAM_PAGES LIST [ROUNDS]
    bench/python_bench.py --threads N LIST [ROUNDS]

Reads every page named in LIST (one a line, relative to the working folder)
into memory, then times, alternating, the C library (STREAM_PAGES, the
program bench/stream_pages.c makes, one stream reused) and txtsieve.convert
over the same pages, for the old rules with flags 0 and for the layout.
Prints the MB/s of each run and the time each Python call adds per page
(the Python objects made of the outputs included), then the same for one
small page converted 100,000 times, where the call's own cost shows.

With --threads, times txtsieve.convert (the layout, then the old rules) on
1 thread, on N threads of this process and in N forked processes, taking
turns round after round: each worker converts every page once, starting at
its own place in the list, after a pass over a few pages that makes its
stream. Prints each round's MB/s and the ratio of N threads to N processes,
then the range of each over the rounds.
"""

from __future__ import annotations

import re
import os
import statistics
import subprocess
import sys
import tempfile
import threading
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


def _convert_all(pages: List[bytes], start: int, classic: bool) -> None:
    convert = txtsieve.convert
    n = len(pages)
    if classic:
        for i in range(n):
            convert(pages[(start + i) % n], classic=True)
    else:
        for i in range(n):
            convert(pages[(start + i) % n])


def _warm(pages: List[bytes], classic: bool) -> None:
    _convert_all(pages[:20], 0, classic)


def on_threads(pages: List[bytes], n: int, classic: bool) -> float:
    """Seconds for n threads to convert every page once each."""
    ready = threading.Barrier(n + 1)

    def work(k: int) -> None:
        _warm(pages, classic)
        ready.wait()
        _convert_all(pages, k * len(pages) // n, classic)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(n)]
    for t in threads:
        t.start()
    ready.wait()
    start = time.perf_counter()
    for t in threads:
        t.join()
    return time.perf_counter() - start


def in_processes(pages: List[bytes], n: int, classic: bool) -> float:
    """Seconds for n forked processes, sharing the pages, to convert every page once each."""
    go_r, go_w = os.pipe()
    ready_r, ready_w = os.pipe()
    children = []
    for k in range(n):
        pid = os.fork()
        if pid == 0:
            status = 1
            try:
                os.close(go_w)
                _warm(pages, classic)
                os.write(ready_w, b"r")
                os.read(go_r, 1)
                _convert_all(pages, k * len(pages) // n, classic)
                status = 0
            finally:
                os._exit(status)
        children.append(pid)
    for _ in range(n):
        os.read(ready_r, 1)
    start = time.perf_counter()
    os.write(go_w, b"g" * n)
    for pid in children:
        _, status = os.waitpid(pid, 0)
        if status != 0:
            raise SystemExit(f"a worker process failed ({status})")
    elapsed = time.perf_counter() - start
    for fd in (go_r, go_w, ready_r, ready_w):
        os.close(fd)
    return elapsed


def threads_against_processes(n: int, listing: str, rounds: int) -> None:
    pages = read_pages(listing)
    total = sum(map(len, pages))
    print(f"{len(pages)} pages, {total / 1e6:.1f} MB, {n} workers, {rounds} alternating rounds")
    for name, classic in (("layout", False), ("old rules, flags 0", True)):
        one, threads, processes, ratios = [], [], [], []
        for r in range(rounds):
            one.append(total / on_threads(pages, 1, classic) / 1e6)
            t = on_threads(pages, n, classic)
            p = in_processes(pages, n, classic)
            threads.append(n * total / t / 1e6)
            processes.append(n * total / p / 1e6)
            ratios.append(p / t)
            print(f"  {name} round {r + 1}: 1 thread {one[-1]:.0f} MB/s, {n} threads {threads[-1]:.0f} MB/s, "
                  f"{n} processes {processes[-1]:.0f} MB/s: threads/processes {ratios[-1]:.2f}")
        print(f"{name}: 1 thread {min(one):.0f}-{max(one):.0f} MB/s, {n} threads {min(threads):.0f}-{max(threads):.0f}, "
              f"{n} processes {min(processes):.0f}-{max(processes):.0f}; threads/processes {min(ratios):.2f}-"
              f"{max(ratios):.2f} (median {statistics.median(ratios):.2f})")


def read_pages(listing: str) -> List[bytes]:
    with open(listing, encoding="utf-8", errors="surrogateescape") as names:
        paths = [line.rstrip("\n") for line in names if line.strip()]
    pages = []
    for path in paths:
        with open(path, "rb") as f:
            pages.append(f.read())
    return pages


def main() -> None:
    if len(sys.argv) in (4, 5) and sys.argv[1] == "--threads":
        threads_against_processes(int(sys.argv[2]), sys.argv[3], int(sys.argv[4]) if len(sys.argv) == 5 else 5)
        return
    if len(sys.argv) not in (3, 4):
        raise SystemExit(__doc__)
    stream_pages, listing = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) == 4 else 5
    pages = read_pages(listing)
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
