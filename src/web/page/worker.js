// The page's worker: one run of the module over one File. The module's code
// comes before this text in the same Blob (tools/build-web.sh).
'use strict';

// The page reads the File for the worker, in pieces of this size, one piece
// ahead of the one the engine reads: the page's thread waits on the browser
// while this one computes. A read in this thread would take its own time:
// the bytes of a read only come in while its thread waits for them. Each
// read also costs about 20 ms besides its bytes, so the pieces are large.
const kPiece = 64 << 20;
// Output goes out in Blobs of this size, each written by the page as it
// comes: Chromium fails one Blob of 512 MiB and more made from memory.
const kPart = 64 << 20;
// The first read and an encryption's first parts are smaller, so the first
// write starts soon after the run: its nth part is kFirst << n bytes until
// kPart. A decryption's parts are all kPart: one refused (a wrong password)
// before its first part went out leaves no trace.
const kFirst = 8 << 20;
const kEncrypt = 0;
const kProgressEveryMs = 100;
// Parts the page has not written yet: the run waits while there are this many.
const kInFlight = 4;

// Replies to this worker's reads, by the range they ask for.
const replies = new Map();
let unwritten = 0;
let onWritten = null;

function requestPiece(offset, end) {
  return new Promise((resolve) => {
    replies.set(`${offset}-${end}`, resolve);
    postMessage({ type: 'read', offset, end });
  });
}

self.onmessage = (event) => {
  if (event.data.type === 'piece') {
    const key = `${event.data.offset}-${event.data.end}`;
    const resolve = replies.get(key);
    replies.delete(key);
    if (resolve) resolve(event.data.bytes);
  } else if (event.data.type === 'written') {
    --unwritten;
    if (onWritten) onWritten();
  } else if (event.data.type === 'start') {
    run(event.data);
  }
};

async function run({ op, size, password, buffers }) {
  // The first piece is read while the module starts.
  const first = { offset: 0, end: Math.min(size, kFirst), bytes: requestPiece(0, Math.min(size, kFirst)) };
  let mod;
  try {
    mod = await LumenwickModule();
  } catch (e) {
    postMessage({ type: 'done', result: -1, detail: String(e), size: 0 });
    return;
  }
  // The piece the engine reads from, and the one asked for after it.
  let current = null;
  let next = first;
  const ask = (offset, end) => ({ offset, end, bytes: requestPiece(offset, end) });
  const covers = (piece, offset, n) => piece !== null && piece.offset <= offset && offset + n <= piece.end;
  mod.lwRead = async (offset, at, n) => {
    try {
      while (unwritten >= kInFlight) await new Promise((resolve) => { onWritten = resolve; });
      if (!covers(current, offset, n)) {
        const wanted = covers(next, offset, n)
          ? next : ask(offset, Math.min(size, offset + Math.max(kPiece, n)));
        if (wanted === next) next = null;
        const buffer = await wanted.bytes;
        // null: the file changed or went away
        if (buffer === null || buffer.byteLength !== wanted.end - wanted.offset) return 0;
        // The piece read out is let go at once, not when this thread
        // collects its garbage.
        if (current !== null) current.bytes.buffer.transfer?.(0);
        current = { offset: wanted.offset, end: wanted.end, bytes: new Uint8Array(buffer) };
        // A read at the end (a decryption's check word comes first) keeps
        // the first piece, already on its way.
        if (current.end < size && (next === null || next.offset !== current.end)) {
          next = ask(current.end, Math.min(size, current.end + kPiece));
        }
      }
      // After the wait: the module's memory is taken as it is now.
      mod.HEAPU8.set(current.bytes.subarray(offset - current.offset, offset - current.offset + n), at);
      return 1;
    } catch (e) {
      return 0;  // the engine reports a read failure; a throw here would never end the run
    }
  };
  // Each write becomes a Blob of its own, copied once out of the module's
  // memory (which the module reuses); every kPart bytes of them go to the
  // page as one Blob made of those Blobs, which copies nothing. For a save
  // that streams (the Save dialog's file, the service worker's download)
  // the parts are ArrayBuffers instead, copied once and handed on without
  // another copy (the page makes one Blob of each it hands the service
  // worker, which lives in another process): a Blob per write costs
  // Chromium a round trip to its blob
  // store and a read back, and Firefox frees the memory of Blobs made here
  // only when this thread collects its garbage, which a run in the module
  // hardly does.
  let pending = [];
  let pendingBytes = 0;
  let buffer = null;
  let parts = 0;
  const sendPart = () => {
    if (pendingBytes === 0) return;
    if (buffers) {
      const bytes = pendingBytes === buffer.length ? buffer.buffer : buffer.buffer.slice(0, pendingBytes);
      postMessage({ type: 'part', bytes }, [bytes]);
      buffer = null;
    } else {
      postMessage({ type: 'part', blob: new Blob(pending) });
      pending = [];
    }
    ++unwritten;
    ++parts;
    pendingBytes = 0;
  };
  mod.lwWrite = (bytes) => {
    if (!buffers) {
      pending.push(new Blob([bytes]));
      pendingBytes += bytes.length;
      if (pendingBytes >= kPart) sendPart();
      return;
    }
    for (let at = 0; at < bytes.length;) {
      if (buffer === null) buffer = new Uint8Array(op === kEncrypt ? Math.min(kPart, kFirst * 2 ** parts) : kPart);
      const n = Math.min(bytes.length - at, buffer.length - pendingBytes);
      buffer.set(bytes.subarray(at, at + n), pendingBytes);
      pendingBytes += n;
      at += n;
      if (pendingBytes === buffer.length) sendPart();
    }
  };
  let last = -Infinity;
  mod.lwProgress = (phase, done, total) => {
    const now = performance.now();
    if (now - last >= kProgressEveryMs || done === total) {
      last = now;
      postMessage({ type: 'progress', phase, done, total });
    }
  };

  const units = password.length;
  const at = mod._malloc(units * 2 + 2);
  const codes = new Uint16Array(mod.HEAPU8.buffer, at, units);
  for (let i = 0; i < units; ++i) codes[i] = password.charCodeAt(i);
  let result;
  try {
    result = await mod.ccall('lw_run', 'number', ['number', 'number', 'number', 'number'],
                             [op, at, units, size], { async: true });
  } catch (e) {
    result = -1;  // the module aborted (out of memory)
  }
  // The module's copy of the password is wiped; the page's string cannot be.
  mod.HEAPU8.fill(0, at, at + units * 2 + 2);
  mod._free(at);
  if (result === 0) sendPart();
  postMessage({
    type: 'done',
    result,
    detail: result === -1 ? '' : mod.UTF8ToString(mod._lw_detail()),
    size: result === -1 ? 0 : mod._lw_output_size(),
  });
}
