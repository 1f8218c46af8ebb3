'use strict';
// The demo world of the local run (`node src/main.js --demo <state file>`): a handful of contacts
// and two groups, each person with a scripted phone. When the phone links a computer (phoneScan),
// the chats get their history, written by the scripted devices to that computer once it has
// published its keys; a few more messages follow live. The world, the devices' keys and their
// sessions with the computer are kept in the state file, so a computer linked in one run still
// matches the double in the next.

const fs = require('node:fs');
const path = require('node:path');
const { ME } = require('./state');
const devices = require('./devices');
const demoMedia = require('./demo_media');

const CONTACTS = [
  { id: 'u-ana', username: 'ana', phone: '+381600000011' },
  { id: 'u-marko', username: 'marko', phone: '+381600000012' },
  { id: 'u-jelena', username: 'jelena', phone: '+381600000013' },
  { id: 'u-stefan', username: 'stefan', phone: '+381600000014' },
  { id: 'u-milica', username: 'milica', phone: '+381600000015' },
];

// Milica runs the family group; the hike is the user's, with Stefan asking to join.
const GROUPS = [
  { id: 'g-family', name: 'Family', myRole: 'MEMBER', members: ['u-milica', 'u-stefan', 'u-ana'], admins: ['u-milica'] },
  { id: 'g-hike', name: 'Weekend hike', myRole: 'ADMIN', members: ['u-marko', 'u-jelena'], pending: ['u-stefan'] },
];

// The history: [minutes before the link, chat (a user id or a group id), sender, text or media].
// Media name a blob of demo_media.js, its kind, and whether it is view-once.
const photo = (media, viewOnce = false) => ({ media, type: 'IMAGE', viewOnce });
const HISTORY = [
  [4400, 'u-stefan', ME, 'Thanks again for the help with the move!'],
  [4390, 'u-stefan', 'u-stefan', 'Anytime 🙂'],
  [1500, 'u-marko', 'u-marko', 'Did you see the match last night?'],
  [1490, 'u-marko', ME, 'Only the second half. What a finish!'],
  [702, 'g-hike', 'u-marko', { media: 'demo-plan', type: 'DOCUMENT' }],
  [701, 'g-hike', 'u-marko', 'The route: https://maps.example/trail-42 and the huts at www.huts.example/north'],
  [700, 'g-hike', 'u-marko', 'Forecast looks good for Saturday'],
  [690, 'g-hike', 'u-jelena', 'Meet at the trailhead at 8?'],
  [685, 'g-hike', ME, 'Works for me'],
  [300, 'g-family', 'u-milica', 'Sunday lunch at ours?'],
  [295, 'g-family', 'u-stefan', "I'll bring dessert"],
  [290, 'g-family', ME, 'Count me in'],
  [200, 'u-ana', 'u-ana', photo('demo-cake', true)],
  [190, 'u-ana', 'u-ana', 'Are we still on for lunch tomorrow?'],
  [185, 'u-ana', ME, 'Yes! 1 pm at the usual place?'],
  [180, 'u-ana', 'u-ana', 'Perfect 👍'],
  [62, 'u-jelena', 'u-jelena', photo('demo-trail')],
  [61, 'u-jelena', 'u-jelena', photo('demo-summit')],
  [60.5, 'u-jelena', 'u-jelena', photo('demo-lake')],
  [60, 'u-jelena', 'u-jelena', 'I sent you the photos from the trip'],
  [58, 'u-jelena', 'u-jelena', 'Tell me which ones you like'],
  [20, 'u-milica', 'u-milica', 'Call me when you get a chance'],
];

// After the history: [seconds after it was written, chat, sender, text].
const LIVE = [
  [8, 'u-ana', 'u-ana', 'Hi! Is this your new computer? 👋'],
  [15, 'g-hike', 'u-jelena', "Who's bringing the map?"],
  [22, 'u-marko', 'u-marko', 'Welcome to Brindlewik on the desktop!'],
];

// How the demo contacts take the computer's calls: they answer after a few seconds; Milica declines.
const CALL_SCRIPTS = Object.fromEntries(CONTACTS.map((c) => [c.id,
  c.id === 'u-milica' ? { reply: 'decline', delayMs: 4000 } : { reply: 'answer', delayMs: 3000 }]));

