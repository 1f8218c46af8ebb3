'use strict';
// Prints one table from the benchmark programs' JSON output and their tables (bench/README.md):
//   node scripts/bench-report.js <table.json> <rounds folder> [<table.json> <rounds folder> ...]
// Each figure and its baseline come from the same rounds: a round is one process running every
// benchmark of its program once, in a shuffled order. The ratio is the median of the rounds'
// ratios (figure over baseline in the same round); the spread is half their interquartile range,
// as a share of the ratio. The time columns are the medians over the rounds. A row compares
// times (real or CPU) or, with "value", one of the programs' counters (a frame median, a peak in
// MiB). Exit code 1 when a row's benchmarks are missing from its run.
const fs = require('node:fs');
const path = require('node:path');

const unit = { ns: 1, us: 1e3, ms: 1e6, s: 1e9 };
// What Google Benchmark writes for every benchmark; any other number is a program's counter.
const standardFields = new Set(['family_index', 'per_family_instance_index', 'repetitions', 'repetition_index',
  'threads', 'iterations', 'real_time', 'cpu_time', 'bytes_per_second', 'items_per_second']);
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

// name -> { real: [ns per round], cpu: [...], "counter:<name>": [...] }, in round order. `out` is
// a folder of round-<i>.json files, one process each (scripts/bench-all), or one JSON file whose
// repetitions stand for the rounds.
function repetitions(out) {
  const runs = {};
  const files = fs.statSync(out).isDirectory()
    ? fs.readdirSync(out).filter((f) => /^round-\d+\.json$/.test(f)).map((f) => [Number(f.match(/\d+/)[0]), path.join(out, f)])
    : [[null, out]];
  for (const [round, file] of files) {
    let benchmarks;
    try {
      benchmarks = JSON.parse(fs.readFileSync(file, 'utf8')).benchmarks;
    } catch {
      continue;  // a round cut short writes no whole file
    }
    for (const b of benchmarks) {
      if (b.run_type === 'aggregate' || b.error_occurred) continue;
      const name = baseName(b.run_name || b.name);
      const r = (runs[name] ??= { real: [], cpu: [] });
      const index = round ?? b.repetition_index ?? r.real.length;
      r.real[index] = b.real_time * unit[b.time_unit];
      r.cpu[index] = b.cpu_time * unit[b.time_unit];
      for (const [key, value] of Object.entries(b)) {
        if (typeof value === 'number' && !standardFields.has(key)) (r[`counter:${key}`] ??= [])[index] = value;
      }
    }
  }
  return runs;
}

// A baseline is one benchmark or a sum of them with weights: "Name" or {"Name": 2, "Other": 1}.
function terms(baseline) {
  return typeof baseline === 'string' ? { [baseline]: 1 } : baseline;
}

function combine(runs, weights, clock) {
  const names = Object.keys(weights);
  if (!names.every((n) => runs[n] && runs[n][clock] && runs[n][clock].length)) return null;
  const count = Math.max(...names.map((n) => runs[n][clock].length));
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

// A counter's value with the unit its name ends in: "p50_ms" in ms, "peak_MiB" in MiB.
const fmtCounter = (value, name) => {
  if (!Number.isFinite(value)) return '-';
  if (name.endsWith('_ms')) return fmt(value * 1e6);
  const suffix = name.match(/_([A-Za-z]+)$/);
  return `${value.toFixed(value >= 100 ? 0 : 2)}${suffix ? ` ${suffix[1]}` : ''}`;
};
// Three significant figures below 1, so a small ratio still shows its changes (a share of 0.19
// beside one of 0.21 could be a twentieth apart or a tenth).
const fmtRatio = (ratio) => (Math.abs(ratio) < 1 ? ratio.toPrecision(3) : ratio.toFixed(2));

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
    // What is compared: a counter of the programs' ("p50_ms"), else the clock's time.
    const measure = row.value ? `counter:${row.value}` : clock;
    // A figure timed in turns with its floor in one benchmark carries both as counters: the
    // baseline is then that benchmark's "baselineValue".
    const baseline = row.baseline ?? row.figure;
    const baseValue = row.baselineValue ?? row.value;
    const figure = combine(runs, { [row.figure]: 1 }, measure);
    const base = combine(runs, terms(baseline), baseValue ? `counter:${baseValue}` : clock);
    const title = row.title || row.figure;
    if (!figure || !base) {
      lines.push([title, 'missing from the run', '', '', '', '', '', '', '']);
      missing = true;
      continue;
    }
    const shown = (values, weights, value = row.value) => {
      if (value) return fmtCounter(median(values), value);
      if (clock !== 'real') return `${fmt(median(values))} cpu`;
      return `${fmt(median(values))} (cpu ${fmt(median(combine(runs, weights, 'cpu')))})`;
    };
    const label = row.label || Object.entries(terms(baseline)).map(([n, w]) => (w === 1 ? n : `${w} x ${n}`)).join(' + ');
    // "none": both shown for reading, without a ratio (what they measure swings with the machine).
    if (row.ratio === 'none') {
      lines.push([title, shown(figure, { [row.figure]: 1 }), label, shown(base, terms(baseline), baseValue), '-', '', `n=${figure.length}`, '', '']);
      continue;
    }
    // Ratios read as "ours over the floor" in time, or in throughput for "rate" rows; one per
    // round, where the figure and its baseline ran seconds apart in the same process.
    const rate = row.ratio === 'rate';
    const each = figure.slice(0, Math.min(figure.length, base.length))
      .map((f, k) => (rate ? base[k] / f : f / base[k])).filter(Number.isFinite).sort((a, b) => a - b);
    const ratio = quantile(each, 0.5);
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
      shown(figure, { [row.figure]: 1 }),
      label,
      shown(base, terms(baseline), baseValue),
      `${fmtRatio(ratio)}${rate ? ' rate' : 'x'}`,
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
