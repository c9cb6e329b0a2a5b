/*
 * Lets the user choose between merging the selected frames and deleting the extras, or merging
 * them and keeping the length. Each option is a radio button placed on the top edge of its own
 * group box, with an explanatory label inside. Because the two radios have different parents, Qt
 * does not make them exclusive, so each click handler sets the other radio to the opposite of its
 * own state. MergeAndDeleteRadio starts checked. The caller reads the choice from the radios after
 * exec returns kModalOk. Help opens the merging topic, and the form centres itself on the main
 * window each time it is shown.
 */
#include "editor/dialogs/mergeframesform.h"

#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QStyle>

#include "editor/dialogs/dialogutil.h"

namespace qx::editor {

namespace {
// Creates a label sized to its text at (x, y) inside the given parent.
QLabel* MakeText(QWidget* parent, const char* name, const QString& text, int x, int y) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(name);
  l->move(x, y);
  l->adjustSize();
  return l;
}
}  // namespace

TMergeFramesForm::TMergeFramesForm(QWidget* parent) : QDialog(parent) {
  SetUpDialog(this, "MergeFramesForm", "Merge Frames", 389, 317, "Tahoma", false, true);
  Image1 = new QLabel(this);
  Image1->setObjectName("Image1");
  Image1->setGeometry(8, 12, 32, 32);
  // The information icon comes from the current style at 32 by 32 pixels.
  Image1->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
  Label1 = MakeText(this, "Label1",
                    "Merging frames means that everything drawn in the selected frames\n"
                    "will now be drawn into just one frame.\n\nSelect a method:",
                    48, 16);

  // Each radio sits on the frame of a group box of its own, so the two are
  // kept opposite by their click handlers.
  GroupBox1 = new QGroupBox(this);
  GroupBox1->setObjectName("GroupBox1");
  GroupBox1->setGeometry(48, 80, 329, 97);
  MergeAndDeleteRadio = new QRadioButton("Merge Frames and Delete", GroupBox1);
  MergeAndDeleteRadio->setObjectName("MergeAndDeleteRadio");
  // Putting y at 0 sets the radio on the box's top edge, where a title would sit.
  MergeAndDeleteRadio->move(8, 0);
  MergeAndDeleteRadio->adjustSize();
  MergeAndDeleteRadio->setChecked(true);
  Label2 = MakeText(GroupBox1, "Label2",
                    "The selected frames will be merged into one, reducing the \nlength of the movie. \n"
                    "Because frames are deleted, the mouse cursor may appear \nto 'jump' to a new position "
                    "during movie playback.",
                    16, 22);

  GroupBox2 = new QGroupBox(this);
  GroupBox2->setObjectName("GroupBox2");
  GroupBox2->setGeometry(48, 192, 329, 81);
  MergeOnlyRadio = new QRadioButton("Merge Frames", GroupBox2);
  MergeOnlyRadio->setObjectName("MergeOnlyRadio");
  MergeOnlyRadio->move(8, 0);
  MergeOnlyRadio->adjustSize();
  Label3 = MakeText(GroupBox2, "Label3",
                    "The selected frames will be merged, and will all appear \nidentical.\n"
                    "The overall length of the movie is unchanged.",
                    16, 22);

  OK = MakeOkButton(this, 132, 284);
  Cancel = MakeCancelButton(this, 216, 284);
  HelpBtn = MakeButton(this, "HelpBtn", "Help", 300, 284);
  connect(MergeAndDeleteRadio, &QRadioButton::clicked, this, [this] { MergeAndDeleteRadioClick(); });
  connect(MergeOnlyRadio, &QRadioButton::clicked, this, [this] { MergeOnlyRadioClick(); });
  connect(HelpBtn, &QPushButton::clicked, this, [this] { HelpBtnClick(); });
}

void TMergeFramesForm::MergeAndDeleteRadioClick() {
  // Clicking MergeAndDelete while it is checked unchecks MergeOnly, keeping exactly one option
  // checked.
  MergeOnlyRadio->setChecked(!MergeAndDeleteRadio->isChecked());
}

void TMergeFramesForm::MergeOnlyRadioClick() {
  // Mirrors the handler above for the second radio.
  MergeAndDeleteRadio->setChecked(!MergeOnlyRadio->isChecked());
}

void TMergeFramesForm::HelpBtnClick() { ShowHelpTopic("Merging_Frames"); }

// No focus or state is reset here, so the last choice stays when the form is shown again.
void TMergeFramesForm::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  CentreOnMainWindow(this);
}

}  // namespace qx::editor
