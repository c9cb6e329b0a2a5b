#include <QApplication>
#include <cstdio>

#include "diagnostics/log.h"
#include "launcher/cmdline.h"
#include "launcher/mainform.h"
#include "platform/common/commandline.h"
#include "platform/desktop/desktop.h"
#include "platform/qtui/qtui.h"
#include "platform/thread/thread.h"

extern const char qx_version_text[];

namespace {
const char kUsage[] =
    "Usage: qx-launcher [app2launch recorder] [-update <folder> -pid <pid> -AppPath <program>]\n"
    "Starts the Quellix Player or Recorder; after a downloaded update, applies it first.\n"
    "\n"
    "  app2launch <name>  \"recorder\" starts the recorder, anything else the player\n"
    "  -update <folder>   the unpacked update to apply\n"
    "  -pid <pid>         the program that must end before the update is applied\n"
    "  -AppPath <program> that program's file: the update goes into its folder, and it starts again\n"
    "  --help             show this help and end\n"
    "  --version          show the version and end\n";
}  // namespace

int main(int argc, char** argv) {
  const int answered = qx::cmdline::AnswerStandardSwitches(
      std::vector<std::string>(argv, argv + argc), {"qx-launcher", "Quellix Launcher", qx_version_text, kUsage});
  if (answered >= 0) return answered;
  // Without an X display Qt would abort; the user is told why instead.
  qx::Error err;
  if (!qx::desktop::CanShowWindows(&err)) {
    ShowRuntimeFolderRefusal();  // on stderr, without boxes
    std::fprintf(stderr, "Quellix Launcher: %s\n", err.Message().c_str());
    return 1;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName("Quellix");
  // Its boxes stand above every window: the launcher may start before any.
  qx::qtui::InstallQtDialogs(true);
  // Without the runtime folder nothing is logged: say so before going on.
  ShowRuntimeFolderRefusal();
  qx::thread::SetSynchronizeWakeup([] {
    QMetaObject::invokeMethod(qApp, [] { qx::thread::DrainSynchronizeQueue(); }, Qt::QueuedConnection);
  });
  qx::launcher::TAppCmdLine cmd(std::vector<std::string>(argv + 1, argv + argc));
  qx::launcher::SetAppCmdLine(&cmd);
  int rc = 0;
  {
    qx::launcher::TMainForm form;
    form.show();
    rc = app.exec();
  }
  qx::launcher::SetAppCmdLine(nullptr);
  (void)rc;
  return 0;  // always 0
}
