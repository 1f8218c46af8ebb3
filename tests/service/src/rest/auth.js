'use strict';
// The own account: profile, username, avatar and privacy settings.
const { HttpError, ok, route, jsonBody, need } = require('../http');

const me = (ctx) => need(ctx.state.user(ctx.me), 'User not found');

function putFlag(key) {
  return (ctx) => {
    const value = jsonBody(ctx)[key];
    if (typeof value !== 'boolean') throw new HttpError(400, `${key} must be a boolean`);
    me(ctx)[key] = value;
    return ok({ user: me(ctx) });
  };
}

const routes = [
  route('GET', '/auth/me', (ctx) => ok({ user: me(ctx) })),
  route('PUT', '/auth/me/username', (ctx) => {
    const { username } = jsonBody(ctx);
    if (typeof username !== 'string' || !/^[a-z0-9_.]{3,32}$/i.test(username)) {
      throw new HttpError(400, "This username isn't available");
    }
    const taken = Object.values(ctx.world.users)
      .some((u) => u.id !== ctx.me && (u.username || '').toLowerCase() === username.toLowerCase());
    if (taken) throw new HttpError(409, 'Username taken');
    me(ctx).username = username;
    return ok({ user: me(ctx) });
  }),
  route('PUT', '/auth/me/avatar', (ctx) => {
    const part = ctx.parts.find((p) => p.field === 'avatar' && p.data);
    if (!part) throw new HttpError(400, 'No avatar');
    const id = ctx.state.newId('avatar');
    ctx.world.media[id] = { contentType: part.contentType, data: part.data };
    me(ctx).avatarUrl = `/media/${id}`;
    return ok({ user: me(ctx) });
  }),
  route('DELETE', '/auth/me/avatar', (ctx) => {
    me(ctx).avatarUrl = null;
    return ok({ user: me(ctx) });
  }),
  route('PUT', '/auth/me/restrict-unknown-calls', putFlag('restrictUnknownCalls')),
  route('PUT', '/auth/me/avatar-visibility', putFlag('avatarContactsOnly')),
  route('PUT', '/auth/me/show-last-seen', putFlag('showLastSeen')),
  route('PUT', '/auth/me/discoverable', putFlag('discoverable')),
];

module.exports = { routes };
