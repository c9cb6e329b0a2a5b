#pragma once
// Runtime locations. Every function reads the environment on each call so
// that tests can point them elsewhere (QX_REGISTRY_ROOT, QX_RUNTIME_DIR,
// TMPDIR, XDG_*).
#include <sys/types.h>
#include <unistd.h>

#include <string>

#include "platform/common/error.h"

namespace qx::paths {

std::string HomeDir();
std::string ConfigHome();   // $XDG_CONFIG_HOME or ~/.config
std::string StateHome();    // $XDG_STATE_HOME or ~/.local/state ("c:\" of fallback logs)
std::string DataHome();     // $XDG_DATA_HOME or ~/.local/share
std::string DocumentsDir(); // XDG_DOCUMENTS_DIR of user-dirs.dirs, or ~/Documents
std::string RegistryRoot(); // $QX_REGISTRY_ROOT or <ConfigHome>/Corvane/registry (holds HKCU/, HKLM/)
// Folder for named objects and endpoints, created 0700:
// $QX_RUNTIME_DIR, else $XDG_RUNTIME_DIR/corvane, else /tmp/corvane-<uid>.
// The last two are used only when they are our own private folder (see
// UsePrivateDir); otherwise "" and the reason goes to stderr and syslog,
// and nothing that needs the folder works. Files in it are opened without
// following links.
std::string RuntimeDir();
// Why RuntimeDir() is "" (a sentence for the user), else "".
std::string RuntimeDirProblem();
// Makes `dir` 0700, or accepts it as it is when it is a real folder (no
// link) owned by this user with no access for group or others. False with
// a sentence for the user in *err otherwise.
[[nodiscard]] bool UsePrivateDir(const std::string& dir, Error* err);
// The process's private temporary folder, "quellix-XXXXXX" made 0700 under
// $TMPDIR on first use (made again if TMPDIR changes or it vanished). It
// holds a lock file locked for the process's life; the folder is removed
// when the process ends normally, and the first use under a $TMPDIR removes
// the folders there whose process no longer runs. "" with the reason in
// *err when it cannot be made: nothing falls back to $TMPDIR itself.
[[nodiscard]] std::string PrivateTempDir(qx::Error* err = nullptr);
// Whether only `user` or root can change what `path` names: a full path
// with no link on the way, and it and every folder above it belong to
// `user` or root, with no write access for other users (a sticky folder
// such as /tmp excepted: there each entry can only be changed by its
// owner, who is checked one step below) nor for a group other than the
// user's private group. The private group is the user's primary group when
// it is named like the user and its member list names nobody else, so
// that a prefix made under umask 002 stays the user's own. False with the
// reason in *why otherwise. `user` is a parameter so that tests can check
// their own files as another user's.
[[nodiscard]] bool OnlyOwnerCanChange(const std::string& path, Error* why = nullptr, uid_t user = getuid());
// The one rule for starting a program named by a setting, a file or a
// command line, applied at the moment of starting: `path` is a full path,
// its links are resolved, and the resolved file is a regular executable
// file that passes OnlyOwnerCanChange. Returns the resolved path, the one
// to start (so a link changed after the check is not followed), or "" with
// the reason in *why.
[[nodiscard]] std::string TrustedProgram(const std::string& path, Error* why = nullptr, uid_t user = getuid());
// Folder and full path of the running executable.
std::string ProgramDir();
std::string ProgramPath();
// File name of the running program ("quellix-player").
std::string ProgramFileName();

// Makes every folder of `path` (mode for the new ones); true if it exists after.
[[nodiscard]] bool MakeDirs(const std::string& path, unsigned mode = 0700);
// Joins with one '/'.
std::string Join(const std::string& a, const std::string& b);
// A stored Windows-style path: both '\' and '/' separate.
std::string BaseName(const std::string& path);
std::string Extension(const std::string& path);  // ".ext" or ""

}  // namespace qx::paths
