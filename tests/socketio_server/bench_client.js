// The reference side of the Socket.IO benchmark: the official socket.io-client on Node, against
// the test server. Usage: node bench_client.js <url> <ack|emit> <count> <repetitions|turns>
// Prints one line per repetition: {"mode": ..., "count": ..., "ns": total nanoseconds}. With
// "turns" it prints {"ready": true} after its warm-up, then runs one batch for each line read from
// standard input, so a caller can take turns with it; it ends with its input.
'use strict';

const { io } = require('socket.io-client');

const [url, mode, countText, repetitionsText] = process.argv.slice(2);
const count = Number(countText);
const repetitions = Number(repetitionsText || 1);
const payload = (i) => ({ to: 'user-0123456789', kind: 'text', body: 'x'.repeat(200), n: i });

async function ackRun(socket, n) {
  for (let i = 0; i < n; i++) await socket.timeout(10000).emitWithAck('bench:echo', payload(i));
}

async function emitRun(socket, n) {
  for (let i = 0; i < n; i++) socket.emit('bench:count', payload(i));
  const received = await socket.timeout(60000).emitWithAck('bench:sync', {});
  if (received !== n) throw new Error(`server counted ${received} of ${n}`);
}

async function main() {
  const socket = io(url, { transports: ['websocket'], forceNew: true, reconnection: false });
  await new Promise((resolve, reject) => { socket.on('connect', resolve); socket.on('connect_error', reject); });
  const run = mode === 'ack' ? ackRun : emitRun;
  await run(socket, Math.min(200, count));  // warm-up
  const batch = async () => {
    const start = process.hrtime.bigint();
    await run(socket, count);
    const ns = process.hrtime.bigint() - start;
    process.stdout.write(JSON.stringify({ mode, count, ns: Number(ns) }) + '\n');
  };
  if (repetitionsText === 'turns') {
    process.stdout.write(JSON.stringify({ ready: true }) + '\n');
    const lines = require('node:readline').createInterface({ input: process.stdin });
    for await (const line of lines) if (line.trim()) await batch();
  } else {
    for (let r = 0; r < repetitions; r++) await batch();
  }
  socket.disconnect();
}

main().then(() => process.exit(0), (e) => { process.stderr.write(String(e) + '\n'); process.exit(1); });
