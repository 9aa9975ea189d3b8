#!/usr/bin/env python3
"""Our Markdown against the document converter's GitHub Markdown, by the
structures the parsed trees hold.

For each page, txtsieve --format=markdown and `pandoc -f html -t gfm`, each
parsed by `cmark-gfm -e table -t xml`; counts of headings, list items, links,
table cells and code blocks (fenced or indented, and code spans apart), and
of raw HTML nodes (where pandoc keeps what GitHub Markdown cannot say).
Prints the totals side by side, the difference in per cent of pandoc's, and
the pages that differ most for each structure.

Counted as a reader sees them, by the same rule on both sides: a heading
with nothing in it (`<h2></h2>`, which pandoc writes as `## `) and a link
with nothing in it (an empty anchor, `[](#id)`) are shown as nothing and not
counted; an image whose source is an SVG data URL is left
out, since pandoc writes each inline `<svg>` drawing as one and we write the
drawing's text. Where pandoc cannot write a table without raw HTML it writes
`[TABLE]` and drops its content; the totals are also given over the pages
without such a placeholder, where the list items and cells are comparable.
A closed `details` shows only its summary, in a browser as with us, while
pandoc writes all of it: both are given the page with the bodies of closed
`details` cut out (--whole-details: the page as it is).

    bench/markdown_counts.py [-j JOBS] [--txtsieve PATH] [--top N] --list WORK_DIR/folder.list
    bench/markdown_counts.py ... PAGE...
"""
import argparse
import collections
import concurrent.futures
import html.parser
import os
import re
import subprocess
import sys

KINDS = ["heading", "item", "link", "table_cell", "code_block", "code", "image", "html_block", "html_inline"]
TAG = re.compile(rb"<(heading|item|link|table_cell|code_block|code|image|html_block|html_inline)[ />]")
EMPTY_HEADING = re.compile(rb'<heading level="\d" />')
EMPTY_LINK = re.compile(rb'<link destination="[^"]*" title="[^"]*" />')
SVG_IMAGE = re.compile(rb'<image destination="data:image/svg\+xml')
TABLE_PLACEHOLDER = re.compile(rb"^\[TABLE\]$", re.M)


def run(cmd, data):
    return subprocess.run(cmd, input=data, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True).stdout


def counts(markdown):
    xml = run(["cmark-gfm", "-e", "table", "-t", "xml"], markdown)
    found = collections.Counter(m.group(1).decode() for m in TAG.finditer(xml))
    found["heading"] -= len(EMPTY_HEADING.findall(xml))
    found["link"] -= len(EMPTY_LINK.findall(xml))
    found["image"] -= len(SVG_IMAGE.findall(xml))
    found["[TABLE]"] = len(TABLE_PLACEHOLDER.findall(markdown))
    return found


class ClosedDetails(html.parser.HTMLParser):
    """Finds the bodies of closed details elements: after the first summary's
    end (or the start tag, if there is none) to the details' end tag."""

    def __init__(self, text):
        super().__init__(convert_charrefs=False)
        self.line_starts = [0]
        for i, ch in enumerate(text):
            if ch == "\n":
                self.line_starts.append(i + 1)
        self.text = text
        self.stack = []  # [closed, body start or None] per open details
        self.cuts = []

    def position(self):
        line, column = self.getpos()
        return self.line_starts[line - 1] + column

    def tag_end(self):
        end = self.text.find(">", self.position())
        return len(self.text) if end < 0 else end + 1

    def handle_starttag(self, tag, attrs):
        if tag == "details":
            closed = not any(name == "open" for name, _ in attrs)
            self.stack.append([closed, None, self.tag_end()])

    def handle_endtag(self, tag):
        if not self.stack:
            return
        top = self.stack[-1]
        if tag == "summary" and top[0] and top[1] is None:
            top[1] = self.tag_end()
        elif tag == "details":
            self.stack.pop()
            if top[0]:
                self.cuts.append((top[2] if top[1] is None else top[1], self.position()))


def shown(page):
    text = page.decode("latin-1")  # one character a byte, so offsets are bytes
    finder = ClosedDetails(text)
    finder.feed(text)
    finder.close()
    kept, at = [], 0
    for start, end in sorted(finder.cuts):
        if start >= at:  # a cut inside one already made is gone with it
            kept.append(page[at:start])
            at = end
    kept.append(page[at:])
    return b"".join(kept)


def measure(args, path):
    with open(path, "rb") as f:
        page = f.read()
    if not args.whole_details:
        page = shown(page)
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
    ap.add_argument("--whole-details", action="store_true", help="give the pages as they are")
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
    clean = [p for p in per_page if not p[2]["[TABLE]"]]
    print("\n%d pages where pandoc wrote no [TABLE] (it wrote %d on the others):"
          % (len(clean), total_theirs["[TABLE]"]))
    clean_ours = sum((p[1] for p in clean), collections.Counter())
    clean_theirs = sum((p[2] for p in clean), collections.Counter())
    for k in KINDS[:7]:
        a, b = clean_ours[k], clean_theirs[k]
        diff = "%+.2f%%" % (100.0 * (a - b) / b) if b else "-"
        print("%-12s %10d %10d %8s" % (k, a, b, diff))
    for k in KINDS[:7]:
        worst = sorted(per_page, key=lambda p: -abs(p[1][k] - p[2][k]))[: args.top]
        worst = [w for w in worst if w[1][k] != w[2][k]]
        if worst:
            print("most different in %s:" % k)
            for path, ours, theirs in worst:
                print("  %s: %d / %d" % (path, ours[k], theirs[k]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
