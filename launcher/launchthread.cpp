/*
 * Runs the chosen program on a worker thread and watches for it to show a window. Execute checks
 * the program path and starts it in its own folder. It then polls every 200 ms until a window of
 * the child appears, the child ends or the thread is terminated. Each outcome reaches the caller
 * through report on the main thread, and every path ends with kLaunchDone.
 */
#include "launcher/launchthread.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "launcher/cmdline.h"
#include "platform/common/paths.h"
#include "platform/desktop/desktop.h"
#include "platform/process/process.h"

namespace qx::launcher {

LaunchThread::LaunchThread(std::string program, std::function<void(int)> report)
    : TThread(true), program_(std::move(program)), report_(std::move(report)) {}

// Terminate comes first so the polling loop in Execute can end before WaitFor blocks on the
// thread.
LaunchThread::~LaunchThread() {
  Terminate();
  WaitFor();
}

// ReturnValue keeps the last code reported.
void LaunchThread::Report(int code) {
  ReturnValue = code;
  Synchronize([&] { report_(code); });
}

void LaunchThread::Execute() {
  // The program comes from the command line: one that another user could
  // change counts as missing.
  Error why;
  const std::string program = paths::TrustedProgram(program_, &why);
  if (program.empty()) {
    Log(program_ + " is not started: " + why.Message(), 3);
    Report(kFileMissing);
    Report(kLaunchDone);
    return;
  }
  const std::string dir = program_.substr(0, program_.find_last_of('/'));
  process::StartOptions opts;
  opts.workingDir = dir.empty() ? "/" : dir;
  const pid_t pid = process::Start({program}, opts);
  if (pid <= 0) {
    const int err = errno;
    Log("CreateProcess failed.", 3);
    Log(program_ + ": " + std::strerror(err), 3);
    Report(kCannotExecute);
    Report(kLaunchDone);
    return;
  }
  child_ = pid;
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  while (!Terminated()) {
    if (!desktop::WindowsOfProcess(pid).empty()) {
      found_ = true;
      break;
    }
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      if (::poll(&p, 1, 200) > 0) break;  // the program has ended
    } else {
      ::usleep(200000);
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  Report(kLaunchDone);
}

}  // namespace qx::launcher
