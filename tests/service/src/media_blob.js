'use strict';
// An independent media blob codec for interoperability tests, written from the blob design:
//   single (plaintext <= 4194304 bytes): nonce(12) | ciphertext | tag(16)
//   segmented: base nonce(12) | per 4194304-byte segment: ciphertext | tag(16); segment i uses the
//   base nonce with bytes 8..11 = i (big-endian).
// Usage: node media_blob.js encrypt <keyHex> <in> <out>      (prints "single" or "segmented")
//        node media_blob.js decrypt <keyHex> <single|segmented> <in> <out>
const crypto = require('node:crypto');
const fs = require('node:fs');

const SEGMENT = 4194304;

function nonceFor(base, i) {
  const n = Buffer.from(base);
  n.writeUInt32BE(i, 8);
  return n;
}

function seal(key, nonce, plain) {
  const c = crypto.createCipheriv('aes-256-gcm', key, nonce);
  const body = Buffer.concat([c.update(plain), c.final()]);
  return [body, c.getAuthTag()];
}

function open(key, nonce, body, tag) {
  const d = crypto.createDecipheriv('aes-256-gcm', key, nonce);
  d.setAuthTag(tag);
  return Buffer.concat([d.update(body), d.final()]);
}

function encrypt(key, plain) {
  const base = crypto.randomBytes(12);
  if (plain.length <= SEGMENT) {
    const [body, tag] = seal(key, base, plain);
    return { segmented: false, blob: Buffer.concat([base, body, tag]) };
  }
  const pieces = [base];
  for (let i = 0; i * SEGMENT < plain.length; i++) {
    const [body, tag] = seal(key, nonceFor(base, i), plain.subarray(i * SEGMENT, (i + 1) * SEGMENT));
    pieces.push(body, tag);
  }
  return { segmented: true, blob: Buffer.concat(pieces) };
}

function decrypt(key, blob, segmented) {
  if (!segmented) {
    if (blob.length < 28) throw new Error('too short');
    return open(key, blob.subarray(0, 12), blob.subarray(12, blob.length - 16), blob.subarray(blob.length - 16));
  }
  const base = blob.subarray(0, 12);
  const out = [];
  for (let p = 12, i = 0; p < blob.length; i++) {
    const e = Math.min(p + SEGMENT + 16, blob.length);
    if (e - p < 16) throw new Error('truncated');
    out.push(open(key, nonceFor(base, i), blob.subarray(p, e - 16), blob.subarray(e - 16, e)));
    p = e;
  }
  return Buffer.concat(out);
}

if (require.main === module) {
  const [verb, keyHex, ...rest] = process.argv.slice(2);
  const key = Buffer.from(keyHex, 'hex');
  try {
    if (verb === 'encrypt') {
      const [input, output] = rest;
      const { segmented, blob } = encrypt(key, fs.readFileSync(input));
      fs.writeFileSync(output, blob);
      process.stdout.write(segmented ? 'segmented\n' : 'single\n');
    } else if (verb === 'decrypt') {
      const [form, input, output] = rest;
      fs.writeFileSync(output, decrypt(key, fs.readFileSync(input), form === 'segmented'));
      process.stdout.write('ok\n');
    } else {
      throw new Error('unknown verb');
    }
  } catch (e) {
    process.stdout.write(`error ${e.message}\n`);
    process.exit(1);
  }
}

module.exports = { encrypt, decrypt };
