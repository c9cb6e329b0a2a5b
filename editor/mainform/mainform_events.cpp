// The main window's Event List and text search commands, the logging
// switch, the problem report and the About box.
#include <QAction>
#include <QLabel>
#include <QMoveEvent>
#include <QTimer>

#include "diagnostics/log.h"
#include "editor/mainform/eventsform.h"
#include "editor/mainform/mainform.h"
#include "editor/mainform/playerdocument.h"
#include "editor/mainform/textsearchform.h"

namespace qx::editor {

void TMainForm::BindEventCommands() {
  auto bind = [this](const char* name, std::function<void()> fn) {
    QAction* a = Item(name);
    if (!a) return;
    a->setProperty("qxHasHandler", true);  // the mark AddItem sets for an item with a command
    a->setEnabled(true);  // its menu decides when it is offered
    connect(a, &QAction::triggered, this, [fn] { fn(); });
  };
  // The Event List's item is a check the settings also set: the window
  // follows the check however it changes.
  QAction* events = Item("EventsList1");
  events->setCheckable(true);
  events->setProperty("qxHasHandler", true);
  events->setEnabled(true);
  connect(events, &QAction::toggled, this, [this](bool on) {
    if (on == (EventsForm && EventsForm->isVisible())) return;
    if (on && eventsFromSettings_ && Mode == kPlayerMode) return;
    EventsList1Click();
  });
  bind("SearchforText1", [this] { SearchforText1Click(); });
  bind("SetRecordingOptions1", [this] { SetRecordingOptions1Click(); });
  bind("RecordMovie1", [this] { RecordMovie1Click(); });
  QAction* logging = Item("EnableJournix1");
  logging->setCheckable(true);
  logging->setChecked(IsLoggingEnabled());
  logging->setProperty("qxHasHandler", true);
  logging->setEnabled(true);
  connect(logging, &QAction::triggered, this, [this, logging](bool checked) {
    logging->setChecked(!checked);  // the handler toggles it
    EnableJournix1Click();
  });
  bind("ReportProblem1", [this] { ReportProblem1Click(); });
  // The about box (shown by the item's own command) may have changed the
  // window's look: the mode and the caption are applied again after it.
  for (const char* n : {"About1", "About11"})
    connect(Item(n), &QAction::triggered, this, [this] {
      SetMenuAndToolbarVisibility();
      SetCaption(Player && Player->IsOpen() ? Player->Doc().FileName : std::string(), false);
    });
  bind("AnalyseMovie1", [this] { AnalyseMovie1Click(); });
  QAction* mark = Item("MarkEvents1");
  mark->setCheckable(true);
  mark->setProperty("qxHasHandler", true);
  mark->setEnabled(true);
  connect(mark, &QAction::triggered, this, [this, mark](bool checked) {
    mark->setChecked(!checked);  // the handler toggles it
    MarkEvents1Click();
  });
}

void TMainForm::MarkEvents1Click() {
  QAction* a = Item("MarkEvents1");
  a->setChecked(!a->isChecked());
  if (a->isChecked())
    ActionRectTimer->start();
  else
    ActionRectTimer->stop();
}

void TMainForm::ShowCalculatingStatus() {
  StatusPanels[0]->setText(fCacheBuilt || fNoCacheOffer ? "Calculating image..."
                                                        : "Calculating image... (create cache for improved perfomance)");
  StatusPanels[0]->repaint();  // painted now, not at the next idle moment
  StatusPanels[0]->clear();
}

// ------------------------------------------------------------ Event List

TEventsForm* TMainForm::Events() {
  if (!EventsForm) {
    EventsForm = new TEventsForm(this);
    const auto& b = EventsListBounds;
    if (b[2] > 0 && b[3] > 0) EventsForm->setGeometry(b[0], b[1], b[2], b[3]);
  }
  return EventsForm;
}

void TMainForm::EventsList1Click() {
  TEventsForm* f = Events();
  QAction* item = Item("EventsList1");
  if (f->isVisible()) {
    const QRect g = f->geometry();
    EventsListBounds = {g.x(), g.y(), g.width(), g.height()};
    f->hide();
    item->setChecked(false);
    return;
  }
  item->setChecked(true);
  if (!Player || !Player->IsOpen()) return;  // it shows with the next movie
  f->show();
  f->ShownFrame = -1;
  f->ShowFrameEvents(nCurrentFrame);
}

void TMainForm::ShowEventsForMode() {
  const bool want =
      Mode != kPlayerMode && Item("EventsList1")->isChecked() && Player && Player->IsOpen() && !closed_;
  if (want == (EventsForm && EventsForm->isVisible())) return;
  if (!want) {
    const QRect g = EventsForm->geometry();
    EventsListBounds = {g.x(), g.y(), g.width(), g.height()};
    EventsForm->hide();
    return;
  }
  Events()->show();
  EventsForm->ShownFrame = -1;
  EventsForm->ShowFrameEvents(nCurrentFrame);
}

void TMainForm::EventsFollowFrame(int frame) {
  if (EventsForm && EventsForm->isVisible()) EventsForm->ShowFrameEvents(frame);
}

// ------------------------------------------------------------ text search

void TMainForm::SearchforText1Click() {
  TTextSearchFrm dlg(this, [this](const std::string& text) { return FindNextText(text); });
  dlg.exec();
}

bool TMainForm::FindNextText(const std::string& text) {
  if (!Player || !Player->IsOpen()) return false;
  const int found = Player->Doc().FindTextOutNext(nCurrentFrame, text);
  if (found < 0) return false;
  ShowFrame(found, true);
  return true;
}

// ------------------------------------------------------------ logging, report

void TMainForm::EnableJournix1Click() {
  QAction* a = Item("EnableJournix1");
  a->setChecked(!a->isChecked());
  if (const int err = SetLoggingEnabled(a->isChecked()))
    LogWarning("%s SetLoggingEnabled failed with %d", QX_FUNC, err);
  AppMessageBox("This change will only take effect when you restart the application.", "Enable Journix",
                ui::Icon::Warning);
}

void TMainForm::ReportProblem1Click() {
  if (!RunReportWizard(0)) AppMessageBox("Unable to send a report", "Report Problem", ui::Icon::Error);
}

}  // namespace qx::editor
