/*
 * Opens up to ten modeless viewer windows over CLogViewList, each with a table model whose row and
 * column counts are cached and change only when the window tells the model to. A viewer reads a
 * limited part of each file before it shows, then finishes reading from single-shot timers in
 * short turns, growing or resetting the model as rows arrive; Find and Filter stay disabled until
 * then. The Find dialog searches in timed parts the same way, marking the list busy meanwhile, and
 * the Filter dialog applies or clears a filter and then resets the model. Window placement, column
 * layout and the last search text are kept in the registry.
 */
#include "journixserver/ui/logviewer.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "journixserver/internal_log.h"
#include "journixserver/settings.h"
#include "platform/common/startup_trace.h"
#include "platform/registry/registry.h"
#include "platform/ui/ui.h"

namespace jx::ui {
namespace {

// Fixed table of kMaxViewers entries where null means free: a viewer takes the first null entry
// when it opens and its destructor clears the entry, so the non-null entries are exactly the live
// viewers.
std::vector<TViewerDlg*>& ViewerSlots() {
  static std::vector<TViewerDlg*> viewerSlots(TViewerDlg::kMaxViewers, nullptr);
  return viewerSlots;
}

// Shared by every Find dialog in the process; reloaded from the registry when a Find dialog opens
// and updated when a search finishes.
std::string& LastSearchValue() {
  static std::string v;
  return v;
}

qx::reg::Key ViewerKey() {
  qx::reg::Key k;
  qx::reg::Key::Open(qx::reg::Hive::CurrentUser, std::string(kServerKey) + "\\Viewer Settings", k, true);
  return k;
}

// Gives the fallback when the key is not open or the read fails; `found` reports which of the two
// happened.
uint32_t DwordOr(const qx::reg::Key& k, const std::string& name, uint32_t fallback, bool* found = nullptr) {
  uint32_t v = 0;
  const bool ok = k.IsOpen() && k.GetDword(name, v) == qx::reg::Status::Ok;
  if (found) *found = ok;
  return ok ? v : fallback;
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// ---------------------------------------------------------------------------

LogViewModel::LogViewModel(CLogViewList& list, QObject* parent)
    : QAbstractTableModel(parent), list_(list), columns_(list.ColumnCount()),
      rows_(static_cast<int>(list.DisplayedRows())) {}

// A flat table: valid parents have no children. rows_ is a cached count, so the view sees new rows
// only after Reset, ResetWithColumns or Grow.
int LogViewModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int LogViewModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columns_; }

QVariant LogViewModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
    // The star column shows no text; LoadColumnSettings also hides it.
    if (index.column() == kColStar) return {};
    return Q(list_.CellText(static_cast<size_t>(index.row()), index.column()));
  }
  if (role == Qt::TextAlignmentRole) {
    // Alignment comes from the built-in column table ('r' right, 'c' centre, anything else left);
    // attribute columns past the built-in ones are always left-aligned.
    const char a = index.column() < kBuiltInColumns ? BuiltInColumns()[static_cast<size_t>(index.column())].align : 'l';
    const Qt::Alignment h = a == 'r' ? Qt::AlignRight : a == 'c' ? Qt::AlignHCenter : Qt::AlignLeft;
    return QVariant::fromValue(h | Qt::AlignVCenter);
  }
  return {};
}

QVariant LogViewModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole) return Q(list_.ColumnName(section));
  return QAbstractTableModel::headerData(section, orientation, role);
}

void LogViewModel::Reset() {
  beginResetModel();
  rows_ = static_cast<int>(list_.DisplayedRows());
  endResetModel();
}

void LogViewModel::ResetWithColumns(int columns) {
  beginResetModel();
  columns_ = columns;
  rows_ = static_cast<int>(list_.DisplayedRows());
  endResetModel();
}

// Columns are only ever added here, never removed. Fewer rows than before cannot be expressed as
// an insertion, so that case falls back to a full reset; more rows are appended, e.g. 100 known
// and 140 now inserts rows 100 to 139.
void LogViewModel::Grow(int columns) {
  if (columns > columns_) {
    beginInsertColumns({}, columns_, columns - 1);
    columns_ = columns;
    endInsertColumns();
  }
  const int rows = static_cast<int>(list_.DisplayedRows());
  if (rows < rows_) {
    Reset();
  } else if (rows > rows_) {
    beginInsertRows({}, rows_, rows - 1);
    rows_ = rows;
    endInsertRows();
  }
}

