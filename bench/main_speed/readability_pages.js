// The Readability algorithm's speed on pages held in memory, as
// bench/stream_pages.c measures the library's: every page named on standard
// input, one a line, is read into memory first (untimed); then each is
// decoded as UTF-8, parsed by linkedom and given to Readability's parse(),
// ROUNDS times over all of them. Prints the page bytes per second.
//
//   node readability_pages.js [ROUNDS] < list      (3 by default)
'use strict';
const fs = require('fs');
const { parseHTML } = require('linkedom');
const { Readability } = require('@mozilla/readability');

const rounds = Number(process.argv[2] || 3);
const names = fs.readFileSync(0, 'utf8').split('\n').filter(Boolean);
const pages = [];
let total = 0;
for (const name of names) {
    try {
        const bytes = fs.readFileSync(name);
        pages.push(bytes);
        total += bytes.length;
    } catch (e) {
        // An unreadable name is skipped, as stream_pages skips it.
    }
}
if (pages.length === 0 || !(rounds >= 1)) {
    process.stderr.write('readability_pages: no pages\n');
    process.exit(1);
}
let best = 0, out = 0, failed = 0;
for (let r = 0; r < rounds; r++) {
    out = 0;
    failed = 0;
    const start = process.hrtime.bigint();
    for (const bytes of pages) {
        try {
            const { document } = parseHTML(bytes.toString('utf8'));
            const article = new Readability(document).parse();
            out += article && article.textContent ? article.textContent.length : 0;
        } catch (e) {
            ++failed;  // a page the parser or the algorithm throws on is counted, not timed apart
        }
    }
    const rate = total / (Number(process.hrtime.bigint() - start) / 1e9) / 1e6;
    if (rate > best) best = rate;
}
console.log(`${pages.length} pages, ${total} bytes, ${out} characters out, ${failed} failed: ` +
            `${best.toFixed(2)} MB/s (best of ${rounds} rounds)`);
