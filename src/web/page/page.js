// The page: chooses the file, starts one worker per run and saves the
// output's Blobs as they come: into the file chosen in the browser's Save
// dialog, as a download the service worker streams, or, where neither is
// there, as one download after the run. Nothing is stored: no cookies, no
// storage.
'use strict';

const kTexts = {
  ja: {
    intro: 'ファイルをパスワードで暗号化・復号化します。ファイルはこのページの外に出ません。',
    target: 'Target',
    password: 'Password',
    encrypt: '暗号化',
    decrypt: '復号化',
    check: 'パスワード確認',
    progress: '進捗状況',
    cancel: '中止',
    saveName: '保存する名前',
    save: '保存',
    note: '通信も保存もしません。ファイルを選ぶかこのページにドロップしてください。',
    lang: 'English',
    noFile: 'ファイルが選ばれていません',
    empty: 'サイズが0のファイルです',
    refused: 'パスワードが違います',
    matches: 'パスワードは正しいです',
    written: (name, size) => `${name} に出力しました(${size}Bytes)`,
    ready: (size) => `完了しました(${size}Bytes)。名前を決めて保存してください。`,
    cancelled: '中止しました。何も保存していません。',
    finishing: 'ファイルを書き終えています…',
    writeFailed: (d) => `保存できませんでした: ${d}。何も保存していません。`,
    limit: (gib) => `このページをファイルから開いたこのブラウザーでは、結果をすべてメモリに置いてから保存します。確かめたのは${gib}GiBまでで、これより大きい結果は保存できないことがあります。ページをサーバーから開けば、大きさの制限はありません。`,
    lost: 'ブラウザーが結果を保持できませんでした(読み戻せません)。何も保存していません。もう一度実行してください。',
    emptyPassword: 'パスワードを入力してください',
    badPassword: 'パスワードに使えない文字(対になっていないサロゲート)があります',
    tooShort: (n) => `暗号化されたファイルとしては短すぎます(${n}Bytes)`,
    twoByte: (kinds) => `このパスワードではこのファイルを暗号化できません: ${kinds}はコードページ932で2バイトの文字です。半角文字(英数字・記号・半角カナ)だけのパスワードはどのファイルにも使えます。`,
    nul: 'このパスワードでは暗号化できません: NUL文字(U+0000)を含んでいます',
    readFailed: 'ファイルを読めませんでした(読み込み中に変更されたか、なくなりました)',
    noMemory: 'メモリが足りません',
    failed: (d) => `処理できませんでした: ${d}`,
    kinds: { kana: '仮名', kanji: '漢字', 'full-width forms': '全角文字', 'other two-byte characters': 'その他の2バイト文字' },
  },
  en: {
    intro: 'Encrypts and decrypts files with a password. Your file never leaves this page.',
    target: 'Target',
    password: 'Password',
    encrypt: 'Encrypt',
    decrypt: 'Decrypt',
    check: 'Check password',
    progress: 'Progress',
    cancel: 'Cancel',
    saveName: 'Save as',
    save: 'Save',
    note: 'No network, no storage. Choose a file or drop it on this page.',
    lang: '日本語',
    noFile: 'No file chosen',
    empty: 'The file is empty',
    refused: 'Wrong password or damaged file (パスワードが違います)',
    matches: 'The password matches',
    written: (name, size) => `Wrote ${name} (${size} bytes)`,
    ready: (size) => `Done (${size} bytes). Choose a name and save.`,
    cancelled: 'Cancelled. Nothing was saved.',
    finishing: 'Finishing the file…',
    writeFailed: (d) => `Could not save: ${d}. Nothing was saved.`,
    limit: (gib) => `Opened from a file in this browser, the page keeps the whole result in memory before it saves it. Results up to ${gib} GiB were tried and worked; a larger one may not save. Served from a web server, the page saves any size.`,
    lost: 'The browser could not keep the result (it cannot be read back). Nothing was saved; run it again.',
    emptyPassword: 'Type a password',
    badPassword: 'The password holds a character that cannot be used (a lone surrogate)',
    tooShort: (n) => `It is too short to be an encrypted file (${n} bytes)`,
    twoByte: (kinds) => `This file cannot be encrypted with this password: its ${kinds} have two-byte codes in code page 932. A password of half-width characters only (ASCII letters, digits and signs, half-width katakana) works with every file.`,
    nul: 'This password cannot encrypt: it holds a NUL character (U+0000)',
    readFailed: 'The file could not be read (it changed or went away while it was read)',
    noMemory: 'Not enough memory',
    failed: (d) => `Failed: ${d}`,
    kinds: null,
  },
};