// ---------------------------------------------------------------------------

TViewerDlg* TViewerDlg::OpenSessionsViewer(QWidget* owner, const std::vector<std::string>& paths) {
  qx::trace::StartupMark("viewer: open requested");
  JX_INFO("Enter");
  auto& viewerSlots = ViewerSlots();
  // The first null slot is the free one; when all ten are taken, an error box is shown and no
  // window is created.
  auto free = std::find(viewerSlots.begin(), viewerSlots.end(), nullptr);
  if (free == viewerSlots.end()) {
    qx::ui::MessageBoxRequest r;
    r.text = "Available number of open viewers exceeded.";
    r.caption = "Error";
    r.icon = qx::ui::Icon::Error;
    r.owner = owner;
    qx::ui::MessageBox(r);
    JX_WARNING("Exit, no free viewer slot");
    return nullptr;
  }
  auto* v = new TViewerDlg(owner, paths);
  *free = v;
  v->show();
  JX_INFO("Exit");
  return v;
}

std::vector<TViewerDlg*> TViewerDlg::OpenViewers() {
  std::vector<TViewerDlg*> out;
  for (auto* v : ViewerSlots())
    if (v) out.push_back(v);
  return out;
}

void TViewerDlg::RefreshViewers(const std::string& path) {
  for (auto* v : OpenViewers())
    if (v->list_->ShowsFile(path) && !v->list_->busy && !v->closing_ && !v->loading_) v->ReloadView();
}

