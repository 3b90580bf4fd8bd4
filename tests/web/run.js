// Drives build-web/lumenwick.html in Debian's chromium and firefox-esr from
// file:// and holds every file it saves to lumenwick-cli's bytes.
// Usage: node run.js [chromium|firefox]... [--screenshot PNG]
// Everything is written in one temporary folder, removed at the end.
'use strict';
const assert = require('assert/strict');
const { execFileSync, spawnSync } = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { pathToFileURL } = require('url');
const puppeteer = require('puppeteer-core');

const root = path.resolve(__dirname, '../..');
const pageFile = process.env.LUMENWICK_PAGE || path.join(root, 'build-web/lumenwick.html');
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
      args: process.getuid() === 0 ? ['--no-sandbox'] : [],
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
    },
  });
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

// One case through the page as a user goes: file, password, button, save.
async function runCase(page, c, downloads, n) {
  const input = await page.$('#file');
  await input.uploadFile(c.input);
  if (c.afterChoice) c.afterChoice();
  if (c.noRun) {
    await waitFor(async () => (await text(page, 'message')).includes(c.message), c.message, 10000);
    assert.equal(await page.$eval('#encrypt', (b) => b.disabled), true, 'buttons stay off');
    return;
  }
  await page.$eval('#password', (el) => { el.value = ''; });
  await page.type('#password', c.password);
  await page.click('#' + c.op);
  // The click made the page busy at once; it is idle again when the run ended.
  await waitFor(() => page.$eval('#file', (el) => !el.disabled), 'the run to end');
  const saveShown = await page.$eval('#save-box', (b) => !b.hidden);
  const expected = c.message ? null : cliRun(c.op, c.input, c.password);
  if (c.message) {
    assert.equal(saveShown, false, c.name + ': nothing to save');
    const m = await text(page, 'message');
    assert.ok(m.includes(c.message), `${c.name}: "${m}" lacks "${c.message}"`);
    // As in the window: a refusal keeps the password, a failure empties it.
    const failed = !['パスワードが違います', 'パスワードは正しいです'].includes(c.message);
    assert.equal(await page.$eval('#password', (el) => el.value), failed ? '' : c.password, c.name);
    if (c.cliFails) assert.equal(cliRun(c.op, c.input, c.password).status, 3, 'the CLI fails too');
    return;
  }
  assert.equal(expected.status, 0);
  assert.ok(saveShown, c.name + ': ' + (await text(page, 'message')));
  const name = `out-${n}.bin`;
  await page.$eval('#save-name', (el, v) => { el.value = v; }, name);
  await page.click('#save');
  const saved = path.join(downloads, name);
  await waitFor(() => fs.existsSync(saved) && fs.statSync(saved).size === expected.bytes.length &&
    !fs.readdirSync(downloads).some((f) => /\.(crdownload|part)$/.test(f)), 'the download ' + name);
  assert.ok(fs.readFileSync(saved).equals(expected.bytes), c.name + ': the same bytes as lumenwick-cli');
  assert.equal(await text(page, 'message'), `${name} に出力しました(${expected.bytes.length}Bytes)`);
  fs.rmSync(saved);
}

// Chromium has showSaveFilePicker, which headless cannot answer: the table
// goes through the download path that the other browsers take, here too.
async function openPage(browser, languages) {
  const page = await browser.newPage();
  const requests = [];
  page.on('request', (r) => requests.push(r.url()));
  await page.evaluateOnNewDocument(() => { delete window.showSaveFilePicker; });
  await page.evaluateOnNewDocument((l) => {
    Object.defineProperty(navigator, 'languages', { get: () => l });
  }, languages);
  await page.goto(pathToFileURL(pageFile).href);
  return { page, requests };
}

