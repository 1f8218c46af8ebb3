'use strict';
// Other users, look-ups and blocking.
const { HttpError, ok, route, need } = require('../http');

const blockedOf = (ctx) => {
  ctx.world.blocked[ctx.me] = ctx.world.blocked[ctx.me] || [];
  return ctx.world.blocked[ctx.me];
};

const routes = [
  route('GET', '/users/blocked', (ctx) => ok({ blocked: blockedOf(ctx).map((id) => ctx.state.user(id)).filter(Boolean) })),
  route('GET', '/users/lookup', (ctx) => {
    const username = ctx.query.get('username');
    const phone = ctx.query.get('phone');
    const users = Object.values(ctx.world.users).filter((u) => u.id !== ctx.me);
    let found;
    if (username !== null) found = users.find((u) => (u.username || '').toLowerCase() === username.toLowerCase());
    else if (phone !== null) found = users.find((u) => u.phone === phone && u.discoverable !== false);
    else throw new HttpError(400, 'username or phone required');
    return ok({ user: need(found, 'User not found') });
  }),
  route('GET', '/users/:userId', (ctx) => {
    const target = ctx.params.userId;
    if ((ctx.world.blocked[target] || []).includes(ctx.me)) throw new HttpError(404, 'User not found');
    return ok({ user: need(ctx.state.user(target), 'User not found') });
  }),
  route('POST', '/users/:userId/block', (ctx) => {
    need(ctx.state.user(ctx.params.userId), 'User not found');
    const list = blockedOf(ctx);
    if (!list.includes(ctx.params.userId)) list.push(ctx.params.userId);
    return ok({ ok: true });
  }),
  route('DELETE', '/users/:userId/block', (ctx) => {
    ctx.world.blocked[ctx.me] = blockedOf(ctx).filter((id) => id !== ctx.params.userId);
    return ok({ ok: true });
  }),
];

module.exports = { routes };
