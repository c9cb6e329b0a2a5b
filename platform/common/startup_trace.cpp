/*
 * When QX_STARTUP_TRACE is set, each startup mark writes a line to stderr. The line joins the
 * monotonic clock, resident memory read from /proc/self/status, and fault and CPU counts from
 * getrusage.
 */
#include "platform/common/startup_trace.h"

#include <sys/resource.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qx::trace {

namespace {

bool Enabled() {
  // Read once, on the first call; setting or clearing the variable later has no effect.
  static const bool on = std::getenv("QX_STARTUP_TRACE") != nullptr;
  return on;
}

// Returns -1 when the status file cannot be opened or has no VmRSS line. atol skips the blanks
// after the colon and stops at the unit.
long RssKb() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kb = -1;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "VmRSS:", 6) == 0) {
      kb = std::atol(line + 6);
      break;
    }
  std::fclose(f);
  return kb;
}

}  // namespace

void StartupMark(const char* what) {
  if (!Enabled()) return;
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::fprintf(stderr, "startup %.3f ms %ld kB %ld faults %.1f ms cpu %s\n",
               double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6, RssKb(), ru.ru_minflt + ru.ru_majflt,
               (double(ru.ru_utime.tv_sec) + double(ru.ru_stime.tv_sec)) * 1e3 +
                   (double(ru.ru_utime.tv_usec) + double(ru.ru_stime.tv_usec)) / 1e3,
               what);
}

}  // namespace qx::trace
