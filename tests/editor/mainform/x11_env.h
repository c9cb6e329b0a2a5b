#pragma once
// One X server (our own Xvfb) and one QApplication on it for a whole test
// program of the main window, with the waits its tests use. A program
// registers it once:
//   ::testing::AddGlobalTestEnvironment(new XEnvironment("1024x768x24", 760, "name"));
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/process/process.h"
#include "platform/thread/thread.h"

namespace qx::editor {

// Polls pred every 20 ms (no event processing) until it holds or the time
// is up.
inline bool WaitFor(const std::function<bool()>& pred, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class XEnvironment : public ::testing::Environment {
 public:
  // screen: Xvfb's "-screen 0" size; firstDisplay: where the search for a
  // free display number starts (spread by the process id, so programs run
  // side by side take different ones).
  XEnvironment(std::string screen, int firstDisplay, std::string programName)
      : screen_(std::move(screen)), first_(firstDisplay), name_(std::move(programName)) {}

  void SetUp() override {
    for (int n = first_ + getpid() % 200, tries = 0; tries < 50 && display_.empty(); ++n, ++tries) {
      const std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
      if (access(sock.c_str(), F_OK) == 0 || access(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), F_OK) == 0)
        continue;
      pid_ = process::Start({"/usr/bin/Xvfb", ":" + std::to_string(n), "-screen", "0", screen_, "-nolisten", "tcp"});
      if (pid_ <= 0) return;
      if (WaitFor([&] { return access(sock.c_str(), F_OK) == 0 || !process::IsAlive(pid_); }, 10000) &&
          process::IsAlive(pid_))
        display_ = ":" + std::to_string(n);
      else
        Stop();
    }
    if (display_.empty()) return;
    setenv("DISPLAY", display_.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    static int argc = 1;
    static std::string arg0;
    arg0 = name_;
    static char* argv[] = {arg0.data(), nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
    thread::SetSynchronizeWakeup([] {
      if (auto* a = QCoreApplication::instance())
        QMetaObject::invokeMethod(a, [] { thread::DrainSynchronizeQueue(); }, Qt::QueuedConnection);
    });
  }
  void TearDown() override {
    thread::SetSynchronizeWakeup({});
    app_.reset();
    Stop();
  }
  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      process::Wait(pid_, 5000);
      pid_ = -1;
    }
  }
  // The display the server runs on; empty when none could be started.
  static inline std::string display_;

 private:
  std::string screen_;
  int first_;
  std::string name_;
  pid_t pid_ = -1;
  std::unique_ptr<QApplication> app_;
};

// Runs the event loop and the synchronise queue until pred holds or the
// time is up.
inline bool Pump(const std::function<bool()>& pred, int timeoutMs = 30000) {
  QElapsedTimer t;
  t.start();
  while (!pred()) {
    if (t.elapsed() > timeoutMs) return pred();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    thread::DrainSynchronizeQueue();
  }
  return true;
}

}  // namespace qx::editor
