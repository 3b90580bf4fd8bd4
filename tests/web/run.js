// Drives the page in Debian's chromium and firefox-esr, opened from disk
// (build-web/lumenwick.html) and served from a local server on the loopback
// (build-web/site/), and holds every file it saves to lumenwick-cli's bytes.
// Usage: node run.js [chromium|firefox]... [--screenshot PNG]
// Everything is written in one temporary folder, removed at the end.
'use strict';
const assert = require('assert/strict');
const { execFileSync, spawnSync } = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const os = require('os');
const path = require('path');
const http = require('http');
const { pathToFileURL } = require('url');
const puppeteer = require('puppeteer-core');

const root = path.resolve(__dirname, '../..');
const pageFile = process.env.LUMENWICK_PAGE || path.join(root, 'build-web/lumenwick.html');
const siteDir = process.env.LUMENWICK_SITE || path.join(root, 'build-web/site');
const cli = process.env.LUMENWICK_CLI || path.join(root, 'build/src/cli/lumenwick-cli');
const args = process.argv.slice(2);
const shotAt = args.indexOf('--screenshot');
const screenshot = shotAt >= 0 ? path.resolve(args.splice(shotAt, 2)[1]) : null;
const browsers = args.length ? args : ['chromium', 'firefox'];
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'lumenwick-web-'));
const MiB = 1 << 20;
// The browsers keep their settings and caches in the temporary folder too.
const browserEnv = { ...process.env, HOME: tmp };
for (const [name, dir] of [['XDG_CONFIG_HOME', '.config'], ['XDG_CACHE_HOME', '.cache'],
  ['XDG_DATA_HOME', '.local/share'], ['XDG_STATE_HOME', '.local/state']]) {
  browserEnv[name] = path.join(tmp, dir);
}

// Bytes that differ from file to file and run to run of the generator alike.
function bytes(n, seed) {
  const out = Buffer.alloc(n);
  let x = seed >>> 0 || 1;
  for (let i = 0; i < n; ++i) {
    x ^= x << 13; x >>>= 0; x ^= x >>> 17; x ^= x << 5; x >>>= 0;
    out[i] = x & 255;
  }
  return out;
}

function file(name, content) {
  const p = path.join(tmp, 'in', name);
  fs.mkdirSync(path.dirname(p), { recursive: true });
  fs.writeFileSync(p, content);
  return p;
}

// lumenwick-cli's result for the same file and password: its bytes, or its exit code.
function cliRun(command, input, password) {
  const pw = path.join(tmp, 'pw');
  fs.writeFileSync(pw, password + '\n');
  const out = path.join(tmp, 'cli-out');
  fs.rmSync(out, { force: true });
  const r = spawnSync(cli, [command, input, ...(command === 'check' ? [] : ['-o', out]),
    '--password-file', pw, '-q'], { encoding: 'utf8' });
  fs.rmSync(pw);
  if (r.error) throw r.error;
  return { status: r.status, bytes: r.status === 0 && command !== 'check' ? fs.readFileSync(out) : null };
}

const ascii = 'Open sesame 42!';
const kana = 'ｶﾞｲﾄﾞﾊﾟｽﾜｰﾄﾞ';
const kanji = '秘密の合言葉';

