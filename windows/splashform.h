#pragma once
// TZoSplashForm: the start-up picture. A close request arms it the first
// time and closes it the next; the close timer is one such request, so the
// window goes at the later of its display time and the program's request.
#include <QWidget>
#include <string>

class QLabel;
class QTimer;

namespace qx::windows {

class TZoSplashForm : public QWidget {
 public:
  TZoSplashForm();
  ~TZoSplashForm() override;

  QLabel* imgSplash;
  QLabel* NameLabel;
  QLabel* VersionLabel;
  QTimer* CloseTimer;

  QString Title;
  int DisplayTime = 4000;  // ms
  bool Closable = false;

  // Handlers.
  void FormShow();
  [[nodiscard]] bool FormCloseQuery();  // whether the close may go ahead
  void CloseTimerTimer();
  void FormClick();
  void FormClose();

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  bool eventFilter(QObject* o, QEvent* e) override;
};

// The splash window while it exists, else null.
TZoSplashForm* ZoSplashForm();

// Modal: armed from the start and shown modally (returns when it closed);
// otherwise shown, messages processed once, and the call returns.
void ShowSplash(int displayTimeMs, const std::string& title, bool modal);

}  // namespace qx::windows
