"""The converters compared, in one place.

Each CLI converter is run once per page as a whole process, the page on its
standard input and its text read from its standard output, with the
environment below (a C.UTF-8 locale, an empty HOME so that no user
configuration is read). The two libraries that take a string (Python's
html2text and the npm package html-to-text) are run in one process each, over
all pages, on the page decoded as Chromium decoded it (cache/utf8/), and timed
per page inside that process.

TXTSIEVE (environment) names the txtsieve binary; by default the project's
release build, build/release/txtsieve.
"""
import os
from typing import Any

from common import CACHE, ROOT

TXTSIEVE = os.environ.get('TXTSIEVE') or str(ROOT / 'build' / 'release' / 'txtsieve')

CLI_ENV = {
    'PATH': '/usr/local/bin:/usr/bin:/bin',
    'HOME': str(CACHE / 'home'),
    'LANG': 'C.UTF-8',
    'LC_ALL': 'C.UTF-8',
    'TERM': 'dumb',
}

# name -> how it runs. 'cmd' reads the page on stdin and writes text to stdout.
CONVERTERS: dict[str, dict[str, Any]] = {
    'txtsieve': {'kind': 'cli', 'cmd': [TXTSIEVE, '-']},
    # w3m and lynx both cap a line at about 1,024 columns whatever the width
    # asked for (seen: lines of 1017-1023 characters with -cols 2000 or more),
    # so longer paragraphs come out wrapped there.
    'w3m': {'kind': 'cli', 'cmd': ['w3m', '-dump', '-T', 'text/html', '-O', 'UTF-8', '-cols', '100000']},
    # -stdin reads the page from standard input (as HTML); -assume_charset is
    # only for pages that declare no charset.
    'lynx': {'kind': 'cli', 'cmd': ['lynx', '-dump', '-nolist', '-width=100000', '-assume_charset=utf-8',
                                    '-display_charset=utf-8', '-stdin']},
    # Debian's html2text 1.3.2a (C++): -utf8 reads UTF-8 unless a meta
    # http-equiv says otherwise, writes UTF-8 (the locale's) and implies -nobs.
    'html2text': {'kind': 'cli', 'cmd': ['html2text', '-utf8', '-width', '100000']},
    # Python's html2text (Debian python3-html2text), HTML2Text() with
    # body_width = 0 and the other settings as they come (Markdown: links as
    # [text](url), images as ![alt](src)).
    'py-html2text': {'kind': 'python', 'runner': 'run_py_html2text.py'},
    # npm html-to-text, compile({wordwrap: false}) and the other options as
    # they come (links as text [url], headings in capitals).
    'html-to-text': {'kind': 'node', 'runner': 'run_html_to_text.js'},
}

ORDER = ['txtsieve', 'w3m', 'lynx', 'html2text', 'py-html2text', 'html-to-text']
