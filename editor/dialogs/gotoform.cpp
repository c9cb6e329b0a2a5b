/*
 * Asks for a frame to go to, either by number or by time in seconds, each in its own field. The
 * two radio buttons share one group box, so Qt keeps them exclusive, and their click handlers
 * enable only the matching field. Whenever the dialog opens it centres itself and selects the
 * active field's text.
 */
#include "editor/dialogs/gotoform.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>

#include "editor/dialogs/dialogutil.h"

namespace qx::editor {

TGotoForm::TGotoForm(QWidget* parent) : QDialog(parent) {
  SetUpDialog(this, "GotoForm", "Goto", 251, 134, "Tahoma", true);
  RadioGroup1 = new QGroupBox("Goto ", this);
  RadioGroup1->setObjectName("RadioGroup1");
  RadioGroup1->setGeometry(7, 8, 237, 85);
  // Positions inside the group box are those of the form less the box's.
  FrameNum = new QRadioButton("&Frame number:", RadioGroup1);
  FrameNum->setObjectName("FrameNum");
  // Child positions are the form coordinates minus the group box's origin of (7, 8).
  FrameNum->move(24 - 7, 32 - 8);
  FrameNum->adjustSize();
  FrameNum->setChecked(true);
  Number = new QLineEdit(RadioGroup1);
  Number->setObjectName("Number");
  Number->setGeometry(136 - 7, 32 - 8, 53, 21);
  FrameTime = new QRadioButton("&Time (seconds):", RadioGroup1);
  FrameTime->setObjectName("FrameTime");
  FrameTime->move(24 - 7, 56 - 8);
  FrameTime->adjustSize();
  Time = new QLineEdit(RadioGroup1);
  Time->setObjectName("Time");
  Time->setGeometry(136 - 7, 56 - 8, 53, 21);
  // Starts disabled to match FrameNum being checked.
  Time->setEnabled(false);
  OK = MakeOkButton(this, 83, 103);
  Cancel = MakeCancelButton(this, 168, 103);
  connect(FrameNum, &QRadioButton::clicked, this, [this] { FrameNumClick(); });
  connect(FrameTime, &QRadioButton::clicked, this, [this] { FrameTimeClick(); });
}

void TGotoForm::FrameNumClick() {
  Number->setEnabled(true);
  Time->setEnabled(false);
}

void TGotoForm::FrameTimeClick() {
  Number->setEnabled(false);
  Time->setEnabled(true);
}

void TGotoForm::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  CentreOnMainWindow(this);
  // Typing replaces the number shown; Return goes there.
  QLineEdit* field = FrameTime->isChecked() ? Time : Number;
  field->setFocus(Qt::OtherFocusReason);
  field->selectAll();
}

}  // namespace qx::editor
