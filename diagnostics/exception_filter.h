#pragma once
// The crash filter of a logging program: SIGSEGV, SIGBUS, SIGFPE, SIGILL
// and SIGABRT (on an alternate stack) and std::terminate are turned into
// exception records, then handed on to whatever handled them before, so
// the process still ends as it would have. Nothing on that path allocates;
// the channel's write mutex is waited for at most a second.
#include <signal.h>

struct ExceptionRecord;

namespace journix {

// Installs the filter once per process image (a fork child keeps it).
void InstallJournixExceptionFilter();
// Puts the previous handlers back.
void RemoveJournixExceptionFilter();
// Logs every record of the chain from `first` that is not flagged as
// unwinding (2), exit-unwind (4) or nested (0x10). Returns 0 (continue the
// search: the previous handler or the default action follows).
int JournixExceptionFilter(const ExceptionRecord* first);  // result optional: always 0
// Gives the calling thread an alternate signal stack if it has none, so
// that a stack overflow still reaches the filter.
void EnsureCrashStack();
// The exception record of a signal.
void ExceptionFromSignal(int sig, const siginfo_t* info, const void* ucontext, ExceptionRecord& out);

}  // namespace journix
