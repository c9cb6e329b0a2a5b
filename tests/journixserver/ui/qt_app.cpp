#include "tests/journixserver/ui/qt_app.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/test_env.h"

#ifdef JXTEST_X11
#include "tests/support/x11/x_server.h"

// Qt's tray icon asks the session bus for a status-notifier host; libdbus
// keeps a buffer of that query for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
#endif

namespace jxtest {
namespace {

std::string g_display;

// One QApplication for the program. With JXTEST_X11 set at build time the
// program starts its own Xvfb (and a tray host) first and shows real windows.
class QtAppEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char arg0[] = "journixserver_ui_tests";
    static char* argv[] = {arg0, nullptr};
    base_ = std::filesystem::temp_directory_path().string() + "/jxqt-XXXXXX";
    if (!mkdtemp(base_.data())) base_.clear();
    setenv("XDG_RUNTIME_DIR", base_.c_str(), 1);
#ifdef JXTEST_X11
    if (x_.Start({.width = 1280, .height = 800, .trayHost = true, .setDisplay = true})) g_display = x_.Display();
    else std::fprintf(stderr, "no X server: %s\n", x_.Error().c_str());
    setenv("QT_QPA_PLATFORM", "xcb", 1);
#else
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
#endif
    app_ = std::make_unique<QApplication>(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
  }
  void TearDown() override {
    app_.reset();
#ifdef JXTEST_X11
    x_.Stop();
#endif
    std::error_code ec;
    if (!base_.empty()) std::filesystem::remove_all(base_, ec);
  }

 private:
  std::unique_ptr<QApplication> app_;
  std::string base_;
#ifdef JXTEST_X11
  qx::test::XServer x_;
#endif
};

[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new QtAppEnvironment);

}  // namespace

const std::string& XDisplay() { return g_display; }

bool PumpUntil(const std::function<bool()>& pred, int timeoutMs) {
  QElapsedTimer t;
  t.start();
  while (!pred()) {
    if (t.elapsed() > timeoutMs) return pred();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    usleep(2000);
  }
  return true;
}

void PumpFor(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    usleep(2000);
  }
}

}  // namespace jxtest