const isGroup = (chat) => chat.startsWith('g-');

function user(id) {
  const contact = CONTACTS.find((c) => c.id === id);
  return { id, phone: contact.phone, username: contact.username, avatarUrl: null, isDeleted: false,
    discoverable: true, showLastSeen: true, avatarContactsOnly: false, restrictUnknownCalls: false, lastSeenAt: null };
}

function seed(state) {
  const world = state.world;
  world.selfName = 'Demo computer';
  for (const c of CONTACTS) world.users[c.id] = user(c.id);
  const joinedAt = new Date(Date.now() - 30 * 86400e3).toISOString();
  world.conversations = CONTACTS.map((c) => ({ user: user(c.id), lastMessage: null, unreadCount: 0 }));
  for (const g of GROUPS) {
    world.groups[g.id] = {
      group: { id: g.id, name: g.name, myRole: g.myRole, avatarUrl: null, joinedAt, inviteCode: `inv-${g.id}`,
        autoApprove: false, unreadCount: 0 },
      members: [{ user: state.user(ME), role: g.myRole, joinedAt },
        ...g.members.map((id) => ({ user: user(id), role: (g.admins || []).includes(id) ? 'ADMIN' : 'MEMBER', joinedAt }))],
      pending: (g.pending || []).map((id) => ({ user: user(id), requestedAt: joinedAt })),
      readUpTo: {}, background: null, addNeedsApproval: false,
    };
  }
  for (const id of [ME, ...CONTACTS.map((c) => c.id)]) devices.makeDevice(state, { userId: id, deviceId: 'phone' });
  // Ana is online and Marko was here a while ago, for the chat headers and profiles.
  world.presence = { 'u-ana': { online: true }, 'u-marko': { online: false, lastSeenAt: new Date(Date.now() - 25 * 60e3).toISOString() } };
  world.demo = { linkedAt: null, written: {}, live: [] };
  planHistory(world, Date.now());
}

// The chats' newest messages and unread counts as the service will know them once the history
// dated from `linkedAt` has been written.
function planHistory(world, linkedAt) {
  for (const c of world.conversations) c.unreadCount = 0;
  for (const g of Object.values(world.groups)) g.group.unreadCount = 0;
  for (const [minutes, chat, senderId, content] of HISTORY) {
    noteLast(world, chat, senderId, new Date(linkedAt - minutes * 60e3).toISOString(), content);
  }
}

// What the service knows of a chat's newest message: who sent it, when and its kind, never its text.
function noteLast(world, chat, senderId, createdAt, content) {
  const media = typeof content === 'object' ? content : null;
  const meta = { senderId, createdAt, mediaType: media ? media.type : null, viewOnce: media ? media.viewOnce === true : false };
  if (isGroup(chat)) {
    const g = world.groups[chat].group;
    g.lastMessage = meta;
    g.unreadCount = senderId === ME ? 0 : (g.unreadCount || 0) + 1;
    return;
  }
  const conversation = world.conversations.find((c) => c.user.id === chat);
  conversation.lastMessage = meta;
  conversation.unreadCount = senderId === ME ? 0 : (conversation.unreadCount || 0) + 1;
}

// `host` is where the computer reaches the media host (media messages name their blob there).
function send(state, pcDeviceId, [chat, senderId, content], createdAt, host) {
  const body = { userId: senderId, deviceId: 'phone', body: content, createdAt, pc: { userId: ME, deviceId: pcDeviceId } };
  if (typeof content === 'object') {
    body.body = demoMedia.mediaMap(content.media, host);
    body.mediaType = content.type;
    if (content.viewOnce) body.viewOnce = true;
  }
  if (isGroup(chat)) body.groupId = chat;
  // The own phone's messages reach the computer as its copies.
  if (senderId === ME) {
    body.wrap = 'zq_sync';
    if (!isGroup(chat)) body.to = chat;
    body.at = createdAt;
  }
  devices.sendRow(state, body);
}

class Demo {
  constructor(state, file) {
    this.state = state;
    this.file = file;
    this.savedText = null;
  }

