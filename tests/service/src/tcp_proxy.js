'use strict';
// A loopback TCP proxy in front of a local port, for half-open links and heartbeat time-outs.
// Modes: "pass" forwards; "blackhole" keeps every link open and forwards nothing. `cut()` destroys
// the links open now. Plain node:net, so the socket.io test server can share it.
const net = require('node:net');

class TcpProxy {
  constructor() {
    this.server = null;
    this.port = 0;
    this.mode = 'pass';
    this.links = new Set();
  }

  // Starts once; gives the proxy's port. `targetPort` is read at each new link.
  start(targetPort) {
    if (this.server) return Promise.resolve(this.port);
    return new Promise((resolve) => {
      this.server = net.createServer((client) => {
        const upstream = net.connect(typeof targetPort === 'function' ? targetPort() : targetPort, '127.0.0.1');
        const link = { client, upstream };
        this.links.add(link);
        const forward = (to) => (chunk) => { if (this.mode === 'pass') to.write(chunk); };
        client.on('data', forward(upstream));
        upstream.on('data', forward(client));
        const end = () => { this.links.delete(link); client.destroy(); upstream.destroy(); };
        client.on('close', end); upstream.on('close', end);
        client.on('error', end); upstream.on('error', end);
      });
      this.server.listen(0, '127.0.0.1', () => { this.port = this.server.address().port; resolve(this.port); });
    });
  }

  cut() {
    for (const link of [...this.links]) { link.client.destroy(); link.upstream.destroy(); }
  }
}

module.exports = { TcpProxy };
