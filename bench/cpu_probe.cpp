// Prints the numbers of the CPUs on which a short memory-bound probe runs fastest right now, as a
// taskset list: `cpu_probe [count]` (default 1) [--all]. scripts/bench-all pins a benchmark round
// to them: on a virtual machine a CPU whose host core is shared with a busy neighbour runs such
// code up to half again slower, and for minutes at a time.

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// A random cycle through 4 MiB of indices: each step is a load the cache cannot guess.
std::vector<std::uint32_t> cycle(std::size_t n) {
  std::vector<std::uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  std::vector<std::uint32_t> next(n);
  for (std::size_t i = 0; i < n; ++i) next[order[i]] = order[(i + 1) % n];
  return next;
}

double chase(const std::vector<std::uint32_t>& next, int steps) {
  const auto start = std::chrono::steady_clock::now();
  std::uint32_t at = 0;
  for (int i = 0; i < steps; ++i) at = next[at];
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Keeps the loop from being optimised away.
  if (at == 0xFFFFFFFFu) std::puts("");
  return std::chrono::duration<double>(elapsed).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t count = 1;
  bool all = false;  // every CPU's time too, on standard error
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--all") all = true;
    else count = std::size_t(std::max(1, std::atoi(argv[i])));
  }
  const std::vector<std::uint32_t> next = cycle(std::size_t(1) << 20);
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
  std::vector<std::pair<double, int>> times;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) continue;
    std::this_thread::yield();
    chase(next, 200000);  // the cycle into this CPU's caches
    const double t = std::min(chase(next, 500000), chase(next, 500000));
    if (all) std::fprintf(stderr, "cpu %d: %.2f ms\n", cpu, t * 1e3);
    times.emplace_back(t, cpu);
  }
  if (times.empty()) return 1;
  std::sort(times.begin(), times.end());
  for (std::size_t i = 0; i < std::min(count, times.size()); ++i) std::printf(i ? ",%d" : "%d", times[i].second);
  std::printf("\n");
  return 0;
}
