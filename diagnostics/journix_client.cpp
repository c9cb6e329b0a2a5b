/*
 * Connects one process to the shared logging channel. The constructor reads the program's registry
 * settings and fills in any that are missing, may start the server, and registers the process in a
 * slot of the shared area. Register picks a slot under the registration mutex and publishes the
 * loaded modules into that slot's table. Log calls then build records with a common header: sizes,
 * slot, a time stamp relative to the slot's start counter, thread and main module. Unregister
 * lowers the slot's registration count and writes a close record when the count reaches zero. The
 * record builders return nothing until Register has set opened_ and slot_, and AppendFallback
 * takes the lines when the channel is refused.
 */
#include "diagnostics/journix_client.h"

#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstring>

#include "diagnostics/event_log.h"
#include "platform/common/bytes.h"
#include "platform/common/paths.h"
#include "platform/common/programs.h"
#include "platform/common/text.h"
#include "platform/process/process.h"
#include "platform/timer/clock.h"

using namespace journix;
using qx::reg::Hive;
using qx::reg::Key;
using qx::reg::Status;
namespace regname = qx::reg::names;

namespace {

// The value is never read. Only the variable's location matters: it lies in this module's data, so
// its address falls inside this module's load span, and CollectModule uses that address to pick
// the main module.
int g_clientData;  // its address finds the module that holds the client

// Returns everything before the last '/'. "/usr/bin/app" gives "/usr/bin", while both "app" and
// "/app" give "".
std::string FolderOf(const std::string& path) {
  auto pos = path.find_last_of('/');
  return pos == std::string::npos ? std::string() : path.substr(0, pos);
}

// Returns the part after the last '/'. A path without a slash is returned whole, and a path ending
// in '/' gives "".
std::string FileOf(const std::string& path) {
  auto pos = path.find_last_of('/');
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

// Reads a DWORD; writes `def` when it is missing or not a DWORD.
uint32_t DwordOrDefault(Key& key, const char* name, uint32_t def) {
  // The default is returned as well as written, so the key ends up holding the value the caller
  // acts on. SetDword's result is ignored, so a key that cannot be written still yields `def`.
  uint32_t v = 0;
  if (key.GetDword(name, v) == Status::Ok) return v;
  key.SetDword(name, def);
  return def;
}

// Passed through dl_iterate_phdr. `target` is the address to locate and `modules` collects every
// module with its full base. `main` indexes the module chosen as holding `target`, and stays -1
// until one does.
struct ModuleScan {
  uintptr_t target;
  std::vector<std::pair<ModuleEntry, uintptr_t>> modules;  // entry, full base
  int main = -1;
};

// The module's extent runs from the lowest start to the highest end over its PT_LOAD segments,
// each shifted by dlpi_addr. Returning 0 makes dl_iterate_phdr go on to every module.
int CollectModule(dl_phdr_info* info, size_t, void* arg) {
  auto* scan = static_cast<ModuleScan*>(arg);
  uintptr_t lo = UINTPTR_MAX, hi = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    lo = std::min<uintptr_t>(lo, info->dlpi_addr + ph.p_vaddr);
    hi = std::max<uintptr_t>(hi, info->dlpi_addr + ph.p_vaddr + ph.p_memsz);
  }
  // A module with no PT_LOAD segment leaves lo at UINTPTR_MAX and hi at 0, so it is skipped.
  if (lo >= hi) return 0;
  std::string path = info->dlpi_name ? info->dlpi_name : "";
  // dl_iterate_phdr reports the main executable with an empty name, so its path comes from the
  // process instead.
  if (path.empty()) path = qx::paths::ProgramPath();  // the program itself
  ModuleEntry m;
  m.handle = static_cast<uint32_t>(lo);  // low 32 bits of the base address
  // The entry holds 32 bits, so an extent above 4 GiB is clamped to UINT32_MAX.
  m.size = static_cast<uint32_t>(std::min<uintptr_t>(hi - lo, UINT32_MAX));
  m.name = FileOf(path);
  m.folder = FolderOf(path);
  // When several spans contain the target, the one with the highest base wins. The comparison uses
  // the full base kept in `.second`, not the truncated handle.
  if (scan->target >= lo && scan->target < hi &&
      (scan->main < 0 || lo > scan->modules[static_cast<size_t>(scan->main)].second))
    scan->main = static_cast<int>(scan->modules.size());
  scan->modules.emplace_back(std::move(m), lo);
  return 0;
}

uint32_t CurrentTid() { return CurrentThreadId(); }

}  // namespace

