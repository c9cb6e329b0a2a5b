#pragma once
// The session collector: a thread that wakes every 250 ms, takes every
// record out of the logging channel and appends it, as one text line, to
// the session file of the client that wrote it.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

class CZoJournixServer;
class CTimesyncServer;

namespace jx {

struct ServerVersion {
  uint16_t major = 0, minor = 0, release = 0, build = 0;
};

// Starts the core: registers as the channel's server, starts the time
// synchroniser (when enabled) and the collector. `postClose` asks the main
// window to close (the "-x" rule). False when the registration failed.
// Without `startCollector` the caller drains with ProcessJournixMessages.
[[nodiscard]] bool InitServerCore(const ServerVersion& version, CTimesyncServer* timesync,
                                  std::function<void()> postClose, bool startCollector = true);
// Stops the collector after the record in hand, saves the settings and
// gives up the channel.
void ShutdownServerCore();

// Drains the channel (collector thread; tests call it directly).
void ProcessJournixMessages();
// Wakes the collector at once.
void WakeCollector();

bool IsNamespaceProfiled(const std::string& functionName);
int CountLiveClients();
void ResetAllSessions();
// Starts or ends a described session of the client whose process is `pid`.
void ToggleHotKeySession(pid_t foregroundPid, const std::string& description);
// The first client slot of process `pid`: -1 none, 0 without a
// description, 1 with one.
[[nodiscard]] int HotKeySlotState(pid_t pid);

// The channel object while the core runs (else null).
CZoJournixServer* ServerChannel();

// Size of everything under the session folder, kept by the collector and
// the clean-up.
std::atomic<uint64_t>& FolderTotal();
std::atomic<bool>& LoggingStopped();
std::atomic<bool>& WarningShown();
// While logging is stopped: why, and what to do (else empty).
std::string LoggingStoppedReason();
void SetAutoClose(bool on);
// Started by a program with "-x" (to end with its last client), not by the user.
bool IsAutoClose();

}  // namespace jx
