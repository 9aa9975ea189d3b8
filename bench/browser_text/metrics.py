#!/usr/bin/env python3
"""Measure every converter's text against the reference, page by page, and
print the tables.

    python3 metrics.py [--jobs 6] [--only NAME,...] SET...

Reads cache/ref/, out/ and results/time-*.tsv of the work folder. Writes
results/pages.jsonl (one line per page and converter), results/summary.json,
results/table.txt (what is printed) and results/distribution.txt (quantiles
of the per-page values).
"""
import argparse
import collections
import json
import math
import os
import re
import statistics
import sys
import tempfile
from multiprocessing import Pool
from typing import Any, Iterable, Mapping

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import refdata  # noqa: E402
import textmetrics as T  # noqa: E402
from common import RESULTS, out_path, page_names  # noqa: E402
from converters import CONVERTERS, ORDER  # noqa: E402

# A list marker as a word: a number of up to 3 digits, a roman numeral, a letter.
MARKER = re.compile(r'^(\d{1,3}|[ivxlcdm]{1,5}|[a-z])$')
LEAK = ['css', 'js', 'comment', 'svg', 'url', 'otherattr']
ATTRTEXT = ['alt', 'titleattr', 'formvalue']
HIDDENISH = ['head', 'template']  # plus every 'hidden: ...' reason
# Extra words that serve a reader beyond what the browser's text has: the
# title line (the head's text), alt text and list markers. The reader's
# precision leaves them out of the output's words.
READER = ['head', 'alt', 'markers']

Row = dict[str, Any]
Times = dict[tuple[str, str], tuple[str, list[float]]]


def read_out(conv: str, set_: str, name: str) -> str:
    return out_path(conv, set_, name).read_bytes().decode('utf-8', errors='replace')


def _take(cats: collections.Counter[str], cat: str, rem: int, count: int) -> int:
    take = min(rem, count)
    cats[cat] += take
    return rem - take


def attribute_excess(ex: Mapping[str, Any], sources: Mapping[str, Mapping[str, int]],
                     hidden: Mapping[str, Mapping[str, int]], ref: Mapping[str, int]) -> collections.Counter[str]:
    """Each extra word (beyond the reference's count of it) is put down to the
    first place of the page that has it: text the browser does not render
    (hidden elements by reason, head, template), alt/title/value attributes,
    then list markers, then URLs, CSS, JS, comments, SVG data, other
    attributes; otherwise 'repeated' (a reference word, more often) or
    'other'. Common words are so attributed by identity, not by position."""
    cats: collections.Counter[str] = collections.Counter()
    text_like = [('hidden: ' + r, c) for r, c in sorted(hidden.items())] + \
                [(k, sources[k]) for k in ['head', 'template'] + ATTRTEXT]
    non_text = [(k, sources[k]) for k in ['url', 'css', 'js', 'comment', 'svg', 'otherattr']]
    for w, e in ex['excess'].items():
        if w in ex['glued_set']:
            cats['glued'] += e
            continue
        rem = e
        if ex['split_parts'].get(w, 0):
            rem = _take(cats, 'split', rem, ex['split_parts'][w])
        for cat, cnt in text_like:
            if rem and cnt.get(w, 0):
                rem = _take(cats, cat, rem, cnt[w])
        if rem and MARKER.match(w):
            rem = _take(cats, 'markers', rem, rem)
        for cat, cnt in non_text:
            if rem and cnt.get(w, 0):
                rem = _take(cats, cat, rem, cnt[w])
        if rem:
            cats['repeated' if ref.get(w) else 'other'] += rem
    return cats


def attribute_deficit(ex: Mapping[str, Any], ctx: Mapping[str, Mapping[str, int]]) -> collections.Counter[str]:
    """Each missing word is put down to glued or split words, then to the
    most telling element of the browser's text that holds it ('in select',
    'in td', ...), otherwise to 'text'."""
    cats: collections.Counter[str] = collections.Counter()
    for w, d in ex['deficit'].items():
        rem = d
        if ex['glued_parts'].get(w, 0):
            rem = _take(cats, 'glued', rem, ex['glued_parts'][w])
        if rem and w in ex['split_set']:
            rem = _take(cats, 'split', rem, rem)
        for sp in refdata.SPECIAL:
            if rem and ctx.get(sp, {}).get(w, 0):
                rem = _take(cats, 'in ' + sp, rem, ctx[sp][w])
        if rem:
            cats['text'] += rem
    return cats