// The module's results (src/web/exports.cpp).
const kResult = {
  done: 0, refused: 1, emptyPassword: 2, badPassword: 3, emptyFile: 10, tooShort: 11,
  twoByte: 12, nul: 13, readFailed: 14, noMemory: 15, cipherFailed: 16,
};
const kOps = { encrypt: 0, decrypt: 1, check: 2 };
// The largest result tried and saved through a download made after the run
// (Firefox from file://, 4 GiB); larger ones are not refused, only warned of.
const kBlobLimitGiB = 4;
// Bytes of the output held back until the run ends: a decryption's last
// bytes are padding, which the run's size leaves out.
const kHoldBack = 8 << 20;

const $ = (id) => document.getElementById(id);
const state = { lang: 'en', file: null, busy: false, worker: null, output: null, result: null,
                url: null, started: 0, shown: null, lastBar: -1 };

// Japanese where the browser ranks it above English; English otherwise.
function preferredLanguage() {
  for (const l of navigator.languages || [navigator.language || '']) {
    if (/^ja\b/i.test(l)) return 'ja';
    if (/^en\b/i.test(l)) return 'en';
  }
  return 'en';
}

function t() { return kTexts[state.lang]; }

function applyLanguage(lang) {
  state.lang = lang;
  document.documentElement.lang = lang;
  for (const el of document.querySelectorAll('[data-t]')) el.textContent = t()[el.dataset.t];
  const other = lang === 'ja' ? 'en' : 'ja';
  $('lang').textContent = t().lang;
  $('lang').lang = other;
  $('lang').setAttribute('aria-label', other === 'en' ? 'Show this page in English' : '日本語で表示する');
  showTarget();
  if (state.shown) say(...state.shown);
}

function say(kind, key, ...args) {
  state.shown = [kind, key, ...args];
  const text = key ? (typeof t()[key] === 'function' ? t()[key](...args) : t()[key]) : '';
  $('message').textContent = text;
  $('message').className = kind;
}

function showTarget() {
  $('target').textContent = state.file ? state.file.name : t().noFile;
}

// The window's rule: the buttons work while a file and a password are there.
function updateButtons() {
  const on = !state.busy && state.file !== null && $('password').value.length > 0;
  for (const id of ['encrypt', 'decrypt', 'check']) $(id).disabled = !on;
  $('file').disabled = state.busy;
  $('password').disabled = state.busy;
  $('cancel').hidden = !state.busy;
}

function dropResult() {
  state.result = null;
  if (state.url) URL.revokeObjectURL(state.url);
  state.url = null;
  $('save-box').hidden = true;
}

// Which way a result will be saved, as things are now.
function savePath() {
  if (typeof window.showSaveFilePicker === 'function') return 'picker';
  if (serviceWorkerReady()) return 'service-worker';
  return 'blob';
}

function chooseFile(file, fromDrop) {
  if (state.busy || !file) return;
  dropResult();
  $('progress-box').hidden = true;
  if (file.size === 0) {
    state.file = null;
    say('error', 'empty');
  } else {
    state.file = file;
    if (savePath() === 'blob' && file.size > kBlobLimitGiB * 2 ** 30) say('', 'limit', kBlobLimitGiB);
    else say('', null);
  }
  // The file input names what the target names.
  if (fromDrop && state.file) {
    try {
      const list = new DataTransfer();
      list.items.add(file);
      $('file').files = list.files;
    } catch (e) {
      $('file').value = '';
    }
  } else if (!state.file) {
    $('file').value = '';
  }
  showTarget();
  updateButtons();
}

// As the window formats it: rounded half away from zero on the value's 15
// significant digits, at least minInt digits before the separator.
function fixed2(value, minInt) {
  let cents = 0n;
  if (value > 0) {
    const [digits, exp] = value.toExponential(14).split('e');
    const mantissa = BigInt(digits.replace('.', ''));
    const shift = Number(exp) - 12;
    if (shift >= 0) {
      cents = mantissa * 10n ** BigInt(shift);
    } else if (shift >= -15) {
      const divisor = 10n ** BigInt(-shift);
      cents = mantissa / divisor + ((mantissa % divisor) * 2n >= divisor ? 1n : 0n);
    }
  }
  const whole = String(cents / 100n).padStart(minInt, '0');
  const frac = String(cents % 100n).padStart(2, '0');
  return whole + decimalSeparator() + frac;
}

function decimalSeparator() {
  try {
    const part = new Intl.NumberFormat(navigator.language).formatToParts(1.5).find((p) => p.type === 'decimal');
    return part ? part.value : '.';
  } catch (e) {
    return '.';
  }
}

