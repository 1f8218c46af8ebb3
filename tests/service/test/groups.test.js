'use strict';
// Each user's own groups: the list by caller, leaving, a removed member's dismissal, the last admin.

const test = require('node:test');
const assert = require('node:assert/strict');

const { State } = require('../src/state');
const { match } = require('../src/http');
const { routes } = require('../src/rest/groups');

function call(state, me, method, path, body) {
  const found = match(routes, method, path.split('/').filter(Boolean));
  const raw = Buffer.from(body === undefined ? '' : JSON.stringify(body));
  const ctx = { state, world: state.world, me, params: found.params, body: raw, json: body, parts: [] };
  try {
    return { status: 200, json: found.route.handler(ctx).json };
  } catch (error) {
    return { status: error.status, json: { error: error.message } };
  }
}

function seeded() {
  const state = new State();
  const member = (id, role) => ({ user: { id }, role, joinedAt: '2026-01-01T00:00:00.000Z' });
  state.seed({
    users: { 'u-me': { id: 'u-me' }, 'u-bob': { id: 'u-bob' }, 'u-ann': { id: 'u-ann' } },
    groups: {
      g1: { group: { id: 'g1', name: 'One' }, members: [member('u-me', 'ADMIN'), member('u-bob', 'MEMBER')], pending: [] },
      g2: { group: { id: 'g2', name: 'Two' }, members: [member('u-bob', 'ADMIN'), member('u-me', 'MEMBER')], pending: [] },
      g3: { group: { id: 'g3', name: 'Three' }, members: [member('u-bob', 'ADMIN'), member('u-ann', 'MEMBER')], pending: [] },
    },
  });
  return state;
}

const listed = (state, me) => call(state, me, 'GET', '/groups').json.groups.map((g) => [g.id, g.myRole, g.removedAt !== null]);

test('each caller lists only their own groups, with their own role', () => {
  const state = seeded();
  assert.deepEqual(listed(state, 'u-me'), [['g1', 'ADMIN', false], ['g2', 'MEMBER', false]]);
  assert.deepEqual(listed(state, 'u-ann'), [['g3', 'MEMBER', false]]);
});

test('the only admin of a group with others may not leave; a member leaves and the group goes from the list', () => {
  const state = seeded();
  const refused = call(state, 'u-me', 'DELETE', '/groups/g1/members/me');
  assert.equal(refused.status, 409);
  assert.equal(refused.json.error, 'Make someone else admin before leaving - the group needs at least one.');
  assert.equal(call(state, 'u-me', 'DELETE', '/groups/g2/members/me').status, 200);
  assert.deepEqual(listed(state, 'u-me'), [['g1', 'ADMIN', false]]);
  // Bob still has it; a second leave finds no member.
  assert.deepEqual(listed(state, 'u-bob').map((g) => g[0]), ['g1', 'g2', 'g3']);
  assert.equal(call(state, 'u-me', 'DELETE', '/groups/g2/members/me').status, 404);
});

test('a removed member still sees the group as removed until their own leave dismisses it', () => {
  const state = seeded();
  assert.equal(call(state, 'u-bob', 'DELETE', '/groups/g2/members/u-me').status, 200);
  assert.deepEqual(listed(state, 'u-me'), [['g1', 'ADMIN', false], ['g2', 'MEMBER', true]]);
  assert.equal(call(state, 'u-me', 'DELETE', '/groups/g2/members/me').status, 200);
  assert.deepEqual(listed(state, 'u-me'), [['g1', 'ADMIN', false]]);
  // Added again, the same entry comes back to life.
  assert.equal(call(state, 'u-bob', 'POST', '/groups/g2/members', { userId: 'u-me' }).status, 200);
  assert.deepEqual(listed(state, 'u-me'), [['g1', 'ADMIN', false], ['g2', 'MEMBER', false]]);
});
