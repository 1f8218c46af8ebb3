'use strict';
// The test control endpoint: POST /__control/<verb> with a JSON body. It exists only in the double.
//   reset                         empty world, no scripted replies, no recorded requests
//   seed      { ...world }        merge a partial world (see state.js)
//   world                         the current world, for asserting what a request changed
//   script    { route, replies }  queue replies or faults for "METHOD /path" (see faults.js)
//   requests  { clear }           the recorded requests, oldest first
//   release                       held scripted replies ({ hold: true }) go on; { released: n }
//   phoneScan { qr, tamper, userId } the phone scans a pairing QR text and answers (see phone.js)
//   pairingExpire { sid }         the service forgets a pairing session's answer: polls get 410
//   media     { id, dataBase64 }  put a blob on the media host as /media/<id>
//   connections                   { open, peak, total, downloads, downloadPeak } since the last reset
//   device...                     the scripted devices' verbs (see devices.js and the README)
//   call...                       the calls' verbs (see calls.js and the README)
//   relay...                      the relay's verbs (see relay.js and the README)
//   presence...                   who is online (see presence.js and the README)
//   groupAct                      another user acts on a group (see rest/groups.js and the README)

const { scanPairingQr } = require('./phone');

// Modules with verbs of their own (`controlVerbs`) and an optional `onReset`.
const verbModules = [require('./devices'), require('./relay'), require('./presence'), require('./calls'),
  require('./rest/groups')];

function handleControl(verb, body, ctx) {
  const { state, faults, recorder, connections } = ctx;
  switch (verb) {
    case 'reset':
      state.reset();
      faults.reset();
      recorder.length = 0;
      connections.peak = connections.open;
      connections.total = 0;
      connections.downloadPeak = connections.downloads;
      for (const mod of verbModules) if (mod.onReset) mod.onReset(ctx);
      return { ok: true };
    case 'media':
      if (typeof body.id !== 'string' || typeof body.dataBase64 !== 'string') {
        return { status: 400, json: { error: 'media needs id and dataBase64' } };
      }
      state.world.media[body.id] = { contentType: 'application/octet-stream', data: Buffer.from(body.dataBase64, 'base64') };
      return { ok: true };
    case 'connections':
      return { ...connections };
    case 'seed':
      state.seed(body);
      return { ok: true };
    case 'world':
      return JSON.parse(JSON.stringify(state.world, (k, v) => (v && v.type === 'Buffer' ? undefined : v)));
    case 'script':
      if (typeof body.route !== 'string' || !Array.isArray(body.replies)) {
        return { status: 400, json: { error: 'script needs route and replies' } };
      }
      faults.script(body.route, body.replies);
      return { ok: true };
    case 'release':
      return { released: faults.release() };
    case 'requests': {
      const requests = recorder.slice();
      if (body.clear) recorder.length = 0;
      return { requests };
    }
    case 'phoneScan':
      try {
        const scanned = scanPairingQr(state, body.qr, body);
        if (ctx.demo) ctx.demo.linked();
        return scanned;
      } catch (e) {
        return { status: 400, json: { error: e.message } };
      }
    case 'pairingExpire': {
      const session = state.world.pairingSessions[body.sid];
      if (!session) return { status: 404, json: { error: 'unknown pairing session' } };
      session.expired = true;
      return { ok: true };
    }
    default:
      for (const mod of verbModules) {
        if (mod.controlVerbs && Object.hasOwn(mod.controlVerbs, verb)) return mod.controlVerbs[verb](body, ctx);
      }
      return { status: 404, json: { error: `unknown control verb ${verb}` } };
  }
}

module.exports = { handleControl };
