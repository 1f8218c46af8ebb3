'use strict';
// The service double: the REST API, the media host and the relay on one loopback port.
// Usage: node src/main.js [--port N] [--exit-with-stdin] [--ping-interval MS --ping-timeout MS]
//                         [--demo STATE_FILE]
// (port 0 or none: any free port; the relay's heartbeat at socket.io's defaults unless given;
// --demo: the demo world of the local run, kept in STATE_FILE between runs, see demo.js)
// Prints "listening <port>" once it accepts connections; ends on SIGTERM or SIGINT.
//
// The media host is served at the root like the API (the default build points both hosts at one
// origin) and also under MEDIA_PREFIX, so that tests can tell which host a request went to.

const crypto = require('node:crypto');
const http = require('node:http');
const Busboy = require('busboy');
const { State } = require('./state');
const { Faults } = require('./faults');
const { handleControl } = require('./control');
const { attachRelay } = require('./relay');
const { HttpError, match } = require('./http');
const { Demo } = require('./demo');

const MEDIA_PREFIX = '/media-host';
const BODY_LIMIT = 64 * 1024 * 1024;

const apiRoutes = [
  ...require('./rest/auth').routes,
  ...require('./rest/pairing').routes,
  ...require('./rest/users').routes,
  ...require('./rest/conversations').routes,
  ...require('./rest/reports').routes,
  ...require('./rest/groups').routes,
  ...require('./rest/calls').routes,
  ...require('./rest/keys').routes,
  ...require('./rest/backup').routes,
  ...require('./rest/giphy').routes,
  ...require('./rest/download').routes,
];
const mediaRoutes = require('./media').routes;

const state = new State();
const faults = new Faults();
// The scripted devices answer the computer's relay events from this world.
require('./devices').attachDevices({ state });
// Presence is answered from this world and pushed to the computers that subscribed.
require('./presence').attachPresence({ state });
// Calls are routed and their contacts played from this world.
require('./calls').attachCalls({ state });
const recorder = [];
// Open connections now, the most at once and the count accepted since the last reset; and the same
// for media downloads in flight, so tests can tell that lanes really ran side by side.
const connections = { open: 0, peak: 0, total: 0, downloads: 0, downloadPeak: 0 };
const demoAt = process.argv.indexOf('--demo');
const demo = demoAt > 0 ? new Demo(state, process.argv[demoAt + 1]) : null;
if (demo) demo.load();
const controlCtx = { state, faults, recorder, connections, demo };

// Media bodies (octet-stream and multipart) are recorded by size and SHA-256 only, never turned
// into text, so a test of megabytes does not wait on the recording.
function isBinary(contentType) {
  return contentType.startsWith('application/octet-stream') || contentType.startsWith('multipart/form-data');
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > BODY_LIMIT) {
        reject(new HttpError(413, 'Body too large'));
        req.destroy();
      } else {
        chunks.push(chunk);
      }
    });
    req.on('end', () => resolve({ chunks, size }));
    req.on('error', reject);
  });
}

function parseMultipart(headers, body) {
  return new Promise((resolve, reject) => {
    const parts = [];
    let bb;
    try {
      bb = Busboy({ headers });
    } catch (e) {
      reject(new HttpError(400, 'Malformed multipart body'));
      return;
    }
    bb.on('file', (field, stream, info) => {
      const chunks = [];
      stream.on('data', (c) => chunks.push(c));
      stream.on('end', () => {
        const data = Buffer.concat(chunks);
        parts.push({ field, fileName: info.filename, contentType: info.mimeType, size: data.length, data,
          sha256: crypto.createHash('sha256').update(data).digest('hex') });
      });
    });
    bb.on('field', (field, value) => parts.push({ field, value }));
    bb.on('close', () => resolve(parts));
    bb.on('error', () => reject(new HttpError(400, 'Malformed multipart body')));
    bb.end(body);
  });
}

function send(res, status, json) {
  const body = Buffer.from(JSON.stringify(json));
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': body.length });
  res.end(body);
}

function authenticate(ctx) {
  const header = ctx.headers.authorization || '';
  const token = header.startsWith('Bearer ') ? header.slice(7) : null;
  if (token && state.world.unpaired.includes(token)) throw new HttpError(401, 'Device unpaired');
  const me = token ? state.userForToken(token) : undefined;
  if (!me) throw new HttpError(401, 'Unauthorized');
  return me;
}

