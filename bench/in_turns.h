#pragma once
// A figure and its floor timed in turns inside one benchmark. On a shared virtual machine a CPU
// can run half again slower for a second or two at a time; two benchmarks run one after the other
// each catch their own such seconds, two steps taken in turns catch the same ones. Tables compare
// the turns by their counters: {"value": "ours_ms", "baselineValue": "floor_ms"}, and the same
// with "_cpu_ms" for the whole process's CPU time.

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <type_traits>
#include <vector>

namespace bw::bench {

inline double processCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The process's page faults so far that needed no disk: on a virtual machine the first touch of a
// fresh page is dear, and its price swings between runs.
inline double minorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_minflt);
}

inline double medianOf(std::vector<double> values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// The least of `values`, 0 for none: a fixed amount of work, which the noise of a shared machine
// only ever adds to.
inline double bestOf(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

// A step's own times, for a step that prepares and drops its work outside the timing.
struct Timed {
  double ms = 0;
  double cpuMs = 0;
  double faults = 0;
};

template <typename Body>
Timed timed(Body body) {
  const double faultsStart = minorFaults();
  const double cpuStart = processCpuMs();
  const auto start = std::chrono::steady_clock::now();
  body();
  const auto end = std::chrono::steady_clock::now();
  const double cpuEnd = processCpuMs();
  return {std::chrono::duration<double, std::milli>(end - start).count(), cpuEnd - cpuStart,
          minorFaults() - faultsStart};
}

// Every turn's times in ms, in the order they ran.
struct Turns {
  std::vector<double> oursMs, floorMs, oursCpu, floorCpu, oursFaults, floorFaults;
};

// One step's times. A step that returns a double has timed its real time itself, in ms (work
// done in another process); one that returns a Timed, both clocks; any other is timed here.
template <typename Step>
Timed timeStep(Step& step) {
  using Result = decltype(step());
  if constexpr (std::is_same_v<Result, Timed>) {
    return step();
  } else if constexpr (std::is_same_v<Result, double>) {
    const double faultsStart = minorFaults();
    const double cpuStart = processCpuMs();
    const double ms = step();
    const double cpuEnd = processCpuMs();
    return {ms, cpuEnd - cpuStart, minorFaults() - faultsStart};
  } else {
    return timed(step);
  }
}

// Runs `a` and `b` once each, `a` first when `aFirst` is set, and flips it: called again, the one
// that went second goes first (a step that warms the caches for the other favours neither).
template <typename A, typename B>
void bothInTurn(bool& aFirst, A a, B b) {
  if (aFirst) a();
  b();
  if (!aFirst) a();
  aFirst = !aFirst;
}

// Each iteration runs `ours` and `floor` once, the one first that went second the time before (a
// step that warms the caches for the other favours neither). Sets the medians of their times,
// "ours_ms", "floor_ms", "ours_cpu_ms" and "floor_cpu_ms", and the best of each, "ours_best_ms"
// and "floor_best_ms", and the medians of their page faults, "ours_faults" and "floor_faults";
// gives every turn's times. Medians, as a disk's late fsync or a late frame
// lands on one turn and not on its partner.
template <typename Ours, typename Floor>
Turns timeInTurns(benchmark::State& state, Ours ours, Floor floor) {
  Turns turns;
  auto& [oursMs, floorMs, oursCpu, floorCpu, oursFaults, floorFaults] = turns;
  auto turn = [](auto& step, std::vector<double>& real, std::vector<double>& cpu, std::vector<double>& faults) {
    const Timed t = timeStep(step);
    real.push_back(t.ms);
    cpu.push_back(t.cpuMs);
    faults.push_back(t.faults);
  };
  bool oursFirst = true;
  for (auto _ : state) {
    bothInTurn(
        oursFirst, [&] { turn(ours, oursMs, oursCpu, oursFaults); }, [&] { turn(floor, floorMs, floorCpu, floorFaults); });
  }
  state.counters["ours_ms"] = medianOf(oursMs);
  state.counters["floor_ms"] = medianOf(floorMs);
  state.counters["ours_cpu_ms"] = medianOf(oursCpu);
  state.counters["floor_cpu_ms"] = medianOf(floorCpu);
  state.counters["ours_faults"] = medianOf(oursFaults);
  state.counters["floor_faults"] = medianOf(floorFaults);
  state.counters["ours_best_ms"] = bestOf(oursMs);
  state.counters["floor_best_ms"] = bestOf(floorMs);
  return turns;
}

}  // namespace bw::bench