// The window's per-block report: the label at every step, the bar in whole percents.
function showProgress(done, total) {
  const pct = total > 0 ? (done / total) * 100 : 100;
  $('percent').textContent = fixed2(pct, 2) + ' %';
  const bar = Math.floor(pct);
  if (bar !== state.lastBar) $('bar').value = bar;
  state.lastBar = bar;
}

// The window's completion display.
function showCompletion() {
  $('bar').value = 100;
  const seconds = (performance.now() - state.started) / 1000;
  $('percent').textContent = '100' + decimalSeparator() + '00 % ' + fixed2(seconds, 1) + ' Sec';
}

function endRun() {
  state.busy = false;
  if (state.worker) state.worker.terminate();
  state.worker = null;
  state.output = null;
  updateButtons();
}

function failure(result, detail) {
  const kinds = (d) => {
    const names = t().kinds;
    if (!names) return d;
    return d.split(/, | and /).map((k) => names[k] || k).join('、');
  };
  switch (result) {
    case kResult.refused: return say('error', 'refused');
    case kResult.emptyPassword: return say('error', 'emptyPassword');
    case kResult.badPassword: return say('error', 'badPassword');
    case kResult.emptyFile: return say('error', 'empty');
    case kResult.tooShort: return say('error', 'tooShort', state.file.size);
    case kResult.twoByte: return say('error', 'twoByte', kinds(detail));
    case kResult.nul: return say('error', 'nul');
    case kResult.readFailed: return say('error', 'readFailed');
    case kResult.noMemory: case -1: return say('error', 'noMemory');
    default: return say('error', 'failed', detail);
  }
}

const errorText = (e) => String((e && e.message) || e);

// A part is a Blob, or where the save streams an ArrayBuffer or a view of
// one (see the worker's lwWrite).
const sizeOf = (part) => (part instanceof Blob ? part.size : part.byteLength);
const sliceOf = (part, from, to) => (part instanceof Blob ? part.slice(from, to)
  : new Uint8Array(part.buffer || part, (part.byteOffset || 0) + from, to - from));

// The run's output on its way to a sink. The worker's parts are written in
// order as they come; each is acknowledged when written, and the worker
// waits while four are not. Bytes past `keep` wait for the run's end,
// which cuts them to the run's size: for a decryption `keep` lies
// kHoldBack before the end of its input, and its size is never that far
// below its input's; an encryption's output is never cut.
class Output {
  constructor(sink, keep, ack, onError) {
    this.sink = sink;
    this.keep = keep;
    this.ack = ack;
    this.onError = onError;
    this.held = [];
    this.received = 0;
    this.passed = 0;
    this.chain = Promise.resolve();
    this.error = null;
  }

  part(blob) {
    const at = this.received;
    const n = sizeOf(blob);
    this.received += n;
    const now = Math.min(n, Math.max(0, this.keep - at));
    if (now === n) return this.pass(blob, true);
    this.held.push(now > 0 ? sliceOf(blob, now, n) : blob);
    // Only the last few MiB are held: the run need not wait for them.
    if (now > 0) this.pass(sliceOf(blob, 0, now), true);
    else this.ack();
  }

  pass(blob, ack) {
    this.passed += sizeOf(blob);
    this.chain = this.chain.then(() => (this.error ? null : this.sink.write(blob)))
      .then(() => { if (ack) this.ack(); }, (e) => {
        if (!this.error) {
          this.error = e;
          this.onError(e);
        }
      });
  }

  // The output's first `size` bytes, whole, or a throw.
  async finish(size) {
    if (this.passed > size) throw new Error('the output is longer than the result');
    for (const blob of this.held) {
      const keep = Math.min(sizeOf(blob), size - this.passed);
      if (keep > 0) this.pass(keep < sizeOf(blob) ? sliceOf(blob, 0, keep) : blob, false);
    }
    this.held = [];
    await this.chain;
    if (this.error) throw this.error;
    if (this.passed !== size) throw new Error('the output is shorter than the result');
    await this.sink.close();
  }

  abort() {
    this.error = this.error || new Error('aborted');
    return this.sink.abort().catch(() => {});
  }
}

// Kept in memory; saved by the Save button after the run.
function blobSink() {
  const parts = [];
  return {
    kind: 'blob',
    parts,
    write: async (blob) => { parts.push(blob); },
    close: async () => {},
    abort: async () => { parts.length = 0; },
  };
}

