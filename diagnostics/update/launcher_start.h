#pragma once
// What the main windows hand to the update: the programs that must be
// closed first, and the launcher that applies a prepared package after
// the program has ended.
#include <array>
#include <string>

namespace qx::update {

struct AppId {
  std::string Title;      // shown to the user; "" ends the list
  std::string MutexName;  // the program's single-instance mutex
  std::string ExeName;    // its executable file name
};
using AppIdList = std::array<AppId, 10>;

struct LauncherParams {
  std::string LauncherFile;  // relative to the program's folder
  std::string UpdateFolder;  // the unpacked package
};

// True when the program's mutex exists, else when its executable exists
// and runs (a running executable cannot be opened for writing).
bool IsAppRunning(AppId app);
// Starts the launcher from the program's folder with -update, -pid and
// -apppath; false (after its message box) when it is missing or cannot be
// started.
[[nodiscard]] bool StartUpdateLauncher(const LauncherParams& params);

}  // namespace qx::update
