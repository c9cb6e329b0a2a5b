/*
 * Implements the installer entry points declared in journix_installer.h by writing values into the
 * logging system's registry keys through qx::reg. Client settings go under the clients key in
 * LocalMachine, found through OpenClient. The .NET, internal-logging and timesync options go under
 * the server key in CurrentUser, and the installation path goes under the server key in
 * LocalMachine and into each event source. The void entry points simply return when a name is null
 * or a key will not open. The int32_t ones turn a Status into a Win32 code with Win32, and
 * FirstError keeps the first failure while the remaining writes still run.
 */
#include "setup/journixinstaller/journix_installer.h"

#include <cstring>
#include <string>

#include "platform/registry/registry.h"
#include "platform/registry/shared_names.h"

using qx::reg::Hive;
using qx::reg::Key;
using qx::reg::Status;
namespace regname = qx::reg::names;

namespace {

// Win32 codes returned by the int32_t entry points; Win32 maps a Status onto all of these except
// kErrorInvalidParameter, which only SetInstallationPath returns, for a null path.
constexpr int32_t kErrorSuccess = 0;
constexpr int32_t kErrorFileNotFound = 2;
constexpr int32_t kErrorAccessDenied = 5;
constexpr int32_t kErrorInvalidData = 13;
constexpr int32_t kErrorInvalidParameter = 87;
constexpr int32_t kErrorKeyDeleted = 1018;
constexpr int32_t kErrorWriteFault = 29;

// Any status not listed here falls back to kErrorWriteFault.
int32_t Win32(Status s) {
  switch (s) {
    case Status::Ok: return kErrorSuccess;
    case Status::NotFound: return kErrorFileNotFound;
    case Status::AccessDenied: return kErrorAccessDenied;
    case Status::WrongType: return kErrorInvalidData;
    case Status::KeyDeleted: return kErrorKeyDeleted;
    default: return kErrorWriteFault;
  }
}

// The first failure is the one reported.
struct FirstError {
  int32_t code = kErrorSuccess;
  // Only the first non-Ok status is kept, and later ones never overwrite it, so Note can be called
  // on every step. For example, NotFound then AccessDenied still reports 2.
  void Note(Status s) {
    if (code == kErrorSuccess && s != Status::Ok) code = Win32(s);
  }
};

// Opens the clients key under LocalMachine and then clientName beneath it, both with the true
// flag. Returns false when either step fails, and the callers then write nothing.
[[nodiscard]] bool OpenClient(const char* clientName, Key& out) {
  Key clients;
  if (Key::Open(Hive::LocalMachine, regname::kJournixClientsKey, clients, true) != Status::Ok) return false;
  return clients.OpenSubKey(clientName, out, true) == Status::Ok;
}

// Copies the bytes of s up to its NUL and adds one zero byte only when terminator is set, so "ab"
// gives 2 or 3 data bytes.
qx::reg::Value StringValue(uint32_t type, const char* s, bool terminator) {
  qx::reg::Value v{type, {}};
  v.data.assign(s, s + std::strlen(s));
  if (terminator) v.data.push_back(0);
  return v;
}

}  // namespace