// The file chosen in the Save dialog. The browser writes beside it and puts
// the bytes in place only at close(); abort() drops them.
function pickerSink(writable) {
  return {
    kind: 'picker',
    write: (blob) => writable.write(blob),
    close: () => writable.close(),
    abort: () => writable.abort(),
  };
}

// ---- the service worker's download (the page served, no Save dialog) ----

function serviceWorkerReady() {
  return kSite && 'serviceWorker' in navigator && navigator.serviceWorker.controller !== null;
}

// A download the service worker answers from a stream: each part is handed
// over when the download asks for more, so no more than that is held.
async function serviceWorkerSink(name, onCancelled) {
  const channel = new MessageChannel();
  const id = crypto.getRandomValues(new Uint32Array(4)).join('-');
  const messages = [];
  let waiter = null;
  let cancelled = false;
  channel.port1.onmessage = (e) => {
    if (e.data.type === 'cancelled') {
      cancelled = true;
      onCancelled();
    }
    if (waiter) {
      const w = waiter;
      waiter = null;
      w(e.data);
    } else {
      messages.push(e.data);
    }
  };
  const next = async (type) => {
    for (;;) {
      const m = messages.length ? messages.shift() : await new Promise((r) => { waiter = r; });
      if (m.type === 'cancelled') throw new Error('the download was cancelled');
      if (m.type === type) return m;
    }
  };
  navigator.serviceWorker.controller.postMessage({ type: 'download', id, name }, [channel.port2]);
  await next('ready');
  // The download starts with the first part: a run refused before it (a
  // wrong password on a smaller file) leaves no trace of one. Firefox makes
  // the file, empty, as soon as a download starts.
  let frame = null;
  const begin = () => {
    frame = document.createElement('iframe');
    frame.hidden = true;
    frame.src = 'download/' + id + '/' + encodeURIComponent(name);
    document.body.append(frame);
  };
  // A service worker with nothing to do may be stopped; a message keeps it.
  const ping = setInterval(() => navigator.serviceWorker.controller?.postMessage({ type: 'ping' }), 5000);
  const done = () => {
    clearInterval(ping);
    if (frame) setTimeout(() => frame.remove(), 1000);
  };
  return {
    kind: 'service-worker',
    write: async (blob) => {
      if (cancelled) throw new Error('the download was cancelled');
      if (!frame) begin();
      // As a Blob made here, before the service worker asks: an ArrayBuffer
      // would be copied whole into the service worker's process.
      const part = blob instanceof Blob ? blob : new Blob([blob]);
      await next('pull');
      channel.port1.postMessage({ type: 'part', blob: part });
    },
    close: async () => {
      await next('pull');
      channel.port1.postMessage({ type: 'end' });
      await next('closed');
      done();
    },
    abort: async () => {
      channel.port1.postMessage({ type: 'abort' });
      done();
    },
  };
}

async function makeSink(name) {
  const path = savePath();
  if (path === 'picker') {
    const handle = await window.showSaveFilePicker({ suggestedName: name });
    return { sink: pickerSink(await handle.createWritable()), name: handle.name || name };
  }
  if (path === 'service-worker') {
    return { sink: await serviceWorkerSink(name, () => cancel()), name };
  }
  return { sink: blobSink(), name };
}

