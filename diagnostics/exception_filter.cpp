/*
 * Catches SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT, plus std::terminate, and logs each as an
 * ExceptionRecord before handing control to whatever handled it before. For signals,
 * ExceptionFromSignal builds the record and JournixExceptionFilter logs it; the terminate path
 * builds its record directly. The sigactions replaced at install are kept per signal in
 * g_previous, and ChainToPrevious uses them afterwards. The in-crash-handler flag brackets each
 * logging step, so a fault raised while logging is not logged again. g_terminating keeps the abort
 * that follows a terminate from producing a second record.
 */
#include "diagnostics/exception_filter.h"

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <exception>

#include "diagnostics/journix_base.h"
#include "diagnostics/log.h"

namespace journix {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t kCrashStackSize = 64 * 1024;

// Indexed by signal number and filled by InstallJournixExceptionFilter's sigaction calls; it is
// read both when chaining and when removing the filter.
struct sigaction g_previous[NSIG];
std::atomic<bool> g_installed{false};
std::terminate_handler g_previousTerminate = nullptr;
// Set by the terminate handler, so that the abort() that follows is not
// logged a second time.
std::atomic<bool> g_terminating{false};

// Per-thread alternate stack, freed when the thread ends.
struct CrashStack {
  void* mem = nullptr;
  ~CrashStack() {
    if (!mem) return;
    stack_t ss{};
    ss.ss_flags = SS_DISABLE;
    sigaltstack(&ss, nullptr);
    munmap(mem, kCrashStackSize);
  }
};
thread_local CrashStack t_crashStack;

// A previous SA_SIGINFO handler is preferred, then a plain handler that is neither the default nor
// ignore; otherwise the default disposition is restored.
void ChainToPrevious(int sig, siginfo_t* info, void* uc) {
  struct sigaction prev = g_previous[sig];
  if ((prev.sa_flags & SA_SIGINFO) && prev.sa_sigaction) {
    prev.sa_sigaction(sig, info, uc);
    return;
  }
  if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN && prev.sa_handler) {
    prev.sa_handler(sig);
    return;
  }
  // Default action: put it back; a fault re-executes and dies of the same
  // signal, a signal that was sent is sent again (blocked until we return).
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  // An si_code of 0 or below marks a signal sent by a process, which would not recur on return, so
  // it is raised again; SIGABRT is always raised again.
  if (info == nullptr || info->si_code <= 0 || sig == SIGABRT) raise(sig);
}

void CrashHandler(int sig, siginfo_t* info, void* uc) {
  // Logging may change errno, and the interrupted code or the previous handler sees the value it
  // had.
  const int savedErrno = errno;
  // Logging is skipped for a fault inside the handler itself and for the SIGABRT that follows
  // TerminateHandler, which has already logged.
  if (!InCrashHandler() && !(sig == SIGABRT && g_terminating.load())) {
    SetInCrashHandler(true);
    ExceptionRecord rec;
    ExceptionFromSignal(sig, info, uc, rec);
    JournixExceptionFilter(&rec);
    SetInCrashHandler(false);
  }
  errno = savedErrno;
  ChainToPrevious(sig, info, uc);
}

void TerminateHandler() {
  // The exchange lets only the first terminate log; a later caller goes straight to the previous
  // handler and abort.
  if (!g_terminating.exchange(true)) {
    SetInCrashHandler(true);
    ExceptionRecord rec;
    rec.code = kExceptionCppCode;
    rec.flags = kExceptionNoncontinuable;
    rec.address = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
    JournixExceptionFilter(&rec);
    SetInCrashHandler(false);
  }
  // The comparison keeps the handler from calling itself when it was also the previous one; abort
  // ends the process even if that handler returns.
  if (g_previousTerminate && g_previousTerminate != TerminateHandler) g_previousTerminate();
  std::abort();
}

}  // namespace

