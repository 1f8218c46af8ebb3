'use strict';
// Plays the fixture's Bob against envelopes another implementation wrote:
//   node answer_peer.js <fixture.json> <in.json> <out.json>
// in.json: {"messages": [{"envelope", "plaintext"}]} sent to Bob with the fixture's bundle (one-time prekey 42).
// Bob decrypts each (the plaintext must match), then answers each with "re: " + plaintext into out.json.
// Exit status 0 when every message decrypted to its plaintext.

const fs = require('node:fs');
const crypto = require('node:crypto');
const p = require('./protocol');

function main() {
  const [fixturePath, inPath, outPath] = process.argv.slice(2);
  const fixture = JSON.parse(fs.readFileSync(fixturePath, 'utf8'));
  const input = JSON.parse(fs.readFileSync(inPath, 'utf8'));
  const b = fixture.bob;
  const bob = {
    identity: { keyPair: p.keyPairFromPrivate(p.unb64(b.identityPriv)), registrationId: b.registrationId },
    signedPreKeys: { [b.signedPreKeyId]: p.keyPairFromPrivate(p.unb64(b.signedPreKeyPriv)) },
    oneTimePreKeys: { [b.oneTimePreKeyId]: p.keyPairFromPrivate(p.unb64(b.oneTimePreKeyPriv)) },
  };
  const record = new p.SessionRecord();
  const random = (n) => crypto.randomBytes(n);
  const replies = [];
  for (const { envelope, plaintext } of input.messages) {
    const got = p.receiveEnvelope(bob, record, envelope, random).toString('utf8');
    if (got !== plaintext) {
      console.error(`plaintext mismatch: ${JSON.stringify(got)} != ${JSON.stringify(plaintext)}`);
      process.exit(1);
    }
  }
  for (const { plaintext } of input.messages) {
    const text = `re: ${plaintext}`;
    replies.push({ envelope: p.sendEnvelope(record, Buffer.from(text, 'utf8')), plaintext: text });
  }
  fs.writeFileSync(outPath, JSON.stringify({ messages: replies }));
}

try {
  main();
} catch (e) {
  console.error(String(e));
  process.exit(1);
}