async function testBrowser(kind) {
  const downloads = path.join(tmp, kind + '-downloads');
  fs.mkdirSync(downloads);
  const browser = await launch(kind, downloads);
  try {
    const { page, requests } = await openPage(browser, ['ja-JP', 'ja']);
    assert.equal(await page.$eval('html', (h) => h.lang), 'ja');
    let n = 0;
    for (const c of cases(kind)) {
      process.stdout.write(`${kind}: ${c.name}\n`);
      await runCase(page, c, downloads, n++);
    }
    // No network: only the page itself and blob: or data: URLs were asked for.
    const outside = requests.filter((u) => !/^(file|blob|data):/.test(u));
    assert.deepEqual(outside, []);
    const blocked = await page.evaluate(async () => {
      let violated = 'nothing';
      document.addEventListener('securitypolicyviolation', (e) => { violated = e.violatedDirective; });
      await fetch('http://127.0.0.1:9/').catch(() => {});
      await new Promise((r) => setTimeout(r, 200));  // the event comes as a task of its own
      return violated;
    });
    assert.match(blocked, /connect-src/);
    assert.equal(await page.evaluate(() => document.cookie), '');
    if (kind === 'chromium') await testStreamedSave(browser);
    await testLostResult(browser, kind);
    await testCancel(browser);
    await testLanguage(browser);
  } finally {
    await browser.close();
  }
}

// showSaveFilePicker where the browser has it: a stand-in file handle takes
// the writes (headless Chromium cannot answer the real picker).
async function testStreamedSave(browser) {
  process.stdout.write('chromium: streamed save\n');
  const page = await browser.newPage();
  await page.evaluateOnNewDocument(() => {
    Object.defineProperty(navigator, 'languages', { get: () => ['ja'] });
    window.savedParts = [];
    window.showSaveFilePicker = async (options) => ({
      name: 'picked-' + options.suggestedName,
      createWritable: async () => ({
        write: async (blob) => { window.savedParts.push(blob); },
        close: async () => { window.savedClosed = true; },
        abort: async () => {},
      }),
    });
  });
  await page.goto(pathToFileURL(pageFile).href);
  const input = file('streamed.bin', bytes(3 * MiB + 1, 9));
  await (await page.$('#file')).uploadFile(input);
  await page.type('#password', kana);
  await page.click('#encrypt');
  await waitFor(() => page.$eval('#save-box', (b) => !b.hidden), 'the result');
  await page.click('#save');
  await waitFor(() => page.evaluate(() => window.savedClosed === true), 'the stand-in closed');
  const base64 = await page.evaluate(async () => {
    const b = new Uint8Array(await new Blob(window.savedParts).arrayBuffer());
    let s = '';
    for (let i = 0; i < b.length; i += 0x8000) s += String.fromCharCode(...b.subarray(i, i + 0x8000));
    return btoa(s);
  });
  assert.ok(Buffer.from(base64, 'base64').equals(cliRun('encrypt', input, kana).bytes));
  assert.equal(await text(page, 'message'), `picked-streamed.bin に出力しました(${3 * MiB + 8}Bytes)`);
  await page.close();
}

// A result the browser cannot give back (it can lose Blobs it could not
// keep): the page says so before any Save dialog, which would empty the
// chosen file, or any download, which would fail after "saved".
async function testLostResult(browser, kind) {
  process.stdout.write(`${kind}: a result the browser lost\n`);
  const page = await browser.newPage();
  await page.evaluateOnNewDocument(() => {
    Object.defineProperty(navigator, 'languages', { get: () => ['ja'] });
    window.pickerOpened = false;
    window.showSaveFilePicker = async () => { window.pickerOpened = true; throw new Error('no'); };
    // Only the result's one-byte reads fail; the file's reads are larger.
    const read = Blob.prototype.arrayBuffer;
    Blob.prototype.arrayBuffer = function () {
      return this.size === 1 ? Promise.reject(new DOMException('lost', 'NotReadableError')) : read.call(this);
    };
  });
  await page.goto(pathToFileURL(pageFile).href);
  await (await page.$('#file')).uploadFile(file('lost.bin', bytes(1000, 15)));
  await page.type('#password', ascii);
  await page.click('#encrypt');
  await waitFor(() => page.$eval('#save-box', (b) => !b.hidden), 'the result');
  await page.click('#save');
  await waitFor(async () => (await text(page, 'message')).includes('保持できませんでした'), 'the message');
  assert.equal(await page.evaluate(() => window.pickerOpened), false, 'no Save dialog');
  await page.close();
}

