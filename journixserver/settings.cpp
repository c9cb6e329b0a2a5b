/*
 * Loads the server's settings from the registry into the single process-wide ServerSettings and
 * writes them back, driven by the kSettings table. Each table row names a value, the key it lives
 * in and the member it fills. std::visit picks a ReadInto or WriteFrom overload by the member's
 * type. InitCoreRegistryKeys must run first: it opens the keys kept in g_keys, which
 * SaveRegistryKey reuses until RegCloseAllKeys drops them. It also records the installation path,
 * registers event sources once, loads the time server list, and derives the session folder from
 * the stored choice.
 */
#include "journixserver/settings.h"

#include <pwd.h>
#include <unistd.h>

#include <new>
#include <variant>

#include "diagnostics/event_log.h"
#include "journixserver/internal_log.h"
#include "journixserver/timesync.h"
#include "platform/common/paths.h"
#include "platform/registry/registry.h"

using qx::reg::Hive;
using qx::reg::Key;
using qx::reg::Status;
namespace regname = qx::reg::names;

namespace jx {
namespace {

// Keys stay open from InitCoreRegistryKeys until RegCloseAllKeys. timeserverCreated is set by the
// last open of the time server key and decides whether defaults are written there.
struct Keys {
  Key user, machine, clients, timeserver;
  bool timeserverCreated = false;
} g_keys;

// A missing value, or one that is not a DWORD, leaves v as it was.
void ReadDword(const Key& k, const char* name, uint32_t& v) {
  uint32_t x;
  if (k.GetDword(name, x) == Status::Ok) v = x;
}
// A text of at most cap-1 characters; the default stays when it is
// missing, not a string, or (with emptyIsDefault) empty.
void ReadText(const Key& k, const char* name, std::string& v, size_t cap, bool emptyIsDefault = false) {
  qx::reg::Value val;
  if (k.Get(name, val) != Status::Ok || val.type != qx::reg::REG_SZ) return;
  std::string s(val.data.begin(), val.data.end());
  s = s.substr(0, s.find('\0'));
  if (s.size() > cap - 1) s.resize(cap - 1);
  if (emptyIsDefault && s.empty()) return;
  v = s;
}

// Either slash counts as an ending, so "a\\" stays as it is, while "" becomes "/" and "a" becomes
// "a/".
std::string WithSlash(std::string s) {
  if (s.empty() || (s.back() != '/' && s.back() != '\\')) s += '/';
  return s;
}

// Falls back to the numeric uid when the password entry cannot be read, and caps a found name at
// 256 characters.
std::string UserName() {
  passwd pw{}, *res = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_name) return std::string(res->pw_name).substr(0, 256);
  return std::to_string(getuid());
}

// One stored setting: the value's name, the key it lives in, how it is
// stored, and the field that holds it. Its default is the field's initial
// value in ServerSettings. Values are written in the table's order.
enum class Store { User, Machine, MachineReadOnly };
enum class Kind {
  Number,         // DWORD as stored
  Flag,           // DWORD; any non-zero reads as 1, written as 0 or 1
  Text,           // REG_SZ of at most cap-1 characters
  TextOrDefault,  // as Text; an empty one keeps the default
  List,           // REG_MULTI_SZ
};
using U32 = uint32_t ServerSettings::*;
using SharedU32 = std::atomic<uint32_t> ServerSettings::*;
using Str = std::string ServerSettings::*;
using Strs = std::vector<std::string> ServerSettings::*;

// cap is used only by the string kinds. It is 0 for numbers and lists, which never read it.
struct Setting {
  const char* name;
  Store store;
  Kind kind;
  std::variant<U32, SharedU32, Str, Strs> field;
  size_t cap = 0;
};

using enum Store;
using enum Kind;
using S = ServerSettings;
// Rows are read and written in this order. A cap of 261 keeps at most 260 characters.
// MachineReadOnly rows are read from the machine key, but SaveRegistryKey never writes them.
const Setting kSettings[] = {
    {"Support SMTP server address", User, Text, &S::supportSmtp, 256},
    {"Support to e-mail address", User, Text, &S::supportTo, 256},
    {"Support from e-mail address", User, Text, &S::supportFrom, 256},
    {"Support message subject", User, Text, &S::supportSubject, 256},
    {"Support message text", User, Text, &S::supportText, 1000},
    {"Text editor", User, Text, &S::textEditor, 261},
    {"New session hot key", User, Number, &S::newSessionHotKey},
    {"Store log files at", User, Number, &S::storeLogFilesAt},
    {"Directory", User, TextOrDefault, &S::directory, 261},
    {"Save As Directory", User, Text, &S::saveAsDirectory, 261},
    {"Root directory", User, TextOrDefault, &S::rootDirectory, 261},
    {"Sub folder for each program", User, Number, &S::subFolderForEachProgram},
    {"Space for logging (MB)", User, Number, &S::spaceForLoggingMB},
    {"When exceeded", User, Number, &S::whenExceeded},
    {"Display warning message", User, Number, &S::displayWarningMessage},
    {"Enable Delete Log Files Older Than", User, Number, &S::enableDeleteOlderThan},
    {"Delete Log Files Older Than", User, Number, &S::deleteOlderThanDays},
    {".NET profile all namespaces", User, Number, &S::netProfileAll},
    {".NET namespaces to profile", User, List, &S::netProfile},
    {".NET namespaces to not profile", User, List, &S::netNotProfile},
    {".NET Profiling Last Application", User, Text, &S::netLastApplication, 260},
    {"Report", User, Number, &S::report},
    {"Limit Report By Size", User, Number, &S::limitReportBySize},
    {regname::kEnableTimesync, User, Number, &S::enableTimesync},
    {regname::kTimesyncSilent, User, Number, &S::timesyncSilent},
    {regname::kTimesyncImportant, User, Number, &S::timesyncImportant},
    {regname::kTimesyncCorrectPcClock, User, Number, &S::timesyncCorrectClock},
    {"Timesync Last Correct Time", User, Text, &S::timesyncLastCorrectTime, 30},
    {"Hide Tray Icon", User, Number, &S::hideTrayIcon},
    {"Include Log Files", User, Number, &S::includeLogFiles},
    {"Zip Log Session Files", User, Number, &S::zipLogSessionFiles},
    {"Show Message Before Send", User, Number, &S::showMessageBeforeSend},
    {"Always on Top", User, Number, &S::alwaysOnTop},
    {"Review PC Info", User, Flag, &S::reviewPcInfo},
    {"Don't attach PC Info", User, Flag, &S::dontAttachPcInfo},
    {"Run feature available", User, Flag, &S::runFeatureAvailable},
    {"ReplyTo Address", User, Text, &S::replyToAddress, 260},
    {"Default Application", User, Text, &S::defaultApplication, 261},
    {"Modes", Machine, Number, &S::modes},
    {regname::kDisableJournix, Machine, Number, &S::disableJournix},
    {"Upload URL", MachineReadOnly, TextOrDefault, &S::uploadUrl, 2049},
};

// A value that is missing or of another type leaves the field as it was.
void ReadInto(const Key& k, const Setting& row, uint32_t& v) {
  uint32_t x;
  // For a Flag any non-zero value is stored as 1, so 5 reads as 1. A Number keeps 5.
  if (k.GetDword(row.name, x) == Status::Ok) v = row.kind == Flag ? (x ? 1 : 0) : x;
}
// Starts from the current value, so a missing registry value leaves the atomic unchanged.
void ReadInto(const Key& k, const Setting& row, std::atomic<uint32_t>& v) {
  uint32_t x = v;
  ReadInto(k, row, x);
  v = x;
}
void ReadInto(const Key& k, const Setting& row, std::string& v) {
  ReadText(k, row.name, v, row.cap, row.kind == TextOrDefault);
}
// The list is replaced only when the value reads back, so defaults such as netNotProfile survive a
// missing value.
void ReadInto(const Key& k, const Setting& row, std::vector<std::string>& v) {
  std::vector<std::string> list;
  if (k.GetMultiString(row.name, list) == Status::Ok) v = list;
}

// Write statuses are not checked. A Flag field holding 5 is written as 1.
void WriteFrom(Key& k, const Setting& row, uint32_t v) { k.SetDword(row.name, row.kind == Flag ? (v ? 1 : 0) : v); }
void WriteFrom(Key& k, const Setting& row, const std::atomic<uint32_t>& v) { WriteFrom(k, row, v.load()); }
void WriteFrom(Key& k, const Setting& row, const std::string& v) { k.SetString(row.name, v); }
void WriteFrom(Key& k, const Setting& row, const std::vector<std::string>& v) { k.SetMultiString(row.name, v); }

}  // namespace

