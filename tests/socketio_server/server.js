// Socket.IO test peer for the C++ client's tests and benchmark.
// Prints "listening <port>" once it serves on 127.0.0.1. Takes one JSON command per line on
// stdin and answers each with one JSON line {"id", "ok", "result" | "error"} on stdout.
// Ends on SIGTERM and when stdin closes, so it never outlives the program that started it.
'use strict';

const http = require('http');
const { TcpProxy } = require('../service/src/tcp_proxy');
const { Server } = require('socket.io');

const DEFAULT_PING_INTERVAL = 25000;
const DEFAULT_PING_TIMEOUT = 20000;

const httpServer = http.createServer((req, res) => { res.writeHead(404); res.end(); });
const io = new Server(httpServer, {
  transports: ['websocket'],
  pingInterval: DEFAULT_PING_INTERVAL,
  pingTimeout: DEFAULT_PING_TIMEOUT,
});

let state;
function resetState() {
  state = { refuse: null, records: [], benchCount: 0 };
  io.engine.opts.pingInterval = DEFAULT_PING_INTERVAL;
  io.engine.opts.pingTimeout = DEFAULT_PING_TIMEOUT;
}
resetState();

function record(entry) { state.records.push(entry); }

io.use((socket, next) => {
  record({ type: 'handshake', auth: socket.handshake.auth });
  if (state.refuse === null) return next();
  const err = new Error(typeof state.refuse === 'string' ? state.refuse : state.refuse.message);
  if (typeof state.refuse === 'object' && state.refuse.data !== undefined) err.data = state.refuse.data;
  next(err);
});

io.on('connection', (socket) => {
  record({ type: 'connect', sid: socket.id });
  socket.on('disconnect', (reason) => record({ type: 'disconnect', sid: socket.id, reason }));
  socket.onAny((event, ...args) => {
    const ack = typeof args[args.length - 1] === 'function' ? args.pop() : null;
    if (event === 'bench:count') { state.benchCount += 1; return; }
    if (event === 'bench:sync') { const n = state.benchCount; state.benchCount = 0; if (ack) ack(n); return; }
    if (event === 'bench:echo') { if (ack) ack(...args); return; }
    record({ type: 'event', event, args, ack: ack !== null });
    if (!ack) return;
    if (event === 'echo') ack(...args);
    else if (event === 'ack-null') ack(null);
    else if (event === 'ack-twice') { ack('first'); ack('second'); }
    else if (event === 'binary-ack') ack(Buffer.from([1, 2, 3]));
    else if (event === 'slow-ack') setTimeout(() => ack('late'), Number(args[0]) || 0);
    // any other event ("noack", ...) is never acknowledged
  });
});

const proxy = new TcpProxy();

function sockets() { return [...io.of('/').sockets.values()]; }

const commands = {
  reset: async () => { for (const s of sockets()) s.disconnect(true); resetState(); proxy.mode = 'pass'; return null; },
  set: async (c) => {
    if ('refuse' in c) state.refuse = c.refuse;
    if ('pingInterval' in c) io.engine.opts.pingInterval = c.pingInterval;
    if ('pingTimeout' in c) io.engine.opts.pingTimeout = c.pingTimeout;
    return null;
  },
  records: async () => state.records,
  clear: async () => { state.records = []; return null; },
  clients: async () => sockets().length,
  emit: async (c) => {
    const targets = sockets();
    if (targets.length === 0) throw new Error('no client');
    const socket = targets[0];
    const args = c.binary ? [...(c.args || []), Buffer.from([9, 8, 7])] : (c.args || []);
    if (!c.ack) { socket.emit(c.event, ...args); return null; }
    return new Promise((resolve) => {
      socket.timeout(c.timeout || 2000).emit(c.event, ...args, (err, ...responses) => {
        resolve(err ? { timeout: true } : { responses });
      });
    });
  },
  raw: async (c) => { for (const s of sockets()) s.conn.write(c.data); return null; },
  disconnect: async () => { for (const s of sockets()) s.disconnect(true); return null; },
  drop: async () => { for (const s of sockets()) s.conn.close(); return null; },
  proxy: async () => proxy.start(() => httpServer.address().port),
  'proxy-mode': async (c) => {
    if (c.mode === 'cut') { proxy.cut(); return null; }
    proxy.mode = c.mode;
    return null;
  },
};

let input = '';
process.stdin.setEncoding('utf8');
process.stdin.on('data', (chunk) => {
  input += chunk;
  let newline;
  while ((newline = input.indexOf('\n')) >= 0) {
    const line = input.slice(0, newline);
    input = input.slice(newline + 1);
    if (line.trim() !== '') handle(line);
  }
});
process.stdin.on('end', () => process.exit(0));
process.on('SIGTERM', () => process.exit(0));

async function handle(line) {
  let command;
  try { command = JSON.parse(line); } catch (e) { reply({ id: null, ok: false, error: 'bad command' }); return; }
  const run = commands[command.cmd];
  if (!run) { reply({ id: command.id, ok: false, error: 'unknown command' }); return; }
  try {
    reply({ id: command.id, ok: true, result: (await run(command)) ?? null });
  } catch (e) {
    reply({ id: command.id, ok: false, error: String(e.message || e) });
  }
}
function reply(obj) { process.stdout.write(JSON.stringify(obj) + '\n'); }

httpServer.listen(0, '127.0.0.1', () => process.stdout.write(`listening ${httpServer.address().port}\n`));