// Both the constructor (to recognise the server process) and NamedServer (to map a configured path
// to the local file) use this name.
std::string CZoJournixClient::ServerProgramFile() { return qx::programs::LinuxFileName("JournixServer.exe"); }

void CZoJournixClient::Report(const char* message) const {
  ReportToEventLog("ZoJournixClient", message, kEventError);
}

CZoJournixClient::CZoJournixClient(const std::string& programPath)
    : programPath_(programPath), programFile_(FileOf(programPath)), programFolder_(FolderOf(programPath)) {
  std::string fallback = qx::paths::Join(qx::paths::StateHome(), programFile_ + "_log.txt");
  // The path is kept in a fixed array so AppendFallback needs no allocation. A path of 4096 bytes
  // or more leaves the array empty, and that turns the fallback file off.
  if (fallback.size() < sizeof fallbackPath_) std::memcpy(fallbackPath_, fallback.c_str(), fallback.size() + 1);

  // Registering a component and the server itself never log through the channel.
  if (programFile_ == "regsvr32.exe" || programFile_ == ServerProgramFile()) {
    // Register is never called for these programs, so the channel is never opened and every record
    // builder returns 0.
    inert_ = true;
    loggingEnabled_ = false;
    return;
  }
  ReportToEventLog("ZoJournixClient", "Initialising CZoJournixClient", kEventInformation);

  Key server;
  // If the server key cannot be opened, systemDisabled_ keeps its false default and registration
  // still goes ahead.
  if (Key::Open(Hive::LocalMachine, kServerKey, server, true) != Status::Ok) {
    Report("Failed creating server registry key in CZoJournixClient()");
  } else {
    // The switch is written as 0 when missing, so a fresh system has it present and off.
    systemDisabled_ = DwordOrDefault(server, regname::kDisableJournix, 0) != 0;
  }

  if (!systemDisabled_) {
    opened_ = Register();
    // Objects planted by someone else are never used; the lines are kept
    // in the fallback file instead of being dropped.
    if (!opened_ && loggingEnabled_) {
      // ObjectsProblem's text explains why the channel's objects were rejected. An empty text
      // means Register failed for another reason, so refused_ stays false and nothing is diverted.
      refusal_ = qx::kernel::ObjectsProblem();
      refused_ = !refusal_.empty();
      if (refused_) (void)qx::paths::MakeDirs(qx::paths::StateHome(), 0700);  // the fallback file's own open reports a missing folder
    }
  } else {
    Key client;
    // With logging disabled system-wide the program never registers. It still records its folder
    // in the client key and takes loggingEnabled_ and the startup registry switch from that key.
    if (OpenClientKey(programFile_, client, nullptr, &projectApplied_, &project_, true) == Status::Ok) {
      loggingEnabled_ = DwordOrDefault(client, regname::kEnableLogging, 1) != 0;
      std::vector<uint8_t> folder(programFolder_.begin(), programFolder_.end());
      client.Set(regname::kApplicationPath, qx::reg::Value{qx::reg::REG_SZ, folder});
      registryLoggingAtStartup_ = DwordOrDefault(client, regname::kEnableRegistryLoggingAtStartup, 0) != 0;
    }
    (void)qx::paths::MakeDirs(qx::paths::StateHome(), 0700);  // the log file's own open reports a missing folder
  }
}

CZoJournixClient::~CZoJournixClient() {
  (void)Unregister();  // going away: an entry left behind is cleared by the server
  // Cleared after Unregister so any later LoggingEnabled() check through this object reads false.
  loggingEnabled_ = false;
}