// The object is never deleted, so it is never destroyed during static destruction at exit.
ServerSettings& Settings() {
  static ServerSettings* s = new ServerSettings;  // read by the collector up to exit
  return *s;
}

std::string GetDefaultRoot() { return WithSlash(qx::paths::StateHome()); }

std::string DefaultRootDirectory() { return GetDefaultRoot() + "Journix/"; }

// Changes the settings as a side effect: empty directory fields get their defaults, and the chosen
// one gets its trailing slash. For example, storeLogFilesAt 2 with rootDirectory "/r" stores "/r/"
// and returns "/r/" + UserName() + "/LogSessions/".
std::string GetSessionDir() {
  ServerSettings& s = Settings();
  std::string dir;
  if (s.directory.empty()) s.directory = GetDefaultRoot();
  if (s.rootDirectory.empty()) s.rootDirectory = DefaultRootDirectory();
  switch (s.storeLogFilesAt) {
    case 1:
      s.directory = WithSlash(s.directory);
      dir = s.directory + "LogSessions";
      break;
    case 3:
      dir = WithSlash(qx::paths::PrivateTempDir()) + "LogSessions";
      break;
    default:  // 2, and values the options never offer
      s.rootDirectory = WithSlash(s.rootDirectory);
      dir = s.rootDirectory + UserName() + "/LogSessions";
      break;
  }
  return dir + "/";
}

