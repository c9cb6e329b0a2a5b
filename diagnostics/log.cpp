#include "diagnostics/log.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "diagnostics/exception_filter.h"
#include "diagnostics/journix_client.h"
#include "diagnostics/registry_logging.h"
#include "platform/common/bytes.h"
#include "platform/common/commandline.h"
#include "platform/common/paths.h"
#include "platform/common/programs.h"
#include "platform/process/process.h"
#include "platform/registry/shared_names.h"
#include "platform/thread/thread.h"
#include "platform/timer/clock.h"
#include "platform/ui/ui.h"

using namespace journix;
using qx::reg::Hive;
using qx::reg::Key;
using qx::reg::Status;

namespace {

// The one client of the process, made while the program starts (or, in a
// fork child or a process that opted out, by the first log call) and left
// in place at exit (other threads may still be reading its switches).
std::atomic<CZoJournixClient*> g_client{nullptr};
std::atomic<CZoJournixClient*> g_abandoned{nullptr};  // a fork parent's, kept as it is
std::atomic<bool> g_shutdown{false};
std::atomic<int> g_inflight{0};
std::mutex g_createMu;
thread_local bool t_creating = false;

struct Inflight {
  Inflight() { g_inflight.fetch_add(1); }
  ~Inflight() { g_inflight.fetch_sub(1); }
};

void ShutdownClient() {
  g_shutdown = true;
  CZoJournixClient* c = g_client.load();
  if (!c) return;
  c->ClearLoggingEnabled();
  // Let calls already under way finish before the area goes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (g_inflight.load() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (g_inflight.load() == 0) (void)c->Unregister();  // ending: an entry left behind is cleared by the server
  RemoveJournixExceptionFilter();
}

// A fork child has its own process id and needs its own slot; the parent's
// client (and its handles, shared with the parent) is left untouched.
void AfterForkInChild() {
  new (&g_createMu) std::mutex;  // the parent's may have been held by another thread
  g_abandoned.store(g_client.load());
  g_client.store(nullptr);
  g_inflight.store(0);
  g_shutdown.store(false);
  t_creating = false;
  ForgetThreadIdAfterFork();
}

CZoJournixClient* Client() {
  if (auto* c = g_client.load(std::memory_order_acquire)) return c;
  if (g_shutdown.load() || t_creating || InCrashHandler()) return nullptr;
  std::lock_guard<std::mutex> lock(g_createMu);
  if (auto* c = g_client.load()) return c;
  static std::once_flag processHooks;  // inherited by fork children
  std::call_once(processHooks, [] {
    pthread_atfork(nullptr, nullptr, AfterForkInChild);
    // The clock is a function-local static: made before the exit handler
    // is registered, it is destroyed after the handler has run.
    qx::timer::RealClock();
    std::atexit(ShutdownClient);
  });
  t_creating = true;
  auto* c = new CZoJournixClient(qx::paths::ProgramPath());
  if (!c->Inert()) InstallJournixExceptionFilter();
  g_client.store(c, std::memory_order_release);
  t_creating = false;
  // Only now: the records it sends go through the client just stored.
  if (c->RegistryLoggingAtStartup()) LogStoreRegistryValuesCfg(0);
  return c;
}

}  // namespace

CZoJournixClient* TheJournixClient() { return Client(); }

namespace {

// Made before main, so that a program that crashes before its first log
// line still leaves its exception record and holds its slot from the
// start. It lives in the unit every log call lands in: a program that logs
// cannot leave it out of its link.
void ReportThreadEnd(const std::string& line) { LogError("%s", line.c_str()); }

struct StartupClient {
  StartupClient() {
    // A worker ended by an exception leaves its line where the program's go.
    qx::thread::SetUncaughtReporter(&ReportThreadEnd);
    if (&qx_log_client_at_first_call != nullptr && qx_log_client_at_first_call) return;
    // --help and --version print and end: nothing to register or log.
    if (qx::cmdline::AsksHelpOrVersion(qx::cmdline::OwnArguments())) return;
    Client();
  }
};
StartupClient g_startupClient;

void LogLine(uint32_t level, const char* fmt, va_list ap) {
  Inflight inflight;
  CZoJournixClient* c = Client();
  if (!c || !c->LoggingEnabled()) return;
  uint8_t buf[rec::kCommonHeader + kMaxLogLine + 1];
  char* text = reinterpret_cast<char*>(buf + rec::kCommonHeader);
  int n = std::vsnprintf(text, kMaxLogLine + 1, fmt, ap);
  if (n < 0) {
    n = 0;
    text[0] = 0;
  }
  const size_t len = std::min(n, kMaxLogLine);
  if (c->SystemDisabled() || c->Refused()) {
    c->AppendFallback(text, len);
    return;
  }
  const size_t total = c->BuildTextRecord(buf, sizeof buf, len);
  if (!total) return;
  qx::StoreLE<uint32_t>(buf + rec::kType, level);
  (void)c->Write({buf, total}, true);  // a record with no room is lost: logging never holds the program up
}

int ErrnoOf(Status s) {
  switch (s) {
    case Status::Ok: return 0;
    case Status::NotFound: case Status::KeyDeleted: return ENOENT;
    case Status::WrongType: return EINVAL;
    case Status::AccessDenied: return EACCES;
    default: return EIO;
  }
}

// Path of the module that holds the logging client (the program itself
// when it is linked in statically).
std::string ClientModulePath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ClientModulePath), &info) && info.dli_fname && *info.dli_fname) {
    char real[PATH_MAX];
    if (realpath(info.dli_fname, real)) return real;
  }
  return qx::paths::ProgramPath();
}

