'use strict';
// The scripted devices against a computer played by a device of the protocol reference, driven
// through the control verbs as the C++ tests drive them.

const test = require('node:test');
const assert = require('node:assert/strict');

const { State } = require('../src/state');
const { handleControl } = require('../src/control');
const devices = require('../src/devices');
const relayLink = require('../src/relay_link');
const { ScriptedDevice } = require('../src/scripted_device');
const p = require('../src/e2ee/protocol');

function double() {
  const state = new State();
  const ctx = { state, faults: { reset() {} }, recorder: [], connections: {} };
  devices.attachDevices(ctx);
  const control = (verb, body = {}) => handleControl(verb, body, ctx);
  // A verb that must succeed gives its reply; a failure shows its status and error.
  const ok = async (verb, body) => {
    const out = await control(verb, body);
    assert.ok(!(out && out.status), `${verb}: ${JSON.stringify(out)}`);
    return out;
  };
  return { state, control, ok };
}

// The paired computer: publishes its bundle the way PUT /keys/device-bundle stores it.
function computer(state, { userId = 'u-me', deviceId = 'pc-1', publish = true } = {}) {
  const pc = new ScriptedDevice({ userId, deviceId, oneTimePreKeys: 3 });
  if (publish) {
    const b = pc.bundle();
    state.world.deviceBundle = { identityKeyPublic: b.identityKeyPublic, signedPreKey: b.signedPreKey,
      oneTimePreKeys: b.oneTimePreKeys };
    state.world.storedPreKeys = b.oneTimePreKeys.slice();
    state.world.preKeyCount = 3;
  }
  return pc;
}

// The computer's "message:send" payload for one device, its session set up from the served bundle.
function copyFor(state, pc, userId, deviceId, plaintext, extra = {}) {
  const address = p.deviceAddress(userId, deviceId);
  if (!pc.hasSession(address)) {
    const entry = state.world.deviceBundles[userId].find((b) => b.deviceId === deviceId);
    pc.startSession(address, entry, entry.oneTimePreKeys.shift());
  }
  const payload = { recipientId: userId, content: pc.encrypt(address, plaintext).envelope, clientTempId: 'pc-tmp-1', ...extra };
  if (deviceId !== 'phone') payload.recipientDeviceId = deviceId;
  return payload;
}

const readRow = (pc, row) => pc.decrypt(p.deviceAddress(row.senderId, row.senderDeviceId), row.content);
const typeOf = (row) => JSON.parse(row.content).type;

test('a contact phone and the computer talk both ways, whoever writes first', async () => {
  const { state, ok } = double();
  const pc = computer(state);
  await ok('deviceMake', { userId: 'u-bob' });
  await ok('deviceMake', { userId: 'u-carol' });

  // The computer writes first: both copies start the session until the phone answers.
  for (const text of ['one', 'two']) {
    const { ack } = await ok('deviceReceive', { payload: copyFor(state, pc, 'u-bob', 'phone', text, { mediaType: 'STICKER' }) });
    assert.deepEqual(Object.keys(ack.message), ['id', 'createdAt', 'deliveredAt']);
    assert.equal(ack.message.deliveredAt, ack.message.createdAt);
  }
  const { messages } = await ok('deviceInbox', { userId: 'u-bob' });
  assert.deepEqual(messages.map((m) => [m.event, m.plaintext, m.mediaType, m.clientTempId, m.from.deviceId]),
    [['message:send', 'one', 'STICKER', 'pc-tmp-1', 'pc-1'], ['message:send', 'two', 'STICKER', 'pc-tmp-1', 'pc-1']]);
  assert.notEqual(messages[0].id, messages[1].id);
  assert.ok(!('content' in messages[0]));

  const reply = await ok('deviceSend', { userId: 'u-bob', body: 'back' });
  assert.equal(reply.type, 2);
  assert.equal(readRow(pc, reply.row), 'back');

  // The phone writes first, from the computer's published keys and the service's first prekey.
  const first = await ok('deviceSend', { userId: 'u-carol', body: 'hi' });
  const second = await ok('deviceSend', { userId: 'u-carol', body: 'again' });
  assert.deepEqual([first.type, second.type], [3, 3]);
  assert.equal(JSON.parse(first.row.content).body.opk, 1);
  assert.equal(state.world.preKeyCount, 2);
  assert.deepEqual([readRow(pc, first.row), readRow(pc, second.row)], ['hi', 'again']);
  await ok('deviceReceive', { payload: copyFor(state, pc, 'u-carol', 'phone', 'answer') });
  const third = await ok('deviceSend', { userId: 'u-carol', body: 'after the answer' });
  assert.equal(third.type, 2);
  assert.equal(readRow(pc, third.row), 'after the answer');
  assert.equal((await ok('deviceInbox', { userId: 'u-carol', clear: true })).messages[0].plaintext, 'answer');
  assert.deepEqual((await ok('deviceInbox', { userId: 'u-carol' })).messages, []);
  assert.equal(first.delivered, false);
});

