/*
 * Asks for a movie's frame rate, from 1 to 100 per second, and how events are given to frames. The
 * choices are spread over Basic and Advanced tabs. The OK, Cancel and Help buttons sit in a
 * 39-pixel strip below the tab widget. Help opens the topic for the current tab. Every time the
 * dialog is shown, it switches back to Basic and selects the rate so that typing replaces it.
 */
#include "editor/dialogs/recreateform.h"

#include <QLabel>
#include <QRadioButton>
#include <QTabWidget>

#include "editor/dialogs/dialogutil.h"
#include "editor/dialogs/spinedit.h"
#include "windows/labels.h"

namespace qx::editor {

using windows::MakeLabel;

TRecreateForm::TRecreateForm(QWidget* parent) : QDialog(parent) {
  SetUpDialog(this, "RecreateForm", "Set Frame Rate", 427, 173, "Tahoma");
  // Title and close only: the system menu, no minimise or maximise.
  PageControl = new QTabWidget(this);
  PageControl->setObjectName("PageControl");
  // The tab widget stops 39 pixels above the bottom to leave room for the button strip.
  PageControl->setGeometry(0, 0, 427, 173 - 39);

  // Created without a parent; addTab reparents the page to the tab widget.
  BasicTab = new QWidget;
  BasicTab->setObjectName("BasicTab");
  MakeLabel(BasicTab, "Frame rate:", 11, 18);
  FrameRate = new TSpinEdit(BasicTab);
  FrameRate->setObjectName("FrameRate");
  FrameRate->setGeometry(72, 16, 49, 21);
  FrameRate->setRange(1, 100);
  FrameRate->setValue(25);
  // Three characters are enough for the largest rate, 100.
  FrameRate->Editor()->setMaxLength(3);
  MakeLabel(BasicTab, "frames per second", 129, 18);
  QLabel* note = MakeLabel(
      BasicTab, "The frame rate of the movie is also used when the movie is exported to Flash or AVI format.", 11, 58);
  note->setWordWrap(true);
  // The fixed 370 by 40 box lets the long note wrap onto a second line.
  note->setGeometry(11, 58, 370, 40);
  note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  PageControl->addTab(BasicTab, "Basic");

  AdvancedTab = new QWidget;
  AdvancedTab->setObjectName("AdvancedTab");
  MakeLabel(AdvancedTab, "Event assignment method:", 11, 18);
  Metod1 = new QRadioButton("Flow (assign each event to the nearest frame)", AdvancedTab);
  Metod1->setObjectName("Metod1");
  Metod1->move(21, 39);
  Metod1->adjustSize();
  // Both method radios share a parent, so Qt keeps them exclusive, with the flow method as the
  // default.
  Metod1->setChecked(true);
  Metod2 = new QRadioButton("Proportional (try to group events that are close together into the same frame)",
                            AdvancedTab);
  Metod2->setObjectName("Metod2");
  Metod2->move(21, 63);
  Metod2->adjustSize();
  PageControl->addTab(AdvancedTab, "Advanced");

  // 173 - 39 = 134, so the buttons sit at y 142, inside the strip below the tabs.
  const int panelTop = 173 - 39;
  OK = MakeOkButton(this, 178, panelTop + 8);
  Cancel = MakeCancelButton(this, 262, panelTop + 8);
  HelpBtn = MakeButton(this, "HelpBtn", "Help", 344, panelTop + 8);
  connect(HelpBtn, &QPushButton::clicked, this, [this] { HelpBtnClick(); });
}

void TRecreateForm::HelpBtnClick() {
  // The Advanced tab opens the events topic; any other tab opens the frame-rate topic.
  ShowHelpTopic(PageControl->currentWidget() == AdvancedTab ? "About_Events" : "Frame_rates");
}

void TRecreateForm::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  CentreOnMainWindow(this);
  // Typing replaces the rate shown; Return takes it.
  PageControl->setCurrentWidget(BasicTab);
  FrameRate->setFocus(Qt::OtherFocusReason);
  FrameRate->selectAll();
}

}  // namespace qx::editor
