#include "editor/mainform/mymain.h"

#include <QApplication>
#include <QPushButton>
#include <memory>

#include "diagnostics/log.h"
#include "editor/mainform/cmdline.h"
#include "editor/mainform/mainform.h"
#include "windows/appwindow.h"
#include "windows/splashform.h"
#include "windows/zohtmlhelp.h"
#include "platform/common/paths.h"
#include "platform/common/startup_trace.h"
#include "platform/kernel/kernel.h"
#include "platform/thread/thread.h"
#include "platform/ui/ui.h"

namespace qx::editor {

namespace {
const char* const kPlayerMutex = "Quellix Player Running";
const char* const kRecorderMutex = "Quellix Recorder Running";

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
  auto help = std::make_unique<windows::ZoHtmlHelp>(1);
  windows::SetAppHelp(help.get());
  help->SetHelpFile(paths::Join(paths::ProgramDir(), "QuellixHelp.chm"));
  help->SetHelpFolder("/html/");
  auto end = [&] {
    help->Close();
    windows::SetAppHelp(nullptr);
    help.reset();
  };

  int status = 0;
  if (IsSyntaxRequest(args)) {
    ui::MessageBox(kSyntaxText, "Options", ui::Icon::Information);
    end();
    LogInfo("%s Exit, help shown", "MyMain");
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
  }
  end();
  LogInfo("%s Exit", "MyMain");
  return status;
}

}  // namespace qx::editor
