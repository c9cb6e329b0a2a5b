#include "editor/mainform/mymain.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <memory>

#include "diagnostics/log.h"
#include "editor/mainform/cmdline.h"
#include "editor/mainform/mainform.h"
#include "editor/windows/appwindow.h"
#include "editor/windows/splashform.h"
#include "editor/windows/zohtmlhelp.h"
#include "platform/common/paths.h"
#include "platform/kernel/kernel.h"
#include "platform/thread/thread.h"
#include "platform/ui/ui.h"

namespace qx::editor {

namespace {
const char* const kPlayerMutex = "Quellix Player Running";
const char* const kRecorderMutex = "Quellix Recorder Running";

// "Movies (*.qxr)|*.qxr|All files (*.*)|*.*" as Qt writes it.
QString QtFilter(const std::string& filter) {
  const QStringList parts = QString::fromStdString(filter).split('|');
  QStringList out;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QString desc = parts[i];
    const int paren = desc.indexOf('(');
    if (paren > 0) desc = desc.left(paren).trimmed();
    out << desc + " (" + QString(parts[i + 1]).replace(';', ' ') + ")";
  }
  return out.join(";;");
}
}  // namespace

void InstallQtDialogs() {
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
    std::vector<std::pair<QMessageBox::StandardButton, ui::Answer>> buttons;
    using SB = QMessageBox::StandardButton;
    using A = ui::Answer;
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
    QString selected;
    const QString filter = QtFilter(r.filter);
    const QString start = QString::fromStdString(r.fileName.empty() ? r.initialDir : r.fileName);
    QWidget* owner = static_cast<QWidget*>(r.owner);
    QString name = r.save ? QFileDialog::getSaveFileName(owner, QString::fromStdString(r.title), start, filter, &selected)
                          : QFileDialog::getOpenFileName(owner, QString::fromStdString(r.title), start, filter, &selected);
    if (name.isEmpty()) return std::nullopt;
    return ui::FileDialogResult{name.toStdString(), int(filter.split(";;").indexOf(selected)) + 1};
  });
}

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
  InstallSynchronizeWakeup();
  auto help = std::make_unique<ZoHtmlHelp>(1);
  SetAppHelp(help.get());
  help->SetHelpFile(paths::Join(paths::ProgramDir(), "QuellixHelp.chm"));
  help->SetHelpFolder("/html/");
  auto end = [&] {
    help->Close();
    SetAppHelp(nullptr);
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
    if (splash) ShowSplash(4000, "Quellix Player", false);
    TMainForm form(args);
    SetAppMainWindow(&form);
    form.show();
    // The first request only arms the splash: it goes at the later of its
    // display time and now.
    if (splash && ZoSplashForm()) ZoSplashForm()->close();
    QApplication::exec();
    SetAppMainWindow(nullptr);
  }
  end();
  LogInfo("%s Exit", "MyMain");
  return status;
}

}  // namespace qx::editor
