'use strict';
// Scripted devices: the user's own phone and other users' phones and computers, as the computer
// meets them through the relay. They publish their bundles (other devices signed by their user's
// phone), answer the computer's "message:send" and "message:resend" with the service's
// acknowledgement or a scripted one, decrypt what the computer sent them into an inbox, and send
// the computer rows, event batches and session requests. Written from the design with the
// independent protocol reference; the devices of a world go with it at a reset.

const { ME } = require('./state');
const { ScriptedDevice } = require('./scripted_device');
const relay = require('./relay_link');
const p = require('./e2ee/protocol');

class VerbError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

// A scripted answer that never comes, for the computer's time-outs.
const NO_ACK = Symbol('no acknowledgement');

const text = (v) => typeof v === 'string';
const isMap = (v) => typeof v === 'object' && v !== null && !Array.isArray(v);
const nowIso = () => new Date().toISOString();

// The devices of one world; a reset makes a new world and so drops them.
const scenes = new WeakMap();
function sceneOf(state) {
  let scene = scenes.get(state.world);
  if (!scene) {
    scene = { devices: new Map(), acks: new Map(), anyAcks: [] };
    scenes.set(state.world, scene);
  }
  return scene;
}

let attachedState = null;

function deviceOf(state, userId, deviceId) {
  const device = sceneOf(state).devices.get(p.deviceAddress(userId, deviceId || 'phone'));
  if (!device) throw new VerbError(404, `no scripted device ${userId}/${deviceId || 'phone'}`);
  return device;
}

// Puts the device's bundle into the service's device list: a phone first, others in creation order.
function publish(state, device, signer) {
  const list = state.world.deviceBundles[device.userId] || (state.world.deviceBundles[device.userId] = []);
  const entry = device.bundle(signer);
  const at = list.findIndex((b) => b.deviceId === device.deviceId);
  if (at >= 0) list[at] = entry;
  else if (device.isPhone) list.unshift(entry);
  else list.push(entry);
}

function makeDevice(state, body) {
  if (!text(body.userId) || body.userId === '') throw new VerbError(400, 'deviceMake needs a userId');
  const deviceId = body.deviceId || 'phone';
  if (!text(deviceId) || deviceId.includes(':')) throw new VerbError(400, 'bad deviceId');
  let identityPriv = null;
  if (body.identityPriv !== undefined) {
    identityPriv = text(body.identityPriv) ? p.unb64(body.identityPriv) : null;
    if (!identityPriv || identityPriv.length !== 32) throw new VerbError(400, 'identityPriv must be 32 bytes in base64');
  }
  const scene = sceneOf(state);
  let signer = null;
  if (deviceId !== 'phone' && body.signed !== false) {
    signer = scene.devices.get(body.userId);
    if (!signer) throw new VerbError(409, `make the phone of ${body.userId} first, or pass "signed": false`);
  }
  const device = new ScriptedDevice({
    userId: body.userId,
    deviceId,
    identityPriv,
    registrationId: Number.isSafeInteger(body.registrationId) ? body.registrationId : null,
    signedPreKeyId: Number.isSafeInteger(body.signedPreKeyId) ? body.signedPreKeyId : 1,
    oneTimePreKeys: Number.isSafeInteger(body.oneTimePreKeys) ? body.oneTimePreKeys : 5,
    firstPreKeyId: Number.isSafeInteger(body.firstPreKeyId) ? body.firstPreKeyId : 1,
  });
  device.signed = signer !== null;
  scene.devices.set(device.address, device);
  if (body.publish !== false) {
    publish(state, device, signer);
    // A new phone signs the user's other devices again, as a phone does once it is set up.
    if (device.isPhone && body.resign !== false) {
      for (const other of scene.devices.values()) {
        if (other.userId === device.userId && other.signed) publish(state, other, device);
      }
    }
  }
  return device;
}

