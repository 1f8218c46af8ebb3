'use strict';
// Call history of one-to-one and group calls, and TURN credentials.
const { ok, route, need } = require('../http');

function removeById(list, id) {
  const i = list.findIndex((c) => c.id === id);
  need(i >= 0 ? true : null, 'Call not found');
  list.splice(i, 1);
}

// The service's reply: urls, username, credential and expiresAt in Unix seconds.
function turnReply(turn, nowSeconds = Math.floor(Date.now() / 1000)) {
  const { urls, username, credential } = turn;
  const expiresAt = 'expiresAt' in turn ? turn.expiresAt : nowSeconds + (turn.ttl ?? 86400);
  return { urls, username, credential, expiresAt };
}

const routes = [
  route('GET', '/calls/history', (ctx) => {
    const other = ctx.query.get('otherUserId');
    const history = other === null ? ctx.world.calls : ctx.world.calls.filter((c) => c.user && c.user.id === other);
    return ok({ history });
  }),
  route('GET', '/calls/turn', (ctx) => ok(turnReply(ctx.world.turn))),
  route('DELETE', '/calls/:id', (ctx) => {
    removeById(ctx.world.calls, ctx.params.id);
    return ok({ ok: true });
  }),
  route('GET', '/groups/calls/history', (ctx) => ok({ calls: ctx.world.groupCallHistory })),
  route('DELETE', '/groups/calls/:id', (ctx) => {
    removeById(ctx.world.groupCallHistory, ctx.params.id);
    return ok({ ok: true });
  }),
  route('GET', '/groups/:groupId/calls', (ctx) => {
    need(ctx.world.groups[ctx.params.groupId], 'Group not found');
    return ok({ calls: ctx.world.groupCallHistory.filter((c) => c.groupId === ctx.params.groupId) });
  }),
];

module.exports = { routes, turnReply };
