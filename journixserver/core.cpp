/*
 * Runs the server's collector, which takes records from the shared channel and appends them as
 * text lines to per-slot session files below the session folder. One process-wide Core is shared
 * between the user-interface side and the drain, with the lower group of fields used by the drain.
 * For each record, HandleRecord checks the stopped flag and the space quota, then finds or forms
 * the slot's session name. It then opens or creates the file, writing a header first, and queues
 * lines that FlushFile later writes over the file's closing line. InitServerCore must run first;
 * ShutdownServerCore clears running, joins the thread, flushes and closes.
 */
#include "journixserver/core.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
#include "journixserver/function_names.h"
#include "journixserver/hooks.h"
#include "journixserver/internal_log.h"
#include "journixserver/record_lines.h"
#include "journixserver/server_channel.h"
#include "journixserver/session_file.h"
#include "journixserver/session_io.h"
#include "journixserver/slot_view.h"
#include "journixserver/sessions.h"
#include "journixserver/settings.h"
#include "journixserver/timesync.h"
#include "journixserver/timezone.h"
#include "platform/common/bytes.h"
#include "platform/common/paths.h"
#include "platform/common/text.h"
#include "platform/process/process.h"
#include "platform/ui/ui.h"

using namespace journix;

namespace jx {
namespace {

// Where a slot's current session lives: the folder part below the session
// folder ("" or one program folder) and the base name with its counter.
struct SlotSession {
  // HandleRecord compares this with the slot's field to see whether a client or the user replaced
  // the session.
  std::string stored;  // what was put into the slot's field
  std::string dirRel, base;
};

struct Core {
  // user-interface thread and collector
  std::atomic<bool> running{false};
  std::mutex wakeMu;
  std::condition_variable wakeCv;
  bool wake = false;
  std::thread collector;
  // This is the running byte size of the session folder, which QuotaGate tests. Lines count when
  // they are queued, and a failed flush takes back what did not reach the disk.
  std::atomic<uint64_t> folderTotal{0};
  std::atomic<bool> loggingStopped{false};
  std::atomic<bool> warningShown{false};
  std::mutex reasonMu;
  std::string stoppedReason;  // why logging stopped, for the Sessions window
  std::atomic<bool> autoClose{false};
  std::function<void()> postClose;
  CTimesyncServer* timesync = nullptr;
  ServerVersion version;
  std::unique_ptr<CZoJournixServer> server;
  // collector thread only
  TimeZoneSnapshot tz;
  FunctionTable functions[kSlotCount];
  SlotSession sessions[kSlotCount];
  uint32_t lastThread[kSlotCount] = {}, lastModule[kSlotCount] = {};  // of each slot's last record
  // Files are keyed by full path and stay open until the drain ends with CloseOpenFiles.
  OpenFiles open;  // for one drain
  std::chrono::steady_clock::time_point lastFlush;
  std::string sessionDir;
};
Core& C() {
  static Core* c = new Core;  // the collector may outlive static destruction
  return *c;
}

// ---------------------------------------------------------------------------
// Files below the session folder. Every part of a name that a client
// chose is cleaned first; folders are opened without following links.

[[nodiscard]] int OpenSessionDir(Core& c) {
  (void)CreateDirectoryPath(c.sessionDir);  // the open below fails for a folder not made
  return open(c.sessionDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The extension is dropped before cleaning, so "app.exe" becomes the cleaned "app", as
// ClientSessionFolders does.
std::string ProgramPart(const std::string& program) {
  const auto dot = program.rfind('.');
  return SafeFileNamePart(dot == std::string::npos ? program : program.substr(0, dot));
}

// Forms a new session name for a slot; false when its folder cannot be made.
[[nodiscard]] bool NewSessionName(Core& c, const Geometry& g, uint32_t index, const SlotInfo& s) {
  SlotSession& ss = c.sessions[index];
  const std::string program = ProgramPart(s.program);
  int root = OpenSessionDir(c);
  if (root < 0) return false;
  std::string prefix;
  // Setting 1 gives "<program>/Session…" in its own folder. Any other value gives "<program>_S…"
  // at the session root. FreeSessionName picks the name within that folder.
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
  const std::string name = FreeSessionName(dir, prefix);
  close(dir);
  ss.base = name;
  std::string full = c.sessionDir + (ss.dirRel.empty() ? "" : ss.dirRel + "/") + name;
  // The name is cut to fit the slot field with its terminator. stored keeps the cut form, so the
  // next comparison with the field matches.
  if (full.size() > kSessionCap - 1) full.resize(kSessionCap - 1);
  ss.stored = full;
  SetSlotString(c.server->Area(), g, index, slot::kSessionCap, slot::kSessionOff, full);
  return true;
}

// The slot's session as stored by an earlier server, when it lies below
// our session folder in a form we would have made.
bool AdoptSessionName(Core& c, uint32_t index, const std::string& stored) {
  // The stored path must start with the session folder. The rest is split at its first slash, with
  // text before it as the folder and text after it as the base.
  if (stored.compare(0, c.sessionDir.size(), c.sessionDir) != 0) return false;
  const std::string rel = stored.substr(c.sessionDir.size());
  const auto slash = rel.find('/');
  SlotSession& ss = c.sessions[index];
  ss.dirRel = slash == std::string::npos ? "" : rel.substr(0, slash);
  ss.base = slash == std::string::npos ? rel : rel.substr(slash + 1);
  // A part that cleaning would change, such as a deeper path left in the base, is refused, and so
  // is an empty base.
  if (SafeFileNamePart(ss.dirRel) != ss.dirRel || SafeFileNamePart(ss.base) != ss.base || ss.base.empty()) return false;
  ss.stored = stored;
  return true;
}

void SetStoppedReason(Core& c, const std::string& why) {
  std::lock_guard<std::mutex> lock(c.reasonMu);
  c.stoppedReason = why;
}

// balloon and error are format strings that receive path. Once loggingStopped is set, HandleRecord
// drops every record until the flag is cleared elsewhere.
void StopLogging(const char* balloon, const std::string& path, const char* error) {
  (void)ShowBalloon(qx::Format(balloon, path.c_str()), BalloonIcon::Error, 30);  // logs its own failure
  SetStoppedReason(C(), qx::Format("The session file %s cannot be written. Check the session folder in Options, "
                                   "then confirm Options with OK to log again.", path.c_str()));
  C().loggingStopped = true;
  JX_ERROR(error, path.c_str());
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
      // Reading rest[0] is in range, because the path was checked to be longer than the prefix.
      if (rest == ".txt" || (rest[0] == '_' && rest.size() > 4 && rest.compare(rest.size() - 4, 4, ".txt") == 0))
        return true;
    }
    return false;
  };
}

// A file's queued lines are written as soon as they reach 64 KiB.
constexpr size_t kPendingBytes = 64 * 1024;
// How long lines may wait in a long drain before they are written.
constexpr auto kPendingAge = std::chrono::milliseconds(200);

// Writes a file's pending lines over its closing line. A failure keeps
// what reached the disk (counted), leaves the file to the next session and
// stops logging, as for a file that cannot be opened.
bool FlushFile(Core& c, const std::string& path) {
  auto it = c.open.find(path);
  if (it == c.open.end() || it->second.pending.empty()) return true;
  OpenFile& f = it->second;
  std::string data = std::move(f.pending);
  f.pending.clear();
  const uint64_t counted = data.size();
  data += kClosingLine;
  // The write begins where the closing line starts and ends with a new closing line. For example,
  // with end 1000, a closing line of 20 and 300 pending bytes, it writes at 980 and the new end is
  // 1300.
  const uint64_t at = f.end - kClosingLine.size();
  size_t written = 0;
  if (WriteAt(f.fd, data, at, &written)) {
    f.end = at + data.size();
    return true;
  }
  // The queued bytes were already counted, so they are taken back, and only what actually grew the
  // file is added again. With 150 of 320 bytes written at 980, the file reaches 1130, so 130 is
  // added.
  c.folderTotal -= counted;
  if (at + written > f.end) c.folderTotal += at + written - f.end;
  FlushSizeLine(f);
  close(f.fd);
  c.open.erase(it);
  StopLogging("Can't open file\n'%s'\nLogging stopped", path, "Failed writing session file %s");
  return false;
}

void FlushAll(Core& c) {
  // Paths are collected first, because FlushFile erases a failed file from the open map.
  std::vector<std::string> paths;
  for (const auto& [path, f] : c.open)
    if (!f.pending.empty()) paths.push_back(path);
  for (const std::string& p : paths) FlushFile(c, p);
  c.lastFlush = std::chrono::steady_clock::now();
}

// "Options", and without a tray icon where they are.
std::string OptionsPlace() {
  const std::string way = OptionsWay();
  return way.empty() ? "Options" : "Options (" + way + ")";
}

// What holds the space when the clean-up left files over the quota.
std::string HeldBy(const std::vector<KeptFile>& kept) {
  std::string out;
  // At most three files are named. Sizes under 1 MiB are rounded up to KB, so 1500 bytes shows as
  // 2 KB, and larger sizes show in MB with one decimal. An error of 0 marks a live session.
  const size_t shown = std::min<size_t>(kept.size(), 3);
  for (size_t i = 0; i < shown; ++i) {
    const KeptFile& k = kept[i];
    const std::string size = k.size < 1048576
                                 ? qx::Format("%llu KB", static_cast<unsigned long long>((k.size + 1023) / 1024))
                                 : qx::Format("%.1f MB", static_cast<double>(k.size) / 1048576.0);
    if (!out.empty()) out += ", ";
    out += k.error == 0 ? qx::Format("the live session %s (%s)", k.path.c_str(), size.c_str())
                        : qx::Format("%s (%s, %s)", k.path.c_str(), size.c_str(), std::strerror(k.error));
  }
  if (kept.size() > shown) out += qx::Format(" and %d more", static_cast<int>(kept.size() - shown));
  return out;
}

// whenExceeded 2 stops logging; 1 frees space first and stops only if the folder is still over the
// quota. Any other value shows at most the warning and lets the record through.
void QuotaGate(Core& c, bool& drop) {
  if (IsWithinQuota(c.folderTotal)) return;
  JX_INFO("Not enough space for logging");
  ServerSettings& s = Settings();
  const uint32_t when = s.whenExceeded;
  const unsigned quotaMB = static_cast<unsigned>(s.spaceForLoggingMB.load());
  // Logging that stops is always told, once, with what to do about it.
  const std::string stopped = "No enough disk space for logging\nLogging stopped";
  const std::string hint = qx::Format(
      "The sessions take more than the %u MB of \"Space for logging\". Delete sessions, or raise it in %s, "
      "then confirm Options with OK to log again.",
      quotaMB, OptionsPlace().c_str());
  auto stop = [&](bool told, const std::string& why) {
    c.loggingStopped = true;
    drop = true;
    SetStoppedReason(c, why);
    JX_WARNING("Logging stopped: %s", why.c_str());
    if (!told) (void)ShowBalloon(stopped + "\n" + why, BalloonIcon::Warning, 30);  // logs its own failure
  };
  bool told = false;
  if (s.displayWarningMessage && !c.warningShown) {
    (void)ShowBalloon(when == 2 ? stopped + "\n" + hint : "No enough disk space for logging",  // logs its own failure
                      BalloonIcon::Warning, 30);
    // told is set only when the balloon already carried the stop text, so stop does not show a
    // second balloon.
    told = when == 2;
    if (when == 2) c.warningShown = true;
  }
  if (when == 2) {
    stop(told, hint);
  } else if (when == 1) {
    FlushAll(c);
    CloseOpenFiles(c.open);  // the clean-up may delete them
    const std::vector<KeptFile> kept = FreeDiskSpace(false, LiveSessionFiles(c));
    c.warningShown = true;
    // Once the clean-up brings the folder within the quota, the record goes on to be logged.
    if (IsWithinQuota(c.folderTotal)) return;
    // Nothing deletable is left: say what holds the space.
    if (kept.empty())
      stop(false, hint);
    else
      stop(false, qx::Format("The sessions take more than the %u MB of \"Space for logging\", and what holds the "
                             "space cannot be deleted: %s. Raise it in %s, then confirm Options with OK to log "
                             "again.",
                             quotaMB, HeldBy(kept).c_str(), OptionsPlace().c_str()));
  }
}

void HandleRecord(Core& c, TakenRecord& r) {
  const uint32_t type = r.view.type;
  // Types outside the supported range are logged and ignored. A closed record writes nothing.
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

  // The channel's read mutex is held for the rest of the record, including the file writes.
  CZoLogMutexLock lock(c.server->ReadMutex());
  const Geometry* g = c.server->Geometry();
  const uint32_t index = r.view.slot;
  SlotInfo s;
  if (!g || index >= kSlotCount || !ReadSlot(*c.server, *g, index, s)) return;

  // There are at most two passes: the second runs only after a broken file has cleared the
  // session, so that pass forms a new name.
  for (int attempt = 0; attempt < 2; ++attempt) {
    SlotSession& ss = c.sessions[index];
    // A new name is formed when the field is empty, or when it differs from what this server
    // stored and cannot be adopted.
    if (s.session.empty() || (s.session != ss.stored && !AdoptSessionName(c, index, s.session))) {
      if (!NewSessionName(c, *g, index, s)) {
        StopLogging("Can't create or open file\n'%s'\nLogging stopped", c.sessionDir, "Failed creating session file %s");
        return;
      }
      s.session = ss.stored;
    }
    std::string tname, mname, fname = ss.base;
    // Per-thread sessions add the thread's table name, or its hex id, to the file name.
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
    // A file already open in this drain is reused, and no folder is opened for it.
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
      res = OpenSession(c.open, path, dir, fname, f);
    }
    if (res == OpenResult::NoFile) {
      JX_INFO("Starting session for %s", s.program.c_str());
      // A thread-name record alone does not start a session file.
      if (type == kThreadNamed) {
        close(dir);
        return;
      }
      JX_INFO("Creating session file %s", path.c_str());
      // O_EXCL with O_NOFOLLOW creates only a new file and never opens through a link. The mode is
      // owner read and write.
      int fd = openat(dir, fname.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0) {
        close(dir);
        StopLogging("Can't create or open file\n'%s'\nLogging stopped", path, "Failed creating session file %s");
        return;
      }
      // A new file starts the slot's message and error counters from zero.
      StoreShared32(s.slot + slot::kMessages, 0);
      StoreShared32(s.slot + slot::kErrors, 0);
      HeaderContext hc;
      hc.version = c.version;
      hc.tz = &c.tz;
      hc.hasOffset = Settings().enableTimesync && c.timesync && c.timesync->GetTimeOffset(hc.offset);
      hc.start = c.server->SlotStartTime(index);
      const std::string header =
          HeaderText(hc, s, c.functions[index], s.perThread ? tname : "", s.perModule ? mname : "");
      size_t written = 0;
      const bool ok = WriteAt(fd, header, 0, &written);
      // Bytes that reached the disk are counted even when the header write fails.
      c.folderTotal += written;
      close(fd);
      if (!ok) {
        close(dir);
        StopLogging("Can't create or open file\n'%s'\nLogging stopped", path, "Failed creating session file %s");
        return;
      }
      // The new file is opened through OpenSession so that it joins the open map like any other
      // file.
      res = OpenSession(c.open, path, dir, fname, f);
    }
    if (dir >= 0) close(dir);
    if (res == OpenResult::Broken) {
      // Not ended by its closing tag: another session file begins.
      JX_WARNING("Session file %s does not end with its closing tag", path.c_str());
      // Clearing the field and the local copy makes the second pass form a new name.
      SetSlotString(c.server->Area(), *g, index, slot::kSessionCap, slot::kSessionOff, "");
      s.session.clear();
      continue;
    }
    if (res != OpenResult::Ok) {
      StopLogging("Can't open file\n'%s'\nLogging stopped", path, "Failed opening session file %s");
      return;
    }
    uint32_t msgs = 0, errs = 0;
    std::string lines = RecordLines(c.functions[index], s, r, msgs, errs);
    if (lines.empty()) return;
    // Gathered and written in one piece: a burst costs one write per file
    // and drain step, not one per line.
    f->pending += lines;
    c.folderTotal += lines.size();
    if (msgs || errs) {
      f->msgs += msgs;
      f->errs += errs;
      AddShared32(s.slot + slot::kMessages, static_cast<int32_t>(msgs));
      AddShared32(s.slot + slot::kErrors, static_cast<int32_t>(errs));
      f->sizeDirty = true;
    }
    // Reaching the byte limit writes this file now; otherwise lines wait for FlushAll.
    if (f->pending.size() >= kPendingBytes) FlushFile(c, path);
    return;
  }
}

// The format is day.month.year hour:minute:second.milliseconds.
std::string ClockText(const MicroTime& t) {
  return qx::Format("%02d.%02d.%04d %02d:%02d:%02d.%03d", t.time.day, t.time.month, t.time.year, t.time.hour,
                    t.time.minute, t.time.second, t.time.milliseconds);
}

// Nothing lost silently: what writers discarded from the full ring goes
// into the client's session as one warning line, where the lines are missing.
void ReportDropped(Core& c, uint32_t index, const DroppedRecords& d) {
  std::string program;
  uint64_t startMs = 0;
  {
    CZoLogMutexLock lock(c.server->ReadMutex());
    const Geometry* g = c.server->Geometry();
    if (!g) return;
    program = SlotString(c.server->Area(), *g, index, slot::kNameCap, slot::kNameOff);
    startMs = c.server->SlotStartMs(index);
  }
  const char* lines = d.count == 1 ? "line" : "lines";
  const std::string text =
      d.firstMs ? qx::Format("Journix Server: %u %s of %s lost between %s and %s: the logging channel was full", d.count,
                             lines, program.c_str(), ClockText(c.server->ClockAtMs(d.firstMs)).c_str(),
                             ClockText(c.server->ClockAtMs(d.lastMs)).c_str())
                : qx::Format("Journix Server: %u %s of %s lost: the logging channel was full", d.count, lines,
                             program.c_str());
  JX_WARNING("%s", text.c_str());
  TakenRecord r;
  // This builds a warning record by hand: a zeroed common header, then the text with its NUL. The
  // record is then decoded and handled like any other, so the stop and quota rules apply to it
  // too.
  r.bytes.assign(rec::kCommonHeader, 0);
  r.bytes.insert(r.bytes.end(), text.begin(), text.end());
  r.bytes.push_back(0);
  uint8_t* b = r.bytes.data();
  qx::StoreLE<uint32_t>(b + rec::kType, kWarning);
  qx::StoreLE<uint32_t>(b + rec::kHeaderSize, rec::kCommonHeader);
  qx::StoreLE<uint32_t>(b + rec::kTotalSize, static_cast<uint32_t>(r.bytes.size()));
  qx::StoreLE<uint32_t>(b + rec::kSlot, index);
  // Time is microseconds since the slot started. For example, firstMs 5000 and startMs 4200 give
  // 800000, and 0 is used when the loss is not after the start.
  qx::StoreLE<uint64_t>(b + rec::kTime, d.firstMs > startMs ? (d.firstMs - startMs) * 1000 : 0);
  // The thread and module of the slot's neighbouring record: per-thread and
  // per-module sessions get the line in the file the lines belong to.
  qx::StoreLE<uint32_t>(b + rec::kThread, c.lastThread[index]);
  qx::StoreLE<uint32_t>(b + rec::kModule, c.lastModule[index]);
  qx::StoreLE<uint32_t>(b + rec::kText, rec::kCommonHeader);
  if (!DecodeRecord(r.bytes, r.view)) return;
  HandleRecord(c, r);
}

// The collector waits up to 250 ms or until WakeCollector, then clears the wake flag. When
// enabled, it runs the age clean-up before each drain.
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
std::string LoggingStoppedReason() {
  Core& c = C();
  // A reason is returned only while logging is stopped.
  if (!c.loggingStopped) return {};
  std::lock_guard<std::mutex> lock(c.reasonMu);
  return c.stoppedReason;
}
void SetAutoClose(bool on) { C().autoClose = on; }
bool IsAutoClose() { return C().autoClose; }

void WakeCollector() {
  Core& c = C();
  // Setting the flag under the mutex means a wake cannot slip between the wait predicate's test
  // and the wait.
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
  // Per-slot state is cleared, so no session name or last record carries over from an earlier
  // start.
  for (auto& f : c.functions) f = FunctionTable{};
  for (auto& s : c.sessions) s = SlotSession{};
  for (uint32_t i = 0; i < kSlotCount; ++i) c.lastThread[i] = c.lastModule[i] = 0;
  c.tz = TakeTimeZone();
  c.sessionDir = GetSessionDir();
  if (timesync) {
    timesync->SetFlags(Settings().timesyncImportant != 0, Settings().timesyncCorrectClock != 0);
    if (Settings().enableTimesync) timesync->Connect();
  }
  c.running = true;
  // Without the collector thread, records are drained only when ProcessJournixMessages is called.
  if (startCollector) c.collector = std::thread(Collector);
  JX_INFO("Exit with true");
  return true;
}

void ShutdownServerCore() {
  JX_INFO("Enter");
  Core& c = C();
  // Clearing running ends both the wait and the drain loop.
  c.running = false;
  WakeCollector();
  // The drain tests the running flag between records, so this waits for
  // the record in hand only.
  if (c.collector.joinable()) c.collector.join();
  // After the join no drain runs, so the open files are flushed and closed here with no other
  // writer.
  FlushAll(c);
  CloseOpenFiles(c.open);
  SaveRegistryKey(c.timesync);
  // The channel goes last, after the files whose records came from it.
  c.server.reset();
  JX_INFO("Exit");
}

void ProcessJournixMessages() {
  Core& c = C();
  if (!c.server) return;
  // The session folder is read again for each drain, so a change in Options applies from the next
  // drain.
  c.sessionDir = GetSessionDir();
  TakenRecord r;
  c.lastFlush = std::chrono::steady_clock::now();
  for (uint32_t taken = 0; c.running; ++taken) {
    // Once the channel is empty, losses from slots that sent no later record are reported. Files
    // are then flushed and the base time resynced, and the server may close itself when no client
    // is live.
    if (!c.server->TakeNextRecord(r)) {
      // Losses of clients that wrote nothing since (or have gone).
      for (uint32_t i = 0; i < kSlotCount && c.running; ++i) {
        DroppedRecords d;
        if (c.server->TakeDropped(i, d)) ReportDropped(c, i, d);
      }
      FlushAll(c);
      c.server->ResyncBaseTime();
      if (c.autoClose && CountLiveClients() == 0 && c.postClose) c.postClose();
      break;
    }
    const uint32_t index = qx::ReadLE<uint32_t>(r.bytes, rec::kSlot);
    // Closed and attribute records leave the remembered thread and module alone, so ReportDropped
    // uses those of the last ordinary record.
    if (index < kSlotCount && r.view.type != kClosed && (r.view.type < kProcessAttr || r.view.type > kModuleAttr)) {
      c.lastThread[index] = r.view.threadId;
      c.lastModule[index] = r.view.moduleOffset;
    }
    // Losses are reported before the record that follows them, so the warning line sits where the
    // gap is.
    if (r.dropped.count && index < kSlotCount) ReportDropped(c, index, r.dropped);
    HandleRecord(c, r);
    // A drain that lasts (a steady stream) still gets its lines to disk.
    if (taken % 256 == 255 && std::chrono::steady_clock::now() - c.lastFlush > kPendingAge) FlushAll(c);
  }
  FlushAll(c);
  CloseOpenFiles(c.open);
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
    // In-use slots count when their process lives, and the overflow slot counts without a process
    // check.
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
    // An empty field makes each client's next record form a new session name.
    if (!sl.empty() && LoadShared32(sl.data() + slot::kState) != 0)
      SetSlotString(c.server->Area(), *g, i, slot::kSessionCap, slot::kSessionOff, "");
  }
}

// Returns 1 or 0 for whether the pid's slot has a description, and -1 when no in-use slot has that
// pid or there is no channel.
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
      // Only the first slot of the foreground process is toggled. Opening stores the cut
      // description; closing reads the old one for the box. Either way the session field is
      // cleared, so a new session file begins.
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
