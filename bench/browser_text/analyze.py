#!/usr/bin/env python3
"""Why one converter's text differs from the browser's: its worst pages with
snippets, and its differences put in categories and counted.

    python3 analyze.py [--conv txtsieve] [--worst 10] [--jobs 6] SET...

Reads results/pages.jsonl (metrics.py first). Writes
results/analysis-CONV.txt (and .json, for compare.py) and prints it.

Line breaks: each reference word is matched to the word of Chromium's own DOM
(the rendered text nodes in tree order) it comes from, so that a pair of
consecutive reference words on which the converter's line breaking differs
is named by the element boundaries between them in the DOM (e.g. '</dt> <dd>',
'<br>', 'same text node: newline in pre')."""
import argparse
import bisect
import collections
import json
import os
import sys
import tempfile
from multiprocessing import Pool
from typing import Any, Optional

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import refdata  # noqa: E402
import textmetrics as T  # noqa: E402
from common import RESULTS  # noqa: E402
from converters import ORDER  # noqa: E402
from metrics import read_out  # noqa: E402

# What dom_stream gives: the DOM's words, their starts and ends, the element
# boundaries (position, token), the spans inside pre, the text, the chunks of
# text with the table cells around them, and the chunks' starts.
Dom = tuple[list[str], list[int], list[int], list[tuple[int, str]], list[tuple[int, int]], str,
            list[tuple[int, tuple[int, ...]]], list[int]]

INLINE = {'inline', 'contents', 'ruby', 'ruby-base', 'ruby-text', 'ruby-base-container', 'ruby-text-container',
          'none', ''}
ATOMIC = {'br', 'img', 'input', 'button', 'select', 'textarea', 'wbr', 'svg', 'math', 'iframe', 'object',
          'video', 'audio', 'canvas', 'hr'}
DEFAULT_DISPLAY: dict[str, str] = {}
for t in 'div p h1 h2 h3 h4 h5 h6 ul ol dl dt dd section article nav header footer main aside figure figcaption form ' \
         'fieldset legend blockquote pre address details hr center body menu dir listing xmp plaintext search hgroup ' \
         'optgroup option frameset frame noframes'.split():
    DEFAULT_DISPLAY[t] = 'block'
for t in 'a span b i em strong code kbd samp var small big sub sup tt u s strike q cite abbr acronym dfn time mark ' \
         'label bdi bdo font nobr data output noscript del ins'.split():
    DEFAULT_DISPLAY[t] = 'inline'
DEFAULT_DISPLAY.update({'li': 'list-item', 'summary': 'block', 'table': 'table', 'tr': 'table-row', 'td': 'table-cell',
                        'th': 'table-cell', 'thead': 'table-header-group', 'tbody': 'table-row-group',
                        'tfoot': 'table-footer-group', 'caption': 'table-caption', 'col': 'table-column',
                        'colgroup': 'table-column-group', 'img': 'inline', 'br': 'inline', 'wbr': 'inline',
                        'input': 'inline-block', 'button': 'inline-block', 'select': 'inline-block',
                        'textarea': 'inline-block', 'rt': 'ruby-text', 'rp': 'none', 'ruby': 'ruby',
                        'iframe': 'inline', 'object': 'inline', 'video': 'inline', 'canvas': 'inline',
                        'svg:svg': 'inline', 'math:math': 'block math', 'center': 'block'})
PRE_TAGS = {'pre', 'textarea', 'listing', 'xmp', 'plaintext'}


def tok(e: list[Any], closing: bool) -> Optional[str]:
    """The boundary an element makes, or None for an inline one."""
    tag, disp = e[1], e[2]
    base = tag.split(':')[1] if tag.startswith(('svg:', 'math:')) and tag not in ('svg:svg', 'math:math') else tag
    if tag.startswith(('svg:', 'math:')) and tag not in ('svg:svg', 'math:math'):
        return None
    if disp in INLINE and base not in ATOMIC:
        return None
    d = DEFAULT_DISPLAY.get(tag)
    ann = '' if d == disp or d is None and disp == 'block' else '{%s}' % disp
    return '<%s%s%s>' % ('/' if closing else '', tag, ann)


