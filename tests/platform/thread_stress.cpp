// Stress tests also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <condition_variable>

#include "platform/thread/thread.h"

using namespace qx::thread;

namespace {

// A worker that increments a plain int on the main thread through Synchronize. Its destructor
// waits for the worker, so the thread never outlives the object or the counter.
class Syncer : public TThread {
 public:
  Syncer(int* counter, int atLeast) : counter_(counter), atLeast_(atLeast) {}
  ~Syncer() override { WaitFor(); }

 protected:
  // The loop runs at least atLeast_ times even if Terminate came first, and after that it keeps
  // going until terminated, so each round adds at least atLeast_.
  void Execute() override {
    // Each call touches a plain int that only the main thread may touch.
    for (int i = 0; i < atLeast_ || !Terminated(); ++i) Synchronize([this] { ++*counter_; });
  }

 private:
  int* counter_;
  int atLeast_;
};

}  // namespace

// Terminate is followed by WaitFor on the main thread while the worker may be blocked in
// Synchronize. That WaitFor must run the queued calls itself, or neither side would ever go on.
TEST(ThreadStress, StoppingAWorkerInsideSynchronizeNeverDeadlocks) {
  int counter = 0;
  constexpr int kRounds = 2000;
  for (int i = 0; i < kRounds; ++i) {
    Syncer t(&counter, 3);
    t.Start();
    // Yielding on odd rounds only varies how far the worker gets before Terminate.
    if (i % 2) std::this_thread::yield();
    t.Terminate();
    t.WaitFor();  // the worker may be inside Synchronize right now
  }
  // Each round adds at least 3, so 2000 rounds give at least 6000.
  EXPECT_GE(counter, 3 * kRounds);
}

// Four workers are terminated first and then waited for one at a time. While the main thread waits
// for one worker, the Synchronize calls of the others must still be served.
TEST(ThreadStress, ManyWorkersSynchronizeWhileTheMainThreadWaitsForEach) {
  int counter = 0;
  for (int round = 0; round < 40; ++round) {
    std::vector<std::unique_ptr<Syncer>> ts;
    for (int i = 0; i < 4; ++i) {
      ts.push_back(std::make_unique<Syncer>(&counter, 5));
      ts.back()->Start();
    }
    for (auto& t : ts) t->Terminate();
    for (auto& t : ts) t->WaitFor();
  }
  // 40 rounds * 4 workers * 5 calls = at least 800.
  EXPECT_GE(counter, 40 * 4 * 5);
}

TEST(ThreadStress, AWaitOffTheMainThreadReliesOnTheEventLoop) {
  // The main thread runs a small event loop; a helper thread stops a worker
  // that synchronises: the helper's wait does not drain, the loop does.
  std::mutex mu;
  std::condition_variable cv;
  int pending = 0;
  // Each queued call triggers this hook; it records pending work and wakes the loop below.
  SetSynchronizeWakeup([&] {
    std::lock_guard<std::mutex> l(mu);
    ++pending;
    cv.notify_one();
  });
  int counter = 0;
  std::atomic<bool> done{false};
  std::thread helper([&] {
    for (int i = 0; i < 200; ++i) {
      Syncer t(&counter, 2);
      t.Start();
      t.Terminate();
      t.WaitFor();
    }
    done = true;
    std::lock_guard<std::mutex> l(mu);
    cv.notify_one();
  });
  while (!done) {
    std::unique_lock<std::mutex> l(mu);
    // The 50 ms limit makes the loop check done and drain again even if a wakeup was missed.
    cv.wait_for(l, std::chrono::milliseconds(50), [&] { return pending > 0 || done; });
    pending = 0;
    l.unlock();
    DrainSynchronizeQueue();
  }
  helper.join();
  SetSynchronizeWakeup({});
  // 200 workers * 2 calls = at least 400.
  EXPECT_GE(counter, 400);
}

namespace {
// Counts destructor runs of SelfFreeing, so the test can tell that the threads deleted themselves.
std::atomic<int> g_freed{0};

class SelfFreeing : public TThread {
 public:
  // With FreeOnTerminate set, the object is deleted by the thread code once Execute has returned;
  // no owner ever deletes it.
  explicit SelfFreeing(int* counter) : counter_(counter) { FreeOnTerminate = true; }
  ~SelfFreeing() override { g_freed.fetch_add(1); }

 protected:
  void Execute() override { Synchronize([this] { ++*counter_; }); }

 private:
  int* counter_;
};
}  // namespace

TEST(ThreadStress, FreeOnTerminateThreadsDeleteThemselves) {
  int counter = 0;
  constexpr int kThreads = 200;
  // The objects are never held or deleted here; each one must free itself.
  for (int i = 0; i < kThreads; ++i) (new SelfFreeing(&counter))->Start();
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (g_freed.load() < kThreads && std::chrono::steady_clock::now() < until) {
    // Drains on the main thread so each worker's Synchronize can finish, and sleeps only when
    // nothing ran. The loop gives up after 60 seconds.
    if (DrainSynchronizeQueue() == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  EXPECT_EQ(g_freed.load(), kThreads);
  EXPECT_EQ(counter, kThreads);
}
