'use strict';
// Calls as the service relays them, and the other side of each: the computer's one-to-one call
// events are routed and answered by the service's rules, and the other user's device answers,
// declines, ignores or is busy as the test scripted it, with real WebRTC. Each leg of a call is a
// tests/call_peer/call_peer.js process (npm @roamhq/wrtc) relayed through the world's TURN server.
// Conference and group-call routing grow here too: `calls` holds every call of the world by id.
//
// Per world (a reset stops every leg): calls, the event log, the invite counts of the last minute.
// Scripts live in the world: callScripts[userId] = { reply: "answer" | "decline" | "ignore" |
// "busy", delayMs, offline }, callRateLimit (invites a minute, 10 by default), legTurn.

const path = require('node:path');
const crypto = require('node:crypto');
const { spawn } = require('node:child_process');
const { ME } = require('./state');
const relay = require('./relay_link');

const PEER_JS = path.join(__dirname, '..', '..', 'call_peer', 'call_peer.js');
const DEFAULT_RATE_LIMIT = 10;

const isMap = (v) => typeof v === 'object' && v !== null && !Array.isArray(v);
const text = (v) => typeof v === 'string' && v !== '';
const nowIso = () => new Date().toISOString();

class VerbError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

// One WebRTC peer process, JSON lines both ways. It is started apart from its making, so that a
// spare can wait ready for the next call: a call is not slowed by a process start.
class Leg {
  constructor() {
    this.process = spawn(process.execPath, [PEER_JS], { stdio: ['pipe', 'pipe', 'inherit'] });
    this.waiting = [];  // { ev, resolve, reject, timer }
    this.events = [];
    this.ice = 'new';
    this.onCandidate = null;
    this.closed = false;
    let buffer = '';
    this.process.stdout.on('data', (chunk) => {
      buffer += chunk;
      let end;
      while ((end = buffer.indexOf('\n')) >= 0) {
        const line = buffer.slice(0, end);
        buffer = buffer.slice(end + 1);
        let event;
        try { event = JSON.parse(line); } catch { continue; }
        this.take(event);
      }
    });
    this.process.on('exit', () => {
      this.closed = true;
      for (const w of this.waiting.splice(0)) { clearTimeout(w.timer); w.reject(new Error('call peer ended')); }
    });
    this.process.stdin.on('error', () => {});
  }

  start({ iceServers, video, onCandidate }) {
    this.onCandidate = onCandidate;
    this.send({ cmd: 'start', iceServers, video: !!video });
  }

  take(event) {
    if (event.ev === 'candidate') { if (this.onCandidate) this.onCandidate(event); return; }
    if (event.ev === 'ice') this.ice = event.state;
    const index = this.waiting.findIndex((w) => w.ev === event.ev || event.ev === 'error');
    if (index >= 0) {
      const [w] = this.waiting.splice(index, 1);
      clearTimeout(w.timer);
      if (event.ev === 'error' && w.ev !== 'error') w.reject(new Error(`call peer: ${event.message}`));
      else w.resolve(event);
      return;
    }
    this.events.push(event);
  }

  send(command) {
    if (!this.closed) this.process.stdin.write(`${JSON.stringify(command)}\n`);
  }

  // The next event of that kind.
  next(ev, timeoutMs = 20000) {
    const at = this.events.findIndex((e) => e.ev === ev);
    if (at >= 0) return Promise.resolve(this.events.splice(at, 1)[0]);
    return new Promise((resolve, reject) => {
      const w = { ev, resolve, reject, timer: setTimeout(() => {
        this.waiting.splice(this.waiting.indexOf(w), 1);
        reject(new Error(`call peer gave no ${ev}`));
      }, timeoutMs) };
      this.waiting.push(w);
    });
  }

  async ask(command, ev) {
    const answer = this.next(ev);
    this.send(command);
    return answer;
  }

  stop() {
    if (this.closed) return;
    this.send({ cmd: 'stop' });
    const process = this.process;
    setTimeout(() => { if (!this.closed) process.kill('SIGKILL'); }, 2000).unref();
  }
}

// The calls of one world; a reset makes a new world and so drops them.
const scenes = new WeakMap();
// Every leg running, whichever world it belongs to.
const liveLegs = [];
let attachedState = null;

function world() { return attachedState.world; }

