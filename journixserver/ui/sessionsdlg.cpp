/*
 * Runs the Sessions dialog: it lists the session folder's files, keeps the rows in step with lists
 * that the folder watch builds on its own thread, and runs the commands on the selected rows. The
 * constructor writes the rows once and then starts the watch. The watch's lists reach
 * UpdateSessionList as queued calls on the dialog's thread. Each row keeps its file's path under
 * kPathRole, and every command reads its paths from the selected rows through SelectedPaths. While
 * a command runs it holds a Busy, so a list that arrives under its message boxes waits in
 * pending_, and only the newest one is applied when the command ends.
 */
#include "journixserver/ui/sessionsdlg.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QScrollBar>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "journixserver/core.h"
#include "journixserver/hooks.h"
#include "journixserver/internal_log.h"
#include "journixserver/sessions_report.h"
#include "journixserver/settings.h"
#include "journixserver/ui/clipboard.h"
#include "journixserver/ui/logviewer.h"
#include "journixserver/zocl.h"
#include "platform/common/paths.h"
#include "platform/common/startup_trace.h"
#include "platform/qtui/offthread.h"
#include "platform/ui/ui.h"

namespace jx::ui {
namespace {

// Data role on column 0 where each row keeps its file's full path; rows are matched by this value
// and commands act on it, not on the shown texts.
constexpr int kPathRole = Qt::UserRole + 1;

// Fills a request for the platform message box with `owner` as its owner and returns the button
// the user pressed; without `buttons` the box has a single OK.
qx::ui::Answer Box(QWidget* owner, const std::string& text, const std::string& caption, qx::ui::Icon icon,
                   qx::ui::Buttons buttons = qx::ui::Buttons::Ok) {
  qx::ui::MessageBoxRequest r;
  r.text = text;
  r.caption = caption;
  r.icon = icon;
  r.buttons = buttons;
  r.owner = owner;
  return qx::ui::MessageBox(r);
}

}  // namespace

// Holds row updates back while a command runs; the latest list comes after.
struct TSessionsDlg::Busy {
  // busy_ is a count, so Busy objects may nest; the held list is applied only when the last one
  // ends.
  explicit Busy(TSessionsDlg* d) : d(d) { ++d->busy_; }
  ~Busy() {
    // The list is moved out and pending_ cleared before the update, because UpdateSessionList with
    // busy_ at zero writes straight to the rows. Lists that came earlier in the busy spell were
    // overwritten, so only the latest one is applied.
    if (--d->busy_ == 0 && d->pending_) {
      SessionList l = std::move(*d->pending_);
      d->pending_.reset();
      d->UpdateSessionList(l);
    }
  }
  TSessionsDlg* d;
};

// The zip has a fixed name in the private temporary folder, so each call replaces the previous
// LogFiles.zip. When the folder or the archive can't be made or written, the reason is logged and
// the result is empty.
std::string ZipSessionFiles(const std::vector<std::string>& paths, const std::string& root) {
  qx::Error dirErr;
  const std::string tmp = qx::paths::PrivateTempDir(&dirErr);
  if (tmp.empty()) {
    JX_ERROR("No temporary folder for LogFiles.zip: %s", dirErr.Message().c_str());
    return {};
  }
  // Joins with exactly one slash whether or not the folder ends in one: "/tmp/x" and "/tmp/x/"
  // both give "/tmp/x/LogFiles.zip".
  const std::string zipPath = (tmp.back() == '/' ? tmp : tmp + "/") + "LogFiles.zip";
  int err = 0;
  // ZIP_TRUNCATE empties an existing archive, so no entry from an earlier zip stays in the new
  // one.
  zip_t* z = zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) {
    JX_ERROR("Unable to create %s: %s", zipPath.c_str(), ZoCL::ZipErrorText(err).c_str());
    return {};
  }
  std::error_code ec;
  for (const auto& p : paths) {
    // Names relative to the session folder, never the full path.
    std::string name = std::filesystem::path(p).lexically_relative(root).generic_string();
    // A file outside `root` gives a name that starts with "..": /var/log/a.log against
    // /home/u/sessions gives "../../../var/log/a.log". A file that can't be made relative gives an
    // empty name. In both cases the bare file name is used instead.
    if (name.empty() || name.rfind("..", 0) == 0) name = std::filesystem::path(p).filename().string();
    // Takes the whole file (offset 0, length -1); a path that libzip refuses here is skipped and
    // gets no entry.
    zip_source_t* src = zip_source_file(z, p.c_str(), 0, -1);
    if (!src) continue;
    // ZIP_FL_OVERWRITE lets a later file with the same entry name replace the earlier entry rather
    // than fail. When the add fails, the archive does not own the source, so it is freed here.
    if (zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) zip_source_free(src);
  }
  // zip_close writes the archive. When it fails, the handle stays open, so its error text is read
  // first and zip_discard then releases it without writing.
  if (zip_close(z) != 0) {
    JX_ERROR("Unable to write %s: %s", zipPath.c_str(), zip_strerror(z));
    zip_discard(z);
    return {};
  }
  return zipPath;
}

