#include "editor/mainform/mymain.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <memory>

#include "diagnostics/log.h"
#include "editor/mainform/cmdline.h"
#include "editor/mainform/mainform.h"
#include "windows/appwindow.h"
#include "windows/progressform.h"
#include "windows/splashform.h"
#include "windows/zohtmlhelp.h"
#include "platform/common/commandline.h"
#include "platform/common/unfinished.h"
#include "platform/common/startup_trace.h"
#include "platform/kernel/kernel.h"
#include "platform/process/stop_signals.h"
#include "platform/thread/thread.h"
#include "platform/ui/ui.h"

namespace qx::editor {

namespace {
const char* const kPlayerMutex = "Quellix Player Running";
const char* const kRecorderMutex = "Quellix Recorder Running";

// The signal that ended the program (SIGTERM, SIGINT, SIGHUP), else 0.
// Main thread only.
int g_endSignal = 0;

// A signal is the session ending, not a user at the window: nothing waits
// on a box or a dialog any more. A question is answered No (unsaved edits
// are not saved, the movie file stays as it was), every other box, dialog
// and file dialog as Cancel; an export in progress is cancelled, which
// removes its unfinished file; then every event loop ends.
void EndOnSignal(int signo) {
  LogInfo("%s signal %d: the program ends", QX_FUNC, signo);
  if (g_endSignal != 0) return;
  g_endSignal = signo;
  ui::SetMessageBoxHandler([](const ui::MessageBoxRequest& r) {
    LogInfo("%s not asked at the end: %s", QX_FUNC, r.text.c_str());
    switch (r.buttons) {
      case ui::Buttons::YesNo:
      case ui::Buttons::YesNoCancel: return ui::Answer::No;
      case ui::Buttons::Ok: return ui::Answer::Ok;
      default: return ui::Answer::Cancel;
    }
  });
  ui::SetFileDialogHandler([](const ui::FileDialogRequest&) { return std::optional<ui::FileDialogResult>(); });
  ui::SetDialogHandler([](const std::string&, void*) { return std::optional<int>(QDialog::Rejected); });
  ui::CancelMessageBoxes();
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (auto* progress = dynamic_cast<windows::TProgressForm*>(top)) {
      progress->SetCancelFlag(true);
    } else if (auto* d = qobject_cast<QDialog*>(top); d && d->isVisible() && d->isModal()) {
      d->done(QDialog::Rejected);
    }
  }
  QCoreApplication::exit(cmdline::SignalStatus(signo));
}

// Watches the end signals; their handler only queues EndOnSignal for the
// main loop (the export's progress window pumps it too).
class EndSignals {
 public:
  EndSignals()
      : signals_([alive = alive_](int signo) {
          QMetaObject::invokeMethod(
              qApp, [alive, signo] { if (*alive) EndOnSignal(signo); }, Qt::QueuedConnection);
        }) {
    if (!signals_.Installed()) LogError("%s end signals not watched", QX_FUNC);
  }
  ~EndSignals() { *alive_ = false; }

 private:
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  process::StopSignals signals_;
};

}  // namespace

int RunUnattendedExport(const std::vector<std::string>& args) {
  const char sw = ExportSwitch(args);
  if (!IsMovieFileName(args[2])) {
    ui::MessageBox(kInvalidFormat, "Quellix Player", ui::Icon::Error);
    return 1;
  }
  return RunExport(sw, args[2]);
}

int MyMain(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  return MyMain(args);
}

int MyMain(const std::vector<std::string>& args) {
  LogThreadName("MainThread");
  bool existed = false;
  std::unique_ptr<kernel::NamedMutex> own = kernel::NamedMutex::Create(kPlayerMutex, false, &existed);
  // Several players may run; only the first keeps the mutex.
  if (existed) own.reset();
  const bool recorderRuns = kernel::NamedMutex::Open(kRecorderMutex) != nullptr;
  QApplication::setApplicationName("Quellix Player");
  // Worker threads' synchronise calls (the player's callbacks, the help
  // thread) run from the event loop as soon as they are queued.
  windows::InstallSynchronizeWakeup();
  windows::ProgramHelp help;

  // What a killed player left half written beside its targets goes now.
  for (const std::string& f : unfinished::Start(unfinished::DefaultFolder()))
    LogInfo("%s removed %s, left unfinished by a program that ended", QX_FUNC, f.c_str());
  EndSignals endSignals;

  int status = 0;
  if (IsSyntaxRequest(args)) {
    ui::MessageBox(kSyntaxText, "Options", ui::Icon::Information);
    help.End();
    LogInfo("%s Exit, help shown", QX_FUNC);
    return 0;
  }
  if (ExportSwitch(args)) {
    status = RunUnattendedExport(args);
  } else {
    const bool splash = SplashWanted(recorderRuns, own != nullptr);
    if (splash) windows::ShowSplash(4000, "Quellix Player", false);
    trace::StartupMark("main window");
    TMainForm form(args);
    // Closing the main window ends the program, whatever else is up at
    // that moment (the splash, a tool window, a load under way).
    form.OnClosed = [] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); };
    trace::StartupMark("main window built");
    windows::SetAppMainWindow(&form);
    form.show();
    trace::StartupMark("main window shown");
    // The first request only arms the splash: it goes at the later of its
    // display time and now.
    if (splash && windows::ZoSplashForm()) windows::ZoSplashForm()->close();
    QApplication::exec();
    windows::SetAppMainWindow(nullptr);
    status = form.ExitStatus;
  }
  help.End();
  if (g_endSignal != 0) status = cmdline::SignalStatus(g_endSignal);
  LogInfo("%s Exit with %d", QX_FUNC, status);
  return status;
}

}  // namespace qx::editor
