#!/usr/bin/env node
// The reference: what Chromium renders as text. Each page is loaded from a
// file:// URL in headless Chromium with JavaScript disabled and every request
// but the page itself aborted (no style sheets, images, frames or network),
// and `document.body.innerText` is taken. Beside it the DOM that Chromium
// built is walked once to record where the page's non-rendered strings live
// (style, script, comments, attribute values by kind, SVG data, template
// contents, head, hidden elements) and the body as a stream of open/close/text
// events, which the analysis uses to tell why a converter's text differs.
//
// One browser, JOBS tabs reused page after page. Cached: a page whose bytes
// (sha256) and browser version match its cache file is not loaded again.
//
//   node reference.js [--jobs N] [--force] SET...     (SET: corpus, synthetic)
//
// Events (ev), in document order over body: ['<', tag, display, visible,
// hidden-attribute, style-attribute, aria-hidden], ['>'] closing the last
// open one, ['t', text, visible] (visible: the parent element passes
// checkVisibility({visibilityProperty: true})); svg and MathML tags are
// prefixed svg: and math:.
//
// Writes cache/ref/SET/NAME.json.gz and cache/utf8/SET/NAME (under the work folder) (the page
// decoded as Chromium decoded it, for the converters that take a string).
'use strict';
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');
const crypto = require('crypto');
const os = require('os');
const { pathToFileURL } = require('url');
const puppeteer = require('puppeteer-core');

// The page lists sit beside this file; pages, cache and results in the work
// folder (BROWSER_TEXT_WORK, by default build/browser-text of the project).
const LISTS = path.join(__dirname, 'pages');
const WORK = path.resolve(process.env.BROWSER_TEXT_WORK || path.join(__dirname, '..', '..', 'build', 'browser-text'));
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const PAGE_MS = 60000;  // for each step of loading a page
const ATTEMPTS = 3;     // loads of a page, each in a fresh tab after the first

function listPages(set) {
  const lst = path.join(LISTS, set + '-list.tsv');
  return fs.readFileSync(lst, 'utf8').split('\n')
    .filter(l => l && !l.startsWith('#')).map(l => l.split('\t')[0]);
}

