#!/usr/bin/env python3
"""The Markdown format's round trip on real pages.

For each page: its Markdown (txtsieve --format=markdown), rendered back to
HTML by `cmark-gfm -e table` (no other extension, raw HTML not allowed), then
that HTML's text (txtsieve's text format), against the text format of the
page itself. The two must have the same words in the same order (list
markers aside: a reversed list's numbers, or an item's value, Markdown cannot
keep) and as many list items, and the links of the round trip must be links
of the page, in order. Pages whose tables lose their cell separators (tables
written as rows of paragraphs) are counted, not failed.

    bench/markdown_round_trip.py [-j JOBS] [--txtsieve PATH] [--show N] PAGE...
    bench/markdown_round_trip.py ... --list FILE      (names one a line, relative to FILE's folder)

Prints one line per page that differs (and, with --show, the first words
where it does), then the share of pages exact in words. Exit status 1 when
fewer than --min (default 99.5) per cent are exact.
"""
import argparse
import concurrent.futures
import os
import re
import subprocess
import sys
import urllib.parse

MARKER = re.compile(r"^\s*(?:\u2022|\d+\.)\s+", re.M)
ITEM = re.compile(r"^\s*(?:\u2022|-?\d+\.)(?:\s|$)", re.M)


def run(cmd, data):
    return subprocess.run(cmd, input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True).stdout


def text_and_links(txtsieve, html, tmp):
    links = tmp + ".url"
    out = run([txtsieve, "--links=" + links, "-"], html)
    with open(links, "rb") as f:
        link_lines = f.read().decode("utf-8", "replace").splitlines()
    os.unlink(links)
    return out.decode("utf-8", "replace"), link_lines


def words(text):
    return MARKER.sub("", text).split()


def is_subsequence(small, big):
    it = iter(big)
    return all(any(x == y for y in it) for x in small)


def check(args, path, index):
    with open(path, "rb") as f:
        page = f.read()
    tmp = os.path.join(args.tmp, "rt%d-%d" % (os.getpid(), index))
    text, page_links = text_and_links(args.txtsieve, page, tmp)
    md = run([args.txtsieve, "--format=markdown", "-"], page)
    back = run(["cmark-gfm", "-e", "table"], md)
    text2, links2 = text_and_links(args.txtsieve, back, tmp)
    a, b = words(text), words(text2)
    problems = []
    if a != b:
        at = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
        problems.append("words differ at %d of %d/%d: %r / %r" % (at, len(a), len(b), a[at:at + args.show], b[at:at + args.show]))
    # A link around blocks is written once in each of them; the HTML writer
    # percent-encodes what the page wrote as it stands.
    links2 = [x for i, x in enumerate(links2) if i == 0 or links2[i - 1] != x]
    links2 = [urllib.parse.unquote(x) for x in links2]
    page_links = [urllib.parse.unquote(x) for x in page_links]
    # List items: the lines the text format begins with a marker.
    items, items2 = len(ITEM.findall(text)), len(ITEM.findall(text2))
    if items != items2:
        problems.append("list items: %d / %d" % (items, items2))
    # Table cells: the text format joins a row's cells with tabs; a table
    # written as paragraphs has none after the round trip (told, not failed).
    cells, cells2 = text.count("\t"), text2.count("\t")
    tables_as_paragraphs = cells != cells2
    if not is_subsequence(links2, page_links):
        problems.append("links: %d of the round trip not among the page's %d in order" % (len(links2), len(page_links)))
    return path, a == b, problems, tables_as_paragraphs


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("pages", nargs="*")
    ap.add_argument("--list")
    ap.add_argument("-j", "--jobs", type=int, default=3)
    ap.add_argument("--txtsieve", default="txtsieve")
    ap.add_argument("--show", type=int, default=6)
    ap.add_argument("--min", type=float, default=99.5)
    ap.add_argument("--tmp", default=os.environ.get("TMPDIR", "/tmp"))
    args = ap.parse_args()
    pages = list(args.pages)
    if args.list:
        folder = os.path.dirname(os.path.abspath(args.list))
        with open(args.list) as f:
            pages += [os.path.join(folder, "folder", line.strip()) if not os.path.isabs(line.strip()) else line.strip()
                      for line in f if line.strip()]
    exact = links_ok = items_ok = cells_ok = 0
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for path, same, problems, as_paragraphs in pool.map(lambda p: check(args, p[1], p[0]), enumerate(pages)):
            exact += same
            cells_ok += not as_paragraphs
            links_ok += not any(p.startswith("links") for p in problems)
            items_ok += not any(p.startswith("list items") for p in problems)
            for p in problems:
                print("%s: %s" % (path, p))
    share = 100.0 * exact / max(1, len(pages))
    print("exact in words: %d of %d pages (%.2f %%); links in order: %d; as many list items: %d; "
          "the same cell separators (no table as paragraphs): %d" % (exact, len(pages), share, links_ok, items_ok, cells_ok))
    return 0 if share >= args.min else 1


if __name__ == "__main__":
    sys.exit(main())