// The rows are written from a first build of the folder before the watch starts, so the watch's
// first list is compared against rows that already exist.
TSessionsDlg::TSessionsDlg(QWidget* owner) : QDialog(owner) {
  JX_INFO("WM_INITDIALOG message handler");
  setObjectName("Sessions");
  // By default a report goes to SendReport for this dialog with false as its third argument; a
  // test may set its own sendReport before a command runs.
  sendReport = [this](const std::string& program, const std::vector<std::string>& paths, int mode) {
    return SendReport(program, paths, false, mode, this);
  };
  setWindowTitle("Journix Server - Session Information");
  list_ = new QTreeWidget(this);
  list_->setObjectName("1033");
  list_->setRootIsDecorated(false);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setAllColumnsShowFocus(true);
  list_->setUniformRowHeights(true);
  // Title and least width of each of the seven columns. Messages (index 2) is right-aligned by
  // index, in the header below and in each row by WriteRow.
  const struct {
    const char* title;
    int width;
    bool right;
  } cols[] = {{"Program", 140, false}, {"Start Date & Time", 160, false}, {"Messages", 60, true}, {"Live", 35, false},
              {"Module", 120, false},  {"Thread", 110, false},           {"Description", 150, false}};
  QStringList titles;
  for (const auto& c : cols) titles << c.title;
  list_->setHeaderLabels(titles);
  list_->headerItem()->setTextAlignment(2, Qt::AlignRight);
  // No title and no start time is cut, whatever the font.
  for (int i = 0; i < 7; ++i) list_->setColumnWidth(i, std::max(cols[i].width, list_->header()->sectionSizeHint(i)));
  // Wide enough for a start time shaped like the sample, with 8 in every digit place, plus 16
  // pixels of margin; column 1 only grows to this width and never shrinks to it.
  const int start = list_->fontMetrics().horizontalAdvance(QStringLiteral("88.88.8888 88:88:88.888888")) + 16;
  if (list_->columnWidth(1) < start) list_->setColumnWidth(1, start);

  auto* buttons = new QVBoxLayout;
  // Each button's id is also its object name, so Button(id) finds it by number. All of them start
  // disabled until a selection enables them.
  const struct {
    int id;
    const char* text;
  } bs[] = {{1001, "View"}, {1004, "Send Report"}, {1006, "Zo Bug Report"}, {1005, "Copy"},
            {1007, "Zip and Copy"}, {1008, "Save As"}, {1002, "Delete"}};
  for (const auto& b : bs) {
    auto* pb = new QPushButton(b.text, this);
    pb->setObjectName(QString::number(b.id));
    pb->setEnabled(false);
    pb->setAutoDefault(false);
    buttons->addWidget(pb);
  }
  buttons->addStretch();
  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("1");
  ok->setDefault(true);
  buttons->addWidget(ok);
  // Said where the sessions are looked at: nothing more is being logged.
  stopped_ = new QLabel(this);
  stopped_->setObjectName("LoggingStopped");
  stopped_->setWordWrap(true);
  stopped_->setStyleSheet("QLabel { color: #a00000; font-weight: bold; }");
  stopped_->hide();
  auto* left = new QVBoxLayout;
  left->addWidget(stopped_);
  left->addWidget(list_, 1);
  auto* layout = new QHBoxLayout(this);
  layout->addLayout(left, 1);
  layout->addLayout(buttons);
  resize(1000, 400);
  // Shows or hides the stopped label at once; UpdateSessionList refreshes it with every list from
  // the watch.
  ShowLoggingState();

  connect(Button(1001), &QPushButton::clicked, this, &TSessionsDlg::OnView);
  connect(Button(1002), &QPushButton::clicked, this, &TSessionsDlg::OnDelete);
  connect(Button(1004), &QPushButton::clicked, this, [this] { OnReport(false); });
  connect(Button(1006), &QPushButton::clicked, this, [this] { OnReport(true); });
  connect(Button(1005), &QPushButton::clicked, this, &TSessionsDlg::OnCopy);
  connect(Button(1007), &QPushButton::clicked, this, &TSessionsDlg::OnZipCopy);
  connect(Button(1008), &QPushButton::clicked, this, &TSessionsDlg::OnSaveAs);
  // OK goes through done, which stops the watch before the dialog closes; Escape reaches done as
  // well, through QDialog::reject.
  connect(ok, &QPushButton::clicked, this, [this] { done(1); });
  connect(list_, &QTreeWidget::itemSelectionChanged, this, &TSessionsDlg::SelectionChanged);
  // A double click runs View on the selected rows, the same as the View button.
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] {
    qx::trace::StartupMark("sessions: double click");
    JX_INFO("Session list double clicked");
    OnView();
  });

  // Starts the first mail program lookup. Until its answer comes, Send Report stays disabled,
  // because mailProgram_ starts false.
  RefreshMailProgram();
  JX_INFO("Initialising sessions watch");
  const std::string folder = GetSessionDir();
  // The first list is built on this thread and written in full; later lists only rewrite the rows
  // that differ.
  FillSessionList(BuildSessionList(folder));
  // The watch thread only builds lists; the rows change here, on this thread.
  const bool watching = watch_.Start(folder, [this](SessionList l) {
    // Each list is moved into a queued call on the dialog. Such calls can also run inside a
    // command's message box loop, and Busy with pending_ guards against that.
    QMetaObject::invokeMethod(
        this, [this, l = std::move(l)] { UpdateSessionList(l); }, Qt::QueuedConnection);
  });
  // When the watch fails to start, the rows keep the first fill and the commands still work on
  // them.
  if (!watching) JX_WARNING("The sessions watch did not start: the list is not kept up to date");
}