function sceneOf(w = world()) {
  let scene = scenes.get(w);
  if (!scene) {
    scene = { calls: new Map(), events: [], invites: [], earlyCandidates: new Map() };
    scenes.set(w, scene);
  }
  return scene;
}

function log(direction, event, payload) {
  sceneOf().events.push({ at: nowIso(), direction, event, payload });
}

// A server event to the computer, logged; a computer that is not connected misses it.
function toPc(call, event, payload) {
  log('toPc', event, payload);
  relay.emitToPc(call.pcDeviceId, event, payload).catch(() => {});
}

// The contacts' TURN server: the world's, unless a test gives them a path of their own
// (`legTurn`), so that cutting the computer's path leaves theirs.
function iceServers() {
  const turn = world().legTurn || world().turn || {};
  return [{ urls: turn.urls, username: turn.username, credential: turn.credential }];
}

function userMap(userId) {
  const user = world().users[userId];
  return user ? { ...user } : { id: userId, isDeleted: false };
}

function hasConversation(userId) {
  return (world().conversations || []).some((c) => isMap(c) && ((isMap(c.user) && c.user.id === userId) || c.otherUserId === userId));
}

function scriptOf(userId) { return (world().callScripts || {})[userId] || {}; }

// A user can be rung when a device of theirs is known (a published bundle or a call script).
function online(userId) {
  const script = scriptOf(userId);
  if (script.offline) return false;
  return (world().callScripts || {})[userId] !== undefined || (world().deviceBundles[userId] || []).length > 0;
}

function inCall(userId) {
  for (const call of sceneOf().calls.values()) {
    if (call.status !== 'ended' && (call.callerId === userId || call.calleeId === userId)) return true;
  }
  return false;
}

function describe(call) {
  const { leg, pendingCandidates, heldToPc, sdpOffer, ...rest } = call;
  return { ...rest, legIce: leg ? leg.ice : null };
}

// The contact's candidates reach the computer once it can place them: after the answer for a
// call it placed, at once for a call it is offered.
let spareLeg = null;

function legFor(call, video) {
  const leg = spareLeg && !spareLeg.closed ? spareLeg : new Leg();
  leg.start({
    iceServers: iceServers(),
    video,
    onCandidate: (c) => {
      const candidate = { candidate: c.candidate, sdpMid: c.sdpMid ?? null, sdpMLineIndex: c.sdpMLineIndex ?? null };
      if (call.status === 'ended') return;
      if (!call.candidatesOpen) call.heldToPc.push(candidate);
      else toPc(call, 'call:ice-candidate', { callId: call.id, candidate });
    },
  });
  call.leg = leg;
  liveLegs.push(leg);
  leg.process.on('exit', () => { const i = liveLegs.indexOf(leg); if (i >= 0) liveLegs.splice(i, 1); });
  // The next call's spare, made once this leg has its command: a process start takes a while.
  spareLeg = new Leg();
  return leg;
}

// The held candidates go out behind the description they belong to.
function openCandidates(call) {
  call.candidatesOpen = true;
  for (const candidate of call.heldToPc.splice(0)) toPc(call, 'call:ice-candidate', { callId: call.id, candidate });
}

function feedCandidates(call) {
  for (const c of call.pendingCandidates.splice(0)) call.leg.send({ cmd: 'candidate', ...c });
}

const HISTORY_STATUS = { completed: 'COMPLETED', declined: 'DECLINED', cancelled: 'CANCELLED', missed: 'MISSED' };

// The call ends: its leg stops, its history record is written and the computer told.
function end(call, how) {
  if (call.status === 'ended') return;
  const wasConnected = call.status === 'connected';
  call.status = 'ended';
  call.endedAt = nowIso();
  call.endReason = how;
  if (call.leg) call.leg.stop();
  const status = wasConnected ? 'COMPLETED' : HISTORY_STATUS[how] || 'MISSED';
  const contactId = call.pcIsCaller ? call.calleeId : call.callerId;
  world().calls.unshift({
    id: call.id, createdAt: call.startedAt, type: call.type.toUpperCase(), status,
    direction: call.pcIsCaller ? 'outgoing' : 'incoming', connectedAt: call.connectedAt || null,
    endedAt: call.endedAt, user: userMap(contactId),
  });
  log('toPc', 'calls:changed', {});
  relay.emitToPc(call.pcDeviceId, 'calls:changed', {}).catch(() => {});
}

