'use strict';
// The end-to-end key directory: device bundles, device ids, this computer's bundle and prekey count.
// A seeded bundle may carry "oneTimePreKeys" (a list): each full fetch hands out the first one as
// "oneTimePreKey" and removes it, as the service does. An answer for one device other than the
// phone carries the phone's entry too (without a one-time prekey), so its signature can be checked.
const { HttpError, ok, route, jsonBody } = require('../http');

function served(bundle, noPrekey) {
  const { oneTimePreKeys, oneTimePreKey, ...rest } = bundle;
  if (noPrekey) return rest;
  if (Array.isArray(oneTimePreKeys)) {
    const next = oneTimePreKeys.shift();
    return next ? { ...rest, oneTimePreKey: next } : rest;
  }
  return oneTimePreKey === undefined ? rest : { ...rest, oneTimePreKey };
}

const routes = [
  route('GET', '/keys/devices/:userId', (ctx) => {
    const device = ctx.query.get('device');
    const noPrekey = ctx.query.get('noPrekey') === '1';
    const all = ctx.world.deviceBundles[ctx.params.userId] || [];
    const devices = all
      .filter((b) => device === null || b.deviceId === device || b.deviceId === 'phone')
      .map((b) => served(b, noPrekey || (device !== null && b.deviceId !== device)));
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
    // The service keeps every one-time prekey uploaded and not yet handed out.
    ctx.world.deviceBundle = body;
    ctx.world.bundleUploads += 1;
    ctx.world.storedPreKeys.push(...body.oneTimePreKeys);
    ctx.world.preKeyCount = ctx.world.storedPreKeys.length;
    return ok({ ok: true });
  }),
  route('GET', '/keys/prekey-count', (ctx) => ok({ count: ctx.world.preKeyCount })),
];

module.exports = { routes };
