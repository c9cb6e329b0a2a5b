#include "journixserver/startup.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "diagnostics/event_log.h"
#include "diagnostics/function_name.h"
#include "diagnostics/journix_layout.h"
#include "journixserver/hooks.h"
#include "journixserver/internal_log.h"
#include "journixserver/sessions.h"
#include "journixserver/settings.h"
#include "journixserver/timesync.h"
#include "platform/common/paths.h"
#include "platform/common/text.h"
#include "platform/kernel/kernel.h"
#include "platform/process/process.h"
#include "platform/process/stop_signals.h"
#include "platform/registry/registry.h"
#include "platform/registry/shared_names.h"
#include "platform/timer/clock_watch.h"
#include "platform/ui/ui.h"
#include "platform/winmsg/winmsg.h"

namespace jx {
namespace {

constexpr size_t kMaxArgument = 259;

// Waits for a process that is not our child to end.
[[nodiscard]] bool WaitForExit(pid_t pid, int timeoutMs) {
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd pfd{fd, POLLIN, 0};
  int r;
  do {
    r = poll(&pfd, 1, timeoutMs);
  } while (r < 0 && errno == EINTR);
  close(fd);
  return r > 0;
}

std::string FileNameOf(const std::string& path) {
  const auto p = path.find_last_of("/\\");
  return p == std::string::npos ? path : path.substr(p + 1);
}

// A start-up that cannot go on is never silent: a desktop start shows no
// stderr, so the reason goes into a box as well as into the logs.
int RefuseStart(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  journix::ReportToEventLog("JournixServer.exe", why.c_str(), journix::kEventError);
  JX_ERROR("Exit with false, %s", why.c_str());
  qx::ui::MessageBox(why, kCaption, qx::ui::Icon::Error);
  return kStartupRefused;
}

}  // namespace

int AnswerNewServerRequest(const ServerVersion& ours, uintptr_t wParam, intptr_t lParam) {
  JX_INFO("WM_ZOLOGSERVER_NEW_SERVER_REQUEST message handler enter");
  const int32_t theirHigh = static_cast<int32_t>(static_cast<uint32_t>(wParam));
  const int32_t ourHigh = static_cast<int32_t>((uint32_t(ours.major) << 16) | ours.minor);
  int answer;
  if (theirHigh != ourHigh) {
    answer = theirHigh > ourHigh ? 1 : 0;
  } else {
    const uint32_t theirLow = static_cast<uint32_t>(lParam);
    const uint32_t ourLow = (uint32_t(ours.release) << 16) | ours.build;
    answer = theirLow > ourLow ? 1 : 0;
  }
  if (answer)
    JX_INFO("Our JX Server version less than requesting, exit with true");
  else
    JX_INFO("Our JX Server version higher than requesting, exit with false");
  return answer;
}

void SendCmdReport(const std::string& path, int option) {
  JX_INFO("Enter szApp=%s, nOption=%d", path.c_str(), option);
  char real[PATH_MAX];
  std::string full = path;
  bool project = false;
  struct stat st {};
  if (!realpath(path.c_str(), real) || stat(real, &st) != 0 || S_ISDIR(st.st_mode)) {
    JX_INFO("Application is a project");
    project = true;
  } else {
    full = real;
  }
  const auto slash = full.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "" : full.substr(0, slash);
  const std::string name = slash == std::string::npos ? full : full.substr(slash + 1);
  if (Settings().modes & 2) {
    JX_INFO("Developer Mode command line processing");
    const auto files = GetSessionFiles(GetSessionDir(), name, project ? "" : folder, option, project);
    if (files.empty())
      qx::ui::MessageBox("No log sessions to send", kCaption, qx::ui::Icon::Information);
    else
      (void)SendReport(full, files, true, 0);  // shows and logs its own failure
  } else {
    JX_INFO("User Mode command line processing");
    (void)RunProblemReportWizard(name, folder);  // logs its own failure
  }
  JX_INFO("Exit");
}

void SetCmdClientEnableLoggig(const std::string& path) {
  JX_INFO("Enter szApp=%s", path.c_str());
  using qx::reg::Key;
  using qx::reg::Status;
  const std::string name = FileNameOf(path);
  Key clients, key;
  if (Key::Open(qx::reg::Hive::LocalMachine, kClientsKey, clients, true) != Status::Ok ||
      clients.OpenSubKey(name, key, true) != Status::Ok) {
    JX_ERROR("Exit, client key cannot be opened");
    return;
  }
  std::string project;
  if (key.GetString(qx::reg::names::kProjectName, project) == Status::Ok) {
    project = project.substr(0, project.find('\0'));
    Key p;
    if (!project.empty() && clients.OpenSubKey(project, p, true) == Status::Ok) key = p;
  }
  uint32_t enabled = 1;
  if (key.GetDword(qx::reg::names::kEnableLogging, enabled) != Status::Ok) enabled = 1;
  const bool on = enabled != 0;
  const std::string text = qx::Format("Diagnostic logging for %s is currently %s.\nDo you want to turn %s logging for %s ?",
                                      name.c_str(), on ? "ON" : "OFF", on ? "OFF" : "ON", name.c_str());
  if (qx::ui::MessageBox(text, "Journix Enable/Disable Logging", qx::ui::Icon::Question, qx::ui::Buttons::YesNo) ==
      qx::ui::Answer::Yes)
    key.SetDword(qx::reg::names::kEnableLogging, on ? 0 : 1);
  JX_INFO("Exit");
}

bool ProcessCmdLine(const std::vector<std::string>& args) {
  JX_INFO("Enter lpCmdLine = %s", args.size() > 1 ? args[1].c_str() : "");
  const std::string sw = args.size() > 1 ? args[1] : "";
  const std::string key = qx::ToLowerAscii(sw.substr(0, 2));
  auto argument = [&](std::string& out) {
    if (args.size() < 3 || args[2].empty()) {
      JX_WARNING("Exit with true, szEnd == NULL");
      return false;
    }
    if (args[2].size() > kMaxArgument) {
      JX_WARNING("Exit with true, argument longer than %d characters", static_cast<int>(kMaxArgument));
      return false;
    }
    out = args[2];
    return true;
  };
  std::string arg;
  if (key == "-a" || key == "-m") {
    if (argument(arg)) SendCmdReport(arg, key == "-m" ? 1 : 0);
    return true;
  }
  if (key == "-x") {
    SetAutoClose(true);
    return false;
  }
  if (key == "-c") {
    if (sw.size() > 2 && sw[2] == 'e' && argument(arg)) SetCmdClientEnableLoggig(arg);
    return true;
  }
  JX_WARNING("Exit with false, bad command line parameters");
  return false;
}

namespace {

// What the start-up read: the mode of this run and where its files go.
struct StartSettings {
  bool diagnostic = false;
  std::string sessionDir;
  std::string logPath;  // the internal log's file, else the session folder
};

// Reads the settings, makes the session folder and opens the internal log
// in diagnostic mode.
StartSettings ReadSettingsAndOpenLog(CTimesyncServer* timesync) {
  InitCoreRegistryKeys(timesync);
  ServerSettings& s = Settings();
  StartSettings start;
  // Shift held at start: diagnostic mode for this run, whatever the setting.
  start.diagnostic = IsShiftHeld() || s.internalLoggingEnabled != 0;

  start.sessionDir = GetSessionDir();
  if (!CreateDirectoryPath(start.sessionDir)) {
    qx::ui::MessageBox("Default session directory " + start.sessionDir + " cannot be created\r\n\r\n" +
                           std::strerror(errno) + "\r\nBe sure to set correct session directory in Options dialog",
                       "Information", qx::ui::Icon::Information);
  }
  start.logPath = start.sessionDir;
  if (OpenInternalLog(start.diagnostic, start.logPath))
    journix::ReportToEventLog("JournixServer.exe", start.logPath.c_str(), journix::kEventInformation);
  if (!InstallationPathRefusal().empty()) JX_WARNING("%s", InstallationPathRefusal().c_str());
  return start;
}

// A signal to end asks the main loop, as a close from another program
// does, so the clean-up runs. One that comes before the window exists
// closes a box that is open and ends the start.
class StopTarget {
 public:
  // On the signal watcher's thread.
  void AskClose() {
    std::lock_guard<std::mutex> lock(m_);
    if (haveWindow_) {
      (void)qx::winmsg::PostMessage(window_, qx::winmsg::WM_CLOSE, 0, 0);  // our own window: cannot fail
    } else {
      closeAsked_ = true;
      qx::ui::CancelMessageBoxes();
    }
  }
  bool CloseAsked() {
    std::lock_guard<std::mutex> lock(m_);
    return closeAsked_;
  }
  // From now on the window takes the close; one asked before is passed on.
  void SetWindow(const qx::winmsg::WindowRef& window) {
    std::lock_guard<std::mutex> lock(m_);
    window_ = window;
    haveWindow_ = true;
    if (closeAsked_) (void)qx::winmsg::PostMessage(window_, qx::winmsg::WM_CLOSE, 0, 0);  // our own window
  }

