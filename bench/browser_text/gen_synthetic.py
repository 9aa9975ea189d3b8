#!/usr/bin/env python3
"""Build the synthetic pages: 300 pages put together like today's web pages
(div layouts, header/nav/footer, cards, inline SVG, data tables, definition
lists, forms, nested lists, figures, code, hidden parts of every kind, template,
noscript, details, ruby, bdi, wbr, many scripts). Deterministic: page i is
built from random.Random('synthetic-%d' % i), so the same pages come out on
every run and every machine. Writes the pages to pages/synthetic/ of the
work folder and checks them against pages/synthetic-list.tsv beside this file
(name, bytes, sha256, the components used): fails when any differs.

    python3 gen_synthetic.py [--count 300] [--check | --write-list]

--check builds the pages in memory only; --write-list replaces the list (after
a change to the generator).
"""
import argparse
import hashlib
import html
import random
import sys
from typing import Optional

from common import PAGES, list_file, page_rows

WORDS = """account action active address advance agency agent agreement answer
apple archive area army article artist assembly audience author autumn
balance banner basket battery beach benefit bicycle biology board border
bottle branch bridge budget button cabinet camera canvas capital carbon
career castle catalog ceiling center chapter charter chemistry circle climate
cluster coffee collection column comfort comment committee compass concert
contract copper cottage council county courage crystal culture current
customer dancer dataset debate decade delivery density deposit design desert
detail device dialog diamond digital dinner direction discount display
district doctor domain dragon drawing economy editor effort election element
energy engine estate evening event evidence example exhibit export fabric
factory family feature festival figure finance fishing flight forest formula
fortune fountain freedom friend frontier furniture galaxy garden gateway
gender glacier glass granite guitar habit harbor harvest health heritage
history holiday horizon hospital hunter island jacket journal journey jungle
justice kernel kitchen ladder landscape language laptop lattice leader
library license lighthouse limit liquid lizard machine magnet manager marble
market meadow medicine member memory message method metric middle migration
mineral minute mirror module moment monitor mountain museum mystery nation
network notebook number ocean office option orange orbit orchard origin
outcome package palace panel paper parade parent partner passage pattern
payment people pepper period picture pilot planet plastic platform pocket
poetry policy portrait poster powder prairie present printer problem process
product profile program project protein public puzzle quality quarter
question rabbit radio railway rainbow reason record region report request
research resource result river rocket router saddle sample satellite scale
schedule science screen season second sector segment server session shadow
signal silver sister sketch socket soldier source spirit station statue
storage strategy stream student studio subject summer supply surface symbol
system tablet teacher temple tennis theory ticket timber tower traffic
trail travel treasure triangle tunnel update valley vector velvet venture
version village violin visitor volume voyage wallet weather window winter
wisdom wonder worker writer yellow zephyr""".split()

SCRIPTS = {
    'ru': 'Съешь же ещё этих мягких французских булок да выпей чаю',
    'el': 'Ξεσκεπάζω την ψυχοφθόρα βδελυγμία της καθημερινής ζωής',
    'ar': 'نص حكيم له سر قاطع وذو شأن عظيم مكتوب على ثوب أخضر',
    'he': 'דג סקרן שט בים מאוכזב ולפתע מצא חברה',
    'hi': 'ऋषियों को सताने वाले दुष्ट राक्षसों के राजा रावण का सर्वनाश',
    'th': 'เป็นมนุษย์สุดประเสริฐเลิศคุณค่า กว่าบรรดาฝูงสัตว์เดรัจฉาน',
    'zh': '我们的网站提供最新的新闻和信息，欢迎访问。',
    'ja': '今日はとても良い天気ですね。散歩に行きましょう。',
    'ko': '다람쥐 헌 쳇바퀴에 타고파 오늘도 즐겁게 보내세요',
    'tr': 'Pijamalı hasta yağız şoföre çabucak güvendi',
    'vi': 'Tiếng Việt có dấu được viết bằng chữ Quốc ngữ',
    'pl': 'Zażółć gęślą jaźń, pchnąć w tę łódź jeża',
    'am': 'ሰማይ አይታረስ ንጉሥ አይከሰስ',
}
NAMES_RTL = ['إيان', 'محمد', 'שרה', 'דוד', 'فاطمة']
NAMES = ['Alice Moreau', 'Bjørn Ødegård', 'Chen Wei', 'Dmitri Ivanov', 'Élodie Durand',
         'Fatima Zahra', 'Guðrún Jónsdóttir', 'Hiroshi Tanaka', 'Ingrid Bergman', 'José Núñez']
