'use strict';
// Prints one table from the benchmark programs' JSON output and their tables (bench/README.md):
//   node scripts/bench-report.js <table.json> <out.json> [<table.json> <out.json> ...]
// Each figure and its baseline come from the same run, their repetitions interleaved. The ratio
// is of medians; the spread is half the interquartile range of the per-repetition ratios, as a
// share of the ratio. Exit code 1 when a row's benchmarks are missing from its run.
const fs = require('node:fs');
const path = require('node:path');

const unit = { ns: 1, us: 1e3, ms: 1e6, s: 1e9 };
// "BM_Load/10000/iterations:3/process_time/real_time" is "Load/10000" in the tables.
const baseName = (name) => name.replace(/^BM_/, '')
  .replace(/\/(iterations|repeats|min_time|min_warmup_time|threads):[^/]+/g, '')
  .replace(/\/(real|manual|process)_time/g, '');

function quantile(sorted, q) {
  if (sorted.length === 0) return NaN;
  const at = (sorted.length - 1) * q;
  const lo = Math.floor(at);
  const hi = Math.ceil(at);
  return sorted[lo] + (sorted[hi] - sorted[lo]) * (at - lo);
}
// A repetition that failed leaves a hole: medians and pairings take the finite values only.
const median = (values) => quantile(values.filter(Number.isFinite).sort((a, b) => a - b), 0.5);

// name -> { real: [ns per repetition], cpu: [...] }, in repetition order.
function repetitions(file) {
  const runs = {};
  for (const b of JSON.parse(fs.readFileSync(file, 'utf8')).benchmarks) {
    if (b.run_type === 'aggregate' || b.error_occurred) continue;
    const name = baseName(b.run_name || b.name);
    const r = (runs[name] ??= { real: [], cpu: [] });
    const index = b.repetition_index ?? r.real.length;
    r.real[index] = b.real_time * unit[b.time_unit];
    r.cpu[index] = b.cpu_time * unit[b.time_unit];
  }
  return runs;
}

// A baseline is one benchmark or a sum of them with weights: "Name" or {"Name": 2, "Other": 1}.
function terms(baseline) {
  return typeof baseline === 'string' ? { [baseline]: 1 } : baseline;
}

function combine(runs, weights, clock) {
  const names = Object.keys(weights);
  if (!names.every((n) => runs[n] && runs[n][clock].length)) return null;
  const count = Math.min(...names.map((n) => runs[n][clock].length));
  const out = [];
  for (let i = 0; i < count; i++) out.push(names.reduce((sum, n) => sum + weights[n] * (runs[n][clock][i] ?? NaN), 0));
  return out;
}

const fmt = (ns) => {
  if (!Number.isFinite(ns)) return '-';
  if (ns >= 1e9) return `${(ns / 1e9).toFixed(2)} s`;
  if (ns >= 1e6) return `${(ns / 1e6).toFixed(2)} ms`;
  if (ns >= 1e3) return `${(ns / 1e3).toFixed(2)} us`;
  return `${ns.toFixed(0)} ns`;
};

const lines = [];
let missing = false;
let goals = 0;
let met = 0;
const args = process.argv.slice(2);
for (let i = 0; i + 1 < args.length; i += 2) {
  const table = JSON.parse(fs.readFileSync(args[i], 'utf8'));
  const program = path.basename(args[i]).replace(/\.table\.json$/, '');
  if (!fs.existsSync(args[i + 1])) {
    lines.push([program, 'did not run', '', '', '', '', '', '', '']);
    missing = true;
    continue;
  }
  const runs = repetitions(args[i + 1]);
  for (const row of table.rows) {
    const clock = row.clock || 'real';
    const figure = combine(runs, { [row.figure]: 1 }, clock);
    const base = combine(runs, terms(row.baseline), clock);
    const title = row.title || row.figure;
    if (!figure || !base) {
      lines.push([title, 'missing from the run', '', '', '', '', '', '', '']);
      missing = true;
      continue;
    }
    const figureCpu = combine(runs, { [row.figure]: 1 }, 'cpu');
    const baseCpu = combine(runs, terms(row.baseline), 'cpu');
    // Ratios read as "ours over the floor" in time, or in throughput for "rate" rows.
    const rate = row.ratio === 'rate';
    const ratio = rate ? median(base) / median(figure) : median(figure) / median(base);
    const each = figure.slice(0, Math.min(figure.length, base.length))
      .map((f, k) => (rate ? base[k] / f : f / base[k])).filter(Number.isFinite).sort((a, b) => a - b);
    const spread = each.length > 1 ? (quantile(each, 0.75) - quantile(each, 0.25)) / 2 / ratio : 0;
    let verdict = '';
    if (row.goal) {
      const [op, value] = row.goal.split(/\s+/);
      const ok = op === '<=' ? ratio <= Number(value) : ratio >= Number(value);
      goals++;
      if (ok) met++;
      verdict = ok ? 'met' : 'MISSED';
    }
    lines.push([
      title,
      `${fmt(median(figure))}${clock === 'real' ? ` (cpu ${fmt(median(figureCpu))})` : ' cpu'}`,
      row.label || Object.entries(terms(row.baseline)).map(([n, w]) => (w === 1 ? n : `${w} x ${n}`)).join(' + '),
      `${fmt(median(base))}${clock === 'real' ? ` (cpu ${fmt(median(baseCpu))})` : ' cpu'}`,
      `${ratio.toFixed(2)}${rate ? ' rate' : 'x'}`,
      `±${(spread * 100).toFixed(1)}%`,
      `n=${each.length}`,
      row.goal || '',
      verdict,
    ]);
  }
}

const header = ['figure', 'time', 'baseline', 'time', 'ratio', 'spread', 'reps', 'goal', ''];
const widths = header.map((h, c) => Math.max(h.length, ...lines.map((l) => String(l[c]).length)));
const print = (cells) => console.log(cells.map((cell, c) => String(cell).padEnd(widths[c])).join('  ').trimEnd());
console.log('');
print(header);
print(widths.map((w) => '-'.repeat(w)));
for (const l of lines) print(l);
console.log(`\ngoals met: ${met} of ${goals}`);
process.exitCode = missing ? 1 : 0;