def reader_words(row: Row) -> int:
    """The output's words less its extra words of the title line, alt text
    and list markers."""
    return int(row['out_words'] - sum(row['excess_cats'].get(k, 0) for k in READER))


def one_page(task: tuple[str, str, list[str]]) -> list[Row]:
    set_, name, convs = task
    rec = refdata.load(set_, name)
    sources, hidden, ctx = refdata.page_info(rec)
    rows = []
    explained = refdata.explained(sources, hidden)
    with tempfile.TemporaryDirectory(prefix='browser-text-m-') as tmp:
        for conv in convs:
            res, ex = T.measure(rec['innerText'], read_out(conv, set_, name), tmp, explained)
            res.update({'set': set_, 'name': name, 'conv': conv})
            res['excess_cats'] = attribute_excess(ex, sources, hidden, ex['R'])
            res['deficit_cats'] = attribute_deficit(ex, ctx)
            rows.append(res)
    return rows


def load_times(conv: str) -> Times:
    """(set, page) -> (exit status, seconds of each round)."""
    p = RESULTS / ('time-%s.tsv' % conv)
    t: Times = {}
    if not p.exists():
        return t
    with open(p, encoding='utf-8') as f:
        f.readline()
        for line in f:
            parts = line.rstrip('\n').split('\t')
            t[(parts[0], parts[1])] = (parts[2], [float(x) for x in parts[3:]])
    return t


def quantile(vals: Iterable[float], p: float) -> float:
    v = sorted(vals)
    if not v:
        return math.nan
    k = (len(v) - 1) * p
    lo = int(k)
    hi = min(lo + 1, len(v) - 1)
    return v[lo] + (v[hi] - v[lo]) * (k - lo)


def ratio(a: float, b: float) -> float:
    return a / b if b else math.nan


def f1(tp: int, fp: int, fn: int) -> float:
    return ratio(2 * tp, 2 * tp + fp + fn)


