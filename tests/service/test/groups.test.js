'use strict';
// Each user's own groups: the list by caller, leaving, a removed member's dismissal, the last admin.

const test = require('node:test');
const assert = require('node:assert/strict');

const { State } = require('../src/state');
const { match } = require('../src/http');
const { routes } = require('../src/rest/groups');
const { handleControl } = require('../src/control');
const relayLink = require('../src/relay_link');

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

// Joining, adding and the events: the computers of the users concerned hear of each change.
function joinable(t) {
  const emitted = [];
  relayLink.use({ onPcEvent: () => {}, deliverRow: () => {}, emitToPc: async (id, event, payload) => { emitted.push([id, event, payload.groupId]); } });
  t.after(() => relayLink.use(null));
  const state = seeded();
  state.seed({ users: { 'u-eve': { id: 'u-eve' } }, tokens: { 'test-token': 'u-me', 'bob-token': 'u-bob' },
    pcDevices: { 'bob-token': 'pc-bob' } });
  state.world.groups.g1.group.inviteCode = 'K7';
  state.world.groups.g2.group.inviteCode = 'OPEN';
  state.world.groups.g2.group.autoApprove = true;
  return { state, emitted };
}

test('joining: a bad code is refused, approval files one request, auto-approve admits', (t) => {
  const { state, emitted } = joinable(t);
  for (const code of ['', 'nope', undefined]) {
    assert.deepEqual(call(state, 'u-ann', 'POST', '/groups/join', { code }), { status: 404, json: { error: 'Invalid invite code' } });
  }
  assert.equal(call(state, 'u-ann', 'POST', '/groups/join', { code: 'K7' }).json.status, 'PENDING');
  assert.equal(call(state, 'u-ann', 'POST', '/groups/join', { code: 'K7' }).json.status, 'PENDING');
  assert.equal(state.world.groups.g1.pending.length, 1);
  // Only g1's admin (u-me) hears of the request, and only once.
  assert.deepEqual(emitted.splice(0), [['pc-1', 'group:member-pending', 'g1']]);
  const joined = call(state, 'u-ann', 'POST', '/groups/join', { code: 'OPEN' });
  assert.equal(joined.json.status, 'JOINED');
  assert.equal(joined.json.group.id, 'g2');
  assert.equal(joined.json.group.myRole, 'MEMBER');
  assert.deepEqual(emitted.splice(0).sort(), [['pc-1', 'group:members-changed', 'g2'], ['pc-bob', 'group:members-changed', 'g2']]);
  // Joining again changes nothing.
  assert.equal(call(state, 'u-ann', 'POST', '/groups/join', { code: 'OPEN' }).json.status, 'JOINED');
  assert.equal(state.world.groups.g2.members.filter((m) => m.user.id === 'u-ann').length, 1);
});

test('adding: an admin adds at once, a member asks, and the refusals', (t) => {
  const { state, emitted } = joinable(t);
  assert.deepEqual(call(state, 'u-me', 'POST', '/groups/g1/members', { userId: 'u-ann' }).json, { status: 'ADDED' });
  assert.deepEqual(emitted.splice(0).sort(), [['pc-1', 'group:members-changed', 'g1'], ['pc-bob', 'group:members-changed', 'g1']]);
  assert.deepEqual(call(state, 'u-bob', 'POST', '/groups/g1/members', { userId: 'u-eve' }).json, { status: 'PENDING' });
  assert.equal(state.world.groups.g1.pending[0].invitedBy.id, 'u-bob');
  assert.deepEqual(emitted.splice(0), [['pc-1', 'group:member-pending', 'g1']]);
  assert.deepEqual(call(state, 'u-me', 'POST', '/groups/g1/members', { userId: 'u-ann' }),
    { status: 409, json: { error: 'Already a member' } });
  assert.deepEqual(call(state, 'u-me', 'POST', '/groups/g1/members', { userId: 'u-nobody' }),
    { status: 404, json: { error: 'User not found' } });
  assert.equal(call(state, 'u-eve', 'POST', '/groups/g1/members', { userId: 'u-ann' }).status, 404);
  // Approving the request admits Eve and tells her computer.
  state.seed({ tokens: { ...state.world.tokens, 'eve-token': 'u-eve' }, pcDevices: { 'bob-token': 'pc-bob', 'eve-token': 'pc-eve' } });
  assert.equal(call(state, 'u-me', 'POST', '/groups/g1/members/u-eve/approve').status, 200);
  assert.ok(emitted.some((e) => e[0] === 'pc-eve' && e[1] === 'group:approved'));
  assert.deepEqual(call(state, 'u-eve', 'GET', '/groups').json.groups.map((g) => g.id), ['g1']);
});