// Stops the watch thread so that it calls back no more while the dialog is being destroyed.
TSessionsDlg::~TSessionsDlg() { watch_.Stop(); }

// Looks up the button whose object name is the id in decimal; the result is null for an id the
// constructor did not make.
QPushButton* TSessionsDlg::Button(int id) const { return findChild<QPushButton*>(QString::number(id)); }

// Texts in column order, with LIVE for a live session and empty otherwise. These are both what a
// row shows and what UpdateSessionList compares to decide whether a row changed.
QStringList TSessionsDlg::RowTexts(const SessionDesc& d) {
  return {QString::fromStdString(d.program), QString::fromStdString(d.start), QString::number(d.msgs),
          d.live ? "LIVE" : "", QString::fromStdString(d.module), QString::fromStdString(d.thread),
          QString::fromStdString(d.desc)};
}

void TSessionsDlg::WriteRow(QTreeWidgetItem* item, const SessionDesc& d) {
  const QStringList t = RowTexts(d);
  for (int i = 0; i < t.size(); ++i) item->setText(i, t[i]);
  item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
  // The path is stored on column 0 only, and every lookup reads it from there.
  item->setData(0, kPathRole, QString::fromStdString(d.path));
}

void TSessionsDlg::FillSessionList(const SessionList& list) {
  JX_INFO("Enter");
  // While filling_ is set, SelectionChanged returns at once, so the selection signals from clear()
  // and the inserts do no work. A single call at the end enables the commands for the final
  // selection.
  filling_ = true;
  list_->clear();
  int row = 0;
  for (const auto& d : list) {
    JX_INFO("%d. Application Name=<%s>, LogFile=<%s>", row++, d.program.c_str(), d.path.c_str());
    WriteRow(new QTreeWidgetItem(list_), d);
  }
  filling_ = false;
  SelectionChanged();
  JX_INFO("Exit");
}

