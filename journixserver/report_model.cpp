/*
 * Keeps the report wizard's state in one static ReportWizardState and fills it in steps.
 * BuildCustomerAppList reads the client programs from the registry, and InitClientLogsList lists
 * the current program's session files, newest first. The interval and size functions then mark
 * files and estimate their size, zipped or raw, and CollectReportFiles turns the marks into the
 * report's file list. Each ClientLog points at its owning CustomerApp, so the app list must stay
 * in place while the logs are used. Executable and config paths come from the registry first and
 * from session file headers second.
 */
#include "journixserver/report_model.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>

#include "journixserver/server_channel.h"
#include "journixserver/sessions.h"
#include "journixserver/settings.h"
#include "platform/common/paths.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/registry/shared_names.h"
#include "platform/sysinfo/sysinfo.h"
#include "platform/timer/wallclock.h"

namespace jx {
namespace {

using qx::reg::Hive;
using qx::reg::Key;
using qx::reg::Status;
namespace regname = qx::reg::names;

bool Same(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// Only string values count; the text stops at its first NUL and is cut to cap bytes, and any other
// type or a missing value gives "".
std::string ReadString(const Key& k, const char* name, size_t cap) {
  qx::reg::Value v;
  if (k.Get(name, v) != Status::Ok || v.type != qx::reg::REG_SZ) return {};
  std::string s(v.data.begin(), v.data.end());
  s = s.substr(0, s.find('\0'));
  if (s.size() > cap) s.resize(cap);
  return s;
}

// The ".exe" search ignores case and cuts at its first occurrence, so "Tool.EXE" gives "Tool";
// names without it are returned whole.
std::string CutAtExe(const std::string& name) {
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  const auto p = lower.find(".exe");
  return p == std::string::npos ? name : name.substr(0, p);
}

// With no slash the folder is empty and the file is the whole path.
std::string FolderOf(const std::string& path) {
  const auto s = path.find_last_of('/');
  return s == std::string::npos ? std::string() : path.substr(0, s);
}
std::string FileOf(const std::string& path) {
  const auto s = path.find_last_of('/');
  return s == std::string::npos ? path : path.substr(s + 1);
}

// Indexed by the interval choice 0 to 3 that SelectIntervalLogfiles checks.
constexpr int64_t kIntervals[4] = {kLastHourFt, kTodayFt, kTodayAndYesterdayFt, kLastWeekFt};

}  // namespace

ReportWizardState& Wizard() {
  static ReportWizardState s;
  return s;
}

void FreeCustomerAppList() {
  Wizard().apps.clear();
  Wizard().current = 0;
}

void BuildCustomerAppList() {
  UM_INFO("Enter");
  ReportWizardState& w = Wizard();
  FreeCustomerAppList();
  Key clients;
  std::vector<std::string> names;
  // A missing clients key leaves names empty, and the list ends up empty with current 0.
  if (Key::Open(Hive::LocalMachine, kClientsKey, clients) == Status::Ok) clients.EnumSubKeys(names);
  UM_INFO("Determined %d applications", static_cast<int>(names.size()));
  bool currentSet = false;
  std::vector<std::pair<CustomerApp*, std::string>> projects;  // record, its project name
  for (const auto& keyName : names) {
    Key k;
    if (clients.OpenSubKey(keyName, k) != Status::Ok) continue;
    UM_INFO("Current client=<%s>", keyName.c_str());
    if (Same(keyName, "regsvr32.exe")) continue;
    auto app = std::make_unique<CustomerApp>();
    std::string name = keyName;
    const std::string project = ReadString(k, regname::kProjectName, 260);
    std::string folder;
    // A project member is shown under the project's name and takes its folder from the project's
    // own subkey; a plain program uses its own path value.
    if (!project.empty()) {
      name = project;
      Key pk;
      if (clients.OpenSubKey(project, pk) == Status::Ok) folder = ReadString(pk, regname::kApplicationPath, 4096);
    } else {
      folder = ReadString(k, regname::kApplicationPath, 4096);
    }
    // The trailing slash lets the folder be joined with file names below.
    if (!folder.empty() && folder.back() != '/') folder += '/';
    std::string found;
    if (ZoCL::FindZoBRInfoXML(folder, name, found)) {
      app->reportPath = folder + name;
      app->exePath = folder + keyName;
      app->configPath = found;
      app->configFound = true;
    }
    app->clientKey = keyName;
    // The first case-insensitive match of the default application becomes current; its index is
    // the app's position before push_back.
    if (!currentSet && Same(keyName, Settings().defaultApplication)) {
      w.current = static_cast<int>(w.apps.size());
      currentSet = true;
    }
    app->displayName = CutAtExe(keyName);
    app->projectMember = !project.empty();
    // The raw pointers stay valid as w.apps grows, because each app lives in its own unique_ptr.
    projects.emplace_back(app.get(), project);
    w.apps.push_back(std::move(app));
  }
  UM_INFO("Middle");
  // Every project's record lists the records that name it (no fixed limit).
  for (const auto& [member, project] : projects) {
    if (project.empty()) continue;
    for (auto& a : w.apps)
      if (a.get() != member && Same(a->clientKey, project)) a->members.push_back(member);
  }
  if (!currentSet) w.current = 0;
  UM_INFO("Exit");
}

void FreeClientLogsList() {
  Wizard().logs.clear();
  Wizard().loggingEnabled = false;
}

void InitClientLogsList() {
  UM_INFO("Enter");
  ReportWizardState& w = Wizard();
  FreeClientLogsList();
  CustomerApp* cur = w.Current();
  if (!cur) {
    UM_INFO("Exit: no program");
    return;
  }
  const std::string root = GetSessionDir();
  w.userName = qx::sysinfo::UserName();
  // A project lists its members' folders; a program without members lists only its own.
  std::vector<CustomerApp*> programs = cur->members.empty() ? std::vector<CustomerApp*>{cur} : cur->members;
  for (CustomerApp* p : programs) {
    const std::string folder = root + p->displayName + "/";
    DIR* d = opendir(folder.c_str());
    if (!d) continue;
    std::vector<std::string> found;
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      // Only names ending in ".txt", in any case, are taken; sorting them fixes the order among
      // equal start times below.
      if (n.size() < 4 || strcasecmp(n.c_str() + n.size() - 4, ".txt") != 0) continue;
      found.push_back(n);
    }
    closedir(d);
    std::sort(found.begin(), found.end());
    for (const auto& n : found) {
      const std::string path = folder + n;
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
      ClientLog log;
      log.sessionPath = path;
      log.displayName = p->displayName;
      log.owner = p;
      // The executable path is filled once per program, from the first of its session files met.
      if (p->exePath.empty()) p->exePath = GetApplicationPath(&path, false);
      if (!p->configFound) p->configPath.clear();
      log.exePath = p->exePath;
      MicroTime t;
      // A header without a start time sorts as the oldest and falls in no interval.
      log.start = GetFileStartTime(path, t) ? ToFileTime(t) : 0;
      log.size = static_cast<uint64_t>(st.st_size);
      w.logs.push_back(std::move(log));
    }
  }
  // Newest first; stable, so files with the same start keep their name order.
  std::stable_sort(w.logs.begin(), w.logs.end(), [](const ClientLog& a, const ClientLog& b) { return a.start > b.start; });
  const bool project = !cur->members.empty() || cur->projectMember;
  for (auto& log : w.logs) {
    // Owners that already have a config are skipped; the others try the path each session header
    // names until one is found.
    if (!log.owner->configPath.empty()) continue;
    const std::string path = GetApplicationPath(&log.sessionPath, project);
    std::string found;
    if (ZoCL::FindZoBRInfoXML(FolderOf(path), FileOf(path), found)) log.owner->configPath = found;
  }
  for (size_t i = 0; i < w.logs.size(); ++i)
    UM_INFO("%d. Session file <%s>, ModuleName=<%s>, XMLInfo=<%s>", static_cast<int>(i), w.logs[i].sessionPath.c_str(),
            w.logs[i].exePath.c_str(), w.logs[i].owner->configPath.c_str());
  ClientSettings cs;
  // Logging counts as enabled only when the settings are read and enableLogging is nonzero.
  w.loggingEnabled = GetClientSettings(cur->clientKey, cs) && cs.enableLogging != 0;
  UM_INFO("ProgramName is <%s>, nLogFiles=%d, logging is %s", cur->clientKey.c_str(), static_cast<int>(w.logs.size()),
          w.loggingEnabled ? "enabled" : "disabled");
}

bool IsReportInfoAvailable() {
  ReportWizardState& w = Wizard();
  CustomerApp* cur = w.Current();
  if (cur && !cur->configPath.empty()) return true;
  if (w.logs.empty()) return false;
  // With no current config, every log's owner needs one; no logs means false.
  return std::all_of(w.logs.begin(), w.logs.end(), [](const ClientLog& l) { return !l.owner->configPath.empty(); });
}

std::string GetApplicationPath(const std::string* sessionPath, bool project) {
  ReportWizardState& w = Wizard();
  std::string session;
  // Without a session path, a config found in the registry wins; otherwise the newest log, front
  // after the sort, is read.
  if (!sessionPath) {
    CustomerApp* cur = w.Current();
    if (cur && cur->configFound) {
      UM_INFO("Registry defined application path=<%s>", cur->reportPath.c_str());
      return cur->reportPath;
    }
    if (w.logs.empty()) {
      const std::string r = cur ? cur->reportPath : std::string();
      UM_INFO("Last case returns=<%s>", r.c_str());
      return r;
    }
    session = w.logs.front().sessionPath;
    UM_INFO("Application path definition from session file <%s>", session.c_str());
  } else {
    session = *sessionPath;
    UM_INFO("Given SessionFileName=<%s>", session.c_str());
  }
  std::string app, appDir, projectName, module, moduleDir;
  // A field the session file lacks stays empty.
  (void)GetFileAppNameDir(session, app, appDir);
  (void)GetFileAppProjectName(session, projectName);
  ClientSettings cs;
  if (GetClientSettings(app, cs) && cs.sendReportPerModule) (void)GetFileModuleNameDir(session, module, moduleDir);
  std::string name = projectName, folder = appDir;
  // The project name and application folder are used only for a project that has a project name;
  // otherwise the module, when per-module reports are set and the file names one, or the
  // application.
  if (!project || projectName.empty()) {
    name = module.empty() ? app : module;
    folder = module.empty() ? appDir : moduleDir;
  }
  // E.g. folder "/opt/app" and name "tool" give "/opt/app/tool".
  const std::string r = folder + "/" + name;
  UM_INFO("Returning application path=<%s>", r.c_str());
  return r;
}

// The current UTC time is turned into local wall-clock fields before conversion, so the result is
// local time in the same units as the session starts.
int64_t LocalFileTimeNow() {
  const int64_t ns = qx::timer::GetWallClock().NowUtcNs();
  const time_t secs = static_cast<time_t>(ns / 1'000'000'000);
  tm lt{};
  localtime_r(&secs, &lt);
  MicroTime t;
  t.time.year = static_cast<uint16_t>(lt.tm_year + 1900);
  t.time.month = static_cast<uint16_t>(lt.tm_mon + 1);
  t.time.day = static_cast<uint16_t>(lt.tm_mday);
  t.time.hour = static_cast<uint16_t>(lt.tm_hour);
  t.time.minute = static_cast<uint16_t>(lt.tm_min);
  t.time.second = static_cast<uint16_t>(lt.tm_sec);
  const int64_t sub = ns % 1'000'000'000;
  t.time.milliseconds = static_cast<uint16_t>(sub / 1'000'000);
  t.micro = static_cast<uint32_t>(sub / 1000 % 1000);
  return ToFileTime(t);
}

bool TimeBelongToInterval(int64_t start, int64_t interval) {
  const uint64_t now = static_cast<uint64_t>(LocalFileTimeNow());
  const uint64_t s = static_cast<uint64_t>(start);
  bool in;
  // Intervals under a day compare the elapsed time, strictly above zero; a start at or after now
  // fails, since the unsigned difference is 0 or wraps to a huge value.
  if (interval < kDayFt) {
    const uint64_t diff = now - s;
    in = diff > 0 && diff < static_cast<uint64_t>(interval);
  } else {
    // Longer intervals compare day numbers: with an interval of N days, starts within the last N
    // calendar days count, today being day 0.
    const uint64_t day = static_cast<uint64_t>(kDayFt);
    in = now / day - s / day < static_cast<uint64_t>(interval) / day;
  }
  UM_INFO("Exit with %s", in ? "True" : "False");
  return in;
}

void SelectIntervalLogfiles(int choice) {
  if (choice < 0 || choice > 3) return;
  // Logs without a start time are never marked; an out-of-range choice leaves the marks as they
  // were.
  for (auto& log : Wizard().logs) log.marked = log.start != 0 && TimeBelongToInterval(log.start, kIntervals[choice]);
}

void SelectedFilesSize(int& count, uint64_t& size) {
  count = 0;
  size = 0;
  for (const auto& log : Wizard().logs)
    if (log.marked) {
      ++count;
      size += log.size;
    }
}

namespace {

// Compressed size of one file as the report zip stores it (deflate, level
// 6), remembered per path, size and modification time: the log-file page
// asks for four overlapping intervals each time it opens.
struct Compressed {
  uint64_t size = 0;
  int64_t mtimeNs = 0;
  uint64_t compressed = 0;
};
std::mutex g_compressedMu;
std::map<std::string, Compressed> g_compressed;

// Raw deflate (negative window bits) at level 6, the stream a zip entry stores. The cache is
// checked and updated under the mutex, which is not held while compressing.
bool CompressedSize(const std::string& path, uint64_t& out) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const int64_t mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  {
    std::lock_guard<std::mutex> l(g_compressedMu);
    auto it = g_compressed.find(path);
    if (it != g_compressed.end() && it->second.size == static_cast<uint64_t>(st.st_size) && it->second.mtimeNs == mtime) {
      out = it->second.compressed;
      return true;
    }
  }
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    std::fclose(f);
    return false;
  }
  std::vector<unsigned char> in(1 << 16), buf(1 << 16);
  uint64_t total = 0;
  int flush = Z_NO_FLUSH;
  do {
    const size_t n = std::fread(in.data(), 1, in.size(), f);
    // A short read ends the input, at end of file or on a read error, so the last chunk is
    // compressed with Z_FINISH.
    flush = n < in.size() ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(n);
    do {
      z.next_out = buf.data();
      z.avail_out = static_cast<uInt>(buf.size());
      deflate(&z, flush);
      // Output is drained until deflate leaves room in the buffer, since a full buffer may mean
      // more is pending.
      total += buf.size() - z.avail_out;
    } while (z.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&z);
  std::fclose(f);
  // A file that does not shrink is stored.
  out = std::min<uint64_t>(total, static_cast<uint64_t>(st.st_size));
  std::lock_guard<std::mutex> l(g_compressedMu);
  g_compressed[path] = {static_cast<uint64_t>(st.st_size), mtime, out};
  return true;
}

}  // namespace

void CalculateZippedLogfilesSize(int& count, uint64_t& size) {
  // The size of a zip of the marked files, from each file's compressed
  // size and the archive's headers (local 30 and central 46 bytes plus the
  // name twice per entry, 22 at the end); no archive is written.
  count = 0;
  size = 0;
  for (const auto& log : Wizard().logs) {
    if (!log.marked) continue;
    ++count;
    uint64_t c = 0;
    // A marked file that cannot be read still counts but adds no bytes.
    if (!CompressedSize(log.sessionPath, c)) continue;
    const std::string entry = log.displayName + "/" + FileOf(log.sessionPath);
    // E.g. entry "App/s1.txt" with 1000 compressed bytes adds 1000 + 30 + 46 + 20 = 1096.
    size += c + 30 + 46 + 2 * entry.size();
  }
  size += 22;
}

void MarkedFilesCaption(int& count, uint32_t& kb) {
  uint64_t size = 0;
  if (Settings().zipLogSessionFiles)
    CalculateZippedLogfilesSize(count, size);
  else
    SelectedFilesSize(count, size);
  // Rounded down to whole kilobytes: 2047 bytes give 1.
  kb = static_cast<uint32_t>(size) / 1024;
}

void CalculateIntervalLogfiles(int choice, int& count, uint32_t& kb) {
  SelectIntervalLogfiles(choice);
  MarkedFilesCaption(count, kb);
  UM_INFO("Calculated count=%d, size=%dKb", count, static_cast<int>(kb));
}

void FreeReportFileList() { Wizard().reportFiles.clear(); }

void CollectReportFiles() {
  FreeReportFileList();
  // The list is emptied even when log files are not to be included.
  if (!Settings().includeLogFiles) return;
  for (const auto& log : Wizard().logs)
    if (log.marked) Wizard().reportFiles.push_back(log.sessionPath);
}

std::string RecordingTimeText(int64_t start) {
  const MicroTime t = FromFileTime(start);
  tm lt{};
  lt.tm_year = t.time.year - 1900;
  lt.tm_mon = t.time.month - 1;
  lt.tm_mday = t.time.day;
  lt.tm_hour = t.time.hour;
  lt.tm_min = t.time.minute;
  lt.tm_sec = t.time.second;
  char date[64], clock[64];
  // Date and time follow the locale's formats unless replaced below.
  std::strftime(date, sizeof date, "%x", &lt);
  std::strftime(clock, sizeof clock, "%X", &lt);
  std::string dateText = date, timeText = clock;
  const int64_t now = LocalFileTimeNow();
  if (now / kDayFt == start / kDayFt)
    dateText = "Today -";
  else if (now / kDayFt - 1 == start / kDayFt)
    dateText = "Yesterday -";
  const int64_t diff = now - start;
  // diff / 600,000,000 is the minute count, so up to 18,000,000,000 (30 minutes) the time reads as
  // minutes ago; e.g. 1,500,000,000 gives "2 minutes ago".
  if (diff >= 0 && diff <= 18'000'000'000) timeText = std::to_string(diff / 600'000'000) + " minutes ago";
  return dateText + " " + timeText;
}

bool OpenReviewCopy(const std::string& sessionPath, qx::Error* err) {
  const std::string dir = qx::paths::PrivateTempDir(err);
  if (dir.empty()) return false;
  const std::string copy = qx::paths::Join(dir, FileOf(sessionPath));
  std::error_code ec;
  // A copy of the same name in the temporary folder is overwritten.
  std::filesystem::copy_file(sessionPath, copy, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return qx::SetError(err, "cannot copy to " + copy, ec.value());
  // The viewer runs detached; a failure to start is reported through err with errno.
  if (qx::process::Start({"xdg-open", copy}, {.workingDir = "", .extraEnv = {}, .detached = true}) > 0) return true;
  return qx::SetError(err, "cannot start xdg-open", errno);
}

}  // namespace jx
