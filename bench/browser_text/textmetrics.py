"""Words, alignment and the per-page measures.

Words: maximal runs of Unicode letters, marks and digits (general categories
L*, M*, N*), after format characters (Cf: soft hyphen, zero-width space and
joiners, bidi marks) are removed and the text is put in NFC; compared
case-folded. The gap between two words is a *break* when it holds a line feed,
and a *blank* when it holds two (a line with no word between them).
"""
import collections
import os
import re
import subprocess
import unicodedata
from typing import Any, Optional

from common import CACHE

_CLASS_CACHE = str(CACHE / ('wordclass-%s.txt' % unicodedata.unidata_version))


def _word_class() -> str:
    """A regular expression class of the L, M and N categories, cached in the
    work folder (building it walks every code point)."""
    if os.path.exists(_CLASS_CACHE):
        with open(_CLASS_CACHE, encoding='utf-8') as f:
            return f.read()
    ranges = []
    start = None
    for cp in range(0x110000):
        ok = unicodedata.category(chr(cp))[0] in 'LMN'
        if ok and start is None:
            start = cp
        elif not ok and start is not None:
            ranges.append((start, cp - 1))
            start = None
    if start is not None:
        ranges.append((start, 0x10FFFF))

    def esc(c: int) -> str:
        return '\\U%08x' % c
    cls = ''.join(esc(a) if a == b else esc(a) + '-' + esc(b) for a, b in ranges)
    # Written whole under a name of its own, so that parallel workers never
    # read half a file.
    os.makedirs(os.path.dirname(_CLASS_CACHE), exist_ok=True)
    tmp = '%s.%d' % (_CLASS_CACHE, os.getpid())
    with open(tmp, 'w', encoding='utf-8') as f:
        f.write(cls)
    os.replace(tmp, _CLASS_CACHE)
    return cls


WORD_RE = re.compile('[' + _word_class() + ']+')
_CF: Optional[dict[int, None]] = None


def _cf_table() -> dict[int, None]:
    global _CF
    if _CF is None:
        _CF = {cp: None for cp in range(0x110000) if unicodedata.category(chr(cp)) == 'Cf'}
    return _CF


def clean(text: str) -> str:
    return unicodedata.normalize('NFC', text.translate(_cf_table()))


def words(text: str) -> tuple[list[str], list[str]]:
    """(words, gaps): gaps[i] is the text between word i and word i+1."""
    t = clean(text)
    ws: list[str] = []
    gaps: list[str] = []
    prev_end = None
    for m in WORD_RE.finditer(t):
        if prev_end is not None:
            gaps.append(t[prev_end:m.start()])
        ws.append(m.group().casefold())
        prev_end = m.end()
    return ws, gaps


def word_list(text: str) -> list[str]:
    return [m.group().casefold() for m in WORD_RE.finditer(clean(text))]


def gap_kind(g: str) -> int:
    """2 for a blank line, 1 for a line break, 0 for neither."""
    n = g.count('\n')
    return 2 if n >= 2 else (1 if n else 0)


# ---------------------------------------------------------------- LCS
def lcs_length(a: list[str], b: list[str]) -> int:
    """Exact length of the longest common subsequence of two word lists,
    bit-parallel (Hyyro 2004) on Python integers: O(len(a)*len(b)/wordsize)."""
    if len(a) < len(b):
        a, b = b, a
    m = len(a)
    if m == 0 or not b:
        return 0
    pm: dict[str, int] = {}
    for i, w in enumerate(a):
        pm[w] = pm.get(w, 0) | (1 << i)
    mask = (1 << m) - 1
    v = mask
    for w in b:
        x = pm.get(w)
        if x is None:
            continue
        u = v & x
        if not u:
            continue
        v = ((v + u) | (v - u)) & mask
    return m - bin(v).count('1')


# ---------------------------------------------------------------- alignment
def align(a: list[str], b: list[str], tmpdir: str) -> list[int]:
    """Monotone one-to-one matching of equal words of a and b: a list m with
    m[i] = index in b or -1. From git's histogram diff of the two word lists
    (one word a line)."""
    m = [-1] * len(a)
    if not a or not b:
        return m
    fa = os.path.join(tmpdir, 'a')
    fb = os.path.join(tmpdir, 'b')
    with open(fa, 'w', encoding='utf-8', errors='surrogatepass') as f:
        f.write('\n'.join(a) + '\n')
    with open(fb, 'w', encoding='utf-8', errors='surrogatepass') as f:
        f.write('\n'.join(b) + '\n')
    env = {'PATH': '/usr/bin:/bin', 'HOME': tmpdir, 'GIT_CONFIG_NOSYSTEM': '1', 'LC_ALL': 'C'}
    p = subprocess.run(['git', 'diff', '--no-index', '--no-color', '--histogram', '-U0', '--no-ext-diff',
                        '--text', fa, fb], stdout=subprocess.PIPE, env=env)
    if p.returncode not in (0, 1):
        raise RuntimeError('git diff failed: %d' % p.returncode)
    i = j = 0
    for line in p.stdout.split(b'\n'):
        if not line.startswith(b'@@ '):
            continue
        mo = re.match(rb'@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@', line)
        if mo is None:
            raise RuntimeError('git diff: a hunk header not understood: %r' % line)
        as_, ac, bs_, bc = int(mo.group(1)), int(mo.group(2) or 1), int(mo.group(3)), int(mo.group(4) or 1)
        a0 = as_ - 1 if ac > 0 else as_
        b0 = bs_ - 1 if bc > 0 else bs_
        while i < a0:
            m[i] = j
            i += 1
            j += 1
        i = a0 + ac
        j = b0 + bc
    while i < len(a):
        m[i] = j
        i += 1
        j += 1
    return m


