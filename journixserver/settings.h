#pragma once
// The server's settings: per-user options under HKCU, machine-wide values
// under HKLM, mirrored in one process-wide object. Read once at start,
// written back by SaveRegistryKey.
#include <atomic>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "platform/registry/shared_names.h"

class CTimesyncServer;

namespace jx {

// Defaults the settings start with and the options' Default button gives
// back: one value each, so the two cannot disagree.
inline constexpr uint32_t kDefaultNewSessionHotKey = 0x553;  // Shift+Alt+S
inline constexpr uint32_t kDefaultSpaceForLoggingMB = 5;
inline constexpr uint32_t kDefaultDeleteOlderThanDays = 7;
inline constexpr const char* kDefaultTextEditor = "notepad";
inline constexpr const char* kDefaultNetNotProfile[] = {"System", "Microsoft"};

struct ServerSettings {
  uint32_t newSessionHotKey = kDefaultNewSessionHotKey;
  uint32_t storeLogFilesAt = 2;
  std::string directory, saveAsDirectory, rootDirectory;
  uint32_t subFolderForEachProgram = 1;
  std::atomic<uint32_t> spaceForLoggingMB{kDefaultSpaceForLoggingMB};
  std::atomic<uint32_t> whenExceeded{1};
  std::atomic<uint32_t> displayWarningMessage{0};
  std::atomic<uint32_t> enableDeleteOlderThan{0};
  std::atomic<uint32_t> deleteOlderThanDays{kDefaultDeleteOlderThanDays};
  std::string textEditor = kDefaultTextEditor;
  uint32_t netOptionsVisible = 0;
  uint32_t netProfileAll = 1;
  std::vector<std::string> netProfile;
  std::vector<std::string> netNotProfile{std::begin(kDefaultNetNotProfile), std::end(kDefaultNetNotProfile)};
  std::string netLastApplication;
  uint32_t report = 3;
  uint32_t limitReportBySize = 0;
  uint32_t enableTimesync = 1, timesyncSilent = 0, timesyncImportant = 0, timesyncCorrectClock = 0;
  std::string timesyncLastCorrectTime;
  uint32_t internalLoggingEnabled = 0;
  uint32_t disableJournix = 0;
  uint32_t hideTrayIcon = 0, includeLogFiles = 1, zipLogSessionFiles = 1, showMessageBeforeSend = 0;
  uint32_t alwaysOnTop = 0, modes = 0, reviewPcInfo = 0, dontAttachPcInfo = 0, runFeatureAvailable = 0;
  std::string replyToAddress, defaultApplication;
  // Where the report wizard uploads when a program's own addresses refuse
  // (machine-wide "Upload URL").
  std::string uploadUrl = "https://upload.corvane.com/JournixUploadCenter/";
  std::string supportSmtp, supportTo, supportFrom, supportSubject = "Log file(s)", supportText;
};

ServerSettings& Settings();

constexpr const char* kServerKey = qx::reg::names::kJournixServerKey;
constexpr const char* kClientsKey = qx::reg::names::kJournixClientsKey;
constexpr const char* kTimeserverKey = qx::reg::names::kJournixTimeserverKey;

// Reads everything; fills the time synchroniser's server list.
void InitCoreRegistryKeys(CTimesyncServer* timesync);
// Why the last InitCoreRegistryKeys left "Installation Path" as it was
// (this program's file may be changed by other users), else "". Logged
// once the internal log is open.
const std::string& InstallationPathRefusal();
void SaveRegistryKey(CTimesyncServer* timesync);
void RegCloseAllKeys();

// "$XDG_STATE_HOME/" (ends in '/'): where the default folders lie.
std::string GetDefaultRoot();
// The default "Root directory": GetDefaultRoot() + "Journix/".
std::string DefaultRootDirectory();
// The session folder, ending in '/'.
std::string GetSessionDir();

struct ClientSettings {
  uint32_t enableLogging = 1, sessionPerThread = 0, sessionPerModule = 0, sendReportPerModule = 0,
           autostartJournixServer = 1;
};
[[nodiscard]] bool GetClientSettings(const std::string& clientKeyName, ClientSettings& out);

}  // namespace jx
