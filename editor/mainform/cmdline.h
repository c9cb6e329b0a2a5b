#pragma once
// The player's command line: the syntax request, the unattended export and
// the start of the main window ("/e", a movie alone, anything else plays).
// Arguments as the C run-time hands them over: args[0] is the program path.
#include <string>
#include <vector>

namespace qx::editor {

inline constexpr const char* kSyntaxText =
    "Syntax:\n\nQuellix Player.exe [/opt] <movie_name>\n\n <movie_name>\t - play\n"
    " /e <movie_name>\t - open for edit\n /f <movie_name>\t - export to SWF\n"
    " /v <movie_name>\t - export to AVI\n /? /help       \t - this help screen";
inline constexpr const char* kInvalidParameter = "Invalid command line parameter";
inline constexpr const char* kInvalidFormat = "Invalid file format or wrong command line parameter";
inline constexpr const char* kExportFailed = "Some error(s) occured during export";
inline constexpr const char* kNoDirectX =
    "The version of DirectX on this PC is not new enough to run Quellix Player.\n"
    "For more help see 'system requirements' in the Help file.";

// Main window modes.
inline constexpr int kPlayerMode = 0;
inline constexpr int kEditMode = 2;

// One argument: "/?..." or "/help" (any case).
bool IsSyntaxRequest(const std::vector<std::string>& args);
// Two arguments, the first "/f..." or "/v..." (lower case only): the switch
// character, else 0.
char ExportSwitch(const std::vector<std::string>& args);
// One argument, "/f..." or "/v...": an export without its movie. Taken as
// the file to open, as any single argument is, it is a wrong command line.
bool IsExportSwitchAlone(const std::vector<std::string>& args);
// The splash shows only in the first player while no recorder runs.
[[nodiscard]] bool SplashWanted(bool recorderRuns, bool ownsPlayerMutex);
// Whether a name ends in ".qxr" (any case).
bool IsMovieFileName(const std::string& name);

// The mode the main window starts in, chosen before the movie opens: player
// mode for one argument, or two whose switch is not "/e"; else edit mode
// (which includes a start without arguments).
[[nodiscard]] int StartMode(const std::vector<std::string>& args);

// What the main window does with the command line once it is shown.
struct CmdLineAction {
  enum Kind { Nothing, Invalid, Open } kind = Nothing;
  std::string file;  // Open: the last argument
  int mode = kEditMode;
};
CmdLineAction ParseMainWindowCmdLine(const std::vector<std::string>& args);

// All arguments joined by single blanks (for the log).
std::string JoinArgs(const std::vector<std::string>& args);

}  // namespace qx::editor
