// The page's worker: one run of the module over one File. The module's code
// comes before this text in the same Blob (tools/build-web.sh).
'use strict';

// The engine reads synchronously and in order; FileReaderSync gives a
// worker the bytes of file.slice(a, b) without returning to the event loop,
// one piece of this size at a time, so the File is never held whole. Each
// read costs a round trip to the browser of about 20 ms besides its bytes:
// a 512 MiB file took 2.3 s in reads of 8 MiB, 1.3 s of 32 MiB, 1.06 s of 64 MiB.
const kPiece = 64 << 20;
// Output goes out in Blobs of this size: Chromium fails one Blob of 512 MiB
// and more made from memory.
const kPart = 64 << 20;
const kProgressEveryMs = 100;

self.onmessage = async (event) => {
  const { op, file, password } = event.data;
  let mod;
  try {
    mod = await LumenwickModule();
  } catch (e) {
    postMessage({ type: 'done', result: -1, detail: String(e), size: 0 });
    return;
  }
  const reader = new FileReaderSync();
  let windowStart = 0;
  let window = new Uint8Array(0);
  // `into` is a view of the module's memory, filled before the call returns.
  mod.lwRead = (offset, into) => {
    try {
      const n = into.length;
      if (offset < windowStart || offset + n > windowStart + window.length) {
        const end = Math.min(file.size, offset + Math.max(kPiece, n));
        window = new Uint8Array(reader.readAsArrayBuffer(file.slice(offset, end)));
        windowStart = offset;
        if (window.length !== end - offset) return 0;
      }
      into.set(window.subarray(offset - windowStart, offset - windowStart + n));
      return 1;
    } catch (e) {
      return 0;  // the file changed or went away: the engine reports a read failure
    }
  };
  // Each write becomes a Blob of its own, copied once out of the module's
  // memory (which the module reuses); every kPart bytes of them go to the
  // page as one Blob made of those Blobs, which copies nothing.
  let pending = [];
  let pendingBytes = 0;
  const sendPart = () => {
    if (pendingBytes === 0) return;
    postMessage({ type: 'part', blob: new Blob(pending) });
    pending = [];
    pendingBytes = 0;
  };
  mod.lwWrite = (bytes) => {
    pending.push(new Blob([bytes]));
    pendingBytes += bytes.length;
    if (pendingBytes >= kPart) sendPart();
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
    result = mod._lw_run(op, at, units, file.size);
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
};
