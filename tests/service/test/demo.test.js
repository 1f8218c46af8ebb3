'use strict';
// The demo world of the local run: seeded once, history written to a computer the phone linked,
// live messages after it, and everything kept in its state file across a restart of the double.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const crypto = require('node:crypto');

const { State, ME } = require('../src/state');
const { handleControl } = require('../src/control');
const devices = require('../src/devices');
const relayLink = require('../src/relay_link');
const { Demo, CONTACTS, GROUPS, HISTORY, LIVE } = require('../src/demo');
const { ScriptedDevice } = require('../src/scripted_device');
const mediaBlob = require('../src/media_blob');
const p = require('../src/e2ee/protocol');

// Rows the scripted devices hand to the relay, per computer.
const delivered = [];
relayLink.use({ onPcEvent() {}, isAttached: () => true, deliverRow: (deviceId, row) => delivered.push({ deviceId, row }) });

function start(file) {
  const state = new State();
  const demo = new Demo(state, file);
  const ctx = { state, faults: { reset() {} }, recorder: [], connections: {}, demo };
  devices.attachDevices(ctx);
  demo.load();
  return { state, demo, control: (verb, body) => handleControl(verb, body, ctx) };
}

const b64u = (buf) => Buffer.from(buf).toString('base64url');

// The computer's side: a pairing session, its QR text, and a device of the protocol reference that
// publishes its bundle as PUT /keys/device-bundle does.
function linkComputer(run) {
  const sid = crypto.randomUUID();
  run.state.world.pairingSessions[sid] = { pollSecret: 'poll', answer: null, expired: false };
  const pc = new ScriptedDevice({ userId: ME, deviceId: sid, oneTimePreKeys: 20 });
  const qr = ['ZQPAIR1', sid, b64u(p.newDhKeyPair(crypto.randomBytes).pub), b64u(crypto.randomBytes(32)),
    b64u(Buffer.from('Demo PC')), b64u(pc.identityKey()), String(pc.identity.registrationId)].join('.');
  const scanned = run.control('phoneScan', { qr });
  assert.ok(!scanned.status, JSON.stringify(scanned));
  return { sid, pc, token: scanned.token };
}

function publish(run, { pc, token }) {
  const b = pc.bundle();
  const world = run.state.world;
  world.deviceBundle = { identityKeyPublic: b.identityKeyPublic, signedPreKey: b.signedPreKey, oneTimePreKeys: b.oneTimePreKeys };
  world.storedPreKeys = b.oneTimePreKeys.slice();
  run.demo.afterRequest({ method: 'PUT', path: '/keys/device-bundle', me: ME, headers: { authorization: `Bearer ${token}`, host: '127.0.0.1:4000' } });
}

// What the computer reads of a row: the plain text, or the body of the own phone's copy.
function read(pc, row) {
  const text = pc.decrypt(p.deviceAddress(row.senderId, row.senderDeviceId || 'phone'), row.content);
  return row.senderId === ME ? JSON.parse(text).body : text;
}

test('the demo world is seeded once, written to a linked computer, and kept across a restart', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bw-demo-'));
  const file = path.join(dir, 'demo', 'world.json');
  try {
    const first = start(file);
    assert.ok(fs.existsSync(file));
    const world = first.state.world;
    assert.deepEqual(world.conversations.map((c) => c.user.id), CONTACTS.map((c) => c.id));
    assert.deepEqual(Object.keys(world.groups), GROUPS.map((g) => g.id));
    for (const c of world.conversations) assert.ok(c.lastMessage && c.lastMessage.createdAt, c.user.id);
    assert.equal(world.users['u-ana'].username, 'ana');

    const link = linkComputer(first);
    delivered.length = 0;
    publish(first, link);
    assert.equal(delivered.length, HISTORY.length);
    assert.ok(delivered.every((d) => d.deviceId === link.sid));
    // Texts as written; media as the map of their blob on the host the computer asked.
    const shown = (d) => {
      const text = read(link.pc, d.row);
      if (!d.row.mediaType) return text;
      const map = JSON.parse(text);
      return { media: map.mediaUrl.replace('http://127.0.0.1:4000/media/', ''), type: d.row.mediaType, viewOnce: d.row.viewOnce };
    };
    assert.deepEqual(delivered.map(shown), HISTORY.map((h) => (typeof h[3] === 'string' ? h[3] : { viewOnce: false, ...h[3] })));
    const groupRows = delivered.filter((d) => d.row.groupId);
    assert.equal(groupRows.length, HISTORY.filter((h) => h[1].startsWith('g-')).length);
    // History is dated before the link, oldest first.
    const times = delivered.map((d) => Date.parse(d.row.createdAt));
    assert.deepEqual(times, [...times].sort((a, b) => a - b));
    assert.ok(times.at(-1) < Date.now());

    // The same keys published again get no second copy of the history.
    delivered.length = 0;
    publish(first, link);
    assert.equal(delivered.length, 0);
    first.demo.save();
    // Each blob a message names is on the host and opens with the key the message carries.
    for (const d of delivered.filter((r) => r.row.mediaType)) {
      const map = JSON.parse(read(link.pc, d.row));
      const blob = first.state.world.media[map.mediaUrl.split('/').at(-1)];
      const plain = mediaBlob.decrypt(Buffer.from(map.key, 'base64'), blob.data, false);
      if (d.row.mediaType === 'IMAGE') assert.equal(plain.subarray(1, 4).toString('latin1'), 'PNG');
    }
    // They are made again at each start, never written into the world file.
    assert.ok(!fs.readFileSync(file, 'utf8').includes('demo-trail'));

    // A new double on the same file: the token still works, and the devices' sessions with the
    // computer go on where they were.
    const second = start(file);
    assert.equal(second.state.userForToken(link.token), ME);
    assert.equal(second.state.world.pcDevices[link.token], link.sid);
    assert.equal(second.state.world.demo.live.length, LIVE.length);
    for (const due of second.state.world.demo.live) due.dueAt = 0;
    second.demo.tick();
    assert.equal(delivered.length, LIVE.length);
    assert.deepEqual(delivered.map((d) => read(link.pc, d.row)), LIVE.map((l) => l[3]));
    // No session was started over: the computer never had to set one aside.
    for (const c of CONTACTS) assert.equal(link.pc.record(p.deviceAddress(c.id, 'phone')).previous.length, 0, c.id);
    const ana = second.state.world.conversations.find((c) => c.user.id === 'u-ana');
    assert.equal(ana.lastMessage.createdAt, delivered[0].row.createdAt);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('an unreadable state file is set aside and a new world seeded', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bw-demo-'));
  const file = path.join(dir, 'world.json');
  try {
    fs.writeFileSync(file, '{"world": ');
    const run = start(file);
    assert.equal(run.state.world.conversations.length, CONTACTS.length);
    const names = fs.readdirSync(dir);
    assert.ok(names.some((n) => n.startsWith('world.json.bad-')), names.join(','));
    assert.doesNotThrow(() => JSON.parse(fs.readFileSync(file, 'utf8')));
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
