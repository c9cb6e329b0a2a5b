#pragma once
// What the shared windows need of the program around them: its main window
// (owner and centre of the dialogs) and one round of message processing.
class QWidget;

namespace qx::windows {

// The program's main window, or null (recorder start-up, unattended export).
QWidget* AppMainWindow();
void SetAppMainWindow(QWidget* w);

// Processes every pending event once and runs queued synchronise calls.
void ProcessMessages();

// Makes queued synchronise calls of worker threads run from the Qt event loop.
void InstallSynchronizeWakeup();

// left/top that centre a w x h window over `over` (halves truncated toward zero).
struct Point {
  int x = 0;
  int y = 0;
};
Point CentreOver(const QWidget* over, int w, int h);

}  // namespace qx::windows
