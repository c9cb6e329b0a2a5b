/*
 * Classifies the player's command line by its argument count and by the switch in args[1]: a help
 * request, an export, the start mode and the file to open. The functions are independent of one
 * another and keep no state.
 */
#include "editor/mainform/cmdline.h"

#include <strings.h>

namespace qx::editor {

bool IsSyntaxRequest(const std::vector<std::string>& args) {
  if (args.size() != 2) return false;
  const std::string& a = args[1];
  if (a.size() < 2 || a[0] != '/') return false;
  // Only the second character is checked for "?", so "/?x" also counts. "/help" must match in full
  // in any case: "/HELP" counts, "/helpme" does not.
  return a[1] == '?' || strcasecmp(a.c_str() + 1, "help") == 0;
}

char ExportSwitch(const std::vector<std::string>& args) {
  if (args.size() != 3) return 0;
  const std::string& a = args[1];
  if (a.size() < 2 || a[0] != '/') return 0;
  return a[1] == 'f' || a[1] == 'v' ? a[1] : 0;
}

bool IsExportSwitchAlone(const std::vector<std::string>& args) {
  if (args.size() != 2) return false;
  const std::string& a = args[1];
  return a.size() >= 2 && a[0] == '/' && (a[1] == 'f' || a[1] == 'v');
}

bool SplashWanted(bool recorderRuns, bool ownsPlayerMutex) { return !recorderRuns && ownsPlayerMutex; }

bool IsMovieFileName(const std::string& name) {
  size_t slash = name.find_last_of('/');
  size_t dot = name.find_last_of('.');
  // A dot before the last slash belongs to a directory, so "a.b/movie" has no extension and is
  // rejected.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  return strcasecmp(name.c_str() + dot, ".qxr") == 0;
}

namespace {
// The second character of the switch, 0 when it has none.
char SwitchChar(const std::string& a) { return a.size() >= 2 ? a[1] : 0; }
}  // namespace

int StartMode(const std::vector<std::string>& args) {
  if (args.size() == 2) return kPlayerMode;
  // For example, "/f movie.qxr" starts in player mode, while "/e movie.qxr" starts in edit mode.
  if (args.size() == 3 && SwitchChar(args[1]) != 'e') return kPlayerMode;
  return kEditMode;
}

CmdLineAction ParseMainWindowCmdLine(const std::vector<std::string>& args) {
  CmdLineAction r;
  if (args.size() <= 1) return r;
  // More than two arguments, or two whose first is not a switch, are invalid. Otherwise the file
  // is the last argument, whether or not a switch precedes it.
  if (args.size() > 3 || (args.size() == 3 && (args[1].empty() || args[1][0] != '/'))) {
    r.kind = CmdLineAction::Invalid;
    return r;
  }
  r.kind = CmdLineAction::Open;
  r.file = args.back();
  r.mode = StartMode(args);
  return r;
}

std::string JoinArgs(const std::vector<std::string>& args) {
  std::string s;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) s += ' ';
    s += args[i];
  }
  return s;
}

}  // namespace qx::editor
