// The export commands of the main window and of the command line's
// unattended export ("/v", "/f"), which runs them without a main window.
#include <QApplication>

#include "diagnostics/log.h"
#include "editor/mainform/cmdline.h"
#include "editor/mainform/exportforms.h"
#include "editor/mainform/mainform.h"
#include "editor/mainform/playerdocument.h"
#include "windows/progressform.h"
#include "platform/common/commandline.h"
#include "platform/ui/ui.h"

namespace qx::editor {

namespace {

// The box's text, and below it the reason when there is one.
std::string FailureText(const std::string& why) {
  return why.empty() ? std::string(kExportFailed) : std::string(kExportFailed) + "\n" + why;
}

ExportDialogs& Dialogs() {
  static QtExportDialogs dialogs;
  return dialogs;
}

// The unattended export's host: the progress window, centred on the screen.
class UnattendedHost : public MkPlayerHost {
 public:
  UnattendedHost() { form_.SetCentreOnScreen(true); }
  void ProgressShow(const std::string& status, bool cancelEnabled) override {
    form_.BeginOperation(QString::fromStdString(status), cancelEnabled);
  }
  void ProgressSetStatus(const std::string& status) override { form_.setWindowTitle(QString::fromStdString(status)); }
  bool ProgressVisible() const override { return form_.isVisible(); }
  DocProgressCallback ProgressCallback() override { return form_.BoundCallback(); }
  bool ProgressClose() override { return form_.EndOperation(); }
  bool ProgressTakeCancel() override {
    const bool c = form_.CancelFlag();
    form_.SetCancelFlag(false);
    return c;
  }

 private:
  windows::TProgressForm form_;
};

}  // namespace

void TMainForm::ExportasAVI1Click() {
  if (!Player || !Player->IsOpen()) return;
  MkPlayer& doc = Player->Doc();
  doc.ExportUi = &Dialogs();
  fModalOpen = true;
  Error err;
  const bool ok = doc.ExportAVI(&err);
  fModalOpen = false;
  if (!ok) ui::MessageBox(FailureText(err.Message()), "Export to AVI", ui::Icon::Error);
}

void TMainForm::ExportasFlashswf1Click() {
  if (!Player || !Player->IsOpen()) return;
  MkPlayer& doc = Player->Doc();
  doc.ExportUi = &Dialogs();
  fModalOpen = true;
  Error err;
  const bool ok = doc.ExportSWF(&err);
  fModalOpen = false;
  if (!ok) ui::MessageBox(FailureText(err.Message()), "Export to flash", ui::Icon::Error);
}

int RunExport(char kind, const std::string& movie) {
  // The forms of the unattended run, in their order.
  FlashOptionsForm();
  OutputSizeForm();
  UnattendedHost host;
  bool ok = false, cancelled = false;
  std::string why;
  {
    MkPlayer doc(&host, nullptr);
    doc.ExportUi = &Dialogs();
    if (doc.OpenFile(movie, true)) {
      Error err;
      ok = kind == 'v' ? doc.ExportAVI(&err) : doc.ExportSWF(&err);
      cancelled = ok && doc.ExportWasCancelled();
      why = err.Message();
    } else {
      why = "unable to open the movie " + movie;
    }
  }
  if (!ok) {
    LogError("%s Exit, the export failed: %s", QX_FUNC, why.c_str());
    ui::MessageBox(FailureText(why), "Quellix Export", ui::Icon::Error);
    return cmdline::kExitFailed;
  }
  if (cancelled) {
    LogInfo("%s Exit, the export was cancelled", QX_FUNC);
    return cmdline::kExitCancelled;
  }
  return cmdline::kExitDone;
}

}  // namespace qx::editor
