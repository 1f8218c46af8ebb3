'use strict';
// The cloud backup's status. Deleting the backup happens on the media host (media.js).
const { ok, route } = require('../http');

const routes = [
  route('GET', '/backup/status', (ctx) => ok(ctx.world.backup)),
];

module.exports = { routes };
