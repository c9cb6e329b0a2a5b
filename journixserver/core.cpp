#include "journixserver/core.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "diagnostics/journix_layout.h"
#include "journixserver/hooks.h"
#include "journixserver/internal_log.h"
#include "journixserver/server_channel.h"
#include "journixserver/session_text.h"
#include "journixserver/sessions.h"
#include "journixserver/settings.h"
#include "journixserver/timesync.h"
#include "platform/common/bytes.h"
#include "platform/common/paths.h"
#include "platform/common/text.h"
#include "platform/process/process.h"
#include "platform/ui/ui.h"

using namespace journix;

namespace jx {
namespace {

constexpr char kClosingTag[] = "</logsession>\r\n";
constexpr size_t kClosingLen = 15;
constexpr uint32_t kFunctionCap = 10000;

// A slot's table of function names: a ring from the oldest to the newest.
struct FunctionTable {
  uint32_t owner = 0;
  uint32_t count = 0, newest = 0, oldest = 0;
  std::vector<std::pair<uint32_t, std::string>> entries;  // kFunctionCap once used
};

// Where a slot's current session lives: the folder part below the session
// folder ("" or one program folder) and the base name with its counter.
struct SlotSession {
  std::string stored;  // what was put into the slot's field
  std::string dirRel, base;
};

// A session file held open through one drain.
struct OpenFile {
  int fd = -1;
  uint64_t end = 0;         // file size
  int64_t sizeLineAt = -1;  // offset of the "<size" line
  uint32_t msgs = 0, errs = 0;
  bool sizeDirty = false;   // the size line is rewritten when the file is closed
};

struct TimeZoneSnapshot {
  bool ok = false;
  int id = 0, bias = 0, stbias = 0, dlbias = 0;
  std::string stname, dlname;
  int st[5] = {}, dl[5] = {};  // day of week, week of month, month, hour, minute
};

struct Core {
  // user-interface thread and collector
  std::atomic<bool> running{false};
  std::mutex wakeMu;
  std::condition_variable wakeCv;
  bool wake = false;
  std::thread collector;
  std::atomic<uint64_t> folderTotal{0};
  std::atomic<bool> loggingStopped{false};
  std::atomic<bool> warningShown{false};
  std::atomic<bool> autoClose{false};
  std::function<void()> postClose;
  CTimesyncServer* timesync = nullptr;
  ServerVersion version;
  std::unique_ptr<CZoJournixServer> server;
  // collector thread only
  TimeZoneSnapshot tz;
  FunctionTable functions[kSlotCount];
  SlotSession sessions[kSlotCount];
  std::map<std::string, OpenFile> open;  // path -> file, for one drain
  std::string sessionDir;
};
Core& C() {
  static Core* c = new Core;  // the collector may outlive static destruction
  return *c;
}

// ---------------------------------------------------------------------------

int WeekOfMonth(const tm& t) {
  const int w = (t.tm_mday - 1) / 7 + 1;
  // The last such weekday of the month is week 5, as the rules write it.
  tm next = t;
  next.tm_mday += 7;
  time_t tt = timegm(&next);
  tm n{};
  gmtime_r(&tt, &n);
  return n.tm_mon != t.tm_mon ? 5 : w;
}

TimeZoneSnapshot TakeTimeZone() {
  TimeZoneSnapshot z;
  tzset();
  z.ok = true;
  const time_t now = time(nullptr);
  tm lt{};
  localtime_r(&now, &lt);
  // Find this year's changes of daylight saving time, hour by hour.
  tm jan{};
  jan.tm_year = lt.tm_year;
  jan.tm_mday = 1;
  jan.tm_isdst = -1;
  const time_t start = mktime(&jan);
  long stdOff = 0, dstOff = 0;
  bool haveStd = false, haveDst = false;
  int prev = -1;
  for (time_t t = start; t < start + 366 * 86400; t += 3600) {
    tm x{};
    localtime_r(&t, &x);
    if (x.tm_isdst > 0) {
      dstOff = x.tm_gmtoff;
      haveDst = true;
    } else {
      stdOff = x.tm_gmtoff;
      haveStd = true;
    }
    if (prev >= 0 && x.tm_isdst != prev) {
      // The change in the local time of the old offset, as the rules give it.
      tm before{};
      time_t b = t - 3600;
      localtime_r(&b, &before);
      time_t localWall = t + before.tm_gmtoff;
      tm w{};
      gmtime_r(&localWall, &w);
      int* d = x.tm_isdst > 0 ? z.dl : z.st;
      d[0] = w.tm_wday;
      d[1] = WeekOfMonth(w);
      d[2] = w.tm_mon + 1;
      d[3] = w.tm_hour;
      d[4] = w.tm_min;
    }
    prev = x.tm_isdst > 0 ? 1 : 0;
  }
  if (!haveStd) stdOff = dstOff;
  z.bias = static_cast<int>(-stdOff / 60);
  z.stbias = 0;
  z.dlbias = haveDst ? static_cast<int>(-(dstOff - stdOff) / 60) : 0;
  z.id = haveDst ? (lt.tm_isdst > 0 ? 2 : 1) : 0;
  z.stname = std::string(tzname[0] ? tzname[0] : "").substr(0, 32);
  z.dlname = std::string(tzname[1] ? tzname[1] : "").substr(0, 32);
  return z;
}

// ---------------------------------------------------------------------------

std::string Hex8(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08x", v);
  return b;
}

std::string Ti(uint64_t t, uint32_t repeat) {
  char b[64];
  std::snprintf(b, sizeof b, "%llu:%02u:%02u.%06u%03u", static_cast<unsigned long long>(t / 3'600'000'000ull),
                static_cast<unsigned>((t / 60'000'000ull) % 60), static_cast<unsigned>((t / 1'000'000ull) % 60),
                static_cast<unsigned>(t % 1'000'000ull), std::min<uint32_t>(repeat, 999));
  return b;
}

const char* ExceptionText(uint32_t code) {
  switch (code) {
    case 0x80000002: return "Datatype missalignment";
    case 0x80000003: return "Breakpoint";
    case 0x80000004: return "A trace trap or other single-instruction mechanism signaled that one instruction has been executed";
    case 0xC0000006: return "Access a page that was not present, and the system was unable to load the page";
    case 0xC000001D: return "Execute an invalid instruction";
    case 0xC0000025: return "Continue execution after a noncontinuable exception occurred";
    case 0xC0000026: return "An exception handler returned an invalid disposition to the exception dispatcher";
    case 0xC000008C: return "Array bounds exceeded";
    case 0xC000008D: return "Float-point operand is denormal";
    case 0xC000008E: return "Float-point division by zero";
    case 0xC000008F: return "Float-point inexact decimal fraction";
    case 0xC0000090: return "Float-point invalid operation";
    case 0xC0000091: return "Float-point operation overflow";
    case 0xC0000092: return "Float-point operation overflowed or underflowed stack";
    case 0xC0000093: return "Float-point operation underflow";
    case 0xC0000094: return "Integer operation division by zero";
    case 0xC0000095: return "Integer operation overflow";
    case 0xC0000096: return "Execute an instruction whose operation is not allowed in the current machine mode";
    case 0xC00000FD: return "The thread used up its stack";
    default: return "Undefined exception";
  }
}

const char* RegTypeName(uint32_t t) {
  switch (t) {
    case 0: return "REG_NONE";
    case 1: return "REG_SZ";
    case 2: return "REG_EXPAND_SZ";
    case 3: return "REG_BINARY";
    case 4: return "REG_DWORD";
    case 5: return "REG_DWORD_BIG_ENDIAN";
    case 7: return "REG_MULTI_SZ";
    case 8: return "REG_RESOURCE_LIST";
    case 11: return "REG_QWORD";
    default: return "Unknown registry value type";
  }
}

// What the collector reads of one client slot (under the read mutex).
struct SlotInfo {
  uint32_t pid = 0;
  std::string program, folder, project, session, description;
  bool descPresent = false, perThread = false, perModule = false;
  std::span<uint8_t> threads, modules;
  uint32_t threadsUsed = 0, modulesUsed = 0;
  uint8_t* slot = nullptr;
};

bool ReadSlot(CZoJournixServer& srv, const Geometry& g, uint32_t index, SlotInfo& s) {
  auto a = srv.Area();
  auto sl = SlotStart(a, g, index);
  if (sl.empty()) return false;
  s.slot = sl.data();
  s.pid = LoadShared32(sl.data() + slot::kPid);
  s.program = SlotString(a, g, index, slot::kNameCap, slot::kNameOff);
  s.folder = SlotString(a, g, index, slot::kFolderCap, slot::kFolderOff);
  s.project = SlotString(a, g, index, slot::kProjectCap, slot::kProjectOff);
  s.session = SlotString(a, g, index, slot::kSessionCap, slot::kSessionOff);
  s.description = SlotString(a, g, index, slot::kDescCap, slot::kDescOff);
  s.descPresent = sl[slot::kDescPresent] != 0;
  s.perThread = sl[slot::kPerThread] != 0;
  s.perModule = sl[slot::kPerModule] != 0;
  s.threads = SlotField(a, g, index, slot::kThreadCap, slot::kThreadOff);
  s.modules = SlotField(a, g, index, slot::kModuleCap, slot::kModuleOff);
  s.threadsUsed = std::min<uint32_t>(LoadShared32(sl.data() + slot::kThreadUsed), static_cast<uint32_t>(s.threads.size()));
  s.modulesUsed = std::min<uint32_t>(LoadShared32(sl.data() + slot::kModuleUsed), static_cast<uint32_t>(s.modules.size()));
  return true;
}

bool InRangeRecord(std::span<const uint8_t> table, uint32_t used, uint32_t off) {
  return off + kThreadRecordHeader <= used && used <= table.size();
}

// Calls fn(threadId, name) for every record of a thread table.
template <class Fn>
void ForEachThread(std::span<const uint8_t> table, uint32_t used, Fn fn) {
  uint32_t off = 0;
  while (InRangeRecord(table, used, off)) {
    const uint8_t* p = table.data() + off;
    const uint32_t total = qx::LoadLE<uint32_t>(p + 4);
    const uint32_t tid = qx::LoadLE<uint32_t>(p + 8);
    const uint32_t nameOff = qx::LoadLE<uint32_t>(p + 16);
    if (total < kThreadRecordHeader || total > used - off) break;
    std::string name = nameOff < total ? qx::ReadFixedString(table.subspan(off, total), nameOff, total - nameOff) : "";
    fn(tid, name);
    off += total;
  }
}
template <class Fn>
void ForEachModule(std::span<const uint8_t> table, uint32_t used, Fn fn) {
  uint32_t off = 0;
  while (off + kModuleRecordHeader <= used && used <= table.size()) {
    const uint32_t total = qx::LoadLE<uint32_t>(table.data() + off + 4);
    if (total < kModuleRecordHeader || total > used - off) break;
    ModuleEntry m;
    if (ReadModule(table, used, off, m)) fn(m);
    off += total;
  }
}

uint32_t ModuleHandleAt(const SlotInfo& s, uint32_t offset, std::string* name = nullptr) {
  ModuleEntry m;
  if (!ReadModule(s.modules, s.modulesUsed, offset, m)) return 0;
  if (name) *name = m.name;
  return m.handle;
}

// ---------------------------------------------------------------------------
// Files below the session folder. Every part of a name that a client
// chose is cleaned first; folders are opened without following links.

int OpenSessionDir(Core& c) {
  CreateDirectoryPath(c.sessionDir);
  return open(c.sessionDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The folder of a session (the session folder, or one program folder in
// it); -1 on failure.
int OpenSubDir(int root, const std::string& rel, bool create) {
  if (rel.empty()) return dup(root);
  if (create && mkdirat(root, rel.c_str(), 0700) != 0 && errno != EEXIST) return -1;
  return openat(root, rel.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Whether the folder holds a file named prefix + anything + ".txt".
bool AnyMatch(int dirfd, const std::string& prefix) {
  int fd = dup(dirfd);
  if (fd < 0) return false;
  DIR* d = fdopendir(fd);
  if (!d) {
    close(fd);
    return false;
  }
  rewinddir(d);
  bool found = false;
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n.size() >= prefix.size() + 4 && n.compare(0, prefix.size(), prefix) == 0 &&
        n.compare(n.size() - 4, 4, ".txt") == 0) {
      found = true;
      break;
    }
  }
  closedir(d);
  return found;
}

std::string ProgramPart(const std::string& program) {
  const auto dot = program.rfind('.');
  return SafeFileNamePart(dot == std::string::npos ? program : program.substr(0, dot));
}

// Forms a new session name for a slot; false when its folder cannot be made.
bool NewSessionName(Core& c, const Geometry& g, uint32_t index, const SlotInfo& s) {
  SlotSession& ss = c.sessions[index];
  const std::string program = ProgramPart(s.program);
  int root = OpenSessionDir(c);
  if (root < 0) return false;
  std::string prefix;
  if (Settings().subFolderForEachProgram == 1) {
    ss.dirRel = program;
    prefix = "Session";
  } else {
    ss.dirRel.clear();
    prefix = program + "_S";
  }
  int dir = OpenSubDir(root, ss.dirRel, true);
  close(root);
  if (dir < 0) return false;
  std::string name = prefix;
  for (unsigned i = 0; AnyMatch(dir, name);) name = prefix + std::to_string(++i);
  close(dir);
  ss.base = name;
  std::string full = c.sessionDir + (ss.dirRel.empty() ? "" : ss.dirRel + "/") + name;
  if (full.size() > kSessionCap - 1) full.resize(kSessionCap - 1);
  ss.stored = full;
  SetSlotString(c.server->Area(), g, index, slot::kSessionCap, slot::kSessionOff, full);
  return true;
}

// The slot's session as stored by an earlier server, when it lies below
// our session folder in a form we would have made.
bool AdoptSessionName(Core& c, uint32_t index, const std::string& stored) {
  if (stored.compare(0, c.sessionDir.size(), c.sessionDir) != 0) return false;
  const std::string rel = stored.substr(c.sessionDir.size());
  const auto slash = rel.find('/');
  SlotSession& ss = c.sessions[index];
  ss.dirRel = slash == std::string::npos ? "" : rel.substr(0, slash);
  ss.base = slash == std::string::npos ? rel : rel.substr(slash + 1);
  if (SafeFileNamePart(ss.dirRel) != ss.dirRel || SafeFileNamePart(ss.base) != ss.base || ss.base.empty()) return false;
  ss.stored = stored;
  return true;
}

std::string SizeLine(uint32_t msgs, uint32_t errs);
bool WriteAt(int fd, const std::string& s, uint64_t at, size_t* written);

// Ends the drain's hold on its files; each size line is brought up to date
// once, not after every record.
void CloseOpenFiles(Core& c) {
  for (auto& [path, f] : c.open) {
    if (f.sizeDirty && f.sizeLineAt >= 0) WriteAt(f.fd, SizeLine(f.msgs, f.errs), static_cast<uint64_t>(f.sizeLineAt), nullptr);
    close(f.fd);
  }
  c.open.clear();
}

bool WriteAt(int fd, const std::string& s, uint64_t at, size_t* written) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t k = pwrite(fd, s.data() + done, s.size() - done, static_cast<off_t>(at + done));
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) break;
    done += static_cast<size_t>(k);
  }
  if (written) *written = done;
  return done == s.size();
}

std::string Line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Line(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = qx::FormatV(1 << 20, fmt, ap);
  va_end(ap);
  s += "\r\n";
  return s;
}

std::string SizeLine(uint32_t msgs, uint32_t errs) {
  return Line("<size msgs=\"%010u\" errs=\"%010u\" />", msgs, errs);
}

void StopLogging(const char* balloon, const std::string& path, const char* error) {
  ShowBalloon(qx::Format(balloon, path.c_str()), BalloonIcon::Error, 30);
  C().loggingStopped = true;
  JX_ERROR(error, path.c_str());
}

// The header of a new session file, up to and including the closing tag.
std::string HeaderText(Core& c, uint32_t index, const SlotInfo& s, const TakenRecord& r, const std::string& tname,
                       const std::string& mname) {
  std::string h;
  h += Line("<logsession ver=\"%d.%d.%d.%d\">", c.version.major, c.version.minor, c.version.release, c.version.build);
  h += SizeLine(0, 0);
  if (c.tz.ok) {
    const auto& z = c.tz;
    h += Line("<timezone id=\"%d\" bias=\"%d\" stname=\"%s\" stdate=\"%d.%d.%02d %02d:%02d\" stbias=\"%d\" dlname=\"%s\" "
              "dldate=\"%d.%d.%02d %02d:%02d\" dlbias=\"%d\" />",
              z.id, z.bias, XmlEscape(z.stname).c_str(), z.st[0], z.st[1], z.st[2], z.st[3], z.st[4], z.stbias,
              XmlEscape(z.dlname).c_str(), z.dl[0], z.dl[1], z.dl[2], z.dl[3], z.dl[4], z.dlbias);
  }
  int64_t offset = 0;
  if (Settings().enableTimesync && c.timesync && c.timesync->GetTimeOffset(offset))
    h += Line("<timeoffset offset=\"%lld\" />", static_cast<long long>(offset));
  const MicroTime st = c.server->SlotStartTime(index);
  h += Line("<header app=\"%s\" dir=\"%s\" id=\"0x%08x\" start=\"%02d.%02d.%04d %02d:%02d:%02d.%06d\" desc=\"%s\" "
            "tname=\"%s\" mname=\"%s\" pname=\"%s\" />",
            XmlEscape(s.program).c_str(), XmlEscape(s.folder).c_str(), s.pid, st.time.day, st.time.month, st.time.year,
            st.time.hour, st.time.minute, st.time.second, st.time.milliseconds * 1000 + static_cast<int>(st.micro),
            XmlEscape(s.descPresent ? s.description : "").c_str(), XmlEscape(tname).c_str(), XmlEscape(mname).c_str(),
            XmlEscape(s.project).c_str());
  ForEachThread(s.threads, s.threadsUsed, [&](uint32_t tid, const std::string& name) {
    h += Line("<thread id=\"0x%08x\" name=\"%s\" />", tid, XmlEscape(name).c_str());
  });
  ForEachModule(s.modules, s.modulesUsed, [&](const ModuleEntry& m) {
    h += Line("<module handle=\"0x%08x\" size=\"%d\" name=\"%s\" dir=\"%s\" />", m.handle, static_cast<int>(m.size),
              XmlEscape(m.name).c_str(), XmlEscape(m.folder).c_str());
  });
  FunctionTable& ft = c.functions[index];
  if (ft.owner == s.pid) {
    for (uint32_t k = 0, i = ft.oldest; k < ft.count; ++k, i = (i + 1) % kFunctionCap)
      h += Line("<funct id=\"0x%08x\" name=\"%s\" />", ft.entries[i].first, XmlEscape(ft.entries[i].second).c_str());
  } else {
    ft = FunctionTable{};
    ft.owner = s.pid;
  }
  h += kClosingTag;
  return h;
}

// Opens a session file for this drain and checks its end; -1 when it is
// not a whole session file (no closing tag).
enum class OpenResult { Ok, NoFile, Broken, Failed };
OpenResult OpenSession(Core& c, const std::string& path, int dirfd, const std::string& fname, OpenFile*& out) {
  auto it = c.open.find(path);
  if (it != c.open.end()) {
    out = &it->second;
    return OpenResult::Ok;
  }
  int fd = openat(dirfd, fname.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? OpenResult::NoFile : OpenResult::Failed;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return OpenResult::Failed;
  }
  OpenFile f;
  f.fd = fd;
  f.end = static_cast<uint64_t>(st.st_size);
  char tail[kClosingLen];
  if (f.end < kClosingLen || pread(fd, tail, kClosingLen, static_cast<off_t>(f.end - kClosingLen)) != static_cast<ssize_t>(kClosingLen) ||
      std::memcmp(tail, kClosingTag, kClosingLen) != 0) {
    close(fd);
    return OpenResult::Broken;
  }
  // The size line: the first line that begins with "<size".
  char head[2300];
  const ssize_t n = pread(fd, head, sizeof head, 0);
  std::string_view hv(head, n > 0 ? static_cast<size_t>(n) : 0);
  size_t pos = 0;
  while (pos < hv.size()) {
    size_t eol = hv.find('\n', pos);
    if (eol == std::string_view::npos) break;
    std::string_view line = hv.substr(pos, eol - pos);
    if (line.substr(0, 5) == "<size") {
      std::string m, e;
      if (GetAttributeValue(line, "msgs", m) && GetAttributeValue(line, "errs", e) && m.size() == 10 && e.size() == 10) {
        f.sizeLineAt = static_cast<int64_t>(pos);
        f.msgs = static_cast<uint32_t>(std::strtoul(m.c_str(), nullptr, 10));
        f.errs = static_cast<uint32_t>(std::strtoul(e.c_str(), nullptr, 10));
      }
      break;
    }
    pos = eol + 1;
  }
  out = &c.open.emplace(path, f).first->second;
  return OpenResult::Ok;
}

// The line(s) a record writes; counts the messages and errors it adds.
std::string RecordLines(Core& c, uint32_t index, const SlotInfo& s, const TakenRecord& r, uint32_t& msgs, uint32_t& errs) {
  const RecordView& v = r.view;
  const uint32_t type = v.type;
  const std::string th = Hex8(v.threadId);
  const std::string md = Hex8(ModuleHandleAt(s, v.moduleOffset));
  const uint32_t repeat = type <= kThreadNamed ? r.repeat : 0;
  const std::string ti = Ti(v.timeStamp, repeat);
  static const char* const kLevel[] = {"info", "warning", "error"};
  switch (type) {
    case kInfo:
    case kWarning:
    case kError:
      msgs = 1;
      errs = type == kError;
      return Line("<msg th=\"%s\" md=\"%s\" ty=\"%s\" ti=\"%s\">%s</msg>", th.c_str(), md.c_str(), kLevel[type - 1],
                  ti.c_str(), XmlEscape(v.text).c_str());
    case kEnter:
    case kLeave: {
      const char* ty = type == kEnter ? "functionenter" : "functionleave";
      std::string out, text(v.text);
      if (v.functionId != 0) {
        if (!IsNamespaceProfiled(text)) return {};
        if (AddFunctionName(index, v.functionId, text))
          out += Line("<funct id=\"0x%08x\" name=\"%s\" />", v.functionId, XmlEscape(text).c_str());
        text.clear();
      }
      msgs = 1;
      out += Line("<netmsg th=\"%s\" md=\"%s\" fn=\"0x%08x\" ind=\"0x%08x\" ty=\"%s\" ti=\"%s\">%s</msg>", th.c_str(),
                  md.c_str(), v.functionId, v.word16, ty, ti.c_str(), XmlEscape(text).c_str());
      return out;
    }
    case kThreadNamed:
      return Line("<thread id=\"%s\" name=\"%s\" />", th.c_str(),
                  XmlEscape(ThreadNameInTable(s.threads, s.threadsUsed, v.threadId)).c_str());
    case kProcessAttr:
      return Line("<process id=\"0x%08x\" %s=\"%s\" />", s.pid, XmlAttributeName(v.attrName, "id").c_str(),
                  XmlEscape(v.attrValue).c_str());
    case kThreadAttr:
      return Line("<thread id=\"0x%08x\" %s=\"%s\" />", v.word16, XmlAttributeName(v.attrName, "id").c_str(),
                  XmlEscape(v.attrValue).c_str());
    case kModuleAttr:
      return Line("<module handle=\"0x%08x\" %s=\"%s\" />", ModuleHandleAt(s, v.word20),
                  XmlAttributeName(v.attrName, "handle").c_str(), XmlEscape(v.attrValue).c_str());
    case kInfoAttr:
    case kWarningAttr:
    case kErrorAttr:
      msgs = 1;
      errs = type == kErrorAttr;
      return Line("<msg th=\"%s\" md=\"%s\" ty=\"%s\" ti=\"%s\" %s=\"%s\">%s</msg>", th.c_str(), md.c_str(),
                  kLevel[type - kInfoAttr], ti.c_str(), XmlAttributeName(v.attrName, "th md ty ti").c_str(),
                  XmlEscape(v.attrValue).c_str(), XmlEscape(v.text).c_str());
    case kException: {
      const uint32_t code = v.words48[0], flags = v.words48[1], addr = v.words48[2];
      if (code == 0xC0000005u) {
        const std::string text = qx::Format("Access violation at address 0x%08x. %s of address 0x%08x", addr,
                                            v.words48[3] ? "Write" : "Read", v.words48[4]);
        return Line("<exception th=\"%s\" md=\"%s\" ti=\"%s\" ec=\"0x%08x\" ef=\"0x%08x\" ea=\"0x%08x\" avw=\"%d\" "
                    "ava=\"0x%08x\">%s</exception>",
                    th.c_str(), md.c_str(), ti.c_str(), code, flags, addr, static_cast<int>(v.words48[3]), v.words48[4],
                    XmlEscape(text).c_str());
      }
      const std::string text = qx::Format("%s. At address 0x%08x", ExceptionText(code), addr);
      return Line("<exception th=\"%s\" md=\"%s\" ti=\"%s\" ec=\"0x%08x\" ef=\"0x%08x\" ea=\"0x%08x\">%s</exception>",
                  th.c_str(), md.c_str(), ti.c_str(), code, flags, addr, XmlEscape(text).c_str());
    }
    case kRegistryValue: {
      std::string text = std::string(v.rootName) + "\\" + std::string(v.keyPath) + "\\" + std::string(v.valueName) +
                         " (" + RegTypeName(v.words48[0]) + ") \\\\ " + std::string(v.valueData);
      if (text.size() > 1024) text.resize(1024);
      msgs = 1;
      return Line("<msg th=\"%s\" md=\"%s\" ty=\"reg\" ti=\"%s\">%s</msg>", th.c_str(), md.c_str(), ti.c_str(),
                  XmlEscape(text).c_str());
    }
    default:
      return {};
  }
}

// The session files of clients still connected: a slot in use whose
// process lives. Its files are "<dir>/<base>.txt" and, one per thread or
// module, "<dir>/<base>_<part>.txt".
std::function<bool(const std::string&)> LiveSessionFiles(Core& c) {
  std::vector<std::string> prefixes;
  if (c.server) {
    CZoLogMutexLock lock(c.server->ReadMutex());
    if (const Geometry* g = c.server->Geometry()) {
      for (uint32_t i = 0; i < kSlotCount; ++i) {
        const SlotSession& ss = c.sessions[i];
        if (ss.base.empty()) continue;
        auto sl = SlotStart(c.server->Area(), *g, i);
        if (sl.empty() || LoadShared32(sl.data() + slot::kState) == 0) continue;
        if (i != kOverflowSlot && !qx::process::IsAlive(static_cast<pid_t>(LoadShared32(sl.data() + slot::kPid))))
          continue;
        prefixes.push_back(c.sessionDir + (ss.dirRel.empty() ? "" : ss.dirRel + "/") + ss.base);
      }
    }
  }
  return [prefixes = std::move(prefixes)](const std::string& path) {
    for (const std::string& p : prefixes) {
      if (path.size() <= p.size() || path.compare(0, p.size(), p) != 0) continue;
      const std::string rest = path.substr(p.size());
      if (rest == ".txt" || (rest[0] == '_' && rest.size() > 4 && rest.compare(rest.size() - 4, 4, ".txt") == 0))
        return true;
    }
    return false;
  };
}

void QuotaGate(Core& c, bool& drop) {
  if (IsWithinQuota(c.folderTotal)) return;
  JX_INFO("Not enough space for logging");
  ServerSettings& s = Settings();
  const uint32_t when = s.whenExceeded;
  if (s.displayWarningMessage && !c.warningShown) {
    ShowBalloon(when == 2 ? "No enough disk space for logging\nLogging stopped" : "No enough disk space for logging",
                BalloonIcon::Warning, 30);
    if (when == 2) c.warningShown = true;
  }
  if (when == 2) {
    c.loggingStopped = true;
    drop = true;
  } else if (when == 1) {
    CloseOpenFiles(c);  // the clean-up may delete them
    FreeDiskSpace(false, LiveSessionFiles(c));
    c.warningShown = true;
    if (!IsWithinQuota(c.folderTotal)) {
      c.loggingStopped = true;
      drop = true;
    }
  }
}

void HandleRecord(Core& c, TakenRecord& r) {
  const uint32_t type = r.view.type;
  if (type < kInfo || type > kRegistryValue) {
    JX_WARNING("Unsupported message id=%d", static_cast<int>(type));
    return;
  }
  if (type == kClosed) {
    JX_INFO("Message _stoplog");
    return;
  }
  if (c.loggingStopped) {
    JX_WARNING("bLoggingStopped = true");
    return;
  }
  bool drop = false;
  QuotaGate(c, drop);
  if (drop) return;

  CZoLogMutexLock lock(c.server->ReadMutex());
  const Geometry* g = c.server->Geometry();
  const uint32_t index = r.view.slot;
  SlotInfo s;
  if (!g || index >= kSlotCount || !ReadSlot(*c.server, *g, index, s)) return;

  for (int attempt = 0; attempt < 2; ++attempt) {
    SlotSession& ss = c.sessions[index];
    if (s.session.empty() || (s.session != ss.stored && !AdoptSessionName(c, index, s.session))) {
      if (!NewSessionName(c, *g, index, s)) {
        StopLogging("Can't create or open file\n'%s'\nLogging stopped", c.sessionDir, "Failed creating session file %s");
        return;
      }
      s.session = ss.stored;
    }
    std::string tname, mname, fname = ss.base;
    if (s.perThread) {
      tname = ThreadNameInTable(s.threads, s.threadsUsed, r.view.threadId);
      const std::string part = SafeFileNamePart(tname.empty() ? Hex8(r.view.threadId) : tname);
      fname += "_" + part;
      if (tname.empty()) tname = Hex8(r.view.threadId);
    }
    if (s.perModule) {
      std::string modName;
      const uint32_t handle = ModuleHandleAt(s, r.view.moduleOffset, &modName);
      mname = modName;
      fname += "_" + SafeFileNamePart(modName.empty() ? Hex8(handle) : modName);
    }
    fname += ".txt";
    const std::string path = c.sessionDir + (ss.dirRel.empty() ? "" : ss.dirRel + "/") + fname;

    OpenFile* f = nullptr;
    OpenResult res = OpenResult::Ok;
    int dir = -1;
    if (auto it = c.open.find(path); it != c.open.end()) {
      f = &it->second;  // held open through this drain
    } else {
      int root = OpenSessionDir(c);
      dir = root < 0 ? -1 : OpenSubDir(root, ss.dirRel, true);
      if (root >= 0) close(root);
      if (dir < 0) {
        StopLogging("Can't create or open file\n'%s'\nLogging stopped", path, "Failed creating session file %s");
        return;
      }
      res = OpenSession(c, path, dir, fname, f);
    }
    if (res == OpenResult::NoFile) {
      JX_INFO("Starting session for %s", s.program.c_str());
      if (type == kThreadNamed) {
        close(dir);
        return;
      }
      JX_INFO("Creating session file %s", path.c_str());
      int fd = openat(dir, fname.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0) {
        close(dir);
        StopLogging("Can't create or open file\n'%s'\nLogging stopped", path, "Failed creating session file %s");
        return;
      }
      StoreShared32(s.slot + slot::kMessages, 0);
      StoreShared32(s.slot + slot::kErrors, 0);
      const std::string header = HeaderText(c, index, s, r, s.perThread ? tname : "", s.perModule ? mname : "");
      size_t written = 0;
      const bool ok = WriteAt(fd, header, 0, &written);
      c.folderTotal += written;
      close(fd);
      if (!ok) {
        close(dir);
        StopLogging("Can't create or open file\n'%s'\nLogging stopped", path, "Failed creating session file %s");
        return;
      }
      res = OpenSession(c, path, dir, fname, f);
    }
    if (dir >= 0) close(dir);
    if (res == OpenResult::Broken) {
      // Not ended by its closing tag: another session file begins.
      JX_WARNING("Session file %s does not end with its closing tag", path.c_str());
      SetSlotString(c.server->Area(), *g, index, slot::kSessionCap, slot::kSessionOff, "");
      s.session.clear();
      continue;
    }
    if (res != OpenResult::Ok) {
      StopLogging("Can't open file\n'%s'\nLogging stopped", path, "Failed opening session file %s");
      return;
    }
    uint32_t msgs = 0, errs = 0;
    std::string lines = RecordLines(c, index, s, r, msgs, errs);
    if (lines.empty()) return;
    lines += kClosingTag;
    const uint64_t at = f->end - kClosingLen;
    size_t written = 0;
    const bool ok = WriteAt(f->fd, lines, at, &written);
    if (!ok) {
      // Whatever part went to disk is counted; the file is left to the
      // next session and logging stops, as for a file that cannot be opened.
      if (at + written > f->end) c.folderTotal += at + written - f->end;
      if (f->sizeDirty && f->sizeLineAt >= 0) WriteAt(f->fd, SizeLine(f->msgs, f->errs), static_cast<uint64_t>(f->sizeLineAt), nullptr);
      close(f->fd);
      c.open.erase(path);
      StopLogging("Can't open file\n'%s'\nLogging stopped", path, "Failed writing session file %s");
      return;
    }
    f->end = at + lines.size();
    c.folderTotal += lines.size() - kClosingLen;
    if (msgs || errs) {
      f->msgs += msgs;
      f->errs += errs;
      AddShared32(s.slot + slot::kMessages, static_cast<int32_t>(msgs));
      AddShared32(s.slot + slot::kErrors, static_cast<int32_t>(errs));
      f->sizeDirty = true;
    }
    return;
  }
}

void Collector() {
  Core& c = C();
  JX_INFO("Enter");
  while (c.running) {
    {
      std::unique_lock<std::mutex> lock(c.wakeMu);
      c.wakeCv.wait_for(lock, std::chrono::milliseconds(250), [&] { return c.wake || !c.running; });
      c.wake = false;
    }
    if (!c.running) break;
    if (Settings().enableDeleteOlderThan) FreeDiskSpace(true, LiveSessionFiles(c));
    ProcessJournixMessages();
  }
  JX_INFO("Exit");
}

}  // namespace

// ---------------------------------------------------------------------------

CZoJournixServer* ServerChannel() { return C().server.get(); }
std::atomic<uint64_t>& FolderTotal() { return C().folderTotal; }
std::atomic<bool>& LoggingStopped() { return C().loggingStopped; }
std::atomic<bool>& WarningShown() { return C().warningShown; }
void SetAutoClose(bool on) { C().autoClose = on; }

void WakeCollector() {
  Core& c = C();
  std::lock_guard<std::mutex> lock(c.wakeMu);
  c.wake = true;
  c.wakeCv.notify_all();
}

bool InitServerCore(const ServerVersion& version, CTimesyncServer* timesync, std::function<void()> postClose,
                    bool startCollector) {
  JX_INFO("Enter");
  Core& c = C();
  c.version = version;
  c.timesync = timesync;
  c.postClose = std::move(postClose);
  // A session file on a full disk or past a size limit fails its write; it
  // must not end the server.
  signal(SIGXFSZ, SIG_IGN);
  c.server = std::make_unique<CZoJournixServer>();
  if (!c.server->IsOpen()) {
    c.server.reset();
    qx::ui::MessageBox("Unable to register ZoJournixServer", "Journix Server", qx::ui::Icon::Error);
    JX_ERROR("Exit with false, unable to register ZoJournixServer");
    return false;
  }
  for (auto& f : c.functions) f = FunctionTable{};
  for (auto& s : c.sessions) s = SlotSession{};
  c.tz = TakeTimeZone();
  c.sessionDir = GetSessionDir();
  if (timesync) {
    timesync->SetFlags(Settings().timesyncImportant != 0, Settings().timesyncCorrectClock != 0);
    if (Settings().enableTimesync) timesync->Connect();
  }
  c.running = true;
  if (startCollector) c.collector = std::thread(Collector);
  JX_INFO("Exit with true");
  return true;
}

void ShutdownServerCore() {
  JX_INFO("Enter");
  Core& c = C();
  c.running = false;
  WakeCollector();
  // The drain tests the running flag between records, so this waits for
  // the record in hand only.
  if (c.collector.joinable()) c.collector.join();
  CloseOpenFiles(c);
  SaveRegistryKey(c.timesync);
  c.server.reset();
  JX_INFO("Exit");
}

void ProcessJournixMessages() {
  Core& c = C();
  if (!c.server) return;
  c.sessionDir = GetSessionDir();
  TakenRecord r;
  while (c.running) {
    if (!c.server->TakeNextRecord(r)) {
      c.server->ResyncBaseTime();
      if (c.autoClose && CountLiveClients() == 0 && c.postClose) c.postClose();
      break;
    }
    HandleRecord(c, r);
  }
  CloseOpenFiles(c);
}

bool IsNamespaceProfiled(const std::string& name) {
  const ServerSettings& s = Settings();
  size_t m = 0;
  if (!s.netProfileAll) {
    bool found = false;
    for (const auto& e : s.netProfile)
      if (name.compare(0, e.size(), e) == 0) {
        m = e.size();
        found = true;
        break;
      }
    if (!found) return false;
  }
  for (const auto& e : s.netNotProfile)
    if (e.size() > m && name.compare(0, e.size(), e) == 0) return false;
  return true;
}

bool AddFunctionName(uint32_t slotIndex, uint32_t id, const std::string& name) {
  if (slotIndex >= kSlotCount) return false;
  FunctionTable& t = C().functions[slotIndex];
  if (t.entries.size() < kFunctionCap) t.entries.resize(kFunctionCap);
  if (t.count == 0) {
    t.newest = t.oldest = 0;
    t.entries[0] = {id, name};
    t.count = 1;
    return true;
  }
  uint32_t f = t.newest;
  bool found = false;
  for (uint32_t k = 0; k < t.count; ++k) {
    if (t.entries[f].first == id) {
      found = true;
      break;
    }
    f = f == 0 ? kFunctionCap - 1 : f - 1;
  }
  if (!found) {
    t.newest = (t.newest + 1) % kFunctionCap;
    if (t.count == kFunctionCap)
      t.oldest = (t.oldest + 1) % kFunctionCap;
    else
      ++t.count;
    t.entries[t.newest] = {id, name};
    return true;
  }
  const uint32_t distance = t.newest >= f ? t.newest - f : t.newest + kFunctionCap - f;
  if (distance > 10) {
    // Often-used functions move to the front, so that the ones dropped
    // first are the rarely used.
    t.newest = (t.newest + 1) % kFunctionCap;
    auto oldestEntry = t.entries[t.oldest];
    t.oldest = (t.oldest + 1) % kFunctionCap;
    auto foundEntry = t.entries[f];
    t.entries[t.newest] = foundEntry;
    t.entries[f] = oldestEntry;
  }
  return false;
}

int CountLiveClients() {
  Core& c = C();
  if (!c.server) return 0;
  CZoLogMutexLock lock(c.server->ReadMutex());
  const Geometry* g = c.server->Geometry();
  if (!g) return 0;
  int n = 0;
  for (uint32_t i = 0; i < kSlotCount; ++i) {
    auto sl = SlotStart(c.server->Area(), *g, i);
    if (sl.empty() || LoadShared32(sl.data() + slot::kState) == 0) continue;
    if (i == kOverflowSlot || qx::process::IsAlive(static_cast<pid_t>(LoadShared32(sl.data() + slot::kPid)))) ++n;
  }
  return n;
}

void ResetAllSessions() {
  Core& c = C();
  if (!c.server) return;
  CZoLogMutexLock lock(c.server->ReadMutex());
  const Geometry* g = c.server->Geometry();
  if (!g) return;
  for (uint32_t i = 0; i < kSlotCount; ++i) {
    auto sl = SlotStart(c.server->Area(), *g, i);
    if (!sl.empty() && LoadShared32(sl.data() + slot::kState) != 0)
      SetSlotString(c.server->Area(), *g, i, slot::kSessionCap, slot::kSessionOff, "");
  }
}

int HotKeySlotState(pid_t pid) {
  Core& c = C();
  if (!c.server) return -1;
  CZoLogMutexLock lock(c.server->ReadMutex());
  const Geometry* g = c.server->Geometry();
  if (!g) return -1;
  for (uint32_t i = 0; i < kSlotCount; ++i) {
    auto sl = SlotStart(c.server->Area(), *g, i);
    if (!sl.empty() && LoadShared32(sl.data() + slot::kState) != 0 &&
        LoadShared32(sl.data() + slot::kPid) == static_cast<uint32_t>(pid))
      return sl[slot::kDescPresent] ? 1 : 0;
  }
  return -1;
}

void ToggleHotKeySession(pid_t foregroundPid, const std::string& description) {
  JX_INFO("Enter");
  Core& c = C();
  if (!c.server) return;
  std::string closed;
  bool show = false;
  {
    CZoLogMutexLock lock(c.server->ReadMutex());
    const Geometry* g = c.server->Geometry();
    if (!g) return;
    auto a = c.server->Area();
    for (uint32_t i = 0; i < kSlotCount; ++i) {
      auto sl = SlotStart(a, *g, i);
      if (sl.empty() || LoadShared32(sl.data() + slot::kState) == 0 ||
          LoadShared32(sl.data() + slot::kPid) != static_cast<uint32_t>(foregroundPid))
        continue;
      sl[slot::kDescPresent] = sl[slot::kDescPresent] ? 0 : 1;
      if (sl[slot::kDescPresent]) {
        SetSlotString(a, *g, i, slot::kDescCap, slot::kDescOff, description.substr(0, kDescCap - 1));
      } else {
        closed = SlotString(a, *g, i, slot::kDescCap, slot::kDescOff);
        show = true;
      }
      SetSlotString(a, *g, i, slot::kSessionCap, slot::kSessionOff, "");
      break;
    }
  }
  // The box waits for the user: never while the channel is held.
  if (show)
    qx::ui::MessageBox(qx::Format("Session '%s' closed", closed.c_str()), "Journix Server", qx::ui::Icon::Information);
  JX_INFO("Exit");
}

}  // namespace jx
