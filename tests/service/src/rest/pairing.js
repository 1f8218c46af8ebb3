'use strict';
// This computer's device entry. The pairing-session exchange itself comes with pairing.
const { ok, route } = require('../http');

const routes = [
  route('GET', '/pairing/devices/self', (ctx) => ok(ctx.world.selfName == null ? {} : { name: ctx.world.selfName })),
  route('DELETE', '/pairing/devices/self', (ctx) => {
    // The token stops working: later requests are told the device is unpaired.
    const token = ctx.headers.authorization.slice('Bearer '.length);
    ctx.world.unpaired.push(token);
    return ok({ ok: true });
  }),
];

module.exports = { routes };
