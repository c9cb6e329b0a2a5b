#pragma once
// The progress part of the document's host, over the progress window: a
// main window derives from this and adds the rest of MkPlayerHost.
#include <QString>

#include "editor/document/mkplayerhost.h"
#include "windows/progressform.h"

namespace qx::editor {

class TProgressFormHost : public MkPlayerHost {
 public:
  explicit TProgressFormHost(windows::TProgressForm* form) : form_(form) {}
  // For a window that makes its progress window after its bases.
  void SetProgressForm(windows::TProgressForm* form) { form_ = form; }

  void ProgressShow(const std::string& status, bool cancelEnabled) override {
    form_->BeginOperation(QString::fromStdString(status), cancelEnabled);
  }
  void ProgressSetStatus(const std::string& status) override {
    form_->setWindowTitle(QString::fromStdString(status));
  }
  bool ProgressVisible() const override { return form_->isVisible(); }
  DocProgressCallback ProgressCallback() override { return form_->BoundCallback(); }
  [[nodiscard]] bool ProgressClose() override { return form_->EndOperation(); }
  [[nodiscard]] bool ProgressTakeCancel() override {
    bool cancelled = form_->CancelFlag();
    form_->SetCancelFlag(false);
    return cancelled;
  }

 private:
  windows::TProgressForm* form_;
};

}  // namespace qx::editor