test('a group holds 256 members; the members list leaves out those who went', (t) => {
  const { state } = joinable(t);
  const g = state.world.groups.g1;
  for (let i = g.members.length; i < 256; i++) {
    state.world.users[`u-${i}`] = { id: `u-${i}` };
    g.members.push({ user: { id: `u-${i}` }, role: 'MEMBER' });
  }
  assert.deepEqual(call(state, 'u-me', 'POST', '/groups/g1/members', { userId: 'u-eve' }),
    { status: 403, json: { error: 'This group is full (256 members)' } });
  assert.equal(call(state, 'u-me', 'DELETE', '/groups/g1/members/u-bob').status, 200);
  const ids = call(state, 'u-me', 'GET', '/groups/g1/members').json.members.map((m) => m.user.id);
  assert.equal(ids.length, 255);
  assert.ok(!ids.includes('u-bob'));
  assert.equal(call(state, 'u-me', 'POST', '/groups/g1/members', { userId: 'u-eve' }).json.status, 'ADDED');
});

test('groupAct plays another user through the same routes', (t) => {
  const { state, emitted } = joinable(t);
  const ctx = { state, faults: { reset() {} }, recorder: [], connections: {} };
  const act = (body) => handleControl('groupAct', body, ctx);
  assert.deepEqual(act({ userId: 'u-ann', action: 'join', code: 'K7' }), { status: 200, json: { status: 'PENDING', groupId: 'g1' } });
  assert.equal(act({ userId: 'u-bob', action: 'approve', groupId: 'g1', targetUserId: 'u-ann' }).status, 403);
  assert.equal(act({ userId: 'u-me', action: 'approve', groupId: 'g1', targetUserId: 'u-ann' }).status, 200);
  assert.deepEqual(listed(state, 'u-ann').map((g) => g[0]), ['g1', 'g3']);
  assert.ok(emitted.some((e) => e[1] === 'group:members-changed'));
  assert.equal(act({ userId: 'u-me', action: 'fly' }).status, 400);
  assert.equal(act({ userId: 'u-ghost', action: 'join', code: 'K7' }).status, 400);
});

// Administration: g1 has u-me as its admin and Bob as a member.
test('admin-only routes refuse a member with 403 and change nothing; renaming and the photo follow their switches', (t) => {
  const { state, emitted } = joinable(t);
  const refused = [
    ['POST', '/groups/g1/members/u-me/make-admin'], ['DELETE', '/groups/g1/members/u-me'],
    ['POST', '/groups/g1/members/u-ann/approve'], ['POST', '/groups/g1/members/u-ann/reject'],
    ['POST', '/groups/g1/invite/rotate'], ['GET', '/groups/g1/pending'],
    ['PUT', '/groups/g1/settings', { autoApprove: true }], ['PUT', '/groups/g1/settings', { allowMemberRename: true }],
    ['PUT', '/groups/g1/settings', { allowMemberAvatarChange: true }],
    ['PUT', '/groups/g1/settings', { allowMemberBackgroundChange: true }],
    ['DELETE', '/groups/g1/avatar'], ['POST', '/groups/g1/members/me/step-down'],
  ];
  const before = JSON.stringify(state.world.groups);
  for (const [method, path, body] of refused) assert.equal(call(state, 'u-bob', method, path, body).status, 403, `${method} ${path}`);
  assert.deepEqual(call(state, 'u-bob', 'PUT', '/groups/g1/settings', { name: 'X' }),
    { status: 403, json: { error: 'Only the admin can rename this group' } });
  assert.equal(JSON.stringify(state.world.groups), before);
  assert.deepEqual(emitted, []);
  // Switched on by the admin, a member renames (not to a blank name) and removes the photo.
  call(state, 'u-me', 'PUT', '/groups/g1/settings', { allowMemberRename: true, allowMemberAvatarChange: true });
  assert.equal(call(state, 'u-bob', 'PUT', '/groups/g1/settings', { name: 'X' }).status, 200);
  assert.equal(call(state, 'u-bob', 'PUT', '/groups/g1/settings', { name: '  ' }).status, 400);
  assert.equal(state.world.groups.g1.group.name, 'X');
  assert.equal(call(state, 'u-bob', 'DELETE', '/groups/g1/avatar').status, 200);
  // Every change was told to both members' computers.
  assert.deepEqual(emitted.splice(0).filter((e) => e[1] === 'group:updated').map((e) => e[0]).sort(),
    ['pc-1', 'pc-1', 'pc-1', 'pc-bob', 'pc-bob', 'pc-bob']);
  call(state, 'u-me', 'POST', '/groups/g1/invite/rotate');
  assert.deepEqual(emitted.splice(0).map((e) => e[1]), ['group:updated', 'group:updated']);
});

test('the only admin cannot step down; with a second admin it can', (t) => {
  const { state } = joinable(t);
  assert.deepEqual(call(state, 'u-me', 'POST', '/groups/g1/members/me/step-down'),
    { status: 409, json: { error: 'Make someone else admin first - the group needs at least one.' } });
  call(state, 'u-me', 'POST', '/groups/g1/members/u-bob/make-admin');
  assert.equal(call(state, 'u-me', 'POST', '/groups/g1/members/me/step-down').status, 200);
  assert.deepEqual(listed(state, 'u-me')[0], ['g1', 'MEMBER', false]);
});