// The table: what the page is given and what must come of it.
function cases(kind) {
  const c = [];
  const plain = {
    one: file('one.bin', bytes(1, 1)),
    four: file('four.bin', bytes(4, 2)),
    odd: file('odd.bin', bytes(9 * MiB + 3, 3)),  // more than one of the engine's pieces
    text: file('text.txt', Buffer.from('Lumenwick page test\n'.repeat(50))),
    empty: file('empty.bin', Buffer.alloc(0)),
    short: file('short.lw', bytes(4, 5)),
  };
  // More than one of the page's reads (64 MiB), ending inside a word.
  plain.big = file('big.bin', bytes(64 * MiB + 9, 4));
  const encrypted = (p, pw, name) => {
    const r = cliRun('encrypt', p, pw);
    assert.equal(r.status, 0);
    return file(name, r.bytes);
  };
  const lwAscii = encrypted(plain.odd, ascii, 'odd.lw');
  const lwKana = encrypted(plain.text, kana, 'text.lw');
  const lwBig = encrypted(plain.big, kana, 'big.lw');
  const damaged = Buffer.from(fs.readFileSync(lwKana));
  damaged[7] ^= 0x10;
  const lwDamaged = file('damaged.lw', damaged);
  for (const [name, p] of [['one', plain.one], ['four', plain.four], ['odd', plain.odd]]) {
    c.push({ name: `encrypt ${name} ascii`, op: 'encrypt', input: p, password: ascii });
  }
  c.push({ name: 'encrypt text kana', op: 'encrypt', input: plain.text, password: kana });
  c.push({ name: 'encrypt 64 MiB and 9 bytes', op: 'encrypt', input: plain.big, password: ascii });
  c.push({ name: 'decrypt 64 MiB and 9 bytes', op: 'decrypt', input: lwBig, password: kana });
  c.push({ name: 'decrypt odd ascii', op: 'decrypt', input: lwAscii, password: ascii });
  c.push({ name: 'decrypt text kana', op: 'decrypt', input: lwKana, password: kana });
  c.push({ name: 'check right', op: 'check', input: lwKana, password: kana, message: 'パスワードは正しいです' });
  c.push({ name: 'check wrong', op: 'check', input: lwKana, password: ascii, message: 'パスワードが違います' });
  c.push({ name: 'decrypt wrong', op: 'decrypt', input: lwAscii, password: kana, message: 'パスワードが違います' });
  c.push({ name: 'decrypt damaged', op: 'decrypt', input: lwDamaged, password: kana, message: 'パスワードが違います' });
  c.push({ name: 'encrypt kanji', op: 'encrypt', input: plain.text, password: kanji, message: '漢字はコードページ932で2バイト', cliFails: true });
  c.push({ name: 'decrypt too short', op: 'decrypt', input: plain.short, password: ascii, message: '短すぎます(4Bytes)', cliFails: true });
  // The file changes on the disk after it was chosen: Chromium refuses to read
  // it (Firefox reads it as it is, as far as the size it had).
  if (kind === 'chromium') {
    const changing = file('changing.bin', bytes(5000, 14));
    c.push({ name: 'file changed', op: 'encrypt', input: changing, password: ascii,
      message: 'ファイルを読めませんでした', afterChoice: () => fs.appendFileSync(changing, 'more') });
  }
  c.push({ name: 'empty file', op: 'encrypt', input: plain.empty, password: ascii, message: 'サイズが0のファイルです', noRun: true });
  return c;
}

async function launch(kind, downloads) {
  if (kind === 'chromium') {
    return puppeteer.launch({
      executablePath: '/usr/bin/chromium',
      headless: true,
      // Chromium's sandbox cannot start as root.
      args: process.getuid?.() === 0 ? ['--no-sandbox'] : [],
      userDataDir: path.join(tmp, 'chromium-profile'),
      env: browserEnv,
      // Browser.setDownloadBehavior
      downloadBehavior: { policy: 'allow', downloadPath: downloads },
    });
  }
  return puppeteer.launch({
    browser: 'firefox',
    executablePath: '/usr/bin/firefox-esr',
    headless: true,
    userDataDir: path.join(tmp, 'firefox-profile'),
    env: browserEnv,
    extraPrefsFirefox: {
      'security.fileuri.strict_origin_policy': true,
      'browser.download.folderList': 2,
      'browser.download.dir': downloads,
      'browser.download.useDownloadDir': true,
      'browser.download.always_ask_before_handling_new_types': false,
      'browser.download.start_downloads_in_tmp_dir': false,
      'browser.helperApps.neverAsk.saveToDisk': 'application/octet-stream',
      // Service workers on http://127.0.0.1 (a secure context) as on https.
      'dom.serviceWorkers.enabled': true,
    },
  });
}

