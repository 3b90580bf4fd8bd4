// The web edition's speed (a benchmark, not a test), per browser and save
// path, as a ratio to what the browser alone takes on the same path:
// - streamed: Chromium's Save dialog file (a file of the origin's own file
//   system stands in for the chosen one: the same writable stream), served;
// - service worker: the served page's download streamed by its worker;
// - blob: from file://, the result kept as Blobs and downloaded after the run.
// "page" is choose, encrypt and save, end to end; "bound" is the same reads
// of the file in the page's pieces and the same writes or download of Blobs
// made from them, with no cipher. Also the browser's peak memory (the PSS
// of all its processes) in the page's run. MB/s are 10^6 bytes a second.
// Usage: node bench/web.js [--sizes MIB,...] [--browsers chromium,firefox]
//        [--paths streamed,service-worker,blob] [--transform] [--repeat N]
//        [--no-bound] [--processes] [--fresh]
// --fresh runs each of the page's runs in a page of its own too, closed
// after it, as the bound's are: page and bound then start alike. Without it
// the page's runs share one page, which shows its memory over repeated saves.
'use strict';
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const { pathToFileURL } = require('url');
const root = path.resolve(__dirname, '..');
const puppeteer = require(path.join(root, 'tests/web/node_modules/puppeteer-core'));
const writeInput = require('./web_input');

const option = (name, fallback) => {
  const at = process.argv.indexOf('--' + name);
  return at >= 0 ? process.argv[at + 1].split(',') : fallback;
};
const sizes = option('sizes', ['512', '2048']).map(Number);
const browsers = option('browsers', ['chromium', 'firefox']);
const paths = option('paths', ['streamed', 'service-worker', 'blob']);
const transform = process.argv.includes('--transform');
// Runs of each row (page and bound in turn); the row gives their medians
// and the highest peak.
const repeat = Number(option('repeat', ['1'])[0]);
const withBound = !process.argv.includes('--no-bound');
const fresh = process.argv.includes('--fresh');
// The largest size, where the save streams (Chromium's Save dialog, Firefox's
// service worker); "none" leaves it out.
const largest = option('largest', ['4096']).filter((x) => x !== 'none').map(Number);
const pageFile = path.join(root, 'build-web/lumenwick.html');
const siteDir = path.join(root, 'build-web/site');
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'lumenwick-web-bench-'));
const MiB = 2 ** 20;
const mbps = (bytes, ms) => bytes / 1e6 / (ms / 1000);

async function waitFor(predicate, ms = 30 * 60000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await predicate();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out');
    await new Promise((r) => setTimeout(r, 20));
  }
}

