// The streamed save through Chromium's real Save dialog (a benchmark, not a
// test): a headed Chromium on the X display in $DISPLAY (bench/web-save-dialog.sh
// starts one), the dialog answered with xdotool. Encrypts a file of MIB MiB
// (64 unless given), saves it through the dialog, checks it with
// lumenwick-cli and prints the times and MB/s (10^6 bytes a second).
// Usage: node bench/web_save_dialog.js [MIB]
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');
const { pathToFileURL } = require('url');
const root = path.resolve(__dirname, '..');
const puppeteer = require(path.join(root, 'tests/web/node_modules/puppeteer-core'));
const writeInput = require('./web_input');

const mib = Number(process.argv[2] || 64);
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'lumenwick-save-dialog-'));
const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' });

(async () => {
  const input = path.join(tmp, 'input.bin');
  writeInput(input, mib);
  const browser = await puppeteer.launch({
    executablePath: '/usr/bin/chromium',
    headless: false,
    args: (process.getuid() === 0 ? ['--no-sandbox'] : []).concat(['--window-size=1000,800']),
    userDataDir: path.join(tmp, 'profile'),
    env: { ...process.env, HOME: tmp, XDG_CONFIG_HOME: tmp, XDG_CACHE_HOME: tmp },
    protocolTimeout: 600000,
  });
  try {
    const page = await browser.newPage();
    await page.goto(pathToFileURL(path.join(root, 'build-web/lumenwick.html')).href);
    await (await page.$('#file')).uploadFile(input);
    await page.type('#password', 'bench-Password1');
    const out = path.join(tmp, 'saved.bin');
    // The Save dialog comes with the button; the run starts once it is answered.
    await page.click('#encrypt');
    // The dialog's title is Chromium's warning; its name field has the focus.
    const dialog = xdotool('search', '--sync', '--onlyvisible', '--name', 'edits you make').split('\n')[0];
    const pause = () => execFileSync('sleep', ['0.3']);
    xdotool('windowactivate', '--sync', dialog);
    pause();
    xdotool('key', 'ctrl+a');
    xdotool('type', '--delay', '5', out);
    pause();
    // Its Save button, bottom right (Return in the name field is not taken).
    const geometry = xdotool('getwindowgeometry', '--shell', dialog);
    const at = (k) => Number(new RegExp(`${k}=(\\d+)`).exec(geometry)[1]);
    xdotool('mousemove', String(at('X') + at('WIDTH') - 50), String(at('Y') + at('HEIGHT') - 44), 'click', '1');
    const chosen = Date.now();
    // Done, or any refusal or failure the page gives.
    await page.waitForFunction(() => /Wrote/.test(document.getElementById('message').textContent) ||
      document.getElementById('message').className === 'error', { timeout: 0, polling: 20 });
    const saved = Date.now() - chosen;
    const message = await page.$eval('#message', (m) => m.textContent);
    const size = mib * 2 ** 20 + 8;
    const mbps = (ms) => (size / 1e6 / (ms / 1000)).toFixed(0) + ' MB/s';
    console.log(`${mib} MiB file: ${message}`);
    if (!fs.existsSync(out) || fs.statSync(out).size !== size) throw new Error('nothing saved');
    fs.writeFileSync(path.join(tmp, 'password'), 'bench-Password1');
    execFileSync(path.join(root, 'build/src/cli/lumenwick-cli'),
      ['check', out, '--password-file', path.join(tmp, 'password'), '-q']);
    console.log(`encrypted and saved as it ran, after the dialog: ${saved} ms (${mbps(saved)});` +
      ' lumenwick-cli finds the password right');
  } finally {
    await browser.close();
    fs.rmSync(tmp, { recursive: true, force: true });
  }
})().catch((e) => { console.error(e); process.exit(1); });
