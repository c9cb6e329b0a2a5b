#pragma once
// The .NET profiler hand-over: the profiler library beside the server
// registers itself once; from then on every program the server starts
// gets the two variables that make the runtime load it.
#include <sys/types.h>

#include <string>
#include <vector>

namespace jx {

constexpr const char* kProfilerLibrary = "libZoLogProfiler.so";
constexpr const char* kProfilerClassId = "{CB9D4453-A5CF-417C-95EC-A8764B10F989}";

// Loads the library from the server's own folder only and calls its
// DllRegisterServer once; true when the profiler is registered.
[[nodiscard]] bool RegisterDotNetProfiler();
// "NAME=value" entries every child of the server gets (empty until the
// profiler is registered).
std::vector<std::string> ChildEnvironment();
// Starts a program with the children's environment; -1 when it cannot start.
[[nodiscard]] pid_t StartChildProgram(const std::vector<std::string>& argv);

}  // namespace jx
