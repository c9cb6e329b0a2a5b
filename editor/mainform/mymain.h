#pragma once
// The player program: command line, the unattended export, or the main
// window and its message loop. Needs a QApplication.
#include <string>
#include <vector>

namespace qx::editor {

// The unattended export of a movie ('v' AVI, 'f' SWF), without a main
// window; the process's exit status (cmdline::ExitStatus): done, failed or
// cancelled.
[[nodiscard]] int RunExport(char kind, const std::string& movie);
[[nodiscard]] int MyMain(int argc, char** argv);
[[nodiscard]] int MyMain(const std::vector<std::string>& args);

// The unattended export of "/f" and "/v"; its exit status.
[[nodiscard]] int RunUnattendedExport(const std::vector<std::string>& args);

}  // namespace qx::editor