void TSessionsDlg::ShowLoggingState() {
  const std::string why = LoggingStoppedReason();
  if (!why.empty()) stopped_->setText(QString::fromStdString("Logging is stopped.\n" + why));
  stopped_->setVisible(!why.empty());
}

void TSessionsDlg::UpdateSessionList(const SessionList& list) {
  // The logging state is refreshed even when the rows are held back.
  ShowLoggingState();
  // While a command is busy, only the newest list is kept; Busy's destructor applies it.
  if (busy_) {
    pending_ = list;
    return;
  }
  // A rebuild comes every second: rows are written only where their file
  // changed, so a quiet folder costs nothing and the selection stays.
  QHash<QString, QTreeWidgetItem*> rows;
  // Indexes the present rows by path so each listed file is found in constant time; rows added
  // below are put in this index too.
  for (int k = 0; k < list_->topLevelItemCount(); ++k)
    rows.insert(list_->topLevelItem(k)->data(0, kPathRole).toString(), list_->topLevelItem(k));
  // Rows coming or going above the first one shown must not move the view.
  const bool scrolled = list_->verticalScrollBar()->value() > 0;
  // itemAt(0, 0) is the row at the top of the visible area. It is recorded only when the list is
  // scrolled; at the top, added rows simply push the others down.
  const QTreeWidgetItem* firstShown = scrolled ? list_->itemAt(0, 0) : nullptr;
  const QString firstShownPath = firstShown ? firstShown->data(0, kPathRole).toString() : QString();
  bool changed = false;
  // Acts on the first change only: it logs once and sets filling_, so selection signals caused by
  // row changes are ignored until the end.
  auto change = [&] {
    if (changed) return;
    JX_INFO("Enter");
    changed = filling_ = true;
  };
  QSet<QString> present;
  for (size_t j = 0; j < list.size(); ++j) {
    const SessionDesc& d = list[j];
    const QString path = QString::fromStdString(d.path);
    present.insert(path);
    QTreeWidgetItem* found = rows.value(path);
    if (found) {
      const QStringList t = RowTexts(d);
      bool differs = false;
      // Texts are compared without regard to case, so a change only in letter case does not
      // rewrite the row.
      for (int i = 0; i < t.size(); ++i) differs |= found->text(i).compare(t[i], Qt::CaseInsensitive) != 0;
      if (!differs) continue;
      change();
      JX_INFO("%d. Application Name=<%s>, LogFile=<%s>", list_->indexOfTopLevelItem(found), d.program.c_str(),
              d.path.c_str());
      WriteRow(found, d);
    } else {
      change();
      auto* item = new QTreeWidgetItem;
      WriteRow(item, d);
      // Inserts at the file's index in the new list, clamped to the row count: index 5 with 3 rows
      // goes last. Rows thus follow the list's order as far as the existing rows allow.
      list_->insertTopLevelItem(std::min<int>(static_cast<int>(j), list_->topLevelItemCount()), item);
      rows.insert(path, item);
      JX_INFO("%d. Application Name=<%s>, LogFile=<%s>", static_cast<int>(j), d.program.c_str(), d.path.c_str());
    }
    // Reached only for new or changed rows, since unchanged rows continue above; open viewers of
    // that path are refreshed.
    TViewerDlg::RefreshViewers(d.path);
  }
  // Files that vanished lose their rows.
  for (int k = list_->topLevelItemCount() - 1; k >= 0; --k) {
    if (present.contains(list_->topLevelItem(k)->data(0, kPathRole).toString())) continue;
    change();
    delete list_->takeTopLevelItem(k);
  }
  // When nothing changed, filling_ was never set, so there is nothing to undo.
  if (!changed) return;
  // The row that was first in view goes back to the top, if its file is still listed.
  if (!firstShownPath.isEmpty() && present.contains(firstShownPath))
    list_->scrollToItem(rows.value(firstShownPath), QAbstractItemView::PositionAtTop);
  // Calls EnableCommands directly rather than SelectionChanged, so a list update starts no mail
  // program lookup.
  filling_ = false;
  EnableCommands();
  JX_INFO("Exit");
}

