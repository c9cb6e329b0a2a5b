#pragma once
// The player program: command line, the unattended export, or the main
// window and its message loop. Needs a QApplication.
#include <string>
#include <vector>

namespace qx::editor {

// Returns the process's exit status: 0, except an unattended export that
// failed (1).
// The unattended export of a movie ('v' AVI, 'f' SWF), without a main
// window: 0 when the file was written (or the user cancelled), else 1.
int RunExport(char kind, const std::string& movie);
int MyMain(int argc, char** argv);
int MyMain(const std::vector<std::string>& args);

// The unattended export of "/f" and "/v"; 0 on success.
int RunUnattendedExport(const std::vector<std::string>& args);

}  // namespace qx::editor
