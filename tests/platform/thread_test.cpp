/*
 * Checks TThread's life cycle, where Start runs Execute once and WaitFor returns ReturnValue,
 * along with Terminate as a flag the worker polls. Synchronize and RunOnMainThread queue work for
 * the main thread and call the wakeup hook. That queue is run by the main thread's WaitFor or
 * DrainSynchronizeQueue. Priorities show up as per-thread nice values, found by kernel thread id.
 */
#include "platform/thread/thread.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <stdexcept>

using namespace qx::thread;

namespace {

// Runs a given function as Execute and makes the protected Synchronize public, so a test can also
// call it from the main thread.
class FnThread : public TThread {
 public:
  explicit FnThread(std::function<void(FnThread&)> fn) : fn_(std::move(fn)) {}
  ~FnThread() override { WaitFor(); }
  using TThread::Synchronize;

 protected:
  void Execute() override { fn_(*this); }

 private:
  std::function<void(FnThread&)> fn_;
};

// errno is cleared first because getpriority can return -1 as a valid nice value, leaving errno as
// the only sign of failure.
int NiceOfThisThread() {
  errno = 0;
  return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
}

}  // namespace

TEST(Thread, RunsFromStartAndReturnsItsValue) {
  std::atomic<bool> ran{false};
  FnThread t([&](FnThread& self) {
    ran = true;
    self.ReturnValue = 42;
  });
  // Before Start there is nothing to wait for, so WaitFor returns 0 and the function has not run.
  EXPECT_EQ(t.WaitFor(), 0);  // not started: nothing to wait for
  EXPECT_FALSE(ran);
  t.Start();
  t.Start();  // a second start does nothing
  EXPECT_EQ(t.WaitFor(), 42);
  EXPECT_TRUE(ran);
  EXPECT_TRUE(t.Finished());
  // A finished thread keeps its ReturnValue, so waiting again returns 42 again.
  EXPECT_EQ(t.WaitFor(), 42);
}

TEST(Thread, TerminateIsSeenByTheWorker) {
  std::atomic<int> turns{0};
  FnThread t([&](FnThread& self) {
    while (!self.Terminated()) {
      ++turns;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // 1 means the loop ran at least once before the stop was seen.
    self.ReturnValue = turns > 0 ? 1 : 2;
  });
  t.Start();
  // Running, and going on until told.
  ASSERT_TRUE(qx::test::WaitUntil([&] { return turns.load() >= 3; }));
  EXPECT_FALSE(t.Finished());
  t.Terminate();
  EXPECT_TRUE(t.Terminated());
  EXPECT_EQ(t.WaitFor(), 1);
}

TEST(Thread, SynchronizeRunsOnTheMainThreadAndCarriesExceptions) {
  ASSERT_TRUE(IsMainThread());
  int wakes = 0;
  std::mutex mu;
  // The hook is called once for each queued call, so the worker's two Synchronize calls give wakes
  // == 2.
  SetSynchronizeWakeup([&] {
    std::lock_guard<std::mutex> l(mu);
    ++wakes;
  });
  bool onMain = false;
  std::string caught;
  FnThread t([&](FnThread& self) {
    self.Synchronize([&] { onMain = IsMainThread(); });
    try {
      // An exception thrown by the function on the main thread is thrown again in the worker,
      // inside Synchronize.
      self.Synchronize([] { throw std::runtime_error("from main"); });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
  });
  t.Start();
  t.WaitFor();
  SetSynchronizeWakeup({});
  EXPECT_TRUE(onMain);
  EXPECT_EQ(caught, "from main");
  EXPECT_EQ(wakes, 2);
  bool direct = false;
  t.Synchronize([&] { direct = true; });  // on the main thread: at once
  EXPECT_TRUE(direct);
}

TEST(Thread, TheEventLoopDrainsWhenWoken) {
  std::mutex mu;
  std::condition_variable cv;
  bool woken = false;
  SetSynchronizeWakeup([&] {
    std::lock_guard<std::mutex> l(mu);
    woken = true;
    cv.notify_one();
  });
  std::atomic<int> value{0};
  std::thread worker([&] {
    EXPECT_FALSE(IsMainThread());
    EXPECT_EQ(DrainSynchronizeQueue(), 0);  // only the main thread drains
    // A worker thread made with std::thread, not TThread, can also queue work for the main thread.
    RunOnMainThread([&] { value = IsMainThread() ? 1 : 2; });
  });
  {
    std::unique_lock<std::mutex> l(mu);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(10), [&] { return woken; }));
  }
  // The drain returns how many queued calls it ran, here 1, and the worker's call ran on the main
  // thread.
  EXPECT_EQ(DrainSynchronizeQueue(), 1);
  worker.join();
  SetSynchronizeWakeup({});
  EXPECT_EQ(value, 1);
}

TEST(Thread, PriorityIsAppliedWherePermitted) {
  std::atomic<int> before{-100}, after{-100};
  std::atomic<bool> changed{false};
  FnThread t([&](FnThread&) {
    before = NiceOfThisThread();
    while (!changed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    after = NiceOfThisThread();
  });
  // A priority set before Start is applied when the thread starts, Lower giving nice 5. A change
  // made while it runs reaches the running thread, Idle giving nice 19.
  t.SetPriority(Priority::Lower);
  t.Start();
  while (before == -100) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  t.SetPriority(Priority::Idle);
  changed = true;
  t.WaitFor();
  EXPECT_EQ(before, 5);
  EXPECT_EQ(after, 19);
  EXPECT_EQ(t.GetPriority(), Priority::Idle);
  EXPECT_EQ(NiceOfThisThread(), 0);  // the caller's own priority is untouched
}

TEST(Thread, AnyThreadOfTheProcessByItsKernelId) {
  std::atomic<pid_t> id{0};
  std::atomic<bool> lowered{false};
  std::atomic<int> nice{-100};
  std::thread other([&] {
    id = CurrentThreadId();
    while (!lowered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    nice = NiceOfThisThread();
  });
  ASSERT_TRUE(qx::test::WaitUntil([&] { return id.load() != 0; }));
  EXPECT_NE(id.load(), CurrentThreadId());
  // SetThreadPriority works on any thread of the process by its kernel id, not only on TThread
  // workers.
  SetThreadPriority(id, Priority::Lower);
  lowered = true;
  other.join();
  EXPECT_EQ(nice.load(), 5);
  EXPECT_EQ(NiceOfThisThread(), 0);
  // CurrentThreadId is the kernel's gettid value, not a library handle.
  EXPECT_EQ(CurrentThreadId(), static_cast<pid_t>(syscall(SYS_gettid)));
}
