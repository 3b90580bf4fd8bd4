// The web edition's speed in headless Chromium (a benchmark, not a test):
// the transform alone inside the module, and a file end to end through the
// page (choose, encrypt, download), then its decryption, and what the
// browser's own reading and download take for the same file. Prints MB/s
// (10^6 bytes a second).
// Usage: node bench/web.js [MiB of the file, 512] [firefox]
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { pathToFileURL } = require('url');
const root = path.resolve(__dirname, '..');
const puppeteer = require(path.join(root, 'tests/web/node_modules/puppeteer-core'));
const writeInput = require('./web_input');

const pageFile = path.join(root, 'build-web/lumenwick.html');
const mib = Number(process.argv[2] || 512);
const firefox = process.argv[3] === 'firefox';
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'lumenwick-web-bench-'));
const mbps = (bytes, ms) => (bytes / 1e6 / (ms / 1000)).toFixed(0) + ' MB/s';

async function waitFor(predicate) {
  for (;;) {
    if (await predicate()) return;
    await new Promise((r) => setTimeout(r, 20));
  }
}

(async () => {
  const downloads = path.join(tmp, 'downloads');
  fs.mkdirSync(downloads);
  const env = { ...process.env, HOME: tmp, XDG_CONFIG_HOME: tmp, XDG_CACHE_HOME: tmp };
  const browser = firefox ? await puppeteer.launch({
    browser: 'firefox',
    executablePath: '/usr/bin/firefox-esr',
    headless: true,
    userDataDir: path.join(tmp, 'profile'),
    env,
    extraPrefsFirefox: {
      'browser.download.folderList': 2,
      'browser.download.dir': downloads,
      'browser.download.useDownloadDir': true,
      'browser.download.always_ask_before_handling_new_types': false,
      'browser.download.start_downloads_in_tmp_dir': false,
    },
  }) : await puppeteer.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: process.getuid() === 0 ? ['--no-sandbox'] : [],
    userDataDir: path.join(tmp, 'profile'),
    env,
    downloadBehavior: { policy: 'allow', downloadPath: downloads },
  });
  try {
    const page = await browser.newPage();
    await page.evaluateOnNewDocument(() => { delete window.showSaveFilePicker; });
    await page.goto(pathToFileURL(pageFile).href);
    // The transform alone: the page's own module in a worker of its own.
    for (const [decrypt, name] of [[0, 'encryption'], [1, 'decryption']]) {
      const seconds = await page.evaluate((decrypt) => new Promise((resolve) => {
        const bench = 'self.onmessage = async (e) => { const m = await LumenwickModule();' +
          ' m._lw_transform_bench(64, 1, e.data); postMessage(m._lw_transform_bench(256, 4, e.data)); };';
        const w = new Worker(URL.createObjectURL(new Blob([kWorkerSource + '\n' + bench])));
        w.onmessage = (e) => resolve(e.data);
        w.postMessage(decrypt);
      }), decrypt);
      console.log(`transform alone in WebAssembly, ${name} (4 x 256 MiB): ${mbps(4 * 256 * 2 ** 20, seconds * 1000)}`);
    }

    const input = path.join(tmp, 'input.bin');
    writeInput(input, mib);
    const size = mib * 2 ** 20;
    await (await page.$('#file')).uploadFile(input);
    await page.type('#password', 'bench-Password1');
    const start = Date.now();
    await page.click('#encrypt');
    await waitFor(() => page.$eval('#save-box', (b) => !b.hidden));
    const ran = Date.now() - start;
    await page.click('#save');
    const out = path.join(downloads, 'input.bin');
    const want = size + 8 - (size % 4);
    await waitFor(() => fs.existsSync(out) && fs.statSync(out).size === want &&
      !fs.readdirSync(downloads).some((f) => /\.(crdownload|part)$/.test(f)));
    const all = Date.now() - start;
    console.log(`${mib} MiB file, encryption in the page: ${mbps(size, ran)}`);
    console.log(`${mib} MiB file end to end (encrypt and download): ${mbps(size, all)}`);

    // The encrypted file back through the page: the decryption alone.
    const encrypted = path.join(tmp, 'encrypted.bin');
    fs.renameSync(out, encrypted);
    await (await page.$('#file')).uploadFile(encrypted);
    await waitFor(() => page.$eval('#save-box', (b) => b.hidden));
    const decryptStart = Date.now();
    await page.click('#decrypt');
    await waitFor(() => page.$eval('#save-box', (b) => !b.hidden));
    console.log(`${mib} MiB file, decryption in the page: ${mbps(size, Date.now() - decryptStart)}`);

    // What the browser alone takes for the same bytes, with no module: its
    // download of the chosen File as it is, and the page's reads of it in
    // the pieces the page reads. The result is whole only after the last
    // read, and its download starts then: the page cannot save faster than
    // the two take together.
    await (await page.$('#file')).uploadFile(input);
    const asIs = Date.now();
    await page.evaluate(() => {
      const a = document.createElement('a');
      a.href = URL.createObjectURL(document.getElementById('file').files[0]);
      a.download = 'as-is.bin';
      a.click();
    });
    const saved = path.join(downloads, 'as-is.bin');
    await waitFor(() => fs.existsSync(saved) && fs.statSync(saved).size === size &&
      !fs.readdirSync(downloads).some((f) => /\.(crdownload|part)$/.test(f)));
    const download = Date.now() - asIs;
    const read = await page.evaluate(async () => {
      const f = document.getElementById('file').files[0];
      const at = performance.now();
      for (let a = 0; a < f.size; a += 64 << 20) await f.slice(a, a + (64 << 20)).arrayBuffer();
      return performance.now() - at;
    });
    console.log(`${mib} MiB file, the browser's download of it as it is: ${mbps(size, download)}`);
    console.log(`${mib} MiB file, the page's reads of it, 64 MiB at a time: ${mbps(size, read)}`);
    console.log(`${mib} MiB file, those reads and that download alone, no cipher: ${mbps(size, download + read)}`);
  } finally {
    await browser.close();
    fs.rmSync(tmp, { recursive: true, force: true });
  }
})().catch((e) => { console.error(e); process.exit(1); });