// Walks every row from top to bottom, so the paths come in row order whatever order the rows were
// selected in.
std::vector<std::string> TSessionsDlg::SelectedPaths() const {
  std::vector<std::string> out;
  for (int k = 0; k < list_->topLevelItemCount(); ++k) {
    QTreeWidgetItem* it = list_->topLevelItem(k);
    if (it->isSelected()) out.push_back(it->data(0, kPathRole).toString().toStdString());
  }
  return out;
}

void TSessionsDlg::SelectionChanged() {
  // Ignores the selection signals raised while rows are being filled or changed.
  if (filling_) return;
  JX_INFO("Session list selection changed");
  RefreshMailProgram();
  EnableCommands();
}

void TSessionsDlg::RefreshMailProgram() {
  // Returns while a lookup runs or when the last one started less than 10000 ms ago. For example,
  // two selection changes 3 s apart start one lookup, not two.
  if (mailLookup_ || (mailAsked_.isValid() && mailAsked_.elapsed() < 10000)) return;
  mailLookup_ = true;
  mailAsked_.start();
  // The lookup runs off this thread and its answer comes back on this one; only a changed answer
  // updates the buttons.
  qx::qtui::RunOffThread<bool>(this, [] { return IsMailClientInstalled(); }, [this](bool installed) {
    mailLookup_ = false;
    if (installed == mailProgram_) return;
    mailProgram_ = installed;
    EnableCommands();
  });
}

void TSessionsDlg::EnableCommands() {
  const size_t n = SelectedPaths().size();
  // View, Delete, Copy, and Zip and Copy need at least one selected row. Send Report also needs a
  // mail program, Zo Bug Report needs an installed bug reporter, and Save As needs exactly one
  // row.
  for (int id : {1001, 1002, 1005, 1007}) Button(id)->setEnabled(n > 0);
  Button(1004)->setEnabled(n > 0 && mailProgram_);
  Button(1006)->setEnabled(n > 0 && IsBugReporterInstalled());
  Button(1008)->setEnabled(n == 1);
}

void TSessionsDlg::OnView() {
  JX_INFO("View session");
  // List updates are held back while the viewer is opened.
  Busy busy(this);
  const auto paths = SelectedPaths();
  if (paths.empty()) return;
  (void)TViewerDlg::OpenSessionsViewer(this, paths);  // null after its own box
}

void TSessionsDlg::OnDelete() {
  JX_INFO("Delete session");
  Busy busy(this);
  if (SelectedPaths().empty()) return;
  if (Box(this, "Delete selected sessions?", "Delete Sessions", qx::ui::Icon::Question, qx::ui::Buttons::YesNo) !=
      qx::ui::Answer::Yes)
    return;
  // The rows are gathered first, because taking rows out while walking the list by index would
  // skip rows.
  std::vector<QTreeWidgetItem*> rows;
  for (int k = 0; k < list_->topLevelItemCount(); ++k)
    if (list_->topLevelItem(k)->isSelected()) rows.push_back(list_->topLevelItem(k));
  for (QTreeWidgetItem* row : rows) {
    const std::string path = row->data(0, kPathRole).toString().toStdString();
    struct stat st {};
    // Only a regular file is unlinked. lstat does not follow a symbolic link, so a link's row goes
    // to the error box.
    const bool regular = lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (regular && unlink(path.c_str()) == 0) {
      // The file's size is taken from the running folder total, clamped at zero: a total of 100
      // with a 150-byte file gives 0.
      FolderTotal() -= std::min<uint64_t>(FolderTotal(), static_cast<uint64_t>(st.st_size));
      delete list_->takeTopLevelItem(list_->indexOfTopLevelItem(row));
      continue;
    }
    // After a failed file, OK moves on to the next row and Cancel stops, leaving the remaining
    // rows in place.
    if (Box(this, "Unable to delete file\n" + path, "Delete Sessions", qx::ui::Icon::Error,
            qx::ui::Buttons::OkCancel) == qx::ui::Answer::Cancel)
      break;
  }
  // Reads the selection again now that rows are gone, which refreshes the mail lookup and the
  // buttons.
  SelectionChanged();
}

