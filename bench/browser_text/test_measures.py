#!/usr/bin/env python3
"""The harness's own measures on texts small enough to count by hand: words,
the longest common subsequence, the alignment, glued and split words, line
breaks and blank lines, where extra words are put down, and the reader's
precision.

    python3 bench/browser_text/test_measures.py      (ctest: browser_text_measures)

Needs git (the alignment is git's diff). The word class it builds is cached
in BROWSER_TEXT_WORK, which the test points at a temporary folder of its own
unless it is set.
"""
import collections
import os
import random
import sys
import tempfile
import unittest

# Removed when the test ends (the object's finalizer).
_WORK = tempfile.TemporaryDirectory(prefix='browser-text-test-')
if not os.environ.get('BROWSER_TEXT_WORK'):
    os.environ['BROWSER_TEXT_WORK'] = _WORK.name
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import metrics  # noqa: E402
import refdata  # noqa: E402
import textmetrics as T  # noqa: E402


def lcs_by_table(a: list[str], b: list[str]) -> int:
    """The textbook dynamic programme, to check the bit-parallel one."""
    row = [0] * (len(b) + 1)
    for x in a:
        prev = 0
        for j, y in enumerate(b):
            cur = row[j + 1]
            row[j + 1] = prev + 1 if x == y else max(row[j + 1], row[j])
            prev = cur
    return row[-1]


def counts(**kw: collections.Counter[str]) -> dict[str, collections.Counter[str]]:
    sources: dict[str, collections.Counter[str]] = {k: collections.Counter() for k in refdata.SOURCE_CATS}
    sources.update(kw)
    return sources


class Words(unittest.TestCase):
    def test_words_and_gaps(self) -> None:
        cases = [
            # text, words, gaps
            ('Hello,  World!', ['hello', 'world'], [',  ']),
            ('soft\u00adhy\u200bphen', ['softhyphen'], []),        # format characters dropped
            ('Cafe\u0301 STRASSE', ['café', 'strasse'], [' ']),     # NFC, case folded
            ('Straße', ['strasse'], []),
            ('a\nb\n\nc', ['a', 'b', 'c'], ['\n', '\n\n']),
            ('漢字 かな 123', ['漢字', 'かな', '123'], [' ', ' ']),
            ('— … ·', [], []),
        ]
        for text, ws, gaps in cases:
            with self.subTest(text=text):
                self.assertEqual(T.words(text), (ws, gaps))
                self.assertEqual(T.word_list(text), ws)

    def test_gap_kind(self) -> None:
        self.assertEqual([T.gap_kind(g) for g in [' ', ' \n ', '\n \n', '\n\n\n', '\t']], [0, 1, 2, 2, 0])


class Sequences(unittest.TestCase):
    def test_lcs_against_the_table(self) -> None:
        r = random.Random(28)
        for _ in range(200):
            a = [r.choice('abcde') for _ in range(r.randint(0, 90))]
            b = [r.choice('abcde') for _ in range(r.randint(0, 90))]
            self.assertEqual(T.lcs_length(a, b), lcs_by_table(a, b), (a, b))

    def test_align_is_monotone_and_matches_equal_words(self) -> None:
        r = random.Random(4)
        with tempfile.TemporaryDirectory() as tmp:
            self.assertEqual(T.align('a b c d'.split(), 'a x c d y'.split(), tmp), [0, -1, 2, 3])
            self.assertEqual(T.align([], ['a'], tmp), [])
            self.assertEqual(T.align(['a'], [], tmp), [-1])
            for _ in range(30):
                a = [r.choice('abcdefg') for _ in range(r.randint(1, 60))]
                b = [r.choice('abcdefg') for _ in range(r.randint(1, 60))]
                m = T.align(a, b, tmp)
                hits = [(i, j) for i, j in enumerate(m) if j >= 0]
                for i, j in hits:
                    self.assertEqual(a[i], b[j])
                self.assertEqual([j for _, j in hits], sorted(set(j for _, j in hits)))


