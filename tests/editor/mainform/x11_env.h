#pragma once
// One X server (our own Xvfb) and one QApplication on it for a whole test
// program of the main window, with the waits its tests use. A program
// registers it once:
//   ::testing::AddGlobalTestEnvironment(new XEnvironment({.width = 1024, .height = 768}, "name"));
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "platform/thread/thread.h"
#include "tests/support/x11/x_server.h"

namespace qx::editor {

class XEnvironment : public ::testing::Environment {
 public:
  // server: the private X server's screen; programName: the application's name.
  XEnvironment(const test::XServerOptions& server, std::string programName)
      : options_(server), name_(std::move(programName)) {
    options_.setDisplay = true;
  }

  void SetUp() override {
    if (!x_.Start(options_)) {
      std::fprintf(stderr, "no X server: %s\n", x_.Error().c_str());
      return;
    }
    display_ = x_.Display();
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
    x_.Stop();
  }
  // The display the server runs on; empty when none could be started.
  static inline std::string display_;

 private:
  test::XServerOptions options_;
  std::string name_;
  test::XServer x_;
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
