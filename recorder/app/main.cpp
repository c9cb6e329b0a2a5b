#include <QApplication>
#include <cstdio>

#include "diagnostics/log.h"
#include "platform/desktop/desktop.h"
#include "platform/qtui/qtui.h"
#include "recorder/app/recmain.h"

int main(int argc, char** argv) {
  // Without an X display Qt would abort; the user is told why instead.
  std::string why;
  if (!qx::desktop::CheckXDisplay(&why)) {
    std::fprintf(stderr, "Quellix Recorder: %s\n", why.c_str());
    LogError("%s %s", "WinMain", why.c_str());
    return 1;
  }
  QApplication app(argc, argv);
  qx::qtui::InstallQtDialogs();
  std::vector<std::string> args(argv, argv + argc);
  return qx::recorder::RecorderMain(args);
}