// Opens the program's key under Clients, creating it when missing. If that key holds a non-empty
// Project Name, the key of that name under Clients is returned instead, so several programs can
// share one settings key. Each failure returns its status and, when `report` is set, also goes to
// the event log.
Status CZoJournixClient::OpenClientKey(const std::string& programFile, Key& out, Status* clientsStatus,
                                       bool* projectApplied, std::string* project, bool report) {
  auto fail = [&](const char* text, Status s) {
    if (report) ReportToEventLog("ZoJournixClient", text, kEventError);
    return s;
  };
  // Cleared first so that every failure path leaves it false.
  if (projectApplied) *projectApplied = false;
  Key clients;
  Status s = Key::Open(Hive::LocalMachine, kClientsKey, clients, true);
  if (clientsStatus) *clientsStatus = s;
  if (s != Status::Ok) return fail("Failed creating clients registry key", s);
  Key own;
  s = clients.OpenSubKey(programFile, own, true);
  if (s != Status::Ok) return fail("Failed creating client registry key", s);
  std::string name;
  if (own.GetString(regname::kProjectName, name) == Status::Ok) {
    // The stored name is read back through ReadFixedString with a limit of 259 bytes before it is
    // used as a key name.
    name = qx::ReadFixedString({reinterpret_cast<const uint8_t*>(name.data()), name.size()}, 0, 259);
    if (!name.empty()) {
      s = clients.OpenSubKey(name, out, true);
      if (s != Status::Ok) return fail("Failed creating per project client registry key", s);
      if (projectApplied) *projectApplied = true;
      if (project) *project = name;
      return Status::Ok;
    }
  }
  // An empty or unreadable Project Name falls back to the program's own key.
  out = own;
  return Status::Ok;
}

// Each switch gets its default written when missing. Autostart is off by default only for
// regsvr32.exe and aspnet_wp.exe. Logging defaults on, while per-thread and per-module sessions
// and startup registry logging default off.
void CZoJournixClient::ReadClientSettings(Key& client) {
  std::vector<uint8_t> folder(programFolder_.begin(), programFolder_.end());
  client.Set(regname::kApplicationPath, qx::reg::Value{qx::reg::REG_SZ, folder});  // no terminating zero
  const bool noAutostart = programFile_ == "regsvr32.exe" || programFile_ == "aspnet_wp.exe";
  autostart_ = DwordOrDefault(client, regname::kAutostartJournixServer, noAutostart ? 0 : 1) != 0;
  perThread_ = DwordOrDefault(client, regname::kSessionPerThread, 0) != 0;
  perModule_ = DwordOrDefault(client, regname::kSessionPerModule, 0) != 0;
  loggingEnabled_ = DwordOrDefault(client, regname::kEnableLogging, 1) != 0;
  registryLoggingAtStartup_ = DwordOrDefault(client, regname::kEnableRegistryLoggingAtStartup, 0) != 0;
}

