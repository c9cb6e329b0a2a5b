#pragma once
// One line per measured pair, for bench/run-all.sh to gather into its
// table: "RATIO<TAB>work<TAB>peer<TAB>ours<TAB>peer's<TAB>ratio<TAB>goal".
// The ratio is ours / the peer's (time, or size): lower is better, and the
// goal is the largest ratio that meets it (0: shown, not judged).
#include <cstdio>

namespace qx::bench {

inline void PrintRatio(const char* work, const char* peer, double ours, double theirs, double goal) {
  std::printf("RATIO\t%s\t%s\t%.4g\t%.4g\t%.3f\t%.2f\n", work, peer, ours, theirs, theirs > 0 ? ours / theirs : 0.0,
              goal);
  std::fflush(stdout);
}

}  // namespace qx::bench
