#pragma once
// The log API of every program that carries the logging client. Lines go
// through the shared-memory logging channel to the Journix server; when the
// whole logging system is disabled ("Disable Journix") they are appended to
// the fallback file instead, and while this program's "Enable Logging" is 0
// they are dropped. No call ever fails towards its caller, blocks for long
// or throws.
#include <cstdint>

#include "diagnostics/function_name.h"  // QX_FUNC, part of this API
#include "diagnostics/os_version.h"  // GetWindowsVersion, part of this API

// The client is made while the program starts, before main, together with
// its crash filter. A process that points the registry and the runtime
// folder elsewhere only once it runs (the test runner, a benchmark) defines
// this as true; its client is then made at its first log call.
extern "C" __attribute__((weak)) const bool qx_log_client_at_first_call;

// Lines are cut to this many characters after formatting.
constexpr int kMaxLogLine = 1024;

void LogInfo(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void LogWarning(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void LogError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Names the calling thread (at most 255 characters after formatting).
void LogThreadName(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// One exception as the logging channel stores it. Signals of the crash
// filter map onto the codes below; a C++ exception caught by a handler is
// logged with kExceptionCppCode.
struct ExceptionRecord {
  uint32_t code = 0;
  uint32_t flags = 0;
  uint64_t address = 0;            // where it happened
  uint32_t numberParameters = 0;
  uint64_t information[15] = {};   // access violation: [0] 1 write / 0 read, [1] the address
  const ExceptionRecord* next = nullptr;  // chained record, or null
};
constexpr uint32_t kExceptionAccessViolation = 0xC0000005u;
constexpr uint32_t kExceptionInPageError = 0xC0000006u;
constexpr uint32_t kExceptionIllegalInstruction = 0xC000001Du;
constexpr uint32_t kExceptionIntDivideByZero = 0xC0000094u;
constexpr uint32_t kExceptionIntOverflow = 0xC0000095u;
constexpr uint32_t kExceptionFltDivideByZero = 0xC000008Eu;
constexpr uint32_t kExceptionFltInvalid = 0xC0000090u;
constexpr uint32_t kExceptionFatalAppExit = 0x40000015u;  // abort()
constexpr uint32_t kExceptionCppCode = 0xE06D7363u;
constexpr uint32_t kExceptionNoncontinuable = 1;

// Sends one exception record (only this record, not its chain).
void LogException(const ExceptionRecord* record);

// "Enable Logging" of this program's client key; true when it cannot be read.
bool IsLoggingEnabled();
// Writes "Enable Logging" (1 or 0) for the next start of the program.
// Returns 0 on success, else an error code (errno value); the running
// program's logging is not changed.
[[nodiscard]] int SetLoggingEnabled(bool enabled);
// Starts the Journix server's problem-report wizard: mode 1 for this
// program, 2 for the module holding the logging client, 0 by the client
// key's "Send Report Per Module". True when the server process was started.
[[nodiscard]] bool RunReportWizard(int mode);
// When the runtime folder or an entry in it is refused (planted by someone
// else, a link, open to others) the logging channel and the server cannot be
// reached: shows the box the logging server shows for it, naming what was
// refused and why, and, when logging was on, that it is off for this run and
// the fallback file that takes the lines; returns true. Called once the
// program can show boxes; before that (no display) the text goes to stderr.
bool ShowRuntimeFolderRefusal();  // result optional: whether there was a refusal to show
