'use strict';
// The in-memory world of the double. Everything lives here and is thrown away by a reset.

const ME = 'u-me';

function defaultUsers() {
  return {
    [ME]: { id: ME, phone: '+381600000001', username: 'me', avatarUrl: null, isDeleted: false,
      discoverable: true, showLastSeen: true, avatarContactsOnly: false, restrictUnknownCalls: false,
      lastSeenAt: null },
  };
}

function emptyWorld() {
  return {
    // Bearer token -> user id. Tokens listed in `unpaired` are answered with "Device unpaired".
    tokens: { 'test-token': ME },
    unpaired: [],
    users: defaultUsers(),
    blocked: {},          // user id -> list of blocked user ids
    selfName: 'Test computer',
    conversations: [],    // the own user's conversation list, as the service sends it
    groups: {},           // group id -> { group, members, pending, readUpTo, calls }
    groupCallHistory: [], // group call entries of every group
    calls: [],            // one-to-one call history entries
    // GET /calls/turn: expiresAt (Unix seconds) is fetch time + ttl unless the world fixes one.
    turn: { urls: ['turn:127.0.0.1:3478'], username: 'turn-user', credential: 'turn-secret', ttl: 86400 },
    deviceBundles: {},    // user id -> list of device bundles ({ deviceId, ... })
    preKeyCount: 0,
    deviceBundle: null,   // the bundle this computer last published
    bundleUploads: 0,     // how many times this computer published its bundle
    storedPreKeys: [],    // this computer's one-time prekeys the service holds
    pairingSessions: {},  // sid -> { pollSecret, answer, expired }
    pcDevices: {},        // bearer token -> the computer's device id on the relay ('pc-1' when absent)
    relayRows: {},        // computer device id -> "message:new" rows waiting for its acknowledgement
    backup: { exists: false, sizeBytes: null, updatedAt: null },
    gifs: [
      { id: 'gif1', width: 200, height: 150, title: 'Hello' },
      { id: 'gif2', width: 100, height: 100 },
    ],
    media: {},            // media id -> { contentType, data: Buffer }
    reports: [],
    viewed: [],
    nextId: 1,
  };
}

class State {
  constructor() { this.reset(); }

  reset() { this.world = emptyWorld(); }

  // Merges a partial world over the current one, key by key (each given key replaces the old value,
  // except users, which are merged by id).
  seed(partial) {
    for (const [key, value] of Object.entries(partial || {})) {
      if (key === 'users') Object.assign(this.world.users, value);
      else this.world[key] = value;
    }
  }

  newId(prefix) { return `${prefix}${this.world.nextId++}`; }

  userForToken(token) { return this.world.tokens[token]; }
  user(id) { return this.world.users[id]; }
}

module.exports = { State, ME };
