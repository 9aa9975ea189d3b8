#!/usr/bin/env node
// Print Chromium's document.body.innerText of each FILE, loaded as the
// reference loads pages (file:// URL, JavaScript off, no other requests).
//   node innertext.js FILE...
'use strict';
const fs = require('fs');
const path = require('path');
const { pathToFileURL } = require('url');
const puppeteer = require('puppeteer-core');
(async () => {
  const dir = fs.mkdtempSync(require('path').join(require('os').tmpdir(), 'browser-text-chromium-'));
  const args = ['--headless=new', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost', '--user-data-dir=' + dir];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', headless: true, args });
  const page = await browser.newPage();
  await page.setJavaScriptEnabled(false);
  await page.setRequestInterception(true);
  let target = null;
  page.on('request', r => r.url() === target ? r.continue() : r.isNavigationRequest() ? r.respond({ status: 204, body: '' }) : r.abort());
  for (const f of process.argv.slice(2)) {
    target = pathToFileURL(path.resolve(f)).href;
    await page.goto(target, { waitUntil: 'load' });
    const t = await page.evaluate(() => document.body ? document.body.innerText : '');
    process.stdout.write(`== ${f}\n${t}\n`);
  }
  await browser.close();
  fs.rmSync(dir, { recursive: true, force: true });
})();