// The computer a device writes to: the own user's paired computer unless the test names one.
function pcOf(state, given) {
  const world = state.world;
  const named = isMap(given) ? given : {};
  let deviceId = named.deviceId;
  if (!text(deviceId)) {
    const paired = Object.values(world.pcDevices || {});
    deviceId = paired.length === 1 ? paired[0] : 'pc-1';
  }
  return { userId: text(named.userId) ? named.userId : ME, deviceId };
}

// The computer's keys as the service hands them to a device: its last published bundle and the
// first one-time prekey the service still holds, which is taken out.
function startSessionWithPc(state, device, pcAddress, noPrekey) {
  const published = state.world.deviceBundle;
  if (!isMap(published)) throw new VerbError(409, 'the computer has published no keys');
  let oneTimePreKey = null;
  if (!noPrekey && Array.isArray(state.world.storedPreKeys) && state.world.storedPreKeys.length > 0) {
    oneTimePreKey = state.world.storedPreKeys.shift();
    state.world.preKeyCount = state.world.storedPreKeys.length;
  }
  device.startSession(pcAddress, published, oneTimePreKey);
}

// The text a device encrypts: the bare content, the "zq_dev" wrapper of a copy for a device other
// than a phone, or the own phone's "zq_sync" copy or notice.
function plaintextOf(body, row, newId) {
  if (text(body.plaintext)) return body.plaintext;
  if (body.wrap === 'zq_sync' && text(body.kind)) {
    return JSON.stringify({ zq_sync: 1, kind: body.kind, data: isMap(body.data) ? body.data : {} });
  }
  let content = '';
  if (body.body !== undefined) content = text(body.body) ? body.body : JSON.stringify(body.body);
  switch (body.wrap ?? null) {
    case null:
      return content;
    case 'zq_dev':
      return JSON.stringify({ zq_dev: 1, id: text(body.messageId) ? body.messageId : newId(), body: content });
    case 'zq_sync': {
      if (row.groupId !== undefined) {
        return JSON.stringify({ zq_sync: 1, ...(text(body.at) ? { at: body.at } : {}), body: content });
      }
      if (!text(body.to)) throw new VerbError(400, 'a direct "zq_sync" copy needs "to"');
      return JSON.stringify({
        zq_sync: 1, to: body.to, id: text(body.messageId) ? body.messageId : newId(),
        at: text(body.at) ? body.at : row.createdAt, body: content,
      });
    }
    default:
      throw new VerbError(400, `unknown wrap ${body.wrap}`);
  }
}

// One relay row from a device to the computer, in the fields the computer reads.
function sendRow(state, body) {
  const device = deviceOf(state, body.userId, body.deviceId);
  const pc = pcOf(state, body.pc);
  const pcAddress = p.deviceAddress(pc.userId, pc.deviceId);
  const group = text(body.groupId);
  const row = { id: text(body.id) ? body.id : state.newId('row-'), senderId: device.userId };
  if (body.senderDeviceId !== undefined) {
    if (body.senderDeviceId !== null) row.senderDeviceId = body.senderDeviceId;
  } else if (!device.isPhone) {
    row.senderDeviceId = device.deviceId;
  }
  row.recipientId = pc.userId;
  row.recipientDeviceId = pc.deviceId;
  if (group) {
    row.groupId = body.groupId;
    row.groupMessageId = text(body.groupMessageId) ? body.groupMessageId : state.newId('gm-');
  }
  const notice = body.wrap === 'zq_sync' && text(body.kind);
  const mediaType = body.mediaType !== undefined ? body.mediaType : (notice ? 'SYNC' : null);
  if (mediaType !== null) row.mediaType = mediaType;
  row.createdAt = text(body.createdAt) ? body.createdAt : nowIso();
  row.viewOnce = body.viewOnce === true;
  if (text(body.replyToId)) row.replyToId = body.replyToId;

  const plaintext = plaintextOf(body, row, () => state.newId('msg-'));
  // A computer paired again under the same device id has new keys: the old session is no use.
  const current = device.record(pcAddress).current;
  const published = state.world.deviceBundle;
  if (!current || (isMap(published) && current.remoteIdentity !== published.identityKeyPublic)) {
    startSessionWithPc(state, device, pcAddress, body.noPrekey === true);
  }
  const { envelope, type } = device.encrypt(pcAddress, plaintext);
  // The content goes after the ids, as the relay lists a row.
  const out = {};
  for (const [key, value] of Object.entries(row)) {
    out[key] = value;
    if (key === 'recipientDeviceId') out.content = envelope;
  }
  const delivered = body.deliver === false ? false : relay.deliverRow(pc.deviceId, out);
  return { row: out, plaintext, type, delivered };
}