class Measure(unittest.TestCase):
    def measure(self, ref: str, out: str, explained: frozenset[str] = frozenset()) -> tuple[dict, dict]:
        with tempfile.TemporaryDirectory() as tmp:
            return T.measure(ref, out, tmp, explained, want_pairs=True)

    def test_identical_text(self) -> None:
        res, ex = self.measure('one two\nthree\n\nfour', 'one two\nthree\n\nfour')
        self.assertEqual((res['matched'], res['lcs'], res['glued'], res['split']), (4, 4, 0, 0))
        self.assertEqual((res['br_tp'], res['br_fp'], res['br_fn'], res['br_tn']), (2, 0, 0, 1))
        self.assertEqual((res['bl_tp'], res['bl_fp'], res['bl_fn']), (1, 0, 0))
        self.assertEqual(ex['pairs'], [])

    def test_breaks_missing_and_added(self) -> None:
        # A break lost between menu and main, one added between body and text,
        # a blank line added between one and two.
        res, ex = self.measure('menu\nmain body text\none\ntwo', 'menu main body\ntext\none\n\ntwo')
        self.assertEqual((res['br_tp'], res['br_fp'], res['br_fn'], res['br_tn']), (2, 1, 1, 1))
        self.assertEqual((res['bl_tp'], res['bl_fp'], res['bl_fn']), (0, 1, 0))
        self.assertEqual(sorted((i, rk, ok) for i, _, _, rk, ok in ex['pairs']), [(0, 1, 0), (2, 0, 1), (4, 1, 2)])

    def test_breaks_count_only_pairs_both_aligned(self) -> None:
        # 'b' is missing from the output: the pairs (a, b) and (b, c) are not scored.
        res, _ = self.measure('a\nb\nc\nd', 'a c\nd')
        self.assertEqual((res['br_tp'], res['br_fp'], res['br_fn'], res['br_tn']), (1, 0, 0, 0))

    def test_glued_and_split_words(self) -> None:
        res, ex = self.measure('battery pilot signal', 'batterypilot sig nal')
        self.assertEqual((res['glued'], ex['glued_set']), (1, {'batterypilot'}))
        self.assertEqual(ex['glued_parts'], {'battery': 1, 'pilot': 1})
        self.assertEqual((res['split'], ex['split_set']), (1, {'signal'}))
        self.assertEqual((res['matched'], res['ref_words'], res['out_words']), (0, 3, 3))

    def test_a_word_the_page_has_elsewhere_is_not_glued(self) -> None:
        # 'batterypilot' is, say, a class name of the page: not glued.
        res, _ = self.measure('battery pilot', 'batterypilot', explained=frozenset({'batterypilot'}))
        self.assertEqual(res['glued'], 0)
        # Nor is a word of the reference itself.
        res, _ = self.measure('battery pilot batterypilot', 'batterypilot batterypilot')
        self.assertEqual(res['glued'], 0)


class Attribution(unittest.TestCase):
    def test_extra_words_by_place(self) -> None:
        ref = 'Install the tool'
        out = 'Tool manual\n\nInstall the tool [logo] 1. 2. b. iv. see https example com setup'
        with tempfile.TemporaryDirectory() as tmp:
            res, ex = T.measure(ref, out, tmp)
        sources = counts(head=collections.Counter({'tool': 1, 'manual': 1}),
                         alt=collections.Counter({'logo': 1, 'see': 1}),
                         url=collections.Counter({'https': 1, 'example': 1, 'com': 1}))
        hidden = {'closed details': collections.Counter({'see': 1})}
        cats = metrics.attribute_excess(ex, sources, hidden, ex['R'])
        # 'see' is in hidden text and in alt: hidden text comes first.
        self.assertEqual(cats, {'head': 2, 'alt': 1, 'hidden: closed details': 1, 'markers': 4, 'url': 3,
                                'other': 1})
        row = dict(res, excess_cats=cats)
        self.assertEqual(res['out_words'], 15)
        self.assertEqual(metrics.reader_words(row), 15 - 2 - 1 - 4)

    def test_missing_words_by_context(self) -> None:
        ex = {'deficit': {'apple': 2, 'pear': 1, 'plum': 1}, 'glued_parts': {'apple': 1}, 'split_set': {'plum'}}
        ctx = {'select': collections.Counter({'apple': 1}), 'td': collections.Counter({'pear': 5})}
        self.assertEqual(metrics.attribute_deficit(ex, ctx), {'glued': 1, 'in select': 1, 'in td': 1, 'split': 1})


class Summary(unittest.TestCase):
    def row(self, **kw: object) -> dict:
        r = {'set': 's', 'conv': 'txtsieve', 'name': 'p', 'ref_words': 10, 'out_words': 12, 'matched': 9, 'lcs': 8,
             'glued': 1, 'split': 0, 'br_tp': 3, 'br_fp': 1, 'br_fn': 2, 'br_tn': 4, 'bl_tp': 1, 'bl_fp': 0,
             'bl_fn': 1, 'excess_cats': {'head': 2, 'markers': 1}, 'deficit_cats': {}}
        r.update(kw)
        return r

    def test_sums_over_pages(self) -> None:
        rows = [self.row(), self.row(name='q', ref_words=30, out_words=20, matched=20, lcs=20, glued=0, br_tp=5,
                                     br_fp=0, br_fn=0, excess_cats={})]
        s = metrics.summarize(rows, {}, 's', 'txtsieve')
        self.assertAlmostEqual(s['recall_all'], 29 / 40)
        self.assertAlmostEqual(s['precision_all'], 29 / 32)
        self.assertAlmostEqual(s['reader_precision_all'], 29 / (32 - 3))
        self.assertAlmostEqual(s['seqsim_all'], 2 * 28 / 72)
        self.assertAlmostEqual(s['glued_per_1k_all'], 1000 / 32)
        self.assertAlmostEqual(s['breakF1_all'], 2 * 8 / (2 * 8 + 1 + 2))
        self.assertAlmostEqual(s['dist']['precision'][0.5], (9 / 12 + 1) / 2)
        self.assertEqual(s['reader_words_left_out'], 3)


if __name__ == '__main__':
    unittest.main()
