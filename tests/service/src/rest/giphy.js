'use strict';
// The GIF proxy: search and the preview and original images.
const { ok, route, need, HttpError } = require('../http');

// The smallest valid GIF: one transparent pixel.
const PIXEL = Buffer.from('R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7', 'base64');

const routes = [
  route('GET', '/giphy/search', (ctx) => {
    const q = ctx.query.get('q');
    const gifs = q === null ? ctx.world.gifs
      : ctx.world.gifs.filter((g) => (g.title || '').toLowerCase().includes(q.toLowerCase()));
    return ok({ gifs });
  }),
  route('GET', '/giphy/media/:id/:size', (ctx) => {
    need(ctx.world.gifs.find((g) => g.id === ctx.params.id), 'GIF not found');
    if (!['preview', 'original'].includes(ctx.params.size)) throw new HttpError(404, 'Not found');
    return { status: 200, raw: PIXEL, contentType: 'image/gif' };
  }),
];

module.exports = { routes, PIXEL };
