#!/usr/bin/env python3
"""Run every converter on every page and time it.

CLI converters: each page is a whole process per converter (stdin: the page's
bytes as they are; stdout: the text). REPS rounds; in each round every worker
takes the next page and runs all CLI converters on it one after the other, in
an order rotated page by page, so that the converters are timed side by side
under the same load. The first round's text is kept; later rounds only time
(and check that the text came out the same). Wall time per process, from
before the fork to after its output is read.

The two string libraries run in a process of their own each, over all pages
(run_py_html2text.py, run_html_to_text.js), timed per page in-process.

    python3 convert.py [--reps 3] [--jobs 3] [--only NAME,...] SET...

Writes out/NAME/SET/PAGE.txt and results/time-NAME.tsv in the work folder.
"""
import argparse
import os
import subprocess
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from common import RESULTS, WORK, out_path, page_names, page_path  # noqa: E402
from converters import CLI_ENV, CONVERTERS, ORDER  # noqa: E402

Page = tuple[str, str]  # (set, name)


def run_cli(cmd: list[str], data: bytes) -> tuple[float, str, bytes]:
    """(seconds, exit status or 'timeout', standard output)."""
    t0 = time.perf_counter()
    try:
        p = subprocess.run(cmd, input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           env=CLI_ENV, timeout=120)
        status = str(p.returncode)
        out = p.stdout
    except subprocess.TimeoutExpired:
        status, out = 'timeout', b''
    return time.perf_counter() - t0, status, out


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument('--reps', type=int, default=3)
    ap.add_argument('--jobs', type=int, default=3)
    ap.add_argument('--only', default='')
    ap.add_argument('sets', nargs='+')
    a = ap.parse_args()
    names = [n for n in ORDER if not a.only or n in a.only.split(',')]
    cli = [n for n in names if CONVERTERS[n]['kind'] == 'cli']
    os.makedirs(CLI_ENV['HOME'], exist_ok=True)
    RESULTS.mkdir(parents=True, exist_ok=True)
    work: list[Page] = [(s, n) for s in a.sets for n in page_names(s)]
    data = {k: page_path(*k).read_bytes() for k in work}
    times: dict[tuple[str, Page], list[float]] = {(c, k): [] for c in cli for k in work}
    status: dict[tuple[str, Page], str] = {}
    outs: dict[tuple[str, Page], bytes] = {}
    mismatch = {c: 0 for c in cli}
    lock = threading.Lock()
    t_start = time.time()

    def one(rep: int, idx: int) -> None:
        k = work[idx]
        rot = (idx + rep) % max(1, len(cli))
        for c in cli[rot:] + cli[:rot]:
            dt, st, out = run_cli(CONVERTERS[c]['cmd'], data[k])
            with lock:
                times[(c, k)].append(dt)
                if rep == 0:
                    outs[(c, k)] = out
                    status[(c, k)] = st
                elif outs[(c, k)] != out:
                    mismatch[c] += 1

    for rep in range(a.reps if cli else 0):
        with ThreadPoolExecutor(a.jobs) as ex:
            list(ex.map(lambda i: one(rep, i), range(len(work))))
        print('convert: round %d of %d done (%.0f s)' % (rep + 1, a.reps, time.time() - t_start), file=sys.stderr)
    for c in cli:
        for (s, n) in work:
            p = out_path(c, s, n)
            p.parent.mkdir(parents=True, exist_ok=True)
            p.write_bytes(outs[(c, (s, n))])
        with open(RESULTS / ('time-%s.tsv' % c), 'w', encoding='utf-8') as f:
            f.write('set\tname\tstatus\t' + '\t'.join('rep%d' % i for i in range(a.reps)) + '\n')
            for k in work:
                f.write('%s\t%s\t%s\t%s\n' % (k[0], k[1], status[(c, k)],
                                              '\t'.join('%.6f' % t for t in times[(c, k)])))
        bad = sum(1 for k in work if status[(c, k)] != '0')
        print('convert: %s: %d pages, %d non-zero exits, %d outputs differing between rounds'
              % (c, len(work), bad, mismatch[c]), file=sys.stderr)
    for c in names:
        kind = CONVERTERS[c]['kind']
        runner = os.path.join(HERE, CONVERTERS[c].get('runner', ''))
        if kind == 'python':
            # Debian's interpreter, the one that sees python3-html2text.
            subprocess.run(['/usr/bin/python3', runner, str(a.reps)] + a.sets, check=True)
        elif kind == 'node':
            subprocess.run(['node', runner, str(a.reps)] + a.sets, check=True, cwd=WORK)


if __name__ == '__main__':
    main()
