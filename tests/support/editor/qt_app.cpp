/*
 * Sets up one QApplication for the whole test program through a googletest global environment.
 * Gives tests waits that keep both Qt's event loop and the platform's synchronize queue running.
 * The environment uses the offscreen platform and a temporary runtime folder unless the process
 * environment already sets them. It removes that folder after the application is destroyed.
 */
#include "tests/support/editor/qt_app.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <filesystem>
#include <memory>
#include <string>
#include <stdlib.h>

#include "windows/appwindow.h"
#include "platform/thread/thread.h"

namespace qx::test {
namespace {
class QtAppEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // QApplication keeps referring to argc and argv for its whole life, so they are static rather
    // than locals of SetUp.
    static int argc = 1;
    static char arg0[] = "editor_tests";
    static char* argv[] = {arg0, nullptr};
    if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt wants a private runtime folder before the first test sets its own.
    if (!getenv("XDG_RUNTIME_DIR")) {
      std::string d = std::filesystem::temp_directory_path().string() + "/qxqt-XXXXXX";
      if (mkdtemp(d.data())) {
        runtimeDir_ = d;
        setenv("XDG_RUNTIME_DIR", d.c_str(), 1);
      }
    }
    app_ = std::make_unique<QApplication>(argc, argv);
    qx::windows::InstallSynchronizeWakeup();
  }
  void TearDown() override {
    qx::thread::SetSynchronizeWakeup({});
    // The wakeup hook is cleared before the application is destroyed.
    app_.reset();
    if (!runtimeDir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(runtimeDir_, ec);
    }
  }

 private:
  std::unique_ptr<QApplication> app_;
  std::string runtimeDir_;
};

[[maybe_unused]] ::testing::Environment* const g_env =
    ::testing::AddGlobalTestEnvironment(new QtAppEnvironment);
}  // namespace

bool PumpUntil(const std::function<bool()>& pred, int timeoutMs) {
  QElapsedTimer t;
  t.start();
  while (!pred()) {
    // One last check after the deadline, so a condition that became true during the final pump is
    // still reported as true.
    if (t.elapsed() > timeoutMs) return pred();
    // Each round runs Qt events for at most 20 ms, then drains the synchronize queue, so work
    // posted through either path keeps moving.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    qx::thread::DrainSynchronizeQueue();
  }
  return true;
}

void PumpFor(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    qx::thread::DrainSynchronizeQueue();
  }
}

}  // namespace qx::test
