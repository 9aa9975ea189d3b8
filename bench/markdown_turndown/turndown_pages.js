#!/usr/bin/env node
// The npm library turndown (with its GitHub tables plugin) on pages held in
// memory, in one process: every page named on standard input, one a line,
// is read and decoded as UTF-8 first (untimed); then each round parses every
// page with linkedom and turns its body into Markdown (a page it fails on is
// counted, and its time kept). Prints the page bytes
// per second of the best round, as bench/stream_pages.c does for txtsieve.
//
//   node turndown_pages.js [ROUNDS] < list
// The packages: `npm ci` in a work folder holding this folder's
// package.json and package-lock.json, then NODE_PATH=WORK/node_modules.
'use strict';
const fs = require('fs');
const { parseHTML } = require('linkedom');
const TurndownService = require('turndown');
const { gfm } = require('turndown-plugin-gfm');

const rounds = parseInt(process.argv[2] || '3', 10);
const names = fs.readFileSync(0, 'utf8').split('\n').filter(Boolean);
const decoder = new TextDecoder('utf-8');
let bytes = 0;
const pages = names.map(n => {
  const b = fs.readFileSync(n);
  bytes += b.length;
  return decoder.decode(b);
});
// linkedom has no HTMLTableElement.rows, which the tables plugin reads: the
// rows of the table's own sections, in order, as the DOM gives them.
Object.defineProperty(Object.getPrototypeOf(parseHTML('<table></table>').document.querySelector('table')), 'rows', {
  get() {
    const rows = [];
    for (const c of this.children) {
      if (c.tagName === 'TR') rows.push(c);
      else if (c.tagName === 'THEAD' || c.tagName === 'TBODY' || c.tagName === 'TFOOT')
        for (const r of c.children) if (r.tagName === 'TR') rows.push(r);
    }
    return rows;
  },
});
const service = new TurndownService({ headingStyle: 'atx', codeBlockStyle: 'fenced' });
service.use(gfm);
let best = Infinity, out = 0, failed = 0;
for (let r = 0; r < rounds; r++) {
  out = 0;
  failed = 0;
  const t0 = process.hrtime.bigint();
  for (const page of pages) {
    try {
      const { document } = parseHTML(page);
      out += service.turndown(document.body || document.documentElement).length;
    } catch (e) {
      failed++;
    }
  }
  best = Math.min(best, Number(process.hrtime.bigint() - t0) / 1e9);
}
console.log(`${pages.length} pages, ${bytes} bytes, ${out} characters out, ${failed} failed: ` +
            `${(bytes / best / 1e6).toFixed(2)} MB/s (best of ${rounds} rounds)`);
