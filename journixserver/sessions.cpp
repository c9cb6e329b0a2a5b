/*
 * Reads what the session folder holds and keeps its size in check. Readers of one session file
 * read only up to its header line through ReadLines and take attributes with GetAttributeValue.
 * ScanSessionDir walks the folder with Walk, filters on those attributes and builds a newest-first
 * list, which GetSessionFiles thins to a report's files under the Report and size-limit settings.
 * IsLiveSessionFile checks the server channel's client slots under its read mutex. FreeDiskSpace
 * deletes by last-write time, oldest first, and lowers the shared folder total that the quota
 * check reads.
 */
#include "journixserver/sessions.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>

#include "diagnostics/journix_layout.h"
#include "journixserver/core.h"
#include "journixserver/internal_log.h"
#include "journixserver/session_file.h"
#include "journixserver/settings.h"
#include "platform/common/paths.h"
#include "platform/common/text.h"
#include "platform/process/process.h"
#include "platform/timer/wallclock.h"

using namespace journix;

namespace jx {
namespace {

// A partial line longer than this ends the read, so a file with no line break cannot grow the
// buffer without bound.
constexpr size_t kMaxHeaderLine = 64 * 1024;

// Reads lines (CR stripped) until `want` says stop; false when the file
// cannot be opened.
bool ReadLines(const std::string& path, const std::function<bool(const std::string&)>& want) {
  // With O_NOFOLLOW, a symbolic link at path fails to open instead of being read through.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  std::string buf, line;
  char chunk[4096];
  bool more = true;
  while (more) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    // End of file and read errors both end the loop. The result is still true once the file has
    // opened, and a last line with no '\n' is never passed to want.
    if (n <= 0) break;
    buf.append(chunk, static_cast<size_t>(n));
    size_t pos;
    while (more && (pos = buf.find('\n')) != std::string::npos) {
      line = buf.substr(0, pos);
      buf.erase(0, pos + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      more = want(line);
    }
    if (buf.size() > kMaxHeaderLine) break;
  }
  close(fd);
  return true;
}

// The header line of a session file.
bool HeaderLine(const std::string& path, std::string& header, std::string* sizeLine = nullptr) {
  header.clear();
  // Reading stops at the header line, so only a size line that comes before it is captured, and
  // only the first such line.
  const bool opened = ReadLines(path, [&](const std::string& line) {
    const Element e = ElementOfLine(line);
    if (sizeLine && sizeLine->empty() && e == Element::Size) *sizeLine = line;
    if (e == Element::Header) {
      header = line;
      return false;
    }
    return true;
  });
  if (!opened) {
    JX_WARNING("Unable to open file");
    return false;
  }
  if (header.empty()) {
    JX_WARNING("Wrong session file format");
    return false;
  }
  return true;
}

// Walks the regular files below `folder`; links are never followed.
void Walk(const std::string& folder, const std::function<void(const std::string&, const struct stat&)>& fn) {
  DIR* d = opendir(folder.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.push_back(e->d_name);
  }
  closedir(d);
  // Sorting gives a fixed, byte-ordered, depth-first visit order, which FindOldestFile and
  // FreeDiskSpace use to break ties between equal times.
  std::sort(names.begin(), names.end());
  const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  for (const auto& n : names) {
    const std::string p = base + n;
    struct stat st {};
    // lstat rather than stat: a symbolic link is neither a folder nor a regular file here, so
    // links are skipped and never followed.
    if (lstat(p.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      Walk(p, fn);
    else if (S_ISREG(st.st_mode))
      fn(p, st);
  }
}

int64_t MtimeNs(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// Uses the birth time where statx reports it, else the last-write time. AddFileToList orders
// entries by this key.
int64_t CreationNs(const std::string& path, const struct stat& st) {
  struct statx sx {};
  if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME))
    return static_cast<int64_t>(sx.stx_btime.tv_sec) * 1'000'000'000 + sx.stx_btime.tv_nsec;
  return MtimeNs(st);
}

bool ParseStart(const std::string& s, MicroTime& t) {
  int d, mo, y, h, mi, se, us;
  char tail;
  // Expects "dd.mm.yyyy hh:mm:ss.uuuuuu". Any character after the microseconds makes sscanf return
  // 8, so trailing text is rejected.
  if (std::sscanf(s.c_str(), "%2d.%2d.%4d %2d:%2d:%2d.%6d%c", &d, &mo, &y, &h, &mi, &se, &us, &tail) != 7) return false;
  t.time.day = static_cast<uint16_t>(d);
  t.time.month = static_cast<uint16_t>(mo);
  t.time.year = static_cast<uint16_t>(y);
  t.time.hour = static_cast<uint16_t>(h);
  t.time.minute = static_cast<uint16_t>(mi);
  t.time.second = static_cast<uint16_t>(se);
  // The six-digit fraction is split, e.g. 123456 gives milliseconds 123 and micro 456.
  t.time.milliseconds = static_cast<uint16_t>(us / 1000);
  t.micro = static_cast<uint32_t>(us % 1000);
  return true;
}

}  // namespace

bool GetFileAppNameDir(const std::string& path, std::string& program, std::string& folder) {
  JX_INFO("Enter");
  std::string h;
  if (!HeaderLine(path, h)) return false;
  if (!GetAttributeValue(h, "app", program) || !GetAttributeValue(h, "dir", folder)) {
    JX_WARNING("Wrong session file format");
    return false;
  }
  return true;
}

bool GetFileModuleNameDir(const std::string& path, std::string& module, std::string& folder) {
  JX_INFO("Enter");
  std::string h;
  if (!HeaderLine(path, h)) return false;
  // A header without mname, or with an empty one, gives false.
  if (!GetAttributeValue(h, "mname", module) || module.empty()) return false;
  bool found = false, stop = false;
  ReadLines(path, [&](const std::string& line) {
    // Lines other than Module lines pass through. The first Module line lacking name or dir aborts
    // the search as a format failure, even if a later line would match.
    if (ElementOfLine(line) != Element::Module) return true;
    std::string name, dir;
    if (!GetAttributeValue(line, "name", name) || !GetAttributeValue(line, "dir", dir)) {
      stop = true;
      return false;
    }
    if (qx::EqualsNoCase(name, module)) {
      folder = dir;
      found = true;
      return false;
    }
    return true;
  });
  return found && !stop;
}

bool GetFileAppProjectName(const std::string& path, std::string& project) {
  JX_INFO("Enter");
  std::string h;
  if (!HeaderLine(path, h)) return false;
  if (!GetAttributeValue(h, "pname", project)) {
    JX_WARNING("Wrong session file format");
    return false;
  }
  return true;
}

bool GetFileStartTime(const std::string& path, MicroTime& start) {
  JX_INFO("Enter");
  std::string h, s;
  if (!HeaderLine(path, h)) return false;
  if (!GetAttributeValue(h, "start", s) || !ParseStart(s, start)) {
    JX_WARNING("Wrong session file format");
    return false;
  }
  return true;
}

bool IsLiveSessionFile(const std::string& path) {
  CZoJournixServer* srv = ServerChannel();
  if (!srv) return false;
  // The lock is held for the whole slot scan, covering the geometry and every slot read.
  CZoLogMutexLock lock(srv->ReadMutex());
  const Geometry* g = srv->Geometry();
  if (!g) return false;
  auto a = srv->Area();
  for (uint32_t i = 0; i < kSlotCount; ++i) {
    auto sl = SlotStart(a, *g, i);
    // State 0 marks a free slot.
    if (sl.empty() || LoadShared32(sl.data() + slot::kState) == 0) continue;
    const std::string name = SlotString(a, *g, i, slot::kSessionCap, slot::kSessionOff);
    if (name.empty() || path.compare(0, name.size(), name) != 0) continue;
    // The session name itself, or it followed by a thread or module part:
    // "Session1" does not claim "Session10.txt".
    const std::string rest = path.substr(name.size());
    if (rest != ".txt" && (rest.empty() || rest[0] != '_')) continue;
    // The overflow slot counts as live on a name match alone. Any other slot also needs its stored
    // process id to still be running.
    if (i == kOverflowSlot || qx::process::IsAlive(static_cast<pid_t>(LoadShared32(sl.data() + slot::kPid)))) return true;
  }
  return false;
}

bool GetFileDesc(const std::string& path, SessionDesc& out) {
  JX_INFO("Enter");
  std::string h, size;
  if (!HeaderLine(path, h, &size)) return false;
  std::string app, dir, id, start, desc, tname, mname;
  if (!GetAttributeValue(h, "app", app) || !GetAttributeValue(h, "dir", dir) || !GetAttributeValue(h, "id", id) ||
      !GetAttributeValue(h, "start", start) || !GetAttributeValue(h, "desc", desc) ||
      !GetAttributeValue(h, "tname", tname) || !GetAttributeValue(h, "mname", mname)) {
    JX_WARNING("Wrong session file format");
    return false;
  }
  out.program = app;
  out.start = start;
  out.desc = desc;
  out.thread = tname;
  out.module = mname;
  std::string msgs;
  // The count comes from the size line, and is 0 when there is none; digits that do not parse also
  // give 0.
  out.msgs = !size.empty() && GetAttributeValue(size, "msgs", msgs) ? static_cast<uint32_t>(std::strtoul(msgs.c_str(), nullptr, 10)) : 0;
  out.live = IsLiveSessionFile(path);
  return true;
}

void AddFileToList(SessionList& list, SessionDesc desc) {
  JX_INFO("Adding file");
  // Inserting before the first entry whose key is <= the new one keeps the list newest first.
  // Among equal keys the latest arrival goes first: keys 30, 20, 10 plus a new 20 give 30, 20
  // (new), 20, 10.
  auto it = std::find_if(list.begin(), list.end(), [&](const SessionDesc& d) { return d.key <= desc.key; });
  list.insert(it, std::move(desc));
}

void ScanSessionDir(const std::string& folder, SessionList& list, bool withDesc, const std::string& name,
                    const std::string& dirName, int option, bool project) {
  JX_INFO("Enter");
  Walk(folder, [&](const std::string& path, const struct stat& st) {
    // With no name every regular file passes. Otherwise a file whose header cannot be read or
    // lacks the attribute is dropped, and an empty dirName matches any folder.
    if (!name.empty()) {
      std::string got, dir;
      bool pass;
      if (project)
        pass = GetFileAppProjectName(path, got) && qx::EqualsNoCase(got, name);
      else if (option == 1)
        pass = GetFileModuleNameDir(path, got, dir) && qx::EqualsNoCase(got, name) &&
               (dirName.empty() || qx::EqualsNoCase(dir, dirName));
      else
        pass = GetFileAppNameDir(path, got, dir) && qx::EqualsNoCase(got, name) &&
               (dirName.empty() || qx::EqualsNoCase(dir, dirName));
      if (!pass) return;
    }
    SessionDesc d;
    d.path = path;
    d.key = CreationNs(path, st);
    // With withDesc the full header is required, and a file that fails to read is left out of the
    // list.
    if (withDesc) {
      if (!GetFileDesc(path, d)) return;
    } else if (project) {
      std::string dir;
      if (!GetFileAppNameDir(path, d.program, dir)) return;
    }
    AddFileToList(list, std::move(d));
  });
  JX_INFO("Exit");
}

std::string GetSessionListText(const SessionDesc& d) {
  std::string extra;
  // Joins desc, thread and module, in that order, with " | ", skipping empty ones. Program "App",
  // 3 messages, live, desc "x" gives "App <start> (3 message(s), LIVE) (x)".
  for (const std::string* s : {&d.desc, &d.thread, &d.module}) {
    if (s->empty()) continue;
    if (!extra.empty()) extra += " | ";
    extra += *s;
  }
  const char* live = d.live ? ", LIVE" : "";
  if (extra.empty()) return qx::Format("%s %s (%d message(s)%s)", d.program.c_str(), d.start.c_str(), static_cast<int>(d.msgs), live);
  return qx::Format("%s %s (%d message(s)%s) (%s)", d.program.c_str(), d.start.c_str(), static_cast<int>(d.msgs), live,
                    extra.c_str());
}

std::vector<std::string> GetSessionFiles(const std::string& sessionFolder, const std::string& name,
                                         const std::string& folder, int option, bool project) {
  JX_INFO("Enter");
  const time_t now = time(nullptr);
  tm today{};
  localtime_r(&now, &today);
  SessionList list;
  ScanSessionDir(sessionFolder, list, true, name, folder, option, project);
  std::vector<std::vector<const SessionDesc*>> groups;
  if (project) {
    std::vector<std::string> keys;
    for (const auto& d : list) {
      // The key is the list text of an entry with only program and live set, so project files fall
      // into one group per program name and live flag, in order of first appearance.
      const std::string k = GetSessionListText(SessionDesc{"", 0, d.program, 0, d.live, "", "", "", ""});
      auto it = std::find(keys.begin(), keys.end(), k);
      if (it == keys.end()) {
        keys.push_back(k);
        groups.emplace_back();
        it = keys.end() - 1;
      }
      groups[static_cast<size_t>(it - keys.begin())].push_back(&d);
    }
  } else {
    groups.emplace_back();
    for (const auto& d : list) groups.back().push_back(&d);
  }
  const ServerSettings& s = Settings();
  // The setting is in MiB, so 2 gives a limit of 2,097,152 bytes; 0 means no limit.
  const uint64_t limit = static_cast<uint64_t>(s.limitReportBySize) * 1'048'576ull;
  uint64_t running = 0;
  std::vector<std::string> chosen;
  for (const auto& group : groups) {
    MicroTime ref;
    bool haveRef = false;
    for (const SessionDesc* d : group) {
      MicroTime st;
      const bool hasStart = ParseStart(d->start, st);
      bool take = false;
      // Report 1 takes every file and 2 only those whose start is today's local date. Report 3
      // takes the group's first file and those starting within 10,000,000 ToFileTime units of it.
      // Any other value takes none.
      if (s.report == 1) {
        take = true;
      } else if (s.report == 2) {
        take = hasStart && st.time.day == today.tm_mday && st.time.month == today.tm_mon + 1 &&
               st.time.year == today.tm_year + 1900;
      } else if (s.report == 3) {
        // The first file of a group becomes the reference and is always taken.
        if (!haveRef) {
          ref = st;
          haveRef = true;
          take = true;
        } else {
          const int64_t diff = ToFileTime(st) - ToFileTime(ref);
          take = hasStart && diff <= 10'000'000 && diff >= -10'000'000;
        }
      }
      if (!take) continue;
      if (limit > 0) {
        struct stat fs {};
        const uint64_t size = lstat(d->path.c_str(), &fs) == 0 ? static_cast<uint64_t>(fs.st_size) : 0;
        // The first file that would pass the limit ends its group, and the running total carries
        // into later groups. With a 1 MiB limit, files of 600 KiB and 500 KiB in one group give
        // only the first.
        if (running + size > limit) break;
        running += size;
      }
      chosen.push_back(d->path);
    }
  }
  JX_INFO("Exit with %d", static_cast<int>(chosen.size()));
  return chosen;
}

uint64_t GetFolderSize(const std::string& folder) {
  uint64_t total = 0;
  // Counts the sizes of regular files only; folders and links add nothing.
  Walk(folder, [&](const std::string&, const struct stat& st) { total += static_cast<uint64_t>(st.st_size); });
  return total;
}

bool IsWithinQuota(uint64_t total) {
  // The setting is in MiB, so 100 allows 104,857,600 bytes.
  return total <= static_cast<uint64_t>(Settings().spaceForLoggingMB.load()) * 1'048'576ull;
}

bool FindOldestFile(const std::string& folder, std::string& path, uint64_t& size, int64_t& oldest) {
  bool found = false;
  Walk(folder, [&](const std::string& p, const struct stat& st) {
    const int64_t m = MtimeNs(st);
    // The comparison is strictly less, so among equal times the file the walk visits first wins.
    if (!found || m < oldest) {
      found = true;
      oldest = m;
      path = p;
      size = static_cast<uint64_t>(st.st_size);
    }
  });
  return found;
}

std::vector<KeptFile> FreeDiskSpace(bool ageMode, const std::function<bool(const std::string&)>& inUse) {
  const std::string folder = GetSessionDir();
  // Now minus the setting in nanoseconds: 30 days moves the threshold back 2,592,000,000,000,000
  // ns.
  const int64_t threshold =
      qx::timer::GetWallClock().NowUtcNs() - static_cast<int64_t>(Settings().deleteOlderThanDays.load()) * 86'400'000'000'000;
  auto& total = FolderTotal();
  // Oldest first; among equal times the one the walk found first.
  struct Entry {
    std::string path;
    uint64_t size;
    int64_t mtime;
  };
  std::vector<Entry> files;
  Walk(folder, [&](const std::string& p, const struct stat& st) {
    files.push_back({p, static_cast<uint64_t>(st.st_size), MtimeNs(st)});
  });
  std::stable_sort(files.begin(), files.end(), [](const Entry& a, const Entry& b) { return a.mtime < b.mtime; });
  std::vector<KeptFile> kept;
  bool deleted = false;
  // What cannot go stays, and the next oldest is tried: one live session
  // must not stop the clean-up while older runs' files are deletable.
  for (const Entry& f : files) {
    // Files run oldest first, so the first one not older than the threshold ends the age clean-up.
    if (ageMode && f.mtime >= threshold) break;
    // In quota mode the total is checked only after a deletion, so the first deletable file is
    // removed even when the folder already fits.
    if (!ageMode && deleted && IsWithinQuota(total)) break;
    if (inUse && inUse(f.path)) {
      JX_INFO("Session file %s is in use and stays", f.path.c_str());
      kept.push_back({f.path, f.size, 0});
      continue;
    }
    // A link put in place meanwhile is removed itself, never followed.
    if (unlink(f.path.c_str()) != 0) {
      const int e = errno;
      if (e == ENOENT) continue;  // gone meanwhile
      JX_WARNING("Cannot delete file %s: %s", f.path.c_str(), std::strerror(e));
      kept.push_back({f.path, f.size, e});
      continue;
    }
    deleted = true;
    JX_INFO("Deleted file %s", f.path.c_str());
    uint64_t cur = total.load();
    // Lowers the shared total with a compare-exchange loop, clamped at zero: a total of 100 and a
    // size of 150 leave 0.
    while (!total.compare_exchange_weak(cur, cur > f.size ? cur - f.size : 0)) {
    }
  }
  return kept;
}

// Folders are created with mode 0700, owner access only.
bool CreateDirectoryPath(const std::string& path) { return qx::paths::MakeDirs(path, 0700); }

}  // namespace jx
