#pragma once
// What every program of the suite answers before it opens a window: --help,
// --version and an unknown "--" switch. The programs' own switches ("/e",
// "-r", ...) and file names never start with "--", so they pass untouched.
#include <cstdio>
#include <string>
#include <vector>

namespace qx::cmdline {

// How a program started for one job ends, for the scripts that start it.
enum ExitStatus : int {
  kExitDone = 0,       // the work was done
  kExitFailed = 1,     // it could not be done, or failed
  kExitUsage = 2,      // the command line was wrong
  kExitCancelled = 3,  // the user cancelled it
};
// Ended by a signal (SIGTERM, SIGINT, SIGHUP) asking it to end: 128 + n, as
// a shell reports a process the signal killed.
[[nodiscard]] inline int SignalStatus(int signo) { return 128 + signo; }

struct Program {
  const char* file;     // "quellix-player"
  const char* title;    // "Quellix Player"
  std::string version;  // "1.0.0.0"
  const char* usage;    // the whole usage text, one line per switch, ending in a line break
};

// Looks at args (argv[0] first). --help prints the usage on out and gives 0;
// --version prints the title and version on out and gives 0; any other
// argument that starts with "--" (a lone "--" aside) prints what is wrong and
// the usage on err and gives 2. -1: none of these, the program goes on.
[[nodiscard]] int AnswerStandardSwitches(const std::vector<std::string>& args, const Program& p, FILE* out = stdout,
                           FILE* err = stderr);

// True when args ask for --help or --version: the program prints and ends.
// What runs before main (the logging client) asks it, so that these answers
// touch no settings, logs or shared memory.
bool AsksHelpOrVersion(const std::vector<std::string>& args);
// This process's arguments, argv[0] first (for code that runs before main).
std::vector<std::string> OwnArguments();

}  // namespace qx::cmdline
