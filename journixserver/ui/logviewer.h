#pragma once
// The log viewer window over CLogViewList: a virtual table of the selected
// sessions, its Find and Filter dialogs, best-fit widths and a context
// menu. Place, size, column order and widths and the last search text are
// kept under "Viewer Settings". At most ten viewers are open at a time.
#include <QAbstractTableModel>
#include <QDialog>
#include <QElapsedTimer>
#include <QRect>
#include <memory>
#include <string>
#include <vector>

#include "journixserver/logview.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTableView;
class QTimer;

namespace jx::ui {

class LogViewModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit LogViewModel(CLogViewList& list, QObject* parent = nullptr);
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  // The rows changed under the model (refresh, filter).
  void Reset();
  // While the sessions are first read, the columns grow with them.
  void ResetWithColumns(int columns);
  // Rows were only added after the ones shown (one session read further):
  // the view keeps its selection and place.
  void Grow(int columns);

 private:
  CLogViewList& list_;
  int columns_;  // fixed once the sessions are first read
  int rows_ = 0;  // as the view last learnt them
};

class TViewerDlg : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kMaxViewers = 10;
  // A large session is read a part at a time, its first rows shown after
  // the first part: bytes per file read before the window shows; after
  // that, pieces of kReadChunkBytes per file for about kReadTurnMs per turn
  // of the event loop, so the window paints and answers meanwhile.
  static constexpr uint64_t kFirstReadBytes = 8u << 20;
  static constexpr uint64_t kReadChunkBytes = 4u << 20;
  static constexpr int kReadTurnMs = 40;
  static constexpr int kShowRowsMs = 200;
  // Opens a modeless viewer of the files over `owner`; null (after the
  // box) when ten are open already.
  [[nodiscard]] static TViewerDlg* OpenSessionsViewer(QWidget* owner, const std::vector<std::string>& paths);
  // Every open viewer that shows `path` reads what it gained.
  static void RefreshViewers(const std::string& path);
  static std::vector<TViewerDlg*> OpenViewers();

  ~TViewerDlg() override;
  // Marks the list's first paint (QX_STARTUP_TRACE).
  bool eventFilter(QObject* watched, QEvent* event) override;
  CLogViewList& Model() { return *list_; }
  QTableView* List() { return view_; }
  // Reads new lines unless busy.
  void ReloadView();
  // The sessions are still being read for the first time.
  bool Loading() const { return loading_; }
  void BestFitColumn(int column);
  // The context menu's state: right-clicked column and selected row.
  void SetContext(int column, int row) {
    rightColumn_ = column;
    selectedRow_ = row;
  }
  int SelectedRow() const;
  void SelectRow(int row);
  // The selected row across the list, in screen coordinates; empty when
  // none is selected or it is scrolled out of view.
  QRect SelectedRowRect() const;
  // The menu commands (211 to 216), by their object names.
  QAction* Action(const char* name) const;
  void OpenFind(bool keepContext);
  void OpenFilter(bool keepContext);
  void done(int r) override;

 protected:
  void contextMenuEvent(QContextMenuEvent* e) override;

 private:
  TViewerDlg(QWidget* owner, const std::vector<std::string>& paths);
  void SaveSettings();
  void LoadColumnSettings();
  void FitNumberColumns();
  void RestorePlacement();
  void ContinueReading();
  void FinishReading();
  // The model learns what the last reading added.
  void ShowReadRows(bool columnsGrow);

  std::unique_ptr<CLogViewList> list_;
  LogViewModel* model_ = nullptr;
  QTableView* view_ = nullptr;
  QPushButton *find_ = nullptr, *filter_ = nullptr, *close_ = nullptr;
  int rightColumn_ = -1, selectedRow_ = -1;
  bool closing_ = false;
  int createdColumns_ = 0;
  bool painted_ = false;
  bool loading_ = false, emptyTimes_ = false;
  QTimer* readTimer_ = nullptr;
  QElapsedTimer shown_;  // since the view last learnt of read rows
};

class TFindDlg : public QDialog {
  Q_OBJECT
 public:
  // A search runs a part at a time from the event loop for about this long
  // per turn; Escape or Close stops it.
  static constexpr int kSearchTurnMs = 30;
  explicit TFindDlg(TViewerDlg* viewer);
  ~TFindDlg() override;
  // Starts a search; it ends at once on a small view, else from the event
  // loop (Searching() until then). A click while one runs is ignored.
  void FindNext();
  bool Searching() const { return searching_; }
  // Moves the dialog off the row it found.
  void KeepRowInSight();
  void done(int r) override;
  QLineEdit* text;
  QCheckBox* caseSensitive;
  QRadioButton *forward, *backward;
  QPushButton *findButton, *closeButton;

 private:
  void ContinueSearch();
  void FinishSearch();
  void StopSearch();

  TViewerDlg* viewer_;
  bool firstSearch_ = true;
  bool searching_ = false;
  CLogViewList::FindState state_;
  std::string search_;
  bool searchCase_ = false, searchForward_ = true;
  QTimer* searchTimer_ = nullptr;
};

class TFilterDlg : public QDialog {
  Q_OBJECT
 public:
  TFilterDlg(TViewerDlg* viewer, int column, int row);
  QComboBox *field, *op;
  QLineEdit* value;
  QCheckBox* caseSensitive;
  QPushButton *apply, *discard, *closeButton;

 private:
  TViewerDlg* viewer_;
};

}  // namespace jx::ui