namespace {
std::string g_installationPathRefusal;  // user-interface thread
}  // namespace

const std::string& InstallationPathRefusal() { return g_installationPathRefusal; }

void InitCoreRegistryKeys(CTimesyncServer* timesync) {
  JX_INFO("Enter");
  ServerSettings& s = Settings();
  // Every value starts from its default, also when the settings are read again.
  s.~ServerSettings();
  // The object is rebuilt in place rather than replaced, so references already taken from
  // Settings() stay valid.
  new (&s) ServerSettings;
  // These two defaults depend on the environment, so they are set here and not by member
  // initialisers.
  s.directory = GetDefaultRoot();
  s.rootDirectory = DefaultRootDirectory();
  // Open statuses are not checked here. A key that fails to open stays closed, and SaveRegistryKey
  // skips any closed key.
  Key::Open(Hive::CurrentUser, kServerKey, g_keys.user, true);
  Key::Open(Hive::LocalMachine, kServerKey, g_keys.machine, true);
  Key::Open(Hive::LocalMachine, kClientsKey, g_keys.clients, true);
  g_keys.timeserverCreated = false;
  Key::Open(Hive::CurrentUser, kTimeserverKey, g_keys.timeserver, true, &g_keys.timeserverCreated);

  if (g_keys.machine.IsOpen()) {
    // The clients start whatever this names: only a copy no other user can
    // change names itself; another one leaves the setting as it is.
    const std::string self = qx::paths::ProgramPath();
    qx::Error why;
    g_installationPathRefusal.clear();
    if (!qx::paths::TrustedProgram(self, &why).empty()) {
      g_keys.machine.SetString(regname::kInstallationPath, self);
    } else {
      g_installationPathRefusal = "Installation Path is not set to " + self + ": " + why.Message();
      journix::ReportToEventLog("JournixServer.exe", g_installationPathRefusal.c_str(), journix::kEventInformation);
    }
    uint32_t created;
    // The marker value makes the event source registration run once per machine. It is set only
    // after the event log key opens, even if some source subkeys failed and were skipped.
    if (g_keys.machine.GetDword("Event Registry Settings Created", created) != Status::Ok) {
      Key events;
      if (Key::Open(Hive::LocalMachine, regname::kEventLogKey, events, true) == Status::Ok) {
        for (const char* src : regname::kEventSources) {
          Key k;
          if (events.OpenSubKey(src, k, true) != Status::Ok) continue;
          k.SetExpandString(regname::kEventMessageFile, qx::paths::ProgramPath());
          k.SetDword(regname::kTypesSupported, 7);
        }
        g_keys.machine.SetDword("Event Registry Settings Created", 1);
      }
    }
  }

  // User rows come from the user key; Machine and MachineReadOnly rows come from the machine key.
  // The field's type picks the overload, and Kind then selects Flag normalisation or
  // empty-as-default.
  for (const Setting& row : kSettings) {
    const Key& k = row.store == Store::User ? g_keys.user : g_keys.machine;
    std::visit([&](auto field) { ReadInto(k, row, s.*field); }, row.field);
  }
  // Two values read beside the table: written as 0 when missing, never saved.
  if (g_keys.user.GetDword(regname::kNetOptionsVisible, s.netOptionsVisible) != Status::Ok) {
    s.netOptionsVisible = 0;
    g_keys.user.SetDword(regname::kNetOptionsVisible, 0);
  }
  {
    qx::reg::Value v;
    if (g_keys.user.Get(regname::kInternalLoggingEnabled, v) == Status::Ok) {
      uint32_t x = 0;
      // The first up to four bytes are taken little-endian, so data 01 00 00 00 gives 1 and a
      // two-byte 02 01 gives 0x102.
      for (size_t i = 0; i < v.data.size() && i < 4; ++i) x |= uint32_t(v.data[i]) << (8 * i);
      s.internalLoggingEnabled = x;  // any type is taken
    } else {
      s.internalLoggingEnabled = 0;
      g_keys.user.SetDword(regname::kInternalLoggingEnabled, 0);
    }
  }

  if (timesync) {
    // A newly created key is seeded with the default servers. Each server is stored as a value
    // name with empty REG_NONE data, and the chosen index goes into the unnamed value.
    if (g_keys.timeserverCreated) {
      timesync->LoadDefaultTimeServers();
      for (const auto& name : timesync->Servers()) g_keys.timeserver.Set(name, qx::reg::Value{qx::reg::REG_NONE, {}});
      g_keys.timeserver.SetDword("", 0);
      timesync->SetIndex(0);
    } else {
      std::vector<std::string> names;
      g_keys.timeserver.EnumValues(names);
      for (const auto& n : names) {
        // The empty name is the unnamed index value, not a server. At most 128 servers are taken,
        // each cut to 128 characters.
        if (n.empty() || timesync->Servers().size() >= 128) continue;
        timesync->AddTimeServer(n.substr(0, 128));
      }
      uint32_t index = 0;
      g_keys.timeserver.GetDword("", index);
      const int i = static_cast<int>(index);
      // An index outside the list falls back to 0. For example, 5 with three servers gives 0, and
      // 0xFFFFFFFF casts to -1 and also gives 0.
      timesync->SetIndex(i < 0 || i >= static_cast<int>(timesync->Servers().size()) ? 0 : i);
    }
  }
  JX_INFO("Exit");
}

