#pragma once
// LaunchThread: starts the chosen program and waits until it shows a window
// (a mapped X11 window whose _NET_WM_PID is the child's), then reports to
// the launcher's window through Synchronize.
#include <sys/types.h>

#include <functional>
#include <string>

#include "platform/thread/thread.h"

namespace qx::launcher {

enum LaunchResult { kFileMissing = 1, kCannotExecute = 2, kLaunchDone = 100 };

class LaunchThread : public thread::TThread {
 public:
  // report runs on the main thread with each result code.
  LaunchThread(std::string program, std::function<void(int)> report);
  ~LaunchThread() override;
  bool FoundWindow() const { return found_; }
  pid_t ChildPid() const { return child_; }

 protected:
  void Execute() override;

 private:
  void Report(int code);
  std::string program_;
  std::function<void(int)> report_;
  std::atomic<bool> found_{false};
  std::atomic<pid_t> child_{0};
};

}  // namespace qx::launcher
