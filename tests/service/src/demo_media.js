'use strict';
// The demo world's pictures and documents: drawn here (a sky, a sun and hills in a few palettes,
// written as PNG), encrypted by the double's own blob codec under a key derived from the blob's id,
// so that the messages a linked computer stored in an earlier run still open in the next. They
// are made again at each start and never saved into the world file.

const crypto = require('node:crypto');
const zlib = require('node:zlib');
const mediaBlob = require('./media_blob');

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(buffer) {
  let c = 0xffffffff;
  for (const byte of buffer) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

// An RGB picture as PNG; `colour(x, y)` gives [r, g, b].
function png(width, height, colour) {
  const rows = Buffer.alloc((width * 3 + 1) * height);
  let at = 0;
  for (let y = 0; y < height; y++) {
    rows[at++] = 0;  // no filter
    for (let x = 0; x < width; x++) {
      const [r, g, b] = colour(x, y);
      rows[at++] = r;
      rows[at++] = g;
      rows[at++] = b;
    }
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;  // bit depth
  header[9] = 2;  // truecolour
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(rows)), chunk('IEND', Buffer.alloc(0))]);
}

const mix = (a, b, t) => a.map((v, i) => Math.round(v + (b[i] - v) * t));

// A landscape: the sky from `top` to `bottom`, the sun at (sunX, sunY), two hills.
function landscape({ top, bottom, sun, sunX, sunY, near, far }, width = 720, height = 480) {
  const hill = (x, base, amplitude, phase) => base - amplitude * Math.sin((x / width) * Math.PI * 1.6 + phase);
  return png(width, height, (x, y) => {
    if (y > hill(x, height * 0.86, height * 0.12, 0.4)) return near;
    if (y > hill(x, height * 0.7, height * 0.1, 2.2)) return far;
    const d = Math.hypot(x - sunX * width, y - sunY * height);
    if (d < height * 0.09) return sun;
    const sky = mix(top, bottom, y / height);
    return d < height * 0.16 ? mix(sun, sky, (d - height * 0.09) / (height * 0.07)) : sky;
  });
}

const PICTURES = {
  'demo-trail': { top: [86, 150, 224], bottom: [248, 214, 168], sun: [255, 232, 130], sunX: 0.72, sunY: 0.3,
    near: [58, 122, 76], far: [92, 150, 104] },
  'demo-summit': { top: [40, 70, 140], bottom: [250, 170, 120], sun: [255, 200, 110], sunX: 0.3, sunY: 0.45,
    near: [70, 80, 96], far: [110, 116, 140] },
  'demo-lake': { top: [120, 190, 235], bottom: [210, 236, 250], sun: [255, 250, 210], sunX: 0.5, sunY: 0.22,
    near: [40, 110, 150], far: [70, 140, 90] },
  'demo-cake': { top: [250, 200, 210], bottom: [255, 240, 230], sun: [250, 120, 140], sunX: 0.5, sunY: 0.42,
    near: [150, 90, 60], far: [240, 220, 200] },
};

const DOCUMENTS = {
  'demo-plan': {
    fileName: 'Hike plan.txt',
    mimeType: 'text/plain',
    text: 'Weekend hike\n\n08:00 trailhead\n11:30 summit\n13:00 lunch by the lake\n',
  },
};

const keyOf = (id) => crypto.createHash('sha256').update(`demo media ${id}`).digest();

// Puts the demo blobs on the media host (world.media); the ids all start with "demo-".
function putAll(world) {
  for (const [id, palette] of Object.entries(PICTURES)) {
    world.media[id] = { contentType: 'application/octet-stream', data: mediaBlob.encrypt(keyOf(id), landscape(palette)).blob };
  }
  for (const [id, doc] of Object.entries(DOCUMENTS)) {
    world.media[id] = { contentType: 'application/octet-stream', data: mediaBlob.encrypt(keyOf(id), Buffer.from(doc.text)).blob };
  }
}

// The media map a message carries for blob `id` on the host the computer talks to.
function mediaMap(id, host) {
  const map = { mediaUrl: `http://${host}/media/${id}`, key: keyOf(id).toString('base64'), segmented: false };
  const doc = DOCUMENTS[id];
  if (doc) return { ...map, mimeType: doc.mimeType, fileName: doc.fileName, sizeBytes: Buffer.byteLength(doc.text) };
  return { ...map, mimeType: 'image/png' };
}

const isDemoMedia = (id) => id.startsWith('demo-');

module.exports = { putAll, mediaMap, isDemoMedia, landscape };