TViewerDlg::TViewerDlg(QWidget* owner, const std::vector<std::string>& paths)
    : QDialog(owner), list_(std::make_unique<CLogViewList>(paths)) {
  setObjectName("ViewerDlg");
  // The dialog deletes itself when closed or when done() runs, and its destructor then frees the
  // slot.
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(false);
  setWindowTitle("Selected Sessions View");
  // The first wait cursor is pushed here and popped at the end of the constructor; a loading
  // viewer pushes a second one, which ContinueReading or done() pops.
  QApplication::setOverrideCursor(Qt::WaitCursor);

  view_ = new QTableView(this);
  view_->setObjectName("1033");
  view_->setSelectionBehavior(QAbstractItemView::SelectRows);
  view_->setSelectionMode(QAbstractItemView::SingleSelection);
  view_->setShowGrid(true);
  view_->setWordWrap(false);
  view_->verticalHeader()->hide();
  view_->verticalHeader()->setDefaultSectionSize(view_->fontMetrics().height() + 4);
  view_->horizontalHeader()->setSectionsMovable(true);
  // A minimum of 0 lets columns be dragged down to zero width.
  view_->horizontalHeader()->setMinimumSectionSize(0);
  // With NoContextMenu the view hands right-clicks to this dialog's contextMenuEvent.
  view_->setContextMenuPolicy(Qt::NoContextMenu);
  find_ = new QPushButton("Find Text", this);
  find_->setObjectName("3");
  filter_ = new QPushButton("Filter", this);
  filter_->setObjectName("4");
  close_ = new QPushButton("Close", this);
  close_->setObjectName("1");
  close_->setDefault(true);
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(find_);
  buttons->addWidget(filter_);
  buttons->addStretch();
  buttons->addWidget(close_);
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(view_, 1);
  layout->addLayout(buttons);

  struct Item {
    const char* name;
    const char* text;
  };
  // The menu stays hidden: contextMenuEvent finds it, and Action() finds its entries, by object
  // name.
  auto* menu = new QMenu(this);
  menu->setObjectName("ViewerMenu");
  auto add = [&](const char* name, const char* text) {
    auto* a = menu->addAction(text);
    a->setObjectName(name);
    return a;
  };
  // Menu entries keep the context set by the right-click, so Filter is prefilled from it; the
  // buttons clear the context first.
  connect(add("Find", "&Find"), &QAction::triggered, this, [this] { OpenFind(true); });
  connect(add("Set Filter", "&Set Filter"), &QAction::triggered, this, [this] { OpenFilter(true); });
  connect(add("Clear Filter", "&Clear Filter"), &QAction::triggered, this, [this] {
    list_->ClearFilter();
    model_->Reset();
    setWindowTitle(Q(list_->Title()));
  });
  menu->addSeparator();
  connect(add("Best Fit", "Best F&it"), &QAction::triggered, this, [this] {
    // Runs only after a right-click on a column other than column 0.
    if (rightColumn_ > 0) BestFitColumn(rightColumn_);
  });
  connect(add("Best Fit (all columns)", "Best Fit (&all columns)"), &QAction::triggered, this, [this] {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const int keep = rightColumn_;
    // Column 0 (the hidden star column) is skipped.
    for (int c = 1; c < createdColumns_; ++c) BestFitColumn(c);
    rightColumn_ = keep;
    QApplication::restoreOverrideCursor();
  });
  menu->addSeparator();
  // The menu closes with result 2, the Close button with 1.
  connect(add("Close", "&Close"), &QAction::triggered, this, [this] { done(2); });
  menu->hide();

  connect(find_, &QPushButton::clicked, this, [this] { OpenFind(false); });
  connect(filter_, &QPushButton::clicked, this, [this] { OpenFilter(false); });
  connect(close_, &QPushButton::clicked, this, [this] { done(1); });

  RestorePlacement();
  // Only up to kFirstReadBytes per file is read before the window shows; emptyTimes_ records
  // whether any empty timestamp was met.
  list_->ReloadView(&emptyTimes_, kFirstReadBytes);
  loading_ = list_->ReadPending();
  qx::trace::StartupMark(loading_ ? "viewer: first part read" : "viewer: sessions read");
  // The model is created after the first read, so its cached counts cover that part.
  model_ = new LogViewModel(*list_, this);
  createdColumns_ = model_->columnCount();
  view_->setModel(model_);
  LoadColumnSettings();
  FitNumberColumns();
  // Watching the viewport lets eventFilter note the first paint and resume reading right after it.
  view_->viewport()->installEventFilter(this);
  if (loading_) {
    // The rest is read from the event loop; Find and Filter wait for all rows.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    for (QWidget* w : {static_cast<QWidget*>(find_), static_cast<QWidget*>(filter_)}) w->setEnabled(false);
    for (const char* a : {"Find", "Set Filter", "Clear Filter"}) Action(a)->setEnabled(false);
    // Once the first rows are painted (or soon, should the window not be).
    readTimer_ = new QTimer(this);
    readTimer_->setSingleShot(true);
    connect(readTimer_, &QTimer::timeout, this, &TViewerDlg::ContinueReading);
    // The 100 ms start is a fallback in case no paint comes; the first paint restarts the timer at
    // 0.
    readTimer_->start(100);
  } else {
    FinishReading();
  }
  QApplication::restoreOverrideCursor();
}

// Reads chunks of kReadChunkBytes until the files are done or about kReadTurnMs has passed, then
// hands control back to the event loop. Stops quietly once the window is closing.
void TViewerDlg::ContinueReading() {
  if (closing_ || !loading_) return;
  QElapsedTimer turn;
  turn.start();
  do {
    bool empty = false;
    list_->ReloadView(&empty, kReadChunkBytes);
    // Kept as a running OR so that one empty chunk is still reported at the end.
    emptyTimes_ = emptyTimes_ || empty;
  } while (list_->ReadPending() && !turn.hasExpired(kReadTurnMs));
  // The view learns of new rows a few times a second: each time costs it
  // time in proportion to all the rows.
  if (!list_->ReadPending() || !shown_.isValid() || shown_.hasExpired(kShowRowsMs)) {
    // The view is told when reading ends, on the first pass, and otherwise at most once every
    // kShowRowsMs.
    ShowReadRows(true);
    shown_.start();
  }
  if (list_->ReadPending()) {
    // A zero timeout lets pending paints and input run before the next turn.
    readTimer_->start(0);
    return;
  }
  // Reading is complete: Find and Filter come back and the cursor pushed for loading is popped.
  loading_ = false;
  qx::trace::StartupMark("viewer: sessions read");
  for (QWidget* w : {static_cast<QWidget*>(find_), static_cast<QWidget*>(filter_)}) w->setEnabled(true);
  for (const char* a : {"Find", "Set Filter", "Clear Filter"}) Action(a)->setEnabled(true);
  QApplication::restoreOverrideCursor();
  FinishReading();
}

