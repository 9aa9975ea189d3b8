#!/usr/bin/env python3
"""Real pages in legacy encodings under UTF-8 output: Debian's apache2-doc.

Usage: real_pages.py TXTSIEVE [MANUAL_DIR]

Converts every page of the manual (/usr/share/doc/apache2-doc/manual by
default) with `-e utf-8 --lf`, by the layout and by --classic, and checks that
  - every text and link file is valid UTF-8;
  - each page declaring ISO-8859-1 or EUC-KR in a <meta> gives the text and
    links of the same page turned into UTF-8 by iconv (-f CP1252, -f CP949)
    with its declaration removed; pages holding one of windows-1252's five
    unassigned bytes (which iconv refuses) are left out.
It also counts the outputs that are not valid UTF-8 with --input-encoding=none,
the bytes as they were before decoding. Exits 77 (skipped) when the manual is
not installed.
"""

import os
import re
import subprocess
import sys
import tempfile

DECLARATION = re.compile(rb"<meta[^>]*charset=(iso-8859-1|euc-kr)[^>]*>", re.IGNORECASE)
ICONV_NAME = {b"iso-8859-1": "CP1252", b"euc-kr": "CP949"}
UNASSIGNED_1252 = set(b"\x81\x8d\x8f\x90\x9d")


def pages_under(root):
    names = []
    for folder, _, files in os.walk(root):
        for f in files:
            if ".html" in f:
                names.append(os.path.relpath(os.path.join(folder, f), root))
    return sorted(names)


# The two ways to the text: the old rules, and the layout (the default).
PIPELINES = {"--classic": ["--classic"], "the layout": []}


def convert(txtsieve, root, names, out, pipeline, extra=()):
    listing = "".join(n + "\0" for n in names).encode()
    run = subprocess.run([txtsieve, *pipeline, "-0", "-e", "utf-8", "--lf", "-o", out, *extra],
                         input=listing, cwd=root, capture_output=True)
    if run.returncode != 0:
        sys.exit("txtsieve failed (%d): %s" % (run.returncode, run.stderr.decode(errors="replace")[:2000]))


def outputs(out, name):
    with open(os.path.join(out, name + ".txt"), "rb") as t, open(os.path.join(out, name + ".url"), "rb") as u:
        return t.read(), u.read()


def invalid_outputs(out, names):
    bad = []
    for name in names:
        for data, suffix in zip(outputs(out, name), (".txt", ".url")):
            try:
                data.decode("utf-8")
            except UnicodeDecodeError:
                bad.append(name + suffix)
    return bad


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: real_pages.py TXTSIEVE [MANUAL_DIR]")
    txtsieve = os.path.abspath(sys.argv[1])
    root = sys.argv[2] if len(sys.argv) == 3 else "/usr/share/doc/apache2-doc/manual"
    if not os.path.isdir(root):
        print("SKIP: %s is missing (apt-get install apache2-doc)" % root)
        return 77
    names = pages_under(root)
    with tempfile.TemporaryDirectory() as work:
        passed, plain = os.path.join(work, "passed"), os.path.join(work, "utf8")
        convert(txtsieve, root, names, passed, PIPELINES["--classic"], ["--input-encoding=none"])
        before = invalid_outputs(passed, names)

        # The declared pages, turned into UTF-8 by iconv, declaration removed.
        compared = {}
        left_out = 0
        for name in names:
            with open(os.path.join(root, name), "rb") as f:
                page = f.read()
            found = DECLARATION.search(page)
            if not found:
                continue
            label = found.group(1).lower()
            if label == b"iso-8859-1" and UNASSIGNED_1252 & set(page):
                left_out += 1
                continue
            run = subprocess.run(["iconv", "-f", ICONV_NAME[label], "-t", "UTF-8"], input=page, capture_output=True)
            if run.returncode != 0:
                sys.exit("iconv -f %s refused %s" % (ICONV_NAME[label], name))
            target = os.path.join(plain, name)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as f:
                f.write(DECLARATION.sub(b"", run.stdout))
            compared[name] = label
        failed = False
        for what, pipeline in PIPELINES.items():
            decoded, converted = os.path.join(work, what + " decoded"), os.path.join(work, what + " converted")
            convert(txtsieve, root, names, decoded, pipeline)
            convert(txtsieve, plain, sorted(compared), converted, pipeline)
            bad = invalid_outputs(decoded, names)
            differ = [n for n in sorted(compared) if outputs(decoded, n) != outputs(converted, n)]
            print("%s: %d pages, outputs not valid UTF-8: %d; declared pages differing from iconv's UTF-8: %d"
                  % (what, len(names), len(bad), len(differ)))
            for n in bad[:10]:
                print("  not valid UTF-8: " + n)
            for n in differ[:10]:
                print("  differs from iconv's UTF-8: " + n)
            failed = failed or bool(bad or differ)

    counts = {label.decode(): list(compared.values()).count(label) for label in ICONV_NAME}
    print("declared pages compared: %s; left out for windows-1252's unassigned bytes: %d; outputs not valid UTF-8 "
          "with --classic --input-encoding=none: %d" % (counts, left_out, len(before)))
    # The check is only worth something when the corpus holds such pages.
    if counts["iso-8859-1"] == 0 or counts["euc-kr"] == 0 or not before:
        print("the manual no longer holds Latin-1 and EUC-KR pages that need decoding")
        return 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
