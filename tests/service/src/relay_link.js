'use strict';
// The one place where the scripted devices meet the relay. A double without src/relay.js still runs
// the devices: rows and events are then not delivered, and tests feed them to the computer
// themselves from the control replies.

let relay = null;
try {
  relay = require('./relay');
} catch (e) {
  // Only the relay module itself may be missing; a missing dependency of it is a real fault.
  if (e.code !== 'MODULE_NOT_FOUND' || !String(e.message).includes("'./relay'")) throw e;
}

const handlers = new Map();
// A relay module that was loaded but never attached to a server (module tests) delivers nothing.
const attached = () => relay !== null && (typeof relay.isAttached !== 'function' || relay.isAttached());

function onPcEvent(event, handler) {
  handlers.set(event, handler);
  if (relay) relay.onPcEvent(event, handler);
}

// Puts another relay in place (tests of the devices without sockets); it gets every handler so far.
function use(other) {
  relay = other;
  if (relay) for (const [event, handler] of handlers) relay.onPcEvent(event, handler);
}

// Gives true when the row was handed to the relay.
function deliverRow(pcDeviceId, row) {
  if (!attached()) return false;
  relay.deliverRow(pcDeviceId, row);
  return true;
}

// Rejects when there is no relay or the computer is not connected.
async function emitToPc(pcDeviceId, event, payload, options) {
  if (!attached()) throw new Error('relay not attached');
  return relay.emitToPc(pcDeviceId, event, payload, options);
}

module.exports = { attached, onPcEvent, deliverRow, emitToPc, use };
