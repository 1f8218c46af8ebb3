'use strict';
// Reports of messages and users. The report attachments go to the media host (media.js).
const { HttpError, ok, route, jsonBody } = require('../http');

const routes = [
  route('POST', '/reports', (ctx) => {
    const body = jsonBody(ctx);
    if (typeof body.reportedUserId !== 'string' || !['direct', 'group'].includes(body.context)) {
      throw new HttpError(400, 'Invalid report');
    }
    if (typeof body.messageContent === 'string' && body.messageContent.length > 4000) {
      throw new HttpError(400, 'Report too long');
    }
    ctx.world.reports.push(body);
    return ok({ ok: true });
  }),
];

module.exports = { routes };
