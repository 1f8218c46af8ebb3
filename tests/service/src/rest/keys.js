'use strict';
// The end-to-end key directory: device bundles, device ids, this computer's bundle and prekey count.
const { HttpError, ok, route, jsonBody } = require('../http');

const routes = [
  route('GET', '/keys/devices/:userId', (ctx) => {
    const device = ctx.query.get('device');
    const noPrekey = ctx.query.get('noPrekey') === '1';
    const all = ctx.world.deviceBundles[ctx.params.userId] || [];
    const devices = all
      .filter((b) => device === null || b.deviceId === device)
      .map((b) => {
        if (!noPrekey) return b;
        const { oneTimePreKey, ...rest } = b;
        return rest;
      });
    return ok({ devices });
  }),
  route('GET', '/keys/device-ids/:userId', (ctx) => ok({
    devices: (ctx.world.deviceBundles[ctx.params.userId] || []).map((b) => b.deviceId),
  })),
  route('PUT', '/keys/device-bundle', (ctx) => {
    const body = jsonBody(ctx);
    if (typeof body.identityKeyPublic !== 'string' || typeof body.signedPreKey !== 'object'
        || body.signedPreKey === null || !Array.isArray(body.oneTimePreKeys)) {
      throw new HttpError(400, 'Invalid bundle');
    }
    ctx.world.deviceBundle = body;
    ctx.world.preKeyCount = body.oneTimePreKeys.length;
    return ok({ ok: true });
  }),
  route('GET', '/keys/prekey-count', (ctx) => ok({ count: ctx.world.preKeyCount })),
];

module.exports = { routes };