// Scripted answers to the computer's copies, per addressed device first, then for any device.
const ACK_KINDS = ['error', 'noAck', 'message', 'ack'];
function scriptAcks(state, body) {
  if (!Array.isArray(body.acks)) throw new VerbError(400, 'deviceAcks needs "acks", a list');
  for (const a of body.acks) {
    const kinds = isMap(a) ? ACK_KINDS.filter((k) => k in a) : [];
    if (kinds.length !== 1 || ('error' in a && !text(a.error)) || ('message' in a && !isMap(a.message))
        || ('noAck' in a && a.noAck !== true)) {
      throw new VerbError(400, 'an ack is {"error": text}, {"noAck": true}, {"message": {...}} or {"ack": value}');
    }
  }
  const scene = sceneOf(state);
  if (!text(body.userId)) {
    scene.anyAcks.push(...body.acks);
  } else {
    const address = p.deviceAddress(body.userId, body.deviceId || 'phone');
    if (!scene.acks.has(address)) scene.acks.set(address, []);
    scene.acks.get(address).push(...body.acks);
  }
  return { ok: true };
}

function takeAck(scene, address) {
  const own = scene.acks.get(address);
  if (own && own.length > 0) return own.shift();
  return scene.anyAcks.length > 0 ? scene.anyAcks.shift() : null;
}

// A copy the computer sent ("message:send" or "message:resend"): the acknowledgement, after the
// addressed device (when it is scripted) has decrypted it into its inbox. A refused or unanswered
// copy does not reach the device unless the script says "deliver": true.
function receiveCopy(state, event, pc, payload) {
  if (!isMap(payload) || !text(payload.recipientId)) return { error: 'Invalid payload' };
  const deviceId = text(payload.recipientDeviceId) ? payload.recipientDeviceId : 'phone';
  const address = p.deviceAddress(payload.recipientId, deviceId);
  const scene = sceneOf(state);
  const device = scene.devices.get(address) || null;
  const script = takeAck(scene, address);
  const at = nowIso();
  let ack;
  if (script && 'error' in script) ack = { error: script.error };
  else if (script && script.noAck) ack = NO_ACK;
  else if (script && 'ack' in script) ack = script.ack;
  else if (event === 'message:resend') ack = { ok: true, ...(script ? script.message : {}) };
  else {
    ack = { message: { id: state.newId('msg-'), createdAt: at, deliveredAt: device ? at : null,
      ...(script ? script.message : {}) } };
  }
  const refused = ack === NO_ACK || (isMap(ack) && 'error' in ack);
  if (device && (!refused || (script && script.deliver === true))) {
    const from = { userId: pc.userId, deviceId: pc.deviceId };
    const fromAddress = p.deviceAddress(pc.userId, pc.deviceId);
    const { content, ...fields } = payload;
    const entry = { event, from, ...fields };
    try {
      const published = pc.userId === ME && isMap(state.world.deviceBundle)
        ? state.world.deviceBundle.identityKeyPublic : null;
      entry.plaintext = device.decrypt(fromAddress, content, published);
    } catch (e) {
      entry.error = e.message;
    }
    if (isMap(ack) && isMap(ack.message)) {
      entry.id = ack.message.id;
      entry.createdAt = ack.message.createdAt;
    }
    device.inbox.push(entry);
  }
  return ack;
}

