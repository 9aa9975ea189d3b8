"""What the reference record tells about a page's strings: where each word of
the page's non-rendered material lives, and the context of each rendered word."""
import collections
import gzip
import json
import re
from typing import Any

from common import ref_path
from textmetrics import word_list

Counts = dict[str, collections.Counter[str]]

SOURCE_CATS = ['css', 'js', 'comment', 'svg', 'alt', 'url', 'titleattr', 'formvalue', 'otherattr', 'template', 'head']

# contexts of rendered text that a converter may lose, most telling first
SPECIAL = ['noscript', 'svg', 'math', 'select', 'button', 'object', 'canvas', 'rt', 'summary',
           'figcaption', 'caption', 'legend', 'label', 'pre', 'th', 'td', 'dt', 'dd', 'li']

DISPLAY_NONE = re.compile(r'display\s*:\s*none', re.I)
VIS_HIDDEN = re.compile(r'visibility\s*:\s*(hidden|collapse)', re.I)


def load(set_: str, name: str) -> dict[str, Any]:
    with gzip.open(ref_path(set_, name), 'rt', encoding='utf-8') as f:
        return json.load(f)


def _base(tag: str) -> str:
    return tag.split(':', 1)[0] if tag.startswith(('svg:', 'math:')) else tag


def hidden_reason(stack: list[list[Any]]) -> str:
    """Why the browser does not render text under these open elements."""
    for e in reversed(stack):
        tag, disp, hid, style = e[1], e[2], e[4], e[5]
        if hid:
            return 'hidden attribute'
        if style and DISPLAY_NONE.search(style):
            return 'inline display:none'
        if style and VIS_HIDDEN.search(style):
            return 'inline visibility:hidden'
        if tag == 'rp':
            return 'rp'
        if tag in ('iframe', 'video', 'audio', 'noembed', 'noframes', 'frameset'):
            return 'iframe/video/audio fallback'
        if tag == 'datalist':
            return 'datalist'
        if tag == 'details':
            return 'closed details'
        if tag.startswith('svg:') and tag in ('svg:title', 'svg:desc', 'svg:metadata', 'svg:defs', 'svg:symbol'):
            return 'svg title/desc/defs'
        if disp == 'none':
            return 'display:none by the page\'s style sheet or the UA'
    return 'other not rendered'


def page_info(rec: dict[str, Any]) -> tuple[Counts, Counts, Counts]:
    """-> sources: {cat: Counter}, hidden: {reason: Counter}, ctx: {ctx: Counter}
    (words of rendered text by the most telling special ancestor, 'text' else)."""
    sources: Counts = {}
    for cat in SOURCE_CATS:
        c: collections.Counter[str] = collections.Counter()
        for s in rec['src'].get(cat, []):
            c.update(word_list(s))
        sources[cat] = c
    hidden: collections.defaultdict[str, collections.Counter[str]] = collections.defaultdict(collections.Counter)
    ctx: collections.defaultdict[str, collections.Counter[str]] = collections.defaultdict(collections.Counter)
    stack: list[list[Any]] = []
    for e in rec.get('ev', []):
        k = e[0]
        if k == '<':
            stack.append(e)
        elif k == '>':
            if stack:
                stack.pop()
        else:
            ws = word_list(e[1])
            if not ws:
                continue
            tags = [_base(s[1]) for s in stack]
            if 'textarea' in tags:
                hidden['textarea'].update(ws)
            elif e[2] or 'select' in tags:
                label = 'text'
                for sp in SPECIAL:
                    if sp in tags:
                        label = sp
                        break
                ctx[label].update(ws)
            else:
                hidden[hidden_reason(stack)].update(ws)
    return sources, dict(hidden), dict(ctx)


def explained(sources: Counts, hidden: Counts) -> set[str]:
    """Every word of the page's non-rendered strings."""
    e: set[str] = set()
    for c in list(sources.values()) + list(hidden.values()):
        e.update(c)
    return e
