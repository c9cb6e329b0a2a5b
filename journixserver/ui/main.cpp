// journix-server: the logging server of the suite.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "journixserver/ui/trayshell.h"
#include "platform/common/commandline.h"
#include "platform/common/text.h"
#include "platform/desktop/desktop.h"
#include "platform/ui/ui.h"

namespace {
const char kUsage[] =
    "Usage: journix-server [-x] [-a <program>] [-m <module>] [-ce <program>]\n"
    "Collects the Quellix programs' logs into sessions and sends problem reports, from the system tray.\n"
    "\n"
    "  -x                 end by itself once no program logs any more\n"
    "  -a <program>       report the log sessions of a program, then end\n"
    "  -m <module>        report the log sessions of a module of a program, then end\n"
    "  -ce <program>      turn a program's logging on or off (asks first), then end\n"
    "  --help             show this help and end\n"
    "  --version          show the version and end\n";
}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  const jx::ServerVersion version{JX_VERSION_MAJOR, JX_VERSION_MINOR, JX_VERSION_RELEASE, JX_VERSION_BUILD};
  const std::string versionText = std::to_string(JX_VERSION_MAJOR) + "." + std::to_string(JX_VERSION_MINOR) + "." +
                                  std::to_string(JX_VERSION_RELEASE) + "." + std::to_string(JX_VERSION_BUILD);
  const int answered = qx::cmdline::AnswerStandardSwitches(args, {"journix-server", "Journix Server", versionText, kUsage});
  if (answered >= 0) return answered;
  // Everything but the logging switch (a question at most) shows windows:
  // the tray, a report's wizard and boxes. Without a display the user is
  // told why, as by the other programs, instead of a server nobody sees.
  qx::Error err;
  if (!qx::desktop::CanShowWindows(&err)) {
    if (args.size() < 2 || qx::ToLowerAscii(args[1].substr(0, 2)) != "-c") {
      std::fprintf(stderr, "Journix Server: %s\n", err.Message().c_str());
      return 1;
    }
    // A display that cannot be opened counts as none: the question is
    // asked on the terminal, and nothing tries to open the display.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    qx::ui::SetMessageBoxHandler(qx::ui::AskOnTerminal);
  }
  return jx::ui::RunServer(args, version);
}
