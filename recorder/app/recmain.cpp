#include "recorder/app/recmain.h"

#include <QApplication>
#include <QTimer>
#include <cstdlib>

#include "diagnostics/log.h"
#include "windows/appwindow.h"
#include "windows/progressform.h"
#include "windows/splashform.h"
#include "windows/zohtmlhelp.h"
#include "platform/common/paths.h"
#include "platform/kernel/kernel.h"
#include "platform/ui/ui.h"
#include "platform/winmsg/winmsg.h"
#include "recorder/app/mainform.h"
#include "recorder/app/options.h"

namespace qx::recorder {

bool AlreadyRunning(std::unique_ptr<kernel::NamedEvent>* event) {
  LogInfo("%s", "AlreadyRunning");
  bool existed = false;
  *event = kernel::NamedEvent::Create(kUniqueEvent, true, true, &existed);
  return existed;
}

bool CannotRunTwice(std::unique_ptr<kernel::NamedEvent>* event) {
  LogInfo("%s", "CannotRunTwice");
  if (AllowMultipleRun()) return false;
  return AlreadyRunning(event);
}

int RecorderMain(const std::vector<std::string>& args) {
  LogThreadName("MainThread");
  auto running = kernel::NamedMutex::Create(kRecorderRunningMutex, false);
  const bool playerRuns = kernel::NamedMutex::Open("Quellix Player Running") != nullptr;
  QApplication::setApplicationName("Quellix Recorder");
  QApplication::setQuitOnLastWindowClosed(false);
  editor::InstallSynchronizeWakeup();
  auto help = std::make_unique<editor::ZoHtmlHelp>(1);
  editor::SetAppHelp(help.get());
  help->SetHelpFile(paths::Join(paths::ProgramDir(), "QuellixHelp.chm"));
  help->SetHelpFolder("/html/");
  auto end = [&] {
    help->Close();
    editor::SetAppHelp(nullptr);
    help.reset();
  };

  std::unique_ptr<kernel::NamedEvent> unique;
  if (CannotRunTwice(&unique)) {
    LogWarning("%s Cannot run twice", "WinMain");
    ui::MessageBox(kCannotRunTwiceText, "Error", ui::Icon::Warning);
    unique.reset();
    end();
    return 0;
  }
  std::string cmdline;
  for (size_t i = 1; i < args.size(); ++i) cmdline += (i > 1 ? " " : "") + args[i];
  int32_t flags = ScanCmdLine(cmdline);

  // Messages of other programs run in Qt's loop (also inside a recording,
  // whose loop processes Qt's events).
  winmsg::SetDispatcher([](std::function<void()> fn) {
    QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection);
  });
  if (!playerRuns) editor::ShowSplash(4000, "Quellix Recorder", false);
  int status = 0;
  {
    TMainForm form;
    editor::SetAppMainWindow(&form);
    editor::TProgressForm progress;
    progress.SetCentreOnScreen(true);
    if (flags != 0) {
      LogInfo("%s Exit after run", "WinMain");
      flags |= kCmdExit;
      QTimer::singleShot(0, &form, [&form, flags] { form.MainWndProc(WM_RECORDER_CMDLINE, uintptr_t(flags), 0); });
    }
    if (!std::getenv("QX_NO_UPDATE_CHECK")) form.ScheduleUpdateCheck();
    status = QApplication::exec();
    editor::SetAppMainWindow(nullptr);
  }
  winmsg::SetDispatcher({});
  unique.reset();
  end();
  LogInfo("%s Exit", "WinMain");
  return status == 0 ? 0 : 0;
}

}  // namespace qx::recorder
