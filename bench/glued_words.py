#!/usr/bin/env python3
"""Counts glued words in txtsieve's text of real pages, for the old rules and
for the layout, against w3m's text of the same pages.

A glued word is a run of at least five word characters in our text that does
not occur in w3m's text of the page but splits into two runs that do: words
that the markup kept apart and the text ran together.

    bench/glued_words.py [--pages N] [--cols C] [--txtsieve PATH] [--show K] [DIR...]

The pages are every k-th .html file beneath the DIRs (by default the Python
manual that python3-doc installs), N of them (200). Needs w3m (Debian's w3m).
Prints, for each way, the glued words counted once per page they occur in,
the distinct ones over all pages, and the K most frequent (10).

w3m wraps its text at 80 columns, cutting a run of a language written
without spaces (Japanese, Chinese) at the line's end; --cols C hands it
"-cols C" too, so that a wide C leaves such runs whole.
"""
import argparse
import collections
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
WORD = re.compile(r"\w+")
OLD_RULES = ["--classic", "-e", "utf-8", "--lf", "--drop-scripts"]


def sample_pages(dirs, count):
    pages = []
    for d in dirs:
        for root, _, files in os.walk(d):
            pages += [os.path.join(root, f) for f in files if f.endswith(".html")]
    pages.sort()
    step = max(1, len(pages) // count)
    return pages[::step][:count]


def glued(text, reference_words):
    found = set()
    for word in set(WORD.findall(text)):
        if len(word) < 5 or word in reference_words:
            continue
        if any(word[:i] in reference_words and word[i:] in reference_words for i in range(1, len(word))):
            found.add(word)
    return found


def convert(txtsieve, options, pages, out_dir):
    """Each page's text under out_dir, by the page's index."""
    os.makedirs(out_dir)
    names = []
    for i, page in enumerate(pages):
        name = os.path.join(out_dir, "p%05d.htm" % i)
        shutil.copyfile(page, name)
        names.append(name)
    subprocess.run([txtsieve, *options, *names], check=True)
    texts = []
    for name in names:
        with open(name + ".txt", encoding="utf-8", errors="replace") as f:
            texts.append(f.read())
    return texts


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pages", type=int, default=200)
    parser.add_argument("--txtsieve", default=os.path.join(HERE, "..", "build", "release", "txtsieve"))
    parser.add_argument("--show", type=int, default=10)
    parser.add_argument("--cols", type=int)
    parser.add_argument("dirs", nargs="*")
    args = parser.parse_args()
    dirs = args.dirs or sorted(
        os.path.join("/usr/share/doc", d, "html")
        for d in os.listdir("/usr/share/doc")
        if re.fullmatch(r"python3\.\d+", d) and os.path.isdir(os.path.join("/usr/share/doc", d, "html"))
    )[-1:]
    if not dirs or not shutil.which("w3m"):
        sys.exit("needs w3m and pages (python3-doc, or DIRs given)")
    pages = sample_pages(dirs, args.pages)
    w3m = ["w3m", "-dump", "-T", "text/html", "-O", "UTF-8"] + (["-cols", str(args.cols)] if args.cols else [])
    references = []
    for page in pages:
        out = subprocess.run(w3m + [page], capture_output=True, check=True)
        references.append(set(WORD.findall(out.stdout.decode("utf-8", "replace"))))
    with tempfile.TemporaryDirectory() as work:
        ways = {
            "old rules (" + " ".join(OLD_RULES) + ")": convert(args.txtsieve, OLD_RULES, pages, os.path.join(work, "old")),
            "layout": convert(args.txtsieve, [], pages, os.path.join(work, "layout")),
        }
    print("%d pages from %s, against %s" % (len(pages), ", ".join(dirs), " ".join(w3m)))
    for way, texts in ways.items():
        counts = collections.Counter()
        for text, reference in zip(texts, references):
            counts.update(glued(text, reference))
        print("%-50s %6d glued (a page each), %5d distinct" % (way, sum(counts.values()), len(counts)))
        for word, n in counts.most_common(args.show):
            print("    %5d  %s" % (n, word))


if __name__ == "__main__":
    main()
