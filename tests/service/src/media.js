'use strict';
// The media host: single and parted upload, ranged download, deletion of media and of the
// backup, and report attachments.
//
// Downloads honour "Range: bytes=a-b" with a 206 and "Content-Range: bytes a-b/total". Faults
// for one blob's transfer are scripted on the route "RANGE /media/<id>" (taken first in first out,
// one per GET; a status fault goes on "GET /media/<id>" as usual):
//   { ignoreRange }        answer 200 with the whole blob
//   { contentRange: "…" }  send this Content-Range instead of the true one
//   { stallBefore }        accept the request and never answer
//   { stallAfter: n }      send the headers and n bytes, then hang
//   { cutAfter: n }        send the headers and n bytes, then close the connection
//   { bytesPerSec: n }     a slow lane: the body trickles at about n bytes a second
const { HttpError, ok, route, need, jsonBody } = require('./http');

function store(ctx, part) {
  const id = ctx.state.newId('m');
  ctx.world.media[id] = { contentType: part.contentType, fileName: part.fileName, data: part.data };
  return `http://${ctx.headers.host}${ctx.host === 'media' ? '/media-host' : ''}/media/${id}`;
}

function uploads(ctx) {
  if (!ctx.world.uploads) ctx.world.uploads = {};
  return ctx.world.uploads;
}

function hang(ctx) {
  const socket = ctx.res.socket;
  ctx.faults.hanging.add(socket);
  socket.on('close', () => ctx.faults.hanging.delete(socket));
}

// A blob is one Buffer or, from a parted upload, the list of chunks it arrived in.
function blobLength(data) {
  return Array.isArray(data) ? data.reduce((n, chunk) => n + chunk.length, 0) : data.length;
}

// Bytes first..end (exclusive) of a blob as views into it, copying nothing.
function blobPieces(data, first, end) {
  if (!Array.isArray(data)) return [data.subarray(first, end)];
  const pieces = [];
  let at = 0;
  for (const chunk of data) {
    const next = at + chunk.length;
    if (next > first && at < end) pieces.push(chunk.subarray(Math.max(0, first - at), Math.min(chunk.length, end - at)));
    if (next >= end) break;
    at = next;
  }
  return pieces;
}

// Answers a GET of a blob, whole or by range, with the scripted transfer fault if any.
function serveRange(ctx, data, fault) {
  const res = ctx.res;
  if (fault.stallBefore) {
    hang(ctx);
    return { handled: true };
  }
  const total = blobLength(data);
  let status = 200;
  let first = 0;
  let end = total;
  const headers = { 'Content-Type': 'application/octet-stream', 'Accept-Ranges': 'bytes' };
  const range = /^bytes=(\d+)-(\d*)$/.exec(ctx.headers.range || '');
  if (range && !fault.ignoreRange) {
    first = Number(range[1]);
    const last = Math.min(range[2] === '' ? total - 1 : Number(range[2]), total - 1);
    if (first >= total || first > last) {
      res.writeHead(416, { 'Content-Range': `bytes */${total}` });
      res.end();
      return { handled: true };
    }
    status = 206;
    end = last + 1;
    headers['Content-Range'] = `bytes ${first}-${last}/${total}`;
  }
  if (fault.contentRange !== undefined) headers['Content-Range'] = fault.contentRange;
  headers['Content-Length'] = end - first;
  res.writeHead(status, headers);
  const pieces = blobPieces(data, first, end);
  // The faults cut the body at byte offsets: they take it joined (tests' blobs are small).
  const body = () => (pieces.length === 1 ? pieces[0] : Buffer.concat(pieces));
  if (fault.stallAfter !== undefined || fault.cutAfter !== undefined) {
    res.write(body().subarray(0, fault.stallAfter !== undefined ? fault.stallAfter : fault.cutAfter));
    if (fault.stallAfter !== undefined) hang(ctx);
    else setTimeout(() => res.socket && res.socket.destroy(), 20);
    return { handled: true };
  }
  if (fault.bytesPerSec) {
    const whole = body();
    const step = Math.max(1, Math.floor(fault.bytesPerSec / 20));
    let at = 0;
    const timer = setInterval(() => {
      if (res.destroyed || at >= whole.length) {
        clearInterval(timer);
        if (!res.destroyed) res.end();
        return;
      }
      res.write(whole.subarray(at, at + step));
      at += step;
    }, 50);
    res.on('close', () => clearInterval(timer));
    return { handled: true };
  }
  res.cork();
  for (const piece of pieces) res.write(piece);
  res.end();
  return { handled: true };
}

function filePart(ctx) {
  return need(ctx.parts.find((p) => p.field === 'file' && p.data), 'No file', 400);
}

const routes = [
  route('POST', '/media/upload', (ctx) => ok({ url: store(ctx, filePart(ctx)) })),
  route('POST', '/media/upload/start', (ctx) => {
    const body = jsonBody(ctx);
    if (!Number.isInteger(body.size) || body.size <= 0 || !Number.isInteger(body.partSize) || body.partSize <= 0) {
      throw new HttpError(400, 'size and partSize required');
    }
    const uploadId = ctx.state.newId('u');
    uploads(ctx)[uploadId] = { size: body.size, partSize: body.partSize, parts: new Map() };
    return ok({ uploadId });
  }),
  route('PUT', '/media/upload/:uploadId/:part', (ctx) => {
    const session = need(uploads(ctx)[ctx.params.uploadId], 'Upload not found');
    const index = Number(ctx.params.part);
    const count = Math.ceil(session.size / session.partSize);
    if (!Number.isInteger(index) || index < 0 || index >= count) throw new HttpError(400, 'Bad part index');
    const expected = Math.min(session.partSize, session.size - index * session.partSize);
    if (ctx.bodySize !== expected) throw new HttpError(400, 'Bad part length');
    session.parts.set(index, ctx.bodyChunks);
    return ok({ ok: true });
  }),
  route('POST', '/media/upload/:uploadId/complete', (ctx) => {
    const session = need(uploads(ctx)[ctx.params.uploadId], 'Upload not found');
    const count = Math.ceil(session.size / session.partSize);
    for (let i = 0; i < count; i++) {
      if (!session.parts.has(i)) return { status: 409, json: { part: i } };
    }
    const data = [...Array(count).keys()].flatMap((i) => session.parts.get(i));
    delete uploads(ctx)[ctx.params.uploadId];
    return ok({ url: store(ctx, { contentType: 'application/octet-stream', fileName: 'blob.enc', data }) });
  }),
  route('GET', '/media/:id', (ctx) => {
    const m = need(ctx.world.media[ctx.params.id], 'Media not found');
    return serveRange(ctx, m.data, ctx.faults.take('RANGE', [`/media/${ctx.params.id}`]) || {});
  }, { auth: false }),
  route('DELETE', '/media/:id', (ctx) => {
    need(ctx.world.media[ctx.params.id], 'Media not found');
    delete ctx.world.media[ctx.params.id];
    return ok({ ok: true });
  }),
  route('DELETE', '/backup', (ctx) => {
    if (!ctx.world.backup.exists) throw new HttpError(404, 'No backup found');
    ctx.world.backup = { exists: false, sizeBytes: null, updatedAt: null };
    return ok({ ok: true });
  }),
  route('POST', '/reports/media', (ctx) => ok({ url: store(ctx, filePart(ctx)) })),
];

module.exports = { routes };
