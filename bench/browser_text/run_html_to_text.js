#!/usr/bin/env node
// The npm package html-to-text over all pages in one process:
// compile({wordwrap: false}) once, then the compiled function per page, on the
// page decoded as Chromium decoded it. Timed per page (REPS loops; the first
// loop's text is kept, later ones are checked against it).
//
//   node run_html_to_text.js REPS SET...
// Writes out/html-to-text/SET/NAME.txt and results/time-html-to-text.tsv.
'use strict';
const fs = require('fs');
const path = require('path');
const { compile } = require('html-to-text');

const WORK = path.resolve(process.env.BROWSER_TEXT_WORK || path.join(__dirname, '..', '..', 'build', 'browser-text'));
const NAME = 'html-to-text';
const convert = compile({ wordwrap: false });

function pages(set) {
  return fs.readFileSync(path.join(__dirname, 'pages', set + '-list.tsv'), 'utf8').split('\n')
    .filter(l => l && !l.startsWith('#')).map(l => l.split('\t')[0]);
}

const reps = parseInt(process.argv[2], 10);
const work = [];
for (const s of process.argv.slice(3)) for (const n of pages(s)) work.push([s, n]);
const texts = work.map(([s, n]) => fs.readFileSync(path.join(WORK, 'cache', 'utf8', s, n), 'utf8'));
const times = work.map(() => []);
const outs = [];
let mismatch = 0;
for (let rep = 0; rep < reps; rep++) {
  for (let i = 0; i < work.length; i++) {
    const t0 = process.hrtime.bigint();
    let out, status = '0';
    try { out = convert(texts[i]); } catch (e) { out = ''; status = 'error: ' + (e && e.name); }
    times[i].push(Number(process.hrtime.bigint() - t0) / 1e9);
    if (rep === 0) outs.push([out, status]);
    else if (outs[i][0] !== out) mismatch++;
  }
}
for (let i = 0; i < work.length; i++) {
  const d = path.join(WORK, 'out', NAME, work[i][0]);
  fs.mkdirSync(d, { recursive: true });
  fs.writeFileSync(path.join(d, work[i][1] + '.txt'), outs[i][0]);
}
let tsv = 'set\tname\tstatus\t' + Array.from({ length: reps }, (_, i) => 'rep' + i).join('\t') + '\n';
for (let i = 0; i < work.length; i++)
  tsv += `${work[i][0]}\t${work[i][1]}\t${outs[i][1]}\t${times[i].map(t => t.toFixed(6)).join('\t')}\n`;
fs.writeFileSync(path.join(WORK, 'results', 'time-' + NAME + '.tsv'), tsv);
process.stderr.write(`${NAME}: ${work.length} pages x ${reps} loops, ${mismatch} outputs differing between loops\n`);
