/*
 * Builds the sound-track table and moves rows between it and SoundTrackRow values. The caller
 * fills it with Clear and AddRow, shows it, and after OK reads Rows back. Only the mute check and
 * the volume cell can be edited, and gridTracksCellEdit clamps volume edits to 0–100. Delete
 * removes the current row after a confirmation. Save To File passes the row's hidden track number
 * and a chosen file name to the SaveTrack callback. Column widths are computed once in the
 * constructor from the header texts.
 */
#include "editor/dialogs/soundtracks.h"

#include <algorithm>

#include <QGuiApplication>
#include <QHeaderView>
#include <QStyle>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QTableWidget>

#include "editor/dialogs/dialogutil.h"
#include "platform/common/paths.h"
#include "platform/ui/ui.h"

namespace qx::editor {

namespace {

// The volume cell: up to three characters of a whole number.
class VolumeDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override {
    auto* e = new QLineEdit(parent);
    e->setMaxLength(3);
    // The pattern allows an optional minus sign and up to three digits, within the three-character
    // limit, so "-99" or "999" can be typed. The range is enforced afterwards by
    // gridTracksCellEdit.
    e->setValidator(new QRegularExpressionValidator(QRegularExpression("-?[0-9]{0,3}"), e));
    return e;
  }
};

QTableWidgetItem* ReadOnly(const QString& text) {
  auto* it = new QTableWidgetItem(text);
  // Selectable and enabled but without ItemIsEditable, so none of the edit triggers opens an
  // editor on these cells.
  it->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
  return it;
}

}  // namespace

TSoundTracks::TSoundTracks(QWidget* parent) : QDialog(parent) {
  SetUpDialog(this, "SoundTracks", "Sound Tracks", 547, 271, "Tahoma");
  gridTracks = new QTableWidget(0, kColumns, this);
  gridTracks->setObjectName("gridTracks");
  gridTracks->setGeometry(8, 8, 531, 216);
  gridTracks->setHorizontalHeaderLabels({"Frame Num", "Track Name", "Mute", "Volume (%)", "Start Pos (ms)",
                                         "Length (ms)", "Size (kb)", "Internal Sound  Index"});
  // Each column at least as wide as its header needs in this font; the
  // track name's column gives up its spare width first, the window grows
  // only when that is not enough.
  const int widths[] = {62, 158, 30, 62, 72, 62, 60, 40};
  QHeaderView* header = gridTracks->horizontalHeader();
  // Per-header padding: twice the style's header margin plus 6 px.
  const int margins = 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header) + 6;
  int w[kColumns], need[kColumns], total = 0;
  for (int c = 0; c < kColumns; ++c) {
    need[c] = header->fontMetrics().horizontalAdvance(gridTracks->horizontalHeaderItem(c)->text()) + margins;
    // Each column gets the larger of its designed width and its header's needs. The total leaves
    // out the track column, which is hidden and takes no space.
    w[c] = std::max(widths[c], need[c]);
    if (c != kTrack) total += w[c];
  }
  // For example, with a frame width of 2, room is 531 - 4 - 20 = 507.
  const int room = 531 - 2 * gridTracks->frameWidth() - 20;  // 20: the vertical scroll bar
  if (total > room) {
    // The name column gives up at most its width above its own header's needs. For example, with
    // total 560, room 507, name width 158 and need 80, it gives min(53, 78) = 53 and the table
    // fits. If it could give only 20, total would stay at 540 and the grid would grow by 33.
    const int give = std::min(total - room, w[kName] - need[kName]);
    w[kName] -= give;
    total -= give;
  }
  for (int c = 0; c < kColumns; ++c) gridTracks->setColumnWidth(c, w[c]);
  gridTracks->setColumnHidden(kTrack, true);
  // Any width the name column could not absorb widens the grid, and the dialog widens by the same
  // amount.
  const int gridW = 531 + std::max(0, total - room);
  gridTracks->resize(gridW, 216);
  if (gridW > 531) setFixedWidth(width() + gridW - 531);
  gridTracks->verticalHeader()->setVisible(false);
  gridTracks->verticalHeader()->setDefaultSectionSize(18);
  gridTracks->horizontalHeader()->setSectionsMovable(false);
  gridTracks->setSelectionBehavior(QAbstractItemView::SelectRows);
  gridTracks->setSelectionMode(QAbstractItemView::SingleSelection);
  gridTracks->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                              QAbstractItemView::AnyKeyPressed);
  gridTracks->setItemDelegateForColumn(kVolume, new VolumeDelegate(gridTracks));
  btnDelete = MakeButton(this, "btnDelete", "Delete", 8, 237);
  btnSaveToFile = MakeButton(this, "btnSaveToFile", "Save To File", 89, 237, 85);
  // OK and Cancel shift right by the grid's growth, so they stay at the right edge.
  OK = MakeOkButton(this, 383 + gridW - 531, 237);
  Cancel = MakeCancelButton(this, 464 + gridW - 531, 237);
  connect(btnDelete, &QPushButton::clicked, this, [this] { btnDeleteClick(); });
  connect(btnSaveToFile, &QPushButton::clicked, this, [this] { btnSaveToFileClick(); });
  // AddRow and the clamp below block signals, so this handler sees only user edits of cells.
  connect(gridTracks, &QTableWidget::cellChanged, this, [this](int r, int c) { gridTracksCellEdit(r, c); });
}

