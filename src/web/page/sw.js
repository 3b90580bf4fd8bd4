// The served page's service worker: keeps the page's files for offline use
// (its only storage) and answers the page's downloads from a stream the
// page feeds part by part, so a result of any size needs no more memory
// than a few parts.
'use strict';

const kCache = 'lumenwick-/*VERSION*/';
const kFiles = /*FILES*/;
const kScope = new URL('./', self.location).href;
const kDownload = kScope + 'download/';
// Bytes of a download read out of its parts ahead of the browser's writes,
// so a slow read of a part does not hold the download up.
const kAhead = 16 << 20;

// Downloads announced by a page, by id, until the page's frame asks for them.
const announced = new Map();

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(kCache).then((c) => c.addAll(kFiles)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((keys) => Promise.all(keys.filter((k) => k !== kCache).map((k) => caches.delete(k))))
    .then(() => self.clients.claim()));
});

self.addEventListener('message', (event) => {
  const m = event.data;
  if (m && m.type === 'download' && event.ports[0]) {
    announced.set(m.id, { name: m.name, port: event.ports[0] });
    event.ports[0].postMessage({ type: 'ready' });
  }
});

self.addEventListener('fetch', (event) => {
  const url = event.request.url;
  if (url.startsWith(kDownload)) {
    const id = url.slice(kDownload.length).split('/')[0];
    const entry = announced.get(id);
    announced.delete(id);
    event.respondWith(entry ? download(entry)
      : new Response('', { status: 404 }));
    return;
  }
  if (event.request.method !== 'GET' || !url.startsWith(kScope)) return;
  event.respondWith(caches.match(event.request, { ignoreSearch: true })
    .then((hit) => hit || fetch(event.request)));
});

// The page sends a part (a Blob or an ArrayBuffer) for each 'pull', then 'end' or 'abort'. An
// abort errors the stream: the browser drops the download as failed. No
// more than two parts are here at once: the one read out and the next.
function download({ name, port }) {
  const inbox = [];
  let waiter = null;
  port.onmessage = (e) => {
    if (waiter) {
      const w = waiter;
      waiter = null;
      w(e.data);
    } else {
      inbox.push(e.data);
    }
  };
  const next = () => (inbox.length ? Promise.resolve(inbox.shift()) : new Promise((r) => { waiter = r; }));
  let reader = null;
  // Whether a 'pull' is not answered yet. The next part is asked for as
  // soon as one comes, so it is here when this one is read out.
  let asked = false;
  const ask = () => {
    if (!asked) port.postMessage({ type: 'pull' });
    asked = true;
  };
  const body = new ReadableStream({
    async pull(controller) {
      for (;;) {
        if (inbox.some((m) => m.type === 'abort')) {
          controller.error(new Error('the run ended without a result'));
          return;
        }
        if (reader) {
          const { done, value } = await reader.read();
          if (!done) {
            controller.enqueue(value);
            return;
          }
          reader = null;
        }
        ask();
        const m = await next();
        asked = false;
        if (m.type === 'part' && m.bytes) {
          ask();
          controller.enqueue(new Uint8Array(m.bytes));
          return;
        } else if (m.type === 'part') {
          reader = m.blob.stream().getReader();
          ask();
        } else if (m.type === 'end') {
          controller.close();
          port.postMessage({ type: 'closed' });
          return;
        } else {
          controller.error(new Error('the run ended without a result'));
          return;
        }
      }
    },
    cancel() {
      port.postMessage({ type: 'cancelled' });
    },
  }, new ByteLengthQueuingStrategy({ highWaterMark: kAhead }));
  return new Response(body, {
    headers: {
      'Content-Type': 'application/octet-stream',
      'Content-Disposition': `attachment; filename*=UTF-8''${encodeURIComponent(name)}`,
      'X-Content-Type-Options': 'nosniff',
    },
  });
}