// Writes user rows, then the time server index, then machine rows. Any key that is not open is
// skipped.
void SaveRegistryKey(CTimesyncServer* timesync) {
  JX_INFO("Enter");
  ServerSettings& s = Settings();
  auto save = [&](Store store, Key& k) {
    if (!k.IsOpen()) return;
    for (const Setting& row : kSettings)
      if (row.store == store) std::visit([&](auto field) { WriteFrom(k, row, s.*field); }, row.field);
  };
  save(Store::User, g_keys.user);
  if (timesync && g_keys.timeserver.IsOpen()) g_keys.timeserver.SetDword("", static_cast<uint32_t>(timesync->Index()));
  save(Store::Machine, g_keys.machine);
  JX_INFO("Exit");
}

// Assigning a fresh Keys drops every held key and clears timeserverCreated.
void RegCloseAllKeys() { g_keys = Keys{}; }

// Reads the client's own subkey first, then lets its project's subkey override any values it
// holds. On failure out is left untouched; otherwise it starts from the ClientSettings defaults.
// Both keys are opened without the flag the other opens pass.
bool GetClientSettings(const std::string& name, ClientSettings& out) {
  JX_INFO("Enter");
  Key clients, own;
  if (Key::Open(Hive::LocalMachine, kClientsKey, clients) != Status::Ok || clients.OpenSubKey(name, own) != Status::Ok) {
    JX_INFO("Exit with false");
    return false;
  }
  out = ClientSettings{};
  auto read = [&](const Key& k) {
    ReadDword(k, regname::kEnableLogging, out.enableLogging);
    ReadDword(k, regname::kSessionPerThread, out.sessionPerThread);
    ReadDword(k, regname::kSessionPerModule, out.sessionPerModule);
    ReadDword(k, regname::kSendReportPerModule, out.sendReportPerModule);
    ReadDword(k, regname::kAutostartJournixServer, out.autostartJournixServer);
  };
  std::string project;
  ReadText(own, regname::kProjectName, project, 260);
  read(own);
  Key proj;
  if (!project.empty() && clients.OpenSubKey(project, proj) == Status::Ok) read(proj);
  JX_INFO("Exit with true");
  return true;
}

}  // namespace jx
