#pragma once
// For modal windows a test cannot reach from its own call stack (it is
// inside their exec()): runs fn on the modal window once it is up, or gives
// up after giveUpMs without calling fn (so a watch a test left unused does
// not answer a later test's window).
//   WhenModal([&](QWidget* w) { w->close(); });
//   WhenModal<QDialog>([&](QDialog* d) { d->accept(); });  // only a QDialog
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

namespace qx::test {

// The same for a modal window of type T only; another modal window up
// first is left alone.
template <class T>
void WhenModal(std::function<void(T*)> fn, int giveUpMs = 30000) {
  auto* timer = new QTimer;
  timer->setInterval(10);
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  QObject::connect(timer, &QTimer::timeout, [timer, fn, clock, giveUpMs]() {
    T* m = qobject_cast<T*>(QApplication::activeModalWidget());
    if (!m && clock->elapsed() < giveUpMs) return;
    timer->stop();
    timer->deleteLater();
    if (m) fn(m);
  });
  timer->start();
}

inline void WhenModal(std::function<void(QWidget*)> fn, int giveUpMs = 30000) {
  WhenModal<QWidget>(std::move(fn), giveUpMs);
}

}  // namespace qx::test
