/*
 * Starts the player. Standard switches are answered without any window. A desktop that cannot show
 * windows ends the run with status 1 and a message on stderr. Otherwise the Qt application is
 * built, its dialogs are installed and the command line goes to MyMain, whose result becomes the
 * exit status.
 */
#include <QApplication>
#include <cstdio>

#include "diagnostics/log.h"
#include "editor/mainform/mymain.h"
#include "platform/common/commandline.h"
#include "platform/common/startup_trace.h"
#include "platform/desktop/desktop.h"
#include "platform/qtui/qtui.h"

extern const char qx_version_text[];

namespace {
const char kUsage[] =
    "Usage: quellix-player [/e | /f | /v] <movie_name>\n"
    "Plays, edits and exports Quellix screen movies (.qxr) and opens report packages (.qxz).\n"
    "\n"
    "  <movie_name>       play the movie\n"
    "  /e <movie_name>    open the movie for editing\n"
    "  /f <movie_name>    export the movie to SWF (Flash), without the main window\n"
    "  /v <movie_name>    export the movie to AVI, without the main window\n"
    "  /? or /help        show the syntax in a window\n"
    "  --help             show this help and end\n"
    "  --version          show the version and end\n"
    "\n"
    "Exit status: 0 done; 1 the export failed or the movie could not be opened;\n"
    "2 a wrong command line; 3 the export was cancelled; 128+n ended by signal n\n"
    "(SIGTERM, SIGINT, SIGHUP: unsaved changes are not saved, an unfinished\n"
    "export file is removed).\n";
}  // namespace

int main(int argc, char** argv) {
  qx::trace::StartupMark("main");
  // A result of zero or more means a switch such as --help or --version was answered, and that
  // result is the exit status; a negative one lets startup go on.
  const int answered = qx::cmdline::AnswerStandardSwitches(
      std::vector<std::string>(argv, argv + argc), {"quellix-player", "Quellix Player", qx_version_text, kUsage});
  if (answered >= 0) return answered;
  // Without an X display Qt would abort; the user is told why instead.
  qx::Error err;
  if (!qx::desktop::CanShowWindows(&err)) {
    ShowRuntimeFolderRefusal();  // on stderr, without boxes
    std::fprintf(stderr, "Quellix Player: %s\n", err.Message().c_str());
    return 1;
  }
  // The application must exist before any widget, so the dialogs are installed only after it.
  QApplication app(argc, argv);
  qx::trace::StartupMark("application");
  qx::qtui::InstallQtDialogs();
  // Without the runtime folder nothing is logged: say so before going on.
  ShowRuntimeFolderRefusal();
  return qx::editor::MyMain(argc, argv);
}