// Cancel: the run is held open (its end never reaches the page) so the
// button is pressed while it works; the worker must be stopped.
async function testCancel(browser) {
  const page = await browser.newPage();
  await page.evaluateOnNewDocument(() => {
    Object.defineProperty(navigator, 'languages', { get: () => ['ja'] });
    const Real = window.Worker;
    window.Worker = function (url) {
      const w = new Real(url);
      const listen = w.addEventListener.bind(w);
      Object.defineProperty(w, 'onmessage', {
        set(f) { listen('message', (e) => { if (e.data.type !== 'done') f(e); }); },
      });
      return w;
    };
    const stop = Real.prototype.terminate;
    Real.prototype.terminate = function () {
      window.terminated = true;
      return stop.call(this);
    };
  });
  await page.goto(pathToFileURL(pageFile).href);
  await (await page.$('#file')).uploadFile(file('cancel.bin', bytes(1000, 13)));
  await page.type('#password', ascii);
  await page.click('#encrypt');
  assert.equal(await page.$eval('#file', (el) => el.disabled), true, 'busy while it runs');
  await page.click('#cancel');
  assert.equal(await text(page, 'message'), '中止しました。何も保存していません。');
  assert.equal(await page.evaluate(() => window.terminated), true);
  assert.equal(await page.$eval('#save-box', (b) => b.hidden), true);
  assert.equal(await page.$eval('#encrypt', (b) => b.disabled), false, 'idle again');
  await page.close();
}

async function testLanguage(browser) {
  const { page } = await openPage(browser, ['en-GB', 'ja']);
  assert.equal(await page.$eval('html', (h) => h.lang), 'en');
  assert.equal(await text(page, 'encrypt'), 'Encrypt');
  // The buttons wait for a file and a password.
  await (await page.$('#file')).uploadFile(file('rule.bin', bytes(10, 12)));
  assert.equal(await page.$eval('#encrypt', (b) => b.disabled), true);
  await page.type('#password', 'x');
  assert.equal(await page.$eval('#encrypt', (b) => b.disabled), false);
  await page.$eval('#password', (el) => { el.value = ''; });
  // A file dropped anywhere on the page becomes the target.
  await page.evaluate(() => {
    const data = new DataTransfer();
    data.items.add(new File(['dropped'], 'dropped.txt'));
    document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
  });
  assert.equal(await text(page, 'target'), 'dropped.txt');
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
  if (screenshot) {
    await page.setViewport({ width: 560, height: 720 });
    const input = file('report.pdf', bytes(2 * MiB, 11));
    await (await page.$('#file')).uploadFile(input);
    await page.type('#password', ascii);
    await page.click('#encrypt');
    await waitFor(() => page.$eval('#save-box', (b) => !b.hidden), 'the result');
    await page.screenshot({ path: screenshot, fullPage: true });
  }
  await page.close();
}

(async () => {
  let failed = false;
  try {
    assert.ok(fs.existsSync(pageFile), pageFile + ' is missing: bash tools/build-web.sh');
    assert.ok(fs.existsSync(cli), cli + ' is missing: bash tools/build.sh');
    // Nothing kept: the page's code names no storage at all.
    const used = fs.readFileSync(pageFile, 'utf8')
      .match(/localStorage|sessionStorage|indexedDB|document\.cookie|caches\.open|navigator\.storage/g);
    assert.equal(used, null);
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
