"""Where the harness keeps things, and the page lists.

The page lists (name, bytes, sha256) live beside this file, in pages/; the
pages themselves, the cached reference, every converter's text and the
results live in the work folder: BROWSER_TEXT_WORK (environment), by default
build/browser-text under the project's root, so that the source tree stays
clean.
"""
import os
from pathlib import Path
from typing import Iterator

SOURCE = Path(__file__).resolve().parent
ROOT = SOURCE.parent.parent
WORK = Path(os.environ.get('BROWSER_TEXT_WORK') or ROOT / 'build' / 'browser-text').resolve()
LISTS = SOURCE / 'pages'
PAGES = WORK / 'pages'
CACHE = WORK / 'cache'
OUT = WORK / 'out'
RESULTS = WORK / 'results'
SETS = ('corpus', 'synthetic')


def list_file(set_: str) -> Path:
    return LISTS / (set_ + '-list.tsv')


def page_rows(set_: str) -> Iterator[list[str]]:
    """The fields of each line of a set's list: name, bytes, sha256, ..."""
    with open(list_file(set_), encoding='utf-8') as f:
        for line in f:
            if line.strip() and not line.startswith('#'):
                yield line.rstrip('\n').split('\t')


def page_names(set_: str) -> list[str]:
    return [row[0] for row in page_rows(set_)]


def page_path(set_: str, name: str) -> Path:
    return PAGES / set_ / name


def ref_path(set_: str, name: str) -> Path:
    return CACHE / 'ref' / set_ / (name + '.json.gz')


def utf8_path(set_: str, name: str) -> Path:
    """The page decoded as Chromium decoded it."""
    return CACHE / 'utf8' / set_ / name


def out_path(conv: str, set_: str, name: str) -> Path:
    return OUT / conv / set_ / (name + '.txt')