void ExceptionFromSignal(int sig, const siginfo_t* info, const void* ucontext, ExceptionRecord& rec) {
  // The record is cleared first, so fields a signal does not set stay zero.
  rec = ExceptionRecord{};
  uint64_t pc = 0;
  bool write = false;
#if defined(__x86_64__)
  if (ucontext) {
    const auto* uc = static_cast<const ucontext_t*>(ucontext);
    pc = static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
    write = (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0;  // page-fault error code: W bit
  }
#elif defined(__aarch64__)
  if (ucontext) pc = static_cast<const ucontext_t*>(ucontext)->uc_mcontext.pc;
#endif
  const uint64_t addr = info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0;
  const int code = info ? info->si_code : 0;
  rec.address = pc;
  switch (sig) {
    case SIGSEGV:
    case SIGBUS:
      rec.code = sig == SIGSEGV ? kExceptionAccessViolation : kExceptionInPageError;
      rec.numberParameters = 2;
      rec.information[0] = write ? 1 : 0;
      rec.information[1] = addr;
      break;
    case SIGFPE:
      // An integer 1/0 gives FPE_INTDIV and so kExceptionIntDivideByZero; every code not listed,
      // such as FPE_FLTOVF, maps to kExceptionFltInvalid.
      rec.code = code == FPE_INTDIV   ? kExceptionIntDivideByZero
                 : code == FPE_INTOVF ? kExceptionIntOverflow
                 : code == FPE_FLTDIV ? kExceptionFltDivideByZero
                                      : kExceptionFltInvalid;
      break;
    case SIGILL:
      rec.code = kExceptionIllegalInstruction;
      break;
    default:
      rec.code = kExceptionFatalAppExit;
      rec.flags = kExceptionNoncontinuable;
      rec.address = 0;
      break;
  }
}

int JournixExceptionFilter(const ExceptionRecord* first) {
  // The 64-record cap ends the walk even if the next links form a cycle.
  int guard = 0;
  for (const ExceptionRecord* r = first; r && guard < 64; r = r->next, ++guard)
    if ((r->flags & (0x2 | 0x4 | 0x10)) == 0) LogException(r);
  return 0;
}

void EnsureCrashStack() {
  if (t_crashStack.mem) return;
  stack_t cur{};
  // An alternate stack that is already enabled is left alone, and only a stack mapped here is
  // freed by CrashStack.
  if (sigaltstack(nullptr, &cur) == 0 && !(cur.ss_flags & SS_DISABLE)) return;  // someone gave it one
  void* mem = mmap(nullptr, kCrashStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) return;
  stack_t ss{};
  ss.ss_sp = mem;
  ss.ss_size = kCrashStackSize;
  if (sigaltstack(&ss, nullptr) != 0) {
    munmap(mem, kCrashStackSize);
    return;
  }
  t_crashStack.mem = mem;
}

void InstallJournixExceptionFilter() {
  if (g_installed.exchange(true)) return;
  // Alternate stacks are per thread, so only the installing thread gets one here; other threads
  // call EnsureCrashStack themselves.
  EnsureCrashStack();
  struct sigaction sa {};
  sa.sa_sigaction = CrashHandler;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : kSignals) sigaction(sig, &sa, &g_previous[sig]);
  g_previousTerminate = std::set_terminate(TerminateHandler);
}

void RemoveJournixExceptionFilter() {
  if (!g_installed.exchange(false)) return;
  for (int sig : kSignals) {
    struct sigaction cur {};
    sigaction(sig, nullptr, &cur);
    // A handler installed by someone after this filter stays in place.
    if ((cur.sa_flags & SA_SIGINFO) && cur.sa_sigaction == CrashHandler) sigaction(sig, &g_previous[sig], nullptr);
  }
  if (std::get_terminate() == TerminateHandler) std::set_terminate(g_previousTerminate);
  // Cleared so that after a reinstall a terminate is logged again.
  g_terminating = false;
}

}  // namespace journix
