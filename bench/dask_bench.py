#!/usr/bin/env python3
"""txtsieve.dask.convert_warcs on local clusters against the command.

    bench/dask_bench.py TXTSIEVE WARC... [--runs N]

Times, taking turns run after run (the outputs of the run before removed,
untimed): convert_warcs on a LocalCluster of one single-threaded worker
process, on one of 15, and `TXTSIEVE --warc -j 0` over the same files. The
clusters are started before the runs, so their start is not timed. Prints
each run's times and the medians and ranges.
"""

from __future__ import annotations

import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from typing import Dict, List

from distributed import Client, LocalCluster

import txtsieve.dask


def main() -> None:
    args = sys.argv[1:]
    runs = 3
    if "--runs" in args:
        i = args.index("--runs")
        runs = int(args[i + 1])
        del args[i : i + 2]
    if len(args) < 2:
        raise SystemExit(__doc__)
    command, warcs = args[0], args[1:]
    out = tempfile.mkdtemp(prefix="dask-bench-")
    clusters = {n: LocalCluster(n_workers=n, threads_per_worker=1, processes=True, dashboard_address=None,
                                silence_logs=40) for n in (1, 15)}
    times: Dict[str, List[float]] = {"1 worker": [], "15 workers": [], "txtsieve -j 0": []}
    try:
        for run in range(runs):
            for n, cluster in clusters.items():
                shutil.rmtree(out, ignore_errors=True)
                with Client(cluster):
                    start = time.perf_counter()
                    counts = txtsieve.dask.convert_warcs(warcs, out)
                    times[f"{n} worker{'s' if n > 1 else ''}"].append(time.perf_counter() - start)
            shutil.rmtree(out, ignore_errors=True)
            start = time.perf_counter()
            subprocess.run([command, "--warc", "-j", "0", "-o", out, *warcs], check=True)
            times["txtsieve -j 0"].append(time.perf_counter() - start)
            print(f"run {run + 1}: " + ", ".join(f"{k} {v[-1]:.2f} s" for k, v in times.items()), flush=True)
    finally:
        for cluster in clusters.values():
            cluster.close()
        shutil.rmtree(out, ignore_errors=True)
    print(f"{len(warcs)} files, {counts['converted']} records converted in the last run")
    med = {k: statistics.median(v) for k, v in times.items()}
    for k, v in times.items():
        print(f"{k}: median {med[k]:.2f} s ({min(v):.2f}-{max(v):.2f})")
    one, many, cmd = times["1 worker"], times["15 workers"], times["txtsieve -j 0"]
    speedups = [a / b for a, b in zip(one, many)]
    ratios = [b / c for b, c in zip(many, cmd)]
    print(f"15 workers against 1: {min(speedups):.1f}-{max(speedups):.1f} times (median {statistics.median(speedups):.1f})")
    print(f"15 workers against txtsieve -j 0: {min(ratios):.2f}-{max(ratios):.2f} times as long "
          f"(median {statistics.median(ratios):.2f})")


if __name__ == "__main__":
    main()
