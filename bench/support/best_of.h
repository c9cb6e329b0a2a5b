#pragma once
// The best of several timed runs, for benchmarks timed by hand.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace qx::bench {

// Seconds of the fastest of `runs` runs of fn; a run that fails ends the
// benchmark.
inline double BestSeconds(int runs, const std::function<bool()>& fn) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    if (!fn()) {
      std::fprintf(stderr, "run failed\n");
      std::exit(1);
    }
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

}  // namespace qx::bench