# ---------------------------------------------------------------- glued
def concat_map(ref: list[str], maxparts: int = 8, maxlen: int = 80) -> dict[str, tuple[int, int]]:
    """The concatenation of 2 to maxparts consecutive words -> (start, n)."""
    cm: dict[str, tuple[int, int]] = {}
    for i in range(len(ref)):
        s = ref[i]
        for j in range(i + 1, min(i + maxparts, len(ref))):
            s += ref[j]
            if len(s) > maxlen:
                break
            cm.setdefault(s, (i, j - i + 1))
    return cm


def measure(ref_text: str, out_text: str, tmpdir: str, explained: Any = frozenset(),
            want_pairs: bool = False) -> tuple[dict[str, Any], dict[str, Any]]:
    """Per-page measures of out_text against ref_text. A glued word is an
    output word that is not a word of the reference at all, nor of the page's
    non-rendered strings (explained), and equals 2+ consecutive reference
    words; a split word, a reference word missing from the output that equals
    2+ consecutive output words."""
    rw, rg = words(ref_text)
    ow, og = words(out_text)
    R = collections.Counter(rw)
    Q = collections.Counter(ow)
    matched = sum(min(c, Q[w]) for w, c in R.items())
    lcs = lcs_length(rw, ow)
    # glued: excess output words equal to 2+ consecutive reference words
    glued = 0
    glued_set: set[str] = set()
    glued_parts: collections.Counter[str] = collections.Counter()
    excess = {w: c - R[w] for w, c in Q.items() if c > R[w]}
    if excess:
        cm = concat_map(rw)
        for w, e in excess.items():
            hit = cm.get(w) if not R.get(w) and w not in explained else None
            if hit:
                glued += e
                glued_set.add(w)
                st, n = hit
                for k in range(st, st + n):
                    glued_parts[rw[k]] += e
    # split: missing reference words equal to 2+ consecutive output words
    split = 0
    split_set: set[str] = set()
    split_parts: collections.Counter[str] = collections.Counter()
    deficit = {w: c - Q[w] for w, c in R.items() if c > Q[w]}
    if deficit:
        cmo = concat_map(ow)
        for w, d in deficit.items():
            if w in cmo:
                split += d
                split_set.add(w)
                st, n = cmo[w]
                for k in range(st, st + n):
                    split_parts[ow[k]] += d
    # breaks over pairs of consecutive reference words both matched
    al = align(rw, ow, tmpdir)
    # out_break_before[j]: kind of the strongest gap between out word j-1 and j
    okind = [gap_kind(g) for g in og]
    # prefix sums for "any break between j1 and j2"
    pre1 = [0]
    pre2 = [0]
    for k in okind:
        pre1.append(pre1[-1] + (k >= 1))
        pre2.append(pre2[-1] + (k >= 2))
    tp = fp = fn = tn = 0
    btp = bfp = bfn = 0
    pairs: list[tuple[int, int, int, int, int]] = []
    for i in range(len(rw) - 1):
        j1, j2 = al[i], al[i + 1]
        if j1 < 0 or j2 < 0:
            continue
        rk = gap_kind(rg[i])
        o1 = pre1[j2] - pre1[j1] > 0
        o2 = pre2[j2] - pre2[j1] > 0
        r1 = rk >= 1
        if r1 and o1:
            tp += 1
        elif r1:
            fn += 1
        elif o1:
            fp += 1
        else:
            tn += 1
        # blank lines, over the pairs that both break
        if r1 and o1:
            r2 = rk >= 2
            if r2 and o2:
                btp += 1
            elif r2:
                bfn += 1
            elif o2:
                bfp += 1
        if want_pairs and (r1 != o1 or (r1 and o1 and (rk >= 2) != o2)):
            pairs.append((i, j1, j2, rk, 2 if o2 else (1 if o1 else 0)))
    res = {
        'ref_words': len(rw), 'out_words': len(ow), 'matched': matched, 'lcs': lcs,
        'aligned': sum(1 for x in al if x >= 0),
        'glued': glued, 'split': split,
        'br_tp': tp, 'br_fp': fp, 'br_fn': fn, 'br_tn': tn,
        'bl_tp': btp, 'bl_fp': bfp, 'bl_fn': bfn,
    }
    extra = {'rw': rw, 'rg': rg, 'ow': ow, 'og': og, 'al': al, 'R': R, 'O': Q,
             'excess': excess, 'deficit': deficit, 'glued_parts': glued_parts, 'glued_set': glued_set,
             'split_set': split_set, 'split_parts': split_parts, 'pairs': pairs}
    return res, extra
