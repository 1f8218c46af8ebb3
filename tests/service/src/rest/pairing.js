'use strict';
// This computer's device entry and the pairing-session exchange. The phone's side of the exchange
// is played by phone.js through the control verb "phoneScan".
const { HttpError, ok, route, jsonBody } = require('../http');

function pairingSession(ctx) {
  const session = ctx.world.pairingSessions[ctx.params.sid];
  const body = jsonBody(ctx);
  if (!session || typeof body.pollSecret !== 'string' || body.pollSecret !== session.pollSecret) {
    throw new HttpError(404, 'Unknown pairing session');
  }
  return session;
}

const routes = [
  route('GET', '/pairing/devices/self', (ctx) => ok(ctx.world.selfName == null ? {} : { name: ctx.world.selfName })),
  route('DELETE', '/pairing/devices/self', (ctx) => {
    // The token stops working: later requests are told the device is unpaired.
    const token = ctx.headers.authorization.slice('Bearer '.length);
    ctx.world.unpaired.push(token);
    return ok({ ok: true });
  }),
  route('POST', '/pairing/sessions', (ctx) => {
    const body = jsonBody(ctx);
    if (typeof body.sid !== 'string' || typeof body.pollSecret !== 'string') {
      throw new HttpError(400, 'sid and pollSecret are required');
    }
    if (ctx.world.pairingSessions[body.sid]) throw new HttpError(409, 'Session exists');
    ctx.world.pairingSessions[body.sid] = { pollSecret: body.pollSecret, answer: null, expired: false };
    return { status: 201, json: { ok: true } };
  }, { auth: false }),
  route('POST', '/pairing/sessions/:sid/poll', (ctx) => {
    const session = pairingSession(ctx);
    if (session.expired) throw new HttpError(410, 'Pairing session expired');
    if (!session.answer) return { status: 202, json: {} };
    // An answer is handed out once; the session then ends.
    delete ctx.world.pairingSessions[ctx.params.sid];
    return ok(session.answer);
  }, { auth: false }),
];

module.exports = { routes };
