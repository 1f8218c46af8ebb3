'use strict';
// Presence answered from the world and pushed to subscribed computers, and the safety number a
// phone shows, through the control verbs as the C++ tests drive them.

const test = require('node:test');
const assert = require('node:assert/strict');

const { State } = require('../src/state');
const { handleControl } = require('../src/control');
const devices = require('../src/devices');
const presence = require('../src/presence');
const relayLink = require('../src/relay_link');
const p = require('../src/e2ee/protocol');

function double(t) {
  const seen = { handlers: {}, emitted: [] };
  const connected = new Set(['pc-1', 'pc-2']);
  relayLink.use({
    onPcEvent: (event, handler) => { seen.handlers[event] = handler; },
    deliverRow: () => {},
    emitToPc: async (deviceId, event, payload) => {
      if (!connected.has(deviceId)) throw new Error('not connected');
      seen.emitted.push([deviceId, event, payload]);
    },
  });
  t.after(() => relayLink.use(null));
  const state = new State();
  const ctx = { state, faults: { reset() {} }, recorder: [], connections: {} };
  devices.attachDevices(ctx);
  presence.attachPresence(ctx);
  const control = (verb, body = {}) => handleControl(verb, body, ctx);
  const pc = (deviceId) => ({ token: 't', userId: 'u-me', deviceId });
  return { state, control, seen, connected, pc };
}

test('a subscriber is answered from the world, then gets the changes until it unsubscribes', async (t) => {
  const { state, control, seen, pc } = double(t);
  state.seed({ users: { 'u-bob': { id: 'u-bob', lastSeenAt: '2026-03-01T08:00:00.000Z' } } });
  await seen.handlers['presence:subscribe'](pc('pc-1'), { userId: 'u-bob' });
  assert.deepEqual(seen.emitted, [['pc-1', 'presence:changed',
    { userId: 'u-bob', online: false, lastSeenAt: '2026-03-01T08:00:00.000Z' }]]);

  // Only subscribed computers hear of a change; a second subscribe does not make a second entry.
  seen.emitted.length = 0;
  await seen.handlers['presence:subscribe'](pc('pc-1'), { userId: 'u-bob' });
  seen.emitted.length = 0;
  assert.deepEqual(await control('presence', { userId: 'u-bob', online: true }), { pushed: ['pc-1'] });
  assert.deepEqual(await control('presence', { userId: 'u-ann', online: true }), { pushed: [] });
  assert.deepEqual(seen.emitted, [['pc-1', 'presence:changed',
    { userId: 'u-bob', online: true, lastSeenAt: '2026-03-01T08:00:00.000Z' }]]);

  seen.handlers['presence:unsubscribe'](pc('pc-1'), { userId: 'u-bob' });
  seen.emitted.length = 0;
  assert.deepEqual(await control('presence', { userId: 'u-bob', online: false, lastSeenAt: '2026-03-01T09:00:00.000Z' }),
    { pushed: [] });
  assert.deepEqual(seen.emitted, []);
  assert.deepEqual((await control('presenceSubscribers')).subscribers, { 'u-bob': [], 'u-ann': [] });
});

test('a user who hides last seen is told without lastSeenAt; a gone computer is skipped', async (t) => {
  const { state, control, seen, connected, pc } = double(t);
  state.seed({ users: { 'u-ann': { id: 'u-ann', showLastSeen: false, lastSeenAt: '2026-03-01T08:00:00.000Z' } } });
  await seen.handlers['presence:subscribe'](pc('pc-1'), { userId: 'u-ann' });
  await seen.handlers['presence:subscribe'](pc('pc-2'), { userId: 'u-ann' });
  assert.deepEqual(seen.emitted.map((e) => e[2]), [{ userId: 'u-ann', online: false }, { userId: 'u-ann', online: false }]);
  connected.delete('pc-2');
  seen.emitted.length = 0;
  await control('presence', { userId: 'u-ann', online: false, lastSeenAt: '2026-03-02T08:00:00.000Z' });
  assert.deepEqual(seen.emitted, [['pc-1', 'presence:changed', { userId: 'u-ann', online: false }]]);
  assert.equal((await control('presence', {})).status, 400);
});

test('the safety number is the reference over both published phone keys, and a new phone changes it', async (t) => {
  const { control } = double(t);
  const me = await control('deviceMake', { userId: 'u-me' });
  const bob = await control('deviceMake', { userId: 'u-bob' });
  const key = (d) => p.unb64(d.identityKey);
  const { digits } = await control('safetyNumber', { userId: 'u-me', otherUserId: 'u-bob' });
  assert.match(digits, /^\d{60}$/);
  assert.equal(digits, p.safetyNumber(Buffer.from('u-me'), key(me), Buffer.from('u-bob'), key(bob)));
  // Both phones show the same number.
  assert.equal((await control('safetyNumber', { userId: 'u-bob', otherUserId: 'u-me' })).digits, digits);
  await control('deviceMake', { userId: 'u-bob' });
  assert.notEqual((await control('safetyNumber', { userId: 'u-me', otherUserId: 'u-bob' })).digits, digits);
  assert.equal((await control('safetyNumber', { userId: 'u-me', otherUserId: 'u-nobody' })).status, 404);
});