async function handle(req, res) {
  const url = new URL(req.url, 'http://127.0.0.1');
  let path = url.pathname;
  let host = 'api';
  if (path === MEDIA_PREFIX || path.startsWith(`${MEDIA_PREFIX}/`)) {
    host = 'media';
    path = path.slice(MEDIA_PREFIX.length) || '/';
  }
  const contentType = req.headers['content-type'] || '';
  const { chunks, size } = await readBody(req);
  // The body joined on first use only: a parted upload keeps its parts as the chunks they came in,
  // since copying 64 MiB into fresh memory costs the double more than the transfer itself.
  let joined;
  const body = () => (joined ??= chunks.length === 1 ? chunks[0] : Buffer.concat(chunks, size));

  if (path.startsWith('/__control/') && req.method === 'POST') {
    let json = {};
    try {
      json = size ? JSON.parse(body().toString('utf8')) : {};
    } catch (e) {
      send(res, 400, { error: 'Malformed JSON' });
      return;
    }
    const out = await handleControl(path.slice('/__control/'.length), json, controlCtx);
    if (out && out.status) send(res, out.status, out.json);
    else send(res, 200, out);
    return;
  }

  let segments;
  try {
    segments = path.split('/').filter(Boolean).map(decodeURIComponent);
  } catch (e) {
    send(res, 400, { error: 'Malformed path' });
    return;
  }
  const ctx = {
    method: req.method,
    host,
    path,
    query: url.searchParams,
    headers: req.headers,
    get body() { return body(); },
    bodyChunks: chunks,
    bodySize: size,
    json: undefined,
    parts: [],
    state,
    world: state.world,
    faults,
    res,
  };
  const record = {
    method: req.method,
    host,
    path,
    segments,
    query: [...url.searchParams],
    rawQuery: url.search.slice(1),
    headers: req.headers,
  };
  if (isBinary(contentType)) {
    // Binary bodies are recorded by size and digest only; the digest is taken when a test reads
    // the record, so the transfers themselves don't pay for it.
    record.bodySize = size;
    let sha256;
    Object.defineProperty(record, 'bodySha256', {
      enumerable: true,
      get: () => (sha256 ??= chunks.reduce((hash, chunk) => hash.update(chunk), crypto.createHash('sha256')).digest('hex')),
    });
  } else {
    record.body = body().toString('utf8');
  }
  try {
    if (contentType.startsWith('application/json') && size) {
      try {
        ctx.json = JSON.parse(body().toString('utf8'));
        record.json = ctx.json;
      } catch (e) {
        // Left undefined: the route answers 400 when it needs a body.
      }
    } else if (contentType.startsWith('multipart/form-data')) {
      ctx.parts = await parseMultipart(req.headers, body());
      record.parts = ctx.parts.map((p) => (p.data
        ? { field: p.field, fileName: p.fileName, contentType: p.contentType, size: p.size, sha256: p.sha256 }
        : { field: p.field, value: p.value }));
    }
  } finally {
    recorder.push(record);
  }

  const scripted = faults.take(req.method, [path, `/${segments.join('/')}`]);
  if (scripted && !scripted.pass) {
    await faults.play(scripted, res);
    return;
  }

  const found = match(host === 'media' ? mediaRoutes : [...apiRoutes, ...mediaRoutes], req.method, segments);
  if (!found) {
    send(res, 404, { error: 'Not found' });
    return;
  }
  ctx.params = found.params;
  if (found.route.auth) ctx.me = authenticate(ctx);
  const out = await found.route.handler(ctx);
  if (demo) demo.afterRequest(ctx);
  // A passed hold: the route has acted, its answer waits for "release" (a late reply).
  if (scripted && scripted.pass && scripted.hold) await faults.waitRelease();
  if (out && out.handled) return;
  if (!out) {
    res.writeHead(204);
    res.end();
  } else if (out.raw !== undefined) {
    res.writeHead(out.status || 200, { 'Content-Type': out.contentType || 'application/octet-stream',
      'Content-Length': out.raw.length });
    res.end(out.raw);
  } else {
    send(res, out.status || 200, out.json === undefined ? {} : out.json);
  }
}

function countDownload(req, res) {
  if (req.method !== 'GET' || !/\/media\/[^/]+$/.test(req.url.split('?')[0])) return;
  connections.downloads++;
  connections.downloadPeak = Math.max(connections.downloadPeak, connections.downloads);
  res.on('close', () => connections.downloads--);
}

const server = http.createServer((req, res) => {
  countDownload(req, res);
  handle(req, res).catch((error) => {
    if (res.headersSent) {
      res.destroy();
    } else if (error instanceof HttpError) {
      send(res, error.status, error.json);
    } else if (error && error.code === 'ECONNRESET') {
      res.destroy();  // the client went away mid-request (a cancelled or aborted upload)
    } else {
      console.error(error);
      send(res, 500, { error: 'Internal error' });
    }
  });
});

server.on('connection', (socket) => {
  connections.open++;
  connections.total++;
  connections.peak = Math.max(connections.peak, connections.open);
  socket.on('close', () => connections.open--);
});

function flag(name) {
  const at = process.argv.indexOf(name);
  return at > 0 ? Number(process.argv[at + 1]) : undefined;
}
attachRelay(server, controlCtx, { pingInterval: flag('--ping-interval'), pingTimeout: flag('--ping-timeout') });

const portArg = process.argv.indexOf('--port');
const port = portArg > 0 ? Number(process.argv[portArg + 1]) : 0;
server.listen(port, '127.0.0.1', () => {
  process.stdout.write(`listening ${server.address().port}\n`);
});

// The demo world reaches its file within a second of a change, and once more when the double ends.
if (demo) {
  setInterval(() => {
    try {
      demo.tick();
      demo.save();
    } catch (e) {
      console.error('demo:', e);
    }
  }, 1000).unref();
}

function stop() {
  if (demo) demo.save();
  faults.reset();
  server.close();
  server.closeAllConnections();
  process.exit(0);
}
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
// With --exit-with-stdin the double also ends when its starter closes our stdin (or dies without
// sending a signal), so no test run leaves it behind.
if (process.argv.includes('--exit-with-stdin')) {
  process.stdin.on('end', stop);
  process.stdin.resume();
}
