'use strict';
// One scripted device: its identity, signed prekey and one-time prekeys, the bundle the service
// serves for it, and one session record per peer device address. The protocol itself is the
// independent reference in ./e2ee.

const crypto = require('node:crypto');
const p = require('./e2ee/protocol');

const random = (n) => crypto.randomBytes(n);

class ScriptedDevice {
  // identityPriv: optional 32 bytes, so a test can make the phone a computer has already pinned.
  constructor({ userId, deviceId = 'phone', identityPriv = null, registrationId = null,
    signedPreKeyId = 1, oneTimePreKeys = 5, firstPreKeyId = 1 }) {
    this.userId = userId;
    this.deviceId = deviceId;
    this.address = p.deviceAddress(userId, deviceId);
    this.identity = {
      keyPair: identityPriv ? p.keyPairFromPrivate(identityPriv) : p.newDhKeyPair(random),
      registrationId: registrationId ?? crypto.randomInt(1, 16381),
    };
    const spk = p.newDhKeyPair(random);
    this.signedPreKeyId = signedPreKeyId;
    this.signedPreKeys = { [signedPreKeyId]: spk };
    this.signedPreKeySignature = p.xeddsaSign(this.identity.keyPair.priv, p.encodePublicKey(spk.pub), random);
    this.oneTimePreKeys = {};
    for (let i = 0; i < oneTimePreKeys; i++) this.oneTimePreKeys[firstPreKeyId + i] = p.newDhKeyPair(random);
    this.sessions = new Map();
    // What this device received from computers, in arrival order.
    this.inbox = [];
  }

  get isPhone() { return this.deviceId === 'phone'; }

  identityKey() { return p.encodePublicKey(this.identity.keyPair.pub); }

  // The phone's signature over another device's identity key exactly as that device publishes it.
  signDevice(deviceKey) {
    if (!this.isPhone) throw new TypeError('only a phone signs devices');
    return p.signDeviceIdentity(this.identity.keyPair.priv, deviceKey, random);
  }

  // The entry of the user's device list as the service keeps it; its one-time prekeys are handed
  // out one per full fetch (rest/keys.js). `signer` is the user's phone for any other device.
  bundle(signer = null) {
    const spk = this.signedPreKeys[this.signedPreKeyId];
    const entry = {
      deviceId: this.deviceId,
      registrationId: this.identity.registrationId,
      identityKeyPublic: p.b64(this.identityKey()),
      signedPreKey: {
        keyId: this.signedPreKeyId,
        publicKey: p.b64(p.encodePublicKey(spk.pub)),
        signature: p.b64(this.signedPreKeySignature),
      },
      oneTimePreKeys: Object.entries(this.oneTimePreKeys).map(([id, pair]) => ({
        keyId: Number(id), publicKey: p.b64(p.encodePublicKey(pair.pub)),
      })),
    };
    if (signer) entry.phoneSignature = p.b64(signer.signDevice(this.identityKey()));
    return entry;
  }

  record(peerAddress) {
    let record = this.sessions.get(peerAddress);
    if (!record) {
      record = new p.SessionRecord();
      this.sessions.set(peerAddress, record);
    }
    return record;
  }

  hasSession(peerAddress) {
    const record = this.sessions.get(peerAddress);
    return Boolean(record && record.current);
  }

  // Starts a session from a computer's published keys: {identityKeyPublic, signedPreKey} and one
  // one-time prekey {keyId, publicKey} or none.
  startSession(peerAddress, published, oneTimePreKey) {
    const spk = published.signedPreKey;
    const state = p.initiateSession(this.identity, {
      identityKey: p.unb64(published.identityKeyPublic),
      signedPreKeyId: spk.keyId,
      signedPreKey: p.unb64(spk.publicKey),
      signedPreKeySignature: p.unb64(spk.signature),
      oneTimePreKeyId: oneTimePreKey ? oneTimePreKey.keyId : null,
      oneTimePreKey: oneTimePreKey ? p.unb64(oneTimePreKey.publicKey) : null,
    }, random);
    this.record(peerAddress).promote(state);
  }

  // Gives { envelope, type }: 3 until the peer has answered, 2 afterwards.
  encrypt(peerAddress, plaintext) {
    const envelope = p.sendEnvelope(this.record(peerAddress), Buffer.from(plaintext, 'utf8'));
    return { envelope, type: JSON.parse(envelope).type };
  }

  // Decrypts an envelope from a peer. A first message must carry `expectedIdentity` (base64 of the
  // peer's published identity key) when one is known, as a device checks who starts a session.
  // A failure leaves the session and the one-time prekeys as they were.
  decrypt(peerAddress, envelope, expectedIdentity = null) {
    if (typeof envelope !== 'string') throw new TypeError('content is not a text');
    const { type, body } = p.readEnvelope(envelope);
    const record = this.record(peerAddress);
    if (type === 3 && expectedIdentity !== null) {
      const header = p.preKeyHeaderFromJson(body);
      if (p.stateForBaseKey(record, header.baseKey) === null && p.b64(header.identityKey) !== expectedIdentity) {
        throw new p.E2eeException(`UntrustedDeviceException: ${peerAddress} is not the published device`);
      }
    }
    return p.receiveEnvelope(this, record, envelope, random).toString('utf8');
  }

  resetSession(peerAddress) {
    const record = this.sessions.get(peerAddress);
    if (record) record.archiveCurrent();
  }

  // Everything but the inbox, as JSON-safe values, for a world kept between runs.
  toSaved() {
    const pairs = (table) => Object.fromEntries(Object.entries(table).map(([id, pair]) => [id, p.b64(pair.priv)]));
    return {
      userId: this.userId,
      deviceId: this.deviceId,
      identityPriv: p.b64(this.identity.keyPair.priv),
      registrationId: this.identity.registrationId,
      signedPreKeyId: this.signedPreKeyId,
      signedPreKeys: pairs(this.signedPreKeys),
      signedPreKeySignature: p.b64(this.signedPreKeySignature),
      oneTimePreKeys: pairs(this.oneTimePreKeys),
      sessions: Object.fromEntries([...this.sessions].map(([address, record]) => [address, record.toJson()])),
      signed: Boolean(this.signed),
    };
  }

  static fromSaved(saved) {
    const device = new ScriptedDevice({
      userId: saved.userId,
      deviceId: saved.deviceId,
      identityPriv: p.unb64(saved.identityPriv),
      registrationId: saved.registrationId,
      signedPreKeyId: saved.signedPreKeyId,
      oneTimePreKeys: 0,
    });
    const pairs = (table) => Object.fromEntries(Object.entries(table || {})
      .map(([id, priv]) => [id, p.keyPairFromPrivate(p.unb64(priv))]));
    device.signedPreKeys = pairs(saved.signedPreKeys);
    device.signedPreKeySignature = p.unb64(saved.signedPreKeySignature);
    device.oneTimePreKeys = pairs(saved.oneTimePreKeys);
    for (const [address, json] of Object.entries(saved.sessions || {})) {
      device.sessions.set(address, p.SessionRecord.fromJson(json));
    }
    device.signed = Boolean(saved.signed);
    return device;
  }

  describe() {
    return {
      userId: this.userId,
      deviceId: this.deviceId,
      address: this.address,
      identityKey: p.b64(this.identityKey()),
      registrationId: this.identity.registrationId,
      signedPreKeyId: this.signedPreKeyId,
      oneTimePreKeyIds: Object.keys(this.oneTimePreKeys).map(Number),
      sessions: [...this.sessions.keys()].filter((a) => this.hasSession(a)),
    };
  }
}

module.exports = { ScriptedDevice };
