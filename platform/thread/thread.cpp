#include "platform/thread/thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <typeinfo>

#include "platform/common/error.h"

namespace qx::thread {
namespace {

pid_t KernelTid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

struct Call {
  const std::function<void()>* fn;
  bool done = false;  // guarded by State::mu
  std::exception_ptr error;
};

// Never destroyed: workers may still queue calls while the process exits.
struct State {
  std::mutex mu;
  std::condition_variable changed;  // a call queued or a thread finished
  std::condition_variable done;     // a queued call has run
  std::deque<Call*> queue;
  std::mutex wakeMu;
  std::function<void()> wake;
};

State& S() {
  static State* s = new State;
  return *s;
}

int NiceOf(Priority p) {
  switch (p) {
    case Priority::Idle: return 19;
    case Priority::Lowest: return 10;
    case Priority::Lower: return 5;
    case Priority::Normal: return 0;
    case Priority::Higher: return -5;
    case Priority::Highest: return -10;
    case Priority::TimeCritical: return -15;
  }
  return 0;
}

// Linux applies a nice value per thread when given the thread's id.
void ApplyPriority(pid_t tid, Priority p) {
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), NiceOf(p));
}

std::atomic<UncaughtReporter> g_reporter{nullptr};

}  // namespace

UncaughtReporter SetUncaughtReporter(UncaughtReporter r) { return g_reporter.exchange(r); }

pid_t CurrentThreadId() { return KernelTid(); }

void SetThreadPriority(pid_t tid, Priority p) {
  if (tid > 0) ApplyPriority(tid, p);
}

bool IsMainThread() { return KernelTid() == ::getpid(); }

void SetSynchronizeWakeup(std::function<void()> wake) {
  std::lock_guard<std::mutex> lock(S().wakeMu);
  S().wake = std::move(wake);
}

int DrainSynchronizeQueue() {
  if (!IsMainThread()) return 0;
  State& s = S();
  std::deque<Call*> batch;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    batch.swap(s.queue);
  }
  for (Call* c : batch) {
    try {
      (*c->fn)();
    } catch (...) {
      c->error = std::current_exception();  // thrown again in the waiting worker
    }
    std::lock_guard<std::mutex> lock(s.mu);
    c->done = true;  // c lives on the caller's stack: not touched after this
  }
  if (!batch.empty()) s.done.notify_all();
  return static_cast<int>(batch.size());
}

void RunOnMainThread(const std::function<void()>& fn) {
  if (IsMainThread()) {
    fn();
    return;
  }
  State& s = S();
  Call call{&fn, false, nullptr};
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.queue.push_back(&call);
  }
  s.changed.notify_all();  // a main thread inside WaitFor drains it
  std::function<void()> wake;
  {
    std::lock_guard<std::mutex> lock(s.wakeMu);
    wake = s.wake;
  }
  if (wake) wake();
  {
    std::unique_lock<std::mutex> lock(s.mu);
    s.done.wait(lock, [&] { return call.done; });
  }
  if (call.error) std::rethrow_exception(call.error);
}

TThread::TThread(bool /*createSuspended*/) {}

TThread::~TThread() {
  bool own = false;
  {
    std::lock_guard<std::mutex> lock(threadMu_);
    own = thread_.joinable() && thread_.get_id() == std::this_thread::get_id();
    if (own) thread_.detach();  // FreeOnTerminate: deleted on its own thread
  }
  if (!own) WaitFor();
}

void TThread::Start() {
  if (started_.exchange(true)) return;
  // Run waits for this lock, so thread_ is set before the thread can end
  // (and, with FreeOnTerminate, delete the object).
  std::lock_guard<std::mutex> lock(threadMu_);
  thread_ = std::thread([this] { Run(); });
}

void TThread::Run() {
  { std::lock_guard<std::mutex> lock(threadMu_); }
  pid_t tid = KernelTid();
  tid_.store(tid);
  Priority p = priority_.load();
  if (p != Priority::Normal) ApplyPriority(tid, p);
  try {
    Execute();
  } catch (...) {
    // An exception ends the thread, not the program; it is told where the
    // program's lines go.
    const std::string line = "Thread " + qx::Demangled(typeid(*this).name()) + " (" + std::to_string(tid) +
                             ") ended on an exception: " + qx::CurrentExceptionText();
    if (UncaughtReporter r = g_reporter.load()) r(line);
    else std::fprintf(stderr, "%s\n", line.c_str());
  }
  bool freeSelf = FreeOnTerminate;
  tid_.store(0);
  State& s = S();
  {
    std::lock_guard<std::mutex> lock(s.mu);
    finished_.store(true, std::memory_order_release);
  }
  s.changed.notify_all();
  if (freeSelf) delete this;
}

void TThread::Terminate() { terminated_.store(true, std::memory_order_release); }

int TThread::WaitFor() {
  if (!started_.load()) return ReturnValue;
  {
    std::lock_guard<std::mutex> lock(threadMu_);
    if (thread_.get_id() == std::this_thread::get_id()) return ReturnValue;
  }
  State& s = S();
  bool drain = IsMainThread();
  {
    std::unique_lock<std::mutex> lock(s.mu);
    while (!finished_.load(std::memory_order_acquire)) {
      if (drain && !s.queue.empty()) {
        lock.unlock();
        DrainSynchronizeQueue();
        lock.lock();
        continue;
      }
      s.changed.wait(lock);
    }
  }
  std::lock_guard<std::mutex> lock(threadMu_);
  if (thread_.joinable()) thread_.join();
  return ReturnValue;
}

void TThread::Synchronize(const std::function<void()>& fn) { RunOnMainThread(fn); }

void TThread::SetPriority(Priority p) {
  priority_.store(p);
  pid_t tid = tid_.load();
  if (tid != 0) ApplyPriority(tid, p);
}

}  // namespace qx::thread
