#!/usr/bin/python3
"""Python's html2text over all pages in one process: a new HTML2Text() with
body_width = 0 for each page, on the page decoded as Chromium decoded it.
Timed per page with perf_counter (REPS loops; the first one's text is kept,
later ones are checked against it).

    /usr/bin/python3 run_py_html2text.py REPS SET...

Writes out/py-html2text/SET/NAME.txt and results/time-py-html2text.tsv in the
work folder.
"""
import os
import sys
import time

import html2text  # type: ignore[import-not-found]

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import RESULTS, out_path, page_names, utf8_path  # noqa: E402

NAME = 'py-html2text'


def convert(text: str) -> str:
    h = html2text.HTML2Text()
    h.body_width = 0
    return str(h.handle(text))


def main() -> None:
    reps = int(sys.argv[1])
    work = [(s, n) for s in sys.argv[2:] for n in page_names(s)]
    texts = {k: utf8_path(*k).read_text(encoding='utf-8', errors='surrogatepass') for k in work}
    times: dict[tuple[str, str], list[float]] = {k: [] for k in work}
    outs: dict[tuple[str, str], tuple[str, str]] = {}
    mismatch = 0
    for rep in range(reps):
        for k in work:
            t0 = time.perf_counter()
            try:
                out = convert(texts[k])
                status = '0'
            except Exception as e:  # a crash is this converter's output for the page
                out = ''
                status = 'error: %s' % type(e).__name__
            times[k].append(time.perf_counter() - t0)
            if rep == 0:
                outs[k] = (out, status)
            elif outs[k][0] != out:
                mismatch += 1
    for (s, n), (out, status) in outs.items():
        p = out_path(NAME, s, n)
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_text(out, encoding='utf-8', errors='surrogatepass')
    with open(RESULTS / ('time-%s.tsv' % NAME), 'w', encoding='utf-8') as f:
        f.write('set\tname\tstatus\t' + '\t'.join('rep%d' % i for i in range(reps)) + '\n')
        for k in work:
            f.write('%s\t%s\t%s\t%s\n' % (k[0], k[1], outs[k][1], '\t'.join('%.6f' % t for t in times[k])))
    print('%s: %d pages x %d loops, %d outputs differing between loops' % (NAME, len(work), reps, mismatch),
          file=sys.stderr)


if __name__ == '__main__':
    main()
