#pragma once
// TEventsForm: the Event List, a tool window listing the action records of
// the frame on the screen: index, movie time and a one-line description.
// It deletes records, splits the frame at one, and unites the areas of the
// selected records into the highlight the main window draws.
#include <QRect>
#include <QWidget>

class QAction;
class QMenu;
class QTableWidget;

namespace qx::editor {

class TMainForm;

class TEventsForm : public QWidget {
 public:
  explicit TEventsForm(TMainForm* main);

  QTableWidget* EventsGrid = nullptr;
  QMenu* EventsMenu = nullptr;
  QAction* SplitFrame3 = nullptr;
  QAction* DeleteAction3 = nullptr;

  int ShownFrame = -1;
  QRect Highlight;            // movie pixels; empty when nothing selected has an area
  int HighlightAction = -1;   // the last selected action index, -1 when none

  // Fills the list for a frame (the main window calls it when its frame changes).
  void ShowFrameEvents(int frame);
  void SplitFrame3Click();
  void DeleteAction3Click();
  void EventsGridSelectChanged();
  // The action index of a row (column 1).
  int RowAction(int row) const;
  // While a modal box is open the list is an ordinary, disabled window, so
  // the box is never under it; afterwards it stays on top again.
  void SetUnderModal(bool under);

 protected:
  void closeEvent(QCloseEvent* e) override;
  void hideEvent(QHideEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  // Up on the first row and Down on the last move the main window's frame.
  [[nodiscard]] bool EventsGridKeyDown(int key);
  void EventsGridMouseDown(const QPoint& globalPos);

  TMainForm* main_;
  bool underModal_ = false;
};

}  // namespace qx::editor
