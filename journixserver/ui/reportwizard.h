#pragma once
// The problem-report wizard: a chain of modal pages (choose the program,
// the session files, the PC information, complete and send the report, the
// outcome). Every page offers itself first to the platform dialog handler
// as "ReportPage<id>", so tests answer it without showing it: the handler
// sets the controls, calls Click(button) and returns Result().
#include <QDialog>
#include <QPointer>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "journixserver/report_send.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QVBoxLayout;

namespace jx::ui {

// Button ids (the pages' results).
enum : int { kOk = 1, kCancel = 2, kNext = 1069, kBack = 1070, kFinish = 1072, kSelectOk = 1125 };

// Runs the wizard; returns when it ends.
void ReportWizard(QWidget* owner, const std::string& programName, const std::string& folder);
// The saved page rectangle (shared by the pages, kept for the process).
QRect SavedPageRect();
void SetSavedPageRect(const QRect& r);

class TWizardPage : public QDialog {
  Q_OBJECT
 public:
  // Buttons: id and text, in their order on the bottom row.
  TWizardPage(int id, const QString& title, const std::vector<std::pair<int, QString>>& buttons,
              QWidget* owner = nullptr);
  ~TWizardPage() override;
  int Id() const { return id_; }
  // Offers the page to the dialog handler, else shows it modally.
  [[nodiscard]] int Run();
  // A click as the user makes it: a hidden or disabled button does nothing.
  void Click(int id);
  int Result() const { return result_; }  // 0 while the page is open
  QPushButton* Button(int id) const;
  // A control by its id.
  template <class T = QWidget>
  T* Control(int id) const {
    return findChild<T*>(QString::number(id));
  }
  QString Text(int id) const;
  void reject() override;  // Esc

 protected:
  void closeEvent(QCloseEvent* e) override;
  virtual void OnButton(int id) { Leave(id); }
  virtual void OnClose() { Leave(kCancel); }
  // Saves the rectangle and ends the page with `id`.
  void Leave(int id);
  QLabel* AddText(int id, const QString& text, bool bold = false);
  QVBoxLayout* body;
  QLabel* titleLabel;
  bool keepOwnSize = false;  // pages 150 and 171 only move

 private:
  int id_;
  int result_ = 0;
  std::map<int, QPushButton*> buttons_;
};

// Page 150: the program the report is about.
class TProgramPage : public TWizardPage {
  Q_OBJECT
 public:
  explicit TProgramPage(QWidget* owner = nullptr);
  QComboBox* list;

 protected:
  void OnButton(int id) override;
};

// Page 171: no report can be made for the program.
class TCannotReportPage : public TWizardPage {
  Q_OBJECT
 public:
  explicit TCannotReportPage(QWidget* owner = nullptr);
};

// Page 152: logging is off or no log files were found.
class TLoggingWarningPage : public TWizardPage {
  Q_OBJECT
 public:
  explicit TLoggingWarningPage(QWidget* owner = nullptr);
};

// Page 151: whether to attach log files, and which.
class TLogFilesPage : public TWizardPage {
  Q_OBJECT
 public:
  explicit TLogFilesPage(QWidget* owner = nullptr);
  ~TLogFilesPage() override;
  QCheckBox* include;
  QRadioButton* choices[5];  // 1120, 1121, 1122, 1125, 1123 (other)
  QPushButton* select;
  QLabel* counter;
  bool CaptionsRunning() const { return captionsRunning_.load(); }
  void ClickChoice(int index);
  void OnSelect();

 protected:
  void OnButton(int id) override;
  void OnClose() override;

 private:
  void CalculateWizard2Captions();
  void StopCalculateWizard2Captions();
  void EnablingRule();
  void TakeChoice();
  std::thread captions_;
  std::atomic<bool> captionsRunning_{false};
};

// Page 153: the log-file selection window.
class TLogSelectionPage : public TWizardPage {
  Q_OBJECT
 public:
  explicit TLogSelectionPage(QWidget* owner = nullptr);
  QTreeWidget* rows;
  void OnView();

 protected:
  void OnButton(int id) override;
};

// Page 154: whether to attach the PC information.
class TPcInfoPage : public TWizardPage {
  Q_OBJECT
 public:
  explicit TPcInfoPage(QWidget* owner = nullptr);
  QCheckBox *attach, *review;

 protected:
  void OnButton(int id) override;
};

// Page 164: "PC Configuration Information".
class TPcInfoViewPage : public TWizardPage {
  Q_OBJECT
 public:
  explicit TPcInfoViewPage(QWidget* owner = nullptr);
  QPlainTextEdit* info;
};

// Page 155: the reply address, the title and the description of the problem.
class TDescriptionPage : public TWizardPage {
  Q_OBJECT
 public:
  explicit TDescriptionPage(QWidget* owner = nullptr);
  QLineEdit *address, *title;
  QPlainTextEdit* description;
  QCheckBox* show;
  // The warning text for the fields as they stand; "" when none applies.
  std::string WarningText() const;

 protected:
  void OnButton(int id) override;

 private:
  std::string defaultText_;
};

// Page 180: sends the report and shows its progress.
class TSendingPage : public TWizardPage, public SendPage {
  Q_OBJECT
 public:
  explicit TSendingPage(QWidget* owner = nullptr);
  ~TSendingPage() override;
  QLabel* RowText(int row) const;
  int RowState(int row) const { return state_[row - 1]; }
  QFrame* separator;
  bool Sending() const { return sender_.Running(); }
  // True when the page may close.
  [[nodiscard]] bool AttemptToInterrupt();

  void SetSendStatus(int row, int state, const std::string& text) override;
  void EnableButtons(int next, int back, int cancel) override;
  void ShowSeparator() override;

 protected:
  void OnButton(int id) override;
  void OnClose() override;

 private:
  void Post(std::function<void()> fn);
  void Stop();
  ReportSender sender_;
  bool acceptWorker_ = true;  // main thread only
  int state_[5] = {-1, -1, -1, -1, -1};
};

// 166 sent, 170 not sent, 192 cancelled.
// A report that was not sent is kept: page 170 offers to save it (button
// 1201), says where a saved report can go (1202), and where Finish keeps
// it when it was not saved (1203).
class TOutcomePage : public TWizardPage {
  Q_OBJECT
 public:
  TOutcomePage(int id, QWidget* owner = nullptr);
  void SaveReport();
  std::string saved;  // where the report was saved or kept, "" while it was not

 protected:
  void OnButton(int id) override;
  void OnClose() override;

 private:
  // Keeps a report not yet saved in the documents folder; false (told in a
  // box) when that failed.
  [[nodiscard]] bool KeepReport();
  std::string keepAs_;  // the name Finish keeps the report under, "" for none
};

// The "Please wait. Collecting PC Information..." window while the PC
// information is gathered (from any thread).
void InstallCollectingWindow();

}  // namespace jx::ui
