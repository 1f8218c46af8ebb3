'use strict';
// The session protocol (X3DH setup, double ratchet, envelope), safety numbers and device identity, in plain Node.
// An independent reference for the desktop library's formats, and the engine of the devices the service double plays.
// Every function is synchronous; randomness comes from the caller as random(n) -> Buffer.

const crypto = require('node:crypto');
const { xeddsaSign, xeddsaVerify, montgomeryToEdwards } = require('./xeddsa');

class E2eeException extends Error {
  constructor(message) {
    super(message);
    this.name = 'E2eeException';
  }
  toString() {
    return this.message;
  }
}

const X25519_PKCS8 = Buffer.from('302e020100300506032b656e04220420', 'hex');
const X25519_SPKI = Buffer.from('302a300506032b656e032100', 'hex');
const ZERO32 = Buffer.alloc(32);
const MAX_SKIP = 1000;
const MAX_SKIPPED_KEYS = 1000;
const MAX_OLD_REMOTES = 5;
const MAX_ARCHIVED = 10;

const b64 = (buf) => Buffer.from(buf).toString('base64');

function unb64(text) {
  if (typeof text !== 'string') throw new TypeError('expected a base64 text');
  const buf = Buffer.from(text, 'base64');
  if (buf.toString('base64') !== text) throw new TypeError('invalid base64');
  return buf;
}

function int(value, what) {
  if (!Number.isSafeInteger(value)) throw new TypeError(`${what} is not an integer`);
  return value;
}

function clampPrivate(priv) {
  const c = Buffer.from(priv);
  c[0] &= 0xf8;
  c[31] |= 0x40;
  c[31] &= 0x7f;
  return c;
}

function x25519Public(priv) {
  const key = crypto.createPrivateKey({ key: Buffer.concat([X25519_PKCS8, priv]), format: 'der', type: 'pkcs8' });
  return crypto.createPublicKey(key).export({ format: 'der', type: 'spki' }).subarray(X25519_SPKI.length);
}

function keyPairFromPrivate(priv) {
  const p = clampPrivate(priv);
  return { priv: p, pub: Buffer.from(x25519Public(p)) };
}

function newDhKeyPair(random) {
  return keyPairFromPrivate(random(32));
}

function encodePublicKey(raw) {
  return Buffer.concat([Buffer.from([0x05]), Buffer.from(raw)]);
}

function decodePublicKey(key) {
  const k = Buffer.from(key);
  if (k.length === 33 && k[0] === 0x05) return k.subarray(1);
  if (k.length === 32) return k;
  throw new E2eeException('InvalidKeyException: bad public key');
}

function dh(priv, pub) {
  const privateKey = crypto.createPrivateKey({ key: Buffer.concat([X25519_PKCS8, priv]), format: 'der', type: 'pkcs8' });
  const publicKey = crypto.createPublicKey({ key: Buffer.concat([X25519_SPKI, pub]), format: 'der', type: 'spki' });
  return crypto.diffieHellman({ privateKey, publicKey });
}

function hkdf(ikm, salt, info, length) {
  const s = salt.length === 0 ? ZERO32 : salt;
  return Buffer.from(crypto.hkdfSync('sha256', ikm, s, Buffer.from(info, 'utf8'), length));
}

const hmac = (key, data) => crypto.createHmac('sha256', key).update(data).digest();

function kdfRootKey(rootKey, dhOut) {
  const out = hkdf(dhOut, rootKey, 'Brindlewik-v2-Ratchet', 64);
  return [out.subarray(0, 32), out.subarray(32, 64)];
}

function kdfChainKey(chainKey) {
  return { messageKey: hmac(chainKey, Buffer.from([1])), next: hmac(chainKey, Buffer.from([2])) };
}

function aad(state, dhText, pn, n) {
  return Buffer.concat([unb64(state.ad), Buffer.from(`${dhText}|${pn}|${n}`, 'utf8')]);
}

function expand(messageKey) {
  const out = hkdf(messageKey, ZERO32, 'Brindlewik-v2-MessageKeys', 44);
  return { key: out.subarray(0, 32), nonce: out.subarray(32, 44) };
}

