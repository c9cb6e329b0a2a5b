#include "recorder/app/recmain.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include <cstdlib>

#include "diagnostics/log.h"
#include "editor/windows/appwindow.h"
#include "editor/windows/progressform.h"
#include "editor/windows/splashform.h"
#include "editor/windows/zohtmlhelp.h"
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

void InstallRecorderDialogs() {
  ui::SetMessageBoxHandler([](const ui::MessageBoxRequest& r) {
    QMessageBox box(static_cast<QWidget*>(r.owner));
    box.setWindowTitle(QString::fromStdString(r.caption));
    box.setText(QString::fromStdString(r.text));
    switch (r.icon) {
      case ui::Icon::Error: box.setIcon(QMessageBox::Critical); break;
      case ui::Icon::Warning: box.setIcon(QMessageBox::Warning); break;
      case ui::Icon::Question: box.setIcon(QMessageBox::Question); break;
      case ui::Icon::Information: box.setIcon(QMessageBox::Information); break;
      case ui::Icon::None: break;
    }
    using SB = QMessageBox::StandardButton;
    using A = ui::Answer;
    std::vector<std::pair<SB, A>> buttons;
    switch (r.buttons) {
      case ui::Buttons::Ok: buttons = {{SB::Ok, A::Ok}}; break;
      case ui::Buttons::OkCancel: buttons = {{SB::Ok, A::Ok}, {SB::Cancel, A::Cancel}}; break;
      case ui::Buttons::YesNo: buttons = {{SB::Yes, A::Yes}, {SB::No, A::No}}; break;
      case ui::Buttons::YesNoCancel: buttons = {{SB::Yes, A::Yes}, {SB::No, A::No}, {SB::Cancel, A::Cancel}}; break;
      case ui::Buttons::RetryCancel: buttons = {{SB::Retry, A::Retry}, {SB::Cancel, A::Cancel}}; break;
      case ui::Buttons::AbortRetryIgnore:
        buttons = {{SB::Abort, A::Abort}, {SB::Retry, A::Retry}, {SB::Ignore, A::Ignore}};
        break;
    }
    for (size_t i = 0; i < buttons.size(); ++i) {
      box.addButton(buttons[i].first);
      if (int(i) == r.defaultButton) box.setDefaultButton(buttons[i].first);
    }
    const int res = box.exec();
    for (auto& b : buttons)
      if (res == b.first) return b.second;
    return buttons.size() > 1 ? buttons.back().second : buttons.front().second;
  });
  ui::SetFileDialogHandler([](const ui::FileDialogRequest& r) -> std::optional<ui::FileDialogResult> {
    QWidget* owner = static_cast<QWidget*>(r.owner);
    const QString start = QString::fromStdString(r.fileName.empty() ? r.initialDir : r.fileName);
    QString name;
    if (r.folder) {
      name = QFileDialog::getExistingDirectory(owner, QString::fromStdString(r.title), start);
    } else {
      QStringList parts = QString::fromStdString(r.filter).split('|');
      QStringList filters;
      for (int i = 0; i + 1 < parts.size(); i += 2) filters << parts[i] + " (" + QString(parts[i + 1]).replace(';', ' ') + ")";
      name = r.save ? QFileDialog::getSaveFileName(owner, QString::fromStdString(r.title), start, filters.join(";;"))
                    : QFileDialog::getOpenFileName(owner, QString::fromStdString(r.title), start, filters.join(";;"));
    }
    if (name.isEmpty()) return std::nullopt;
    return ui::FileDialogResult{name.toStdString(), 1};
  });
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
