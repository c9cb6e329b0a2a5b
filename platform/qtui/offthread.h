#pragma once
// Work that may wait on another process, the session bus or a slow disk,
// kept off a window's thread: it runs on a thread of its own and its
// answer comes back through the window thread's event loop.
#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace qx::qtui {

// Runs `work` on a thread of its own, then the function it returns on
// `receiver`'s thread. When the receiver is gone by then, that function
// is dropped unrun. The thread is detached: nothing waits for it, not even
// the program's end.
void RunOffThread(QObject* receiver, std::function<std::function<void()>()> work);

template <class T>
void RunOffThread(QObject* receiver, std::function<T()> work, std::function<void(T)> done) {
  RunOffThread(receiver, [work = std::move(work), done = std::move(done)]() -> std::function<void()> {
    auto answer = std::make_shared<T>(work());
    return [done, answer] { done(std::move(*answer)); };
  });
}

// Serves the calling thread's events until `start`'s quit function is
// called or the program is told to end. `start` receives an object that
// lives as long as the wait, for answers to come back to.
void WaitServingEvents(const std::function<void(QObject*, std::function<void()>)>& start);

// Runs `work` on a thread of its own while the calling thread serves its
// events (windows repaint and answer), and returns its answer; nothing when
// the program is told to end first.
template <class T>
std::optional<T> AwaitOffThread(std::function<T()> work) {
  std::optional<T> out;
  WaitServingEvents([&](QObject* receiver, std::function<void()> quit) {
    RunOffThread<T>(receiver, std::move(work), [&out, quit = std::move(quit)](T v) {
      out = std::move(v);
      quit();
    });
  });
  return out;
}

}  // namespace qx::qtui