function seal(messageKey, plaintext, ad) {
  const { key, nonce } = expand(messageKey);
  const cipher = crypto.createCipheriv('aes-256-gcm', key, nonce);
  cipher.setAAD(ad);
  return Buffer.concat([cipher.update(plaintext), cipher.final(), cipher.getAuthTag()]);
}

function open(messageKey, data, ad) {
  if (data.length < 16) throw new E2eeException('InvalidMessageException: Bad Mac');
  const { key, nonce } = expand(messageKey);
  const decipher = crypto.createDecipheriv('aes-256-gcm', key, nonce);
  decipher.setAAD(ad);
  decipher.setAuthTag(data.subarray(data.length - 16));
  try {
    return Buffer.concat([decipher.update(data.subarray(0, data.length - 16)), decipher.final()]);
  } catch (e) {
    throw new E2eeException('InvalidMessageException: Bad Mac');
  }
}

function x3dhSecret(parts) {
  return hkdf(Buffer.concat([Buffer.alloc(32, 0xff), ...parts]), ZERO32, 'Brindlewik-v2-X3DH', 32);
}

// identity: { keyPair: {priv, pub}, registrationId }
const publicKey33 = (identity) => encodePublicKey(identity.keyPair.pub);

function newState(fields) {
  return {
    baseKey: fields.baseKey,
    ad: fields.ad,
    remoteIdentity: fields.remoteIdentity,
    rootKey: fields.rootKey,
    selfPriv: fields.selfPriv,
    selfPub: fields.selfPub,
    remote: fields.remote,
    send: fields.send,
    recv: null,
    ns: 0,
    nr: 0,
    pn: 0,
    skipped: {},
    skippedOrder: [],
    oldRemote: [],
    pending: fields.pending,
  };
}

// bundle: { identityKey, signedPreKeyId, signedPreKey, signedPreKeySignature, oneTimePreKeyId, oneTimePreKey }
function initiateSession(identity, bundle, random) {
  const ikB = decodePublicKey(bundle.identityKey);
  const spkB = decodePublicKey(bundle.signedPreKey);
  if (!xeddsaVerify(ikB, encodePublicKey(spkB), bundle.signedPreKeySignature)) {
    throw new E2eeException('InvalidKeyException: bad signed prekey signature');
  }
  const ek = newDhKeyPair(random);
  const parts = [dh(identity.keyPair.priv, spkB), dh(ek.priv, ikB), dh(ek.priv, spkB)];
  if (bundle.oneTimePreKey != null) parts.push(dh(ek.priv, decodePublicKey(bundle.oneTimePreKey)));
  const sk = x3dhSecret(parts);
  const ad = Buffer.concat([publicKey33(identity), encodePublicKey(ikB)]);
  const ratchet = newDhKeyPair(random);
  const [rootKey, sendKey] = kdfRootKey(sk, dh(ratchet.priv, spkB));
  return newState({
    baseKey: b64(ek.pub),
    ad: b64(ad),
    remoteIdentity: b64(encodePublicKey(ikB)),
    rootKey: b64(rootKey),
    selfPriv: b64(ratchet.priv),
    selfPub: b64(ratchet.pub),
    remote: b64(spkB),
    send: b64(sendKey),
    pending: {
      reg: identity.registrationId,
      ik: b64(publicKey33(identity)),
      ek: b64(ek.pub),
      spk: bundle.signedPreKeyId,
      opk: bundle.oneTimePreKeyId ?? null,
    },
  });
}

function respondToSession(identity, oneTimePreKey, signedPreKey, ephemeralKey, identityKey) {
  const ikA = decodePublicKey(identityKey);
  const ek = Buffer.from(ephemeralKey);
  const parts = [dh(signedPreKey.priv, ikA), dh(identity.keyPair.priv, ek), dh(signedPreKey.priv, ek)];
  if (oneTimePreKey) parts.push(dh(oneTimePreKey.priv, ek));
  const sk = x3dhSecret(parts);
  return newState({
    baseKey: b64(ek),
    ad: b64(Buffer.concat([encodePublicKey(ikA), publicKey33(identity)])),
    remoteIdentity: b64(encodePublicKey(ikA)),
    rootKey: b64(sk),
    selfPriv: b64(signedPreKey.priv),
    selfPub: b64(signedPreKey.pub),
    remote: null,
    send: null,
    pending: null,
  });
}

