/*
 * Stores the crash-handler flag per thread; each thread starts with it false.
 */
#include "diagnostics/crash_state.h"

namespace journix {
namespace {
thread_local bool t_inCrashHandler = false;
}  // namespace
bool InCrashHandler() { return t_inCrashHandler; }
void SetInCrashHandler(bool on) { t_inCrashHandler = on; }
}  // namespace journix