test('rows carry the plaintext forms and the fields the computer reads', async () => {
  const { state, ok } = double();
  const pc = computer(state);
  await ok('deviceMake', { userId: 'u-me' });
  await ok('deviceMake', { userId: 'u-bob' });
  await ok('deviceMake', { userId: 'u-bob', deviceId: 'laptop' });
  const at = '2026-03-01T10:00:00.000Z';
  const cases = [
    { name: 'bare', send: { userId: 'u-bob', body: 'hello', replyToId: 'm-0', viewOnce: true },
      plaintext: 'hello', row: { senderId: 'u-bob', viewOnce: true, replyToId: 'm-0' } },
    { name: 'media map as JSON', send: { userId: 'u-bob', mediaType: 'IMAGE', body: { mediaUrl: 'u', key: 'k' } },
      plaintext: '{"mediaUrl":"u","key":"k"}', row: { mediaType: 'IMAGE', viewOnce: false } },
    { name: 'device wrapper', send: { userId: 'u-bob', deviceId: 'laptop', wrap: 'zq_dev', messageId: 'canon-1', body: 'hey' },
      plaintext: '{"zq_dev":1,"id":"canon-1","body":"hey"}', row: { senderDeviceId: 'laptop' } },
    { name: 'group copy', send: { userId: 'u-bob', groupId: 'g1', groupMessageId: 'gm-9', body: 'all' },
      plaintext: 'all', row: { groupId: 'g1', groupMessageId: 'gm-9' } },
    { name: 'direct sync copy', send: { userId: 'u-me', wrap: 'zq_sync', to: 'u-bob', messageId: 'm-5', createdAt: at, body: 'sent on the phone' },
      plaintext: `{"zq_sync":1,"to":"u-bob","id":"m-5","at":"${at}","body":"sent on the phone"}`, row: { senderId: 'u-me', createdAt: at } },
    { name: 'group sync copy', send: { userId: 'u-me', wrap: 'zq_sync', groupId: 'g1', at, body: 'to the group' },
      plaintext: `{"zq_sync":1,"at":"${at}","body":"to the group"}`, row: { groupId: 'g1' } },
    { name: 'sync notice', send: { userId: 'u-me', wrap: 'zq_sync', kind: 'read', data: { otherUserId: 'u-bob', upTo: at } },
      plaintext: `{"zq_sync":1,"kind":"read","data":{"otherUserId":"u-bob","upTo":"${at}"}}`, row: { mediaType: 'SYNC' } },
    { name: 'exact plaintext', send: { userId: 'u-bob', plaintext: 'not {json', senderDeviceId: 'phone', id: 'r-1' },
      plaintext: 'not {json', row: { id: 'r-1', senderDeviceId: 'phone' } },
  ];
  for (const c of cases) {
    const { row, plaintext } = await ok('deviceSend', c.send);
    assert.equal(plaintext, c.plaintext, c.name);
    assert.equal(readRow(pc, row), c.plaintext, c.name);
    for (const [key, value] of Object.entries(c.row)) assert.deepEqual(row[key], value, `${c.name}: ${key}`);
    assert.equal(row.recipientDeviceId, 'pc-1', c.name);
    assert.equal(Object.keys(row).indexOf('content'), Object.keys(row).indexOf('recipientDeviceId') + 1, c.name);
    if (!c.send.deviceId && !c.send.senderDeviceId) assert.ok(!('senderDeviceId' in row), c.name);
  }
  // A wrapper without an id gets a fresh one; a direct sync copy needs its recipient.
  const { plaintext } = await ok('deviceSend', { userId: 'u-bob', deviceId: 'laptop', wrap: 'zq_dev', body: 'x' });
  assert.match(JSON.parse(plaintext).id, /^msg-\d+$/);
});