def breaking(e: list[Any]) -> bool:
    return e[2] not in INLINE or e[1] == 'br'


def dom_stream(rec: dict[str, Any]) -> Dom:
    """The words of the rendered DOM text in tree order, with where each lies
    and the element boundaries between them (see Dom)."""
    parts: list[str] = []
    pos = 0
    bounds: list[tuple[int, str]] = []
    stack: list[list[Any]] = []
    pre_spans: list[tuple[int, int]] = []  # (start, end) of text inside pre-like elements
    chunks: list[tuple[int, tuple[int, ...]]] = []  # (start, the numbers of the table cells around it)
    cells: list[tuple[int, int]] = []  # (depth, number) of the open table cells
    ncell = 0
    for e in rec.get('ev', []):
        k = e[0]
        if k == '<':
            stack.append(e)
            if e[1] in ('td', 'th'):
                ncell += 1
                cells.append((len(stack), ncell))
            t = tok(e, False)
            if t:
                bounds.append((pos, t))
            if breaking(e) and e[3]:
                parts.append('\n')
                pos += 1
        elif k == '>':
            if not stack:
                continue
            if cells and cells[-1][0] == len(stack):
                cells.pop()
            el = stack.pop()
            t = tok(el, True)
            if t:
                bounds.append((pos, t))
            if breaking(el) and el[3]:
                parts.append('\n')
                pos += 1
        else:
            tags = [s[1] for s in stack]
            if 'textarea' in tags or not (e[2] or 'select' in tags):
                continue
            t = T.clean(e[1])
            if any(x in PRE_TAGS for x in tags):
                pre_spans.append((pos, pos + len(t)))
            chunks.append((pos, tuple(c[1] for c in cells)))
            parts.append(t)
            pos += len(t)
    s = ''.join(parts)
    ws: list[str] = []
    st: list[int] = []
    en: list[int] = []
    for m in T.WORD_RE.finditer(s):
        ws.append(m.group().casefold())
        st.append(m.start())
        en.append(m.end())
    return ws, st, en, bounds, pre_spans, s, chunks, [c[0] for c in chunks]


def cells_of(dom: Dom, p: int) -> tuple[int, ...]:
    chunks, keys = dom[6], dom[7]
    i = bisect.bisect_right(keys, p) - 1
    return chunks[i][1] if i >= 0 else ()


def signature(k: int, dom: Dom) -> str:
    """The DOM boundary between DOM words k and k+1, marked when both are
    inside one table cell (the same cell, or cells of a table inside it)."""
    sig = _signature(k, dom)
    if set(cells_of(dom, dom[1][k])) & set(cells_of(dom, dom[1][k + 1])):
        return '[inside one table cell] ' + sig
    return sig


def _signature(k: int, dom: Dom) -> str:
    ws, st, en, bounds, pre_spans, s = dom[:6]
    a, b = en[k], st[k + 1]
    keys = [p for p, _ in bounds]
    lo = bisect.bisect_left(keys, a)
    hi = bisect.bisect_right(keys, b)
    toks = [t for _, t in bounds[lo:hi]]
    if not toks:
        gap = s[a:b]
        inpre = any(x <= a and b <= y for x, y in pre_spans)
        if '\n' in gap:
            return 'same text: newline%s' % (' in pre' if inpre else ' (collapsed by the browser)')
        return 'same text: no newline%s' % (' in pre' if inpre else '')
    # drop repeats of a token in a row (e.g. nested closing divs)
    out: list[str] = []
    for t in toks:
        if not out or out[-1] != t:
            out.append(t)
    if len(out) > 6:
        out = out[:3] + ['...'] + out[-3:]
    return ' '.join(out)