// The computer's notices to a device, kept in its inbox; a reset request also archives the
// device's session with the computer, so its next row starts a new one.
function receiveNotice(state, event, pc, payload) {
  if (!isMap(payload) || !text(payload.recipientId)) return undefined;
  const deviceId = text(payload.recipientDeviceId) ? payload.recipientDeviceId : 'phone';
  const device = sceneOf(state).devices.get(p.deviceAddress(payload.recipientId, deviceId));
  if (!device) return undefined;
  if (event === 'session:reset-request') device.resetSession(p.deviceAddress(pc.userId, pc.deviceId));
  device.inbox.push({ event, from: { userId: pc.userId, deviceId: pc.deviceId }, ...payload });
  return undefined;
}

function pcOfSocket(pc) {
  return { userId: pc && text(pc.userId) ? pc.userId : ME, deviceId: pc && text(pc.deviceId) ? pc.deviceId : 'pc-1' };
}

function copyHandler(event) {
  return (pc, payload) => {
    if (!attachedState) return { error: 'devices not attached' };
    const ack = receiveCopy(attachedState, event, pcOfSocket(pc), payload);
    return ack === NO_ACK ? new Promise(() => {}) : ack;
  };
}
function noticeHandler(event) {
  return (pc, payload) => (attachedState ? receiveNotice(attachedState, event, pcOfSocket(pc), payload) : undefined);
}

relay.onPcEvent('message:send', copyHandler('message:send'));
relay.onPcEvent('message:resend', copyHandler('message:resend'));
relay.onPcEvent('message:resend-unavailable', noticeHandler('message:resend-unavailable'));
relay.onPcEvent('session:reset-request', noticeHandler('session:reset-request'));

// The relay calls the handlers without the double's context: main.js hands it over once.
function attachDevices(ctx) {
  attachedState = ctx.state;
}

// `deliver` false (the body's "deliver") keeps it from the relay, as deviceSend does.
async function toPc(pcDeviceId, event, payload, options, deliver = true) {
  if (deliver === false || !relay.attached()) return { delivered: false };
  try {
    const args = await relay.emitToPc(pcDeviceId, event, payload, options);
    return options && options.ack ? { delivered: true, ack: args } : { delivered: true };
  } catch (e) {
    throw new VerbError(409, `computer ${pcDeviceId}: ${e.message}`);
  }
}

// An event batch for the computer: items {id, type, payload, at}; the reply holds the computer's
// acknowledgement (its arguments) when the relay is there. With "raw" the items go out exactly as
// given, so a test can send items of the wrong shape.
async function sendEvents(state, body) {
  if (!Array.isArray(body.items)) throw new VerbError(400, 'deviceEvents needs "items", a list');
  const items = body.raw === true ? body.items : body.items.map((item) => {
    if (!isMap(item) || !text(item.type)) throw new VerbError(400, 'an event item needs a text "type"');
    return { id: text(item.id) ? item.id : state.newId('ev-'), type: item.type,
      payload: isMap(item.payload) ? item.payload : {}, at: text(item.at) ? item.at : nowIso() };
  });
  const pc = pcOf(state, body.pc);
  return { items, ...(await toPc(pc.deviceId, 'events', items, { ack: true, timeoutMs: 10000 }, body.deliver)) };
}

async function resendRequest(state, body) {
  if (!text(body.userId) || !text(body.messageId)) throw new VerbError(400, 'a resend request needs userId and messageId');
  const deviceId = body.deviceId || 'phone';
  const payload = { userId: body.userId, messageId: body.messageId };
  if (text(body.groupId)) payload.groupId = body.groupId;
  if (deviceId !== 'phone') payload.deviceId = deviceId;
  const pc = pcOf(state, body.pc);
  return { payload, ...(await toPc(pc.deviceId, 'message:resend-request', payload, undefined, body.deliver)) };
}

