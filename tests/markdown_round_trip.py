#!/usr/bin/env python3
"""The Markdown format's round trip on a bounded sample of real pages.

Usage: markdown_round_trip.py TXTSIEVE [PAGES]

Takes every k-th of Debian's HTML documentation installed here (Python's
manual, Apache's), up to PAGES (200) pages, with the fixtures of tests/, and
checks each as bench/markdown_round_trip.py does for a whole corpus: its
Markdown rendered back to HTML by `cmark-gfm -e table`, as text, has the
words of the page's own text in their order, as many list items, and links
of the page in theirs. At most one page in 200 may differ in words (the
target is 99.5 %), none in links or list items. Exits 77 (skipped) without cmark-gfm or any page.
"""

import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOTS = ["/usr/share/doc/python3-doc/html", "/usr/share/doc/python3.11/html", "/usr/share/doc/apache2-doc/manual"]


def sample(most):
    pages = []
    for root in ROOTS:
        for folder, _, files in os.walk(root, followlinks=True):
            pages += [os.path.join(folder, f) for f in files if f.endswith((".html", ".htm"))]
    pages = sorted(set(os.path.realpath(p) for p in pages))
    step = max(1, len(pages) // most)
    chosen = pages[::step][:most]
    fixtures = os.path.join(HERE, "fixtures")
    chosen += sorted(os.path.join(fixtures, f) for f in os.listdir(fixtures) if f.endswith(".htm"))
    return chosen


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    if shutil.which("cmark-gfm") is None:
        print("skipped: no cmark-gfm (Debian's cmark-gfm)")
        return 77
    pages = sample(int(sys.argv[2]) if len(sys.argv) > 2 else 200)
    if len(pages) < 10:
        print("skipped: no documentation pages installed")
        return 77
    script = os.path.join(HERE, "..", "bench", "markdown_round_trip.py")
    r = subprocess.run([sys.executable, script, "--txtsieve", sys.argv[1], "-j", "2", "--min", "99.5", *pages],
                       stdout=subprocess.PIPE, text=True)
    print(r.stdout, end="")
    if r.returncode != 0:
        return 1
    if ": links:" in r.stdout or ": list items:" in r.stdout:
        print("the links or list items of a round trip are not the page's")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