// The site as any static server gives it, on the loopback only.
function serveSite() {
  const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.png': 'image/png',
    '.svg': 'image/svg+xml', '.webmanifest': 'application/manifest+json' };
  const server = http.createServer((req, res) => {
    const rel = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/+/, '') || 'index.html';
    const p = path.join(siteDir, rel);
    if (!p.startsWith(siteDir + path.sep) || !fs.existsSync(p) || !fs.statSync(p).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': types[path.extname(p)] || 'application/octet-stream' });
    fs.createReadStream(p).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

async function waitFor(predicate, what, ms = 60000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await predicate();
    if (v) return v;
    if (Date.now() > end) throw new Error('waited in vain for ' + what);
    await new Promise((r) => setTimeout(r, 50));
  }
}

const text = (page, id) => page.$eval('#' + id, (el) => el.textContent);

// The controls a user sees, by id: laid out and not hidden by any style.
const shown = (page) => page.$$eval('button, input, progress, #percent', (els) =>
  els.filter((el) => el.checkVisibility({ visibilityProperty: true })).map((el) => el.id));

// Where Tab goes, from the top of the page, until it comes round again.
async function tabStops(page) {
  // A click on the heading puts Tab's starting point at the top.
  await page.bringToFront();
  await page.click('h1');
  const stops = [];
  for (let i = 0; i < 16; ++i) {
    await page.keyboard.press('Tab');
    const id = await page.evaluate(() => (document.activeElement && document.activeElement.id) || '');
    if (!id || stops.includes(id)) break;
    stops.push(id);
  }
  return stops;
}

// The names a screen reader finds for buttons and text boxes (Chromium's
// accessibility tree; Firefox's is not reachable through the protocol).
async function spoken(page, kind) {
  if (kind !== 'chromium') return null;
  const names = [];
  const walk = (n) => {
    if (!n) return;
    if (['button', 'textbox', 'progressbar'].includes(n.role)) names.push(n.name);
    for (const c of n.children || []) walk(c);
  };
  walk(await page.accessibility.snapshot());
  return names;
}

// What the user can reach must be what is shown: by sight, by Tab and,
// in Chromium, by a screen reader.
async function expectShown(page, kind, { save, progress, cancel }, what) {
  const ids = await shown(page);
  assert.equal(ids.includes('save'), save, `${what}: Save shown`);
  assert.equal(ids.includes('save-name'), save, `${what}: the name shown`);
  assert.equal(ids.includes('bar'), progress, `${what}: the bar shown`);
  assert.equal(ids.includes('cancel'), cancel, `${what}: Cancel shown`);
  const stops = await tabStops(page);
  assert.equal(stops.includes('save'), save, `${what}: Save reached by Tab (${stops})`);
  assert.equal(stops.includes('cancel'), cancel, `${what}: Cancel reached by Tab (${stops})`);
  const names = await spoken(page, kind);
  if (names) {
    const saveName = await text(page, 'save');
    assert.equal(names.includes(saveName), save, `${what}: Save read out (${names})`);
    assert.equal(names.includes(await text(page, 'cancel')), cancel, `${what}: Cancel read out`);
  }
}

function downloadsDone(downloads) {
  return !fs.readdirSync(downloads).some((f) => /\.(crdownload|part)$/.test(f));
}

// One case through the page as a user goes: file, password, button, save.
// "blob": Save after the run; "service-worker": the download starts with
// the run.
async function runCase(page, kind, c, downloads, n, mode) {
  const input = await page.$('#file');
  await input.uploadFile(c.input);
  if (c.afterChoice) c.afterChoice();
  if (c.noRun) {
    await waitFor(async () => (await text(page, 'message')).includes(c.message), c.message, 10000);
    assert.equal(await page.$eval('#encrypt', (b) => b.disabled), true, 'buttons stay off');
    assert.equal(await page.$eval('#file', (el) => el.value), '', 'the input names no file either');
    return;
  }
  await page.$eval('#password', (el) => { el.value = ''; });
  await page.type('#password', c.password);
  await page.click('#' + c.op);
  // The click made the page busy at once; it is idle again when the run ended.
  await waitFor(() => page.$eval('#file', (el) => !el.disabled), 'the run to end');
  const expected = c.message ? null : cliRun(c.op, c.input, c.password);
  if (c.message) {
    await expectShown(page, kind, { save: false, progress: c.op === 'check' && !c.message.includes('違'),
      cancel: false }, c.name);
    const m = await text(page, 'message');
    assert.ok(m.includes(c.message), `${c.name}: "${m}" lacks "${c.message}"`);
    // As in the window: a refusal keeps the password, a failure empties it.
    const failed = !['パスワードが違います', 'パスワードは正しいです'].includes(c.message);
    assert.equal(await page.$eval('#password', (el) => el.value), failed ? '' : c.password, c.name);
    if (c.cliFails) assert.equal(cliRun(c.op, c.input, c.password).status, 3, 'the CLI fails too');
    if (mode === 'service-worker' && c.op !== 'check') {
      // Refused before the first part: no download was begun at all.
      await new Promise((r) => setTimeout(r, 300));
      assert.deepEqual(fs.readdirSync(downloads), [], c.name + ': nothing saved');
    }
    return;
  }
  assert.equal(expected.status, 0);
  assert.match(await text(page, 'percent'), /^100\.00 % \d+\.\d\d Sec$/, c.name);
  let name;
  if (mode === 'blob') {
    await expectShown(page, kind, { save: true, progress: true, cancel: false }, c.name + ', done');
    name = `out-${n}.bin`;
    await page.$eval('#save-name', (el, v) => { el.value = v; }, name);
    await page.click('#save');
  } else {
    name = path.basename(c.input);
  }
  const saved = path.join(downloads, name);
  await waitFor(() => fs.existsSync(saved) && fs.statSync(saved).size === expected.bytes.length &&
    downloadsDone(downloads), 'the download ' + name);
  assert.ok(fs.readFileSync(saved).equals(expected.bytes), c.name + ': the same bytes as lumenwick-cli');
  await waitFor(async () => (await text(page, 'message')) === `${name} に出力しました(${expected.bytes.length}Bytes)`,
    'the message of ' + name, 10000);
  await expectShown(page, kind, { save: false, progress: true, cancel: false }, c.name + ', saved');
  fs.rmSync(saved);
}

// Chromium has showSaveFilePicker, which headless cannot answer: the table
// goes through the paths the other browsers take, here too.
async function openPage(browser, languages, url, picker = null) {
  const page = await browser.newPage();
  const requests = [];
  page.on('request', (r) => requests.push(r.url()));
  await page.evaluateOnNewDocument(() => { delete window.showSaveFilePicker; });
  await page.evaluateOnNewDocument((l) => {
    Object.defineProperty(navigator, 'languages', { get: () => l });
  }, languages);
  if (picker) await page.evaluateOnNewDocument(picker);
  await page.goto(url || pathToFileURL(pageFile).href);
  return { page, requests };
}

async function testBrowser(kind) {
  const downloads = path.join(tmp, kind + '-downloads');
  fs.mkdirSync(downloads);
  const browser = await launch(kind, downloads);
  const server = await serveSite();
  const site = `http://127.0.0.1:${server.address().port}/`;
  try {
    const fromDisk = await openPage(browser, ['ja-JP', 'ja']);
    await testTable(fromDisk, kind, downloads, 'blob');
    await testNoNetwork(fromDisk, (u) => /^(file|blob|data):/.test(u));
    await fromDisk.page.close();

    const served = await openPage(browser, ['ja-JP', 'ja'], site);
    // The service worker takes the page over as soon as it is installed.
    await waitFor(() => served.page.evaluate(() => navigator.serviceWorker.controller !== null),
      'the service worker', 20000);
    await testTable(served, kind, downloads, 'service-worker');
    await testNoNetwork(served, (u) => u.startsWith(site) || /^(blob|data):/.test(u));
    await served.page.close();

    if (kind === 'chromium') {
      await testStreamedSave(browser, site);
      await testPickerEnds(browser, site);
      await testSlowDisk(browser, site);
    }
    await testLostResult(browser, kind);
    await testHeldRun(browser, kind);
    await testLanguage(browser, kind);
    await testLimitNote(browser, kind, site);
    await testOffline(browser, server, site);
  } finally {
    await browser.close();
    server.close(() => {});
  }
}

async function testTable({ page }, kind, downloads, mode) {
  assert.equal(await page.$eval('html', (h) => h.lang), 'ja');
  // Before any run: nothing to save, no bar, nothing to cancel.
  await expectShown(page, kind, { save: false, progress: false, cancel: false }, mode + ', at the start');
  let n = 0;
  for (const c of cases(kind)) {
    process.stdout.write(`${kind} (${mode}): ${c.name}\n`);
    await runCase(page, kind, c, downloads, n++, mode);
  }
}

// No network: only the page's own files and blob: or data: URLs were asked for.
async function testNoNetwork({ page, requests }, own) {
  assert.deepEqual(requests.filter((u) => !own(u)), []);
  const blocked = await page.evaluate(async () => {
    let violated = 'nothing';
    document.addEventListener('securitypolicyviolation', (e) => { violated = e.violatedDirective; });
    await fetch('http://127.0.0.1:9/').catch(() => {});
    await new Promise((r) => setTimeout(r, 200));  // the event comes as a task of its own
    return violated;
  });
  assert.match(blocked, /connect-src/);
  assert.equal(await page.evaluate(() => document.cookie), '');
}

// A stand-in for the Save dialog's file (headless Chromium cannot answer the
// real one): it records when it was asked and what it was given.
function standInPicker() {
  window.picker = { asked: 0, writes: [], closed: false, aborted: false, percentAtWrite: [],
    refuse: null, failWrite: false };
  window.showSaveFilePicker = async (options) => {
    window.picker.asked += 1;
    window.picker.suggested = options.suggestedName;
    if (window.picker.refuse) throw new DOMException('closed', window.picker.refuse);
    return {
      name: 'picked-' + options.suggestedName,
      createWritable: async () => ({
        write: async (blob) => {
          window.picker.percentAtWrite.push(document.getElementById('percent').textContent);
          if (window.picker.failWrite) throw new DOMException('the disk is full', 'QuotaExceededError');
          await new Promise((r) => setTimeout(r, 20));
          if (window.picker.gate) await window.picker.gate;
          window.picker.bytes = (window.picker.bytes || 0) + (blob.size ?? blob.byteLength);
          // Kept as a copy, as the browser's own writes copy what they are given.
          if (!window.picker.countOnly) window.picker.writes.push(new Blob([blob]));
        },
        close: async () => { window.picker.closed = true; },
        abort: async () => { window.picker.aborted = true; },
      }),
    };
  };
}

async function pickerBytes(page) {
  const base64 = await page.evaluate(async () => {
    const b = new Uint8Array(await new Blob(window.picker.writes).arrayBuffer());
    let s = '';
    for (let i = 0; i < b.length; i += 0x8000) s += String.fromCharCode(...b.subarray(i, i + 0x8000));
    return btoa(s);
  });
  return Buffer.from(base64, 'base64');
}

// The streamed save: the dialog comes with the button, and parts are
// written while the run goes on; a decryption is cut to its size.
async function testStreamedSave(browser, site) {
  process.stdout.write('chromium: streamed save\n');
  const { page } = await openPage(browser, ['ja'], site, standInPicker);
  const big = file('streamed.bin', bytes(150 * MiB + 3, 9));
  await (await page.$('#file')).uploadFile(big);
  await page.type('#password', kana);
  await page.click('#encrypt');
  await waitFor(() => page.evaluate(() => window.picker.closed), 'the stand-in closed', 120000);
  assert.equal(await page.evaluate(() => window.picker.suggested), 'streamed.bin');
  const expected = cliRun('encrypt', big, kana).bytes;
  const got = await pickerBytes(page);
  assert.ok(got.equals(expected), 'the streamed bytes are lumenwick-cli\'s');
  // The first part went out while the run still went on.
  const at = await page.evaluate(() => window.picker.percentAtWrite[0]);
  assert.match(at, /^\d\d\.\d\d %$/, 'the first write came before the run ended: ' + at);
  await waitFor(async () => (await text(page, 'message')) === `picked-streamed.bin に出力しました(${expected.length}Bytes)`, 'the message');
  await expectShown(page, 'chromium', { save: false, progress: true, cancel: false }, 'streamed, saved');
  // A decryption through the same path, cut to the plain size.
  const small = file('streamed-small.lw', cliRun('encrypt', file('small.txt', bytes(1001, 21)), ascii).bytes);
  await page.evaluate(() => { window.picker.writes = []; window.picker.closed = false; });
  await (await page.$('#file')).uploadFile(small);
  await page.type('#password', ascii);
  await page.click('#decrypt');
  await waitFor(() => page.evaluate(() => window.picker.closed), 'the stand-in closed');
  assert.ok((await pickerBytes(page)).equals(cliRun('decrypt', small, ascii).bytes), 'decrypted and cut');
  await page.close();
}

// A disk that does not keep up: the run waits while four parts (64 MiB
// each) are not written, so memory stays bounded at any size.
async function testSlowDisk(browser, site) {
  process.stdout.write('chromium: streamed save, a disk that stalls\n');
  const { page } = await openPage(browser, ['ja'], site, () => {
    const Real = window.Worker;
    window.partsSeen = 0;
    window.Worker = function (url) {
      const w = new Real(url);
      w.addEventListener('message', (e) => { if (e.data.type === 'part') window.partsSeen += 1; });
      return w;
    };
  });
  await page.evaluate(standInPicker);
  await page.evaluate(() => {
    window.picker.countOnly = true;
    window.picker.gate = new Promise((r) => { window.picker.open = r; });
  });
  // A file of zeros, sparse on the disk: more than four parts of output.
  const input = path.join(tmp, 'in', 'stall.bin');
  fs.writeFileSync(input, '');
  fs.truncateSync(input, 7 * 64 * MiB - 100);
  await (await page.$('#file')).uploadFile(input);
  await page.type('#password', ascii);
  await page.click('#encrypt');
  await waitFor(() => page.evaluate(() => window.partsSeen >= 4), 'four parts');
  await new Promise((r) => setTimeout(r, 2000));
  assert.equal(await page.evaluate(() => window.partsSeen), 4, 'the run waits for the disk');
  await page.evaluate(() => window.picker.open());
  await waitFor(() => page.evaluate(() => window.picker.closed), 'the stand-in closed', 120000);
  assert.equal(await page.evaluate(() => window.picker.bytes), 7 * 64 * MiB - 100 + 8 - ((7 * 64 * MiB - 100) % 4));
  await page.close();
}

// Runs that end without a result abort the chosen file's write; a closed
// dialog runs nothing.
async function testPickerEnds(browser, site) {
  const rows = [
    { name: 'a wrong password', op: 'decrypt', password: kana, message: 'パスワードが違います', aborted: true },
    { name: 'a failed write', op: 'encrypt', password: ascii, failWrite: true, message: '保存できませんでした', aborted: true },
    { name: 'the dialog closed', op: 'encrypt', password: ascii, refuse: 'AbortError', message: '中止しました', aborted: false },
  ];
  const { page } = await openPage(browser, ['ja'], site, standInPicker);
  const input = file('ends.lw', cliRun('encrypt', file('ends.bin', bytes(9 * MiB + 1, 22)), ascii).bytes);
  for (const r of rows) {
    process.stdout.write(`chromium: streamed save, ${r.name}\n`);
    await page.evaluate((r) => {
      Object.assign(window.picker, { closed: false, aborted: false, refuse: r.refuse || null,
        failWrite: !!r.failWrite, writes: [] });
    }, r);
    await (await page.$('#file')).uploadFile(input);
    await page.$eval('#password', (el) => { el.value = ''; });
    await page.type('#password', r.password);
    await page.click('#' + r.op);
    await waitFor(async () => (await text(page, 'message')).includes(r.message), r.message);
    await waitFor(() => page.$eval('#file', (el) => !el.disabled), 'the run to end');
    const p = await page.evaluate(() => window.picker);
    assert.equal(p.closed, false, r.name + ': never closed as a result');
    assert.equal(p.aborted, r.aborted, r.name + ': aborted');
    await expectShown(page, 'chromium', { save: false, progress: false, cancel: false }, r.name);
  }
  await page.close();
}

// A result the browser cannot give back (it can lose Blobs it could not
// keep): the page says so before any download, which would fail after
// "saved".
async function testLostResult(browser, kind) {
  process.stdout.write(`${kind}: a result the browser lost\n`);
  const { page } = await openPage(browser, ['ja'], null, () => {
    window.downloads = 0;
    const click = HTMLAnchorElement.prototype.click;
    HTMLAnchorElement.prototype.click = function () { window.downloads += 1; return click.call(this); };
    // Only the result's one-byte reads fail; the file's reads are larger.
    const read = Blob.prototype.arrayBuffer;
    Blob.prototype.arrayBuffer = function () {
      return this.size === 1 ? Promise.reject(new DOMException('lost', 'NotReadableError')) : read.call(this);
    };
  });
  await (await page.$('#file')).uploadFile(file('lost.bin', bytes(1000, 15)));
  await page.type('#password', ascii);
  await page.click('#encrypt');
  await waitFor(() => page.$eval('#save', (b) => b.checkVisibility()), 'the result');
  await page.click('#save');
  await waitFor(async () => (await text(page, 'message')).includes('保持できませんでした'), 'the message');
  assert.equal(await page.evaluate(() => window.downloads), 0, 'no download');
  await expectShown(page, kind, { save: false, progress: true, cancel: false }, 'lost');
  await page.close();
}

// A run held open (its end never reaches the page): what shows while it
// works, the percentage as the window writes it, and Cancel.
async function testHeldRun(browser, kind) {
  process.stdout.write(`${kind}: a run in progress, then cancelled\n`);
  const { page } = await openPage(browser, ['ja'], null, () => {
    const Real = window.Worker;
    window.Worker = function (url) {
      const w = new Real(url);
      const listen = w.addEventListener.bind(w);
      Object.defineProperty(w, 'onmessage', {
        set(f) {
          window.progress = (done, total) => f({ data: { type: 'progress', done, total } });
          listen('message', (e) => { if (!['done', 'progress'].includes(e.data.type)) f(e); });
        },
      });
      return w;
    };
    const stop = Real.prototype.terminate;
    Real.prototype.terminate = function () {
      window.terminated = true;
      return stop.call(this);
    };
  });
  await (await page.$('#file')).uploadFile(file('cancel.bin', bytes(1000, 13)));
  await page.type('#password', ascii);
  await page.click('#encrypt');
  assert.equal(await page.$eval('#file', (el) => el.disabled), true, 'busy while it runs');
  await expectShown(page, kind, { save: false, progress: true, cancel: true }, 'during a run');
  // The window's label: two decimals of (done / total) × 100, rounded half
  // away from zero on its decimal form; the bar in whole percents.
  for (const [done, total, label, bar] of [[0, 1, '00.00 %', 0], [1, 16, '06.25 %', 6],
    [29, 100, '29.00 %', 28], [107, 4000, '02.68 %', 2], [1, 1, '100.00 %', 100]]) {
    await page.evaluate((d, t) => window.progress(d, t), done, total);
    assert.equal(await text(page, 'percent'), label, `${done}/${total}`);
    assert.equal(await page.$eval('#bar', (b) => b.value), bar, `${done}/${total}: the bar`);
  }
  // Save cannot be reached during a run, even from the keyboard.
  await page.click('#cancel');
  assert.equal(await text(page, 'message'), '中止しました。何も保存していません。');
  assert.equal(await page.evaluate(() => window.terminated), true);
  await expectShown(page, kind, { save: false, progress: false, cancel: false }, 'cancelled');
  assert.equal(await page.$eval('#encrypt', (b) => b.disabled), false, 'idle again');
  await page.close();
}

async function testLanguage(browser, kind) {
  for (const [languages, lang] of [[['en-GB', 'ja'], 'en'], [['ja-JP'], 'ja'], [['fr-FR', 'de'], 'en'],
    [['fr-FR', 'ja', 'en'], 'ja'], [[], 'en']]) {
    const { page } = await openPage(browser, languages);
    assert.equal(await page.$eval('html', (h) => h.lang), lang, String(languages));
    assert.equal(await text(page, 'encrypt'), lang === 'en' ? 'Encrypt' : '暗号化', String(languages));
    await page.close();
  }
  const { page } = await openPage(browser, ['en-GB', 'ja']);
  // The buttons wait for a file and a password.
  await (await page.$('#file')).uploadFile(file('rule.bin', bytes(10, 12)));
  assert.equal(await page.$eval('#encrypt', (b) => b.disabled), true);
  await page.type('#password', 'x');
  assert.equal(await page.$eval('#encrypt', (b) => b.disabled), false);
  await page.$eval('#password', (el) => { el.value = ''; });
  // A file dropped anywhere on the page becomes the target, in the input too.
  await page.evaluate(() => {
    const data = new DataTransfer();
    data.items.add(new File(['dropped'], 'dropped.txt'));
    document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
  });
  assert.equal(await text(page, 'target'), 'dropped.txt');
  assert.equal(await page.$eval('#file', (el) => el.files.length === 1 && el.files[0].name), 'dropped.txt');
  // A phone's width (and 200 % zoom on a small window): one column, nothing wider.
  await page.setViewport({ width: 320, height: 640 });
  assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth));
  await page.click('#lang');
  assert.equal(await page.$eval('html', (h) => h.lang), 'ja');
  assert.deepEqual(await page.$$eval('button[data-t]', (b) => b.slice(0, 2).map((x) => x.textContent)),
    ['暗号化', '復号化']);
  // Every control has a name a screen reader reads.
  const unnamed = await page.$$eval('input, button, progress', (els) => els.filter((el) =>
    !(el.labels && el.labels.length) && !el.getAttribute('aria-label') && !el.textContent.trim())
    .map((el) => el.id));
  assert.deepEqual(unnamed, []);
  if (screenshot && kind === 'chromium') {
    await page.setViewport({ width: 560, height: 720 });
    const input = file('report.pdf', bytes(2 * MiB, 11));
    await (await page.$('#file')).uploadFile(input);
    await page.type('#password', ascii);
    await page.click('#encrypt');
    await waitFor(() => page.$eval('#save', (b) => b.checkVisibility()), 'the result');
    await page.screenshot({ path: screenshot, fullPage: true });
  }
  await page.close();
}