void TSoundTracks::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  FormShow();
  // Centred on the screen.
  if (QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen()) {
    const QRect a = s->availableGeometry();
    move(a.center() - QPoint(frameGeometry().width() / 2, frameGeometry().height() / 2));
  }
}

void TSoundTracks::Clear() { gridTracks->setRowCount(0); }

void TSoundTracks::AddRow(const SoundTrackRow& row) {
  // Blocks cellChanged, so filling the volume cell does not run the clamp handler.
  const QSignalBlocker quiet(gridTracks);
  const int r = gridTracks->rowCount();
  gridTracks->insertRow(r);
  gridTracks->setItem(r, kFrame, ReadOnly(QString::number(row.frame)));
  gridTracks->setItem(r, kName, ReadOnly(QString::fromStdString(row.name)));
  auto* mute = new QTableWidgetItem;
  mute->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
  mute->setCheckState(row.mute ? Qt::Checked : Qt::Unchecked);
  gridTracks->setItem(r, kMute, mute);
  gridTracks->setItem(r, kVolume, new QTableWidgetItem(QString::fromStdString(row.volume)));
  gridTracks->setItem(r, kStart, ReadOnly(QString::number(row.startPos)));
  gridTracks->setItem(r, kLength, ReadOnly(QString::number(row.length)));
  gridTracks->setItem(r, kSize, ReadOnly(QString::number(row.sizeKb)));
  gridTracks->setItem(r, kTrack, ReadOnly(QString::number(row.track)));
}

std::vector<SoundTrackRow> TSoundTracks::Rows() const {
  std::vector<SoundTrackRow> rows;
  for (int r = 0; r < gridTracks->rowCount(); ++r) {
    // A missing item reads as empty text, which converts to 0 below.
    auto text = [&](int c) { return gridTracks->item(r, c) ? gridTracks->item(r, c)->text() : QString(); };
    SoundTrackRow row;
    row.frame = text(kFrame).toInt();
    row.name = text(kName).toStdString();
    // Mute is read from the check state, not the text. A missing item counts as not muted.
    row.mute = gridTracks->item(r, kMute) && gridTracks->item(r, kMute)->checkState() == Qt::Checked;
    row.volume = text(kVolume).toStdString();
    row.startPos = text(kStart).toLongLong();
    row.length = text(kLength).toLongLong();
    row.sizeKb = text(kSize).toLongLong();
    row.track = text(kTrack).toInt();
    rows.push_back(row);
  }
  return rows;
}

void TSoundTracks::FormShow() {
  const bool rows = gridTracks->rowCount() > 0;
  btnDelete->setEnabled(rows);
  btnSaveToFile->setEnabled(rows);
  // Selects the first row, so Delete and Save To File have a current row without the user
  // clicking.
  if (rows) gridTracks->setCurrentCell(0, kFrame);
}

void TSoundTracks::btnDeleteClick() {
  const int r = gridTracks->currentRow();
  if (r < 0) return;
  const std::string name = gridTracks->item(r, kName)->text().toStdString();
  qx::ui::MessageBoxRequest req;
  req.text = "Do you really want to delete " + name + " sound track?";
  req.caption = "Delete Sound Track";
  req.icon = qx::ui::Icon::Question;
  req.buttons = qx::ui::Buttons::YesNo;
  req.owner = this;
  if (qx::ui::MessageBox(req) != qx::ui::Answer::Yes) return;
  gridTracks->removeRow(r);
  // Re-enables or disables the buttons for the rows left, and selects row 0 again. Once the last
  // row is removed, both buttons are off.
  FormShow();
}

void TSoundTracks::btnSaveToFileClick() {
  const int r = gridTracks->currentRow();
  if (r < 0) return;
  // The extension keeps its dot, which substr(1) strips for the default. For example, "intro.wav"
  // gives the filter "*.wav|*.wav" and the default "wav". A name with no extension gives "*|*" and
  // no default.
  const std::string ext = qx::paths::Extension(gridTracks->item(r, kName)->text().toStdString());
  qx::ui::FileDialogRequest req;
  req.save = true;
  req.filter = "*" + ext + "|*" + ext;
  req.defaultExt = ext.empty() ? std::string() : ext.substr(1);
  req.overwritePrompt = true;
  req.owner = this;
  auto chosen = qx::ui::FileDialog(req);
  if (!chosen) return;
  const int32_t track = gridTracks->item(r, kTrack)->text().toInt();
  // An unset callback is treated as a failed save.
  if (!SaveTrack || !SaveTrack(track, chosen->fileName)) {
    qx::ui::MessageBoxRequest box;
    box.text = "Unable to save sound track";
    box.caption = "Saving Sound Track";
    box.icon = qx::ui::Icon::Error;
    box.owner = this;
    qx::ui::MessageBox(box);
  }
}

void TSoundTracks::gridTracksCellEdit(int row, int column) {
  if (column != kVolume) return;
  QTableWidgetItem* it = gridTracks->item(row, column);
  // Empty or non-numeric text is left as typed.
  if (!it || it->text().isEmpty()) return;
  bool ok = false;
  const int v = it->text().toInt(&ok);
  if (!ok) return;
  // Signals are blocked so this setText does not re-enter the handler. For example, "-5" becomes
  // "0" and "250" becomes "100".
  const QSignalBlocker quiet(gridTracks);
  if (v < 0) it->setText("0");
  else if (v > 100) it->setText("100");
}

}  // namespace qx::editor