function callOf(pc, payload) {
  if (!isMap(payload) || !text(payload.callId)) return null;
  const call = sceneOf().calls.get(payload.callId);
  if (!call || call.status === 'ended') return null;
  return call.callerId === pc.userId || call.calleeId === pc.userId ? call : null;
}

const after = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The callee's device after it rang: answers with its leg, declines or stays silent.
async function playCallee(call, script) {
  await after(script.delayMs || 0);
  if (call.status !== 'ringing') return;
  if (script.reply === 'decline') {
    toPc(call, 'call:rejected', { callId: call.id });
    end(call, 'declined');
    return;
  }
  if (script.reply !== 'answer') return;
  const leg = legFor(call, call.type === 'video');
  try {
    const answer = await leg.ask({ cmd: 'offer', sdp: call.sdpOffer.sdp }, 'answer');
    if (call.status !== 'ringing') return;
    feedCandidates(call);
    call.status = 'connected';
    call.connectedAt = nowIso();
    toPc(call, 'call:accepted', { callId: call.id, sdpAnswer: { type: 'answer', sdp: answer.sdp }, connectedAt: call.connectedAt });
    openCandidates(call);
  } catch (e) {
    call.error = e.message;
  }
}

// ---- The computer's events ----

async function onInvite(pc, payload) {
  log('fromPc', 'call:invite', payload);
  const w = world();
  if (!isMap(payload) || !text(payload.callId) || !text(payload.calleeId) || !isMap(payload.sdpOffer)) {
    return { ok: false, error: 'bad_request' };
  }
  const scene = sceneOf();
  const minuteAgo = Date.now() - 60000;
  scene.invites = scene.invites.filter((at) => at > minuteAgo);
  const limit = Number.isInteger(w.callRateLimit) ? w.callRateLimit : DEFAULT_RATE_LIMIT;
  if (scene.invites.length >= limit) return { ok: false, error: 'rate_limited' };
  scene.invites.push(Date.now());
  const calleeId = payload.calleeId;
  const callee = w.users[calleeId];
  const script = scriptOf(calleeId);
  if (!callee || !online(calleeId)) return { ok: false, error: 'offline' };
  if (!hasConversation(calleeId) || callee.restrictUnknownCalls === true) return { ok: false, error: 'not_contacts' };
  if (inCall(calleeId) || inCall(pc.userId)) return { ok: false, error: 'busy' };
  if (script.reply === 'busy') {
    await after(script.delayMs || 0);
    if (world() !== w) return undefined;
    return { ok: false, error: 'busy' };
  }
  const call = {
    id: payload.callId, callerId: pc.userId, calleeId, type: payload.type === 'video' ? 'video' : 'audio',
    status: 'ringing', startedAt: nowIso(), connectedAt: null, endedAt: null, pcIsCaller: true,
    pcDeviceId: pc.deviceId, sdpOffer: payload.sdpOffer, pendingCandidates: scene.earlyCandidates.get(payload.callId) || [],
    heldToPc: [], leg: null,
    mediaAlive: 0, pcRinging: false, candidatesOpen: false,
  };
  scene.calls.set(call.id, call);
  scene.earlyCandidates.delete(call.id);
  // Rings once the acknowledgement has gone out (it is written in this turn), and no later: a
  // pause here would time the double, not the computer.
  setImmediate(() => {
    if (call.status !== 'ringing') return;
    toPc(call, 'call:ringing', { callId: call.id });
    playCallee(call, script);
  });
  return { ok: true };
}

async function onAnswer(pc, payload) {
  log('fromPc', 'call:answer', payload);
  const call = callOf(pc, payload);
  if (!call || call.pcIsCaller || call.status !== 'ringing' || !isMap(payload.sdpAnswer)) return { ok: false };
  call.leg.send({ cmd: 'apply-answer', sdp: payload.sdpAnswer.sdp });
  feedCandidates(call);
  call.status = 'connected';
  call.connectedAt = nowIso();
  if (call.answerAck === 'none') return new Promise(() => {});
  if (call.answerAck === 'refuse') return { ok: false };
  return { ok: true, connectedAt: call.connectedAt };
}