  // Reads the state file, or seeds a new world when there is none.
  load() {
    let saved = null;
    try {
      saved = JSON.parse(fs.readFileSync(this.file, 'utf8'), (k, v) => (
        v && v.type === 'Buffer' && Array.isArray(v.data) ? Buffer.from(v.data) : v));
    } catch (e) {
      if (e.code !== 'ENOENT') {
        // An unreadable file is set aside, never overwritten.
        const aside = `${this.file}.bad-${Date.now()}`;
        fs.renameSync(this.file, aside);
        console.error(`demo: ${this.file} is unreadable (${e.message}); set aside as ${aside}`);
      }
    }
    if (saved && saved.world) {
      this.state.world = saved.world;
      devices.restoreDevices(this.state, saved.devices);
    } else {
      seed(this.state);
    }
    const world = this.state.world;
    world.callScripts = { ...CALL_SCRIPTS, ...(world.callScripts || {}) };
    // The run's TURN relay (scripts/run starts one with credentials of its own): used, never saved.
    this.runTurn = null;
    if (process.env.BW_DEMO_TURN) {
      try {
        this.runTurn = JSON.parse(process.env.BW_DEMO_TURN);
        world.turn = this.runTurn;
      } catch (e) {
        console.error(`demo: BW_DEMO_TURN is not JSON (${e.message}); calls get no relay`);
      }
    }
    if (!world.turn) world.turn = { urls: [], username: '', credential: '', ttl: 86400 };
    demoMedia.putAll(world);
    this.save();
  }

  // Writes the world when it changed: a temporary file in the same folder renamed over the old one.
  save() {
    const { relayLog, ...kept } = this.state.world;
    if (this.runTurn && kept.turn === this.runTurn) delete kept.turn;
    // The demo's own blobs are made again at each start.
    kept.media = Object.fromEntries(Object.entries(kept.media || {}).filter(([id]) => !demoMedia.isDemoMedia(id)));
    const text = JSON.stringify({ version: 1, world: kept, devices: devices.saveDevices(this.state) });
    if (text === this.savedText) return;
    fs.mkdirSync(path.dirname(this.file), { recursive: true });
    const temp = `${this.file}.${process.pid}.tmp`;
    const fd = fs.openSync(temp, 'w', 0o600);
    try {
      fs.writeSync(fd, text);
      fs.fsyncSync(fd);
    } finally {
      fs.closeSync(fd);
    }
    fs.renameSync(temp, this.file);
    this.savedText = text;
  }

  // The phone has linked a computer: the chats' history is planned from this moment.
  linked() {
    const world = this.state.world;
    if (!world.demo) return;
    world.demo.linkedAt = Date.now();
    planHistory(world, world.demo.linkedAt);
  }

  // A computer of the own user published its keys: the history goes to it once per identity, then
  // the live messages are due.
  afterRequest(ctx) {
    if (ctx.method !== 'PUT' || ctx.path !== '/keys/device-bundle' || ctx.me !== ME) return;
    const world = this.state.world;
    const demo = world.demo;
    if (!demo) return;
    const token = (ctx.headers.authorization || '').slice('Bearer '.length);
    const pcDeviceId = world.pcDevices[token];
    const identity = world.deviceBundle && world.deviceBundle.identityKeyPublic;
    if (!pcDeviceId || !identity || demo.written[pcDeviceId] === identity) return;
    demo.written[pcDeviceId] = identity;
    const linkedAt = demo.linkedAt || Date.now();
    for (const [minutes, ...message] of HISTORY) {
      send(this.state, pcDeviceId, message, new Date(linkedAt - minutes * 60e3).toISOString(), ctx.headers.host);
    }
    const now = Date.now();
    demo.live = LIVE.map(([seconds, ...message]) => ({ dueAt: now + seconds * 1e3, pcDeviceId, message }));
  }

  // Sends the live messages that are due; run every second.
  tick() {
    const demo = this.state.world.demo;
    if (!demo || !demo.live.length) return;
    const now = Date.now();
    while (demo.live.length && demo.live[0].dueAt <= now) {
      const { pcDeviceId, message } = demo.live.shift();
      const createdAt = new Date().toISOString();
      send(this.state, pcDeviceId, message, createdAt);
      noteLast(this.state.world, message[0], message[1], createdAt);
    }
  }
}

module.exports = { Demo, CONTACTS, GROUPS, HISTORY, LIVE };
