'use strict';
// Scripted devices. The user's phone's side of pairing: it reads the computer's QR text, answers
// with its own X25519 key and the confirmation, and hands the computer a token. Written from the
// pairing design, not from the desktop code.
const crypto = require('node:crypto');

const b64u = (buf) => Buffer.from(buf).toString('base64url');
function unb64u(text) {
  const buf = Buffer.from(text, 'base64url');
  if (b64u(buf) !== text) throw new TypeError('bad b64u field');
  return buf;
}

function parseQr(qr) {
  const fields = String(qr).split('.');
  if (fields.length !== 7 || fields[0] !== 'ZQPAIR1') throw new TypeError('not a pairing QR text');
  const [, sid, pub, secret, name, identityKey, reg] = fields;
  if (!/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/.test(sid)) throw new TypeError('bad sid');
  if (!/^[0-9]+$/.test(reg)) throw new TypeError('bad registration id');
  return {
    sid,
    computerPub: unb64u(pub),
    pairSecret: unb64u(secret),
    name: unb64u(name).toString('utf8'),
    identityKey: unb64u(identityKey),
    registrationId: Number(reg),
  };
}

const hkdf = (ikm, salt, info) => Buffer.from(crypto.hkdfSync('sha256', ikm, salt, Buffer.from(info, 'utf8'), 32));

// options.tamper: 'flip' (last byte of the confirmation changed) or 'short' (31 bytes).
function scanPairingQr(state, qr, options = {}) {
  const world = state.world;
  const scanned = parseQr(qr);
  const session = world.pairingSessions[scanned.sid];
  if (!session) throw new TypeError('unknown pairing session');
  const { publicKey, privateKey } = crypto.generateKeyPairSync('x25519');
  const phonePub = publicKey.export({ format: 'der', type: 'spki' }).subarray(12);
  const computerKey = crypto.createPublicKey({
    key: Buffer.concat([Buffer.from('302a300506032b656e032100', 'hex'), scanned.computerPub]), format: 'der', type: 'spki',
  });
  const shared = crypto.diffieHellman({ privateKey, publicKey: computerKey });
  const keys = {
    d2p: hkdf(shared, scanned.pairSecret, `zq-relay/v1/d2p/${scanned.sid}`),
    p2d: hkdf(shared, scanned.pairSecret, `zq-relay/v1/p2d/${scanned.sid}`),
    confirm: hkdf(shared, scanned.pairSecret, `zq-relay/v1/confirm/${scanned.sid}`),
  };
  let confirm = crypto.createHmac('sha256', keys.confirm)
    .update(Buffer.concat([Buffer.from('zq-pair-confirm-v1', 'utf8'), Buffer.from(scanned.sid, 'utf8'),
      scanned.computerPub, phonePub]))
    .digest();
  if (options.tamper === 'flip') confirm[31] ^= 1;
  if (options.tamper === 'short') confirm = confirm.subarray(0, 31);
  const userId = options.userId || 'u-me';
  const token = `pc-${crypto.randomBytes(12).toString('hex')}`;
  world.tokens[token] = userId;
  world.pcDevices[token] = scanned.sid;  // the computer takes the session id as its pcId
  session.answer = { phonePub: b64u(phonePub), confirm: b64u(confirm), token, userId };
  return {
    sid: scanned.sid,
    name: scanned.name,
    registrationId: scanned.registrationId,
    identityKey: scanned.identityKey.toString('base64'),
    token,
    userId,
    d2p: keys.d2p.toString('base64'),
    p2d: keys.p2d.toString('base64'),
  };
}

module.exports = { scanPairingQr, parseQr };