test('devices other than a phone carry their phone signature; phones head the list', async () => {
  const { state, ok, control } = double();
  assert.equal((await control('deviceMake', { userId: 'u-bob', deviceId: 'laptop' })).status, 409);
  await ok('deviceMake', { userId: 'u-bob', deviceId: 'tablet', signed: false });
  const phone = await ok('deviceMake', { userId: 'u-bob' });
  const laptop = await ok('deviceMake', { userId: 'u-bob', deviceId: 'laptop' });
  const list = state.world.deviceBundles['u-bob'];
  assert.deepEqual(list.map((b) => b.deviceId), ['phone', 'tablet', 'laptop']);
  const served = list[2];
  assert.equal(served.identityKeyPublic, laptop.identityKey);
  assert.ok(p.verifyDeviceIdentity(p.unb64(served.identityKeyPublic), p.unb64(phone.identityKey), p.unb64(served.phoneSignature)));
  // Signed over the key exactly as published: the raw 32 bytes do not verify.
  assert.ok(!p.verifyDeviceIdentity(p.unb64(served.identityKeyPublic).subarray(1), p.unb64(phone.identityKey),
    p.unb64(served.phoneSignature)));
  assert.ok(!('phoneSignature' in list[1]) && !('phoneSignature' in list[0]));
  assert.equal(list[0].registrationId, phone.registrationId);
  assert.ok(p.xeddsaVerify(p.unb64(phone.identityKey).subarray(1), p.unb64(list[0].signedPreKey.publicKey),
    p.unb64(list[0].signedPreKey.signature)));

  // A new phone replaces the old entry in place and signs the signed devices again (unless told not to).
  const signedBy = (key) => p.verifyDeviceIdentity(p.unb64(laptop.identityKey), p.unb64(key),
    p.unb64(state.world.deviceBundles['u-bob'][2].phoneSignature));
  const keptOld = await ok('deviceMake', { userId: 'u-bob', resign: false });
  assert.ok(signedBy(phone.identityKey) && !signedBy(keptOld.identityKey));
  const newPhone = await ok('deviceMake', { userId: 'u-bob' });
  assert.deepEqual(state.world.deviceBundles['u-bob'].map((b) => b.deviceId), ['phone', 'tablet', 'laptop']);
  assert.notEqual(newPhone.identityKey, phone.identityKey);
  assert.ok(signedBy(newPhone.identityKey) && !signedBy(phone.identityKey));
  assert.ok(!('phoneSignature' in state.world.deviceBundles['u-bob'][1]));
  assert.equal((await ok('devices')).devices.length, 3);
});

test('the own phone can be made from the identity a computer has pinned', async () => {
  const { ok, control } = double();
  const priv = Buffer.alloc(32, 7);
  const made = await ok('deviceMake', { userId: 'u-me', identityPriv: priv.toString('base64'), registrationId: 77 });
  assert.equal(made.identityKey, p.b64(p.encodePublicKey(p.keyPairFromPrivate(priv).pub)));
  assert.equal(made.registrationId, 77);
  for (const bad of [Buffer.alloc(31).toString('base64'), 'not base64!', 5]) {
    assert.equal((await control('deviceMake', { userId: 'u-me', identityPriv: bad })).status, 400, String(bad));
  }
});

test('scripted acknowledgements: refusals, silence, overrides, per device before any', async () => {
  const { state, ok, control } = double();
  const pc = computer(state);
  await ok('deviceMake', { userId: 'u-bob' });
  await ok('deviceMake', { userId: 'u-bob', deviceId: 'laptop' });
  await ok('deviceAcks', { acks: [{ message: { id: 'for-anyone' } }] });
  await ok('deviceAcks', { userId: 'u-bob', acks: [{ error: 'Blocked' }, { noAck: true }, { ack: null },
    { message: { id: 'lasting-1', deliveredAt: null } }, { error: 'Gone', deliver: true }] });
  const send = async (text, deviceId = 'phone') => (await ok('deviceReceive', { payload: copyFor(state, pc, 'u-bob', deviceId, text) }));
  assert.deepEqual(await send('refused'), { ack: { error: 'Blocked' } });
  assert.deepEqual(await send('unanswered'), { noAck: true });
  assert.deepEqual(await send('null ack'), { ack: null });
  const overridden = await send('overridden');
  assert.equal(overridden.ack.message.id, 'lasting-1');
  assert.equal(overridden.ack.message.deliveredAt, null);
  assert.deepEqual(await send('refused but delivered'), { ack: { error: 'Gone' } });
  assert.equal((await send('to the laptop', 'laptop')).ack.message.id, 'for-anyone');
  assert.match((await send('default')).ack.message.id, /^msg-\d+$/);

  // Refused and unanswered copies never reached the phone; the session still reads what follows.
  const { messages } = await ok('deviceInbox', { userId: 'u-bob' });
  assert.deepEqual(messages.map((m) => m.plaintext), ['null ack', 'overridden', 'refused but delivered', 'default']);
  assert.equal(messages[1].id, 'lasting-1');

  // A copy for a device nobody scripted still gets the service's acknowledgement.
  state.world.deviceBundles['u-dan'] = [new ScriptedDevice({ userId: 'u-dan' }).bundle()];
  assert.equal((await ok('deviceReceive', { payload: copyFor(state, pc, 'u-dan', 'phone', 'x') })).ack.message.deliveredAt, null);

  for (const bad of [{}, { acks: [{}] }, { acks: [{ error: 5 }] }, { acks: [{ noAck: 1 }] }, { acks: [{ error: 'a', ack: 1 }] }]) {
    assert.equal((await control('deviceAcks', bad)).status, 400, JSON.stringify(bad));
  }
  assert.deepEqual((await ok('deviceReceive', { payload: 'nope' })).ack, { error: 'Invalid payload' });
});

