#pragma once
// The server program's entry and exit: settings, internal log, one-shot
// command-line requests, one server per user (a newer build takes over
// from an older one), the core, the main window and its message loop.
#include <cstdint>
#include <string>
#include <vector>

#include "journixserver/core.h"

namespace jx {

constexpr uint32_t WM_ZOLOGSERVER_NEW_SERVER_REQUEST = 1028;
// Sent by a start of the program that ends because this server runs: show
// the server's own window (where no tray holds its icon).
constexpr uint32_t WM_ZOLOGSERVER_SHOW_WINDOW = 1029;
constexpr const char* kWindowClass = "JOURNIXSERVER";
constexpr const char* kCaption = "Journix Server";

// Exit code: 1 after a command-line request, 0 when another server keeps
// running, kStartupRefused when the server cannot start (the reason shown
// in a box, on stderr and in the log), else the message loop's code.
constexpr int kStartupRefused = 2;
[[nodiscard]] int JournixServerMain(const std::vector<std::string>& args, const ServerVersion& version);

// True when the process is to end after the command line (handled or
// refused), false when the server is to start.
[[nodiscard]] bool ProcessCmdLine(const std::vector<std::string>& args);
void SendCmdReport(const std::string& path, int option);
void SetCmdClientEnableLoggig(const std::string& path);

// The answer of a running server of version `ours` to a newer-server
// request: 1 when the requester is newer.
[[nodiscard]] int AnswerNewServerRequest(const ServerVersion& ours, uintptr_t wParam, intptr_t lParam);

}  // namespace jx
