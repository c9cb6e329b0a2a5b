#include "platform/qtui/offthread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <mutex>
#include <thread>

namespace qx::qtui {
namespace {

// Ties one piece of work to its receiver: a child of the receiver, so it
// goes with it, and the worker posts the answer only while it is there.
struct Link {
  std::mutex mu;
  QObject* anchor = nullptr;  // guarded by mu
};

class Anchor : public QObject {
 public:
  Anchor(QObject* parent, std::shared_ptr<Link> link) : QObject(parent), link_(std::move(link)) {}
  ~Anchor() override {
    std::lock_guard<std::mutex> lock(link_->mu);
    link_->anchor = nullptr;
  }

 private:
  std::shared_ptr<Link> link_;
};

}  // namespace

void RunOffThread(QObject* receiver, std::function<std::function<void()>()> work) {
  auto link = std::make_shared<Link>();
  link->anchor = new Anchor(receiver, link);
  std::thread([link, work = std::move(work)] {
    std::function<void()> then = work();
    std::lock_guard<std::mutex> lock(link->mu);
    if (!link->anchor) return;
    // Posting only: the receiver's thread runs it, or drops it with the anchor.
    QObject* anchor = link->anchor;
    QMetaObject::invokeMethod(
        anchor,
        [anchor, then = std::move(then)] {
          QPointer<QObject> guard(anchor);
          then();
          if (guard) guard->deleteLater();
        },
        Qt::QueuedConnection);
  }).detach();
}

void WaitServingEvents(const std::function<void(QObject*, std::function<void()>)>& start) {
  QEventLoop loop;
  bool quit = false;
  start(&loop, [&loop, &quit] {
    quit = true;
    loop.quit();
  });
  // An answer that came at once needs no loop; a program told to end
  // leaves the loop at once (QCoreApplication::exit ends every loop).
  if (!quit) loop.exec();
}

}  // namespace qx::qtui
