'use strict';
// The relay: the real socket.io v4 server on the double's one HTTP server, path "/socket.io",
// websocket transport only. The computer authenticates with its bearer token in the handshake's
// auth payload; everything it sends is recorded, acknowledged by a registered handler (onPcEvent),
// a scripted reply or a default answer. Rows for a computer wait in the world until it acknowledges
// them. A loopback TCP proxy can stand in front of the port, to cut or black-hole the link.
//
// Per-world data lives in state.world (thrown away by a reset): relayRows, relayLog, relayAckedRows,
// relayRefusals, relayAcks. The handler registry is code and survives resets.

const { TcpProxy } = require('./tcp_proxy');
const { Server } = require('socket.io');

const DEFAULT_PING_INTERVAL = 25000;
const DEFAULT_PING_TIMEOUT = 20000;

const handlers = new Map();  // event -> handler(pc, payload) giving the ack value or a Promise of it
const current = new Map();   // pc device id -> its current socket
let io = null;
let context = null;
let httpServerRef = null;
const holds = [];            // held scripted acknowledgements, released in order by relayRelease
const pingDefaults = { pingInterval: DEFAULT_PING_INTERVAL, pingTimeout: DEFAULT_PING_TIMEOUT };

function world() { return context.state.world; }

function relayWorld() {
  const w = world();
  w.relayRows ??= {};
  w.relayLog ??= [];
  w.relayAckedRows ??= [];
  w.relayRefusals ??= [];
  w.relayAcks ??= {};
  return w;
}

function record(entry) { relayWorld().relayLog.push({ at: new Date().toISOString(), ...entry }); }

function deviceIdFor(token) { return (world().pcDevices || {})[token] || 'pc-1'; }

function onPcEvent(event, handler) { handlers.set(event, handler); }

// False until main.js attached the relay to its server (a module test may load it without one).
function isAttached() { return io !== null; }

function newMessageId() { return context.state.newId('m-relay-'); }

const defaults = {
  'conn:ping': () => ({}),
  'message:send': () => ({ message: { id: newMessageId(), createdAt: new Date().toISOString(), deliveredAt: null } }),
};

// Sends one row with an acknowledgement asked; an acknowledged row leaves the queue.
function sendRow(socket, entry) {
  const w = world();
  socket.emit('message:new', entry.row, () => {
    if (world() !== w) return;  // acknowledged after a reset
    const rows = relayWorld().relayRows[entry.deviceId] || [];
    const index = rows.indexOf(entry);
    if (index < 0) return;
    rows.splice(index, 1);
    relayWorld().relayAckedRows.push(entry.row && entry.row.id !== undefined ? entry.row.id : null);
  });
}

function deliverRow(pcDeviceId, row) {
  const rows = relayWorld().relayRows;
  rows[pcDeviceId] ??= [];
  const entry = { deviceId: pcDeviceId, row };
  rows[pcDeviceId].push(entry);
  const socket = current.get(pcDeviceId);
  if (socket && socket.connected) sendRow(socket, entry);
}

function emitArgs(pcDeviceId, event, args, { ack = false, timeoutMs = 5000 } = {}) {
  const socket = current.get(pcDeviceId);
  if (!socket || !socket.connected) {
    const error = new Error(`computer ${pcDeviceId} is not connected`);
    if (ack) return Promise.reject(error);
    throw error;
  }
  if (!ack) {
    socket.emit(event, ...args);
    return undefined;
  }
  return new Promise((resolve, reject) => {
    socket.timeout(timeoutMs).emit(event, ...args, (err, ...responses) => {
      if (err) reject(new Error('acknowledgement timed out'));
      else resolve(responses);
    });
  });
}

// Sends a server event to the computer's current connection. With `ack`: a Promise of the
// acknowledgement's arguments (an array), rejected when not connected or on time-out. Without:
// undefined, or a thrown Error when the computer is not connected.
function emitToPc(pcDeviceId, event, payload, options = {}) {
  return emitArgs(pcDeviceId, event, [payload], options);
}

// The answer to one event from the computer: a scripted reply first, then a registered handler,
// then the defaults. Undefined: no acknowledgement.
async function answer(pc, event, payload) {
  const scripted = relayWorld().relayAcks[event];
  if (scripted && scripted.length) {
    const reply = scripted.shift();
    if (reply.hold) await new Promise((resolve) => holds.push(resolve));
    if (reply.delayMs) await new Promise((resolve) => setTimeout(resolve, reply.delayMs));
    if (reply.noAck) return { none: true };
    return { args: reply.args !== undefined ? reply.args : [reply.ack === undefined ? null : reply.ack] };
  }
  const handler = handlers.get(event) || defaults[event];
  if (!handler) return { none: true };
  return { args: [await handler(pc, payload)] };
}