// Returns { type, body }.
function encryptWithState(state, plaintext) {
  if (state.send === null) throw new E2eeException('NoSessionException: no sending chain');
  const { messageKey, next } = kdfChainKey(unb64(state.send));
  const n = state.ns;
  const pn = state.pn;
  const dhText = state.selfPub;
  const ct = seal(messageKey, Buffer.from(plaintext), aad(state, dhText, pn, n));
  state.send = b64(next);
  state.ns = n + 1;
  const body = { dh: dhText, pn, n, ct: b64(ct) };
  if (state.pending === null) return { type: 2, body };
  return { type: 3, body: { ...state.pending, m: body } };
}

function storeSkipped(state, key, messageKey) {
  state.skipped[key] = b64(messageKey);
  state.skippedOrder.push(key);
  while (state.skippedOrder.length > MAX_SKIPPED_KEYS) {
    delete state.skipped[state.skippedOrder.shift()];
  }
}

function skipUntil(state, until) {
  if (state.recv === null) return;
  if (until - state.nr > MAX_SKIP) throw new E2eeException('InvalidMessageException: too many skipped');
  let chainKey = unb64(state.recv);
  let i = state.nr;
  while (i < until) {
    const { messageKey, next } = kdfChainKey(chainKey);
    storeSkipped(state, `${state.remote}:${i}`, messageKey);
    chainKey = next;
    i++;
  }
  state.recv = b64(chainKey);
  state.nr = i;
}

function ratchetStep(state, dhText, random) {
  if (state.remote !== null) {
    state.oldRemote.unshift(state.remote);
    state.oldRemote = state.oldRemote.slice(0, MAX_OLD_REMOTES);
  }
  state.pn = state.ns;
  state.ns = 0;
  state.nr = 0;
  state.remote = dhText;
  const theirs = unb64(dhText);
  const [root1, recvKey] = kdfRootKey(unb64(state.rootKey), dh(unb64(state.selfPriv), theirs));
  const mine = newDhKeyPair(random);
  const [root2, sendKey] = kdfRootKey(root1, dh(mine.priv, theirs));
  state.rootKey = b64(root2);
  state.recv = b64(recvKey);
  state.send = b64(sendKey);
  state.selfPriv = b64(mine.priv);
  state.selfPub = b64(mine.pub);
}

function decryptWithState(state, body, random) {
  if (typeof body.dh !== 'string') throw new TypeError('dh is not a text');
  const dhText = body.dh;
  const pn = int(body.pn, 'pn');
  const n = int(body.n, 'n');
  const ct = unb64(body.ct);
  const ad = aad(state, dhText, pn, n);
  const skippedKey = `${dhText}:${n}`;
  if (Object.prototype.hasOwnProperty.call(state.skipped, skippedKey)) {
    const plaintext = open(unb64(state.skipped[skippedKey]), ct, ad);
    delete state.skipped[skippedKey];
    state.skippedOrder = state.skippedOrder.filter((k) => k !== skippedKey);
    state.pending = null;
    return plaintext;
  }
  if (dhText === state.remote) {
    if (n < state.nr) throw new E2eeException('DuplicateMessageException: message already received');
  } else {
    if (state.oldRemote.includes(dhText)) {
      throw new E2eeException('DuplicateMessageException: message from an old chain');
    }
    skipUntil(state, pn);
    ratchetStep(state, dhText, random);
  }
  skipUntil(state, n);
  const { messageKey, next } = kdfChainKey(unb64(state.recv));
  const plaintext = open(messageKey, ct, ad);
  state.recv = b64(next);
  state.nr = n + 1;
  state.pending = null;
  return plaintext;
}

