/*
 * A gtest global environment makes one QApplication before the first test and destroys it after
 * the last. It uses the xcb platform with a private X server or the offscreen platform, and can
 * route the synchronise-queue wakeup into the Qt event loop. PumpUntil and PumpFor wait by calling
 * ServeEvents, which processes Qt events for up to 20 ms and then drains the synchronise queue.
 */
#include "tests/support/qt/qt_app.h"

#include <stdlib.h>

#include <QApplication>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "platform/thread/thread.h"
#include "tests/support/wait.h"

namespace qx::test {
namespace {

std::string g_display;

class QtApp : public ::testing::Environment {
 public:
  explicit QtApp(QtAppOptions o) : options_(std::move(o)) {}

  void SetUp() override {
    // Qt wants a private runtime folder before the first test sets its own.
    runtimeDir_ = std::filesystem::temp_directory_path().string() + "/qxqt-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place. On failure the path is cleared, so TearDown does not
    // remove anything.
    if (mkdtemp(runtimeDir_.data())) setenv("XDG_RUNTIME_DIR", runtimeDir_.c_str(), 1);
    else runtimeDir_.clear();
    if (options_.server) {
      XServerOptions s = *options_.server;
      s.setDisplay = true;
      if (x_.Start(s)) g_display = x_.Display();
      else std::fprintf(stderr, "no X server: %s\n", x_.Error().c_str());
      setenv("QT_QPA_PLATFORM", "xcb", 1);
    } else {
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
      unsetenv("DISPLAY");
    }
    // QApplication keeps references to argc and argv, so both are static and outlive app_.
    static int argc = 1;
    static std::string arg0;
    arg0 = options_.name;
    static char* argv[] = {arg0.data(), nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
    QApplication::setQuitOnLastWindowClosed(options_.quitOnLastWindowClosed);
    if (options_.serveSynchronize)
      thread::SetSynchronizeWakeup([] {
        if (auto* a = QCoreApplication::instance())
          QMetaObject::invokeMethod(a, [] { thread::DrainSynchronizeQueue(); }, Qt::QueuedConnection);
      });
  }

  void TearDown() override {
    if (options_.serveSynchronize) thread::SetSynchronizeWakeup({});
    app_.reset();
    x_.Stop();
    g_display.clear();
    std::error_code ec;
    if (!runtimeDir_.empty()) std::filesystem::remove_all(runtimeDir_, ec);
  }

 private:
  QtAppOptions options_;
  XServer x_;
  std::unique_ptr<QApplication> app_;
  std::string runtimeDir_;
};

void ServeEvents() {
  QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  thread::DrainSynchronizeQueue();
}

}  // namespace

::testing::Environment* AddQtApp(QtAppOptions options) {
  return ::testing::AddGlobalTestEnvironment(new QtApp(std::move(options)));
}

const std::string& QtAppDisplay() { return g_display; }

bool PumpUntil(const std::function<bool()>& pred, int timeoutMs) { return WaitUntil(pred, timeoutMs, ServeEvents); }

void PumpFor(int ms) {
  WaitUntil([] { return false; }, ms, ServeEvents);
}

}  // namespace qx::test
