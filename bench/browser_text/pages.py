#!/usr/bin/env python3
"""The fixed page sets: check the pages in the work folder against their
lists, or draw the corpus sample anew.

    python3 pages.py verify SET...
    python3 pages.py draw --corpus DIR [--count 1000] [--force]

verify: every page of each list must be in WORK/pages/SET/ with the listed
size and sha256; prints what is missing or changed and fails if any is.

draw: every (N/count)th name of the sorted list of DIR's top-level *.html
files (the corpus of documentation pages the list was drawn from), copied to
WORK/pages/corpus/, and pages/corpus-list.tsv beside this file written
(refused when it would change, unless --force).
"""
import argparse
import hashlib
import shutil
import sys
from pathlib import Path

from common import PAGES, list_file, page_path, page_rows


def sha256(path: Path) -> str:
    return hashlib.sha256(path.read_bytes()).hexdigest()


def verify(sets: list[str]) -> int:
    bad_sets = 0
    for set_ in sets:
        rows = list(page_rows(set_))
        missing = changed = 0
        for name, size, digest, *_ in rows:
            path = page_path(set_, name)
            if not path.is_file():
                missing += 1
            elif path.stat().st_size != int(size) or sha256(path) != digest:
                changed += 1
        print('pages: %s: %d pages listed, %d missing, %d changed' % (set_, len(rows), missing, changed),
              file=sys.stderr)
        bad_sets += bool(missing or changed)
    return 1 if bad_sets else 0


def draw(corpus: Path, count: int, force: bool) -> int:
    names = sorted(p.name for p in corpus.iterdir() if p.name.endswith('.html') and p.is_file())
    total = len(names)
    picked = [names[(i * total) // count] for i in range(count)]
    if len(set(picked)) != len(picked):
        sys.exit('pages: the corpus has fewer than %d pages' % count)
    rows = []
    for name in picked:
        data = (corpus / name).read_bytes()
        rows.append('%s\t%d\t%s\n' % (name, len(data), hashlib.sha256(data).hexdigest()))
    text = '# sample of %d of the %d top-level .html pages of %s: name i*%d//%d of the sorted list\n' % (
        count, total, corpus, total, count) + ''.join(rows)
    lst = list_file('corpus')
    if lst.exists() and lst.read_text(encoding='utf-8') != text and not force:
        sys.exit('pages: %s exists and differs; --force replaces it' % lst)
    dest = PAGES / 'corpus'
    dest.mkdir(parents=True, exist_ok=True)
    for name in picked:
        shutil.copyfile(corpus / name, dest / name)
    lst.write_text(text, encoding='utf-8')
    print('pages: %d of %d pages -> %s' % (count, total, dest), file=sys.stderr)
    return 0


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest='command', required=True)
    v = sub.add_parser('verify')
    v.add_argument('sets', nargs='+')
    d = sub.add_parser('draw')
    d.add_argument('--corpus', type=Path, required=True)
    d.add_argument('--count', type=int, default=1000)
    d.add_argument('--force', action='store_true')
    a = ap.parse_args()
    if a.command == 'verify':
        return verify(a.sets)
    return draw(a.corpus, a.count, a.force)


if __name__ == '__main__':
    sys.exit(main())
