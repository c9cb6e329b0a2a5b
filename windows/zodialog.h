#pragma once
// TZoDialog: a Yes/No question with a "Don't ask again" box. One instance is
// made at the first use and kept for the rest of the run.
#include <QDialog>
#include <string>

#include "platform/ui/ui.h"

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace qx::windows {

class TZoDialog : public QDialog {
 public:
  explicit TZoDialog(QWidget* parent = nullptr);

  QLabel* Image;
  QPlainTextEdit* mmText;
  QCheckBox* cbxDontShowAgain;
  QPushButton* btnYes;
  QPushButton* btnNo;

 protected:
  void showEvent(QShowEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
};

// The dialog while it exists (after the first ShowZoDialog), else null.
TZoDialog* ZoDialog();

// Shows the question modally; the check box starts from and is written back
// to *dontAsk. Yes, No, or Cancel when the window was closed otherwise.
qx::ui::Answer ShowZoDialog(const std::string& caption, const std::string& text, bool* dontAsk);

}  // namespace qx::windows
