/*
 * Asks how many frames to insert, either as a count or as a time span in milliseconds. Editing
 * either field checks its radio, writes nFrames, and rewrites both fields so they agree, using
 * nMsPerFrame, which the caller sets before showing the form. The changing_ flag stops the
 * rewrites from re-entering the handlers.
 */
#include "editor/dialogs/insertframesform.h"

#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>

#include "editor/dialogs/dialogutil.h"
#include "editor/dialogs/spinedit.h"

namespace qx::editor {

TInsertFramesForm::TInsertFramesForm(QWidget* parent) : QDialog(parent) {
  SetUpDialog(this, "InsertFramesForm", "Insert Frame(s)", 224, 144, "Tahoma", false, true);
  GroupBox1 = new QGroupBox(" Insert ", this);
  GroupBox1->setObjectName("GroupBox1");
  GroupBox1->setGeometry(8, 12, 209, 89);
  Frames = new QRadioButton(GroupBox1);
  Frames->setObjectName("Frames");
  Frames->move(16, 24);
  Frames->adjustSize();
  Frames->setChecked(true);
  NumFrames = new TSpinEdit(GroupBox1);
  NumFrames->setObjectName("NumFrames");
  NumFrames->setGeometry(40, 24, 61, 21);
  NumFrames->setRange(0, 10000);
  auto* l1 = new QLabel("frames OR", GroupBox1);
  l1->move(112, 28);
  l1->adjustSize();
  Time = new QRadioButton(GroupBox1);
  Time->setObjectName("Time");
  Time->move(16, 52);
  Time->adjustSize();
  Interval = new TSpinEdit(GroupBox1);
  Interval->setObjectName("Interval");
  Interval->setGeometry(40, 52, 61, 21);
  Interval->setRange(0, 100000);
  auto* l2 = new QLabel("1/1000 secs", GroupBox1);
  l2->move(108, 56);
  l2->adjustSize();
  OK = MakeOkButton(this, 57, 111);
  Cancel = MakeCancelButton(this, 141, 111);
  connect(NumFrames->Editor(), &QLineEdit::textChanged, this, [this] { NumFramesChange(); });
  connect(Interval->Editor(), &QLineEdit::textChanged, this, [this] { IntervalChange(); });
  connect(Frames, &QRadioButton::clicked, this, [this] { FramesClick(); });
  connect(Time, &QRadioButton::clicked, this, [this] { TimeClick(); });
}

void TInsertFramesForm::NumFramesChange() {
  // Ignores edits made while hidden, such as values set before the dialog opens, and the echo of
  // this handler's own SetText calls.
  if (!isVisible() || changing_) return;
  changing_ = true;
  Frames->setChecked(true);
  const int n = IntFromText(NumFrames->Editor()->text(), 0);
  nFrames = n;
  NumFrames->SetText(QString::number(n));
  // With 40 ms per frame, typing 5 shows 200; the 64-bit product keeps large counts from
  // overflowing int.
  Interval->SetText(QString::number(static_cast<int64_t>(n) * nMsPerFrame));
  changing_ = false;
}

void TInsertFramesForm::IntervalChange() {
  if (!isVisible() || changing_) return;
  changing_ = true;
  Time->setChecked(true);
  const int ms = IntFromText(Interval->Editor()->text(), 0);
  // Division truncates, so 130 ms at 40 ms per frame gives 3 frames; the max stops a zero frame
  // length from dividing by zero.
  nFrames = ms / std::max(nMsPerFrame, 1);
  // Rewriting the field normalises text such as " 130" or "abc" to the parsed number, which is 0
  // for text that is not a number.
  Interval->SetText(QString::number(ms));
  NumFrames->SetText(QString::number(nFrames));
  changing_ = false;
}

void TInsertFramesForm::FramesClick() {
  if (isVisible()) NumFrames->setFocus();
}

void TInsertFramesForm::TimeClick() {
  if (isVisible()) Interval->setFocus();
}

// Each time the dialog is shown, the count mode is selected again.
void TInsertFramesForm::FormActivate() {
  if (!isVisible()) return;
  Frames->setChecked(true);
  NumFrames->setFocus();
}

void TInsertFramesForm::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  CentreOnMainWindow(this);
  FormActivate();
}

}  // namespace qx::editor
