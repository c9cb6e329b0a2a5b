#pragma once
// Helpers for the server tests: client programs under chosen names, the
// server program, a writer that fills a client slot directly, and readers
// of session files written apart from the code under test.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "diagnostics/journix_base.h"

namespace jxtest {

// "$XDG_STATE_HOME/Journix/<user>/LogSessions/", as a default server uses.
std::string SessionDir();
// Copies the test client program to <test>/bin/<name> and returns its path.
std::string ClientProgram(const std::string& name);
// Starts a client that registers, waits for Go(), then runs `script`.
pid_t StartClient(const std::string& name, const std::vector<std::string>& script);
// Waits until n clients have registered.
bool WaitReady(int n, int timeoutMs = 30000);
void Go();
pid_t StartServer(const std::vector<std::string>& args, const std::string& program = JX_SERVER);
std::optional<int> WaitExit(pid_t pid, int timeoutMs);
// Sends SIGTERM and reaps.
void Stop(pid_t pid);

// The lines of a file split at CR LF; `crlf` is false when a line end lacks its CR.
std::vector<std::string> CrLfLines(const std::string& bytes, bool* crlf = nullptr);
// Every regular file below `dir`, relative, sorted.
std::vector<std::string> FilesBelow(const std::string& dir);
// An attribute of a line, read with a small scanner of its own.
std::string Attr(const std::string& line, const std::string& name);

void SetUserDword(const char* name, uint32_t v);
void SetClientDword(const std::string& program, const char* name, uint32_t v);

// Writes into the channel as the client of one slot, with the slot filled
// directly (any program name, per-thread and per-module flags).
class SlotWriter : public CZoJournixBase {
 public:
  // Opens the channel only: the area lives while this holds it.
  bool Hold() { return Open(); }
  bool Claim(uint32_t slot, const std::string& program, const std::string& folder = "/opt/app",
             bool perThread = false, bool perModule = false);
  // False when the slot's table is full.
  bool NameThread(uint32_t tid, const std::string& name);
  bool AddModule(const std::string& name, const std::string& folder, uint32_t handle);
  bool Text(uint32_t type, const std::string& text, uint32_t tid = 1000, uint64_t time = 0);
  bool Close();  // the client-closed record
  uint32_t slot = 0;
};

}  // namespace jxtest