// A device asks the computer to start their session over; it drops its own side first.
async function resetRequest(state, body) {
  if (!text(body.userId)) throw new VerbError(400, 'a reset request needs userId');
  const deviceId = body.deviceId || 'phone';
  const pc = pcOf(state, body.pc);
  const device = sceneOf(state).devices.get(p.deviceAddress(body.userId, deviceId));
  if (device && body.archive !== false) device.resetSession(p.deviceAddress(pc.userId, pc.deviceId));
  const payload = { recipientDeviceId: pc.deviceId, userId: body.userId };
  if (deviceId !== 'phone') payload.deviceId = deviceId;
  return { payload, ...(await toPc(pc.deviceId, 'session:reset-request', payload, undefined, body.deliver)) };
}

function guard(fn) {
  return async (body, ctx) => {
    if (!attachedState) attachDevices(ctx);
    try {
      return await fn(ctx.state, isMap(body) ? body : {});
    } catch (e) {
      if (e instanceof VerbError) return { status: e.status, json: { error: e.message } };
      if (e instanceof TypeError || e instanceof SyntaxError || e instanceof p.E2eeException) {
        return { status: 400, json: { error: e.message } };
      }
      throw e;
    }
  };
}

// The devices of the world as JSON-safe values, and back (a world kept between runs).
function saveDevices(state) {
  return [...sceneOf(state).devices.values()].map((d) => d.toSaved());
}
function restoreDevices(state, saved) {
  const scene = sceneOf(state);
  for (const entry of saved || []) {
    const device = ScriptedDevice.fromSaved(entry);
    scene.devices.set(device.address, device);
  }
}

// The safety number `userId`'s phone shows for its chat with `otherUserId`, from both users'
// published phone identity keys, by the protocol reference.
function safetyNumberOf(state, body) {
  if (!text(body.userId) || !text(body.otherUserId)) throw new VerbError(400, 'safetyNumber needs userId and otherUserId');
  const phoneKey = (userId) => {
    const phone = (state.world.deviceBundles[userId] || []).find((b) => b.deviceId === 'phone');
    if (!phone) throw new VerbError(404, `${userId} has published no phone keys`);
    return p.unb64(phone.identityKeyPublic);
  };
  const digits = p.safetyNumber(Buffer.from(body.userId), phoneKey(body.userId),
    Buffer.from(body.otherUserId), phoneKey(body.otherUserId));
  return { digits };
}

const controlVerbs = {
  safetyNumber: guard(safetyNumberOf),
  deviceMake: guard((state, body) => makeDevice(state, body).describe()),
  devices: guard((state) => ({ devices: [...sceneOf(state).devices.values()].map((d) => d.describe()) })),
  deviceSend: guard(sendRow),
  deviceInbox: guard((state, body) => {
    const device = deviceOf(state, body.userId, body.deviceId);
    const messages = device.inbox.slice();
    if (body.clear) device.inbox.length = 0;
    return { messages };
  }),
  deviceAcks: guard(scriptAcks),
  deviceReceive: guard((state, body) => {
    const event = body.event || 'message:send';
    if (!['message:send', 'message:resend', 'message:resend-unavailable', 'session:reset-request'].includes(event)) {
      throw new VerbError(400, `unknown event ${event}`);
    }
    const pc = pcOf(state, body.pc);
    const ack = event.startsWith('message:resend-') || event === 'session:reset-request'
      ? receiveNotice(state, event, pc, body.payload) : receiveCopy(state, event, pc, body.payload);
    return ack === NO_ACK ? { noAck: true } : { ack: ack ?? null };
  }),
  deviceEvents: guard(sendEvents),
  deviceResendRequest: guard(resendRequest),
  deviceResetRequest: guard(resetRequest),
};

module.exports = {
  controlVerbs, attachDevices, makeDevice, sendRow, receiveCopy, receiveNotice, saveDevices, restoreDevices, NO_ACK,
};