function attachRelay(httpServer, ctx, options = {}) {
  context = ctx;
  httpServerRef = httpServer;
  pingDefaults.pingInterval = options.pingInterval || DEFAULT_PING_INTERVAL;
  pingDefaults.pingTimeout = options.pingTimeout || DEFAULT_PING_TIMEOUT;
  io = new Server(httpServer, {
    path: '/socket.io',
    transports: ['websocket'],
    pingInterval: pingDefaults.pingInterval,
    pingTimeout: pingDefaults.pingTimeout,
  });

  io.use((socket, next) => {
    const auth = socket.handshake.auth || {};
    record({ type: 'handshake', auth });
    const refusal = relayWorld().relayRefusals.shift();
    const refuse = (message, data) => {
      const error = new Error(message);
      if (data !== undefined) error.data = data;
      record({ type: 'refused', message });
      next(error);
    };
    if (refusal) return refuse(refusal.message, refusal.data);
    const token = typeof auth.token === 'string' ? auth.token : '';
    if ((world().unpaired || []).includes(token)) return refuse('Device unpaired');
    const userId = context.state.userForToken(token);
    if (!userId) return refuse('Unauthorized');
    socket.data.pc = { token, userId, deviceId: deviceIdFor(token) };
    return next();
  });

  io.on('connection', (socket) => {
    const { pc } = socket.data;
    const w = world();
    current.set(pc.deviceId, socket);
    record({ type: 'connect', deviceId: pc.deviceId, sid: socket.id });
    // Acknowledgements as they came on the wire, so a second one for the same id is seen too.
    socket.conn.on('packet', (packet) => {
      if (packet.type === 'message' && typeof packet.data === 'string' && packet.data.startsWith('3')) {
        if (world() === w) record({ type: 'ackPacket', deviceId: pc.deviceId, data: packet.data });
      }
    });
    socket.on('disconnect', (reason) => {
      if (current.get(pc.deviceId) === socket) current.delete(pc.deviceId);
      if (world() === w) record({ type: 'disconnect', deviceId: pc.deviceId, sid: socket.id, reason });
    });
    socket.onAny((event, ...args) => {
      const ack = typeof args[args.length - 1] === 'function' ? args.pop() : null;
      record({ type: 'event', deviceId: pc.deviceId, event, args, ack: ack !== null });
      if (!ack) {
        const handler = handlers.get(event);
        if (handler) Promise.resolve().then(() => handler(pc, args[0])).catch((e) => console.error(e));
        return;
      }
      answer(pc, event, args[0]).then((out) => { if (!out.none) ack(...out.args); })
        .catch((e) => console.error(`relay: handler of ${event} failed`, e));
    });
    for (const entry of relayWorld().relayRows[pc.deviceId] || []) sendRow(socket, entry);
  });
  return io;
}

function sockets() { return io ? [...io.of('/').sockets.values()] : []; }

function targets(body) {
  if (body.deviceId === undefined) return sockets();
  const socket = current.get(body.deviceId);
  return socket ? [socket] : [];
}

// The proxy that tests may put in front of the double's port.
const proxy = new TcpProxy();

function setPing(pingInterval, pingTimeout) {
  io.engine.opts.pingInterval = pingInterval;
  io.engine.opts.pingTimeout = pingTimeout;
}

// Called by the control endpoint's reset: connections of the old world go, the proxy passes again.
function releaseHolds() {
  const list = holds.splice(0);
  for (const resume of list) resume();
  return list.length;
}

function onReset() {
  releaseHolds();
  for (const socket of sockets()) socket.disconnect(true);
  current.clear();
  if (io) setPing(pingDefaults.pingInterval, pingDefaults.pingTimeout);
  proxy.mode = 'pass';
  proxy.cut();
}

const bad = (error) => ({ status: 400, json: { error } });

