/*
 * Applies an unpacked update package to the application folder named on the launcher's command
 * line. ApplyUpdates checks the package folder, the process id and the application path, then
 * calls DoUpdate. DoUpdate wraps ApplyPackage so that an exception is logged with the entry in
 * hand and rethrown as UpdateStopped. ApplyPackage waits on a pidfd for the old program to end,
 * reads the package lists, and checks every copy and removal entry before it replaces or deletes
 * any file. Afterwards ApplyUpdates deletes the package folder only when IsOwnPackageFolder
 * accepts it.
 */
#include "launcher/applier.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "diagnostics/update/package.h"
#include "diagnostics/update/package_paths.h"
#include "platform/common/error.h"
#include "platform/common/files.h"
#include "platform/common/paths.h"
#include "platform/common/text.h"
#include "platform/ui/ui.h"

namespace qx::launcher {
namespace {

// Milliseconds of each poll on the old program before the user is asked whether to keep waiting;
// it is read on every wait and set through SetWaitSliceMsForTest.
std::atomic<int> g_waitSliceMs{5000};

// Logs the text at level 2 and also shows it to the user in a warning box.
void Warn(const std::string& text) {
  Log(text, 2);
  ui::MessageBox(text, "Warning", ui::Icon::Warning);
}

// Uses lstat, so a dangling link still counts as existing.
bool Exists(const std::string& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// Uses stat, which follows links, so a link to a folder counts as a folder.
bool IsDir(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Examples: "/a/b" gives "/a", "/a" gives "/", and "name" gives ".".
std::string Parent(const std::string& p) {
  const size_t s = p.find_last_of('/');
  return s == std::string::npos ? "." : s == 0 ? "/" : p.substr(0, s);
}

// Whether `p` (after resolving links) lies inside `folder`.
bool Inside(const std::string& p, const std::string& folder) {
  // The folder itself must exist; its resolved form is the prefix that the resolved path is
  // compared with.
  char* rf = ::realpath(folder.c_str(), nullptr);
  if (!rf) return false;
  std::string f = rf;
  ::free(rf);
  // The file may not exist yet: resolve its nearest existing folder.
  std::string probe = p, tail;
  char* rp = nullptr;
  // Walks up one component at a time, moving each one into tail, until an ancestor resolves.
  // Example: with /p/base existing and /p/base/new/f.txt not, tail becomes "/new/f.txt" and probe
  // becomes "/p/base".
  while (!(rp = ::realpath(probe.c_str(), nullptr))) {
    if (probe == "/" || probe.empty()) return false;
    const size_t s = probe.find_last_of('/');
    tail = probe.substr(s) + tail;
    probe = s == 0 ? "/" : probe.substr(0, s);
  }
  std::string full = std::string(rp) + tail;
  ::free(rp);
  // The '/' check keeps a sibling such as /p/base2 from passing for /p/base, and the size check
  // makes the folder itself count as outside.
  return full.size() > f.size() && full.compare(0, f.size(), f) == 0 && full[f.size()] == '/';
}

// Waits for a process through a pidfd; true when it has ended.
[[nodiscard]] bool WaitPid(int pidfd, int ms) {
  // A pidfd becomes readable once its process has ended.
  pollfd p{pidfd, POLLIN, 0};
  for (;;) {
    const int r = ::poll(&p, 1, ms);
    // A signal restarts the wait with the full timeout; a timeout or any other error returns
    // false.
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

// A file that is already missing counts as removed.
[[nodiscard]] bool RemoveFile(const std::string& p) { return ::unlink(p.c_str()) == 0 || errno == ENOENT; }

// The package folder is taken from the command line: anyone could have
// made one under the wizard's name. Only a real folder of this user that
// nobody else may write to is applied; otherwise the reason.
[[nodiscard]] bool SafePackageFolder(std::string folder, qx::Error* why) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // Uses lstat, so a link given as the folder is seen as a link and is not followed.
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return qx::SetError(why, "", errno);
  if (S_ISLNK(st.st_mode)) return qx::SetError(why, "it is a link");
  if (st.st_uid != ::getuid()) return qx::SetError(why, "it belongs to user " + std::to_string(st.st_uid));
  // Example: mode 0775 has S_IWGRP set and is refused, reported as "0775"; mode 0755 passes.
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return qx::SetError(why, std::string("other users may write to it (mode ") + mode + ")");
  }
  return true;
}

}  // namespace

// Zero or a negative value restores the 5000 ms default.
void SetWaitSliceMsForTest(int ms) { g_waitSliceMs.store(ms > 0 ? ms : 5000); }

namespace {

// The steps of DoUpdate; `applying` names the entry in hand, for the line
// that says where an exception stopped the update.
void ApplyPackage(const std::string& packageFolder, pid_t pid, const std::string& appFolder,
                  const std::string& programFile, std::string* applying) {
  // If pidfd_open fails, for example because the process is already gone, both the wait and the
  // file check are skipped.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    // When a slice ends with the process still running, the user is asked; any answer but Yes
    // stops waiting, and the update goes on.
    while (!WaitPid(pidfd, g_waitSliceMs.load())) {
      if (ui::MessageBox("Application has not been terminated.\r\nWait for another 5 seconds?", "Warning",
                         ui::Icon::Warning, ui::Buttons::YesNo) != ui::Answer::Yes)
        break;
    }
    ::close(pidfd);
    // The old program's file may still be held for a moment after its end.
    const std::string prog = paths::Join(appFolder, paths::BaseName(programFile));
    // Up to 7 tries, one second apart. ETXTBSY or EBUSY means the file is still held, so another
    // try follows; success or any other error ends the loop. The result is not used.
    if (Exists(prog)) {
      for (int i = 0; i < 7; ++i) {
        const int fd = ::open(prog.c_str(), O_RDONLY | O_APPEND | O_WRONLY | O_CLOEXEC);
        if (fd >= 0) {
          ::close(fd);
          break;
        }
        if (errno != ETXTBSY && errno != EBUSY) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      }
    }
  }
  const std::string pkg = packageFolder;
  // These two lists must exist; removedfiles.txt and launcherfiles.txt are optional.
  if (!Exists(pkg + "/basedir.txt")) {
    Warn("Invalid update package. 'Basedir.txt' is missing.");
    return;
  }
  if (!Exists(pkg + "/newfiles.txt")) {
    Warn("Invalid update package. 'newfiles.txt' is missing.");
    return;
  }
  std::vector<std::string> baseLines, newFiles, removed, launcherFiles;
  (void)update::LoadLines(pkg + "/basedir.txt", &baseLines);  // unreadable, it stays empty: refused below
  std::string baseRel;
  // Only the first line of basedir.txt is used.
  if (baseLines.empty() || baseLines[0].empty()) {
    Warn("Invalid 'basedir' variable.");
    return;
  }
  // The base folder must be a folder inside the package.
  if (!update::CleanRelative(baseLines[0], &baseRel) || !IsDir(pkg + "/" + baseRel) ||
      !Inside(pkg + "/" + baseRel + "/x", pkg)) {
    Warn("Invalid update package: " + baseLines[0]);
    return;
  }
  // Copy sources resolve against this base folder, not the package root, and launcherfiles.txt is
  // read from it too.
  const std::string base = pkg + "/" + baseRel;
  // A newfiles.txt that exists but fails to load is only logged, and the update goes on.
  if (!update::LoadLines(pkg + "/newfiles.txt", &newFiles)) Log("Couldn't read '" + pkg + "/newfiles.txt'.", 3);
  // A missing removedfiles.txt is normal and is not logged; only one that exists but fails to load
  // is.
  if (!update::LoadLines(pkg + "/removedfiles.txt", &removed) && Exists(pkg + "/removedfiles.txt"))
    Log("Couldn't read '" + pkg + "/removedfiles.txt'.", 3);
  if (!update::LoadLines(base + "/launcherfiles.txt", &launcherFiles) && Exists(base + "/launcherfiles.txt"))
    Log("Couldn't read '" + base + "/launcherfiles.txt'.", 3);

  // Every entry is placed before anything changes.
  struct Copy {
    std::string entry, src, dst;
  };
  // Both lists are filled before any file changes, so one refused entry returns and leaves every
  // file untouched.
  std::vector<Copy> copies;
  std::vector<std::pair<std::string, std::string>> removals;  // entry, destination
  auto refuse = [](const std::string& entry) {
    Warn("Invalid entry in the update package: " + entry);
  };
  for (const std::string& e : newFiles) {
    if (e.empty()) continue;
    bool skip = false;
    // Entries also listed in launcherfiles.txt are skipped, compared without regard to letter
    // case.
    for (const std::string& l : launcherFiles)
      if (EqualsNoCase(l, e)) skip = true;
    if (skip) continue;
    Copy c;
    c.entry = e;
    // The source must resolve inside base and the target must resolve; either failure refuses the
    // whole package.
    if (!update::ResolvePackagePath(base, e, &c.src) || !update::ResolveTargetPath(appFolder, e, &c.dst) ||
        !Inside(c.src, base)) {
      refuse(e);
      return;
    }
    std::string macro, rest;
    // An entry that starts with a macro must land inside that macro's folder; any other entry must
    // land inside appFolder.
    const std::string root = update::SplitMacro(e, &macro, &rest) ? update::MacroFolder(macro, appFolder) : appFolder;
    if (!Inside(c.dst, root)) {
      refuse(e);
      return;
    }
    copies.push_back(std::move(c));
  }
  for (const std::string& e : removed) {
    if (e.empty()) continue;
    std::string dst, macro, rest;
    // Removals get the same target checks as copies, but they have no source.
    if (!update::ResolveTargetPath(appFolder, e, &dst)) {
      refuse(e);
      return;
    }
    const std::string root = update::SplitMacro(e, &macro, &rest) ? update::MacroFolder(macro, appFolder) : appFolder;
    if (!Inside(dst, root)) {
      refuse(e);
      return;
    }
    removals.emplace_back(e, dst);
  }

  // From here on files change; *applying names each entry so DoUpdate can report where an
  // exception stopped.
  for (const Copy& c : copies) {
    *applying = c.entry;
    const std::string folder = Parent(c.dst);
    // A folder that cannot be created skips only this entry; the remaining copies still run.
    if (!IsDir(folder) && !paths::MakeDirs(folder, 0755)) {
      Warn("Couldn't create a destination directory '" + folder + "'.");
      continue;
    }
    // A failed replace is warned about, and the loop goes on to the next copy.
    if (update::ReplaceFile(c.src, c.dst)) {
      Log("File '" + c.dst + "' is updated.");
    } else {
      Warn("Couldn't copy source file '" + c.src + "' to destination file '" + c.dst + "'.");
    }
  }
  for (const auto& [entry, d] : removals) {
    *applying = entry;
    struct stat st {};
    // A target that is already gone is skipped without a message.
    if (::lstat(d.c_str(), &st) != 0) continue;
    // A folder is never deleted. A folder or a failed unlink warns and stops all remaining
    // removals, whereas a failed copy only skips itself.
    if (S_ISDIR(st.st_mode) || !RemoveFile(d)) {
      Warn("Couldn't delete destination file '" + d + "'.");
      break;
    }
    Log("File '" + d + "' has been removed.");
  }
  applying->clear();
}

// Where an exception stopped the update, for the log and the box.
std::string StoppedAt(const std::string& applying) {
  // Empty means no copy or removal had begun, because ApplyPackage sets it only in its change
  // loops.
  return applying.empty() ? "before any file of it was changed" : "while applying '" + applying + "'";
}

}  // namespace

// ApplyPackage's refusals return normally and are not errors here; only an exception becomes
// UpdateStopped, with the same text logged at level 3.
void DoUpdate(const std::string& packageFolder, pid_t pid, const std::string& appFolder,
              const std::string& programFile) {
  Log("DoUpdate started");
  std::string applying;
  try {
    ApplyPackage(packageFolder, pid, appFolder, programFile, &applying);
  } catch (...) {
    // Some files may be new and others old: the caller tells the user.
    Log("DoUpdate stopped " + StoppedAt(applying) + ": " + CurrentExceptionText(), 3);
    throw UpdateStopped(StoppedAt(applying) + ": " + CurrentExceptionText());
  }
  Log("DoUpdate finished");
}

// appPath is set just before DoUpdate, so it is returned even when the update stops part way;
// every earlier refusal leaves it empty.
std::string ApplyUpdates(const TAppCmdLine& cmd, const std::string& programFile) {
  Log("Command line: " + cmd.Text());
  std::string appPath;
  bool unfinished = false;
  // Without an -update value nothing is applied, and only the closing log line is written.
  const std::string folder = cmd.GetOptionValue(TAppCmdLine::kUpdate);
  qx::Error unsafe;
  if (!folder.empty()) {
    if (!IsDir(folder)) {
      Warn("Couldn't find update directory '" + folder + "'");
    } else if (!SafePackageFolder(folder, &unsafe)) {
      // Nothing of it is applied, and it stays as it is.
      Warn("Couldn't use update directory '" + folder + "': " + unsafe.Message() + ".");
    } else {
      try {
        const std::string pidText = cmd.GetOptionValue(TAppCmdLine::kPid);
        long pid = 0;
        bool ok = !pidText.empty();
        if (ok) {
          char* end = nullptr;
          errno = 0;
          pid = std::strtol(pidText.c_str(), &end, 10);
          // The whole text must be a decimal number from 1 to 0x7fffffff, so the later cast to
          // pid_t keeps its value; "12a", "0" and "-5" are refused.
          ok = errno == 0 && end && *end == '\0' && pid > 0 && pid <= 0x7fffffff;
        }
        if (!ok) {
          Warn("Invalid process ID - " + pidText);
        } else {
          const std::string app = cmd.GetOptionValue(TAppCmdLine::kAppPath);
          // The application folder is -AppPath up to its last '/'. Example: "/opt/q/player" gives
          // "/opt/q"; a bare name gives "" and is refused.
          const std::string appDir = app.find('/') == std::string::npos ? "" : Parent(app);
          if (appDir.empty() || !IsDir(appDir)) {
            Warn("Application directory '" + appDir + "/' doesn't exist.");
          } else {
            appPath = app;
            DoUpdate(folder, static_cast<pid_t>(pid), appDir, programFile);
          }
        }
      } catch (const UpdateStopped& e) {
        // Either catch marks the run unfinished, which raises the closing log line to level 3; the
        // package folder is still handled below.
        unfinished = true;
        Warn(std::string("The update did not finish: some files may be new and others old.\nIt stopped ") +
             e.what() + ".");
      } catch (...) {
        unfinished = true;
        Warn("The update did not finish.\n" + CurrentExceptionText());
      }
      // A failed update is not retried: only a package folder the wizard unpacked is deleted; any other
      // folder named here stays exactly as it is.
      if (update::IsOwnPackageFolder(folder)) {
        update::RemoveExtractFolder(folder);
      } else {
        Log("Update directory '" + folder + "' is not a package folder and is left in place", 2);
      }
    }
  }
  Log(unfinished ? "Applying updates... did not finish" : "Applying updates... Finished", unfinished ? 3 : 1);
  return appPath;
}

}  // namespace qx::launcher
