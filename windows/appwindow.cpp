/*
 * Keeps the main window in a QPointer, so AppMainWindow gives null once that window is destroyed,
 * and connects the synchronise calls of worker threads to the Qt event loop.
 */
#include "windows/appwindow.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include "platform/thread/thread.h"

namespace qx::windows {
namespace {
QPointer<QWidget> g_main;
}

QWidget* AppMainWindow() { return g_main.data(); }
void SetAppMainWindow(QWidget* w) { g_main = w; }

void ProcessMessages() {
  if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents);
  if (qx::thread::IsMainThread()) qx::thread::DrainSynchronizeQueue();
}

void InstallSynchronizeWakeup() {
  qx::thread::SetSynchronizeWakeup([] {
    if (auto* app = QCoreApplication::instance())
      QMetaObject::invokeMethod(app, [] { qx::thread::DrainSynchronizeQueue(); }, Qt::QueuedConnection);
  });
}

Point CentreOver(const QWidget* over, int w, int h) {
  QRect r = over->frameGeometry();
  // Example: over an 800 x 600 frame at (100, 50), a 328 x 101 window goes to (100 + 400 - 164, 50
  // + 300 - 50) = (336, 300).
  return {r.left() + r.width() / 2 - w / 2, r.top() + r.height() / 2 - h / 2};
}

}  // namespace qx::windows
