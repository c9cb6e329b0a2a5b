/*
 * Edits a marker's text and its pause-on-click flag. OK stays disabled while the text is empty.
 * Closing with OK is also refused when windows::MovieKeepsText rejects the text, so the dialog
 * stays open. The form keeps the pause-image values only so they can be passed through.
 */
#include "editor/dialogs/markerform.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

#include "editor/dialogs/dialogutil.h"
#include "windows/movietext.h"

namespace qx::editor {

TMarkerForm::TMarkerForm(QWidget* parent) : QDialog(parent) {
  SetUpDialog(this, "MarkerForm", "Edit Marker", 355, 134, "MS Sans Serif");
  Label1 = new QLabel("Enter marker text:", this);
  Label1->setObjectName("Label1");
  Label1->move(8, 12);
  Label1->adjustSize();
  Edit = new QLineEdit(this);
  Edit->setObjectName("Edit");
  Edit->setGeometry(8, 30, 337, 21);
  // Marker text is limited to 199 characters.
  Edit->setMaxLength(199);
  WaitClick = new QCheckBox("Pause movie until mouse clicked", this);
  WaitClick->setObjectName("WaitClick");
  WaitClick->setGeometry(8, 62, 185, 21);
  OK = MakeOkButton(this, 105, 102);
  Cancel = MakeCancelButton(this, 188, 102);
  HelpBtn = MakeButton(this, "HelpBtn", "Help", 272, 102);
  connect(Edit, &QLineEdit::textChanged, this, [this] { EditChange(); });
  connect(WaitClick, &QCheckBox::clicked, this, [this] { WaitClickClick(); });
  connect(HelpBtn, &QPushButton::clicked, this, [this] { HelpBtnClick(); });
}

void TMarkerForm::EditChange() { OK->setEnabled(!Edit->text().isEmpty()); }

void TMarkerForm::HelpBtnClick() { ShowHelpTopic("Using_Markers_in_movies"); }

void TMarkerForm::done(int result) {
  // Cancel and other results always close the dialog; OK closes only when MovieKeepsText accepts
  // the edit's text.
  if (result == kModalOk && !windows::MovieKeepsText(this, Edit)) return;
  QDialog::done(result);
}

void TMarkerForm::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  CentreOnMainWindow(this);
  // Refreshes OK's enabled state for the text loaded before showing.
  EditChange();
  Edit->setFocus();
}

}  // namespace qx::editor
