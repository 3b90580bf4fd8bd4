// The page: chooses the file, starts one worker per run, collects the
// output's Blobs and saves them. Nothing is stored: no cookies, no storage.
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

const $ = (id) => document.getElementById(id);
const state = { lang: 'ja', file: null, busy: false, worker: null, parts: [], size: 0, url: null,
                timer: 0, started: 0, shown: null };

function preferredLanguage() {
  for (const l of navigator.languages || [navigator.language || '']) {
    if (/^ja\b/i.test(l)) return 'ja';
    if (/^en\b/i.test(l)) return 'en';
  }
  return 'ja';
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
}

function dropResult() {
  state.parts = [];
  state.size = 0;
  if (state.url) URL.revokeObjectURL(state.url);
  state.url = null;
  $('save-box').hidden = true;
}

function chooseFile(file) {
  if (state.busy || !file) return;
  dropResult();
  if (file.size === 0) {
    state.file = null;
    say('error', 'empty');
  } else {
    state.file = file;
    say('', null);
  }
  showTarget();
  updateButtons();
}

function showProgress(done, total) {
  const pct = total > 0 ? (100 * done) / total : 0;
  $('bar').value = pct;
  $('percent').textContent = pct.toFixed(2).padStart(5, '0') + ' %';
}

function elapsedText() {
  return ((performance.now() - state.started) / 1000).toFixed(2) + ' Sec';
}

function endRun() {
  state.busy = false;
  clearInterval(state.timer);
  if (state.worker) state.worker.terminate();
  state.worker = null;
  $('cancel').disabled = true;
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

function start(opName) {
  if (state.busy || !state.file) return;
  const password = $('password').value;
  if (password.length === 0) return;
  dropResult();
  state.busy = true;
  state.op = opName;
  say('', null);
  updateButtons();
  $('progress-box').hidden = false;
  $('cancel').disabled = false;
  showProgress(0, 1);
  $('elapsed').textContent = '';
  state.started = performance.now();
  state.timer = setInterval(() => { $('elapsed').textContent = elapsedText(); }, 250);
  const worker = new Worker(workerUrl);
  state.worker = worker;
  const file = state.file;
  const parts = [];
  worker.onmessage = (e) => {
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
      parts.push(m.blob);
    } else if (m.type === 'done') {
      endRun();
      if (m.result !== kResult.done) {
        // A refusal keeps the password, as the window does; a failure empties it.
        if (m.result !== kResult.refused) $('password').value = '';
        updateButtons();
        return failure(m.result, m.detail);
      }
      showProgress(1, 1);
      $('elapsed').textContent = elapsedText();
      if (opName === 'check') return say('', 'matches');
      state.parts = cutTo(parts, m.size);
      state.size = m.size;
      $('save-name').value = state.file.name;
      $('save-box').hidden = false;
      say('', 'ready', m.size);
      $('save').focus();
    }
  };
  worker.onerror = (e) => {
    endRun();
    say('error', 'failed', e.message || 'worker');
  };
  worker.postMessage({ type: 'start', op: kOps[opName], size: file.size, password });
}

// The first `size` bytes of the parts: a decryption's output comes with its
// padding, which the run's size leaves out. Slices share the Blobs' bytes.
function cutTo(parts, size) {
  const kept = [];
  let at = 0;
  for (const part of parts) {
    if (at >= size) break;
    kept.push(at + part.size > size ? part.slice(0, size - at) : part);
    at += part.size;
  }
  return kept;
}

function cancel() {
  if (!state.busy) return;
  endRun();
  $('progress-box').hidden = true;
  say('', 'cancelled');
}

function written(name) {
  say('', 'written', name, state.size);
  // As the window does after a save: the target is cleared.
  state.file = null;
  $('file').value = '';
  showTarget();
  $('save-box').hidden = true;
  state.parts = [];
  updateButtons();
}

// Whether the browser can still give back every part of the result. It can
// lose Blobs it could not keep; a save dialog empties the chosen file before
// the first write, and a download would fail after the page said it was
// saved, so this comes before either.
async function resultReadable() {
  try {
    for (const part of state.parts) await part.slice(part.size - 1).arrayBuffer();
    return true;
  } catch (e) {
    return false;
  }
}

async function save() {
  const name = $('save-name').value || state.file.name;
  if (!(await resultReadable())) return say('error', 'lost');
  if (typeof window.showSaveFilePicker === 'function') {
    // Streamed: each Blob is written to the chosen file in turn.
    let handle;
    try {
      handle = await window.showSaveFilePicker({ suggestedName: name });
    } catch (e) {
      if (e && e.name === 'AbortError') return;  // cancelled: the result stays
      throw e;
    }
    const out = await handle.createWritable();
    try {
      for (const part of state.parts) await out.write(part);
      await out.close();
    } catch (e) {
      await out.abort().catch(() => {});
      say('error', 'failed', String(e && e.message || e));
      return;
    }
    return written(handle.name || name);
  }
  // A download of one Blob made of the parts; the URL lives until the next run.
  if (state.url) URL.revokeObjectURL(state.url);
  state.url = URL.createObjectURL(new Blob(state.parts, { type: 'application/octet-stream' }));
  const a = document.createElement('a');
  a.href = state.url;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  written(name);
}

const workerUrl = URL.createObjectURL(new Blob([kWorkerSource], { type: 'text/javascript' }));

$('file').addEventListener('change', () => chooseFile($('file').files[0] || null));
$('password').addEventListener('input', updateButtons);
$('password').addEventListener('keydown', (e) => {
  if (e.key === 'Enter' && !$('encrypt').disabled) start('encrypt');
});
for (const op of Object.keys(kOps)) $(op).addEventListener('click', () => start(op));
$('cancel').addEventListener('click', cancel);
$('save').addEventListener('click', () => { save().catch((e) => say('error', 'failed', String(e))); });
$('lang').addEventListener('click', () => applyLanguage(state.lang === 'ja' ? 'en' : 'ja'));
document.addEventListener('dragover', (e) => { e.preventDefault(); $('drop').classList.add('over'); });
document.addEventListener('dragleave', () => $('drop').classList.remove('over'));
document.addEventListener('drop', (e) => {
  e.preventDefault();
  $('drop').classList.remove('over');
  const files = e.dataTransfer && e.dataTransfer.files;
  if (files && files.length > 0) chooseFile(files[0]);
});
applyLanguage(preferredLanguage());
updateButtons();