class SessionRecord {
  constructor({ current = null, previous = [] } = {}) {
    this.current = current;
    this.previous = previous;
  }

  promote(state) {
    this.previous = this.previous.filter((s) => s.baseKey !== state.baseKey);
    if (this.current !== null && this.current.baseKey !== state.baseKey) this.previous.unshift(this.current);
    this.previous = this.previous.slice(0, MAX_ARCHIVED);
    this.current = state;
  }

  archiveCurrent() {
    if (this.current === null) return;
    const baseKey = this.current.baseKey;
    this.previous = this.previous.filter((s) => s.baseKey !== baseKey);
    this.previous.unshift(this.current);
    this.previous = this.previous.slice(0, MAX_ARCHIVED);
    this.current = null;
  }

  toJson() {
    return JSON.stringify({ current: this.current, previous: this.previous });
  }

  static fromJson(text) {
    const o = JSON.parse(text);
    const previous = o.previous ?? [];
    for (const s of previous) if (typeof s !== 'object' || s === null || Array.isArray(s)) throw new TypeError('state');
    return new SessionRecord({ current: o.current ?? null, previous });
  }
}

const copyState = (state) => JSON.parse(JSON.stringify(state));

function decryptWithRecord(record, body, random) {
  const candidates = [];
  if (record.current !== null) candidates.push({ state: record.current, index: -1 });
  record.previous.forEach((state, index) => candidates.push({ state, index }));
  if (candidates.length === 0) throw new E2eeException('NoSessionException: no session');
  let duplicate = null;
  for (const { state, index } of candidates) {
    const copy = copyState(state);
    try {
      const plaintext = decryptWithState(copy, body, random);
      if (record.current === null) record.previous[index] = copy;
      else record.promote(copy);
      return plaintext;
    } catch (e) {
      if (!(e instanceof E2eeException)) throw e;
      if (e.message.startsWith('DuplicateMessageException')) duplicate = e;
    }
  }
  throw duplicate ?? new E2eeException('InvalidMessageException: No valid sessions. Bad Mac');
}

function stateForBaseKey(record, baseKey) {
  if (record.current !== null && record.current.baseKey === baseKey) return record.current;
  return record.previous.find((s) => s.baseKey === baseKey) ?? null;
}

function preKeyHeaderFromJson(body) {
  int(body.reg, 'reg');
  const ephemeralKey = unb64(body.ek);
  if (ephemeralKey.length !== 32) throw new TypeError('ek');
  const opk = body.opk ?? null;
  if (opk !== null) int(opk, 'opk');
  if (typeof body.m !== 'object' || body.m === null) throw new TypeError('m');
  return {
    registrationId: body.reg,
    identityKey: unb64(body.ik),
    ephemeralKey,
    signedPreKeyId: int(body.spk, 'spk'),
    oneTimePreKeyId: opk,
    message: body.m,
    baseKey: b64(ephemeralKey),
  };
}

const writeEnvelope = (type, body) => JSON.stringify({ v: 2, type, body });

function readEnvelope(text) {
  const o = JSON.parse(text);
  if (o.v !== 2) throw new E2eeException('NoSessionException: message from an older Brindlewik version');
  return { type: int(o.type, 'type'), body: o.body };
}

// A device as the service double plays it: identity, prekeys and a session record per peer address.
// receive() follows the rules of a device that gets a type-3 message (new session from the header's keys).
function receiveEnvelope(device, record, envelopeText, random) {
  const { type, body } = readEnvelope(envelopeText);
  if (type === 3) {
    const header = preKeyHeaderFromJson(body);
    if (stateForBaseKey(record, header.baseKey) === null) {
      const spk = device.signedPreKeys[header.signedPreKeyId];
      if (!spk) throw new E2eeException(`InvalidKeyIdException: No such signed prekey: ${header.signedPreKeyId}`);
      let opk = null;
      if (header.oneTimePreKeyId !== null) {
        opk = device.oneTimePreKeys[header.oneTimePreKeyId];
        if (!opk) throw new E2eeException(`InvalidKeyIdException: No such prekey: ${header.oneTimePreKeyId}`);
      }
      const state = respondToSession(device.identity, opk, spk, header.ephemeralKey, header.identityKey);
      const plaintext = decryptWithState(state, header.message, random);
      record.promote(state);
      if (opk) delete device.oneTimePreKeys[header.oneTimePreKeyId];
      return plaintext;
    }
    return decryptWithRecord(record, header.message, random);
  }
  return decryptWithRecord(record, body, random);
}