// With one file, rows are only ever appended, so Grow keeps the selection and scroll position.
// Merged files may insert rows anywhere, so the model is reset and the selected row index and
// scroll value are put back by number. columnsGrow false keeps the column count as it was.
void TViewerDlg::ShowReadRows(bool columnsGrow) {
  const int before = createdColumns_;
  if (columnsGrow) createdColumns_ = list_->ColumnCount();
  if (list_->Paths().size() == 1) {
    model_->Grow(createdColumns_);
  } else {
    // Merged sessions: new rows may go anywhere.
    const int selected = SelectedRow();
    const int scroll = view_->verticalScrollBar()->value();
    model_->ResetWithColumns(createdColumns_);
    if (selected >= 0) SelectRow(selected);
    view_->verticalScrollBar()->setValue(scroll);
  }
  // Newly met attribute columns start 150 px wide; built-in columns keep the widths loaded for
  // them.
  for (int c = std::max(before, static_cast<int>(kBuiltInColumns)); c < createdColumns_; ++c) view_->setColumnWidth(c, 150);
  FitNumberColumns();
}

void TViewerDlg::FinishReading() {
  for (int c = 0; c < createdColumns_; ++c) JX_INFO("%d. Column %s", c, list_->ColumnName(c).c_str());
  // The last row is selected, scrolling the view to the end.
  if (list_->DisplayedRows() > 0) SelectRow(static_cast<int>(list_->DisplayedRows()) - 1);
  if (emptyTimes_) {
    emptyTimes_ = false;
    // busy is held while the modal box is open, so RefreshViewers does not reload under it.
    list_->busy = true;
    qx::ui::MessageBox("Empty timestamp data", "Information", qx::ui::Icon::Information);
    list_->busy = false;
  }
}

bool TViewerDlg::eventFilter(QObject* watched, QEvent* event) {
  // Acts only on the first paint of the viewport; painted_ then stays true.
  if (!painted_ && event->type() == QEvent::Paint && watched == view_->viewport()) {
    painted_ = true;
    qx::trace::StartupMark("viewer: first rows painted");
    if (loading_) readTimer_->start(0);
  }
  return QDialog::eventFilter(watched, event);
}

void TViewerDlg::FitNumberColumns() {
  // A number or time is never cut: the column grows to its widest value (no
  // row number passes the row count), and is never made narrower than chosen.
  const QFontMetrics fm(view_->font());
  // Adds the focus-frame margin on both sides plus 10 px to each measured width.
  const int pad = 2 * view_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view_) + 10;
  auto fit = [&](int column, size_t largest) {
    // As many eights, the widest digit in most fonts.
    const int need = fm.horizontalAdvance(QString(static_cast<int>(std::to_string(largest).size()), '8')) + pad;
    if (view_->columnWidth(column) < need) view_->setColumnWidth(column, need);
  };
  // The session-id column is sized for the number of files.
  fit(kColSid, list_->Paths().size());
  fit(kColNum, list_->TotalRows());
  // Times carry up to nine digits of fraction.
  const int time = fm.horizontalAdvance(QStringLiteral("88:88:88.888888888")) + pad;
  if (view_->columnWidth(kColTime) < time) view_->setColumnWidth(kColTime, time);
}

TViewerDlg::~TViewerDlg() {
  for (auto*& s : ViewerSlots())
    if (s == this) s = nullptr;
}

QAction* TViewerDlg::Action(const char* name) const { return findChild<QAction*>(name); }

