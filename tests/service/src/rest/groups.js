'use strict';
// Groups: list, creation, joining, members and roles, join requests, invite code, settings,
// avatar, background and read marks. The group call history is in calls.js.
//
// Membership changes are told over the relay to the computers of the users concerned, as
// {groupId}: "group:members-changed" to the members, "group:member-pending" to the admins,
// "group:added" / "group:approved" to the user added or approved, "group:kicked" to the removed one,
// and "group:updated" to the members after settings, name, photo and invite changes. The service
// decides who may administer: admin-only routes refuse others with 403, renaming and the photo follow
// the group's member switches.
// The control verb `groupAct` plays another user through the same routes (see the README).
const { HttpError, ok, route, match, jsonBody, need } = require('../http');
const relay = require('../relay_link');

const MAX_MEMBERS = 256;

const SETTINGS = {
  name: 'string',
  allowMemberRename: 'boolean',
  allowMemberAvatarChange: 'boolean',
  allowMemberBackgroundChange: 'boolean',
  autoApprove: 'boolean',
};

function entry(ctx) {
  return need(ctx.world.groups[ctx.params.groupId], 'Group not found');
}

// A user's entry among the members, whatever its state: active, removed by an admin (`removedAt`),
// left (`leftAt`), or removed and then dismissed by the user (`dismissedAt`).
function entryOf(g, userId) {
  return (g.members || []).find((m) => m.user && m.user.id === userId);
}

const isAdminRole = (role) => String(role).toUpperCase() === 'ADMIN';
const isCurrent = (m) => Boolean(m.user) && !m.removedAt && !m.leftAt && !m.dismissedAt;
const currentMembers = (g) => (g.members || []).filter(isCurrent);

// The computers of `userIds` (each bearer token's device, 'pc-1' when the world names none) hear
// `event`; one that is not connected misses it, as with the real relay.
function tell(ctx, userIds, event, groupId) {
  if (!relay.attached()) return;
  const wanted = new Set(userIds);
  const devices = new Set();
  for (const [token, userId] of Object.entries(ctx.world.tokens || {})) {
    if (wanted.has(userId)) devices.add((ctx.world.pcDevices || {})[token] || 'pc-1');
  }
  for (const deviceId of devices) relay.emitToPc(deviceId, event, { groupId }).catch(() => {});
}

const tellMembers = (ctx, g, event) => tell(ctx, currentMembers(g).map((m) => m.user.id), event, g.group.id);
const tellAdmins = (ctx, g, event) => tell(ctx,
  currentMembers(g).filter((m) => isAdminRole(m.role)).map((m) => m.user.id), event, g.group.id);

// Files a request for `user` once; gives whether it is new.
function request(g, user, invitedBy) {
  g.pending ??= [];
  if (g.pending.some((p) => p.user && p.user.id === user.id)) return false;
  const entry = { user, requestedAt: new Date().toISOString() };
  if (invitedBy) entry.invitedBy = invitedBy;
  g.pending.push(entry);
  return true;
}

function member(ctx, g, userId) {
  const m = entryOf(g, userId);
  return need(m && !m.removedAt && !m.leftAt ? m : null, 'Member not found');
}

// Each user sees the groups they are in, a removal included until they dismiss it, with their own
// role and removal.
function listedFor(g, userId) {
  const m = entryOf(g, userId);
  return Boolean(m) && !m.leftAt && !m.dismissedAt;
}

// Makes `user` an active member, reusing an entry left behind by an earlier leave or removal.
function admit(g, user, role = 'MEMBER') {
  const now = new Date().toISOString();
  const old = entryOf(g, user.id);
  if (old) {
    delete old.removedAt;
    delete old.leftAt;
    delete old.dismissedAt;
    Object.assign(old, { user, role, joinedAt: now });
    return;
  }
  g.members.push({ user, role, joinedAt: now });
  if (g.pending) g.pending = g.pending.filter((p) => !(p.user && p.user.id === user.id));
}

function viewFor(g, userId) {
  const m = entryOf(g, userId);
  return { ...g.group, myRole: m.role, removedAt: m.removedAt || null };
}

