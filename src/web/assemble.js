// Puts the page together as one file: the module and the worker's code as
// the text of a Blob the page starts its worker from (file:// lets no page
// load a worker or a .wasm from a file), the style and the page's script
// inline. With a site folder and the icons' folder, also the page as an
// app to serve: index.html, its service worker, a manifest and the icons.
// Usage: node assemble.js MODULE_JS PAGE_DIR OUT_HTML [SITE_DIR ICON_DIR]
'use strict';
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');

const [moduleJs, pageDir, out, siteDir, iconDir] = process.argv.slice(2);
const read = (p) => fs.readFileSync(p, 'utf8');
const workerSource = read(moduleJs) + '\n' + read(path.join(pageDir, 'worker.js'));
// Inside a <script>, "</" could end it early; "<\/" is the same JavaScript string.
const literal = JSON.stringify(workerSource).replace(/<\//g, '<\\/');
const pageScript = read(path.join(pageDir, 'page.js'));
if (/<\/script/i.test(pageScript)) throw new Error('</script in page.js');

// No network, no storage, nothing but the page's own code. Served, the
// service worker (worker-src 'self'), the frame its downloads come through
// (frame-src 'self') and the app's manifest are the only additions.
const kPolicy = "default-src 'none'; script-src 'unsafe-inline' 'wasm-unsafe-eval'; " +
  "style-src 'unsafe-inline'; worker-src blob:; connect-src 'none'; img-src 'none'; " +
  "form-action 'none'; base-uri 'none'";
const kSitePolicy = kPolicy.replace("worker-src blob:", "worker-src blob: 'self'; frame-src 'self'; manifest-src 'self'");

function page(site) {
  const script = `const kWorkerSource = ${literal};\nconst kSite = ${site};\n` + pageScript;
  return read(path.join(pageDir, 'page.html'))
    .replace('/*CSP*/', () => (site ? kSitePolicy : kPolicy))
    .replace('<!--HEAD-->', () => (site ? '<link rel="manifest" href="manifest.webmanifest">' : ''))
    .replace('/*STYLE*/', () => read(path.join(pageDir, 'page.css')))
    .replace('/*SCRIPT*/', () => script);
}

fs.writeFileSync(out, page(false));

if (siteDir) {
  fs.rmSync(siteDir, { recursive: true, force: true });
  fs.mkdirSync(path.join(siteDir, 'icons'), { recursive: true });
  const index = page(true);
  fs.writeFileSync(path.join(siteDir, 'index.html'), index);
  const icons = [];
  for (const size of [192, 512]) {
    const name = `icons/lumenwick-${size}.png`;
    fs.copyFileSync(path.join(iconDir, `${size}x${size}/apps/lumenwick.png`), path.join(siteDir, name));
    icons.push({ src: name, sizes: `${size}x${size}`, type: 'image/png' });
  }
  fs.copyFileSync(path.join(iconDir, 'scalable/apps/lumenwick.svg'), path.join(siteDir, 'icons/lumenwick.svg'));
  icons.push({ src: 'icons/lumenwick.svg', sizes: 'any', type: 'image/svg+xml' });
  const manifest = {
    name: 'Lumenwick',
    short_name: 'Lumenwick',
    start_url: './',
    scope: './',
    display: 'standalone',
    background_color: '#ffffff',
    theme_color: '#ffffff',
    icons,
  };
  fs.writeFileSync(path.join(siteDir, 'manifest.webmanifest'), JSON.stringify(manifest, null, 2) + '\n');
  // The cache's name follows the files, so a new build replaces the old cache.
  const files = ['./', 'index.html', 'manifest.webmanifest', ...icons.map((i) => i.src)];
  const hash = crypto.createHash('sha256').update(index).update(JSON.stringify(manifest)).digest('hex');
  const worker = read(path.join(pageDir, 'sw.js'))
    .replace('/*VERSION*/', () => hash.slice(0, 16))
    .replace('/*FILES*/', () => JSON.stringify(files));
  fs.writeFileSync(path.join(siteDir, 'sw.js'), worker);
}
