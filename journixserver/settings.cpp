#include "journixserver/settings.h"

#include <pwd.h>
#include <unistd.h>

#include <new>

#include "journixserver/internal_log.h"
#include "journixserver/timesync.h"
#include "platform/common/paths.h"
#include "platform/registry/registry.h"

using qx::reg::Hive;
using qx::reg::Key;
using qx::reg::Status;

namespace jx {
namespace {

struct Keys {
  Key user, machine, clients, timeserver;
  bool timeserverCreated = false;
} g_keys;

void ReadDword(const Key& k, const char* name, uint32_t& v) {
  uint32_t x;
  if (k.GetDword(name, x) == Status::Ok) v = x;
}
void ReadDword(const Key& k, const char* name, std::atomic<uint32_t>& v) {
  uint32_t x;
  if (k.GetDword(name, x) == Status::Ok) v = x;
}
void ReadBool(const Key& k, const char* name, uint32_t& v) {
  uint32_t x;
  if (k.GetDword(name, x) == Status::Ok) v = x ? 1 : 0;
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

std::string WithSlash(std::string s) {
  if (s.empty() || (s.back() != '/' && s.back() != '\\')) s += '/';
  return s;
}

std::string UserName() {
  passwd pw{}, *res = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_name) return std::string(res->pw_name).substr(0, 256);
  return std::to_string(getuid());
}

}  // namespace

ServerSettings& Settings() {
  static ServerSettings* s = new ServerSettings;  // read by the collector up to exit
  return *s;
}

std::string GetDefaultRoot() { return WithSlash(qx::paths::StateHome()); }

std::string GetSessionDir() {
  ServerSettings& s = Settings();
  std::string dir;
  if (s.directory.empty()) s.directory = GetDefaultRoot();
  if (s.rootDirectory.empty()) s.rootDirectory = GetDefaultRoot() + "Journix/";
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

void InitCoreRegistryKeys(CTimesyncServer* timesync) {
  JX_INFO("Enter");
  ServerSettings& s = Settings();
  // Every value starts from its default, also when the settings are read again.
  s.~ServerSettings();
  new (&s) ServerSettings;
  s.directory = GetDefaultRoot();
  s.rootDirectory = GetDefaultRoot() + "Journix/";
  Key::Open(Hive::CurrentUser, kServerKey, g_keys.user, true);
  Key::Open(Hive::LocalMachine, kServerKey, g_keys.machine, true);
  Key::Open(Hive::LocalMachine, kClientsKey, g_keys.clients, true);
  g_keys.timeserverCreated = false;
  Key::Open(Hive::CurrentUser, kTimeserverKey, g_keys.timeserver, true, &g_keys.timeserverCreated);

  if (g_keys.machine.IsOpen()) {
    g_keys.machine.SetString("Installation Path", qx::paths::ProgramPath());
    uint32_t created;
    if (g_keys.machine.GetDword("Event Registry Settings Created", created) != Status::Ok) {
      Key events;
      if (Key::Open(Hive::LocalMachine, "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application", events, true) ==
          Status::Ok) {
        for (const char* src : {"ZoJournixBase", "ZoJournixClient", "ZoJournixServer", "JournixServer.exe"}) {
          Key k;
          if (events.OpenSubKey(src, k, true) != Status::Ok) continue;
          k.SetExpandString("EventMessageFile", qx::paths::ProgramPath());
          k.SetDword("TypesSupported", 7);
        }
        g_keys.machine.SetDword("Event Registry Settings Created", 1);
      }
    }
  }

  const Key& u = g_keys.user;
  ReadText(u, "Support SMTP server address", s.supportSmtp, 256);
  ReadText(u, "Support to e-mail address", s.supportTo, 256);
  ReadText(u, "Support from e-mail address", s.supportFrom, 256);
  ReadText(u, "Support message subject", s.supportSubject, 256);
  ReadText(u, "Support message text", s.supportText, 1000);
  ReadText(u, "Text editor", s.textEditor, 261);
  ReadDword(u, "New session hot key", s.newSessionHotKey);
  ReadDword(u, "Store log files at", s.storeLogFilesAt);
  ReadText(u, "Directory", s.directory, 261, true);
  ReadText(u, "Save As Directory", s.saveAsDirectory, 261);
  ReadText(u, "Root directory", s.rootDirectory, 261, true);
  ReadDword(u, "Sub folder for each program", s.subFolderForEachProgram);
  ReadDword(u, "Space for logging (MB)", s.spaceForLoggingMB);
  ReadDword(u, "When exceeded", s.whenExceeded);
  ReadDword(u, "Display warning message", s.displayWarningMessage);
  ReadDword(u, "Enable Delete Log Files Older Than", s.enableDeleteOlderThan);
  ReadDword(u, "Delete Log Files Older Than", s.deleteOlderThanDays);
  if (u.GetDword(".NET Options Visible", s.netOptionsVisible) != Status::Ok) {
    s.netOptionsVisible = 0;
    g_keys.user.SetDword(".NET Options Visible", 0);
  }
  ReadDword(u, ".NET profile all namespaces", s.netProfileAll);
  std::vector<std::string> list;
  if (u.GetMultiString(".NET namespaces to profile", list) == Status::Ok) s.netProfile = list;
  if (u.GetMultiString(".NET namespaces to not profile", list) == Status::Ok) s.netNotProfile = list;
  ReadText(u, ".NET Profiling Last Application", s.netLastApplication, 260);
  ReadDword(u, "Report", s.report);
  ReadDword(u, "Limit Report By Size", s.limitReportBySize);
  ReadDword(u, "Enable Timesync", s.enableTimesync);
  ReadDword(u, "Timesync Silent", s.timesyncSilent);
  ReadDword(u, "Timesync Important", s.timesyncImportant);
  ReadDword(u, "Timesync Correct PC Clock", s.timesyncCorrectClock);
  ReadText(u, "Timesync Last Correct Time", s.timesyncLastCorrectTime, 30);
  {
    qx::reg::Value v;
    if (u.Get("Internal Logging Enabled", v) == Status::Ok) {
      uint32_t x = 0;
      for (size_t i = 0; i < v.data.size() && i < 4; ++i) x |= uint32_t(v.data[i]) << (8 * i);
      s.internalLoggingEnabled = x;  // any type is taken
    } else {
      s.internalLoggingEnabled = 0;
      g_keys.user.SetDword("Internal Logging Enabled", 0);
    }
  }
  ReadDword(g_keys.machine, "Disable Journix", s.disableJournix);
  ReadDword(u, "Hide Tray Icon", s.hideTrayIcon);
  ReadDword(u, "Include Log Files", s.includeLogFiles);
  ReadDword(u, "Zip Log Session Files", s.zipLogSessionFiles);
  ReadDword(u, "Show Message Before Send", s.showMessageBeforeSend);
  ReadDword(u, "Always on Top", s.alwaysOnTop);
  ReadDword(g_keys.machine, "Modes", s.modes);
  ReadBool(u, "Review PC Info", s.reviewPcInfo);
  ReadBool(u, "Don't attach PC Info", s.dontAttachPcInfo);
  ReadBool(u, "Run feature available", s.runFeatureAvailable);
  ReadText(u, "ReplyTo Address", s.replyToAddress, 260);
  ReadText(u, "Default Application", s.defaultApplication, 261);
  ReadText(g_keys.machine, "Upload URL", s.uploadUrl, 2049, true);

  if (timesync) {
    if (g_keys.timeserverCreated) {
      timesync->LoadDefaultTimeServers();
      for (const auto& name : timesync->Servers()) g_keys.timeserver.Set(name, qx::reg::Value{qx::reg::REG_NONE, {}});
      g_keys.timeserver.SetDword("", 0);
      timesync->SetIndex(0);
    } else {
      std::vector<std::string> names;
      g_keys.timeserver.EnumValues(names);
      for (const auto& n : names) {
        if (n.empty() || timesync->Servers().size() >= 128) continue;
        timesync->AddTimeServer(n.substr(0, 128));
      }
      uint32_t index = 0;
      g_keys.timeserver.GetDword("", index);
      const int i = static_cast<int>(index);
      timesync->SetIndex(i < 0 || i >= static_cast<int>(timesync->Servers().size()) ? 0 : i);
    }
  }
  JX_INFO("Exit");
}

void SaveRegistryKey(CTimesyncServer* timesync) {
  JX_INFO("Enter");
  ServerSettings& s = Settings();
  Key& u = g_keys.user;
  if (u.IsOpen()) {
    u.SetString("Support SMTP server address", s.supportSmtp);
    u.SetString("Support to e-mail address", s.supportTo);
    u.SetString("Support from e-mail address", s.supportFrom);
    u.SetString("Support message subject", s.supportSubject);
    u.SetString("Support message text", s.supportText);
    u.SetString("Text editor", s.textEditor);
    u.SetDword("New session hot key", s.newSessionHotKey);
    u.SetDword("Store log files at", s.storeLogFilesAt);
    u.SetString("Directory", s.directory);
    u.SetString("Save As Directory", s.saveAsDirectory);
    u.SetString("Root directory", s.rootDirectory);
    u.SetDword("Sub folder for each program", s.subFolderForEachProgram);
    u.SetDword("Space for logging (MB)", s.spaceForLoggingMB);
    u.SetDword("When exceeded", s.whenExceeded);
    u.SetDword("Display warning message", s.displayWarningMessage);
    u.SetDword("Enable Delete Log Files Older Than", s.enableDeleteOlderThan);
    u.SetDword("Delete Log Files Older Than", s.deleteOlderThanDays);
    u.SetDword(".NET profile all namespaces", s.netProfileAll);
    u.SetMultiString(".NET namespaces to profile", s.netProfile);
    u.SetMultiString(".NET namespaces to not profile", s.netNotProfile);
    u.SetString(".NET Profiling Last Application", s.netLastApplication);
    u.SetDword("Report", s.report);
    u.SetDword("Limit Report By Size", s.limitReportBySize);
    u.SetDword("Enable Timesync", s.enableTimesync);
    u.SetDword("Timesync Silent", s.timesyncSilent);
    u.SetDword("Timesync Important", s.timesyncImportant);
    u.SetDword("Timesync Correct PC Clock", s.timesyncCorrectClock);
    u.SetString("Timesync Last Correct Time", s.timesyncLastCorrectTime);
    u.SetDword("Hide Tray Icon", s.hideTrayIcon);
    u.SetDword("Include Log Files", s.includeLogFiles);
    u.SetDword("Zip Log Session Files", s.zipLogSessionFiles);
    u.SetDword("Show Message Before Send", s.showMessageBeforeSend);
    u.SetDword("Always on Top", s.alwaysOnTop);
    u.SetDword("Review PC Info", s.reviewPcInfo ? 1 : 0);
    u.SetDword("Don't attach PC Info", s.dontAttachPcInfo ? 1 : 0);
    u.SetDword("Run feature available", s.runFeatureAvailable ? 1 : 0);
    u.SetString("ReplyTo Address", s.replyToAddress);
    u.SetString("Default Application", s.defaultApplication);
  }
  if (timesync && g_keys.timeserver.IsOpen()) g_keys.timeserver.SetDword("", static_cast<uint32_t>(timesync->Index()));
  if (g_keys.machine.IsOpen()) {
    g_keys.machine.SetDword("Modes", s.modes);
    g_keys.machine.SetDword("Disable Journix", s.disableJournix);
  }
  JX_INFO("Exit");
}

void RegCloseAllKeys() { g_keys = Keys{}; }

bool GetClientSettings(const std::string& name, ClientSettings& out) {
  JX_INFO("Enter");
  Key clients, own;
  if (Key::Open(Hive::LocalMachine, kClientsKey, clients) != Status::Ok || clients.OpenSubKey(name, own) != Status::Ok) {
    JX_INFO("Exit with false");
    return false;
  }
  out = ClientSettings{};
  auto read = [&](const Key& k) {
    ReadDword(k, "Enable Logging", out.enableLogging);
    ReadDword(k, "Session Per Thread", out.sessionPerThread);
    ReadDword(k, "Session Per Module", out.sessionPerModule);
    ReadDword(k, "Send Report Per Module", out.sendReportPerModule);
    ReadDword(k, "Autostart Journix Server", out.autostartJournixServer);
  };
  std::string project;
  ReadText(own, "Project Name", project, 260);
  read(own);
  Key proj;
  if (!project.empty() && clients.OpenSubKey(project, proj) == Status::Ok) read(proj);
  JX_INFO("Exit with true");
  return true;
}

}  // namespace jx