// Where the result is kept in memory (from disk, no Save dialog), a file
// larger than the largest tried is warned of before any run; served, not.
async function testLimitNote(browser, kind, site) {
  process.stdout.write(`${kind}: the largest size said\n`);
  const GiB = 2 ** 30;
  for (const [url, size, said] of [[null, 4 * GiB, false], [null, 4 * GiB + 1, true], [site, 4 * GiB + 1, false]]) {
    const { page } = await openPage(browser, ['ja'], url);
    if (url) {
      await waitFor(() => page.evaluate(() => navigator.serviceWorker.controller !== null), 'the service worker', 20000);
    }
    const message = await page.evaluate((size) => {
      const real = Object.getOwnPropertyDescriptor(Blob.prototype, 'size');
      Object.defineProperty(Blob.prototype, 'size', { configurable: true, get: () => size });
      const data = new DataTransfer();
      data.items.add(new File(['x'], 'large.bin'));
      document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
      Object.defineProperty(Blob.prototype, 'size', real);
      return document.getElementById('message').textContent;
    }, size);
    assert.equal(message.includes('4GiBまで'), said, `${url || 'file://'} ${size}: "${message}"`);
    await page.close();
  }
}

// Installed once, the served page opens with no server at all.
async function testOffline(browser, server, site) {
  await new Promise((r) => server.close(r));
  server.closeAllConnections?.();
  const page = await browser.newPage();
  await page.goto(site);
  assert.equal(await text(page, 'encrypt') !== '', true, 'the page from the cache');
  assert.equal(await page.evaluate(() => navigator.serviceWorker.controller !== null), true);
  await page.close();
}

(async () => {
  let failed = false;
  try {
    assert.ok(fs.existsSync(pageFile), pageFile + ' is missing: bash tools/build-web.sh');
    assert.ok(fs.existsSync(cli), cli + ' is missing: bash tools/build.sh');
    // Nothing kept: the page's code names no storage at all.
    for (const page of [pageFile, path.join(siteDir, 'index.html')]) {
      const used = fs.readFileSync(page, 'utf8')
        .match(/localStorage|sessionStorage|indexedDB|document\.cookie|caches\.open|navigator\.storage/g);
      assert.equal(used, null, page);
    }
    for (const kind of browsers) await testBrowser(kind);
    process.stdout.write('web: all passed\n');
  } catch (e) {
    failed = true;
    console.error(e);
  } finally {
    fs.rmSync(tmp, { recursive: true, force: true });
  }
  process.exit(failed ? 1 : 0);
})();
