'use strict';
// Writes the byte fixtures the desktop library's tests replay: node make_fixtures.js <output.json>
// Every key and random byte comes from fixed seeds, so the output is the same on every run.

const fs = require('node:fs');
const p = require('./protocol');

const fixedKey = (name) => p.keyPairFromPrivate(p.seededRandom(`key/${name}`)(32));

function makeParties() {
  const alice = { identity: { keyPair: fixedKey('alice-identity'), registrationId: 1201 } };
  const bob = {
    identity: { keyPair: fixedKey('bob-identity'), registrationId: 16380 },
    signedPreKeys: { 7: fixedKey('bob-spk-7') },
    oneTimePreKeys: { 42: fixedKey('bob-opk-42') },
  };
  return { alice, bob };
}

function bundleOf(bob, withOneTime) {
  const spk = bob.signedPreKeys[7];
  const signature = p.xeddsaSign(bob.identity.keyPair.priv, p.encodePublicKey(spk.pub), p.seededRandom('bundle-sig'));
  return {
    identityKey: p.encodePublicKey(bob.identity.keyPair.pub),
    signedPreKeyId: 7,
    signedPreKey: p.encodePublicKey(spk.pub),
    signedPreKeySignature: signature,
    oneTimePreKeyId: withOneTime ? 42 : null,
    oneTimePreKey: withOneTime ? p.encodePublicKey(bob.oneTimePreKeys[42].pub) : null,
  };
}

function bundleJson(b) {
  return {
    identityKey: p.b64(b.identityKey),
    signedPreKeyId: b.signedPreKeyId,
    signedPreKey: p.b64(b.signedPreKey),
    signedPreKeySignature: p.b64(b.signedPreKeySignature),
    oneTimePreKeyId: b.oneTimePreKeyId,
    oneTimePreKey: b.oneTimePreKey ? p.b64(b.oneTimePreKey) : null,
  };
}

// script: [['send', from, id, text] | ['recv', to, id]]
function converse(name, withOneTime, script) {
  const { alice, bob } = makeParties();
  const bundle = bundleOf(bob, withOneTime);
  const random = { alice: p.seededRandom(`${name}/alice`), bob: p.seededRandom(`${name}/bob`) };
  const records = { alice: new p.SessionRecord(), bob: new p.SessionRecord() };
  records.alice.promote(p.initiateSession(alice.identity, bundle, random.alice));
  const sent = {};
  const steps = [];
  for (const [op, who, id, text] of script) {
    if (op === 'send') {
      const envelope = p.sendEnvelope(records[who], Buffer.from(text, 'utf8'));
      sent[id] = { envelope, text };
      steps.push({ op, from: who, id, plaintext: text, envelope });
    } else {
      const plaintext = who === 'bob'
        ? p.receiveEnvelope(bob, records.bob, sent[id].envelope, random.bob)
        : p.decryptWithRecord(records.alice, p.readEnvelope(sent[id].envelope).body, random.alice);
      if (plaintext.toString('utf8') !== sent[id].text) throw new Error(`${name}: ${id} decrypted wrongly`);
      steps.push({ op, to: who, id });
    }
  }
  return {
    name,
    bundle: bundleJson(bundle),
    aliceRandom: p.b64(random.alice.given()),
    bobRandom: p.b64(random.bob.given()),
    steps,
    aliceRecord: records.alice.toJson(),
    bobRecord: records.bob.toJson(),
  };
}

function main() {
  const out = process.argv[2];
  const { alice, bob } = makeParties();
  const long = 'x'.repeat(1024);
  const fixture = {
    alice: { identityPriv: p.b64(alice.identity.keyPair.priv), registrationId: alice.identity.registrationId },
    bob: {
      identityPriv: p.b64(bob.identity.keyPair.priv),
      registrationId: bob.identity.registrationId,
      signedPreKeyId: 7,
      signedPreKeyPriv: p.b64(bob.signedPreKeys[7].priv),
      oneTimePreKeyId: 42,
      oneTimePreKeyPriv: p.b64(bob.oneTimePreKeys[42].priv),
    },
    conversations: [
      converse('with-one-time-prekey', true, [
        ['send', 'alice', 'a0', 'Zdravo, svete — ćao 👋'],
        ['send', 'alice', 'a1', 'second'],
        ['send', 'alice', 'a2', 'third'],
        ['recv', 'bob', 'a0'],
        ['recv', 'bob', 'a2'],
        ['recv', 'bob', 'a1'],
        ['send', 'bob', 'b0', 'reply one'],
        ['send', 'bob', 'b1', 'reply two (lost)'],
        ['send', 'bob', 'b2', long],
        ['recv', 'alice', 'b2'],
        ['recv', 'alice', 'b0'],
        ['send', 'alice', 'a3', 'now type 2'],
        ['recv', 'bob', 'a3'],
        ['send', 'bob', 'b3', ''],
        ['recv', 'alice', 'b3'],
      ]),
      converse('without-one-time-prekey', false, [
        ['send', 'alice', 'a0', 'hello'],
        ['recv', 'bob', 'a0'],
        ['send', 'bob', 'b0', 'hi'],
        ['recv', 'alice', 'b0'],
      ]),
    ],
    xeddsa: [0, 1, 2].map((i) => {
      const key = fixedKey(`xeddsa-${i}`);
      const message = Buffer.from(`message ${i}`, 'utf8');
      const random = p.seededRandom(`xeddsa-z-${i}`);
      const signature = p.xeddsaSign(key.priv, message, random);
      return {
        privateKey: p.b64(key.priv),
        publicKey: p.b64(key.pub),
        message: p.b64(message),
        random: p.b64(random.given()),
        signature: p.b64(signature),
      };
    }),
    safetyNumbers: [
      ['alice', 'bob'],
      ['u-1', 'u-2'],
    ].map(([a, b]) => {
      const ka = p.encodePublicKey(fixedKey(`fp-${a}`).pub);
      const kb = p.encodePublicKey(fixedKey(`fp-${b}`).pub);
      return {
        localId: a,
        localKey: p.b64(ka),
        remoteId: b,
        remoteKey: p.b64(kb),
        number: p.safetyNumber(Buffer.from(a), ka, Buffer.from(b), kb),
      };
    }),
    deviceIdentity: (() => {
      const phone = fixedKey('phone');
      const device = p.encodePublicKey(fixedKey('device').pub);
      return {
        phoneKey: p.b64(p.encodePublicKey(phone.pub)),
        deviceKey: p.b64(device),
        signature: p.b64(p.signDeviceIdentity(phone.priv, device, p.seededRandom('device-sig'))),
      };
    })(),
  };
  fs.writeFileSync(out, JSON.stringify(fixture, null, 2) + '\n');
}

main();
