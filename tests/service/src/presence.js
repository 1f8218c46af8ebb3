'use strict';
// Presence as the service keeps it: who is online and when each user was last seen, answered from
// the world to the computers that subscribed to a user and pushed to them when it changes.
//
// Per-world data (thrown away by a reset):
//   world.presence             user id -> { online, lastSeenAt }; a user without an entry is offline,
//                              last seen at the user's own lastSeenAt
//   world.presenceSubscribers  user id -> computer device ids subscribed to that user
// A user whose showLastSeen is false has no lastSeenAt in what the computers are told.

const relay = require('./relay_link');

let attachedState = null;

function world() { return attachedState.world; }

function presenceOf(userId) {
  const w = world();
  const entry = (w.presence || {})[userId] || {};
  const user = w.users[userId] || {};
  const payload = { userId, online: entry.online === true };
  const seen = entry.lastSeenAt !== undefined ? entry.lastSeenAt : user.lastSeenAt;
  if (user.showLastSeen !== false && typeof seen === 'string') payload.lastSeenAt = seen;
  return payload;
}

function subscribersOf(userId) {
  const w = world();
  w.presenceSubscribers ??= {};
  w.presenceSubscribers[userId] ??= [];
  return w.presenceSubscribers[userId];
}

// Tells one computer; a computer that went away is skipped (it subscribes again when it returns).
async function tell(deviceId, payload) {
  try {
    await relay.emitToPc(deviceId, 'presence:changed', payload);
  } catch (e) {
    // Not connected now.
  }
}

const userIdOf = (payload) => (payload && typeof payload.userId === 'string' && payload.userId !== '' ? payload.userId : null);

function attachPresence(ctx) {
  attachedState = ctx.state;
  relay.onPcEvent('presence:subscribe', async (pc, payload) => {
    const userId = userIdOf(payload);
    if (!userId) return null;
    const list = subscribersOf(userId);
    if (!list.includes(pc.deviceId)) list.push(pc.deviceId);
    await tell(pc.deviceId, presenceOf(userId));
    return null;
  });
  relay.onPcEvent('presence:unsubscribe', (pc, payload) => {
    const userId = userIdOf(payload);
    if (!userId) return null;
    const list = subscribersOf(userId);
    const at = list.indexOf(pc.deviceId);
    if (at >= 0) list.splice(at, 1);
    return null;
  });
}

const controlVerbs = {
  // { userId, online, lastSeenAt (ISO text, or null for none) }: changes the user's presence and
  // pushes it to the computers subscribed to that user; replies { pushed: [device ids] }.
  presence: async (body) => {
    const userId = userIdOf(body);
    if (!userId) return { status: 400, json: { error: 'presence needs a userId' } };
    const w = world();
    w.presence ??= {};
    const entry = { ...(w.presence[userId] || {}) };
    if (body.online !== undefined) entry.online = body.online === true;
    if (body.lastSeenAt !== undefined) entry.lastSeenAt = body.lastSeenAt;
    w.presence[userId] = entry;
    const pushed = subscribersOf(userId).slice();
    const payload = presenceOf(userId);
    await Promise.all(pushed.map((deviceId) => tell(deviceId, payload)));
    return { pushed };
  },
  // The computers subscribed now: { subscribers: { userId: [device ids] } }.
  presenceSubscribers: () => ({ subscribers: { ...(world().presenceSubscribers || {}) } }),
};

module.exports = { attachPresence, presenceOf, controlVerbs };
