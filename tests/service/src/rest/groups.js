'use strict';
// Groups: list, creation, joining, members and roles, join requests, invite code, settings,
// avatar, background and read marks. The group call history is in calls.js.
const { HttpError, ok, route, jsonBody, need } = require('../http');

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
}

function viewFor(g, userId) {
  const m = entryOf(g, userId);
  return { ...g.group, myRole: m.role, removedAt: m.removedAt || null };
}

function requireAdmin(ctx, g) {
  const mine = member(ctx, g, ctx.me);
  if (!isAdminRole(mine.role)) throw new HttpError(403, 'Only admins can do that');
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
    const group = { id, name, myRole: 'ADMIN', avatarUrl: null, joinedAt: now, inviteCode: ctx.state.newId('inv'),
      autoApprove: false, unreadCount: 0 };
    ctx.world.groups[id] = { group, members: [{ user: ctx.state.user(ctx.me), role: 'ADMIN', joinedAt: now }],
      pending: [], readUpTo: {}, background: null, addNeedsApproval: false };
    return ok({ group });
  }),
  route('POST', '/groups/join', (ctx) => {
    const { code } = jsonBody(ctx);
    const g = Object.values(ctx.world.groups).find((x) => x.group.inviteCode === code);
    if (!g) throw new HttpError(404, 'Invalid invite code');
    if (!g.group.autoApprove) {
      g.pending.push({ user: ctx.state.user(ctx.me), requestedAt: new Date().toISOString() });
      return ok({ status: 'PENDING', groupId: g.group.id });
    }
    admit(g, ctx.state.user(ctx.me));
    return ok({ status: 'JOINED', groupId: g.group.id, group: viewFor(g, ctx.me) });
  }),
  route('GET', '/groups/:groupId/members', (ctx) => ok({ members: entry(ctx).members })),
  route('POST', '/groups/:groupId/members', (ctx) => {
    const g = entry(ctx);
    const { userId } = jsonBody(ctx);
    const user = need(typeof userId === 'string' ? ctx.state.user(userId) : null, 'User not found');
    if (g.addNeedsApproval) {
      g.pending.push({ user, requestedAt: new Date().toISOString() });
      return ok({ status: 'PENDING' });
    }
    admit(g, user);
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
    return done();
  }),
  route('DELETE', '/groups/:groupId/members/:userId', (ctx) => {
    const g = entry(ctx);
    requireAdmin(ctx, g);
    member(ctx, g, ctx.params.userId).removedAt = new Date().toISOString();
    return done();
  }),
  route('POST', '/groups/:groupId/members/me/step-down', (ctx) => {
    const g = entry(ctx);
    const mine = member(ctx, g, ctx.me);
    if (!g.members.some((m) => m !== mine && !m.removedAt && !m.leftAt && isAdminRole(m.role))) {
      throw new HttpError(409, 'A group needs at least one admin');
    }
    mine.role = 'MEMBER';
    g.group.myRole = 'MEMBER';
    return done();
  }),
  route('POST', '/groups/:groupId/members/:userId/make-admin', (ctx) => {
    const g = entry(ctx);
    requireAdmin(ctx, g);
    member(ctx, g, ctx.params.userId).role = 'ADMIN';
    return done();
  }),
  route('POST', '/groups/:groupId/members/:userId/approve', (ctx) => {
    const g = entry(ctx);
    requireAdmin(ctx, g);
    const i = g.pending.findIndex((p) => p.user && p.user.id === ctx.params.userId);
    if (i < 0) throw new HttpError(404, 'Request not found');
    const [request] = g.pending.splice(i, 1);
    admit(g, request.user);
    return done();
  }),
  route('POST', '/groups/:groupId/members/:userId/reject', (ctx) => {
    const g = entry(ctx);
    requireAdmin(ctx, g);
    g.pending = g.pending.filter((p) => !(p.user && p.user.id === ctx.params.userId));
    return done();
  }),
  route('GET', '/groups/:groupId/pending', (ctx) => ok({ pending: entry(ctx).pending })),
  route('POST', '/groups/:groupId/invite/rotate', (ctx) => {
    const g = entry(ctx);
    requireAdmin(ctx, g);
    g.group.inviteCode = ctx.state.newId('inv');
    return ok({ inviteCode: g.group.inviteCode });
  }),
  route('PUT', '/groups/:groupId/settings', (ctx) => {
    const g = entry(ctx);
    const body = jsonBody(ctx);
    for (const [key, value] of Object.entries(body)) {
      if (SETTINGS[key] === undefined || typeof value !== SETTINGS[key]) throw new HttpError(400, `Bad setting ${key}`);
    }
    Object.assign(g.group, body);
    return ok({ group: g.group });
  }),
  route('POST', '/groups/:groupId/avatar', (ctx) => {
    const g = entry(ctx);
    const part = need(ctx.parts.find((p) => p.field === 'avatar' && p.data), 'No avatar', 400);
    const id = ctx.state.newId('gavatar');
    ctx.world.media[id] = { contentType: part.contentType, data: part.data };
    g.group.avatarUrl = `/media/${id}`;
    return ok({ group: g.group });
  }),
  route('DELETE', '/groups/:groupId/avatar', (ctx) => {
    entry(ctx).group.avatarUrl = null;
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

module.exports = { routes };