test('a first message under a foreign identity is refused and leaves the prekey for the real computer', async () => {
  const { state, ok } = double();
  const pc = computer(state);
  const impostor = computer(state, { publish: false });
  await ok('deviceMake', { userId: 'u-bob', oneTimePreKeys: 1 });
  const entry = state.world.deviceBundles['u-bob'][0];
  const opk = entry.oneTimePreKeys[0];
  impostor.startSession('u-bob', entry, opk);
  pc.startSession('u-bob', entry, opk);
  await ok('deviceReceive', { payload: { recipientId: 'u-bob', content: impostor.encrypt('u-bob', 'fake').envelope } });
  await ok('deviceReceive', { payload: { recipientId: 'u-bob', content: pc.encrypt('u-bob', 'real').envelope } });
  await ok('deviceReceive', { payload: { recipientId: 'u-bob', content: '{"v":1}' } });
  const { messages } = await ok('deviceInbox', { userId: 'u-bob' });
  assert.match(messages[0].error, /^UntrustedDeviceException: u-me:pc-1 /);
  assert.equal(messages[1].plaintext, 'real');
  assert.equal(messages[2].error, 'NoSessionException: message from an older Brindlewik version');
  assert.deepEqual((await ok('devices')).devices[0].oneTimePreKeyIds, []);
});

test('session resets from either side start a new session', async () => {
  const { state, ok } = double();
  const pc = computer(state);
  await ok('deviceMake', { userId: 'u-bob' });
  await ok('deviceMake', { userId: 'u-bob', deviceId: 'laptop' });
  const first = await ok('deviceSend', { userId: 'u-bob', body: 'one' });
  readRow(pc, first.row);

  // The computer asks the phone to start over.
  await ok('deviceReceive', { event: 'session:reset-request', payload: { recipientId: 'u-bob' } });
  const after = await ok('deviceSend', { userId: 'u-bob', body: 'two' });
  assert.equal(after.type, 3);
  assert.notEqual(JSON.parse(after.row.content).body.ek, JSON.parse(first.row.content).body.ek);
  assert.equal(readRow(pc, after.row), 'two');
  assert.deepEqual((await ok('deviceInbox', { userId: 'u-bob' })).messages,
    [{ event: 'session:reset-request', from: { userId: 'u-me', deviceId: 'pc-1' }, recipientId: 'u-bob' }]);

  // The laptop asks the computer; without a relay the reply carries the payload for the test to hand on.
  await ok('deviceSend', { userId: 'u-bob', deviceId: 'laptop', body: 'x' });
  const asked = await ok('deviceResetRequest', { userId: 'u-bob', deviceId: 'laptop' });
  assert.deepEqual(asked, { payload: { recipientDeviceId: 'pc-1', userId: 'u-bob', deviceId: 'laptop' }, delivered: false });
  assert.equal((await ok('deviceSend', { userId: 'u-bob', deviceId: 'laptop', body: 'y' })).type, 3);
  const resend = await ok('deviceResendRequest', { userId: 'u-bob', messageId: 'm-1', groupId: 'g1' });
  assert.deepEqual(resend.payload, { userId: 'u-bob', messageId: 'm-1', groupId: 'g1' });
});