function serveSite() {
  const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript',
    '.webmanifest': 'application/manifest+json', '.png': 'image/png', '.svg': 'image/svg+xml' };
  const server = http.createServer((req, res) => {
    const rel = new URL(req.url, 'http://x').pathname.replace(/^\/+/, '') || 'index.html';
    const p = path.join(siteDir, rel);
    if (!p.startsWith(siteDir) || !fs.existsSync(p) || !fs.statSync(p).isFile()) return res.writeHead(404).end();
    res.writeHead(200, { 'Content-Type': types[path.extname(p)] || 'application/octet-stream' });
    fs.createReadStream(p).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// The proportional set size (shared pages split between their sharers) of
// a process and all its descendants, in bytes.
function treeRss(pid, each) {
  const children = new Map();
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const ppid = Number(fs.readFileSync(`/proc/${d}/stat`, 'utf8').split(') ')[1].split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(d));
    } catch (e) { /* gone */ }
  }
  let total = 0;
  const stack = [pid];
  while (stack.length) {
    const p = stack.pop();
    try {
      const m = /Pss:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${p}/smaps_rollup`, 'utf8'));
      if (m) total += Number(m[1]) * 1024;
      if (m && each) each.push([p, fs.readFileSync(`/proc/${p}/cmdline`, 'utf8').split('\0').slice(-2).join(' ').slice(-40), Number(m[1]) >> 10]);
    } catch (e) { /* gone */ }
    stack.push(...(children.get(p) || []));
  }
  return total;
}

// With --processes, the processes' own PSS at the peak is printed too.
const processes = process.argv.includes('--processes');
function watchMemory(pid) {
  let peak = 0;
  let atPeak = [];
  const sample = () => {
    const each = [];
    const now = treeRss(pid, processes ? each : null);
    if (now > peak) { peak = now; atPeak = each; }
  };
  const timer = setInterval(sample, 250);
  return () => {
    clearInterval(timer);
    sample();
    if (processes) for (const [p, name, mib] of atPeak.filter((e) => e[2] > 50)) console.log(`  ${p} ${name}: ${mib} MiB`);
    return peak;
  };
}

// Until the browser's memory stops falling (a closed page's process and
// what the browser held for it take a while to go), 20 s at most.
async function settled(pid) {
  const end = Date.now() + 20000;
  let before = treeRss(pid);
  while (Date.now() < end) {
    await new Promise((r) => setTimeout(r, 1000));
    const now = treeRss(pid);
    if (now > before - 16 * MiB) return;
    before = now;
  }
}

async function launch(kind, downloads) {
  const env = { ...process.env, HOME: tmp, XDG_CONFIG_HOME: tmp, XDG_CACHE_HOME: tmp };
  if (kind === 'firefox') {
    return puppeteer.launch({
      browser: 'firefox', executablePath: '/usr/bin/firefox-esr', headless: true,
      // Watching the network, Firefox's remote agent keeps a copy of every
      // response's body, downloads too, for the whole session: gigabytes a
      // user's browser does not hold. The benchmark needs no network events.
      networkEnabled: false,
      userDataDir: path.join(tmp, 'firefox-profile'), env,
      extraPrefsFirefox: {
        'browser.download.folderList': 2,
        'browser.download.dir': downloads,
        'browser.download.useDownloadDir': true,
        'browser.download.always_ask_before_handling_new_types': false,
        'browser.download.start_downloads_in_tmp_dir': false,
        'browser.helperApps.neverAsk.saveToDisk': 'application/octet-stream',
      },
    });
  }
  return puppeteer.launch({
    executablePath: '/usr/bin/chromium', headless: true,
    args: process.getuid?.() === 0 ? ['--no-sandbox'] : [],
    userDataDir: path.join(tmp, 'chromium-profile'), env,
    downloadBehavior: { policy: 'allow', downloadPath: downloads },
  });
}

const downloadDone = (downloads, name, size) => {
  const p = path.join(downloads, name);
  return fs.existsSync(p) && fs.statSync(p).size === size &&
    !fs.readdirSync(downloads).some((f) => /\.(crdownload|part)$/.test(f));
};

// The stand-in Save dialog: a file of the origin's own file system.
function opfsPicker() {
  window.showSaveFilePicker = async () =>
    (await navigator.storage.getDirectory()).getFileHandle('bench-out.bin', { create: true });
}

async function opfsSize(page) {
  return page.evaluate(async () => {
    const dir = await navigator.storage.getDirectory();
    const size = (await (await dir.getFileHandle('bench-out.bin')).getFile()).size;
    await dir.removeEntry('bench-out.bin');
    return size;
  });
}

// The same path with no cipher: the page's reads in its pieces, a Blob of
// each, written in order with four waiting at most.
async function boundRun(page, mode) {
  return page.evaluate(async (mode) => {
    const f = document.getElementById('file').files[0];
    const piece = 64 << 20;
    const at = performance.now();
    let write;
    let close;
    if (mode === 'streamed') {
      const dir = await navigator.storage.getDirectory();
      const w = await (await dir.getFileHandle('bench-out.bin', { create: true })).createWritable();
      write = (b) => w.write(b);
      close = () => w.close();
    } else if (mode === 'service-worker') {
      const s = await serviceWorkerSink('bound.bin', () => {});
      write = s.write;
      close = s.close;
    } else {
      const parts = [];
      write = async (b) => { parts.push(b); };
      close = async () => {
        const a = document.createElement('a');
        a.href = URL.createObjectURL(new Blob(parts));
        a.download = 'bound.bin';
        a.click();
      };
    }
    let chain = Promise.resolve();
    let waiting = 0;
    for (let a = 0; a < f.size; a += piece) {
      const blob = new Blob([await f.slice(a, a + piece).arrayBuffer()]);
      while (waiting >= 4) await chain;
      ++waiting;
      chain = chain.then(() => write(blob)).then(() => { --waiting; });
    }
    await chain;
    await close();
    return performance.now() - at;
  }, mode);
}

// The page as the path needs it: served or from disk, with the stand-in
// Save dialog or without the API.
async function openPage(browser, mode, site) {
  const page = await browser.newPage();
  await page.evaluateOnNewDocument(() => { Object.defineProperty(navigator, 'languages', { get: () => ['ja'] }); });
  if (mode === 'streamed') await page.evaluateOnNewDocument(opfsPicker);
  else await page.evaluateOnNewDocument(() => { delete window.showSaveFilePicker; });
  await page.goto(mode === 'blob' ? pathToFileURL(pageFile).href : site);
  if (mode === 'service-worker') {
    await waitFor(() => page.evaluate(() => navigator.serviceWorker.controller !== null), 20000);
  }
  return page;
}

// Closes a page once its memory is let go.
async function closeSettled(browser, kind, page) {
  if (kind === 'chromium') {
    // Its garbage first: a closed page's process can stay a while.
    const cdp = await page.createCDPSession();
    await cdp.send('HeapProfiler.collectGarbage');
    await cdp.detach();
  }
  await page.close();
  await settled(browser.process().pid);
}

async function measure(browser, kind, mode, mib, downloads, site) {
  const input = path.join(tmp, 'input.bin');
  if (!fs.existsSync(input) || fs.statSync(input).size !== mib * MiB) writeInput(input, mib);
  const size = mib * MiB;
  const want = size + 8 - (size % 4);
  let page = await openPage(browser, mode, site);
  await page.type('#password', 'bench-Password1');
  // Page and bound take turns, so a load on the machine falls on both.
  const runs = [];
  for (let i = 0; i < repeat; ++i) {
    const r = { ok: true };
    if (fresh && i > 0) {
      await closeSettled(browser, kind, page);
      page = await openPage(browser, mode, site);
      await page.type('#password', 'bench-Password1');
    }
    await (await page.$('#file')).uploadFile(input);
    const memory = watchMemory(browser.process().pid);
    const start = Date.now();
    await page.click('#encrypt');
    const message = () => page.$eval('#message', (m) => m.textContent);
    const failed = async () => /できません|足りません|保持/.test(await message());
    if (mode === 'blob') {
      await waitFor(async () => (await failed()) || page.$eval('#save', (b) => b.checkVisibility()));
      if (await failed()) r.ok = false;
      else {
        await page.click('#save');
        await waitFor(async () => (await failed()) || downloadDone(downloads, 'input.bin', want));
      }
    } else {
      await waitFor(async () => (await failed()) || (await message()).includes('出力しました'));
      if (mode === 'service-worker') await waitFor(() => downloadDone(downloads, 'input.bin', want));
    }
    if (await failed()) r.ok = false;
    r.page = mbps(size, Date.now() - start);
    r.peak = memory();
    if (mode === 'streamed' && r.ok) r.ok = (await opfsSize(page)) === want;
    fs.rmSync(path.join(downloads, 'input.bin'), { force: true });
    if (withBound) {
      // The bound, on the same file, in a page of its own, closed after it:
      // the Blobs it makes are let go only when its garbage is collected,
      // which would otherwise count in the page's next run.
      const boundPage = await openPage(browser, mode, site);
      await (await boundPage.$('#file')).uploadFile(input);
      const boundMemory = watchMemory(browser.process().pid);
      const boundStart = Date.now();
      await boundRun(boundPage, mode);
      if (mode !== 'streamed') await waitFor(() => downloadDone(downloads, 'bound.bin', size));
      r.bound = mbps(size, Date.now() - boundStart);
      r.boundPeak = boundMemory();
      if (mode === 'streamed') await opfsSize(boundPage);
      await closeSettled(browser, kind, boundPage);
      fs.rmSync(path.join(downloads, 'bound.bin'), { force: true });
    } else {
      r.bound = NaN;
      r.boundPeak = NaN;
    }
    if (repeat > 1) {
      console.log(`  run ${i + 1}: page ${r.page.toFixed(0)} MB/s, bound ${r.bound.toFixed(0)} MB/s,` +
        ` peak ${(r.peak / 2 ** 30).toFixed(2)} GiB (bound ${(r.boundPeak / 2 ** 30).toFixed(2)} GiB)`);
    }
    runs.push(r);
  }
  await page.close();
  const median = (k) => {
    const v = runs.map((r) => r[k]).sort((x, y) => x - y);
    return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
  };
  return { ok: runs.every((r) => r.ok), page: median('page'), bound: median('bound'),
           peak: Math.max(...runs.map((r) => r.peak)), boundPeak: Math.max(...runs.map((r) => r.boundPeak)) };
}

async function transformAlone(browser) {
  const page = await browser.newPage();
  await page.goto(pathToFileURL(pageFile).href);
  for (const [decrypt, name] of [[0, 'encryption'], [1, 'decryption']]) {
    const seconds = await page.evaluate((decrypt) => new Promise((resolve) => {
      const bench = 'self.onmessage = async (e) => { const m = await LumenwickModule();' +
        ' m._lw_transform_bench(64, 1, e.data); postMessage(m._lw_transform_bench(256, 4, e.data)); };';
      const w = new Worker(URL.createObjectURL(new Blob([kWorkerSource + '\n' + bench])));
      w.onmessage = (e) => resolve(e.data);
      w.postMessage(decrypt);
    }), decrypt);
    console.log(`transform alone in WebAssembly, ${name} (4 x 256 MiB): ${mbps(4 * 256 * MiB, seconds * 1000).toFixed(0)} MB/s`);
  }
  await page.close();
}

(async () => {
  const server = await serveSite();
  const site = `http://127.0.0.1:${server.address().port}/`;
  const rows = [];
  try {
    for (const kind of browsers) {
      const downloads = path.join(tmp, kind + '-downloads');
      fs.mkdirSync(downloads);
      const browser = await launch(kind, downloads);
      try {
        if (transform) await transformAlone(browser);
        for (const mode of paths) {
          if (mode === 'streamed' && kind !== 'chromium') continue;
          const list = mode === 'streamed' || (mode === 'service-worker' && kind === 'firefox')
            ? [...sizes, ...largest] : sizes;
          for (const mib of [...new Set(list)]) {
            const r = await measure(browser, kind, mode, mib, downloads, site);
            rows.push({ kind, mode, mib, ...r });
            console.log(`${kind} ${mode} ${mib} MiB: ${r.ok ? '' : 'FAILED '}page ${r.page.toFixed(0)} MB/s,` +
              ` bound ${r.bound.toFixed(0)} MB/s, ratio ${(r.page / r.bound).toFixed(2)},` +
              ` peak memory ${(r.peak / 2 ** 30).toFixed(2)} GiB (bound ${(r.boundPeak / 2 ** 30).toFixed(2)} GiB)`);
          }
        }
      } finally {
        await browser.close();
      }
    }
  } finally {
    server.close();
    fs.rmSync(tmp, { recursive: true, force: true });
  }
  console.log('\n| browser | save path | size | page MB/s | bound MB/s | ratio | peak memory | bound\'s |');
  console.log('|---|---|---|---|---|---|---|---|');
  for (const r of rows) {
    console.log(`| ${r.kind} | ${r.mode} | ${r.mib >= 1024 ? r.mib / 1024 + ' GiB' : r.mib + ' MiB'} |` +
      ` ${r.ok ? r.page.toFixed(0) : 'failed'} | ${r.bound.toFixed(0)} | ${r.ok ? (r.page / r.bound).toFixed(2) : '-'} |` +
      ` ${(r.peak / 2 ** 30).toFixed(2)} GiB | ${(r.boundPeak / 2 ** 30).toFixed(2)} GiB |`);
  }
})().catch((e) => { console.error(e); process.exit(1); });