def snippet_window(ex: dict[str, Any], width: int = 24) -> tuple[int, int]:
    """The window of reference words with the most differences."""
    rw, al, pairs = ex['rw'], ex['al'], ex['pairs']
    n = len(rw)
    if n == 0:
        return 0, 0
    err = [0.0] * n
    for i in range(n):
        if al[i] < 0:
            err[i] += 1
    # unmatched output words between matched neighbours
    last_j = -1
    last_i = -1
    for i in range(n):
        if al[i] >= 0:
            gap = al[i] - last_j - 1
            if gap > 0:
                err[max(last_i, 0)] += gap
            last_j, last_i = al[i], i
    if len(ex['ow']) - last_j - 1 > 0:
        err[max(last_i, 0)] += len(ex['ow']) - last_j - 1
    for (i, j1, j2, rk, ok) in pairs:
        err[i] += 1
    cur = sum(err[:width])
    best, bi = cur, 0
    for i in range(1, max(1, n - width + 1)):
        cur += err[i + width - 1] - err[i - 1] if i + width - 1 < n else -err[i - 1]
        if cur > best:
            best, bi = cur, i
    return bi, min(n, bi + width)


def text_span(text: str, a: int, b: int) -> str:
    """Cleaned text from the a-th to the b-th word (exclusive)."""
    t = T.clean(text)
    ms = list(T.WORD_RE.finditer(t))
    if not ms:
        return t[:300]
    a = max(0, min(a, len(ms) - 1))
    b = max(a + 1, min(b, len(ms)))
    return t[ms[a].start():ms[b - 1].end()]


