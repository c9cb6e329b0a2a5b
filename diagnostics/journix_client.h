#pragma once
// The logging client of one program: reads and completes the program's
// settings in the registry, starts the Journix server when allowed,
// registers the process in a slot of the channel, publishes its modules and
// thread names, builds records for the log calls and writes the close
// record at the end. Programs reach it only through diagnostics/log.h.
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <string>

#include <sys/types.h>

#include "diagnostics/journix_base.h"
#include "platform/registry/registry.h"
#include "platform/registry/shared_names.h"

struct ExceptionRecord;

class CZoJournixClient : public CZoJournixBase {
 public:
  // The client of the program at `programPath` (its file name picks the
  // client key). Runs the whole start-up: registry, server start,
  // registration.
  explicit CZoJournixClient(const std::string& programPath);
  ~CZoJournixClient() override;

  [[nodiscard]] bool Register();
  [[nodiscard]] bool Unregister();
  // Starts the server with -x unless it runs already.
  void RunJournixServer();
  // What an installer does on the other system: names the server installed
  // with this program as the one to start, when none is named yet or the
  // named one may not be started (qx::paths::TrustedProgram). Only a server
  // that passes that check is named.
  void NoteInstallationPath();
  // The server program named by "Installation Path" of the open server key,
  // unquoted and with the other system's file name mapped to ours; "" when
  // missing.
  static std::string NamedServer(qx::reg::Key& server);
  void RegisterModules();
  // Names the calling thread (at most 255 characters) and writes a
  // thread-named record.
  void NameThread(const char* fmt, va_list ap) __attribute__((format(printf, 2, 0)));

  // Record building. Each fills the common header (sizes, own slot, time
  // stamp, thread, main module) and returns the total size, or 0 when the
  // client is not open or the buffer is too small.
  // Text record: the text must already lie at buf + 48 (`len` bytes); the
  // type is left 0 for the caller.
  size_t BuildTextRecord(uint8_t* buf, size_t cap, size_t len) const;
  // 72-byte exception record (type 14), +48 .. +64 left 0.
  size_t BuildExceptionRecord(uint8_t* buf, size_t cap) const;
  // Registry-value record (type 15); returns an empty vector when closed.
  [[nodiscard]] std::vector<uint8_t> NewRegistryRecord(const std::string& rootName, const std::string& keyPath,
                                                       uint32_t valueType, const std::string& valueName,
                                                       const std::string& dataText) const;

  // Process-wide switches of this client.
  bool SystemDisabled() const { return systemDisabled_.load(std::memory_order_relaxed); }
  bool LoggingEnabled() const { return loggingEnabled_.load(std::memory_order_relaxed); }
  bool RegistryLoggingAtStartup() const { return registryLoggingAtStartup_; }
  void ClearLoggingEnabled() { loggingEnabled_.store(false, std::memory_order_relaxed); }
  bool Inert() const { return inert_; }
  // Logging was on but the channel's objects were refused (a planted
  // runtime folder or a link in it): the lines go to the fallback file.
  bool Refused() const { return refused_; }
  const std::string& Refusal() const { return refusal_; }
  uint32_t MainModuleOffset() const { return mainModule_; }

  const std::string& ProgramPath() const { return programPath_; }
  const std::string& ProgramFile() const { return programFile_; }
  const std::string& ProgramFolder() const { return programFolder_; }
  // "<state folder>/<program file>_log.txt"
  const char* FallbackPath() const { return fallbackPath_; }
  // Appends one line and CR LF to the fallback file (async-signal-safe).
  void AppendFallback(const char* text, size_t len) const;

  // The client key of a program (its own key under "Clients", or the one
  // named by its "Project Name"), created when missing. `clientsStatus`
  // gets the result of opening the "Clients" key. `projectApplied` tells
  // whether the redirect applied.
  [[nodiscard]] static qx::reg::Status OpenClientKey(const std::string& programFile, qx::reg::Key& out,
                                                     qx::reg::Status* clientsStatus = nullptr,
                                                     bool* projectApplied = nullptr, std::string* project = nullptr,
                                                     bool report = false);
  static std::string ServerProgramFile();  // the server's own file name

  // How long a program that started the server waits at its end for the
  // server to take its lines.
  static constexpr int kServerTakeOverWaitMs = 20'000;
  static constexpr const char* kServerKey = qx::reg::names::kJournixServerKey;
  static constexpr const char* kClientsKey = qx::reg::names::kJournixClientsKey;

 private:
  void Report(const char* message) const;
  void ReadClientSettings(qx::reg::Key& clientKey);
  void FillHeader(uint8_t* buf, uint32_t headerSize, uint32_t total, bool textOffset) const;

  std::string programPath_, programFile_, programFolder_;
  char fallbackPath_[4096] = {};
  uint32_t mainModule_ = 0;
  int64_t startCounter_ = 0;
  uint64_t frequency_ = 0;
  bool inert_ = false;
  bool autostart_ = true;
  bool perThread_ = false, perModule_ = false;
  bool projectApplied_ = false;
  std::string project_;
  bool refused_ = false;
  std::string refusal_;
  pid_t serverPid_ = -1;  // the server this client started, if any
  std::atomic<bool> systemDisabled_{false};
  std::atomic<bool> loggingEnabled_{true};
  bool registryLoggingAtStartup_ = false;
};

// The process's client once it is made (made by this call when needed);
// null while it cannot be had (shut down, being made on this thread).
CZoJournixClient* TheJournixClient();