function requireAdmin(ctx, g) {
  const mine = member(ctx, g, ctx.me);
  if (!isAdminRole(mine.role)) throw new HttpError(403, 'Only admins can do that');
}

function requireAvatarChange(ctx, g) {
  const mine = member(ctx, g, ctx.me);
  if (!isAdminRole(mine.role) && !g.group.allowMemberAvatarChange) throw new HttpError(403, 'Only admins can do that');
}

const done = () => ok({ ok: true });

const routes = [
  route('GET', '/groups', (ctx) => ok({
    groups: Object.values(ctx.world.groups).filter((g) => listedFor(g, ctx.me)).map((g) => viewFor(g, ctx.me)),
  })),
  route('POST', '/groups', (ctx) => {
    const { name } = jsonBody(ctx);
    if (typeof name !== 'string' || !name.trim()) throw new HttpError(400, 'Name required');
    const id = ctx.state.newId('g');
    const now = new Date().toISOString();
    const group = { id, name, avatarUrl: null, joinedAt: now, inviteCode: ctx.state.newId('inv'),
      autoApprove: false, unreadCount: 0 };
    const g = { group, members: [{ user: ctx.state.user(ctx.me), role: 'ADMIN', joinedAt: now }],
      pending: [], readUpTo: {}, background: null, addNeedsApproval: false };
    ctx.world.groups[id] = g;
    return ok({ group: viewFor(g, ctx.me) });
  }),
  route('POST', '/groups/join', (ctx) => {
    const { code } = jsonBody(ctx);
    const g = typeof code === 'string' && code !== ''
      ? Object.values(ctx.world.groups).find((x) => x.group.inviteCode === code) : undefined;
    if (!g) throw new HttpError(404, 'Invalid invite code');
    const mine = entryOf(g, ctx.me);
    if (mine && isCurrent(mine)) return ok({ status: 'JOINED', groupId: g.group.id, group: viewFor(g, ctx.me) });
    if (!g.group.autoApprove) {
      if (request(g, ctx.state.user(ctx.me))) tellAdmins(ctx, g, 'group:member-pending');
      return ok({ status: 'PENDING', groupId: g.group.id });
    }
    if (currentMembers(g).length >= MAX_MEMBERS) throw new HttpError(403, `This group is full (${MAX_MEMBERS} members)`);
    admit(g, ctx.state.user(ctx.me));
    tellMembers(ctx, g, 'group:members-changed');
    return ok({ status: 'JOINED', groupId: g.group.id, group: viewFor(g, ctx.me) });
  }),
  // Current members only: a removed or departed one no longer receives the group's messages.
  route('GET', '/groups/:groupId/members', (ctx) => ok({ members: currentMembers(entry(ctx)) })),
  // An admin's addition is immediate; a member's waits for an admin, marked with who asked.
  route('POST', '/groups/:groupId/members', (ctx) => {
    const g = entry(ctx);
    const mine = member(ctx, g, ctx.me);
    const { userId } = jsonBody(ctx);
    const user = need(typeof userId === 'string' ? ctx.state.user(userId) : null, 'User not found');
    const old = entryOf(g, user.id);
    if (old && isCurrent(old)) throw new HttpError(409, 'Already a member');
    if (currentMembers(g).length >= MAX_MEMBERS) throw new HttpError(403, `This group is full (${MAX_MEMBERS} members)`);
    if (g.addNeedsApproval || !isAdminRole(mine.role)) {
      if (request(g, user, ctx.state.user(ctx.me))) tellAdmins(ctx, g, 'group:member-pending');
      return ok({ status: 'PENDING' });
    }
    admit(g, user);
    tellMembers(ctx, g, 'group:members-changed');
    tell(ctx, [user.id], 'group:added', g.group.id);
    return ok({ status: 'ADDED' });
  }),
  route('DELETE', '/groups/:groupId/members/me', (ctx) => {
    const g = entry(ctx);
    const mine = need(listedFor(g, ctx.me) ? entryOf(g, ctx.me) : null, 'Member not found');
    const now = new Date().toISOString();
    // Removed already: leaving dismisses the group from the user's list.
    if (mine.removedAt) {
      mine.dismissedAt = now;
      return done();
    }
    const others = g.members.filter((m) => m !== mine && m.user && !m.removedAt && !m.leftAt);
    if (isAdminRole(mine.role) && others.length > 0 && !others.some((m) => isAdminRole(m.role))) {
      throw new HttpError(409, 'Make someone else admin before leaving - the group needs at least one.');
    }
    mine.leftAt = now;
    tellMembers(ctx, g, 'group:members-changed');
    return done();
  }),
  route('DELETE', '/groups/:groupId/members/:userId', (ctx) => {
    const g = entry(ctx);
    requireAdmin(ctx, g);
    member(ctx, g, ctx.params.userId).removedAt = new Date().toISOString();
    tellMembers(ctx, g, 'group:members-changed');
    tell(ctx, [ctx.params.userId], 'group:kicked', g.group.id);
    return done();
  }),
  route('POST', '/groups/:groupId/members/me/step-down', (ctx) => {
    const g = entry(ctx);
    const mine = member(ctx, g, ctx.me);
    if (!isAdminRole(mine.role)) throw new HttpError(403, 'Only admins can do that');
    if (!g.members.some((m) => m !== mine && !m.removedAt && !m.leftAt && isAdminRole(m.role))) {
      throw new HttpError(409, 'Make someone else admin first - the group needs at least one.');
    }
    mine.role = 'MEMBER';
    tellMembers(ctx, g, 'group:members-changed');
    return done();
  }),
  route('POST', '/groups/:groupId/members/:userId/make-admin', (ctx) => {
    const g = entry(ctx);
    requireAdmin(ctx, g);
    member(ctx, g, ctx.params.userId).role = 'ADMIN';
    tellMembers(ctx, g, 'group:members-changed');
    return done();
  }),
  route('POST', '/groups/:groupId/members/:userId/approve', (ctx) => {
    const g = entry(ctx);
    requireAdmin(ctx, g);
    const i = g.pending.findIndex((p) => p.user && p.user.id === ctx.params.userId);
    if (i < 0) throw new HttpError(404, 'Request not found');
    if (currentMembers(g).length >= MAX_MEMBERS) throw new HttpError(403, `This group is full (${MAX_MEMBERS} members)`);
    const [asked] = g.pending.splice(i, 1);
    admit(g, asked.user);
    tellMembers(ctx, g, 'group:members-changed');
    tell(ctx, [asked.user.id], 'group:approved', g.group.id);
    return done();
  }),
  route('POST', '/groups/:groupId/members/:userId/reject', (ctx) => {
    const g = entry(ctx);
    requireAdmin(ctx, g);
    g.pending = g.pending.filter((p) => !(p.user && p.user.id === ctx.params.userId));
    return done();
  }),
  route('GET', '/groups/:groupId/pending', (ctx) => {
    const g = entry(ctx);
    requireAdmin(ctx, g);
    return ok({ pending: g.pending });
  }),
  route('POST', '/groups/:groupId/invite/rotate', (ctx) => {
    const g = entry(ctx);
    requireAdmin(ctx, g);
    g.group.inviteCode = ctx.state.newId('inv');
    tellMembers(ctx, g, 'group:updated');
    return ok({ inviteCode: g.group.inviteCode });
  }),
  route('PUT', '/groups/:groupId/settings', (ctx) => {
    const g = entry(ctx);
    const body = jsonBody(ctx);
    for (const [key, value] of Object.entries(body)) {
      if (SETTINGS[key] === undefined || typeof value !== SETTINGS[key]) throw new HttpError(400, `Bad setting ${key}`);
    }
    const mine = member(ctx, g, ctx.me);
    if (!isAdminRole(mine.role)) {
      for (const key of Object.keys(body)) {
        if (key !== 'name') throw new HttpError(403, 'Only admins can do that');
        if (!g.group.allowMemberRename) throw new HttpError(403, 'Only the admin can rename this group');
      }
    }
    if (typeof body.name === 'string' && !body.name.trim()) throw new HttpError(400, 'Invalid group name');
    Object.assign(g.group, body);
    tellMembers(ctx, g, 'group:updated');
    return ok({ group: viewFor(g, ctx.me) });
  }),
  route('POST', '/groups/:groupId/avatar', (ctx) => {
    const g = entry(ctx);
    requireAvatarChange(ctx, g);
    const part = need(ctx.parts.find((p) => p.field === 'avatar' && p.data), 'No avatar', 400);
    const id = ctx.state.newId('gavatar');
    ctx.world.media[id] = { contentType: part.contentType, data: part.data };
    g.group.avatarUrl = `/media/${id}`;
    tellMembers(ctx, g, 'group:updated');
    return ok({ group: viewFor(g, ctx.me) });
  }),
  route('DELETE', '/groups/:groupId/avatar', (ctx) => {
    const g = entry(ctx);
    requireAvatarChange(ctx, g);
    g.group.avatarUrl = null;
    tellMembers(ctx, g, 'group:updated');
    return done();
  }),
  route('POST', '/groups/:groupId/background/preset', (ctx) => {
    const { presetId } = jsonBody(ctx);
    if (typeof presetId !== 'string') throw new HttpError(400, 'presetId required');
    entry(ctx).background = { presetId };
    return done();
  }),
  route('POST', '/groups/:groupId/background/image', (ctx) => {
    const g = entry(ctx);
    const part = need(ctx.parts.find((p) => p.field === 'image' && p.data), 'No image', 400);
    const id = ctx.state.newId('gbg');
    ctx.world.media[id] = { contentType: part.contentType, data: part.data };
    g.background = { imageUrl: `/media/${id}` };
    return done();
  }),
  route('DELETE', '/groups/:groupId/background', (ctx) => {
    entry(ctx).background = null;
    return done();
  }),
  route('POST', '/groups/:groupId/read', (ctx) => {
    const g = entry(ctx);
    const { upTo } = jsonBody(ctx);
    g.readUpTo[ctx.me] = typeof upTo === 'string' ? upTo : new Date().toISOString();
    return done();
  }),
  route('GET', '/groups/:groupId/read-receipts', (ctx) => ok({ readUpTo: entry(ctx).readUpTo })),
];

