/*
 * Starts the recorder in a fixed order. The standard switches are answered first, and they end the
 * program with their own status. The X display is then checked before any Qt object exists. Only
 * after that are the Qt application and its dialogs set up, and the full argument list is handed
 * to the recorder's main routine, whose result is the exit status.
 */
#include <QApplication>
#include <cstdio>

#include "diagnostics/log.h"
#include "platform/common/commandline.h"
#include "platform/desktop/desktop.h"
#include "platform/qtui/qtui.h"
#include "recorder/app/recmain.h"

extern const char qx_version_text[];

namespace {
const char kUsage[] =
    "Usage: quellix-recorder [-r] [-o]\n"
    "Records the X screen, clicks, keys and sound into Quellix movies, from the system tray.\n"
    "\n"
    "  -r                 record one movie, and end when the recording stops\n"
    "  -o                 show the recording options, and end when they close\n"
    "  --help             show this help and end\n"
    "  --version          show the version and end\n"
    "\n"
    "Exit status: 0 done; 1 the recording of -r could not start, or failed;\n"
    "2 a wrong command line; 3 the Record window of -r was cancelled.\n";
}  // namespace

int main(int argc, char** argv) {
  const int answered = qx::cmdline::AnswerStandardSwitches(
      std::vector<std::string>(argv, argv + argc), {"quellix-recorder", "Quellix Recorder", qx_version_text, kUsage});
  // A negative result means no standard switch was handled; zero or more is the exit status, for
  // example for --help or a wrong command line.
  if (answered >= 0) return answered;
  // Without an X display Qt would abort; the user is told why instead.
  qx::Error err;
  if (!qx::desktop::CheckXDisplay(&err)) {
    const std::string why = err.Message();
    ShowRuntimeFolderRefusal();  // on stderr, without boxes
    std::fprintf(stderr, "Quellix Recorder: %s\n", why.c_str());
    LogError("%s %s", QX_FUNC, why.c_str());
    return 1;
  }
  QApplication app(argc, argv);
  qx::qtui::InstallQtDialogs();
  // Without the runtime folder nothing is logged: say so before going on.
  ShowRuntimeFolderRefusal();
  std::vector<std::string> args(argv, argv + argc);
  // The argument list is taken after QApplication has been built, and WinMain's result is returned
  // unchanged as the exit status.
  return qx::recorder::WinMain(args);
}
