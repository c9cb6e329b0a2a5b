#pragma once
// Processes: started with an argument vector, never through a shell.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qx::process {

struct StartOptions {
  std::string workingDir;                // empty: inherit
  std::vector<std::string> extraEnv;     // "NAME=value" added to the environment
  bool detached = false;                 // own session, not waited by us
};

// argv[0] is the program path. Returns the pid, or -1 with errno set
// (a program that cannot be executed is a failure here, not in the child).
[[nodiscard]] pid_t Start(const std::vector<std::string>& argv, const StartOptions& opts = {});
// Waits up to timeoutMs (-1: forever). Exit code, or 128+signal for a
// signalled child; nullopt on time-out or when pid is not our child.
[[nodiscard]] std::optional<int> Wait(pid_t pid, int timeoutMs = -1);
// Runs argv to its end and returns what it wrote to standard output, or
// nullopt when it cannot start, exits other than 0 or outlasts timeoutMs
// (then it is killed).
[[nodiscard]] std::optional<std::string> RunForOutput(const std::vector<std::string>& argv, int timeoutMs);
pid_t OwnPid();
bool IsAlive(pid_t pid);

struct ProcessInfo {
  pid_t pid = 0;
  std::string exe;    // full path of the executable, "" when unreadable
  std::string name;   // comm
};
std::vector<ProcessInfo> ListProcesses();

// The executable file prog in a folder of PATH; empty when there is none.
// An empty entry of PATH is the current folder, as exec's own search takes
// it, only withCurrent.
std::string FindOnPath(const std::string& prog, bool withCurrent);

}  // namespace qx::process
