'use strict';
// XEdDSA over plain BigInt arithmetic: the reference the native library is checked against.
// Slow and not constant-time: for tests and the service double only.

const crypto = require('node:crypto');

const P = (1n << 255n) - 19n;
const Q = (1n << 252n) + 27742317777372353535851937790883648493n;
const BX = 15112221349535400772501151409588531511454012693041857206046113283949847762202n;
const BY = 46316835694926478169428394003475163141307993866256225615783033603165251855960n;

function mod(a, m) {
  const r = a % m;
  return r < 0n ? r + m : r;
}

function powMod(base, exp, m) {
  let result = 1n;
  let b = mod(base, m);
  let e = exp;
  while (e > 0n) {
    if (e & 1n) result = (result * b) % m;
    b = (b * b) % m;
    e >>= 1n;
  }
  return result;
}

const inv = (a) => powMod(a, P - 2n, P);
const D = mod(-121665n * inv(121666n), P);
const BASE = [BX, BY, 1n, mod(BX * BY, P)];
const IDENTITY = [0n, 1n, 1n, 0n];

function add([X1, Y1, Z1, T1], [X2, Y2, Z2, T2]) {
  const A = mod((Y1 - X1) * (Y2 - X2), P);
  const B = mod((Y1 + X1) * (Y2 + X2), P);
  const C = mod(2n * T1 * T2 * D, P);
  const Dd = mod(2n * Z1 * Z2, P);
  const E = B - A;
  const F = Dd - C;
  const G = Dd + C;
  const H = B + A;
  return [mod(E * F, P), mod(G * H, P), mod(F * G, P), mod(E * H, P)];
}

function mul(k, point) {
  let result = IDENTITY;
  let p = point;
  let n = k;
  while (n > 0n) {
    if (n & 1n) result = add(result, p);
    p = add(p, p);
    n >>= 1n;
  }
  return result;
}

function affine([X, Y, Z]) {
  const z = inv(Z);
  const x = mod(X * z, P);
  const y = mod(Y * z, P);
  return { y, xOdd: (x & 1n) === 1n };
}

function leToInt(buf) {
  let n = 0n;
  for (let i = buf.length - 1; i >= 0; i--) n = (n << 8n) | BigInt(buf[i]);
  return n;
}

function intToLe(n) {
  const out = Buffer.alloc(32);
  let v = n;
  for (let i = 0; i < 32; i++) {
    out[i] = Number(v & 0xffn);
    v >>= 8n;
  }
  return out;
}

function encode(y, sign) {
  const out = intToLe(y);
  if (sign) out[31] |= 0x80;
  return out;
}

function clamp(k) {
  const c = Buffer.from(k);
  c[0] &= 0xf8;
  c[31] &= 0x7f;
  c[31] |= 0x40;
  return c;
}

const sha512 = (...parts) => crypto.createHash('sha512').update(Buffer.concat(parts)).digest();

function hash1(...parts) {
  const prefix = Buffer.alloc(32, 0xff);
  prefix[0] = 0xfe;
  return sha512(prefix, ...parts);
}

// random(n) gives n bytes.
function xeddsaSign(privateKey, message, random) {
  const Z = random(64);
  const a = leToInt(clamp(privateKey));
  const A = affine(mul(a, BASE));
  const publicEncoded = encode(A.y, false);
  let sKey = mod(a, Q);
  if (A.xOdd) sKey = mod(-sKey, Q);
  const r = mod(leToInt(hash1(intToLe(sKey), Buffer.from(message), Z)), Q);
  const R = affine(mul(r, BASE));
  const rEncoded = encode(R.y, R.xOdd);
  const h = mod(leToInt(sha512(rEncoded, publicEncoded, Buffer.from(message))), Q);
  const s = mod(r + h * sKey, Q);
  return Buffer.concat([rEncoded, intToLe(s)]);
}

function montgomeryToEdwards(u32) {
  const copy = Buffer.from(u32);
  copy[31] &= 0x7f;
  const u = leToInt(copy);
  if (u >= P) return null;
  if (mod(u + 1n, P) === 0n) return null;
  const y = mod((u - 1n) * inv(u + 1n), P);
  return encode(y, false);
}

const ED25519_SPKI = Buffer.from('302a300506032b6570032100', 'hex');

function xeddsaVerify(publicKey, message, signature) {
  try {
    if (publicKey.length !== 32 || signature.length !== 64) return false;
    if ((signature[63] & 0xe0) !== 0) return false;
    const edwards = montgomeryToEdwards(publicKey);
    if (edwards === null) return false;
    const key = crypto.createPublicKey({ key: Buffer.concat([ED25519_SPKI, edwards]), format: 'der', type: 'spki' });
    return crypto.verify(null, Buffer.from(message), key, Buffer.from(signature));
  } catch (e) {
    return false;
  }
}

module.exports = { xeddsaSign, xeddsaVerify, montgomeryToEdwards, P };
