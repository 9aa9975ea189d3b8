#!/usr/bin/env python3
"""Where one converter (txtsieve by default) beats every other one and where
any other beats it: each measure of the table ranked per set, the extra and
missing words by category side by side, and the line-break categories of the
converter's analysis side by side with the others' counts.

    python3 compare.py [--conv txtsieve]

Reads results/summary.json and results/analysis-*.json. Writes
results/compare-CONV.txt and prints it.
"""
import argparse
import json
import os
import sys
from typing import Any

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import RESULTS  # noqa: E402
from converters import ORDER, CONVERTERS  # noqa: E402

# (key, label, higher is better)
MEASURES = [
    ('recall_all', 'word recall', True),
    ('precision_all', 'word precision', True),
    ('glued_per_1k_all', 'glued words per 1k', False),
    ('order_all', 'order (LCS/matched)', True),
    ('seqsim_all', 'seq-sim', True),
    ('breakF1_all', 'break F1', True),
    ('break_precision_all', 'break precision', True),
    ('break_recall_all', 'break recall', True),
    ('blankF1_all', 'blank-line F1', True),
    ('leak_per_1k_all', 'leaked non-text per 1k', False),
    ('hidden_words', 'hidden-text words', False),
    ('attrtext_words', 'alt/title/value words', False),
]


def fmt_value(v: Any) -> str:
    return ('%.4f' % v) if isinstance(v, float) else str(v)


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument('--conv', default='txtsieve')
    a = ap.parse_args()
    with open(RESULTS / 'summary.json', encoding='utf-8') as f:
        summ = json.load(f)
    sets: list[str] = []
    for s in summ:
        if s['set'] not in sets:
            sets.append(s['set'])
    convs = [c for c in ORDER if any(s['conv'] == c for s in summ)]
    L: list[str] = []
    P = L.append
    P('# %s against the other converters' % a.conv)
    for st in sets:
        S = {s['conv']: s for s in summ if s['set'] == st}
        P('')
        P('## %s: each measure, best first (value); %s marked with *' % (st, a.conv))
        wins, losses = [], []
        for key, label, hi in MEASURES:
            vals = sorted(((S[c][key], c) for c in convs), reverse=hi)
            P('  %-24s ' % label + '  '.join(('*' if c == a.conv else '') + '%s %s' % (c, fmt_value(v))
                                             for v, c in vals))
            mine = S[a.conv][key]
            better = [c for v, c in vals if c != a.conv and ((v > mine) if hi else (v < mine))]
            if not better:
                wins.append(label)
            else:
                losses.append('%s (to %s)' % (label, ', '.join(better)))
        cli = [c for c in convs if CONVERTERS[c]['kind'] == 'cli']
        tv = sorted((S[c]['time_median_ms'], c) for c in cli)
        P('  %-24s ' % 'ms/page, whole process' + '  '.join(('*' if c == a.conv else '') + '%s %.2f' % (c, v)
                                                            for v, c in tv))
        P('  %-24s ' % 'ms/page, in-process' + '  '.join('%s %.2f' % (c, S[c]['time_median_ms'])
                                                         for c in convs if c not in cli))
        P('  %s is best or tied on: %s' % (a.conv, ', '.join(wins) or '-'))
        P('  %s is beaten on: %s' % (a.conv, '; '.join(losses) or '-'))
        for title, key in (('Extra words by category', 'excess_cats'), ('Missing words by category', 'deficit_cats')):
            cats: dict[str, int] = {}
            for c in convs:
                for k, v in S[c][key].items():
                    cats[k] = cats.get(k, 0) + v
            order = sorted(cats, key=lambda k: -S[a.conv][key].get(k, 0) * 1000000 - cats[k])
            P('')
            P('### %s: %s' % (st, title))
            P('  %-50s ' % 'category' + ''.join('%14s' % c[:13] for c in convs))
            for k in order:
                P('  %-50s ' % k[:50] + ''.join('%14d' % S[c][key].get(k, 0) for c in convs))
    an: dict[str, dict[tuple[str, str], int]] = {}
    for c in convs:
        p = RESULTS / ('analysis-%s.json' % c)
        if os.path.exists(p):
            with open(p, encoding='utf-8') as f:
                an[c] = {(k, s): v for k, s, v, _ in json.load(f)['breaks']}
    if a.conv in an:
        P('')
        P('## Line-break differences (all sets): the 25 largest categories of %s, with the others\' counts' % a.conv)
        P('  %-75s ' % 'kind at DOM boundary' + ''.join('%14s' % c[:13] for c in convs if c in an))
        top = sorted(an[a.conv].items(), key=lambda kv: -kv[1])[:25]
        for (k, s), v in top:
            P('  %-75s ' % ('%s at %s' % (k, s))[:75] +
              ''.join('%14d' % an[c].get((k, s), 0) for c in convs if c in an))
    text = '\n'.join(L) + '\n'
    with open(RESULTS / ('compare-%s.txt' % a.conv), 'w', encoding='utf-8') as f:
        f.write(text)
    print(text)


if __name__ == '__main__':
    main()
