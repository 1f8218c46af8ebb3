'use strict';
// Scripted replies and faults, per route, taken first in first out; the normal behaviour resumes
// once a route's queue is empty. Shared by the REST routes and the media host.
//
// A scripted entry: { status, json | body | bodyBase64, contentType, headers, delayMs,
//   drop (close the connection without a reply), stall ("before" the first byte or "middle" of the body),
//   cutAfter (send the headers and this many bytes of the body, then close),
//   pass (no fault: this request gets the normal behaviour),
//   hold (wait for the control verb "release" before the rest of the entry plays; with pass, the
//   route acts at once and only its answer waits) }.

class Faults {
  constructor() {
    this.queues = new Map();
    this.hanging = new Set();
    this.holds = [];
  }

  // Lets every held reply go on, in the order they were held.
  release() {
    const holds = this.holds.splice(0);
    for (const resume of holds) resume();
    return holds.length;
  }

  // Resolves at the next "release".
  waitRelease() {
    return new Promise((resolve) => this.holds.push(resolve));
  }

  reset() {
    this.queues.clear();
    for (const socket of this.hanging) socket.destroy();
    this.hanging.clear();
    this.release();
  }

  // route: "METHOD /path" (the path without its query), or "* /path" for any method.
  script(route, replies) {
    const list = this.queues.get(route) || [];
    list.push(...replies);
    this.queues.set(route, list);
  }

  take(method, paths) {
    for (const path of paths) {
      for (const key of [`${method} ${path}`, `* ${path}`]) {
        const list = this.queues.get(key);
        if (list && list.length) return list.shift();
      }
    }
    return null;
  }

  // Sends one scripted entry.
  async play(entry, res) {
    if (entry.hold) await this.waitRelease();
    if (entry.delayMs) await new Promise((resolve) => setTimeout(resolve, entry.delayMs));
    const socket = res.socket;
    if (entry.drop) {
      socket.destroy();
      return;
    }
    if (entry.stall === 'before') {
      this.hanging.add(socket);
      socket.on('close', () => this.hanging.delete(socket));
      return;
    }
    let body = Buffer.alloc(0);
    let contentType = entry.contentType;
    if (entry.json !== undefined) {
      body = Buffer.from(JSON.stringify(entry.json));
      contentType = contentType || 'application/json';
    } else if (entry.bodyBase64 !== undefined) {
      body = Buffer.from(entry.bodyBase64, 'base64');
    } else if (entry.body !== undefined) {
      body = Buffer.from(String(entry.body));
    }
    const headers = { ...(entry.headers || {}), 'Content-Length': body.length };
    if (contentType) headers['Content-Type'] = contentType;
    res.writeHead(entry.status || 200, headers);
    if (entry.stall === 'middle' || entry.cutAfter !== undefined) {
      const n = entry.stall === 'middle' ? Math.floor(body.length / 2) : entry.cutAfter;
      res.write(body.subarray(0, n));
      if (entry.stall === 'middle') {
        this.hanging.add(socket);
        socket.on('close', () => this.hanging.delete(socket));
      } else {
        setTimeout(() => socket.destroy(), 20);
      }
      return;
    }
    res.end(body);
  }
}

module.exports = { Faults };