const controlVerbs = {
  // Queue refusals of the next connection attempts: { messages: [text, ...] } or { message, data }.
  relayRefuse: (body) => {
    const list = Array.isArray(body.messages) ? body.messages.map((message) => ({ message }))
      : typeof body.message === 'string' ? [{ message: body.message, data: body.data }] : null;
    if (!list) return bad('relayRefuse needs message or messages');
    relayWorld().relayRefusals.push(...list);
    return { ok: true };
  },
  // Scripted acknowledgements of events the computer sends: { event, replies: [{ ack } | { args }
  // | { noAck: true }, with optional delayMs and hold] }, taken first in first out before any handler.
  relayScriptAck: (body) => {
    if (typeof body.event !== 'string' || !Array.isArray(body.replies)) return bad('relayScriptAck needs event and replies');
    const acks = relayWorld().relayAcks;
    acks[body.event] = [...(acks[body.event] || []), ...body.replies];
    return { ok: true };
  },
  // Held scripted acknowledgements ({ hold: true }) go out, in the order they were held.
  relayRelease: () => ({ released: releaseHolds() }),
  // The relay's record since the last reset: handshakes, refusals, connects, events, ack packets,
  // disconnects. { clear } empties it.
  relayLog: (body) => {
    const log = relayWorld().relayLog.slice();
    if (body.clear) relayWorld().relayLog.length = 0;
    return { log };
  },
  // The computers connected now: [{ deviceId, sid, userId }].
  relayConnections: () => ({
    connections: sockets().map((s) => ({ deviceId: s.data.pc.deviceId, sid: s.id, userId: s.data.pc.userId })),
  }),
  // A disconnect by the server ("io server disconnect" at the computer). { deviceId } or all.
  relayDisconnect: (body) => {
    const list = targets(body);
    for (const socket of list) socket.disconnect(true);
    return { ok: true, count: list.length };
  },
  // A transport drop: the engine connection closes under the Socket.IO session.
  relayDrop: (body) => {
    const list = targets(body);
    for (const socket of list) socket.conn.close();
    return { ok: true, count: list.length };
  },
  // Emits to a computer: { deviceId = "pc-1", event, payload | args, ack, timeoutMs } or a sequence
  // { deviceId, sequence: [{ event, payload | args }] } sent back to back. With ack: { responses }
  // or { timeout: true }.
  relayEmit: async (body) => {
    const deviceId = body.deviceId || 'pc-1';
    const argsOf = (item) => (Array.isArray(item.args) ? item.args : [item.payload === undefined ? null : item.payload]);
    try {
      if (Array.isArray(body.sequence)) {
        for (const item of body.sequence) emitArgs(deviceId, item.event, argsOf(item));
        return { ok: true };
      }
      if (typeof body.event !== 'string') return bad('relayEmit needs event');
      if (!body.ack) {
        emitArgs(deviceId, body.event, argsOf(body));
        return { ok: true };
      }
      try {
        return { responses: await emitArgs(deviceId, body.event, argsOf(body), { ack: true, timeoutMs: body.timeoutMs || 5000 }) };
      } catch (e) {
        if (e.message === 'acknowledgement timed out') return { timeout: true };
        throw e;
      }
    } catch (e) {
      return { status: 409, json: { error: e.message } };
    }
  },
  // Queues a "message:new" row for a computer: { deviceId = "pc-1", row }.
  relayDeliverRow: (body) => {
    if (!body.row || typeof body.row !== 'object') return bad('relayDeliverRow needs row');
    deliverRow(body.deviceId || 'pc-1', body.row);
    return { ok: true };
  },
  // Rows still waiting per computer, and the ids of acknowledged rows in order.
  relayRows: () => ({
    waiting: Object.fromEntries(Object.entries(relayWorld().relayRows).map(([id, rows]) => [id, rows.map((e) => e.row)])),
    acked: relayWorld().relayAckedRows.slice(),
  }),
  // Heartbeat settings until the next reset: { pingInterval, pingTimeout } in ms.
  relayPing: (body) => {
    if (!Number.isInteger(body.pingInterval) || !Number.isInteger(body.pingTimeout)) return bad('relayPing needs pingInterval and pingTimeout');
    setPing(body.pingInterval, body.pingTimeout);
    return { ok: true };
  },
  // Starts the proxy (once) in front of the double's port; gives { port }.
  relayProxy: async () => ({ port: await proxy.start(httpServerRef.address().port) }),
  // { mode: "pass" | "blackhole" | "cut" }.
  relayProxyMode: (body) => {
    if (body.mode === 'cut') { proxy.cut(); return { ok: true }; }
    if (body.mode !== 'pass' && body.mode !== 'blackhole') return bad('relayProxyMode needs pass, blackhole or cut');
    proxy.mode = body.mode;
    return { ok: true };
  },
};

module.exports = { attachRelay, isAttached, onPcEvent, deliverRow, emitToPc, controlVerbs, onReset };
