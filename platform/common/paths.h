#pragma once
// Runtime locations. Every function reads the environment on each call so
// that tests can point them elsewhere (QX_REGISTRY_ROOT, QX_RUNTIME_DIR,
// TMPDIR, XDG_*).
#include <string>

namespace qx::paths {

std::string HomeDir();
std::string ConfigHome();   // $XDG_CONFIG_HOME or ~/.config
std::string StateHome();    // $XDG_STATE_HOME or ~/.local/state ("c:\" of fallback logs)
std::string DataHome();     // $XDG_DATA_HOME or ~/.local/share
std::string RegistryRoot(); // $QX_REGISTRY_ROOT or <ConfigHome>/Corvane/registry (holds HKCU/, HKLM/)
// Folder for named objects and endpoints, created 0700:
// $QX_RUNTIME_DIR, else $XDG_RUNTIME_DIR/corvane, else /tmp/corvane-<uid>.
std::string RuntimeDir();
// The process's private temporary folder, made with mkdtemp under $TMPDIR
// on first use (per process; made again if TMPDIR changes or it vanished).
std::string PrivateTempDir();
// Folder and full path of the running executable.
std::string ProgramDir();
std::string ProgramPath();
// File name of the running program ("quellix-player").
std::string ProgramFileName();

// Makes every folder of `path` (mode for the new ones); true if it exists after.
bool MakeDirs(const std::string& path, unsigned mode = 0700);
// Joins with one '/'.
std::string Join(const std::string& a, const std::string& b);
// A stored Windows-style path: both '\' and '/' separate.
std::string BaseName(const std::string& path);
std::string Extension(const std::string& path);  // ".ext" or ""

}  // namespace qx::paths