// The order matters. The registry settings come first because they can turn logging off. Then the
// installation path is noted and the server is started, then the channel is opened, then a slot is
// chosen under the registration mutex. Every false return leaves the base channel closed.
bool CZoJournixClient::Register() {
  {
    Key clients, own;
    if (Key::Open(Hive::LocalMachine, kClientsKey, clients, true) != Status::Ok) {
      Report("Failed creating clients registry key");
    } else if (clients.OpenSubKey(programFile_, own, true) != Status::Ok) {
      Report("Failed creating client registry key");
    } else {
      // The version values go into the program's own key, never into the project key it may
      // redirect to.
      own.SetDword(regname::kJournixVersion, 3);
      own.SetDword(regname::kJournixVersionMinor, 3);
      Key client;
      if (OpenClientKey(programFile_, client, nullptr, &projectApplied_, &project_, true) == Status::Ok)
        ReadClientSettings(client);
    }
  }
  // This runs even with logging off, so any program that starts records the server's location.
  NoteInstallationPath();
  if (!loggingEnabled_) return false;
  if (autostart_) RunJournixServer();

  if (!CZoJournixBase::Open()) return false;
  // The lock is held across selection and initialisation, so two processes cannot claim the same
  // free slot. If the mutex is not acquired within kRegistrationWaitMs, Register gives up.
  CZoLogMutexLock lock(regMutex_.get(), kRegistrationWaitMs);
  if (!lock.Acquired()) {
    lock.Release();
    CZoJournixBase::Close();
    return false;
  }
  const Geometry* g = CheckedGeometry();
  if (!g) {
    lock.Release();
    CZoJournixBase::Close();
    return false;
  }
  auto a = Area();
  const uint32_t pid = static_cast<uint32_t>(getpid());
  auto field = [&](uint32_t i, size_t off) { return SlotStart(a, *g, i).data() + off; };
  auto u32 = [&](uint32_t i, size_t off) { return LoadShared32(field(i, off)); };
  auto put = [&](uint32_t i, size_t off, uint32_t v) { StoreShared32(field(i, off), v); };

  // There are three passes in priority order, and each is skipped once a slot is chosen. The first
  // takes a slot this pid already holds (state 1), the second a free slot (state 0), and the third
  // a slot whose owner process is gone.
  int chosen = -1;
  bool joined = false;
  for (uint32_t i = 0; i < kClientSlots && chosen < 0; ++i)
    if (u32(i, slot::kState) == 1 && u32(i, slot::kPid) == pid) {
      chosen = static_cast<int>(i);
      joined = true;
    }
  for (uint32_t i = 0; i < kClientSlots && chosen < 0; ++i)
    if (u32(i, slot::kState) == 0) {
      chosen = static_cast<int>(i);
      put(i, slot::kRegCount, 0);
    }
  for (uint32_t i = 0; i < kClientSlots && chosen < 0; ++i) {
    // kPending is read as signed, so a count below zero also counts as drained. A dead owner's
    // slot is reclaimed only after the server has taken its records.
    const int32_t pending = static_cast<int32_t>(u32(i, slot::kPending));
    // A reclaimed slot gets its tables and registration count emptied, so the dead process's
    // modules and thread names do not carry over.
    if (u32(i, slot::kState) == 1 && pending <= 0 && !qx::process::IsAlive(static_cast<pid_t>(u32(i, slot::kPid)))) {
      chosen = static_cast<int>(i);
      put(i, slot::kRegCount, 0);
      put(i, slot::kModuleCount, 0);
      put(i, slot::kModuleUsed, 0);
      put(i, slot::kThreadCount, 0);
      put(i, slot::kThreadUsed, 0);
    }
  }
  // When no slot qualifies, the process shares the overflow slot, which is named UNDEFINED and
  // carries pid 0.
  if (chosen < 0) chosen = static_cast<int>(kOverflowSlot);
  const uint32_t s = static_cast<uint32_t>(chosen);
  if (joined) {
    // Joining only raises the count. The slot's name, pid, tables and start time stay those of the
    // first registration.
    put(s, slot::kRegCount, u32(s, slot::kRegCount) + 1);
  } else {
    put(s, slot::kState, 1);
    put(s, slot::kRegCount, u32(s, slot::kRegCount) + 1);
    if (s == kOverflowSlot) {
      SetSlotString(a, *g, s, slot::kNameCap, slot::kNameOff, "UNDEFINED");
      SetSlotString(a, *g, s, slot::kFolderCap, slot::kFolderOff, "");
      put(s, slot::kPid, 0);
      SetSlotString(a, *g, s, slot::kProjectCap, slot::kProjectOff, "");
    } else {
      put(s, slot::kPid, pid);
      SetSlotString(a, *g, s, slot::kNameCap, slot::kNameOff, programFile_.substr(0, 255));
      SetSlotString(a, *g, s, slot::kFolderCap, slot::kFolderOff, programFolder_.substr(0, 260));
      SetSlotString(a, *g, s, slot::kProjectCap, slot::kProjectOff,
                    projectApplied_ ? project_.substr(0, 127) : std::string());
    }
  }
  // Only the registration that brings the count to 1 resets the slot. A free or reclaimed slot
  // goes 0 to 1 and is reset. A second process falling into the overflow slot takes it from 1 to 2
  // and keeps the existing start time and counters.
  if (u32(s, slot::kRegCount) == 1) {
    uint8_t* sl = field(s, 0);
    put(s, slot::kPending, 0);
    SetSlotString(a, *g, s, slot::kSessionCap, slot::kSessionOff, "");
    put(s, slot::kMessages, 0);
    put(s, slot::kErrors, 0);
    sl[slot::kDescPresent] = 0;
    sl[slot::kPerThread] = perThread_ ? 1 : 0;
    sl[slot::kPerModule] = perModule_ ? 1 : 0;
    qx::StoreLE<uint64_t>(sl + slot::kStartCounter, static_cast<uint64_t>(CounterNow()));
    StoreSystemTime(sl + slot::kStartTime, LocalTimeNow());
    put(s, slot::kModuleCount, 0);
    put(s, slot::kModuleUsed, 0);
    put(s, slot::kThreadCount, 0);
    put(s, slot::kThreadUsed, 0);
  }
  slot_ = chosen;
  frequency_ = Frequency();
  // The start counter is read back from the slot, so a joining client measures its time stamps
  // from the same origin as the slot's first registrant.
  startCounter_ = static_cast<int64_t>(qx::LoadLE<uint64_t>(field(s, slot::kStartCounter)));
  // This must run after slot_ is set, because RegisterModules returns at once while slot_ is
  // negative.
  RegisterModules();
  return true;
}