// Uses the saved placement unless nothing was saved (all four values 0) or the size reaches the
// screen size; then it uses a band 360 px high, centred vertically, 10 px from each side. On a
// 1920x1080 screen that gives (10, 360, 1900, 360). Without a screen, 1024x768 is assumed.
void TViewerDlg::RestorePlacement() {
  const qx::reg::Key k = ViewerKey();
  const int left = static_cast<int>(DwordOr(k, "Left", 0)), top = static_cast<int>(DwordOr(k, "Top", 0));
  const int width = static_cast<int>(DwordOr(k, "Width", 0)), height = static_cast<int>(DwordOr(k, "Height", 0));
  QScreen* screen = QApplication::primaryScreen();
  const QSize s = screen ? screen->size() : QSize(1024, 768);
  if ((left == 0 && top == 0 && width == 0 && height == 0) || width >= s.width() || height >= s.height())
    setGeometry(10, s.height() / 2 - 180, s.width() - 20, 360);
  else
    setGeometry(left, top, width, height);
}

void TViewerDlg::LoadColumnSettings() {
  const qx::reg::Key k = ViewerKey();
  QHeaderView* h = view_->horizontalHeader();
  std::vector<std::pair<int, int>> order;  // (position, column)
  for (int c = 0; c < kBuiltInColumns; ++c) {
    const auto& col = BuiltInColumns()[static_cast<size_t>(c)];
    // Column 0 is never saved, so it reads position 0 and keeps index 0.
    uint32_t pos = DwordOr(k, col.name + " Position", static_cast<uint32_t>(c));
    // A stored 0 or a value above 20 counts as unset and falls back to the column's own index.
    if (pos == 0 || pos > 20) pos = static_cast<uint32_t>(c);
    order.emplace_back(static_cast<int>(pos), c);
    uint32_t w = DwordOr(k, col.name + " Width", static_cast<uint32_t>(col.width));
    // 65535 stands for the default width.
    if (w == 65535) w = static_cast<uint32_t>(col.width);
    view_->setColumnWidth(c, static_cast<int>(w));
  }
  for (int c = kBuiltInColumns; c < createdColumns_; ++c) view_->setColumnWidth(c, 150);
  // Pairs sort by position, and ties by column index; each column is then moved so the i-th pair
  // ends up at visual index i.
  std::stable_sort(order.begin(), order.end());
  for (size_t i = 0; i < order.size(); ++i) h->moveSection(h->visualIndex(order[i].second), static_cast<int>(i));
  view_->setColumnHidden(kColStar, true);
}

void TViewerDlg::SaveSettings() {
  qx::reg::Key k = ViewerKey();
  if (!k.IsOpen()) return;
  // Geometry is saved only while the window is in its normal state, so a maximized or minimized
  // size is not kept.
  if (!isMaximized() && !isMinimized()) {
    const QRect g = geometry();
    k.SetDword("Left", static_cast<uint32_t>(g.x()));
    k.SetDword("Top", static_cast<uint32_t>(g.y()));
    k.SetDword("Width", static_cast<uint32_t>(g.width()));
    k.SetDword("Height", static_cast<uint32_t>(g.height()));
  }
  QHeaderView* h = view_->horizontalHeader();
  for (int c = 1; c < kBuiltInColumns; ++c) {
    const std::string& name = BuiltInColumns()[static_cast<size_t>(c)].name;
    // Positions are saved as visual indices, which LoadColumnSettings reads back.
    k.SetDword(name + " Position", static_cast<uint32_t>(h->visualIndex(c)));
    k.SetDword(name + " Width", static_cast<uint32_t>(view_->columnWidth(c)));
  }
}

void TViewerDlg::done(int r) {
  // Runs once: a second close request is ignored.
  if (closing_) return;
  closing_ = true;
  // Ends the first read (ContinueReading returns once closing_ is set) and pops the cursor that
  // reading pushed.
  if (loading_) {
    loading_ = false;
    QApplication::restoreOverrideCursor();
  }
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // busy stays set, so no refresh reaches the list while the window goes away.
  list_->busy = true;
  SaveSettings();
  QApplication::restoreOverrideCursor();
  // Hides the dialog and, because WA_DeleteOnClose is set, deletes it.
  QDialog::done(r);
}