async function start(opName) {
  if (state.busy || !state.file) return;
  const password = $('password').value;
  if (password.length === 0) return;
  const file = state.file;
  dropResult();
  state.busy = true;
  say('', null);
  $('progress-box').hidden = true;
  updateButtons();
  // Where the result goes is asked first, as the run starts.
  let target = null;
  if (opName !== 'check') {
    try {
      target = await makeSink(file.name);
    } catch (e) {
      state.busy = false;
      updateButtons();
      // A closed Save dialog is a cancel: nothing was run.
      if (e && e.name === 'AbortError') return say('', 'cancelled');
      return say('error', 'writeFailed', errorText(e));
    }
  }
  state.started = performance.now();
  state.lastBar = -1;
  $('progress-box').hidden = false;
  showProgress(0, 1);
  const worker = new Worker(workerUrl);
  state.worker = worker;
  const output = target ? new Output(target.sink, opName === 'decrypt' ? file.size - kHoldBack : Infinity,
    () => worker.postMessage({ type: 'written' }),
    (e) => {
      if (state.output !== output) return;
      output.abort();
      endRun();
      $('progress-box').hidden = true;
      say('error', 'writeFailed', errorText(e));
    }) : null;
  state.output = output;
  worker.onmessage = async (e) => {
    const m = e.data;
    if (worker !== state.worker) return;
    if (m.type === 'read') {
      // Read here, not in the worker: see the worker's kPiece.
      const { offset, end } = m;
      file.slice(offset, end).arrayBuffer().then(
        (bytes) => worker.postMessage({ type: 'piece', offset, end, bytes }, [bytes]),
        () => worker.postMessage({ type: 'piece', offset, end, bytes: null }));
    } else if (m.type === 'progress') {
      showProgress(m.done, m.total);
    } else if (m.type === 'part') {
      if (output) output.part(m.blob || m.bytes);
    } else if (m.type === 'done') {
      worker.terminate();
      if (m.result !== kResult.done) {
        if (output) output.abort();
        endRun();
        $('progress-box').hidden = true;
        // A refusal keeps the password, as the window does; a failure empties it.
        if (m.result !== kResult.refused) $('password').value = '';
        updateButtons();
        return failure(m.result, m.detail);
      }
      showCompletion();
      if (opName === 'check') {
        endRun();
        return say('', 'matches');
      }
      if (target.sink.kind !== 'blob') say('', 'finishing');
      try {
        await output.finish(m.size);
      } catch (err) {
        if (state.output !== output) return;  // cancelled or failed meanwhile
        output.abort();
        endRun();
        $('progress-box').hidden = true;
        return say('error', 'writeFailed', errorText(err));
      }
      if (state.output !== output) return;
      endRun();
      if (target.sink.kind === 'blob') {
        state.result = { parts: target.sink.parts, size: m.size };
        $('save-name').value = file.name;
        $('save-box').hidden = false;
        say('', 'ready', m.size);
        $('save').focus();
      } else {
        written(target.name, m.size);
      }
    }
  };
  worker.onerror = (e) => {
    if (output) output.abort();
    endRun();
    $('progress-box').hidden = true;
    say('error', 'failed', e.message || 'worker');
  };
  worker.postMessage({ type: 'start', op: kOps[opName], size: file.size, password,
                       buffers: target !== null && target.sink.kind !== 'blob' });
}

function cancel() {
  if (!state.busy || !state.worker) return;
  const output = state.output;
  endRun();
  if (output) output.abort();
  $('progress-box').hidden = true;
  say('', 'cancelled');
}

function written(name, size) {
  say('', 'written', name, size);
  // As the window does after a save: the target is cleared.
  state.file = null;
  $('file').value = '';
  showTarget();
  dropResult();
  updateButtons();
}

// Whether the browser can still give back every part of the result. It can
// lose Blobs it could not keep; a download would fail after the page said
// it was saved, so this comes first.
async function resultReadable(parts) {
  try {
    for (const part of parts) await part.slice(part.size - 1).arrayBuffer();
    return true;
  } catch (e) {
    return false;
  }
}

// The Save button: only a whole result kept in memory gets here.
async function save() {
  const result = state.result;
  if (state.busy || !result) return;
  const name = $('save-name').value || state.file.name;
  if (!(await resultReadable(result.parts))) {
    dropResult();
    return say('error', 'lost');
  }
  if (state.result !== result) return;
  // A download of one Blob made of the parts; the URL lives until the next run.
  if (state.url) URL.revokeObjectURL(state.url);
  const url = URL.createObjectURL(new Blob(result.parts, { type: 'application/octet-stream' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  written(name, result.size);
  state.url = url;
}

function registerServiceWorker() {
  if (!kSite || !('serviceWorker' in navigator) || location.protocol === 'file:') return;
  navigator.serviceWorker.register('sw.js').catch(() => {});
}

const workerUrl = URL.createObjectURL(new Blob([kWorkerSource], { type: 'text/javascript' }));

$('file').addEventListener('change', () => chooseFile($('file').files[0] || null, false));
$('password').addEventListener('input', updateButtons);
$('password').addEventListener('keydown', (e) => {
  if (e.key === 'Enter' && !$('encrypt').disabled) start('encrypt');
});
for (const op of Object.keys(kOps)) $(op).addEventListener('click', () => start(op));
$('cancel').addEventListener('click', cancel);
$('save').addEventListener('click', () => { save().catch((e) => say('error', 'failed', errorText(e))); });
$('lang').addEventListener('click', () => applyLanguage(state.lang === 'ja' ? 'en' : 'ja'));
document.addEventListener('dragover', (e) => { e.preventDefault(); $('drop').classList.add('over'); });
document.addEventListener('dragleave', () => $('drop').classList.remove('over'));
document.addEventListener('drop', (e) => {
  e.preventDefault();
  $('drop').classList.remove('over');
  const files = e.dataTransfer && e.dataTransfer.files;
  if (files && files.length > 0) chooseFile(files[0], true);
});
applyLanguage(preferredLanguage());
updateButtons();
registerServiceWorker();
