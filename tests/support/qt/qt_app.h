#pragma once
// One QApplication for a whole test program, made before the first test and
// destroyed after the last, and the waits that keep its event loop going.
// A program either links qxtestsupport_qt_offscreen (an offscreen
// application with the defaults) or registers one itself, once:
//   [[maybe_unused]] ::testing::Environment* const g_app =
//       test::AddQtApp({.name = "recorder_app_tests", .quitOnLastWindowClosed = false});
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "tests/support/x11/x_server.h"

namespace qx::test {

struct QtAppOptions {
  // The program's name (argv[0]).
  std::string name = "qx_tests";
  // A private X server started first, the windows shown on it (xcb);
  // without one Qt draws offscreen and DISPLAY is unset.
  std::optional<XServerOptions> server = {};
  bool quitOnLastWindowClosed = true;
  // The main thread's synchronise queue is served from the event loop, as
  // the programs serve it.
  bool serveSynchronize = true;
};

::testing::Environment* AddQtApp(QtAppOptions options);
// The display of the program's own X server; empty when it has none or the
// server could not start.
const std::string& QtAppDisplay();

// Serves the event loop and the synchronise queue until pred() holds or
// timeoutMs passes; returns pred().
bool PumpUntil(const std::function<bool()>& pred, int timeoutMs = 30000);
// Serves them for about ms milliseconds (for "nothing more happens" checks).
void PumpFor(int ms);

}  // namespace qx::test