void TViewerDlg::ReloadView() {
  if (list_->busy || closing_ || loading_) return;
  bool empty = false;
  // Passing no byte limit reads everything that is new.
  list_->ReloadView(&empty);
  // Columns of attribute names first met now are not added.
  ShowReadRows(false);
  setWindowTitle(Q(list_->Title()));
  if (empty) {
    list_->busy = true;
    qx::ui::MessageBox("Empty timestamp data", "Information", qx::ui::Icon::Information);
    list_->busy = false;
  }
}

QRect TViewerDlg::SelectedRowRect() const {
  const int row = SelectedRow();
  if (row < 0) return {};
  // Takes the height of the text cell of the selected row and spans the whole viewport width, in
  // global coordinates.
  const QRect cell = view_->visualRect(model_->index(row, kColText));
  if (cell.isEmpty()) return {};
  const QWidget* vp = view_->viewport();
  return QRect(vp->mapToGlobal(QPoint(0, cell.top())), QSize(vp->width(), cell.height()));
}

int TViewerDlg::SelectedRow() const {
  const auto rows = view_->selectionModel() ? view_->selectionModel()->selectedRows() : QModelIndexList{};
  return rows.isEmpty() ? -1 : rows.front().row();
}

void TViewerDlg::SelectRow(int row) {
  // Out-of-range rows are ignored, including any row of an empty model.
  if (row < 0 || row >= model_->rowCount()) return;
  const QModelIndex i = model_->index(row, kColText);
  view_->setCurrentIndex(i);
  view_->selectRow(row);
  view_->scrollTo(i);
}

void TViewerDlg::BestFitColumn(int column) {
  if (column <= 0 || column >= createdColumns_) return;
  const QFontMetrics fm(view_->font());
  const int cap = view_->viewport()->width();
  auto measure = [&](const std::string& text) {
    // Only the first 1000 characters are measured; the width is scaled by 10/13 and capped at the
    // viewport width, e.g. 260 px becomes 200, and 16 px is added below.
    const int w = fm.horizontalAdvance(Q(text.substr(0, 1000))) * 10 / 13;
    return std::min(w, cap);
  };
  int best = measure(list_->ColumnName(column));
  // Every displayed row is scanned, so the cost grows with the row count.
  for (size_t r = 0; r < list_->DisplayedRows(); ++r) best = std::max(best, measure(list_->CellText(r, column)));
  view_->setColumnWidth(column, best + 16);
}

void TViewerDlg::contextMenuEvent(QContextMenuEvent* e) {
  const QPoint inView = view_->viewport()->mapFrom(this, e->pos());
  // Only right-clicks inside the table area open the menu.
  if (!view_->viewport()->rect().contains(inView)) return;
  // Records the column under the pointer and the currently selected row, not the row that was
  // clicked.
  SetContext(view_->horizontalHeader()->logicalIndexAt(inView.x()), SelectedRow());
  if (auto* menu = findChild<QMenu*>("ViewerMenu")) menu->exec(e->globalPos());
}

void TViewerDlg::OpenFind(bool keepContext) {
  // Ignored until the first read completes.
  if (loading_) return;
  if (!keepContext) SetContext(-1, -1);
  TFindDlg dlg(this);
  dlg.exec();
}

void TViewerDlg::OpenFilter(bool keepContext) {
  if (loading_) return;
  if (!keepContext) SetContext(-1, -1);
  // Modal: the filter dialog gets the right-clicked column and selected row, which may be -1.
  TFilterDlg dlg(this, rightColumn_, selectedRow_);
  dlg.exec();
}

// ---------------------------------------------------------------------------

