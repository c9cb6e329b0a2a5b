#pragma once
// The small windows around a recording: the Record window, the
// "Initialising" banner, the recorder controls window, "Finalisation", the
// tray reminder, the advanced screen modes and the app bars.
#include <QDialog>
#include <QLineEdit>
#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/desktop/desktop.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace qx::recorder {

// Shows a topic of the recorder's help (set up by the program).
void ShowHelpTopic(const std::string& topic);

// Places a window in the middle of the screen.
void CenterOnScreen(QWidget* w);

class TInitialisingForm : public QDialog {
  Q_OBJECT
 public:
  explicit TInitialisingForm(QWidget* parent = nullptr);
  void SetHotKeyText(const std::string& text);
  QLabel* HotKeyPanel;
};

class TPausePromptForm : public QDialog {
  Q_OBJECT
 public:
  enum Result { kStop = 1001, kPause = 1002, kReRecord = 1003, kContinue = 1004, kAdd = 1005 };
  explicit TPausePromptForm(QWidget* parent = nullptr);
  void SetPaused(bool paused);
  bool Paused() const { return paused_; }
  QLabel* StatusLabel;
  QPushButton *btnStop, *btnPause, *btnReRecord, *btnAdd;
  QWidget* gbMarker;
  QLineEdit* edtBookmark;
  QCheckBox* cbPauseHere;

 private:
  bool paused_ = false;
};

class TSaveBuffersForm : public QDialog {
  Q_OBJECT
 public:
  explicit TSaveBuffersForm(QWidget* parent = nullptr);
};

class TPreRecordForm : public QDialog {
  Q_OBJECT
 public:
  explicit TPreRecordForm(QWidget* parent = nullptr);
  void SetFileName(const std::string& path);
  void SetRecordedBy(const std::string& s);
  void SetTitle(const std::string& s);
  void SetNotes(const std::string& s);
  // "&Record": the folder made (asking first), the name given ".qxr".
  void RecordClick();

  std::string MovieFile, RecordedBy, Title, Notes;
  QLineEdit *edtFolder, *edtFileName, *edtTitle, *edtRecordedBy;
  QPlainTextEdit* memNotes;
  QPushButton *btnRecord, *btnCancel, *btnHelp, *btnChangeOptions;
};

class TTrayReminderForm : public QDialog {
  Q_OBJECT
 public:
  explicit TTrayReminderForm(QWidget* parent = nullptr);
  bool GetShowAgain() const;
  QCheckBox* cbDontShow;
};

class TResolutionAdvForm : public QDialog {
  Q_OBJECT
 public:
  // Fills the list from the modes (texts unique, sorted).
  explicit TResolutionAdvForm(const std::vector<desktop::DisplayMode>& modes, QWidget* parent = nullptr);
  QListWidget* lbResolution;
  // The record of an item.
  desktop::DisplayMode ModeOf(int row) const;
  int FindText(const std::string& text) const;
  std::string ItemText(int row) const;
  int Count() const;

 private:
  std::vector<desktop::DisplayMode> records_;  // by insertion; items keep an index
};

// A hot-key field: takes the pressed combination as a hot-key value
// (virtual key in bits 0-7; shift 1, control 2, alt 4 in bits 8-15). A key
// alone and a key with Shift alone are refused; Backspace clears it.
class THotKeyEdit : public QLineEdit {
  Q_OBJECT
 public:
  explicit THotKeyEdit(QWidget* parent = nullptr);
  int32_t Value() const { return value_; }
  void SetValue(int32_t v);

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  int32_t value_ = 0;
};

// The key of a hot-key value as shortcut text ("Ctrl+Alt+R"); "" for 0.
std::string HotKeyText(int32_t value);

// The virtual key of a Qt key (0 when it has none).
uint32_t VirtualKeyOf(int qtKey);

class TAppBarForm : public QWidget {
  Q_OBJECT
 public:
  explicit TAppBarForm(QWidget* parent = nullptr);
};

}  // namespace qx::recorder
