'use strict';
// A plain HTTP sink on loopback: reads every request body and drops it, answers 200 with a small
// JSON body that suits each upload step. The upload baseline's ceiling beside the service double.
// Usage: node sink.js   (prints "listening <port>"; ends when its stdin closes)
const http = require('node:http');

const reply = Buffer.from(JSON.stringify({ uploadId: 'sink', url: 'http://127.0.0.1/media/sink', ok: true }));
const server = http.createServer((req, res) => {
  req.on('data', () => {});
  req.on('end', () => {
    res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': reply.length });
    res.end(reply);
  });
});
server.listen(0, '127.0.0.1', () => process.stdout.write(`listening ${server.address().port}\n`));
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
