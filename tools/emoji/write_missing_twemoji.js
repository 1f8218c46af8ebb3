#!/usr/bin/env node
// Writes "<key>.svg" into the emoji image folder for every catalogue entry that has no picture
// there yet, from the Twemoji set of @iconify-json/twemoji (CC BY 4.0), found through its
// code-point map. Usage: write_missing_twemoji.js <stickers_table.inc> <iconify package dir> <image dir>
'use strict';
const fs = require('fs');
const path = require('path');

const [table, iconifyDir, outDir] = process.argv.slice(2);
if (!table || !iconifyDir || !outDir) {
  console.error('usage: write_missing_twemoji.js <stickers_table.inc> <iconify package dir> <image dir>');
  process.exit(2);
}
const set = JSON.parse(fs.readFileSync(path.join(iconifyDir, 'icons.json'), 'utf8'));
const chars = JSON.parse(fs.readFileSync(path.join(iconifyDir, 'chars.json'), 'utf8'));

// Each entry's key and, where it differs, its fully-qualified sequence.
const entries = [];
for (const line of fs.readFileSync(table, 'utf8').split('\n')) {
  const m = /^\{"([0-9a-f-]+)", "(?:[^"\\]|\\.)*", "([^"]*)"/.exec(line);
  if (m) entries.push({ key: m[1], sequence: m[2] });
}
if (entries.length === 0) {
  console.error(`no catalogue entries in ${table}`);
  process.exit(1);
}

// The map's keys are code points in lower-case hex joined by "-"; some keep U+FE0F, some not.
const codesOf = (text) => Array.from(text, (c) => c.codePointAt(0).toString(16)).join('-');
const withoutFe0f = (codes) => codes.split('-').filter((c) => c !== 'fe0f').join('-');
function iconName(entry) {
  const tries = [entry.key, withoutFe0f(entry.key)];
  if (entry.sequence) tries.unshift(codesOf(entry.sequence));
  for (const codes of tries) {
    if (chars[codes]) return chars[codes];
    for (const [mapped, name] of Object.entries(chars)) {
      if (withoutFe0f(mapped) === withoutFe0f(codes)) return name;
    }
  }
  return undefined;
}

// An icon's body and box, following aliases (which may flip or rotate their parent).
function iconOf(name, depth = 0) {
  if (depth > 4) return undefined;
  const icon = set.icons[name];
  if (icon) {
    return { body: icon.body, left: icon.left || 0, top: icon.top || 0, width: icon.width || set.width || 16,
             height: icon.height || set.height || 16 };
  }
  const alias = set.aliases && set.aliases[name];
  if (!alias) return undefined;
  const parent = iconOf(alias.parent, depth + 1);
  if (!parent) return undefined;
  const transforms = [];
  if (alias.hFlip) transforms.push(`translate(${parent.width} 0) scale(-1 1)`);
  if (alias.vFlip) transforms.push(`translate(0 ${parent.height}) scale(1 -1)`);
  if (alias.rotate) transforms.push(`rotate(${90 * alias.rotate} ${parent.width / 2} ${parent.height / 2})`);
  const body = transforms.length ? `<g transform="${transforms.join(' ')}">${parent.body}</g>` : parent.body;
  return { ...parent, body };
}

let written = 0;
const missing = [];
fs.mkdirSync(outDir, { recursive: true });
for (const entry of entries) {
  const file = path.join(outDir, `${entry.key}.svg`);
  if (fs.existsSync(file)) continue;
  const name = iconName(entry);
  const icon = name && iconOf(name);
  if (!icon) {
    missing.push(entry.key);
    continue;
  }
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="${icon.left} ${icon.top} ${icon.width} ${icon.height}">` +
              `${icon.body}</svg>\n`;
  fs.writeFileSync(file, svg);
  ++written;
}
console.log(`twemoji: ${written} pictures written from @iconify-json/twemoji`);
if (missing.length) {
  console.error(`twemoji: no picture for ${missing.length} catalogue entries: ${missing.join(' ')}`);
  process.exit(1);
}
