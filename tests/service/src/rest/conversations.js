'use strict';
// The conversation list and view-once receipts.
const { HttpError, ok, route, jsonBody } = require('../http');

const routes = [
  route('GET', '/conversations', (ctx) => ok({ conversations: ctx.world.conversations })),
  route('POST', '/messages/viewed', (ctx) => {
    const body = jsonBody(ctx);
    if (typeof body.messageId !== 'string' || typeof body.senderId !== 'string') {
      throw new HttpError(400, 'messageId and senderId required');
    }
    ctx.world.viewed.push(body);
    return ok({ ok: true });
  }),
];

module.exports = { routes };