std::string FolderOf(const std::string& path) {
  auto pos = path.find_last_of('/');
  return pos == std::string::npos ? std::string() : path.substr(0, pos);
}

}  // namespace

void LogInfo(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  LogLine(kInfo, fmt, ap);
  va_end(ap);
}

void LogWarning(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  LogLine(kWarning, fmt, ap);
  va_end(ap);
}

void LogError(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  LogLine(kError, fmt, ap);
  va_end(ap);
}

void LogThreadName(const char* fmt, ...) {
  Inflight inflight;
  CZoJournixClient* c = Client();
  if (!c || !c->LoggingEnabled() || c->SystemDisabled()) return;
  EnsureCrashStack();
  va_list ap;
  va_start(ap, fmt);
  c->NameThread(fmt, ap);
  va_end(ap);
}

void LogException(const ExceptionRecord* record) {
  if (!record) return;
  const bool crash = InCrashHandler();
  if (!crash) g_inflight.fetch_add(1);
  CZoJournixClient* c = crash ? g_client.load(std::memory_order_acquire) : Client();
  if (c && !c->Inert()) {
    if (c->SystemDisabled() || c->Refused()) {
      static const char kText[] = "Exception occured";
      c->AppendFallback(kText, sizeof kText - 1);
    } else {
      uint8_t buf[rec::kLongHeader];
      if (c->BuildExceptionRecord(buf, sizeof buf)) {
        qx::StoreLE<uint32_t>(buf + 48, record->code);
        qx::StoreLE<uint32_t>(buf + 52, record->flags);
        qx::StoreLE<uint32_t>(buf + 56, static_cast<uint32_t>(record->address));  // low 32 bits
        if (record->code == kExceptionAccessViolation && record->numberParameters >= 2) {
          qx::StoreLE<uint32_t>(buf + 60, record->information[0] != 0 ? 1 : 0);
          qx::StoreLE<uint32_t>(buf + 64, static_cast<uint32_t>(record->information[1]));  // low 32 bits
        }
        (void)c->Write({buf, sizeof buf}, true);  // a record with no room is lost
      }
    }
  }
  if (!crash) g_inflight.fetch_sub(1);
}

namespace {

// Why the fallback file takes no line (opened as each line opens it), or "".
std::string FallbackFileProblem(const char* path) {
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return "";
  }
  const int e = errno;
  struct stat st {};
  if (::lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) return std::string(path) + " is a link";
  return std::string(path) + " cannot be written: " + std::strerror(e);
}

}  // namespace

bool ShowRuntimeFolderRefusal() {
  CZoJournixClient* c = Client();
  std::string why = c && c->Refused() ? c->Refusal() : qx::paths::RuntimeDirProblem();
  if (why.empty()) return false;
  if (c && c->Refused()) {
    const std::string fallback = FallbackFileProblem(c->FallbackPath());
    if (fallback.empty())
      why += std::string("\nLogging is off for this run; its lines are written to ") + c->FallbackPath() + ".";
    else
      why += "\nLogging is off for this run and its lines are not kept: " + fallback + ".";
  }
  qx::ui::MessageBox(why, "Journix Server", qx::ui::Icon::Error);
  return true;
}

bool IsLoggingEnabled() {
  Key key;
  if (CZoJournixClient::OpenClientKey(qx::paths::ProgramFileName(), key) != Status::Ok) return true;
  uint32_t v = 0;
  if (key.GetDword(qx::reg::names::kEnableLogging, v) != Status::Ok) return true;
  return v != 0;
}

int SetLoggingEnabled(bool enabled) {
  Key key;
  Status s = CZoJournixClient::OpenClientKey(qx::paths::ProgramFileName(), key);
  if (s != Status::Ok) return ErrnoOf(s);
  return ErrnoOf(key.SetDword(qx::reg::names::kEnableLogging, enabled ? 1 : 0));
}

bool RunReportWizard(int mode) {
  std::string path = qx::paths::ProgramPath();
  if (mode == 0) {
    uint32_t perModule = 0;
    Key key;
    if (CZoJournixClient::OpenClientKey(qx::paths::ProgramFileName(), key) != Status::Ok ||
        key.GetDword(qx::reg::names::kSendReportPerModule, perModule) != Status::Ok)
      perModule = 0;
    mode = 1 + static_cast<int>(perModule);
  }
  if (mode == 2) path = ClientModulePath();
  Key server;
  if (Key::Open(Hive::LocalMachine, CZoJournixClient::kServerKey, server, true) != Status::Ok) return false;
  // A named server that may not be started now counts as none named.
  std::string program;
  const std::string named = CZoJournixClient::NamedServer(server);
  qx::Error why;
  if (!named.empty()) {
    program = qx::paths::TrustedProgram(named, &why);
    if (program.empty()) LogWarning("%s: the server %s is not started: %s", QX_FUNC, named.c_str(), why.Message().c_str());
  }
  if (program.empty()) {
    const std::string beside = qx::paths::Join(FolderOf(path), CZoJournixClient::ServerProgramFile());
    program = qx::paths::TrustedProgram(beside, &why);
    if (program.empty()) {
      LogWarning("%s: the server %s is not started: %s", QX_FUNC, beside.c_str(), why.Message().c_str());
      return false;
    }
  }
  std::vector<std::string> argv{program};
  if (mode == 1) argv.push_back("-a");
  if (mode == 2) argv.push_back("-m");
  argv.push_back(path);
  qx::process::StartOptions opts;
  opts.detached = true;
  return qx::process::Start(argv, opts) > 0;
}