void TSessionsDlg::OnReport(bool bugReporter) {
  JX_INFO("Report session");
  Busy busy(this);
  const auto paths = SelectedPaths();
  if (paths.empty()) return;
  std::vector<ReportFileInfo> files;
  for (const auto& p : paths) files.push_back(ReadReportFileInfo(p));
  bool mixed = false;
  // Every file is checked against the first one; any misfit makes the user choose whether to split
  // the reports.
  for (const auto& f : files) mixed |= !FitsReport(files.front(), f);
  bool separate = false;
  if (mixed) {
    // The wording follows the first file: projects if it has one, applications otherwise.
    const std::string text = !files.front().project.empty()
                                 ? "You have selected sessions of different projects.\nSend them in different reports?"
                                 : "You have selected sessions of different applications.\nSend them in different reports?";
    const auto a = Box(this, text, "Send Report", qx::ui::Icon::Warning, qx::ui::Buttons::YesNoCancel);
    // Cancel sends nothing. Yes sets separate for GroupReportFiles; No leaves it false.
    if (a == qx::ui::Answer::Cancel) return;
    separate = a == qx::ui::Answer::Yes;
  }
  for (const auto& g : GroupReportFiles(files, separate)) {
    std::vector<std::string> group;
    for (size_t i : g) group.push_back(files[i].path);
    // Each group goes to the program path of its first file. The mode always has 0x10 set, and bit
    // 0 is added for Zo Bug Report.
    sendReport(ReportProgramPath(files[g.front()]), group, 0x10 | (bugReporter ? 1 : 0));
  }
}

void TSessionsDlg::OnCopy() {
  Busy busy(this);
  const auto paths = SelectedPaths();
  if (paths.empty()) return;
  CopyFilesToClipboard(paths);
  Box(this, "Files have been copied to clipboard", "Clipboard Operation", qx::ui::Icon::Information);
}

void TSessionsDlg::OnZipCopy() {
  Busy busy(this);
  const auto paths = SelectedPaths();
  if (paths.empty()) return;
  // Entries are named relative to the session folder, so subfolders keep their layout in the zip.
  const std::string zip = ZipSessionFiles(paths, GetSessionDir());
  // An empty result means ZipSessionFiles has already logged why; no box is shown.
  if (zip.empty()) return;
  CopyFilesToClipboard({zip});
  Box(this, "Files have been zipped and zip has been copied to clipboard", "Clipboard Operation",
      qx::ui::Icon::Information);
}

void TSessionsDlg::OnSaveAs() {
  JX_INFO("Save As processing");
  Busy busy(this);
  const auto paths = SelectedPaths();
  if (paths.empty()) return;
  // Save As is enabled only for exactly one row, so the first path is the selected file.
  const std::string& src = paths.front();
  qx::ui::FileDialogRequest r;
  r.save = true;
  r.title = "Save Log File";
  r.filter = "Text Files (*.txt)|*.txt|All Files (*.*)|*.*";
  r.filterIndex = 1;
  // The dialog offers the session file's own name in the folder used last.
  r.fileName = std::filesystem::path(src).filename().string();
  r.initialDir = Settings().saveAsDirectory;
  r.overwritePrompt = true;
  r.owner = this;
  const auto chosen = qx::ui::FileDialog(r);
  if (!chosen) return;
  std::error_code ec;
  // Overwrites an existing target; the dialog has already asked about that, through
  // overwritePrompt.
  std::filesystem::copy_file(src, chosen->fileName, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) {
    JX_ERROR("Unable to copy %s to %s: %s", src.c_str(), chosen->fileName.c_str(), ec.message().c_str());
    return;
  }
  // The folder is remembered only after a copy that worked.
  Settings().saveAsDirectory = std::filesystem::path(chosen->fileName).parent_path().string();
}

void TSessionsDlg::done(int r) {
  JX_INFO("WM_COMMAND message handler IDOK || IDCANCEL enter");
  // Stops the watch before the dialog ends, so no list arrives after it has closed.
  watch_.Stop();
  QDialog::done(r);
  JX_INFO("WM_COMMAND message handler IDOK || IDCANCEL leave");
}

}  // namespace jx::ui
