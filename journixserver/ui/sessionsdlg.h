#pragma once
// The Sessions window: every session file with its program, start, message
// count, live state, module, thread and description, kept current by the
// folder watch while it is open, and the commands on the selected rows.
// Each row keeps its own file's path; commands act on that path.
#include <QDialog>
#include <QElapsedTimer>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "journixserver/sessions_watch.h"

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace jx::ui {

// Zips the files into "LogFiles.zip" of the temporary folder (replacing
// it), each under its name relative to `root`; the zip's path, or empty.
[[nodiscard]] std::string ZipSessionFiles(const std::vector<std::string>& paths, const std::string& root);

class TSessionsDlg : public QDialog {
  Q_OBJECT
 public:
  explicit TSessionsDlg(QWidget* owner = nullptr);
  ~TSessionsDlg() override;

  QTreeWidget* List() { return list_; }
  QPushButton* Button(int id) const;
  // Paths of the selected rows, in row order.
  std::vector<std::string> SelectedPaths() const;
  // Brings the rows in step with a rebuilt list.
  void UpdateSessionList(const SessionList& list);
  // Shows whether logging is stopped, and why (the label "LoggingStopped").
  void ShowLoggingState();

  void OnView();
  void OnDelete();
  void OnReport(bool bugReporter);
  void OnCopy();
  void OnZipCopy();
  void OnSaveAs();
  // Sends one report (program path, files, mode); the bug-report library's
  // SendReport unless a test puts its own here.
  std::function<bool(const std::string&, const std::vector<std::string>&, int)> sendReport;
  void done(int r) override;

 private:
  void FillSessionList(const SessionList& list);
  void SelectionChanged();
  void EnableCommands();
  // Starts a lookup of the mail program when none runs and the last one
  // is 10 s old or more.
  void RefreshMailProgram();
  static QStringList RowTexts(const SessionDesc& d);
  void WriteRow(QTreeWidgetItem* item, const SessionDesc& d);

  QTreeWidget* list_ = nullptr;
  QLabel* stopped_ = nullptr;
  bool filling_ = false;
  // A command with a box open: rows must not change under it.
  int busy_ = 0;
  std::optional<SessionList> pending_;
  struct Busy;
  // Whether a mail program takes reports: the lookup runs xdg-mime, so it
  // is made off this thread and Send Report follows the last answer.
  bool mailProgram_ = false;
  bool mailLookup_ = false;  // a lookup runs
  QElapsedTimer mailAsked_;
  SessionsWatch watch_;
};

}  // namespace jx::ui