TFindDlg::TFindDlg(TViewerDlg* viewer) : QDialog(viewer), viewer_(viewer) {
  setWindowTitle("Find Message Text");
  text = new QLineEdit(this);
  text->setObjectName("1053");
  caseSensitive = new QCheckBox("Case Sensitive", this);
  caseSensitive->setObjectName("1032");
  auto* group = new QGroupBox("Search Direction", this);
  forward = new QRadioButton("Forward", group);
  forward->setObjectName("1060");
  backward = new QRadioButton("Backward", group);
  backward->setObjectName("1061");
  auto* gl = new QHBoxLayout(group);
  gl->addWidget(forward);
  gl->addWidget(backward);
  findButton = new QPushButton("Find", this);
  findButton->setObjectName("3");
  findButton->setDefault(true);
  closeButton = new QPushButton("Close", this);
  closeButton->setObjectName("8");
  auto* grid = new QGridLayout(this);
  grid->addWidget(new QLabel("Text to find:", this), 0, 0);
  grid->addWidget(text, 0, 1);
  grid->addWidget(findButton, 0, 2);
  grid->addWidget(caseSensitive, 1, 0);
  grid->addWidget(group, 1, 1);
  grid->addWidget(closeButton, 1, 2);

  {
    qx::reg::Key k = ViewerKey();
    std::string v;
    if (k.IsOpen() && k.GetString("LastSearchValue", v) == qx::reg::Status::Ok) LastSearchValue() = v.substr(0, 259);
  }
  text->setText(Q(LastSearchValue()));
  text->selectAll();
  text->setFocus();
  forward->setChecked(true);
  searchTimer_ = new QTimer(this);
  searchTimer_->setSingleShot(true);
  connect(searchTimer_, &QTimer::timeout, this, &TFindDlg::ContinueSearch);
  connect(findButton, &QPushButton::clicked, this, &TFindDlg::FindNext);
  connect(closeButton, &QPushButton::clicked, this, [this] { done(0); });
}

TFindDlg::~TFindDlg() {
  // Gone without done() (its viewer went first): only the cursor is ours.
  if (searching_) QApplication::restoreOverrideCursor();
}

void TFindDlg::FindNext() {
  if (searching_) return;
  searchCase_ = caseSensitive->isChecked();
  searchForward_ = forward->isChecked();
  // The search text is cut to 999 characters.
  search_ = text->text().left(999).toStdString();
  const int selected = viewer_->SelectedRow();
  long start;
  // After a hit, the search continues one row past the selection, e.g. selected row 5 searching
  // forward starts at 6. The first search starts at the selected row itself, or, with no
  // selection, at 0 forward or -1 backward.
  if (!firstSearch_)
    start = searchForward_ ? selected + 1 : selected - 1;
  else
    start = selected >= 0 ? selected : (searchForward_ ? 0 : -1);
  state_ = CLogViewList::FindState{start};
  searching_ = true;
  // No refresh changes the rows under the search.
  viewer_->Model().busy = true;
  QApplication::setOverrideCursor(Qt::BusyCursor);
  ContinueSearch();
}

void TFindDlg::ContinueSearch() {
  if (!searching_) return;
  QElapsedTimer turn;
  turn.start();
  CLogViewList& m = viewer_->Model();
  do {
    // Each call looks at up to kFindPartRows rows and updates state_, which carries the position,
    // done and found between calls.
    m.FindTextPart(state_, searchForward_, search_, searchCase_, CLogViewList::kFindPartRows);
  } while (!state_.done && !turn.hasExpired(kSearchTurnMs));
  // Continues from the event loop until the search is done; StopSearch cancels the pending turn.
  if (state_.done) FinishSearch();
  else searchTimer_->start(0);
}

void TFindDlg::StopSearch() {
  // Safe to call twice: only a running search restores the busy cursor and clears busy.
  if (!searching_) return;
  searching_ = false;
  searchTimer_->stop();
  viewer_->Model().busy = false;
  QApplication::restoreOverrideCursor();
}

void TFindDlg::FinishSearch() {
  StopSearch();
  const long row = state_.found;
  const bool found = row >= 0;
  const std::string& search = search_;
  if (found) {
    // A hit makes the next Find continue past the found row; a miss below starts the next one
    // afresh from the selection.
    firstSearch_ = false;
    viewer_->SelectRow(static_cast<int>(row));
    KeepRowInSight();
    findButton->setText("Find Next");
  }
  LastSearchValue() = search;
  if (!found) {
    qx::ui::MessageBoxRequest req;
    req.text = "Cannot find \"" + search + "\".";
    req.caption = "Information";
    req.icon = qx::ui::Icon::Information;
    req.owner = this;
    qx::ui::MessageBox(req);
    firstSearch_ = true;
    findButton->setText("&Find");
  }
}

