#pragma once
// With QX_STARTUP_TRACE set, each mark writes one line to stderr: the
// monotonic clock in milliseconds (the clock a launcher can read before it
// starts the program), the resident memory, page faults and CPU time so
// far, and what was reached.
// Without it a mark costs one load of a cached flag.
namespace qx::trace {

void StartupMark(const char* what);

}  // namespace qx::trace