// `groupAct`: the request another user's app would send, through the same route and its checks.
const ACTS = {
  join: (b) => ['POST', ['groups', 'join'], { code: b.code }],
  add: (b) => ['POST', ['groups', b.groupId, 'members'], { userId: b.targetUserId }],
  approve: (b) => ['POST', ['groups', b.groupId, 'members', b.targetUserId, 'approve']],
  reject: (b) => ['POST', ['groups', b.groupId, 'members', b.targetUserId, 'reject']],
  makeAdmin: (b) => ['POST', ['groups', b.groupId, 'members', b.targetUserId, 'make-admin']],
  kick: (b) => ['DELETE', ['groups', b.groupId, 'members', b.targetUserId]],
  stepDown: (b) => ['POST', ['groups', b.groupId, 'members', 'me', 'step-down']],
  leave: (b) => ['DELETE', ['groups', b.groupId, 'members', 'me']],
  rename: (b) => ['PUT', ['groups', b.groupId, 'settings'], { name: b.name }],
  settings: (b) => ['PUT', ['groups', b.groupId, 'settings'], b.settings || {}],
};

const controlVerbs = {
  groupAct: (body, { state }) => {
    const act = body && Object.hasOwn(ACTS, body.action) ? ACTS[body.action] : null;
    if (!act || typeof body.userId !== 'string' || !state.user(body.userId)) {
      return { status: 400, json: { error: `groupAct needs a known userId and one of ${Object.keys(ACTS).join(', ')}` } };
    }
    const [method, segments, json] = act(body);
    const found = match(routes, method, segments.map(String));
    if (!found) return { status: 404, json: { error: 'no such route' } };
    const ctx = { method, state, world: state.world, me: body.userId, params: found.params, json: json || {},
      body: Buffer.alloc(0), parts: [] };
    try {
      const reply = found.route.handler(ctx);
      return { status: reply.status, json: reply.json };
    } catch (e) {
      if (e instanceof HttpError) return { status: e.status, json: e.json };
      throw e;
    }
  },
};

module.exports = { routes, controlVerbs };