function onCandidate(pc, payload) {
  log('fromPc', 'call:ice-candidate', payload);
  if (!isMap(payload) || !isMap(payload.candidate)) return;
  const c = payload.candidate;
  const candidate = { candidate: c.candidate, sdpMid: c.sdpMid, sdpMLineIndex: c.sdpMLineIndex };
  const call = callOf(pc, payload);
  if (!call) {
    // A caller's candidates may come before its invite: they wait for it, a few hundred at most.
    const scene = sceneOf();
    if (!text(payload.callId) || scene.calls.has(payload.callId)) return;
    const early = scene.earlyCandidates.get(payload.callId) || [];
    if (early.length < 300) early.push(candidate);
    scene.earlyCandidates.set(payload.callId, early);
    return;
  }
  // Until the contact's peer has the description, its candidates wait.
  if (call.leg && call.status === 'connected') call.leg.send({ cmd: 'candidate', ...candidate });
  else call.pendingCandidates.push(candidate);
}

async function onRenegotiate(pc, payload) {
  log('fromPc', 'call:renegotiate', payload);
  const call = callOf(pc, payload);
  if (!call || !call.leg || !isMap(payload.sdp)) return;
  call.renegotiations = (call.renegotiations || 0) + 1;
  try {
    if (payload.sdp.type === 'offer') {
      const answer = await call.leg.ask({ cmd: 'offer', sdp: payload.sdp.sdp }, 'answer');
      if (call.status === 'connected') toPc(call, 'call:renegotiate', { callId: call.id, sdp: { type: 'answer', sdp: answer.sdp } });
    } else if (payload.sdp.type === 'answer') {
      call.leg.send({ cmd: 'apply-answer', sdp: payload.sdp.sdp });
    }
  } catch (e) {
    call.error = e.message;
  }
}

function onEnding(event, how) {
  return (pc, payload) => {
    log('fromPc', event, payload);
    const call = callOf(pc, payload);
    if (call) end(call, how);
  };
}

function onNote(event, apply) {
  return (pc, payload) => {
    log('fromPc', event, payload);
    const call = callOf(pc, payload);
    if (call) apply(call, payload);
  };
}

function attachCalls(ctx) {
  attachedState = ctx.state;
  relay.onPcEvent('call:invite', onInvite);
  relay.onPcEvent('call:answer', onAnswer);
  relay.onPcEvent('call:ice-candidate', onCandidate);
  relay.onPcEvent('call:renegotiate', onRenegotiate);
  relay.onPcEvent('call:cancel', onEnding('call:cancel', 'cancelled'));
  relay.onPcEvent('call:reject', onEnding('call:reject', 'declined'));
  relay.onPcEvent('call:end', onEnding('call:end', 'completed'));
  relay.onPcEvent('call:ringing', onNote('call:ringing', (call) => { call.pcRinging = true; }));
  relay.onPcEvent('call:media-alive', onNote('call:media-alive', (call) => { call.mediaAlive += 1; }));
  relay.onPcEvent('call:video-state', onNote('call:video-state', (call, p) => { call.pcVideo = p.enabled !== false; }));
  relay.onPcEvent('call:screen-share', onNote('call:screen-share', (call, p) => { call.pcSharing = p.active === true; }));
}

// A reset replaced the world already: the old world's legs stop.
function onReset() {
  for (const leg of liveLegs.splice(0)) leg.stop();
}

// ---- Control ----

function guard(fn) {
  return async (body) => {
    try {
      return await fn(body || {});
    } catch (e) {
      if (e instanceof VerbError) return { status: e.status, json: { error: e.message } };
      throw e;
    }
  };
}

function callById(body) {
  const call = sceneOf().calls.get(body.callId);
  if (!call) throw new VerbError(404, `no call ${body.callId}`);
  return call;
}

// The newest call that is not over, or the one named.
function runningCall(body) {
  if (text(body.callId)) return callById(body);
  const open = [...sceneOf().calls.values()].filter((c) => c.status !== 'ended');
  if (!open.length) throw new VerbError(404, 'no running call');
  return open[open.length - 1];
}

