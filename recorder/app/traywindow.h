#pragma once
// TTrayWindowForm: the recorder's own small window where the desktop has no
// tray to hold its icon (no tray host, or the icon never embedded). It
// stands for the icon: its buttons are the tray menu's own actions, its
// "Menu" button (and a right click) opens the tray menu itself, with every
// command the icon offers; its title says the state the icon's picture
// would show.
#include <QWidget>

#include "recorder/app/mainform.h"

class QPushButton;

namespace qx::recorder {

class TTrayWindowForm : public QWidget {
  Q_OBJECT
 public:
  explicit TTrayWindowForm(TMainForm* form);
  // The state the tray icon would show: "Quellix Recorder" when idle,
  // "Recording - ..." or "Paused - ..." while recording.
  void ShowState(TrayImage image);

  QPushButton *btnRecord, *btnPause, *btnAddBookmark, *btnStop, *btnOptions, *btnMenu, *btnExit;

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  // A button that carries out a tray menu action and follows its text,
  // state and visibility; Alt presses it with the first of the mnemonics
  // its text holds.
  QPushButton* ActionButton(const char* action, const char* mnemonics);

  TMainForm* form_;
  QString state_;
};

}  // namespace qx::recorder