extern "C" {

// This entry point has no result, so a null name, a missing client or a failed write all just
// leave the value unchanged.
void AddAppToProject(const char* projectName, const char* clientName) {
  if (!projectName || !clientName) return;
  Key client;
  if (!OpenClient(clientName, client)) return;
  client.Set(regname::kProjectName, StringValue(qx::reg::REG_SZ, projectName, true));
}

void SetClientRegistryLoggingAtStartup(const char* clientName, int32_t enable) {
  if (!clientName) return;
  Key client;
  if (!OpenClient(clientName, client)) return;
  // The int32_t is stored bit for bit as a DWORD, so -1 becomes 0xFFFFFFFF.
  client.SetDword(regname::kEnableRegistryLoggingAtStartup, static_cast<uint32_t>(enable));
}

// The last parameter is not used, and the result of every write is dropped.
void SetClientSettings(const char* clientName, int32_t autostartServer, int32_t enableLogging,
                       int32_t sendReportPerModule, int32_t sessionPerModule, int32_t sessionPerThread,
                       const char* applicationPath, int32_t) {
  if (!clientName) return;
  Key client;
  if (!OpenClient(clientName, client)) return;
  // Without its terminating zero, as the logging client stores it.
  if (applicationPath) client.Set(regname::kApplicationPath, StringValue(qx::reg::REG_SZ, applicationPath, false));
  client.SetDword(regname::kAutostartJournixServer, static_cast<uint32_t>(autostartServer));
  client.SetDword(regname::kEnableLogging, static_cast<uint32_t>(enableLogging));
  client.SetDword(regname::kSendReportPerModule, static_cast<uint32_t>(sendReportPerModule));
  client.SetDword(regname::kSessionPerModule, static_cast<uint32_t>(sessionPerModule));
  client.SetDword(regname::kSessionPerThread, static_cast<uint32_t>(sessionPerThread));
}

void SetDotNETOptionsVisible(int32_t visible) {
  Key k;
  // Unlike the client settings, this goes under CurrentUser; a failed open is ignored.
  if (Key::Open(Hive::CurrentUser, regname::kJournixServerKey, k, true) != Status::Ok) return;
  k.SetDword(regname::kNetOptionsVisible, static_cast<uint32_t>(visible));
}

int32_t SetInternalLogging(int32_t enabled) {
  Key k;
  Status s = Key::Open(Hive::CurrentUser, regname::kJournixServerKey, k, true);
  // If the server key cannot be opened, the open's code is returned; otherwise the code of the
  // single write.
  if (s != Status::Ok) return Win32(s);
  return Win32(k.SetDword(regname::kInternalLoggingEnabled, static_cast<uint32_t>(enabled)));
}

int32_t SetTimesyncOptions(int32_t overwrite, int32_t enableTimesync, int32_t timesyncSilent,
                           int32_t timesyncImportant, int32_t timesyncCorrectPCClock) {
  Key k;
  Status s = Key::Open(Hive::CurrentUser, regname::kJournixServerKey, k, true);
  if (s != Status::Ok) return Win32(s);
  const std::pair<const char*, int32_t> values[] = {{regname::kEnableTimesync, enableTimesync},
                                                    {regname::kTimesyncSilent, timesyncSilent},
                                                    {regname::kTimesyncImportant, timesyncImportant},
                                                    {regname::kTimesyncCorrectPcClock, timesyncCorrectPCClock}};
  FirstError err;
  for (const auto& [name, v] : values) {
    uint32_t old = 0;
    // With overwrite 0, a value that already reads back as a DWORD is left as it is. A value whose
    // GetDword fails for any reason, missing or of another type, is written.
    if (overwrite == 0 && k.GetDword(name, old) == Status::Ok) continue;
    err.Note(k.SetDword(name, static_cast<uint32_t>(v)));
  }
  return err.code;
}

int32_t SetInstallationPath(const char* path) {
  if (!path) return kErrorInvalidParameter;
  FirstError err;
  Key server;
  Status s = Key::Open(Hive::LocalMachine, regname::kJournixServerKey, server, true);
  // A failure on the server key is noted but does not stop the event-source part.
  err.Note(s);
  if (s == Status::Ok) err.Note(server.Set(regname::kInstallationPath, StringValue(qx::reg::REG_SZ, path, true)));
  Key events;
  s = Key::Open(Hive::LocalMachine, regname::kEventLogKey, events);
  // Without the event log key no source can be updated, so the earlier failure is returned if
  // there was one, otherwise this open's code.
  if (s != Status::Ok) return err.code != kErrorSuccess ? err.code : Win32(s);
  // A source that will not open is noted and skipped. Each one that opens gets the path as an
  // expandable string and the types value.
  for (const char* source : regname::kEventSources) {
    Key src;
    s = events.OpenSubKey(source, src, true);
    err.Note(s);
    if (s != Status::Ok) continue;
    err.Note(src.Set(regname::kEventMessageFile, StringValue(qx::reg::REG_EXPAND_SZ, path, true)));
    err.Note(src.SetDword(regname::kTypesSupported, 7));
  }
  return err.code;
}

}  // extern "C"
