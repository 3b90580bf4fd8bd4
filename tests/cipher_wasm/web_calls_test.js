// lw_run, lw_detail and lw_output_size called as the page's worker calls
// them (src/web/page/worker.js): reads awaited, writes collected, the
// password as UTF-16 code units in the module's memory.
'use strict';
const assert = require('node:assert/strict');

const LumenwickModule = require(process.argv[2]);

const kOps = { encrypt: 0, decrypt: 1, check: 2 };

// One module for every run: each run's result and detail must be its own.
let mod;

// One run over `input`; `failRead` makes every read fail as a changed File does.
async function run(op, password, input, { failRead = false } = {}) {
  const parts = [];
  mod.lwRead = async (offset, at, n) => {
    if (failRead) return 0;
    mod.HEAPU8.set(input.subarray(offset, offset + n), at);
    return 1;
  };
  mod.lwWrite = (bytes) => parts.push(Buffer.from(bytes));
  mod.lwProgress = () => {};
  const units = password.length;
  const at = mod._malloc(units * 2 + 2);
  const codes = new Uint16Array(mod.HEAPU8.buffer, at, units);
  for (let i = 0; i < units; ++i) codes[i] = password.charCodeAt(i);
  const result = await mod.ccall('lw_run', 'number', ['number', 'number', 'number', 'number'],
                                 [kOps[op], at, units, input.length], { async: true });
  mod._free(at);
  const size = mod._lw_output_size();
  return {
    result,
    detail: mod.UTF8ToString(mod._lw_detail()),
    size,
    output: Buffer.concat(parts).subarray(0, size),
  };
}

function pattern(n, seed) {
  const b = Buffer.alloc(n);
  let x = (seed * 2654435761 + 1) >>> 0;
  for (let i = 0; i < n; ++i) {
    x = (x ^ (x << 13)) >>> 0;
    x = (x ^ (x >>> 17)) >>> 0;
    x = (x ^ (x << 5)) >>> 0;
    b[i] = x & 0xff;
  }
  return b;
}

async function main() {
  mod = await LumenwickModule();
  const plain = pattern(1001, 1);
  const enc = await run('encrypt', 'pw', plain);
  assert.equal(enc.result, 0);
  assert.equal(enc.size, 1008);
  const dec = await run('decrypt', 'pw', enc.output);
  assert.equal(dec.result, 0);
  assert.deepEqual(dec.output, plain);
  assert.equal((await run('check', 'pw', enc.output)).result, 0);

  // The worker's table: src/web/page/page.js kResult.
  const cases = [
    ['wrong password', 'decrypt', 'px', enc.output, 1],
    ['wrong password, check', 'check', 'px', enc.output, 1],
    ['empty password', 'encrypt', '', plain, 2],
    ['empty password, decrypt', 'decrypt', '', enc.output, 2],
    ['empty password, check', 'check', '', enc.output, 2],
    ['empty password, empty file', 'encrypt', '', Buffer.alloc(0), 2],
    ['lone surrogate', 'encrypt', 'a\uD800', plain, 3],
    ['lone surrogate, empty file', 'encrypt', '\uDC00', Buffer.alloc(0), 3],
    ['empty file', 'encrypt', 'pw', Buffer.alloc(0), 10],
    ['4 bytes', 'decrypt', 'pw', enc.output.subarray(0, 4), 11, 'no ciphertext'],
    ['kana', 'encrypt', '\u30D1\u30B9', pattern(3, 1), 12, 'kana'],
    ['kanji', 'encrypt', '\u65E5\u672C', plain, 12, 'kanji'],
    ['NUL', 'encrypt', 'a\0b', plain, 13],
    ['read fails', 'encrypt', 'pw', plain, 14, 'cannot read the file', { failRead: true }],
  ];
  for (const [name, op, password, input, result, detail, options] of cases) {
    const r = await run(op, password, input, options);
    assert.equal(r.result, result, name);
    if (detail !== undefined) assert.equal(r.detail, detail, name);
    if (result !== 0) assert.equal(r.size, 0, name);
  }
  console.log(`web calls: ${cases.length + 4} runs as the worker makes them`);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
