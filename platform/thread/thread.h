#pragma once
// TThread: a thread object with Execute, Terminate and Synchronize. The
// main thread drains the synchronise queue from its event loop and from
// every wait on a worker (WaitFor), so a stop that waits never deadlocks
// with a worker inside Synchronize.
//
// Execute is virtual, so it cannot run before the derived constructor is
// done: the thread runs from Start(), which the creator (or the derived
// constructor, at its end) calls. createSuspended is kept for the old API's
// shape. Priorities are best effort: a change the system refuses (raising
// without the right) is ignored.
//
// FreeOnTerminate: when set before Start, the object deletes itself on its
// own thread right after Execute returns; nobody may touch it after Start,
// nor WaitFor it. Wait for such threads through what they signal.
#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace qx::thread {

enum class Priority { Idle, Lowest, Lower, Normal, Higher, Highest, TimeCritical };

class TThread {
 public:
  // createSuspended: the thread starts at Start() (Resume in the old API).
  explicit TThread(bool createSuspended = true);
  virtual ~TThread();  // the derived class must WaitFor() before its members go
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  void Start();
  virtual void Terminate();  // sets the flag; derived classes also wake their waits
  bool Terminated() const { return terminated_.load(std::memory_order_acquire); }
  // Waits for Execute to return, draining the synchronise queue when called
  // on the main thread. Returns the thread's ReturnValue (at once when the
  // thread never started or when it is the thread itself that asks).
  int WaitFor();  // result optional: the thread's ReturnValue; most waits only need the end
  bool Finished() const { return finished_.load(std::memory_order_acquire); }
  void SetPriority(Priority p);  // best effort
  Priority GetPriority() const { return priority_.load(); }
  bool FreeOnTerminate = false;
  int ReturnValue = 0;

 protected:
  virtual void Execute() = 0;
  // Runs fn on the main thread and waits for it. On the main thread itself
  // it runs fn at once. If the main thread never drains, it waits. An
  // exception thrown by fn is thrown again here.
  void Synchronize(const std::function<void()>& fn);

 private:
  void Run();
  std::mutex threadMu_;  // guards thread_ (assigned by Start, joined by WaitFor)
  std::thread thread_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> started_{false};
  std::atomic<Priority> priority_{Priority::Normal};
  std::atomic<pid_t> tid_{0};  // kernel id of the running thread, 0 outside Run
};

// The main thread is the process's initial thread.
bool IsMainThread();
// Runs every queued synchronise call; returns how many ran. Main thread only.
int DrainSynchronizeQueue();  // result optional: a count, for loops that drain until none ran
// Called (from any thread) when a call is queued, so the event loop can wake
// and drain; the Qt programs post a queued call to DrainSynchronizeQueue.
void SetSynchronizeWakeup(std::function<void()> wake);
// Runs fn on the main thread and waits, from any thread (free function form).
void RunOnMainThread(const std::function<void()>& fn);

// Where the line about a thread that ended on an exception goes: the
// programs send it to their log; without a reporter it goes to stderr.
// The text names the thread's class and kernel id and the exception.
using UncaughtReporter = void (*)(const std::string& line);
UncaughtReporter SetUncaughtReporter(UncaughtReporter r);  // result optional: the previous reporter

// Kernel id of the calling thread (what the system's tools show for it).
pid_t CurrentThreadId();
// Priority of a thread of this process by kernel id; best effort, as for
// TThread.
void SetThreadPriority(pid_t tid, Priority p);

}  // namespace qx::thread