def summarize(rows: list[Row], times: Mapping[str, Times], set_: str, conv: str) -> dict[str, Any]:
    rs = [r for r in rows if r['set'] == set_ and r['conv'] == conv]
    S: collections.Counter[str] = collections.Counter()
    for r in rs:
        for k in ['ref_words', 'out_words', 'matched', 'lcs', 'glued', 'split', 'br_tp', 'br_fp', 'br_fn', 'br_tn',
                  'bl_tp', 'bl_fp', 'bl_fn']:
            S[k] += r[k]
        S['reader_words'] += reader_words(r)
    exc: collections.Counter[str] = collections.Counter()
    dfc: collections.Counter[str] = collections.Counter()
    for r in rs:
        exc.update(r['excess_cats'])
        dfc.update(r['deficit_cats'])
    leak = sum(exc[k] for k in LEAK)
    attrt = sum(exc[k] for k in ATTRTEXT)
    hid = sum(v for k, v in exc.items() if k.startswith('hidden: ') or k in HIDDENISH)
    per = {
        'recall': [r['matched'] / r['ref_words'] for r in rs if r['ref_words']],
        'precision': [r['matched'] / r['out_words'] for r in rs if r['out_words']],
        'reader_precision': [r['matched'] / reader_words(r) for r in rs if reader_words(r)],
        'order': [r['lcs'] / r['matched'] for r in rs if r['matched']],
        'seqsim': [2 * r['lcs'] / (r['ref_words'] + r['out_words']) for r in rs if r['ref_words'] + r['out_words']],
        'breakF1': [f1(r['br_tp'], r['br_fp'], r['br_fn']) for r in rs if r['br_tp'] + r['br_fp'] + r['br_fn']],
        'blankF1': [f1(r['bl_tp'], r['bl_fp'], r['bl_fn']) for r in rs if r['bl_tp'] + r['bl_fp'] + r['bl_fn']],
        'leak_per_1k': [1000 * sum(r['excess_cats'].get(k, 0) for k in LEAK) / r['out_words']
                        for r in rs if r['out_words']],
        'glued_per_1k': [1000 * r['glued'] / r['out_words'] for r in rs if r['out_words']],
    }
    tm = times.get(conv, {})
    timed = [tm[(set_, r['name'])] for r in rs if (set_, r['name']) in tm]
    pt = [statistics.median(t[1]) for t in timed if t[1]]
    nreps = min((len(t[1]) for t in timed), default=0)
    rep_totals = [sum(t[1][i] for t in timed) for i in range(nreps)]
    return {
        'set': set_, 'conv': conv, 'pages': len(rs), 'totals': dict(S),
        'recall_all': ratio(S['matched'], S['ref_words']),
        'precision_all': ratio(S['matched'], S['out_words']),
        'reader_precision_all': ratio(S['matched'], S['reader_words']),
        'order_all': ratio(S['lcs'], S['matched']),
        'seqsim_all': ratio(2 * S['lcs'], S['ref_words'] + S['out_words']),
        'glued_per_1k_all': ratio(1000 * S['glued'], S['out_words']),
        'breakF1_all': f1(S['br_tp'], S['br_fp'], S['br_fn']),
        'break_precision_all': ratio(S['br_tp'], S['br_tp'] + S['br_fp']),
        'break_recall_all': ratio(S['br_tp'], S['br_tp'] + S['br_fn']),
        'blankF1_all': f1(S['bl_tp'], S['bl_fp'], S['bl_fn']),
        'leak_words': leak, 'leak_per_1k_all': ratio(1000 * leak, S['out_words']),
        'attrtext_words': attrt, 'hidden_words': hid,
        'reader_words_left_out': sum(exc[k] for k in READER),
        'excess_cats': dict(exc), 'deficit_cats': dict(dfc),
        'dist': {k: {p: quantile(v, p) for p in (0.0, 0.1, 0.25, 0.5, 0.75, 0.9, 1.0)} for k, v in per.items()},
        'n_for': {k: len(v) for k, v in per.items()},
        'time_median_ms': 1000 * statistics.median(pt) if pt else math.nan,
        'time_p90_ms': 1000 * quantile(pt, 0.9) if pt else math.nan,
        'time_total_s': sum(pt), 'time_rep_totals_s': rep_totals,
        'inprocess': CONVERTERS[conv]['kind'] != 'cli',
        'nonzero_exits': sum(1 for t in timed if t[0] != '0'),
        'empty_outputs': sum(1 for r in rs if r['out_words'] == 0 and r['ref_words'] > 0),
    }


def fmt_columns(hdr: list[str], rows: list[list[str]]) -> str:
    """Columns padded to their widest cell, the first two to the left; a blank
    line between sets."""
    w = [max(len(h), *(len(r[i]) for r in rows)) for i, h in enumerate(hdr)]

    def line(cells: list[str]) -> str:
        return '  '.join(c.rjust(w[i]) if i > 1 else c.ljust(w[i]) for i, c in enumerate(cells)).rstrip()
    lines = [line(hdr)]
    for i, r in enumerate(rows):
        if i and r[0] != rows[i - 1][0]:
            lines.append('')
        lines.append(line(r))
    return '\n'.join(lines)


def fmt_headline(summ: list[dict[str, Any]]) -> str:
    """The figures that say how close a converter comes, in one line each."""
    hdr = ['set', 'converter', 'recall', 'precision', 'reader prec', 'glued/1k', 'seq-sim', 'break F1']
    rows = [[s['set'], s['conv'], '%.4f' % s['recall_all'], '%.4f' % s['precision_all'],
             '%.4f' % s['reader_precision_all'], '%.2f' % s['glued_per_1k_all'], '%.4f' % s['seqsim_all'],
             '%.4f' % s['breakF1_all']] for s in summ]
    return fmt_columns(hdr, rows)


