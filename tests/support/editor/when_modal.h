#pragma once
// For modal windows a test cannot reach from its own call stack (it is
// inside their exec()): runs fn on the modal window once it is up, or gives
// up after 30 s without calling fn.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

namespace qx::test {

inline void WhenModal(std::function<void(QWidget*)> fn) {
  auto* timer = new QTimer;
  timer->setInterval(10);
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  QObject::connect(timer, &QTimer::timeout, [timer, fn, clock]() {
    QWidget* m = QApplication::activeModalWidget();
    if (!m && clock->elapsed() < 30000) return;
    timer->stop();
    timer->deleteLater();
    if (m) fn(m);
  });
  timer->start();
}

}  // namespace qx::test