function sendEnvelope(record, plaintext) {
  if (record.current === null) throw new E2eeException('NoSessionException: no session');
  const { type, body } = encryptWithState(record.current, plaintext);
  return writeEnvelope(type, body);
}

function fingerprintHalf(key, id) {
  let buf = Buffer.concat([Buffer.from([0, 0]), key, id]);
  for (let i = 0; i < 5200; i++) buf = crypto.createHash('sha512').update(buf).update(key).digest();
  let out = '';
  for (let g = 0; g < 6; g++) {
    const value = buf.readUIntBE(g * 5, 5);
    out += String(value % 100000).padStart(5, '0');
  }
  return out;
}

function safetyNumber(localId, localKey, remoteId, remoteKey) {
  const a = fingerprintHalf(Buffer.from(localKey), Buffer.from(localId));
  const b = fingerprintHalf(Buffer.from(remoteKey), Buffer.from(remoteId));
  return a < b ? a + b : b + a;
}

const DEVICE_SIG_CONTEXT = 'Brindlewik-device-identity-v1';
const deviceSigMessage = (deviceKey) => Buffer.concat([Buffer.from(DEVICE_SIG_CONTEXT, 'utf8'), Buffer.from(deviceKey)]);

function deviceAddress(userId, deviceId) {
  return !deviceId || deviceId === 'phone' ? userId : `${userId}:${deviceId}`;
}

function userOfAddress(address) {
  const i = address.indexOf(':');
  return i < 0 ? address : address.slice(0, i);
}

function deviceOfAddress(address) {
  const i = address.indexOf(':');
  return i < 0 ? 'phone' : address.slice(i + 1);
}

function signDeviceIdentity(phonePriv, deviceKey, random) {
  return xeddsaSign(phonePriv, deviceSigMessage(deviceKey), random);
}

function verifyDeviceIdentity(deviceKey, phoneKey, signature) {
  let raw;
  try {
    raw = decodePublicKey(phoneKey);
  } catch (e) {
    return false;
  }
  return xeddsaVerify(raw, deviceSigMessage(deviceKey), signature);
}

// A reproducible random source for fixtures: SHA-256 over a seed and a counter, recording what it hands out.
function seededRandom(seed) {
  let counter = 0;
  const given = [];
  const random = (n) => {
    const chunks = [];
    let have = 0;
    while (have < n) {
      const block = crypto.createHash('sha256').update(`${seed}/${counter++}`).digest();
      chunks.push(block);
      have += block.length;
    }
    const out = Buffer.concat(chunks).subarray(0, n);
    given.push(Buffer.from(out));
    return out;
  };
  random.given = () => Buffer.concat(given);
  return random;
}

module.exports = {
  E2eeException,
  encodePublicKey,
  decodePublicKey,
  keyPairFromPrivate,
  newDhKeyPair,
  dh,
  hkdf,
  hmac,
  initiateSession,
  respondToSession,
  encryptWithState,
  decryptWithState,
  decryptWithRecord,
  stateForBaseKey,
  SessionRecord,
  preKeyHeaderFromJson,
  writeEnvelope,
  readEnvelope,
  receiveEnvelope,
  sendEnvelope,
  safetyNumber,
  deviceAddress,
  userOfAddress,
  deviceOfAddress,
  deviceSigMessage,
  signDeviceIdentity,
  verifyDeviceIdentity,
  xeddsaSign,
  xeddsaVerify,
  montgomeryToEdwards,
  seededRandom,
  b64,
  unb64,
};
