'use strict';
// The far end of a call for the call tests: one WebRTC peer (npm @roamhq/wrtc) driven by JSON
// lines on stdin, telling what happens as JSON lines on stdout. Relayed candidates only. Its audio
// is a 440 Hz tone switched on and off by the test, its video moving bars.
//
// In:  {"cmd":"start","iceServers":[...],"video":true}, {"cmd":"offer","sdp"} (answered, also an
//      ICE-restart offer), {"cmd":"make-offer"}, {"cmd":"apply-answer","sdp"}, {"cmd":"ice-restart"},
//      {"cmd":"candidate","candidate","sdpMid","sdpMLineIndex"}, {"cmd":"tone","on":true},
//      {"cmd":"video","on":false}, {"cmd":"stats"}, {"cmd":"stop"}
// Out: {"ev":"ready"}, {"ev":"answer","sdp"}, {"ev":"offer","sdp"}, {"ev":"applied"},
//      {"ev":"candidate",...}, {"ev":"ice","state"}, {"ev":"stats","audioPacketsReceived",
//      "audioPacketsSent","audioEnergy","videoWidth","videoHeight","pair"}, {"ev":"error","message"}
const readline = require('readline');
const { RTCPeerConnection, RTCSessionDescription, RTCIceCandidate, MediaStream, nonstandard } = require('@roamhq/wrtc');

const RATE = 48000;
const FRAME = RATE / 100;
let pc = null;
let toneOn = true;
let phase = 0;
let audioTimer = null;
let videoTimer = null;
let videoTrack = null;
const remoteVideo = { width: 0, height: 0 };

function out(message) { process.stdout.write(JSON.stringify(message) + '\n'); }

function relayed(candidateLine) { return / typ relay( |$)/.test(candidateLine); }

function start(iceServers, withVideo) {
  pc = new RTCPeerConnection({ iceServers, iceTransportPolicy: 'relay' });
  const audio = new nonstandard.RTCAudioSource();
  const video = new nonstandard.RTCVideoSource();
  const audioTrack = audio.createTrack();
  videoTrack = video.createTrack();
  // The audio goes without a stream: with one, this build sends no audio packets.
  pc.addTrack(audioTrack);
  if (withVideo) pc.addTrack(videoTrack, new MediaStream([videoTrack]));
  audioTimer = setInterval(() => {
    const samples = new Int16Array(FRAME);
    for (let i = 0; i < FRAME; i++) {
      samples[i] = toneOn ? Math.round(12000 * Math.sin(phase)) : 0;
      phase += (2 * Math.PI * 440) / RATE;
    }
    audio.onData({ samples, sampleRate: RATE, bitsPerSample: 16, channelCount: 1, numberOfFrames: FRAME });
  }, 10);
  let frameNumber = 0;
  videoTimer = setInterval(() => {
    const width = 320, height = 240;
    const data = new Uint8ClampedArray(width * height * 1.5);
    for (let y = 0; y < height; y++) for (let x = 0; x < width; x++) data[y * width + x] = ((x + frameNumber) >> 4) & 1 ? 200 : 40;
    data.fill(128, width * height);
    video.onFrame({ width, height, data });
    frameNumber++;
  }, 66);
  pc.onicecandidate = ({ candidate }) => {
    if (!candidate || !candidate.candidate || !relayed(candidate.candidate)) return;
    out({ ev: 'candidate', candidate: candidate.candidate, sdpMid: candidate.sdpMid, sdpMLineIndex: candidate.sdpMLineIndex });
  };
  pc.oniceconnectionstatechange = () => out({ ev: 'ice', state: pc.iceConnectionState });
  pc.ontrack = ({ track }) => {
    if (track.kind !== 'video') return;
    const sink = new nonstandard.RTCVideoSink(track);
    sink.onframe = ({ frame }) => { remoteVideo.width = frame.width; remoteVideo.height = frame.height; };
  };
  out({ ev: 'ready' });
}

async function answer(sdp) {
  await pc.setRemoteDescription(new RTCSessionDescription({ type: 'offer', sdp }));
  const made = await pc.createAnswer();
  await pc.setLocalDescription(made);
  out({ ev: 'answer', sdp: pc.localDescription.sdp });
}

async function makeOffer(iceRestart) {
  const made = await pc.createOffer(iceRestart ? { iceRestart: true } : {});
  await pc.setLocalDescription(made);
  out({ ev: 'offer', sdp: pc.localDescription.sdp });
}

async function applyAnswer(sdp) {
  await pc.setRemoteDescription(new RTCSessionDescription({ type: 'answer', sdp }));
  out({ ev: 'applied' });
}

async function stats() {
  const report = await pc.getStats();
  let audioPacketsReceived = 0;
  let pair = null;
  let audioPacketsSent = 0;
  let audioEnergy = 0;
  report.forEach((s) => {
    if (s.type === 'outbound-rtp' && (s.kind || s.mediaType) === 'audio') audioPacketsSent = s.packetsSent || 0;
    if (s.type === 'inbound-rtp' && (s.kind || s.mediaType) === 'audio') {
      audioPacketsReceived = s.packetsReceived || 0;
      audioEnergy = s.totalAudioEnergy || 0;
    }
    if (s.type === 'candidate-pair' && s.state === 'succeeded' && s.nominated) pair = s.id;
  });
  out({ ev: 'stats', audioPacketsReceived, audioPacketsSent, audioEnergy, videoWidth: remoteVideo.width, videoHeight: remoteVideo.height, pair });
}

const lines = readline.createInterface({ input: process.stdin });
lines.on('line', async (line) => {
  let message;
  try { message = JSON.parse(line); } catch { return; }
  try {
    if (message.cmd === 'start') start(message.iceServers, message.video !== false);
    else if (message.cmd === 'offer') await answer(message.sdp);
    else if (message.cmd === 'make-offer') await makeOffer(false);
    else if (message.cmd === 'ice-restart') await makeOffer(true);
    else if (message.cmd === 'apply-answer') await applyAnswer(message.sdp);
    else if (message.cmd === 'video') { if (videoTrack) videoTrack.enabled = message.on !== false; }
    else if (message.cmd === 'candidate') {
      if (relayed(message.candidate)) await pc.addIceCandidate(new RTCIceCandidate(message));
    } else if (message.cmd === 'tone') toneOn = !!message.on;
    else if (message.cmd === 'stats') await stats();
    else if (message.cmd === 'stop') shutdown();
  } catch (e) {
    out({ ev: 'error', message: String(e && e.message ? e.message : e) });
  }
});
lines.on('close', shutdown);

function shutdown() {
  clearInterval(audioTimer);
  clearInterval(videoTimer);
  if (pc) pc.close();
  process.exit(0);
}
process.on('SIGTERM', shutdown);
