/*
 * Registers the .NET profiler library at most once and passes the variables that enable it to
 * programs the server starts. RegisterDotNetProfiler sets the shared flag under g_mu,
 * ChildEnvironment reads it under the same lock, and StartChildProgram hands its entries over as
 * extra environment.
 */
#include "journixserver/profiler.h"

#include <cstdint>
#include <mutex>

#include "journixserver/internal_log.h"
#include "platform/common/paths.h"
#include "platform/dynlib/dynlib.h"
#include "platform/process/process.h"

namespace jx {
namespace {
std::mutex g_mu;
bool g_registered = false;
}  // namespace

bool RegisterDotNetProfiler() {
  JX_INFO("Enter");
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_registered) return true;
  qx::dynlib::Library lib;
  // Only the server's own program folder is tried; on any failure the flag stays false, so a later
  // call tries again.
  if (qx::Error err; !lib.Open(qx::paths::Join(qx::paths::ProgramDir(), kProfilerLibrary), &err)) {
    JX_WARNING("Exit, %s", err.Message().c_str());
    return false;
  }
  using RegisterFn = int32_t (*)();
  auto reg = reinterpret_cast<RegisterFn>(lib.Symbol("DllRegisterServer"));
  // The variables go to children only: setenv in a threaded process races
  // with every getenv of the other threads.
  if (reg && reg() == 0) g_registered = true;
  JX_INFO("Exit with %d", g_registered ? 1 : 0);
  return g_registered;
}

std::vector<std::string> ChildEnvironment() {
  std::lock_guard<std::mutex> lock(g_mu);
  if (!g_registered) return {};
  return {"COR_ENABLE_PROFILING=1", std::string("COR_PROFILER=") + kProfilerClassId};
}

pid_t StartChildProgram(const std::vector<std::string>& argv) {
  qx::process::StartOptions o;
  o.extraEnv = ChildEnvironment();
  return qx::process::Start(argv, o);
}

}  // namespace jx