// Runs inside the page (scripts of the page itself are disabled; this is the
// DevTools protocol's own evaluation).
function collect() {
  const body = document.body;
  const res = {
    charset: document.characterSet,
    bodyTag: body ? body.localName : null,
    innerText: body ? body.innerText : '',
    src: { css: [], js: [], comment: [], svg: [], alt: [], url: [], titleattr: [],
           formvalue: [], otherattr: [], template: [], head: [] },
    ev: [],
  };
  const src = res.src;
  const URLATTR = new Set(['href', 'src', 'srcset', 'action', 'formaction', 'poster', 'data',
    'cite', 'background', 'longdesc', 'usemap', 'codebase', 'archive', 'manifest', 'ping',
    'xlink:href', 'profile', 'classid', 'lowsrc', 'dynsrc']);
  const SVGNS = 'http://www.w3.org/2000/svg', MATHNS = 'http://www.w3.org/1998/Math/MathML';
  function attrs(el, ctx) {
    for (const a of el.attributes) {
      const n = a.name.toLowerCase(), v = a.value;
      if (!v) continue;
      let cat;
      if (ctx.template) cat = 'template';
      else if (n === 'style') cat = 'css';
      else if (n.startsWith('on')) cat = 'js';
      else if (URLATTR.has(n)) cat = /^\s*javascript:/i.test(v) ? 'js' : 'url';
      else if (ctx.svg) cat = 'svg';
      else if (n === 'alt') cat = 'alt';
      else if (n === 'title') cat = 'titleattr';
      else if (n === 'value' || n === 'placeholder' || n === 'label') cat = 'formvalue';
      else cat = 'otherattr';
      src[cat].push(v);
    }
  }
  const visCache = new Map();
  function visible(el) {
    let v = visCache.get(el);
    if (v === undefined) {
      v = el.checkVisibility ? el.checkVisibility({ visibilityProperty: true }) : true;
      visCache.set(el, v);
    }
    return v;
  }
  // Iterative walk; ctx is inherited.
  function walk(root, ctx0) {
    const stack = [[root, ctx0, false]];
    while (stack.length) {
      const [node, ctx, closing] = stack.pop();
      if (closing) { if (ctx.inBody) res.ev.push(['>']); continue; }
      const t = node.nodeType;
      if (t === 8) { src.comment.push(node.data); continue; }
      if (t === 3 || t === 4) {
        const s = node.data;
        if (ctx.template) src.template.push(s);
        else if (ctx.style) src.css.push(s);
        else if (ctx.script) src.js.push(s);
        else if (ctx.inBody) res.ev.push(['t', s, node.parentElement && visible(node.parentElement) ? 1 : 0]);
        else src.head.push(s);
        continue;
      }
      if (t === 9 || t === 11) {
        for (let c = node.lastChild; c; c = c.previousSibling) stack.push([c, ctx, false]);
        continue;
      }
      if (t !== 1) continue;
      const el = node;
      const ns = el.namespaceURI;
      const tag = ns === SVGNS ? 'svg:' + el.localName : ns === MATHNS ? 'math:' + el.localName : el.localName;
      const c = Object.assign({}, ctx);
      if (ns === SVGNS) c.svg = true;
      if (el.localName === 'style') c.style = true;
      if (el.localName === 'script') c.script = true;
      if (el === body) c.inBody = true;
      attrs(el, c);
      if (c.inBody && !ctx.template) {
        let disp = '';
        try { disp = getComputedStyle(el).display; } catch (e) { disp = '?'; }
        const st = el.getAttribute('style');
        res.ev.push(['<', tag, disp, visible(el) ? 1 : 0, el.hasAttribute('hidden') ? 1 : 0,
          st ? st.slice(0, 200) : '', el.getAttribute('aria-hidden') === 'true' ? 1 : 0]);
        stack.push([el, c, true]);
      }
      if (el.localName === 'template' && el.content) {
        const tc = Object.assign({}, c, { template: true });
        for (let ch = el.content.lastChild; ch; ch = ch.previousSibling) stack.push([ch, tc, false]);
      }
      for (let ch = el.lastChild; ch; ch = ch.previousSibling) stack.push([ch, c, false]);
    }
  }
  walk(document, {});
  return res;
}

