#include "recorder/app/recmain.h"

#include <QApplication>
#include <QTimer>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <QSessionManager>
#include <cstring>
#include <functional>
#include <memory>

#include "diagnostics/log.h"
#include "windows/appwindow.h"
#include "windows/progressform.h"
#include "windows/splashform.h"
#include "windows/zohtmlhelp.h"
#include "platform/common/commandline.h"
#include "platform/common/xconnection.h"
#include "platform/desktop/desktop.h"
#include "platform/kernel/kernel.h"
#include "platform/process/stop_signals.h"
#include "platform/ui/ui.h"
#include "platform/winmsg/winmsg.h"
#include "recorder/app/mainform.h"
#include "recorder/app/options.h"

namespace qx::recorder {

namespace {

// SIGTERM, SIGINT and SIGHUP (a logout, a shutdown, Ctrl+C) end the program
// the way "Exit" does: a recording is stopped and its movie finished on the
// main thread. A file over the process's size limit fails its write instead
// of killing the program, so the movie can still be finished.
class EndSignals {
 public:
  explicit EndSignals(std::function<void(int)> onSignal)
      : signals_((::signal(SIGXFSZ, SIG_IGN), [fn = std::move(onSignal), alive = alive_](int signo) {
          // Still queued when the form has gone: nothing to end.
          QMetaObject::invokeMethod(
              qApp, [fn, alive, signo] { if (*alive) fn(signo); }, Qt::QueuedConnection);
        })) {
    if (!signals_.Installed()) LogError("%s end signals not watched", QX_FUNC);
  }
  ~EndSignals() { *alive_ = false; }

 private:
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  process::StopSignals signals_;
};

// The form whose recording an exit of the process finishes, and the thread
// that may do it (the one that runs the form).
TMainForm* g_exitForm = nullptr;
pthread_t g_formThread;

void FinishRecordingAtExit() {
  if (!g_exitForm || !pthread_equal(pthread_self(), g_formThread)) return;
  if (xconn::Lost()) LogError("%s the connection to the X server was lost: the program ends", QX_FUNC);
  g_exitForm->FinishAtExit();
}

}  // namespace

bool AlreadyRunning(std::unique_ptr<kernel::NamedEvent>* event) {
  LogInfo("%s", QX_FUNC);
  bool existed = false;
  *event = kernel::NamedEvent::Create(kUniqueEvent, true, true, &existed);
  return existed;
}

bool CannotRunTwice(std::unique_ptr<kernel::NamedEvent>* event) {
  LogInfo("%s", QX_FUNC);
  if (AllowMultipleRun()) return false;
  return AlreadyRunning(event);
}

int WinMain(const std::vector<std::string>& args) {
  LogThreadName("MainThread");
  auto running = kernel::NamedMutex::Create(kRecorderRunningMutex, false);
  const bool playerRuns = kernel::NamedMutex::Open("Quellix Player Running") != nullptr;
  QApplication::setApplicationName("Quellix Recorder");
  QApplication::setQuitOnLastWindowClosed(false);
  windows::InstallSynchronizeWakeup();
  windows::ProgramHelp help;

  std::string line;
  for (size_t i = 1; i < args.size(); ++i) line += (i > 1 ? " " : "") + args[i];
  std::unique_ptr<kernel::NamedEvent> unique;
  if (CannotRunTwice(&unique)) {
    LogWarning("%s Cannot run twice", QX_FUNC);
    ui::MessageBox(kCannotRunTwiceText, "Error", ui::Icon::Warning);
    unique.reset();
    help.End();
    // The running recorder is not asked to record in its place.
    return ScanCmdLine(line) & kCmdRecord ? cmdline::kExitFailed : cmdline::kExitDone;
  }
  int32_t flags = ScanCmdLine(line);
  if (flags & kCmdOptions) LogInfo("%s Run to show options", QX_FUNC);
  if (flags & kCmdRecord) LogInfo("%s Run to record", QX_FUNC);

  // Messages of other programs run in Qt's loop (also inside a recording,
  // whose loop processes Qt's events).
  winmsg::SetDispatcher([](std::function<void()> fn) {
    QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection);
  });
  if (!playerRuns) windows::ShowSplash(4000, "Quellix Recorder", false);
  int status = 0;
  {
    TMainForm form;
    windows::SetAppMainWindow(&form);
    windows::TProgressForm progress;
    progress.SetCentreOnScreen(true);
    if (flags != 0) {
      LogInfo("%s Exit after run", QX_FUNC);
      flags |= kCmdExit;
      QTimer::singleShot(0, &form, [&form, flags] { form.MainWndProc(WM_RECORDER_CMDLINE, uintptr_t(flags), 0); });
    }
    if (!std::getenv("QX_NO_UPDATE_CHECK")) form.ScheduleUpdateCheck();
    // Qt ends the process with exit() when the X connection breaks.
    g_exitForm = &form;
    g_formThread = pthread_self();
    static bool registered = false;
    if (!registered) registered = std::atexit(FinishRecordingAtExit) == 0;
    // Our own X connections that break hand over to this thread, which
    // finishes the movie as the stop does and ends the program.
    desktop::WatchXConnectionLoss();
    xconn::OnLoss([] {
      QMetaObject::invokeMethod(qApp, [] { std::exit(0); }, Qt::QueuedConnection);
    });
    EndSignals endSignals([&form](int signo) {
      LogInfo("%s signal %d: the program ends", QX_FUNC, signo);
      form.ExitProgram();
    });
    // The session manager ends the session: as a signal does.
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, &form, [&form](QSessionManager&) {
      LogInfo("%s the session ends", QX_FUNC);
      form.ExitProgram();
    });
    QApplication::exec();
    status = form.ExitStatus();
    xconn::OnLoss({});
    g_exitForm = nullptr;
    windows::SetAppMainWindow(nullptr);
  }
  winmsg::SetDispatcher({});
  unique.reset();
  help.End();
  LogInfo("%s Exit with %d", QX_FUNC, status);
  return status;
}

}  // namespace qx::recorder
