'use strict';
// The TURN credential reply as the service gives it.

const test = require('node:test');
const assert = require('node:assert/strict');

const { State } = require('../src/state');
const { match } = require('../src/http');
const { routes } = require('../src/rest/calls');

function getTurn(state) {
  const found = match(routes, 'GET', ['calls', 'turn']);
  return found.route.handler({ world: state.world, params: found.params }).json;
}

test('the TURN reply carries its four fields, expiresAt counted from the fetch', () => {
  const state = new State();
  const before = Math.floor(Date.now() / 1000);
  const reply = getTurn(state);
  assert.deepEqual(Object.keys(reply), ['urls', 'username', 'credential', 'expiresAt']);
  assert.ok(Number.isInteger(reply.expiresAt));
  assert.ok(reply.expiresAt >= before + 86400 && reply.expiresAt <= Math.floor(Date.now() / 1000) + 86400);

  state.seed({ turn: { urls: ['turn:127.0.0.1:1'], username: 'u', credential: 'c', ttl: 60 } });
  assert.ok(getTurn(state).expiresAt <= Math.floor(Date.now() / 1000) + 60);
  // A world that fixes expiresAt (or has none) is answered as it stands.
  state.seed({ turn: { urls: [], username: 'u', credential: 'c', expiresAt: 1234 } });
  assert.equal(getTurn(state).expiresAt, 1234);
  state.seed({ turn: { urls: [], username: 'u', credential: 'c', expiresAt: null } });
  assert.equal(getTurn(state).expiresAt, null);
});