async function main() {
  const args = process.argv.slice(2);
  let jobs = 6, force = false;
  const sets = [];
  for (let i = 0; i < args.length; i++) {
    if (args[i] === '--jobs') jobs = parseInt(args[++i], 10);
    else if (args[i] === '--force') force = true;
    else sets.push(args[i]);
  }
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'browser-text-chromium-'));
  // The profile is removed however the run ends.
  process.on('exit', () => fs.rmSync(userDataDir, { recursive: true, force: true }));
  for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => process.exit(signal === 'SIGINT' ? 130 : 143));
  const launchArgs = ['--headless=new', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--disable-extensions', '--disable-default-apps', '--mute-audio',
    '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost', '--user-data-dir=' + userDataDir];
  if (process.getuid && process.getuid() === 0) launchArgs.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: CHROMIUM, headless: true, args: launchArgs,
    defaultViewport: { width: 1280, height: 1024 } });
  const version = await browser.version();
  const work = [];
  for (const set of sets) {
    fs.mkdirSync(path.join(WORK, 'cache', 'ref', set), { recursive: true });
    fs.mkdirSync(path.join(WORK, 'cache', 'utf8', set), { recursive: true });
    for (const name of listPages(set)) work.push([set, name]);
  }
  let done = 0, loaded = 0, failed = 0, blocked = 0, retried = 0;
  const t0 = Date.now();

  // A tab that runs no script and lets through only the page it is sent to.
  async function openTab() {
    const tab = { page: await browser.newPage(), target: null };
    await tab.page.setJavaScriptEnabled(false);
    await tab.page.setRequestInterception(true);
    tab.page.on('request', req => {
      if (req.url() === tab.target && req.isNavigationRequest()) req.continue();
      // A navigation away (a meta refresh) is answered 204 No Content, which
      // leaves the page where it is; anything else is aborted.
      else if (req.isNavigationRequest()) { blocked++; req.respond({ status: 204, body: '' }); }
      else { blocked++; req.abort('blockedbyclient'); }
    });
    return tab;
  }

  // page.evaluate has no time limit of its own, and a meta refresh that races
  // the evaluation was seen to leave it waiting for ever.
  function inTime(promise, ms, what) {
    let timer;
    const late = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`${what}: no answer in ${ms / 1000} s`)), ms);
    });
    return Promise.race([promise, late]).finally(() => clearTimeout(timer));
  }

  async function load(tab, target) {
    tab.target = target;
    await tab.page.goto(target, { waitUntil: 'load', timeout: PAGE_MS });
    const res = await inTime(tab.page.evaluate(collect), PAGE_MS, 'evaluate');
    // Navigate away so that nothing of this page lingers in the tab.
    tab.target = 'about:blank';
    await tab.page.goto('about:blank', { timeout: PAGE_MS });
    return res;
  }

  async function worker() {
    let tab = await openTab();
    while (work.length) {
      const [set, name] = work.shift();
      const file = path.join(WORK, 'pages', set, name);
      const out = path.join(WORK, 'cache', 'ref', set, name + '.json.gz');
      const utf8 = path.join(WORK, 'cache', 'utf8', set, name);
      const bytes = fs.readFileSync(file);
      const sha = crypto.createHash('sha256').update(bytes).digest('hex');
      if (!force && fs.existsSync(out) && fs.existsSync(utf8)) {
        try {
          const old = JSON.parse(zlib.gunzipSync(fs.readFileSync(out)));
          if (old.sha256 === sha && old.browser === version && !old.error) { done++; continue; }
        } catch (e) { /* redo */ }
      }
      const target = pathToFileURL(file).href;
      const rec = { set, name, sha256: sha, browser: version, url: target };
      const ts = Date.now();
      for (let attempt = 1; ; attempt++) {
        try {
          Object.assign(rec, await load(tab, target));
          delete rec.error;
          break;
        } catch (e) {
          rec.error = String(e && e.message || e);
          // A fresh tab for the next try and the next page.
          await inTime(tab.page.close(), PAGE_MS, 'close').catch(() => {});
          tab = await openTab();
          if (attempt === ATTEMPTS) { failed++; break; }
          retried++;
        }
      }
      rec.ms = Date.now() - ts;
      let text;
      try { text = new TextDecoder(rec.charset || 'utf-8').decode(bytes); }
      catch (e) { text = new TextDecoder('utf-8').decode(bytes); }
      fs.writeFileSync(utf8, text);
      fs.writeFileSync(out, zlib.gzipSync(JSON.stringify(rec)));
      loaded++; done++;
      if (loaded % 100 === 0) process.stderr.write(`reference: ${done}/${done + work.length} (${((Date.now() - t0) / 1000).toFixed(0)} s)\n`);
    }
    await tab.page.close();
  }
  await Promise.all(Array.from({ length: jobs }, worker));
  await browser.close();
  fs.rmSync(userDataDir, { recursive: true, force: true });
  process.stderr.write(`reference: ${version}: ${loaded} pages loaded, ${done - loaded} cached, ${failed} failed, ` +
    `${retried} tried again, ${blocked} requests blocked, ${((Date.now() - t0) / 1000).toFixed(1)} s\n`);
  if (failed) process.exitCode = 1;
}

main().catch(e => { console.error(e); process.exit(1); });
