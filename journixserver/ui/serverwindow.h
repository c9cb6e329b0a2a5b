#pragma once
// TServerWindow: the server's own small window where no tray holds its
// icon. It stands for the icon: it names the server, shows the session
// folder and how much of the logging space it takes, and its "Menu" button
// (and a right click) opens the tray menu itself, with the tray's commands.
// Closing it hides it; the server runs on.
#include <QTimer>
#include <QWidget>

class QLabel;
class QPoint;
class QPushButton;

namespace jx::ui {

class TTrayShell;

class TServerWindow : public QWidget {
  Q_OBJECT
 public:
  explicit TServerWindow(TTrayShell* shell);
  // Reads the session folder and its use again.
  void Refresh();
  // Opens the tray menu at `at` (screen coordinates).
  void OpenMenu(const QPoint& at);
  QLabel *name, *folder, *usage;
  QPushButton* btnMenu;

 protected:
  void closeEvent(QCloseEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;

 private:
  TTrayShell* shell_;
  QTimer refresh_;
};

// "1.2 MB", "350 KB": a size as the window shows it.
QString SizeText(uint64_t bytes);

}  // namespace jx::ui