const controlVerbs = {
  // How a contact's device answers the computer's calls: { userId, reply, delayMs, offline }.
  callScript: guard((body) => {
    if (!text(body.userId)) throw new VerbError(400, 'callScript needs userId');
    const { userId, ...script } = body;
    world().callScripts = { ...(world().callScripts || {}), [userId]: script };
    return { ok: true };
  }),
  // A contact calls the computer: { from, type = "audio", answerAck = "ok" | "none" | "refuse",
  // deviceId = "pc-1" } gives { callId } once "call:incoming" and the contact's candidates went out.
  callIncoming: guard(async (body) => {
    if (!text(body.from) || !world().users[body.from]) throw new VerbError(400, 'callIncoming needs a known from');
    const type = body.type === 'video' ? 'video' : 'audio';
    const call = {
      id: crypto.randomUUID(), callerId: body.from, calleeId: ME, type, status: 'ringing', startedAt: nowIso(),
      connectedAt: null, endedAt: null, pcIsCaller: false, pcDeviceId: body.deviceId || 'pc-1',
      pendingCandidates: [], heldToPc: [], leg: null, mediaAlive: 0, pcRinging: false, candidatesOpen: false,
      answerAck: body.answerAck || 'ok',
    };
    sceneOf().calls.set(call.id, call);
    const leg = legFor(call, type === 'video');
    const offer = await leg.ask({ cmd: 'make-offer' }, 'offer');
    toPc(call, 'call:incoming', { callId: call.id, caller: userMap(body.from), sdpOffer: { type: 'offer', sdp: offer.sdp }, type });
    // Candidates gathered while the offer was made follow it, before any answer: early ones.
    openCandidates(call);
    return { callId: call.id };
  }),
  // The user's phone took a ringing call: { callId, action: "answer" | "decline" }.
  callPhone: guard((body) => {
    const call = runningCall(body);
    toPc(call, 'call:dismiss', { callId: call.id });
    if (call.leg) call.leg.stop();
    if (body.action === 'decline') end(call, 'declined');
    else { call.status = 'connected'; call.connectedAt = nowIso(); call.answeredBy = 'phone'; }
    return { ok: true };
  }),
  // The contact's device answers the computer's call that rings now (its script let it ring).
  callAnswer: guard(async (body) => {
    const call = runningCall(body);
    if (!call.pcIsCaller || call.status !== 'ringing') throw new VerbError(409, 'no call of the computer rings');
    await playCallee(call, { reply: 'answer' });
    return { ok: call.status === 'connected' };
  }),
  // The contact hangs up: a ring they placed is cancelled, a call they were offered declined, a
  // connected call ended.
  callHangUp: guard((body) => {
    const call = runningCall(body);
    if (call.status === 'connected') {
      toPc(call, 'call:ended', { callId: call.id });
      end(call, 'completed');
    } else if (!call.pcIsCaller) {
      toPc(call, 'call:cancelled', { callId: call.id });
      end(call, 'missed');
    } else {
      toPc(call, 'call:rejected', { callId: call.id });
      end(call, 'declined');
    }
    return { ok: true };
  }),
  // A command to the contact's peer: { callId, cmd: "tone" | "video" | "stats" | "ice-restart", ... }.
  // "stats" gives { stats }; "video" also tells the computer, with `from`.
  callPeer: guard(async (body) => {
    const call = runningCall(body);
    if (!call.leg) throw new VerbError(409, 'the call has no peer');
    const { callId, ...command } = body;
    if (command.cmd === 'stats') return { stats: await call.leg.ask(command, 'stats') };
    if (command.cmd === 'ice-restart') {
      const offer = await call.leg.ask(command, 'offer');
      toPc(call, 'call:renegotiate', { callId: call.id, sdp: { type: 'offer', sdp: offer.sdp } });
      return { ok: true };
    }
    call.leg.send(command);
    if (command.cmd === 'video') {
      const from = call.pcIsCaller ? call.calleeId : call.callerId;
      toPc(call, 'call:video-state', { callId: call.id, enabled: command.on !== false, from });
    }
    return { ok: true };
  }),
  // A server event to the computer, logged with the calls: { event, payload, deviceId = "pc-1" }.
  callInject: guard((body) => {
    if (!text(body.event)) throw new VerbError(400, 'callInject needs event');
    toPc({ pcDeviceId: body.deviceId || 'pc-1' }, body.event, body.payload === undefined ? {} : body.payload);
    return { ok: true };
  }),
  // Every call of the world and the call events both ways: { calls, events }. { clear } empties the events.
  callList: guard((body) => {
    const scene = sceneOf();
    const out = { calls: [...scene.calls.values()].map(describe), events: scene.events.slice() };
    if (body.clear) scene.events.length = 0;
    return out;
  }),
};

module.exports = { attachCalls, controlVerbs, onReset, Leg };
