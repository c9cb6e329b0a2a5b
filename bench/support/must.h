#pragma once
// A setup step of a bench that fails leaves nothing worth timing: say which
// and stop, rather than print numbers about work that never happened.
#include <cstdio>
#include <cstdlib>

namespace qx::bench {

inline void Must(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "bench setup failed: %s\n", what);
  std::exit(1);
}

}  // namespace qx::bench