// The module containing g_clientData is added first, and its table offset becomes mainModule_,
// which FillHeader stamps into every record. AddModule returns the existing offset for a name and
// folder already present, so calling again or joining a slot adds no duplicates.
void CZoJournixClient::RegisterModules() {
  const Geometry* g = CheckedGeometry();
  if (!g || slot_ < 0) return;
  auto a = Area();
  const uint32_t s = static_cast<uint32_t>(slot_);
  auto table = ModuleTable(s);
  auto sl = SlotStart(a, *g, s);
  if (table.empty() || sl.empty()) return;
  ModuleScan scan{reinterpret_cast<uintptr_t>(&g_clientData), {}, -1};
  dl_iterate_phdr(CollectModule, &scan);
  auto add = [&](const ModuleEntry& m) {
    int64_t off = AddModule(table, sl.data() + slot::kModuleCount, sl.data() + slot::kModuleUsed, m);
    if (off < 0) Report("Modules buffer overflow");
    return off;
  };
  if (scan.main >= 0) {
    int64_t off = add(scan.modules[static_cast<size_t>(scan.main)].first);
    // If the main module cannot be added, mainModule_ keeps its previous value.
    if (off >= 0) mainModule_ = static_cast<uint32_t>(off);
  }
  for (size_t i = 0; i < scan.modules.size(); ++i)
    if (static_cast<int>(i) != scan.main) add(scan.modules[i].first);
}

void CZoJournixClient::NameThread(const char* fmt, va_list ap) {
  if (!opened_) return;
  // The slot's thread table is shared with the other registrants of the slot, so it is changed
  // only under the registration mutex.
  CZoLogMutexLock lock(regMutex_.get(), AccessWait());
  NoteWait(lock.Acquired());
  if (!lock.Acquired()) return;
  const Geometry* g = CheckedGeometry();
  if (!g || slot_ < 0) return;
  char name[256];
  // The name buffer is 256 bytes, so vsnprintf cuts longer names to 255 characters. A formatting
  // error leaves the name empty.
  int n = std::vsnprintf(name, sizeof name, fmt, ap);
  if (n < 0) name[0] = 0;
  auto table = ThreadTable(static_cast<uint32_t>(slot_));
  auto sl = SlotStart(Area(), *g, static_cast<uint32_t>(slot_));
  if (table.empty() || sl.empty()) return;
  if (!NameThreadInTable(table, sl.data() + slot::kThreadCount, sl.data() + slot::kThreadUsed, CurrentTid(), name))
    Report("Threads buffer overflow");
  // The buffer holds a record with empty text: the header plus its terminating zero. The name
  // itself travels in the thread table, not in the record.
  uint8_t buf[rec::kCommonHeader + 1] = {};
  size_t total = BuildTextRecord(buf, sizeof buf, 0);
  if (!total) return;
  qx::StoreLE<uint32_t>(buf + rec::kType, kThreadNamed);
  (void)Write({buf, total}, true);  // a record with no room is lost: logging never holds the program up
}