test('the relay gets the handlers, the rows, the events and the session requests', async (t) => {
  const seen = { handlers: {}, rows: [], emitted: [] };
  let connected = true;
  relayLink.use({
    onPcEvent: (event, handler) => { seen.handlers[event] = handler; },
    deliverRow: (pcDeviceId, row) => seen.rows.push([pcDeviceId, row]),
    emitToPc: async (pcDeviceId, event, payload, options) => {
      if (!connected) throw new Error('not connected');
      seen.emitted.push([pcDeviceId, event, payload, options]);
      return options && options.ack ? [{ ids: payload.map((i) => i.id) }] : undefined;
    },
  });
  t.after(() => relayLink.use(null));
  const { state, ok, control } = double();
  const pc = computer(state, { deviceId: 'sid-1' });
  state.world.pcDevices = { 'tok-1': 'sid-1' };
  await ok('deviceMake', { userId: 'u-bob' });
  assert.deepEqual(Object.keys(seen.handlers).sort(),
    ['message:resend', 'message:resend-unavailable', 'message:send', 'session:reset-request']);

  const sent = await ok('deviceSend', { userId: 'u-bob', body: 'over the relay' });
  assert.equal(sent.delivered, true);
  assert.deepEqual(seen.rows, [['sid-1', sent.row]]);

  // The computer's copy reaches the handler as the relay hands it over.
  const who = { token: 'tok-1', userId: 'u-me', deviceId: 'sid-1' };
  const ack = await seen.handlers['message:send'](who, copyFor(state, pc, 'u-bob', 'phone', 'hello'));
  assert.ok(ack.message.id);
  assert.deepEqual(await seen.handlers['message:resend'](who, copyFor(state, pc, 'u-bob', 'phone', 'again', { messageId: 'm-3' })), { ok: true });
  assert.equal(seen.handlers['message:resend-unavailable'](who, { recipientId: 'u-bob', messageId: 'm-4' }), undefined);
  const inbox = (await ok('deviceInbox', { userId: 'u-bob' })).messages;
  assert.deepEqual(inbox.map((m) => [m.event, m.plaintext ?? m.messageId, m.from.deviceId]),
    [['message:send', 'hello', 'sid-1'], ['message:resend', 'again', 'sid-1'], ['message:resend-unavailable', 'm-4', 'sid-1']]);

  // Silence is an acknowledgement that never comes.
  await ok('deviceAcks', { acks: [{ noAck: true }] });
  const silent = seen.handlers['message:send'](who, copyFor(state, pc, 'u-bob', 'phone', 'lost'));
  let settled = false;
  silent.then(() => { settled = true; });
  await new Promise((resolve) => setImmediate(resolve));
  assert.equal(settled, false);

  const events = await ok('deviceEvents', { items: [{ type: 'delivered', payload: { to: 'u-bob', items: [{ id: 'm-1' }] } },
    { id: 'e-2', type: 'call', at: '2026-03-01T10:00:00.000Z' }] });
  assert.deepEqual(events.items.map((i) => Object.keys(i)), [['id', 'type', 'payload', 'at'], ['id', 'type', 'payload', 'at']]);
  assert.deepEqual(events.ack, [{ ids: [events.items[0].id, 'e-2'] }]);
  assert.deepEqual(events.items[1].payload, {});
  await ok('deviceResendRequest', { userId: 'u-bob', deviceId: 'laptop', messageId: 'm-1' });
  assert.deepEqual(seen.emitted.slice(1).map((e) => [e[0], e[1], e[2]]),
    [['sid-1', 'message:resend-request', { userId: 'u-bob', messageId: 'm-1', deviceId: 'laptop' }]]);

  connected = false;
  const refused = await control('deviceEvents', { items: [{ type: 'call' }] });
  assert.equal(refused.status, 409);
  assert.equal((await control('deviceEvents', { items: [{ payload: {} }] })).status, 400);
});

test('a reset of the double forgets every device and its inbox', async () => {
  const { ok, control } = double();
  await ok('deviceMake', { userId: 'u-bob' });
  await ok('deviceAcks', { acks: [{ error: 'x' }] });
  await ok('reset');
  assert.deepEqual((await ok('devices')).devices, []);
  assert.equal((await control('deviceInbox', { userId: 'u-bob' })).status, 404);
  assert.equal((await control('deviceSend', { userId: 'u-bob', body: 'x' })).status, 404);
  await ok('deviceMake', { userId: 'u-bob' });
  assert.equal((await control('deviceSend', { userId: 'u-bob', body: 'x' })).status, 409);
});

test('a computer paired again under the same device id gets a new session', async () => {
  const { state, ok } = double();
  const before = computer(state);
  await ok('deviceMake', { userId: 'u-me' });
  const first = await ok('deviceSend', { userId: 'u-me', body: 'to the old keys' });
  assert.equal(readRow(before, first.row), 'to the old keys');
  await ok('deviceReceive', { payload: copyFor(state, before, 'u-me', 'phone', 'answer') });
  assert.equal((await ok('deviceSend', { userId: 'u-me', body: 'still old' })).type, 2);

  const after = computer(state);
  const next = await ok('deviceSend', { userId: 'u-me', body: 'to the new keys' });
  assert.equal(next.type, 3);
  assert.equal(readRow(after, next.row), 'to the new keys');
  assert.equal((await ok('deviceSend', { userId: 'u-me' })).plaintext, '');
});