def analyse_page(task: tuple[str, str, str, bool]) -> dict[str, Any]:
    set_, name, conv, want_snippet = task
    rec = refdata.load(set_, name)
    out_text = read_out(conv, set_, name)
    sources, hidden, ctx = refdata.page_info(rec)
    with tempfile.TemporaryDirectory(prefix='quality-a-') as tmp:
        res, ex = T.measure(rec['innerText'], out_text, tmp, refdata.explained(sources, hidden), want_pairs=True)
        dom = dom_stream(rec)
        dal = T.align(ex['rw'], dom[0], tmp)
    sigs: collections.Counter[tuple[str, str]] = collections.Counter()
    sig_examples: dict[tuple[str, str], tuple[str, str, str]] = {}
    for (i, j1, j2, rk, ok) in ex['pairs']:
        k1, k2 = dal[i], dal[i + 1]
        sig = signature(k1, dom) if (k1 >= 0 and k2 == k1 + 1) else '(not next to each other in the DOM)'
        if (rk >= 1) != (ok >= 1):
            kind = 'break missing' if rk >= 1 else 'break added'
        else:
            kind = 'blank line missing' if rk >= 2 else 'blank line added'
        key = (kind, sig)
        sigs[key] += 1
        if key not in sig_examples:
            sig_examples[key] = (name, ex['rw'][i], ex['rw'][i + 1])
    # glued: which boundary the converter failed to separate
    glued: collections.Counter[str] = collections.Counter()
    glued_ex: dict[str, tuple[str, str, str]] = {}
    if ex['glued_set']:
        cm = T.concat_map(ex['rw'])
        for w in ex['glued_set']:
            st, n = cm[w]
            k1, k2 = dal[st], dal[st + 1] if st + 1 < len(dal) else -1
            sig = signature(k1, dom) if (k1 >= 0 and k2 == k1 + 1) else '(not next to each other in the DOM)'
            glued[sig] += ex['excess'][w]
            glued_ex.setdefault(sig, (name, w, ' '.join(ex['rw'][st:st + n])))
    snip = None
    if want_snippet:
        a, b = snippet_window(ex)
        # output words aligned within the window
        js = [ex['al'][i] for i in range(a, b) if ex['al'][i] >= 0]
        if js:
            ja, jb = max(0, min(js) - 3), max(js) + 4
        else:
            prev = [ex['al'][i] for i in range(0, a) if ex['al'][i] >= 0]
            ja = (prev[-1] + 1) if prev else 0
            jb = ja + (b - a)
        snip = (text_span(rec['innerText'], a, b), text_span(out_text, ja, jb))
    return {'set': set_, 'name': name, 'sigs': sigs, 'sig_examples': sig_examples, 'glued': glued,
            'glued_ex': glued_ex, 'snip': snip}


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument('--conv', default='txtsieve')
    ap.add_argument('--quiet', action='store_true')
    ap.add_argument('--distinct', action='store_true', help='the worst page of each package (corpus) or set')
    ap.add_argument('--tag', default='', help='suffix for the output files')
    ap.add_argument('--worst', type=int, default=10)
    ap.add_argument('--min-words', type=int, default=20)
    ap.add_argument('--jobs', type=int, default=6)
    ap.add_argument('sets', nargs='+')
    a = ap.parse_args()
    with open(RESULTS / 'pages.jsonl', encoding='utf-8') as f:
        rows = [json.loads(line) for line in f]
    mine = [r for r in rows if r['conv'] == a.conv and r['set'] in a.sets]
    by_page: collections.defaultdict[tuple[str, str], dict[str, Any]] = collections.defaultdict(dict)
    for r in rows:
        by_page[(r['set'], r['name'])][r['conv']] = r

    def score(r: dict[str, Any]) -> tuple[float, float, float]:
        n = r['ref_words'] + r['out_words']
        seq = 2 * r['lcs'] / n if n else 1.0
        b = 2 * r['br_tp'] + r['br_fp'] + r['br_fn']
        bf = 2 * r['br_tp'] / b if b else 1.0
        return ((1 - seq) + (1 - bf)) / 2, seq, bf
    cand = [r for r in mine if r['ref_words'] >= a.min_words]
    cand.sort(key=lambda r: -score(r)[0])
    if a.distinct:
        seen = set()
        dc = []
        for r in cand:
            pkg = r['name'].split('__')[0] if '__' in r['name'] else r['set']
            if pkg not in seen:
                seen.add(pkg)
                dc.append(r)
        cand = dc
    worst = {(r['set'], r['name']) for r in cand[:a.worst]}
    tasks = [(r['set'], r['name'], a.conv, (r['set'], r['name']) in worst) for r in mine]
    with Pool(a.jobs) as pool:
        # In page order, so that the examples shown are the same on every run.
        res = list(pool.imap(analyse_page, tasks, chunksize=4))
    resd = {(x['set'], x['name']): x for x in res}
    L: list[str] = []
    P = L.append
    P('# %s against the reference (Chromium innerText), sets: %s' % (a.conv, ', '.join(a.sets)))
    P('')
    P('## The %d worst pages%s (of those with >= %d reference words), by the mean of (1 - seq-sim) and (1 - break F1)'
      % (a.worst, ', one a package' if a.distinct else '', a.min_words))
    for r in cand[:a.worst]:
        sc, seq, bf = score(r)
        x = resd[(r['set'], r['name'])]
        others = by_page[(r['set'], r['name'])]
        oth = ', '.join('%s %.3f/%.3f' % (c, score(others[c])[1], score(others[c])[2])
                        for c in ORDER if c != a.conv and c in others)
        P('')
        P('### %s/%s: seq-sim %.3f, break F1 %.3f (recall %.3f, precision %.3f, %d ref words, %d out words)'
          % (r['set'], r['name'], seq, bf, r['matched'] / max(1, r['ref_words']), r['matched'] / max(1, r['out_words']),
             r['ref_words'], r['out_words']))
        P('others (seq-sim/break F1): ' + oth)
        top = sorted(x['sigs'].items(), key=lambda kv: -kv[1])[:3]
        P('largest line-break differences here: ' + '; '.join('%s at %s: %d' % (k[0], k[1], v) for k, v in top))
        ec = sorted(r['excess_cats'].items(), key=lambda kv: -kv[1])[:4]
        dc = sorted(r['deficit_cats'].items(), key=lambda kv: -kv[1])[:4]
        P('extra words: %s; missing words: %s' % (', '.join('%s %d' % kv for kv in ec) or '-',
                                                  ', '.join('%s %d' % kv for kv in dc) or '-'))
        ref_s, out_s = x['snip']
        P('reference: ' + json.dumps(ref_s[:400], ensure_ascii=False))
        P('%s: ' % a.conv + json.dumps(out_s[:400], ensure_ascii=False))
    # categories
    tot: collections.Counter[str] = collections.Counter()
    for k in ['ref_words', 'out_words', 'matched', 'br_tp', 'br_fp', 'br_fn', 'bl_tp', 'bl_fp', 'bl_fn']:
        tot[k] = sum(r[k] for r in mine)
    exc: collections.Counter[str] = collections.Counter()
    dfc: collections.Counter[str] = collections.Counter()
    exc_pages: collections.Counter[str] = collections.Counter()
    dfc_pages: collections.Counter[str] = collections.Counter()
    for r in mine:
        exc.update(r['excess_cats'])
        dfc.update(r['deficit_cats'])
        for k, v in r['excess_cats'].items():
            if v:
                exc_pages[k] += 1
        for k, v in r['deficit_cats'].items():
            if v:
                dfc_pages[k] += 1
    P('')
    P('## Words: %d reference, %d output, %d matched; %d missing, %d extra' % (
        tot['ref_words'], tot['out_words'], tot['matched'], tot['ref_words'] - tot['matched'],
        tot['out_words'] - tot['matched']))
    P('### Extra words (in the output, not in the browser\'s text), by where the page has them')
    for k, v in exc.most_common():
        P('  %-55s %8d words on %4d pages' % (k, v, exc_pages[k]))
    P('### Missing words (in the browser\'s text, not in the output), by where the browser has them')
    for k, v in dfc.most_common():
        P('  %-55s %8d words on %4d pages' % (k, v, dfc_pages[k]))
    sig: collections.Counter[tuple[str, str]] = collections.Counter()
    sig_pages: collections.Counter[tuple[str, str]] = collections.Counter()
    sig_ex: dict[tuple[str, str], tuple[str, str, str]] = {}
    glued: collections.Counter[str] = collections.Counter()
    glued_ex: dict[str, tuple[str, str, str]] = {}
    for x in res:
        for key, v in x['sigs'].items():
            sig[key] += v
            sig_pages[key] += 1
            sig_ex.setdefault(key, x['sig_examples'][key])
        for g, v in x['glued'].items():
            glued[g] += v
            glued_ex.setdefault(g, x['glued_ex'][g])
    P('')
    P('## Line breaks: %d pairs break in both, %d breaks missing, %d added; '
      'blank lines: %d in both, %d missing, %d added'
      % (tot['br_tp'], tot['br_fn'], tot['br_fp'], tot['bl_tp'], tot['bl_fn'], tot['bl_fp']))
    for kind in ['break missing', 'break added', 'blank line missing', 'blank line added']:
        items = [(k[1], v) for k, v in sig.items() if k[0] == kind]
        items.sort(key=lambda kv: -kv[1])
        P('### %s (%d), by the DOM boundary between the two words' % (kind, sum(v for _, v in items)))
        for s, v in items[:25]:
            exn = sig_ex[(kind, s)]
            P('  %6d on %4d pages  %-60s e.g. %s: %s | %s' % (v, sig_pages[(kind, s)], s[:60], exn[0][:50],
                                                              exn[1][:20], exn[2][:20]))
    P('')
    P('## Glued words (%d), by the DOM boundary the output did not separate' % sum(glued.values()))
    for s, v in glued.most_common(20):
        e = glued_ex[s]
        P('  %6d  %-60s e.g. %s: %r from %r' % (v, s[:60], e[0][:50], e[1][:40], e[2][:60]))
    text = '\n'.join(L) + '\n'
    with open(RESULTS / ('analysis-%s%s.txt' % (a.conv, a.tag)), 'w', encoding='utf-8') as f:
        f.write(text)
    with open(RESULTS / ('analysis-%s%s.json' % (a.conv, a.tag)), 'w', encoding='utf-8') as f:
        json.dump({'conv': a.conv, 'sets': a.sets,
                   'breaks': [[k[0], k[1], v, sig_pages[k]] for k, v in sig.most_common()],
                   'glued': [[k, v] for k, v in glued.most_common()],
                   'worst': [[r['set'], r['name']] + list(score(r)) for r in cand[:a.worst]]}, f, ensure_ascii=False)
    if not a.quiet:
        print(text)


if __name__ == '__main__':
    main()
