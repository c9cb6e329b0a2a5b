/*
 * Asks for a scale as a percentage in a small tool window kept on top. The Percent field has no
 * validator or range set here, so its text comes back as typed.
 */
#include "editor/dialogs/scaleform.h"

#include <QLabel>
#include <QLineEdit>

#include "editor/dialogs/dialogutil.h"

namespace qx::editor {

TScaleForm::TScaleForm(QWidget* parent) : QDialog(parent) {
  // The tool frame and stay-on-top flag keep this small dialog above other windows.
  SetUpDialog(this, "ScaleForm", "Set Scale", 181, 101, "MS Sans Serif", true, true);
  Label1 = new QLabel("Scale", this);
  Label1->setObjectName("Label1");
  Label1->move(12, 24);
  Label1->adjustSize();
  Percent = new QLineEdit(this);
  Percent->setObjectName("Percent");
  Percent->setGeometry(48, 20, 41, 21);
  Label2 = new QLabel("%", this);
  Label2->setObjectName("Label2");
  Label2->move(96, 24);
  Label2->adjustSize();
  OK = MakeOkButton(this, 11, 70);
  Cancel = MakeCancelButton(this, 96, 70);
}

void TScaleForm::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  CentreOnMainWindow(this);
}

}  // namespace qx::editor