void TFindDlg::KeepRowInSight() {
  const QRect row = viewer_->SelectedRowRect();
  QRect box = frameGeometry();
  // Moves the dialog only when it covers the found row.
  if (row.isEmpty() || !box.intersects(row)) return;
  // Below the row when the screen has room there, else above it.
  const QRect screen = this->screen() ? this->screen()->availableGeometry() : QRect();
  constexpr int kGap = 8;
  // Goes below the row when it fits there with an 8 px gap (or when the screen is unknown);
  // otherwise it goes above.
  if (screen.isEmpty() || row.bottom() + kGap + box.height() <= screen.bottom())
    box.moveTop(row.bottom() + kGap);
  else
    box.moveBottom(row.top() - kGap);
  move(box.topLeft());
}

void TFindDlg::done(int r) {
  StopSearch();
  qx::reg::Key k = ViewerKey();
  // The text box content is saved, cut to 259 characters, even if no search ran.
  if (k.IsOpen()) k.SetString("LastSearchValue", text->text().left(259).toStdString());
  QDialog::done(r);
}

// ---------------------------------------------------------------------------

TFilterDlg::TFilterDlg(TViewerDlg* viewer, int column, int row) : QDialog(viewer), viewer_(viewer) {
  setWindowTitle("Filter Selection");
  field = new QComboBox(this);
  field->setObjectName("1071");
  field->setMaxVisibleItems(8);
  op = new QComboBox(this);
  op->setObjectName("1173");
  op->setMaxVisibleItems(4);
  value = new QLineEdit(this);
  value->setObjectName("1171");
  value->setMaxLength(259);
  caseSensitive = new QCheckBox("Case Sensitive", this);
  caseSensitive->setObjectName("1170");
  apply = new QPushButton("Apply Filter", this);
  apply->setObjectName("9");
  discard = new QPushButton("Discard Filter", this);
  discard->setObjectName("10");
  closeButton = new QPushButton("Close", this);
  closeButton->setObjectName("8");
  auto* grid = new QGridLayout(this);
  grid->addWidget(new QLabel("Field:", this), 0, 0);
  grid->addWidget(field, 0, 1);
  grid->addWidget(op, 0, 2);
  grid->addWidget(value, 0, 3);
  grid->addWidget(caseSensitive, 1, 0, 1, 2);
  grid->addWidget(apply, 2, 1);
  grid->addWidget(discard, 2, 2);
  grid->addWidget(closeButton, 2, 3);

  CLogViewList& m = viewer_->Model();
  // Column count comes from the view's model, so only columns the view shows are offered; combo
  // index i stands for column i + 1.
  const int columns = viewer_->List()->model()->columnCount();
  for (int c = 1; c < columns; ++c) field->addItem(QString::fromStdString(m.ColumnName(c)));
  // op's index is cast straight to FilterOp when applying, so this order must match the enum's
  // values.
  for (auto o : {FilterOp::Equal, FilterOp::Contains, FilterOp::Begins, FilterOp::Ends}) op->addItem(FilterOpText(o));
  field->setCurrentIndex(column > 0 ? column - 1 : 0);
  // Prefilled from the right-clicked column at the selected row; column 0 or no selection leaves
  // the value empty.
  if (row >= 0 && column > 0) value->setText(QString::fromStdString(m.CellText(static_cast<size_t>(row), column)));
  value->selectAll();
  value->setFocus();

  connect(apply, &QPushButton::clicked, this, [this] {
    ViewFilter f{field->currentIndex() + 1, caseSensitive->isChecked(), static_cast<FilterOp>(op->currentIndex()),
                 value->text().left(259).toStdString()};
    viewer_->Model().ApplyFilter(f);
    // The model is reset so its cached row count follows the filtered list.
    static_cast<LogViewModel*>(viewer_->List()->model())->Reset();
    viewer_->setWindowTitle(QString::fromStdString(viewer_->Model().Title()));
  });
  connect(discard, &QPushButton::clicked, this, [this] {
    viewer_->Model().ClearFilter();
    static_cast<LogViewModel*>(viewer_->List()->model())->Reset();
    viewer_->setWindowTitle(QString::fromStdString(viewer_->Model().Title()));
  });
  connect(closeButton, &QPushButton::clicked, this, [this] { done(0); });
}

}  // namespace jx::ui
