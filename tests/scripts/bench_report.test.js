'use strict';
// scripts/bench-report.js over rounds written as Google Benchmark writes them.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const report = path.join(__dirname, '..', '..', 'scripts', 'bench-report.js');

function entry(name, real, cpu = real, extra = {}) {
  return { name, run_name: name, run_type: 'iteration', repetitions: 1, repetition_index: 0, threads: 1,
    iterations: 10, real_time: real, cpu_time: cpu, time_unit: 'ms', ...extra };
}

// A scratch folder with the table and one round file per entry list; returns [table, rounds].
function program(rows, rounds, extraFiles = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bench-report-'));
  const table = path.join(dir, 'bench_x.table.json');
  fs.writeFileSync(table, JSON.stringify({ rows }));
  const out = path.join(dir, 'bench_x');
  fs.mkdirSync(out);
  rounds.forEach((benchmarks, i) => fs.writeFileSync(path.join(out, `round-${i}.json`), JSON.stringify({ benchmarks })));
  for (const [name, text] of Object.entries(extraFiles)) fs.writeFileSync(path.join(out, name), text);
  return [table, out];
}

function run(...args) {
  const r = spawnSync(process.execPath, [report, ...args], { encoding: 'utf8' });
  return { code: r.status, out: r.stdout, line: (title) => r.stdout.split('\n').find((l) => l.startsWith(title)) };
}

test('the ratio is the median of the rounds own ratios, not of the medians', () => {
  // Round 1 ran on a slow CPU: both sides took twice as long. Ratios 2, 2, 3.
  const rounds = [[entry('BM_Fig', 10), entry('BM_Base', 5)], [entry('BM_Fig', 20), entry('BM_Base', 10)],
    [entry('BM_Fig', 12), entry('BM_Base', 4)]];
  const r = run(...program([{ title: 'Fig', figure: 'Fig', baseline: 'Base', goal: '<= 2.2' }], rounds));
  assert.strictEqual(r.code, 0);
  assert.match(r.line('Fig'), /\s2\.00x\s/);
  assert.match(r.line('Fig'), /\bn=3\b.*<= 2\.2\s+met/);
  assert.match(r.out, /goals met: 1 of 1/);
});

test('rate rows, CPU clocks, weighted baselines and a missed goal', () => {
  const rounds = [0, 1, 2].map(() => [entry('BM_Up/real_time', 100, 40), entry('BM_A', 50, 30), entry('BM_B', 10, 5)]);
  const r = run(...program([
    { title: 'Up', figure: 'Up', baseline: 'A', ratio: 'rate', goal: '>= 0.8' },
    { title: 'Cpu', figure: 'Up', baseline: { A: 1, B: 2 }, clock: 'cpu', goal: '<= 0.5' },
  ], rounds));
  assert.match(r.line('Up'), /\s0\.500 rate\s.*>= 0\.8\s+MISSED/);
  assert.match(r.line('Cpu'), /40\.00 ms cpu\s+A \+ 2 x B\s+40\.00 ms cpu\s+1\.00x.*MISSED/);
  assert.match(r.out, /goals met: 0 of 2/);
});

test('counters in place of times, rows without a ratio, small ratios with their figures', () => {
  const rounds = [1, 2, 3].map((k) => [
    entry('BM_Scroll/iterations:100', 5 * k, 5 * k, { p50_ms: 2, p99_ms: 9 }),
    entry('BM_Fill', 1, 1, { p50_ms: 0.5 }),
    entry('BM_Peak/iterations:1', 900, 900, { peak_MiB: 300 }),
    entry('BM_PeakEmpty/iterations:1', 100, 100, { peak_MiB: 200 }),
    entry('BM_First', 1), entry('BM_All', 70),
  ]);
  const r = run(...program([
    { title: 'Scroll', figure: 'Scroll', baseline: 'Fill', value: 'p50_ms' },
    { title: 'Peak', figure: 'Peak', baseline: 'PeakEmpty', value: 'peak_MiB' },
    { title: 'Reading', figure: 'Peak', baseline: 'PeakEmpty', ratio: 'none', goal: '<= 1' },
    { title: 'First', figure: 'First', baseline: 'All' },
  ], rounds));
  assert.strictEqual(r.code, 0);
  assert.match(r.line('Scroll'), /2\.00 ms\s.*500\.00 us\s+4\.00x/);
  assert.match(r.line('Peak'), /300 MiB\s.*200 MiB\s+1\.50x/);
  assert.match(r.line('Reading'), /900\.00 ms.*100\.00 ms \(cpu 100\.00 ms\)\s+-\s/);
  assert.match(r.line('First'), /\s0\.0143x\s/);
  assert.match(r.out, /goals met: 0 of 0/);
});

test('a figure timed in turns with its floor: two counters of one benchmark', () => {
  // The second round caught a slow second: both turns slowed, the ratio held.
  const rounds = [1, 2].map((k) => [entry('BM_Flush/10/iterations:40/real_time', 30 * k, 20 * k,
    { ours_ms: 12 * k, floor_ms: 10 * k, ours_cpu_ms: 9 * k, floor_cpu_ms: 6 * k })]);
  const r = run(...program([
    { title: 'Flush', figure: 'Flush/10', value: 'ours_ms', baselineValue: 'floor_ms', goal: '<= 1.5' },
    { title: 'Cpu', figure: 'Flush/10', value: 'ours_cpu_ms', baselineValue: 'floor_cpu_ms' },
  ], rounds));
  assert.strictEqual(r.code, 0);
  assert.match(r.line('Flush'), /18\.00 ms\s+Flush\/10\s+15\.00 ms\s+1\.20x\s+±0\.0%.*met/);
  assert.match(r.line('Cpu'), /13\.50 ms\s.*9\.00 ms\s+1\.50x/);
});

test('a failed round, an errored benchmark and a missing one', () => {
  const rounds = [[entry('BM_Fig', 10), entry('BM_Base', 5)], [entry('BM_Fig', 30, 30, { error_occurred: true }), entry('BM_Base', 5)],
    [entry('BM_Fig', 10), entry('BM_Base', 5)]];
  const [table, out] = program([{ title: 'Fig', figure: 'Fig', baseline: 'Base' }, { title: 'Gone', figure: 'Gone', baseline: 'Base' }],
    rounds, { 'round-3.json': '{"benchmarks": [' });
  const r = run(table, out);
  assert.strictEqual(r.code, 1);
  assert.match(r.line('Fig'), /\s2\.00x\s.*n=2\b/);
  assert.match(r.line('Gone'), /missing from the run/);
});

test('one file whose repetitions stand for the rounds', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bench-report-'));
  const table = path.join(dir, 't.table.json');
  fs.writeFileSync(table, JSON.stringify({ rows: [{ title: 'Fig', figure: 'Fig', baseline: 'Base' }] }));
  const out = path.join(dir, 'out.json');
  const benchmarks = [];
  for (let i = 0; i < 3; i++) {
    benchmarks.push({ ...entry('BM_Fig', 9 + i), repetition_index: i }, { ...entry('BM_Base', 3 + i), repetition_index: i });
  }
  benchmarks.push({ ...entry('BM_Fig_median', 10), run_type: 'aggregate' });
  fs.writeFileSync(out, JSON.stringify({ benchmarks }));
  assert.match(run(table, out).line('Fig'), /\s2\.50x\s/);
});