bool CZoJournixClient::Unregister() {
  if (opened_ && slot_ >= 0) {
    CZoLogMutexLock lock(regMutex_.get(), kRegistrationWaitMs);
    if (!lock.Acquired()) return false;
    uint8_t* pending = nullptr;
    if (const Geometry* g = CheckedGeometry()) {
      auto sl = SlotStart(Area(), *g, static_cast<uint32_t>(slot_));
      if (!sl.empty()) {
        const uint32_t count = LoadShared32(sl.data() + slot::kRegCount);
        // The count never goes below zero. A count of 2 going to 1 leaves the slot to the other
        // registrant, while 1 going to 0 writes the close record.
        const uint32_t left = count > 0 ? count - 1 : 0;
        StoreShared32(sl.data() + slot::kRegCount, left);
        if (left == 0) {
          uint8_t buf[rec::kCommonHeader + 1] = {};
          size_t total = BuildTextRecord(buf, sizeof buf, 0);
          if (total) {
            qx::StoreLE<uint32_t>(buf + rec::kType, kClosed);
            (void)Write({buf, total}, true);  // a record with no room is lost
          }
        }
        // The pending counter's address is kept so it can be polled after the mutex is released.
        pending = sl.data() + slot::kPending;
      }
    }
    // The mutex is released before the wait, so the server and other processes can use it for the
    // whole wait of up to kServerTakeOverWaitMs.
    lock.Release();
    // The channel lives only while a process holds it: a server this
    // client started may not have opened it yet, and the lines would go
    // with it. Wait, within limits, until the server has taken them.
    if (pending && serverPid_ > 0) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kServerTakeOverWaitMs);
      // The loop polls every 20 ms. It stops when nothing is pending, when the server this client
      // started has exited, or when the deadline passes.
      while (static_cast<int32_t>(LoadShared32(pending)) > 0 && qx::process::IsAlive(serverPid_) &&
             std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // This is reached also when the client never opened. Only a timed-out mutex returns false, and
  // that path leaves the channel open.
  opened_ = false;
  slot_ = -1;
  CZoJournixBase::Close();
  return true;
}

void CZoJournixClient::RunJournixServer() {
  bool existed = false;
  auto run = qx::kernel::NamedMutex::Create(kServerRunMutexName, false, &existed);
  if (!run) {
    Report("Failed creating server run mutex");
    return;
  }
  // The mutex already existing means another process created it, so no second server is started.
  if (existed) return;
  Key server;
  if (Key::Open(Hive::LocalMachine, kServerKey, server, true) != Status::Ok) {
    Report("Failed creating server registry key in RunJournixServer()");
    return;
  }
  const std::string named = NamedServer(server);
  if (named.empty()) return;
  // What the setting names now, not what it named when it was written.
  qx::Error why;
  const std::string path = qx::paths::TrustedProgram(named, &why);
  if (path.empty()) {
    Report(("The server " + named + " is not started: " + why.Message()).c_str());
    return;
  }
  qx::process::StartOptions opts;
  opts.detached = true;
  // serverPid_ is what Unregister waits on. On failure it stays negative, which turns that wait
  // off.
  serverPid_ = qx::process::Start({path, "-x"}, opts);
  if (serverPid_ < 0) Report("Failed creating server process");
}

// Reads a REG_SZ value of at most 260 bytes and strips one pair of surrounding quotes. It then
// maps a file named JournixServer.exe to ServerProgramFile() in the same folder. For example,
// "\"/opt/j/JournixServer.exe\"" becomes /opt/j joined with the local server name.
std::string CZoJournixClient::NamedServer(Key& server) {
  qx::reg::Value v;
  if (server.Get(regname::kInstallationPath, v) != Status::Ok || v.type != qx::reg::REG_SZ) return {};
  std::string path = qx::ReadFixedString(v.data, 0, std::min<size_t>(v.data.size(), 260));
  if (path.size() >= 2 && path.front() == '"' && path.back() == '"') path = path.substr(1, path.size() - 2);
  if (!path.empty() && qx::paths::BaseName(path) == "JournixServer.exe")
    path = qx::paths::Join(FolderOf(path), ServerProgramFile());
  return path;
}

void CZoJournixClient::NoteInstallationPath() {
  Key server;
  if (Key::Open(Hive::LocalMachine, kServerKey, server, true) != Status::Ok) return;
  const std::string named = NamedServer(server);
  // A named server that passes TrustedProgram is left as it is.
  if (!named.empty() && !qx::paths::TrustedProgram(named).empty()) return;
  // The installed programs share one folder with the server.
  const std::string candidate = qx::paths::Join(programFolder_, ServerProgramFile());
  // A candidate that fails the check never replaces the setting, even one that is missing or
  // rejected.
  if (qx::paths::TrustedProgram(candidate).empty()) return;
  server.SetString(regname::kInstallationPath, candidate);
}

// Writes every common-header field except the type, which each caller stores itself. The word at
// +44 is cleared.
void CZoJournixClient::FillHeader(uint8_t* buf, uint32_t headerSize, uint32_t total, bool textOffset) const {
  qx::StoreLE<uint32_t>(buf + rec::kHeaderSize, headerSize);
  qx::StoreLE<uint32_t>(buf + rec::kTotalSize, total);
  qx::StoreLE<uint32_t>(buf + rec::kSlot, static_cast<uint32_t>(slot_));
  qx::StoreLE<uint32_t>(buf + rec::kWord16, 0);
  qx::StoreLE<uint32_t>(buf + rec::kWord20, 0);
  const int64_t now = qx::timer::GetClock().NowNs();
  // With a known frequency, the clock's nanoseconds serve as the counter. With frequency 0 they
  // are reduced to milliseconds, which RecordTimeStamp then multiplies by 1000.
  const int64_t counter = frequency_ ? now : now / 1'000'000;
  qx::StoreLE<uint64_t>(buf + rec::kTime, static_cast<uint64_t>(RecordTimeStamp(frequency_, counter, startCounter_)));
  qx::StoreLE<uint32_t>(buf + rec::kThread, CurrentTid());
  qx::StoreLE<uint32_t>(buf + rec::kModule, mainModule_);
  // Registry records pass false because they carry their own string offsets after the long header.
  qx::StoreLE<uint32_t>(buf + rec::kText, textOffset ? headerSize : 0);
  qx::StoreLE<uint32_t>(buf + 44, 0);
}

// The text must already be in place after the 48-byte header. This call only writes the header and
// the terminator. With len 5 the total is 48 + 5 + 1 = 54, and a cap below 54 returns 0.
size_t CZoJournixClient::BuildTextRecord(uint8_t* buf, size_t cap, size_t len) const {
  if (!opened_ || slot_ < 0) return 0;
  const size_t total = rec::kCommonHeader + len + 1;
  if (total > cap) return 0;
  qx::StoreLE<uint32_t>(buf + rec::kType, 0);
  FillHeader(buf, rec::kCommonHeader, static_cast<uint32_t>(total), true);
  buf[rec::kCommonHeader + len] = 0;
  return total;
}

size_t CZoJournixClient::BuildExceptionRecord(uint8_t* buf, size_t cap) const {
  if (!opened_ || slot_ < 0 || cap < rec::kLongHeader) return 0;
  // The whole long header is zeroed, so the words after the common header stay 0.
  std::memset(buf, 0, rec::kLongHeader);
  qx::StoreLE<uint32_t>(buf + rec::kType, kException);
  FillHeader(buf, rec::kLongHeader, rec::kLongHeader, true);
  return rec::kLongHeader;
}

// Lays the four strings, each zero-terminated, one after another behind the 72-byte long header.
// It stores the value type at +48 and the string offsets at +52 to +64, where DecodeRecord looks
// for them. With rootName "HKLM", the key path starts at 72 + 5 = 77.
std::vector<uint8_t> CZoJournixClient::NewRegistryRecord(const std::string& rootName, const std::string& keyPath,
                                                         uint32_t valueType, const std::string& valueName,
                                                         const std::string& dataText) const {
  if (!opened_ || slot_ < 0) return {};
  std::vector<uint8_t> b(rec::kLongHeader);
  uint32_t offs[4];
  const std::string* strs[4] = {&rootName, &keyPath, &valueName, &dataText};
  for (int i = 0; i < 4; ++i) {
    offs[i] = static_cast<uint32_t>(b.size());
    b.insert(b.end(), strs[i]->begin(), strs[i]->end());
    b.push_back(0);
  }
  qx::StoreLE<uint32_t>(b.data() + rec::kType, kRegistryValue);
  FillHeader(b.data(), rec::kLongHeader, static_cast<uint32_t>(b.size()), false);
  qx::StoreLE<uint32_t>(b.data() + 48, valueType);
  for (int i = 0; i < 4; ++i) qx::StoreLE<uint32_t>(b.data() + 52 + 4 * i, offs[i]);
  return b;
}

void CZoJournixClient::AppendFallback(const char* text, size_t len) const {
  if (!fallbackPath_[0]) return;
  // Only open, writev and close are used on a preformatted path. O_NOFOLLOW makes the open fail on
  // a symbolic link at the file, and a new file gets mode 0600.
  int fd = open(fallbackPath_, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  // A failed open drops the line without any report.
  if (fd < 0) return;
  char crlf[2] = {'\r', '\n'};
  iovec iov[2] = {{const_cast<char*>(text), len}, {crlf, 2}};
  ssize_t ignored = writev(fd, iov, 2);  // one write, so lines of several processes stay whole
  (void)ignored;
  close(fd);
}
