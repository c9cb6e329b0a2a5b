// The Event List window.
#include "editor/mainform/eventsform.h"

#include <QAction>
#include <QCloseEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

#include "editor/mainform/mainform.h"
#include "editor/mainform/playerdocument.h"
#include "engine/frames/zoframeinfo.h"
#include "platform/common/text.h"

namespace qx::editor {

// Parented to the main window as a tool window that stays on top. main_ is kept for every later
// call into the main form, its document and its shared ActionRectTimer.
TEventsForm::TEventsForm(TMainForm* main) : QWidget(main, Qt::Tool | Qt::WindowStaysOnTopHint), main_(main) {
  setObjectName("EventsForm");
  // A tool window: closing it never ends the program.
  setAttribute(Qt::WA_QuitOnClose, false);
  setWindowTitle("Event List");
  resize(360, 260);
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  EventsGrid = new QTableWidget(0, 3, this);
  EventsGrid->setObjectName("EventsGrid");
  EventsGrid->setHorizontalHeaderLabels({"       #", "Time Offset", "             Event Name"});
  EventsGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  EventsGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
  EventsGrid->setSelectionMode(QAbstractItemView::ExtendedSelection);
  EventsGrid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  EventsGrid->verticalHeader()->hide();
  EventsGrid->horizontalHeader()->setSectionsMovable(false);
  // The list's widths, widened where this system's font needs more for a header.
  const int widths[3] = {58, 61, 155};
  // Each column takes the larger of its preset width and its header text plus 16 pixels: a header
  // measuring 70 pixels gives column 0 max(58, 86) = 86.
  for (int c = 0; c < 3; ++c)
    EventsGrid->setColumnWidth(
        c, std::max(widths[c], EventsGrid->fontMetrics().horizontalAdvance(EventsGrid->horizontalHeaderItem(c)->text()) + 16));
  // Rows are as tall as one line of the table's font plus 4 pixels.
  EventsGrid->verticalHeader()->setDefaultSectionSize(EventsGrid->fontMetrics().height() + 4);
  EventsGrid->setWordWrap(false);
  // Key presses reach the table itself, but mouse presses land on its viewport, so both need the
  // filter for eventFilter to see the arrow keys and right clicks.
  EventsGrid->installEventFilter(this);
  EventsGrid->viewport()->installEventFilter(this);
  lay->addWidget(EventsGrid);

  EventsMenu = new QMenu(this);
  EventsMenu->setObjectName("EventsMenu");
  SplitFrame3 = EventsMenu->addAction("Split Frame");
  SplitFrame3->setObjectName("SplitFrame3");
  EventsMenu->addSeparator();
  DeleteAction3 = EventsMenu->addAction("Delete Action(s)");
  DeleteAction3->setObjectName("DeleteAction3");
  connect(SplitFrame3, &QAction::triggered, this, [this] { SplitFrame3Click(); });
  connect(DeleteAction3, &QAction::triggered, this, [this] { DeleteAction3Click(); });
  connect(EventsGrid, &QTableWidget::itemSelectionChanged, this, [this] { EventsGridSelectChanged(); });
}

// During playback, a request for the frame already shown is ignored. A step onto the next frame
// when that frame is a dummy only advances ShownFrame and leaves the previous frame's rows in
// place. Outside playback the list is always rebuilt.
void TEventsForm::ShowFrameEvents(int frame) {
  PlayerDocument* doc = main_->Document();
  if (main_->fPlay) {
    if (frame == ShownFrame) return;
    const engine::ZOFRAME_INFO* fi = doc ? doc->GetFrame(frame) : nullptr;
    if (frame == ShownFrame + 1 && fi && fi->IsDummy()) {
      ShownFrame = frame;
      return;
    }
  }
  ShownFrame = frame;
  // Blocked so that clearing and refilling the rows does not run EventsGridSelectChanged. The
  // highlight and its timer are reset by hand just below instead.
  const QSignalBlocker block(EventsGrid);
  EventsGrid->setRowCount(0);
  Highlight = QRect();
  main_->ActionRectTimer->stop();
  SplitFrame3->setEnabled(false);
  DeleteAction3->setEnabled(false);
  // With no open document or no such frame, the list stays empty and both menu actions stay
  // disabled.
  const engine::ZOFRAME_INFO* fi = doc && doc->IsOpen() ? doc->GetFrame(frame) : nullptr;
  if (!fi) return;
  MkPlayer& d = doc->Doc();
  // An inserted frame repeats the one before it and has no records of its own.
  const int rows = fi->IsDummy() ? 0 : std::max(0, fi->nEndAction - fi->nFirstAction);
  // nFirstAction 10 and nEndAction 13 give three rows, k = 0 to 2; a negative span gives none.
  EventsGrid->setRowCount(rows);
  SplitFrame3->setEnabled(rows > 0);
  DeleteAction3->setEnabled(rows > 0);
  for (int k = 0; k < rows; ++k) {
    // Column 0 holds the action index that RowAction reads back. Column 1 holds the record's time
    // as text, and column 2 its event text converted from Cp1252 to UTF-8.
    const QString texts[3] = {QString::number(d.GetActionIndex(frame, k)),
                              QString::fromStdString(MkPlayer::ActionTimeText(d.GetActionTime(frame, k))),
                              QString::fromStdString(Cp1252ToUtf8(d.GetEventText(frame, k)))};
    for (int c = 0; c < 3; ++c) {
      auto* item = new QTableWidgetItem(texts[c]);
      if (c == 1) item->setTextAlignment(Qt::AlignCenter);
      EventsGrid->setItem(k, c, item);
    }
  }
  EventsGrid->viewport()->update();
}

// Parses the text of the row's column 0. A row with no item gives -1, and text that is not a
// number gives 0 by QString::toInt.
int TEventsForm::RowAction(int row) const {
  const QTableWidgetItem* it = EventsGrid->item(row, 0);
  return it ? it->text().toInt() : -1;
}

// With no current row, currentRow is -1 and row 0 is used. The chosen action index is handed over
// negated through nSplitAction. The main window's SplitFrame1 action is then triggered, but only
// when it exists and has a handler.
void TEventsForm::SplitFrame3Click() {
  if (EventsGrid->rowCount() < 1 || !main_->Document() || !main_->Document()->IsOpen()) return;
  const int row = std::max(0, EventsGrid->currentRow());
  main_->nSplitAction = -RowAction(row);  // negative: a split point chosen here
  if (QAction* split = main_->Item("SplitFrame1"); split && TMainForm::HasHandler(split)) split->trigger();
}

// After confirmation it deletes the actions of every selected row. If nothing is selected, it
// deletes the current row's action, or row 0's when there is no current row. The count that
// DeleteEventActions returns is dropped.
void TEventsForm::DeleteAction3Click() {
  if (EventsGrid->rowCount() < 1 || !main_->Document() || !main_->Document()->IsOpen()) return;
  if (AppMessageBox("Do you really want to delete action(s)?", "Delete Action(s)", ui::Icon::Question,
                    ui::Buttons::YesNo) != ui::Answer::Yes)
    return;
  std::vector<int32_t> actions;
  for (const QModelIndex& i : EventsGrid->selectionModel()->selectedRows()) actions.push_back(RowAction(i.row()));
  if (actions.empty()) actions.push_back(RowAction(std::max(0, EventsGrid->currentRow())));
  const int frame = ShownFrame;
  (void)main_->Document()->Doc().DeleteEventActions(frame, actions);  // logs how many went; the list is shown again
  main_->nTotalFrames = main_->Document()->GetNumFrames();
  // The frame count is read again because deleting may shorten the movie. ShownFrame = -1 makes
  // the later ShowFrameEvents rebuild even during playback, where the same-frame shortcut would
  // otherwise skip it.
  ShownFrame = -1;
  main_->ShowFrame(main_->nTotalFrames - 1, false);
  // The old frame is clamped to the new last frame: with frame 40 and 35 frames left, frame 34 is
  // shown and listed.
  main_->ShowFrame(std::min(frame, main_->nTotalFrames - 1), false);
  ShowFrameEvents(std::min(frame, main_->nTotalFrames - 1));
}

// Rebuilds the highlight as the union of the areas of all selected rows. A row whose action has no
// area is skipped but still becomes HighlightAction, so HighlightAction ends as the action of the
// last row visited.
void TEventsForm::EventsGridSelectChanged() {
  Highlight = QRect();
  HighlightAction = -1;
  PlayerDocument* doc = main_->Document();
  if (!doc || !doc->IsOpen()) return;
  main_->ActionRectTimer->stop();
  for (const QModelIndex& i : EventsGrid->selectionModel()->selectedRows()) {
    const int a = RowAction(i.row());
    HighlightAction = a;
    engine::TRect r{};
    if (!doc->Doc().GetActionRect(a, r)) continue;
    // The engine rectangle's right and bottom are taken as exclusive: left 10 and right 20 give a
    // QRect spanning x 10 to 19, width 10.
    const QRect q(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
    // The shared timer starts only when the first area is found and the main window's MarkEvents1
    // item is checked.
    if (Highlight.isNull() && main_->Item("MarkEvents1")->isChecked()) main_->ActionRectTimer->start();
    Highlight = Highlight.isNull() ? q : Highlight.united(q);
  }
  // The main window's status and play panel are refreshed so the new highlight gets drawn.
  main_->ShowCalculatingStatus();
  main_->PlayPanel->update();
}

// Returns true when the key is consumed. Up with the current row at 0 or none, or Down at the last
// row, moves from ShownFrame past dummy frames in that direction. Any other key returns false and
// the table handles it. An empty list has last = -1, so Down always steps.
bool TEventsForm::EventsGridKeyDown(int key) {
  PlayerDocument* doc = main_->Document();
  if (!doc || main_->nTotalFrames <= 0) return false;
  const int row = EventsGrid->currentRow();
  const int last = EventsGrid->rowCount() - 1;
  int step = 0;
  if (key == Qt::Key_Up && row <= 0) step = -1;
  else if (key == Qt::Key_Down && row >= last) step = 1;
  if (!step) return false;
  int f = ShownFrame + step;
  while (f >= 0 && f < main_->nTotalFrames && doc->GetFrame(f) && doc->GetFrame(f)->IsDummy()) f += step;
  if (f < 0 || f >= main_->nTotalFrames) return true;
  main_->ShowFrame(f, false);
  // Refills the list here only when ShowFrame did not already move ShownFrame to f.
  if (ShownFrame != f) ShowFrameEvents(f);
  return true;
}

// Split is offered only when one row or none is selected; delete is offered whenever the list has
// rows. The menu opens at the click's screen position.
void TEventsForm::EventsGridMouseDown(const QPoint& globalPos) {
  const bool rows = EventsGrid->rowCount() > 0;
  SplitFrame3->setEnabled(rows && EventsGrid->selectionModel()->selectedRows().size() < 2);
  DeleteAction3->setEnabled(rows);
  HighlightAction = -1;
  EventsMenu->popup(globalPos);
}

// A key the list does not consume falls through to the table's normal handling. A right press on
// the viewport is consumed after the menu opens, so it never reaches the table.
bool TEventsForm::eventFilter(QObject* o, QEvent* e) {
  if (o == EventsGrid && e->type() == QEvent::KeyPress) {
    if (EventsGridKeyDown(static_cast<QKeyEvent*>(e)->key())) return true;
  } else if (o == EventsGrid->viewport() && e->type() == QEvent::MouseButtonPress) {
    auto* m = static_cast<QMouseEvent*>(e);
    if (m->button() == Qt::RightButton) {
      EventsGridMouseDown(m->globalPosition().toPoint());
      return true;
    }
  }
  return QWidget::eventFilter(o, e);
}

// A call with the current state returns at once. The stay-on-top hint is removed while under a
// modal box and restored afterwards, and the whole window is disabled for that time.
void TEventsForm::SetUnderModal(bool under) {
  if (under == underModal_) return;
  underModal_ = under;
  // The flags change on the shown window as it stands: setting them the
  // usual way would hide and show it again.
  const Qt::WindowFlags flags =
      under ? windowFlags() & ~Qt::WindowStaysOnTopHint : windowFlags() | Qt::WindowStaysOnTopHint;
  overrideWindowFlags(flags);
  if (QWindow* w = windowHandle()) w->setFlags(flags);
  setEnabled(!under);
}

void TEventsForm::closeEvent(QCloseEvent* e) {
  // Unchecks the main window's EventsList1 item and stops the highlight timer, so the closed list
  // leaves nothing running.
  if (QAction* a = main_->Item("EventsList1")) a->setChecked(false);
  main_->ActionRectTimer->stop();
  // Accepted, the close hides the window and nothing more. A refused close
  // would also refuse the program's own end, which closes every window.
  e->accept();
}

// Clearing the highlight on hide lets the main window stop drawing the selection once the list is
// gone.
void TEventsForm::hideEvent(QHideEvent* e) {
  main_->ActionRectTimer->stop();
  HighlightAction = -1;
  Highlight = QRect();
  QWidget::hideEvent(e);
}

void TEventsForm::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // Column 2 takes the width left after columns 0 and 1 and 34 more pixels, with a minimum of 20.
  // A 360-pixel window with columns of 58 and 61 gives 207.
  EventsGrid->setColumnWidth(2, std::max(20, width() - EventsGrid->columnWidth(0) - EventsGrid->columnWidth(1) - 34));
}

}  // namespace qx::editor
