'use strict';
// The media host: single upload, download, deletion of media and of the backup, and report
// attachments. Parted upload and ranged download come with media transfer.
const { HttpError, ok, route, need } = require('./http');

function store(ctx, part) {
  const id = ctx.state.newId('m');
  ctx.world.media[id] = { contentType: part.contentType, fileName: part.fileName, data: part.data };
  return `http://${ctx.headers.host}${ctx.host === 'media' ? '/media-host' : ''}/media/${id}`;
}

function filePart(ctx) {
  return need(ctx.parts.find((p) => p.field === 'file' && p.data), 'No file', 400);
}

const routes = [
  route('POST', '/media/upload', (ctx) => ok({ url: store(ctx, filePart(ctx)) })),
  route('GET', '/media/:id', (ctx) => {
    const m = need(ctx.world.media[ctx.params.id], 'Media not found');
    return { status: 200, raw: m.data, contentType: 'application/octet-stream' };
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
