#!/usr/bin/env python3
"""Our Markdown against the document converter's GitHub Markdown, by the
structures the parsed trees hold.

For each page, txtsieve --format=markdown and `pandoc -f html -t gfm`, each
parsed by `cmark-gfm -e table -t xml`; counts of headings, list items, links,
table cells and code blocks (fenced or indented, and code spans apart), and
of raw HTML nodes (where pandoc keeps what GitHub Markdown cannot say).
Prints the totals side by side, the difference in per cent of pandoc's, and
the pages that differ most for each structure.

    bench/markdown_counts.py [-j JOBS] [--txtsieve PATH] [--top N] --list WORK_DIR/folder.list
    bench/markdown_counts.py ... PAGE...
"""
import argparse
import collections
import concurrent.futures
import os
import re
import subprocess
import sys

KINDS = ["heading", "item", "link", "table_cell", "code_block", "code", "image", "html_block", "html_inline"]
TAG = re.compile(rb"<(heading|item|link|table_cell|code_block|code|image|html_block|html_inline)[ />]")


def run(cmd, data):
    return subprocess.run(cmd, input=data, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True).stdout


def counts(markdown):
    xml = run(["cmark-gfm", "-e", "table", "-t", "xml"], markdown)
    return collections.Counter(m.group(1).decode() for m in TAG.finditer(xml))


def measure(args, path):
    with open(path, "rb") as f:
        page = f.read()
    ours = counts(run([args.txtsieve, "--format=markdown", "-"], page))
    try:
        theirs = counts(run(["pandoc", "-f", "html", "-t", args.pandoc_format], page))
    except subprocess.CalledProcessError:
        theirs = None
    return path, ours, theirs


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("pages", nargs="*")
    ap.add_argument("--list")
    ap.add_argument("-j", "--jobs", type=int, default=3)
    ap.add_argument("--txtsieve", default="txtsieve")
    ap.add_argument("--top", type=int, default=5)
    ap.add_argument("--pandoc-format", default="gfm", help="gfm-raw_html: the raw HTML it keeps left out")
    args = ap.parse_args()
    pages = list(args.pages)
    if args.list:
        folder = os.path.join(os.path.dirname(os.path.abspath(args.list)), "folder")
        with open(args.list) as f:
            pages += [os.path.join(folder, line.strip()) for line in f if line.strip()]
    total_ours, total_theirs = collections.Counter(), collections.Counter()
    per_page = []
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for path, ours, theirs in pool.map(lambda p: measure(args, p), pages):
            if theirs is None:
                failed += 1
                continue
            total_ours += ours
            total_theirs += theirs
            per_page.append((path, ours, theirs))
    print("%d pages (%d that pandoc failed left out)" % (len(per_page), failed))
    print("%-12s %10s %10s %8s" % ("structure", "txtsieve", "pandoc", "diff"))
    for k in KINDS:
        a, b = total_ours[k], total_theirs[k]
        diff = "%+.2f%%" % (100.0 * (a - b) / b) if b else "-"
        print("%-12s %10d %10d %8s" % (k, a, b, diff))
    for k in KINDS[:5]:
        worst = sorted(per_page, key=lambda p: -abs(p[1][k] - p[2][k]))[: args.top]
        worst = [w for w in worst if w[1][k] != w[2][k]]
        if worst:
            print("most different in %s:" % k)
            for path, ours, theirs in worst:
                print("  %s: %d / %d" % (path, ours[k], theirs[k]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
