// Puts the page together as one file: the module and the worker's code as
// the text of a Blob the page starts its worker from (file:// lets no page
// load a worker or a .wasm from a file), the style and the page's script
// inline. Usage: node assemble.js MODULE_JS PAGE_DIR OUT_HTML
'use strict';
const fs = require('fs');
const path = require('path');

const [moduleJs, pageDir, out] = process.argv.slice(2);
const read = (p) => fs.readFileSync(p, 'utf8');
const workerSource = read(moduleJs) + '\n' + read(path.join(pageDir, 'worker.js'));
// Inside a <script>, "</" could end it early; "<\/" is the same JavaScript string.
const literal = JSON.stringify(workerSource).replace(/<\//g, '<\\/');
const script = `const kWorkerSource = ${literal};\n` + read(path.join(pageDir, 'page.js'));
if (/<\/script/i.test(script.replace(literal, ''))) throw new Error('</script in page.js');
const html = read(path.join(pageDir, 'page.html'))
  .replace('/*STYLE*/', () => read(path.join(pageDir, 'page.css')))
  .replace('/*SCRIPT*/', () => script);
fs.writeFileSync(out, html);
