'use strict';
// The self-update's downloads: the signed manifest "windows-latest.json" and the installers.
//
// world.update = { version, build, installerBase64, notes?, url?, digest?, signedDigest?, sig?, served? }
// The manifest is signed here with the test key below, independently of the client's verifier;
// the optional members override what is served, so tests can offer bad manifests.

const crypto = require('node:crypto');
const { route, need, HttpError } = require('../http');

// The test signing key: a fixed seed, so the C++ tests can pin its public key.
const TEST_SEED = Buffer.alloc(32, 0x42);
const privateKey = crypto.createPrivateKey({
  key: Buffer.concat([Buffer.from('302e020100300506032b657004220420', 'hex'), TEST_SEED]),
  format: 'der',
  type: 'pkcs8',
});

function signedText(version, build, url, digest) {
  return Buffer.from(`brindlewik-windows-update-v1\n${version}\n${build}\n${url}\n${digest}`, 'utf8');
}

function installerName(version) { return `Brindlewik-${version}.exe`; }

const routes = [
  route('GET', '/download/windows-latest.json', (ctx) => {
    const u = need(ctx.world.update, 'No update');
    const bytes = Buffer.from(u.installerBase64 || '', 'base64');
    const url = u.url || `http://${ctx.headers.host}/download/${installerName(u.version)}`;
    const digest = u.digest || crypto.createHash('sha256').update(bytes).digest('hex');
    const signedDigest = u.signedDigest || digest.toLowerCase();
    const sig = u.sig || crypto.sign(null, signedText(u.version, u.build, url, signedDigest), privateKey).toString('base64');
    const manifest = { version: u.version, build: u.build, url, sha256: digest, sig };
    if (u.notes !== undefined) manifest.notes = u.notes;
    return { status: 200, json: manifest };
  }, { auth: false }),
  route('GET', '/download/:file', (ctx) => {
    const u = need(ctx.world.update, 'Not found');
    if (ctx.params.file !== installerName(u.version)) throw new HttpError(404, 'Not found');
    // `served` replaces the bytes behind the manifest's digest, for the integrity check.
    const bytes = Buffer.from(u.served || u.installerBase64 || '', 'base64');
    return { status: 200, raw: bytes, contentType: 'application/octet-stream' };
  }, { auth: false }),
];

module.exports = { routes, TEST_SEED };