def fmt_table(summ: list[dict[str, Any]]) -> str:
    hdr = ['set', 'converter', 'pages', 'recall med', 'recall all', 'prec med', 'prec all', 'reader prec',
           'glued/1k', 'order med', 'order all', 'seq-sim', 'break F1 med', 'break F1 all', '(P/R)', 'blank F1',
           'leak/1k', 'hidden', 'alt/title/val', 'ms/page med', 'total s']
    rows = []
    for s in summ:
        d = s['dist']
        t = s['time_rep_totals_s']
        trange = ('%.1f' % s['time_total_s']) + (' (%.1f-%.1f)' % (min(t), max(t)) if len(t) > 1 else '')
        rows.append([s['set'], s['conv'] + ('*' if s['inprocess'] else ''), str(s['pages']),
                     '%.4f' % d['recall'][0.5], '%.4f' % s['recall_all'],
                     '%.4f' % d['precision'][0.5], '%.4f' % s['precision_all'],
                     '%.4f' % s['reader_precision_all'],
                     '%.2f' % s['glued_per_1k_all'],
                     '%.4f' % d['order'][0.5], '%.4f' % s['order_all'], '%.4f' % s['seqsim_all'],
                     '%.3f' % d['breakF1'][0.5], '%.3f' % s['breakF1_all'],
                     '%.2f/%.2f' % (s['break_precision_all'], s['break_recall_all']),
                     '%.3f' % s['blankF1_all'],
                     '%.2f' % s['leak_per_1k_all'], str(s['hidden_words']), str(s['attrtext_words']),
                     '%.2f' % s['time_median_ms'], trange])
    return fmt_columns(hdr, rows)


NOTES = '''\
All figures are over all pages of a set (words summed over its pages) unless marked med (the median over pages).
recall / precision: the multiset overlap of the words over the reference's / the output's words.
reader prec: precision with the output's extra words of the title line, alt text and list markers left out of its
  words (as the analysis attributes extra words: hidden text first, then the head, ..., alt, then markers).
glued/1k: output words that join 2 to 8 consecutive reference words, per 1,000 output words.
order: LCS of the word sequences over the matched words; seq-sim: 2*LCS / (reference + output words).
break F1: line break or not between consecutive reference words that both align (P/R: precision/recall of breaks);
  blank F1: blank line or not, over the pairs that break in both.
leak/1k: extra output words found only in CSS, JS, comments, SVG data, URLs or other attribute values, per 1,000
  output words; hidden: extra words from hidden elements, head, template; alt/title/val: extra words from alt,
  title, value/placeholder attributes (counts).
ms/page: the whole process per page (* = in one process, per page); total s: the sum over pages of each page's
  median time (in brackets the totals of the single rounds).'''


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument('--jobs', type=int, default=6)
    ap.add_argument('--only', default='')
    ap.add_argument('sets', nargs='+')
    a = ap.parse_args()
    convs = [c for c in ORDER if not a.only or c in a.only.split(',')]
    tasks = [(s, n, convs) for s in a.sets for n in page_names(s)]
    rows: list[Row] = []
    with Pool(a.jobs) as pool:
        for rr in pool.imap_unordered(one_page, tasks, chunksize=4):
            rows.extend(rr)
    rows.sort(key=lambda r: (r['set'], r['name'], ORDER.index(r['conv'])))
    RESULTS.mkdir(parents=True, exist_ok=True)
    with open(RESULTS / 'pages.jsonl', 'w', encoding='utf-8') as f:
        for r in rows:
            f.write(json.dumps(r, ensure_ascii=False) + '\n')
    times = {c: load_times(c) for c in convs}
    summ = [summarize(rows, times, s, c) for s in a.sets for c in convs]
    with open(RESULTS / 'summary.json', 'w', encoding='utf-8') as f:
        json.dump(summ, f, indent=1, ensure_ascii=False)
    text = ('Against Chromium\'s innerText\n\n' + fmt_headline(summ) + '\n\nIn full\n\n' + fmt_table(summ) +
            '\n\n' + NOTES + '\n')
    (RESULTS / 'table.txt').write_text(text, encoding='utf-8')
    dist = []
    for s in summ:
        for k, v in s['dist'].items():
            dist.append('%-10s %-14s %-16s n=%-5d ' % (s['set'], s['conv'], k, s['n_for'][k]) +
                        '  '.join('p%02d=%.4f' % (int(p * 100), v[p]) for p in sorted(v)))
    (RESULTS / 'distribution.txt').write_text('\n'.join(dist) + '\n', encoding='utf-8')
    print(text, end='')


if __name__ == '__main__':
    main()