 private:
  std::mutex m_;
  bool haveWindow_ = false, closeAsked_ = false;
  qx::winmsg::WindowRef window_;
};

// Asks the server that holds the run mutex whether this build is newer.
// Its window when it is, to be closed; nothing when it keeps running.
[[nodiscard]] std::optional<qx::winmsg::WindowRef> AskToTakeOver(const ServerVersion& version,
                                                                 qx::winmsg::Peer& peer) {
  auto other = qx::winmsg::FindWindow(kWindowClass, kCaption);
  std::optional<intptr_t> answer;
  if (other && other->uid == getuid()) {
    answer = qx::winmsg::SendMessage(*other, WM_ZOLOGSERVER_NEW_SERVER_REQUEST,
                                     (uintptr_t(version.major) << 16) | version.minor,
                                     static_cast<intptr_t>((uint32_t(version.release) << 16) | version.build), 5000, &peer);
  }
  if (!answer || *answer == 0 || peer.uid != getuid()) return std::nullopt;
  return other;
}

// One server per user: the run mutex lives in the user's own runtime
// folder. Where another server holds it, a newer build ends the older one
// and goes on; else the start ends here with the exit code returned. `fn`
// is the caller's name for its log lines.
[[nodiscard]] std::optional<int> TakeRunMutex(const char* fn, const ServerVersion& version,
                                              std::unique_ptr<qx::kernel::NamedMutex>& run,
                                              std::unique_ptr<CTimesyncServer>& timesync) {
  bool existed = false;
  run = qx::kernel::NamedMutex::Create(journix::kServerRunMutexName, false, &existed);
  if (!run) {
    // Something planted in the runtime folder in place of an object's file.
    if (const std::string why = qx::kernel::ObjectsProblem(); !why.empty()) {
      timesync.reset();
      RegCloseAllKeys();
      const int code = RefuseStart(why);
      CloseInternalLog();
      return code;
    }
  }
  if (!existed) return std::nullopt;
  qx::winmsg::Peer peer;
  const auto other = AskToTakeOver(version, peer);
  if (!other) {
    // Started by the user (the menu entry), not by a program: the running
    // server is the way in, so it shows its window before this one ends.
    if (!IsAutoClose()) {
      if (auto running = qx::winmsg::FindWindow(kWindowClass, kCaption); running && running->uid == getuid()) {
        if (qx::winmsg::PostMessage(*running, WM_ZOLOGSERVER_SHOW_WINDOW, 0, 0))
          InternalLogInfo(__FILE__, __LINE__, fn, "Asked the running server to show its window");
      }
    }
    run.reset();
    timesync.reset();
    RegCloseAllKeys();
    InternalLogInfo(__FILE__, __LINE__, fn, "Exit with false, another copy of JX Server is running");
    CloseInternalLog();
    return 0;
  }
  if (!qx::winmsg::PostMessage(*other, qx::winmsg::WM_CLOSE, 0, 0))
    InternalLogWarning(__FILE__, __LINE__, fn, "The older server did not take the close request");
  if (!WaitForExit(peer.pid, 10000))
    InternalLogWarning(__FILE__, __LINE__, fn, "The older server did not end within 10000 ms");
  return std::nullopt;
}

void ShowDiagnosticMode(const std::string& logPath) {
  qx::ui::MessageBox(
      qx::Format("Journix is running in diagnostic mode.\r\nAn internal log is being written to %s", logPath.c_str()),
      "Journix Diagnostic Mode", qx::ui::Icon::Information);
}

// The hidden main window and its message handler; `timesync` outlives it.
[[nodiscard]] std::unique_ptr<qx::winmsg::Window> CreateServerWindow(const ServerVersion& version,
                                                                     CTimesyncServer& timesync) {
  ServerSettings& s = Settings();
  return qx::winmsg::Window::Create(
      kWindowClass, kCaption,
      [&version, &timesync, &s](uint32_t msg, uintptr_t w, intptr_t l, const qx::winmsg::Peer& from) -> intptr_t {
        const bool trusted = from.uid == getuid();
        switch (msg) {
          case WM_ZOLOGSERVER_NEW_SERVER_REQUEST:
            if (!trusted) {
              JX_WARNING("New server request from uid %d refused", static_cast<int>(from.uid));
              return 0;
            }
            return AnswerNewServerRequest(version, w, l);
          case qx::winmsg::WM_CLOSE:
            if (!trusted) {
              JX_WARNING("WM_CLOSE from uid %d refused", static_cast<int>(from.uid));
              return 0;
            }
            JX_INFO("WM_CLOSE message handler enter");
            qx::winmsg::PostQuitMessage(0);
            return 0;
          case WM_ZOLOGSERVER_SHOW_WINDOW:
            if (!trusted) {
              JX_WARNING("Show window request from uid %d refused", static_cast<int>(from.uid));
              return 0;
            }
            JX_INFO("WM_ZOLOGSERVER_SHOW_WINDOW message handler");
            ShowServerWindow();
            return 1;
          case qx::winmsg::WM_TIMECHANGE:
            // Sent to every window when the clock is set; nothing but a new comparison.
            if (!trusted) return 0;
            JX_INFO("WM_TIMECHANGE message handler");
            timesync.Resync();
            return 0;
          case WM_ZOLOGSERVER_TIMESYNC:
            if (from.pid != getpid()) return 0;
            if (w == 1) {
              s.timesyncLastCorrectTime = CTimesyncServer::FormatSyncTime(static_cast<int64_t>(l));
            } else {
              ReportTimesyncFailure(timesync.ErrorText(), s.timesyncSilent != 0);
            }
            return 0;
          default:
            JX_WARNING("Unsupported message id=%d", static_cast<int>(msg));
            return 0;
        }
      });
}

// No window, so nothing could reach this server: the start ends with the
// reason shown. `err` is the failed creation's errno.
[[nodiscard]] int RefuseWithoutWindow(const char* fn, int err) {
  InternalLogError(__FILE__, __LINE__, fn, "Exit, CreateWindow failed");
  InternalLogError(__FILE__, __LINE__, fn, "Exit with false, falied InitInstance");
  const int code = RefuseStart(std::string("Journix Server cannot start: its window cannot be created in ") +
                               qx::paths::RuntimeDir() + " (" + std::strerror(err) + ").");
  CloseInternalLog();
  return code;
}

}  // namespace

int JournixServerMain(const std::vector<std::string>& args, const ServerVersion& version) {
  // Another user's folder under our name would take every named object.
  if (const std::string why = qx::paths::RuntimeDirProblem(); !why.empty()) return RefuseStart(why);
  auto timesync = std::make_unique<CTimesyncServer>();
  const StartSettings start = ReadSettingsAndOpenLog(timesync.get());

  JX_INFO("Enter");
  if (args.size() > 1 && ProcessCmdLine(args)) {
    RegCloseAllKeys();
    JX_INFO("Exit, command line processed with true");
    CloseInternalLog();
    return 1;
  }

  // Signals are taken over before the run mutex is made, so no signal
  // meets the default action.
  StopTarget stopTarget;
  qx::process::StopSignals stopSignals([&stopTarget](int sig) {
    JX_INFO("Signal %d: closing", sig);
    stopTarget.AskClose();
  });
  std::unique_ptr<qx::kernel::NamedMutex> run;
  if (const auto code = TakeRunMutex(QX_FUNC, version, run, timesync)) return *code;

  if (start.diagnostic) ShowDiagnosticMode(start.logPath);
  if (stopTarget.CloseAsked()) {
    run.reset();
    timesync.reset();
    RegCloseAllKeys();
    JX_INFO("Exit program, ended before the start was complete");
    CloseInternalLog();
    return 0;
  }

  // The window exists before the collector may ask it to close.
  std::unique_ptr<qx::winmsg::Window> window = CreateServerWindow(version, *timesync);
  if (!window) return RefuseWithoutWindow(QX_FUNC, errno);
  const qx::winmsg::WindowRef self = window->Ref();
  timesync->SetNotifyWindow(self);
  stopTarget.SetWindow(self);
  // Every set of the PC clock reaches the window as the time-change message.
  qx::timer::ClockChangeWatch clockWatch(
      [self] { (void)qx::winmsg::PostMessage(self, qx::winmsg::WM_TIMECHANGE, 0, 0); });  // our own window

  // The close, too, goes to our own window: the post cannot fail.
  if (!InitServerCore(version, timesync.get(), [self] { (void)qx::winmsg::PostMessage(self, qx::winmsg::WM_CLOSE, 0, 0); })) {
    window.reset();
    run.reset();
    timesync.reset();
    RegCloseAllKeys();
    JX_ERROR("Exit with false, unable to register ZoJournixServer");
    CloseInternalLog();
    return kStartupRefused;  // the box was shown by the core
  }
  FolderTotal() = GetFolderSize(start.sessionDir);

  SetServerTimesync(timesync.get());
  const int code = RunServerMessageLoop();
  SetServerTimesync(nullptr);

  ShutdownServerCore();
  window.reset();
  timesync.reset();
  RegCloseAllKeys();
  run.reset();
  JX_INFO("Exit program");
  CloseInternalLog();
  return code;
}

}  // namespace jx
