/*
 * Tells whether an application is running and starts the update launcher as a detached process.
 * IsAppRunning checks the application's named object first. It then falls back to opening the
 * executable for writing. StartUpdateLauncher resolves the launcher in the program folder and
 * accepts it only through paths::TrustedProgram. It passes the launcher the update folder, this
 * process's id and this program's path. It shows a message box and logs an error for each failure.
 */
#include "diagnostics/update/launcher_start.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "diagnostics/log.h"
#include "platform/common/paths.h"
#include "platform/common/programs.h"
#include "platform/kernel/kernel.h"
#include "platform/process/process.h"
#include "platform/ui/ui.h"

namespace qx::update {

// Only ETXTBSY counts as running. A missing file, or an open that fails for any other reason such
// as EACCES, gives false.
bool IsAppRunning(AppId app) {
  if (!app.MutexName.empty()) {
    if (kernel::NamedObjectExists(app.MutexName)) return true;
  }
  if (app.ExeName.empty()) return false;
  std::string exe = programs::LinuxFileName(app.ExeName);
  // A bare file name is looked up in the program folder.
  if (exe.find('/') == std::string::npos) exe = paths::Join(paths::ProgramDir(), exe);
  struct stat st {};
  if (::stat(exe.c_str(), &st) != 0) return false;
  // Linux lets a file be opened while others use it, except a running
  // program's executable for writing (ETXTBSY): that is the test here.
  const int fd = ::open(exe.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return errno == ETXTBSY;
  ::close(fd);
  return false;
}

bool StartUpdateLauncher(const LauncherParams& params) {
  LogInfo("%s Enter", QX_FUNC);
  const std::string launcher =
      paths::Join(paths::ProgramDir(), programs::LinuxFileName(params.LauncherFile));
  // It replaces the installed files: one that another user could change
  // counts as none.
  Error why;
  // An empty launcher name skips the lookup and takes the same failure path as a refused file, and
  // `why` then stays empty.
  const std::string program = params.LauncherFile.empty() ? std::string() : paths::TrustedProgram(launcher, &why);
  if (program.empty()) {
    ui::MessageBox("Couldn't find startup file.", "Error", ui::Icon::Warning);
    LogError("%s: no launcher %s: %s", QX_FUNC, launcher.c_str(), why.Message().c_str());
    return false;
  }
  process::StartOptions opts;
  opts.detached = true;
  const pid_t pid = process::Start({program, "-update", params.UpdateFolder, "-pid",
                                    std::to_string(process::OwnPid()), "-apppath", paths::ProgramPath()},
                                   opts);
  // A pid of 0 or below counts as a failed start.
  if (pid <= 0) {
    ui::MessageBox("Couldn't execute startup file.", "Error", ui::Icon::Warning);
    LogError("%s: cannot start %s", QX_FUNC, launcher.c_str());
    return false;
  }
  LogInfo("%s Exit: %d", QX_FUNC, static_cast<int>(pid));
  return true;
}

}  // namespace qx::update