ICONS = ['M12 2L2 7l10 5 10-5-10-5z', 'M3 12h18M12 3v18', 'M5 13l4 4L19 7',
         'M21 21l-4.35-4.35M11 19a8 8 0 100-16 8 8 0 000 16z', 'M4 6h16M4 12h16M4 18h16']


class Page:
    def __init__(self, i: int) -> None:
        self.r = random.Random('synthetic-%d' % i)
        self.i = i
        self.used: list[str] = []

    def w(self, n: Optional[int] = None, cap: bool = False) -> str:
        r = self.r
        n = n or r.randint(3, 9)
        ws = [r.choice(WORDS) for _ in range(n)]
        if cap:
            ws[0] = ws[0].capitalize()
        return ' '.join(ws)

    def sentence(self) -> str:
        r = self.r
        s = self.w(r.randint(5, 14), cap=True)
        if r.random() < 0.3:
            k = r.randint(1, 3)
            parts = s.split(' ')
            j = r.randrange(len(parts))
            tag = r.choice(['a href="/%s"' % r.choice(WORDS), 'strong', 'em', 'code', 'span class="hl"', 'mark',
                            'abbr title="%s"' % self.w(2)])
            name = tag.split()[0]
            parts[j] = '<%s>%s</%s>' % (tag, ' '.join(parts[j:j + k]), name)
            del parts[j + 1:j + k]
            s = ' '.join(parts)
        if r.random() < 0.08:
            s += ' &mdash; %s &amp; %s&hellip;' % (r.choice(WORDS), r.choice(WORDS))
        if r.random() < 0.05:
            s += ' %s&nbsp;%d' % (r.choice(WORDS), r.randint(1, 99))
        return s + r.choice(['.', '.', '.', '!', '?'])

    def para(self, n: Optional[int] = None) -> str:
        return ' '.join(self.sentence() for _ in range(n or self.r.randint(1, 4)))

    def svg_icon(self, label: bool = False) -> str:
        r = self.r
        t = '<title>%s icon</title>' % r.choice(WORDS) if label else ''
        return ('<svg class="icon icon-%s" viewBox="0 0 24 24" width="24" height="24" fill="none" '
                'stroke="currentColor" stroke-width="2" aria-hidden="true">%s<path d="%s"/></svg>'
                % (r.choice(WORDS), t, r.choice(ICONS)))

    # --- components ---
    def c_header(self) -> str:
        r = self.r
        items = ''.join('<li><a href="/%s" class="nav-link">%s</a></li>' % (w, w.capitalize())
                        for w in r.sample(WORDS, r.randint(3, 7)))
        style = r.choice(['', ' style="display:flex;gap:1rem"'])
        return ('<header class="site-header"><div class="container"><a class="logo" href="/">%s%s</a>'
                '<nav aria-label="Main"><ul class="menu"%s>%s</ul></nav>'
                '<button class="menu-toggle" aria-expanded="false">%s<span class="sr-only">Menu</span></button>'
                '</div></header>' % (self.svg_icon(), r.choice(WORDS).capitalize(), style, items, self.svg_icon()))

    def c_breadcrumb(self) -> str:
        r = self.r
        ws = r.sample(WORDS, r.randint(2, 4))
        return ('<nav class="breadcrumb" aria-label="Breadcrumb"><ol>%s</ol></nav>'
                % ''.join('<li><a href="/%s">%s</a></li>' % (w, w.capitalize()) for w in ws))

    def c_hero(self) -> str:
        r = self.r
        return ('<section class="hero"><div class="hero__inner"><h1 class="hero__title">%s</h1>'
                '<p class="lead">%s</p><div class="actions"><a class="btn btn-primary" href="/start">%s</a> '
                '<a class="btn" href="/more">%s %s</a></div></div></section>'
                % (self.w(r.randint(3, 6), cap=True), self.para(1), self.w(2, cap=True), self.w(1, cap=True),
                   self.svg_icon()))

    def c_cards(self) -> str:
        r = self.r
        cards = []
        for _ in range(r.randint(2, 6)):
            img = ''
            if r.random() < 0.6:
                img = '<img src="/img/%s.jpg" alt="%s" loading="lazy" width="300" height="200">' % (
                    r.choice(WORDS), self.w(2) if r.random() < 0.7 else '')
            if r.random() < 0.3:
                img = ('<picture><source srcset="/img/%s.webp" type="image/webp">%s</picture>'
                       % (r.choice(WORDS), img or '<img src="/x.jpg" alt="">'))
            tag = ('<span class="badge">%s</span>' % r.choice(WORDS)) if r.random() < 0.4 else ''
            cards.append('<div class="card" data-id="%d">%s<div class="card__body">%s<h3 class="card__title">'
                         '<a href="/%s">%s</a></h3><p class="card__text">%s</p><div class="card__meta">'
                         '<time datetime="2024-%02d-%02d">%s %d, 2024</time> &middot; <span>%d min read</span>'
                         '</div></div></div>'
                         % (r.randint(1, 9999), img, tag, r.choice(WORDS), self.w(r.randint(2, 5), cap=True),
                            self.para(1), r.randint(1, 12), r.randint(1, 28),
                            r.choice(['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun']), r.randint(1, 28),
                            r.randint(2, 15)))
        grid = r.choice(['', ' style="display:grid;grid-template-columns:repeat(3,1fr)"'])
        return '<section class="cards"><h2>%s</h2><div class="grid"%s>%s</div></section>' % (
            self.w(2, cap=True), grid, '\n<!-- card -->\n'.join(cards))

    def c_article(self) -> str:
        r = self.r
        out = ['<article class="post"><h2>%s</h2>' % self.w(r.randint(3, 7), cap=True)]
        for _ in range(r.randint(2, 6)):
            k = r.random()
            if k < 0.6:
                out.append('<p>%s</p>' % self.para())
            elif k < 0.7:
                out.append('<h3 id="%s">%s</h3>' % (r.choice(WORDS), self.w(3, cap=True)))
            elif k < 0.8:
                out.append('<blockquote><p>%s</p><cite>%s</cite></blockquote>' % (self.para(1), r.choice(NAMES)))
            elif k < 0.9:
                out.append('<p>%s<sup><a href="#fn%d" id="r%d">%d</a></sup> %s</p>' % (
                    self.sentence(), r.randint(1, 9), r.randint(1, 9), r.randint(1, 9), self.sentence()))
            else:
                out.append('<p>%s</p>' % self.para())
        out.append('</article>')
        return ''.join(out)

    def c_table(self) -> str:
        r = self.r
        cols = r.randint(2, 6)
        head = ''.join('<th scope="col">%s</th>' % self.w(r.randint(1, 2), cap=True) for _ in range(cols))
        rows = []
        for _ in range(r.randint(2, 8)):
            cells = []
            for c in range(cols):
                v = r.random()
                if c == 0:
                    cells.append('<th scope="row">%s</th>' % r.choice(WORDS).capitalize())
                elif v < 0.4:
                    cells.append('<td>%s</td>' % '{:,}'.format(r.randint(1, 999999)))
                elif v < 0.5:
                    cells.append('<td class="num">%d.%02d%%</td>' % (r.randint(0, 99), r.randint(0, 99)))
                elif v < 0.6:
                    cells.append('<td><a href="/%s">%s</a><br>%s</td>'
                                 % (r.choice(WORDS), r.choice(WORDS), r.choice(WORDS)))
                else:
                    cells.append('<td>%s</td>' % self.w(r.randint(1, 4)))
            rows.append('<tr>%s</tr>' % ''.join(cells))
        cap = '<caption>%s</caption>' % self.w(4, cap=True) if r.random() < 0.5 else ''
        foot = ('<tfoot><tr><td colspan="%d">%s</td></tr></tfoot>'
                % (cols, self.w(3, cap=True))) if r.random() < 0.3 else ''
        return ('<div class="table-wrap"><table class="data">%s<thead><tr>%s</tr></thead><tbody>%s</tbody>%s</table>'
                '</div>'
                % (cap, head, ''.join(rows), foot))

    def c_dl(self) -> str:
        r = self.r
        items = []
        for _ in range(r.randint(2, 6)):
            items.append('<dt>%s</dt>' % self.w(r.randint(1, 3), cap=True))
            for _ in range(r.randint(1, 2)):
                items.append('<dd>%s</dd>' % self.sentence())
        return '<dl class="glossary">%s</dl>' % ''.join(items)

    def c_form(self) -> str:
        r = self.r
        f = ['<form class="form" action="/%s" method="post"><fieldset><legend>%s</legend>'
             % (r.choice(WORDS), self.w(2, cap=True))]
        for _ in range(r.randint(2, 5)):
            k = r.random()
            fid = 'f%d' % r.randint(1, 9999)
            if k < 0.35:
                f.append('<div class="field"><label for="%s">%s</label><input id="%s" name="%s" type="text" '
                         'placeholder="%s" value="%s"></div>'
                         % (fid, self.w(2, cap=True), fid, r.choice(WORDS), self.w(2), r.choice(['', r.choice(WORDS)])))
            elif k < 0.55:
                opts = ''.join('<option value="%s">%s</option>' % (w, w.capitalize())
                               for w in r.sample(WORDS, r.randint(2, 5)))
                f.append('<div class="field"><label for="%s">%s</label><select id="%s">%s</select></div>'
                         % (fid, self.w(1, cap=True), fid, opts))
            elif k < 0.7:
                f.append('<div class="field"><label for="%s">%s</label><textarea id="%s" rows="3">%s</textarea></div>'
                         % (fid, self.w(1, cap=True), fid, self.w(4)))
            elif k < 0.85:
                f.append('<div class="field check"><label><input type="checkbox" name="%s"> %s</label></div>'
                         % (r.choice(WORDS), self.w(4, cap=True)))
            else:
                f.append('<div class="field radio">%s</div>' % ' '.join(
                    '<label><input type="radio" name="g" value="%s"> %s</label>' % (w, w) for w in r.sample(WORDS, 3)))
        f.append('</fieldset><button type="submit" class="btn">%s</button> <input type="reset" value="%s"></form>'
                 % (self.w(1, cap=True), r.choice(WORDS)))
        return ''.join(f)

    def c_nested_list(self) -> str:
        r = self.r

        def lst(depth: int) -> str:
            tag = r.choice(['ul', 'ul', 'ol'])
            attrs = ''
            if tag == 'ol' and r.random() < 0.3:
                attrs = r.choice([' start="%d"' % r.randint(2, 9), ' reversed', ' type="a"', ' type="i"'])
            items = []
            for _ in range(r.randint(2, 4)):
                sub = lst(depth + 1) if depth < 3 and r.random() < 0.35 else ''
                close = '</li>' if r.random() < 0.8 else ''
                items.append('<li>%s%s%s' % (self.w(r.randint(1, 6), cap=True), sub, close))
            return '<%s%s>%s</%s>' % (tag, attrs, ''.join(items), tag)
        return '<section><h2>%s</h2>%s</section>' % (self.w(2, cap=True), lst(1))

    def c_figure(self) -> str:
        r = self.r
        inner = r.choice([
            '<img src="/fig/%s.png" alt="%s">' % (r.choice(WORDS), self.w(3)),
            ('<svg viewBox="0 0 200 100" role="img" aria-label="%s"><rect x="10" y="%d" width="30" height="%d" '
             'fill="#369"/>'
             '<rect x="60" y="20" width="30" height="80" fill="#963"/><text x="10" y="95" font-size="8">%s</text>'
             '<text x="60" y="95" font-size="8">%s</text></svg>'
             % (self.w(3), r.randint(10, 50), r.randint(10, 50), r.choice(WORDS), r.choice(WORDS))),
        ])
        return '<figure class="figure">%s<figcaption>%s</figcaption></figure>' % (inner, self.sentence())

    def c_code(self) -> str:
        r = self.r
        lines = []
        for _ in range(r.randint(3, 10)):
            ind = '    ' * r.randint(0, 3)
            lines.append(ind + r.choice([
                'const %s = await fetch(`/api/%s`);' % (r.choice(WORDS), r.choice(WORDS)),
                'if (%s &lt; %d &amp;&amp; %s) {' % (r.choice(WORDS), r.randint(1, 99), r.choice(WORDS)),
                'return %s.map(x =&gt; x.%s);' % (r.choice(WORDS), r.choice(WORDS)),
                '# %s' % self.w(4),
                '}',
                '%s_%s = "%s"' % (r.choice(WORDS), r.choice(WORDS), self.w(2)),
            ]))
        lang = r.choice(['js', 'python', 'shell'])
        pre = '<pre class="code"><code class="language-%s">%s</code></pre>' % (lang, '\n'.join(lines))
        if r.random() < 0.4:
            pre = ('<div class="highlight"><button class="copy" aria-label="Copy code">%s</button>%s</div>'
                   % (self.svg_icon(), pre))
        return '<p>%s <code>%s()</code> %s</p>%s' % (self.sentence(), r.choice(WORDS), self.sentence(), pre)

    def c_hidden(self) -> str:
        r = self.r
        k = r.random()
        if k < 0.2:
            return '<div class="modal" hidden><h2>%s</h2><p>%s</p></div>' % (self.w(2, cap=True), self.para(1))
        if k < 0.4:
            return ('<div class="cookie-banner" style="display:none"><p>%s</p><button>%s</button></div>'
                    % (self.para(1), self.w(1, cap=True)))
        if k < 0.5:
            return '<div style="display: none !important" class="promo">%s</div>' % self.para(1)
        if k < 0.6:
            return '<span style="visibility:hidden">%s</span>' % self.w(3)
        if k < 0.75:
            return '<p class="note"><span aria-hidden="true">%s </span>%s</p>' % (self.svg_icon() + ' ★', self.para(1))
        if k < 0.9:
            return '<div class="is-hidden">%s</div>' % self.para(1)   # hidden by the page's <style>
        return '<p>%s<span class="sr-only">%s</span></p>' % (self.sentence(), self.w(3))

    def c_template(self) -> str:
        r = self.r
        return ('<template id="tpl-%s"><div class="row"><span class="name">%s</span><span class="value">%s</span>'
                '</div></template>'
                % (r.choice(WORDS), self.w(2), self.w(2)))

    def c_noscript(self) -> str:
        r = self.r
        return r.choice([
            '<noscript><p class="noscript">%s</p></noscript>' % self.para(1),
            '<noscript><img src="https://pixel.example/t.gif?id=%d" alt="" width="1" height="1"></noscript>'
            % r.randint(1, 99999),
        ])

    def c_details(self) -> str:
        r = self.r
        out = []
        for _ in range(r.randint(1, 4)):
            op = ' open' if r.random() < 0.3 else ''
            out.append('<details%s><summary>%s</summary><p>%s</p></details>'
                       % (op, self.w(r.randint(2, 5), cap=True), self.para(1)))
        return '<section class="faq"><h2>%s</h2>%s</section>' % (self.w(1, cap=True), ''.join(out))

    def c_ruby(self) -> str:
        r = self.r
        return r.choice([
            '<p lang="ja"><ruby>漢<rp>(</rp><rt>かん</rt><rp>)</rp>字<rp>(</rp><rt>じ</rt><rp>)</rp></ruby>を%s</p>' % '読みます',
            '<p lang="ja"><ruby>東京<rt>とうきょう</rt></ruby>は%s</p>' % '大きい都市です',
            '<p lang="zh"><ruby>北<rt>běi</rt>京<rt>jīng</rt></ruby> %s</p>' % '是首都',
        ])

    def c_bidi(self) -> str:
        r = self.r
        return '<ul class="comments">%s</ul>' % ''.join(
            '<li>User <bdi>%s</bdi>: %d points</li>' % (r.choice(NAMES_RTL + NAMES), r.randint(1, 500))
            for _ in range(r.randint(2, 4)))

    def c_wbr(self) -> str:
        r = self.r
        a, b, c = r.choice(WORDS), r.choice(WORDS), r.choice(WORDS)
        return r.choice([
            '<p>%s <a href="/x">https://example.com/<wbr>%s/<wbr>%s</a> %s</p>'
            % (self.sentence(), a, b, self.sentence()),
            '<p>%s %s<wbr>%s<wbr>%s %s</p>' % (self.sentence(), a, b, c, self.sentence()),
            '<p>%s %s&shy;%s %s</p>' % (self.sentence(), a, b, self.sentence()),
        ])

    def c_scripts(self) -> str:
        r = self.r
        lang = r.choice(list(SCRIPTS))
        d = ' dir="rtl"' if lang in ('ar', 'he') else ''
        return '<section lang="%s"%s><h2>%s</h2><p>%s</p><p>%s</p></section>' % (
            lang, d, SCRIPTS[lang].split(' ')[0], SCRIPTS[lang], self.sentence())

    def c_inline_script(self) -> str:
        r = self.r
        return r.choice([
            '<script>window.dataLayer=window.dataLayer||[];function gtag(){dataLayer.push(arguments)}gtag("config",'
            '"UA-%d");</script>' % r.randint(1000, 9999),
            '<script type="application/ld+json">{"@context":"https://schema.org","@type":"Article","headline":"%s",'
            '"author":{"@type":"Person","name":"%s"}}</script>' % (self.w(3), r.choice(NAMES)),
            '<script type="module">import {%s} from "./%s.js"; %s.init({selector: ".%s"});</script>'
            % (r.choice(WORDS), r.choice(WORDS), r.choice(WORDS), r.choice(WORDS)),
            '<a href="javascript:void(0)" onclick="toggleDrawer(\'%s\'); return false;">%s</a>'
            % (r.choice(WORDS), self.w(2, cap=True)),
            '<style>.%s{display:flex;justify-content:space-between}.%s::before{content:"%s"}</style>'
            % (r.choice(WORDS), r.choice(WORDS), r.choice(WORDS)),
        ])

    def c_comment(self) -> str:
        r = self.r
        return r.choice([
            '<!-- %s -->' % self.w(4),
            '<!--[if lt IE 9]><p class="browsehappy">%s</p><![endif]-->' % self.w(5),
            '<!-- googleoff: index --><p>%s</p><!-- googleon: index -->' % self.sentence(),
        ])

    def c_embed(self) -> str:
        r = self.r
        return r.choice([
            '<iframe src="https://www.example.com/embed/%d" title="%s" width="560" height="315" loading="lazy">'
            '%s</iframe>' % (r.randint(1, 9999), self.w(2), self.w(3)),
            '<video controls poster="/v/%s.jpg"><source src="/v/%s.mp4" type="video/mp4">%s</video>'
            % (r.choice(WORDS), r.choice(WORDS), self.w(5, cap=True)),
            '<canvas id="chart" width="400" height="200">%s</canvas>' % self.w(4, cap=True),
        ])

    def c_flex_spans(self) -> str:
        r = self.r
        return '<div class="meta" style="display:flex;gap:8px">%s</div>' % ''.join(
            '<span>%s</span>' % self.w(r.randint(1, 3)) for _ in range(r.randint(2, 4)))

    def c_pagination(self) -> str:
        r = self.r
        n = r.randint(3, 7)
        return ('<nav class="pagination" aria-label="Pages"><a href="?p=0" rel="prev">&laquo; Previous</a> %s <a '
                'href="?p=2" rel="next">Next &raquo;</a></nav>'
                % ' '.join('<a href="?p=%d"%s>%d</a>' % (k, ' aria-current="page"' if k == 1 else '', k)
                           for k in range(1, n + 1)))

    def c_misc_inline(self) -> str:
        r = self.r
        return ('<p>Press <kbd>Ctrl</kbd>+<kbd>%s</kbd> to %s. H<sub>2</sub>O and E=mc<sup>2</sup>; %s<q>%s</q>; '
                '<mark>%s</mark>, <small>%s</small>, <s>%s</s> <ins>%s</ins>.</p>'
                % (r.choice('ABCDEFGHIJK'), self.w(2), r.choice(NAMES), self.w(3), self.w(2), self.w(2),
                   r.choice(WORDS), r.choice(WORDS)))

    def c_address(self) -> str:
        r = self.r
        return '<address>%s<br>%d %s Street<br>%s, %05d</address>' % (
            r.choice(NAMES), r.randint(1, 999), r.choice(WORDS).capitalize(), r.choice(WORDS).capitalize(),
            r.randint(1, 99999))

    def c_footer(self) -> str:
        r = self.r
        cols = []
        for _ in range(r.randint(2, 4)):
            cols.append('<div class="footer-col"><h4>%s</h4><ul>%s</ul></div>' % (
                self.w(1, cap=True),
                ''.join('<li><a href="/%s">%s</a></li>' % (w, w.capitalize())
                        for w in r.sample(WORDS, r.randint(2, 5)))))
        social = ''.join('<a href="https://%s.example/" aria-label="%s">%s</a>'
                         % (w, w.capitalize(), self.svg_icon(True))
                         for w in ['social', 'video', 'feed'][:r.randint(1, 3)])
        return ('<footer class="site-footer"><div class="footer-grid">%s</div><div class="social">%s</div>'
                '<p class="copy">&copy; 2024 %s. %s</p></footer>'
                % (''.join(cols), social, self.w(2, cap=True), self.w(3, cap=True)))

    def c_hr_headings(self) -> str:
        r = self.r
        lv = r.randint(2, 6)
        return '<h%d>%s</h%d><p>%s</p><hr><p>%s</p>' % (lv, self.w(3, cap=True), lv, self.para(1), self.para(1))

    def c_emoji_entities(self) -> str:
        r = self.r
        return ('<p>%s &#x1F600; &#128640; &euro;%d &times; &frac12; &laquo;%s&raquo; caf&eacute; na&#239;ve '
                '&#8220;%s&#8221;</p>' % (self.sentence(), r.randint(1, 999), self.w(2), self.w(2)))

    def build(self) -> str:
        r = self.r
        body_parts = ['c_article', 'c_cards', 'c_table', 'c_dl', 'c_form', 'c_nested_list', 'c_figure', 'c_code',
                      'c_hidden', 'c_hidden', 'c_template', 'c_noscript', 'c_details', 'c_ruby', 'c_bidi', 'c_wbr',
                      'c_scripts', 'c_scripts', 'c_inline_script', 'c_comment', 'c_embed', 'c_flex_spans',
                      'c_pagination', 'c_misc_inline', 'c_address', 'c_hr_headings', 'c_emoji_entities']
        chosen = [r.choice(body_parts) for _ in range(r.randint(5, 12))]
        self.used = sorted(set(chosen))
        main = []
        for c in chosen:
            main.append(getattr(self, c)())
        aside = ''
        if r.random() < 0.5:
            aside = '<aside class="sidebar"><h2>%s</h2><ul>%s</ul>%s</aside>' % (
                self.w(2, cap=True),
                ''.join('<li><a href="/%s">%s</a></li>' % (w, self.w(3, cap=True)) for w in r.sample(WORDS, 4)),
                self.c_hidden() if r.random() < 0.5 else '')
        title = self.w(r.randint(2, 5), cap=True)
        head = ['<!DOCTYPE html>', '<html lang="en">', '<head>']
        if r.random() < 0.95:
            head.append('<meta charset="utf-8">')
        head += ['<meta name="viewport" content="width=device-width, initial-scale=1">',
                 '<title>%s | %s</title>' % (html.escape(title), r.choice(WORDS).capitalize()),
                 '<meta name="description" content="%s">' % self.w(8),
                 '<meta property="og:title" content="%s">' % html.escape(title),
                 '<link rel="stylesheet" href="/assets/css/main.%x.css">' % r.getrandbits(32),
                 '<link rel="preload" href="/fonts/inter.woff2" as="font" type="font/woff2" crossorigin>',
                 '<style>:root{--brand:#%06x}.sr-only{position:absolute;width:1px;height:1px;overflow:hidden;'
                 'clip:rect(0,0,0,0)}'
                 '.is-hidden{display:none}.card{border:1px solid #ddd;border-radius:8px}</style>' % r.getrandbits(24),
                 '<script async src="https://www.googletagmanager.example/gtag/js?id=G-%d"></script>'
                 % r.randint(1000, 9999),
                 '<script>document.documentElement.classList.remove("no-js");var CONFIG={locale:"en",'
                 'apiBase:"/api/v2"};</script>',
                 '</head>']
        layout = r.choice(['div', 'main'])
        body = ['<body class="page page-%d">' % self.i,
                '<a class="skip-link" href="#content">Skip to content</a>',
                self.c_header()]
        if r.random() < 0.5:
            body.append(self.c_breadcrumb())
        if r.random() < 0.5:
            body.append(self.c_hero())
        if layout == 'main':
            body.append('<main id="content"><div class="layout">%s<div class="content">%s</div></div></main>'
                        % (aside, '\n'.join(main)))
        else:
            body.append('<div id="content" class="wrapper"><div class="row"><div class="col-8">%s</div><div '
                        'class="col-4">%s</div></div></div>'
                        % ('\n'.join(main), aside))
        body.append(self.c_footer())
        body.append('<script src="/assets/js/app.%x.js" defer></script>' % r.getrandbits(32))
        body.append('</body></html>')
        return '\n'.join(head + body) + '\n'


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument('--count', type=int, default=300)
    ap.add_argument('--check', action='store_true', help='compare with the list only; write nothing')
    ap.add_argument('--write-list', action='store_true', help='replace the list beside this file')
    a = ap.parse_args()
    dest = PAGES / 'synthetic'
    rows = []
    for i in range(a.count):
        p = Page(i)
        text = p.build().encode('utf-8')
        name = 'synth-%03d.html' % i
        if not a.check:
            f = dest / name
            if not f.is_file() or f.read_bytes() != text:
                dest.mkdir(parents=True, exist_ok=True)
                f.write_bytes(text)
        rows.append('%s\t%d\t%s\t%s\n' % (name, len(text), hashlib.sha256(text).hexdigest(),
                                          ','.join(x[2:] for x in p.used)))
    lst = list_file('synthetic')
    header = '# %d synthetic pages from gen_synthetic.py: name, bytes, sha256, components\n' % a.count
    if a.write_list:
        lst.write_text(header + ''.join(rows), encoding='utf-8')
        return 0
    listed = ['\t'.join(r) + '\n' for r in page_rows('synthetic')]
    differ = sum(1 for x, y in zip(rows, listed) if x != y) + abs(len(rows) - len(listed))
    print('synthetic: %d pages built, %d differ from %s' % (len(rows), differ, lst.name), file=sys.stderr)
    return 1 if differ else 0


if __name__ == '__main__':
    sys.exit(main())
