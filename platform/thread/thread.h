#pragma once
// TThread: a thread object with Execute, Terminate and Synchronize. The
// main thread drains the synchronise queue from its event loop and from
// every wait on a worker (WaitFor), so a stop that waits never deadlocks
// with a worker inside Synchronize.
#include <atomic>
#include <functional>
#include <memory>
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
  // on the main thread. Returns the thread's ReturnValue.
  int WaitFor();
  bool Finished() const { return finished_.load(std::memory_order_acquire); }
  void SetPriority(Priority p);  // best effort
  Priority GetPriority() const { return priority_; }
  bool FreeOnTerminate = false;
  int ReturnValue = 0;

 protected:
  virtual void Execute() = 0;
  // Runs fn on the main thread and waits for it. On the main thread itself
  // it runs fn at once. If the main thread never drains, it waits.
  void Synchronize(const std::function<void()>& fn);

 private:
  void Run();
  std::thread thread_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> started_{false};
  Priority priority_ = Priority::Normal;
};

// Marks the calling thread as the main thread (done once at start-up; by
// default the first thread that calls any function here).
void SetMainThread();
bool IsMainThread();
// Runs every queued synchronise call; returns how many ran. Main thread only.
int DrainSynchronizeQueue();
// Called (from any thread) when a call is queued, so the event loop can wake
// and drain; the Qt programs post a queued call to DrainSynchronizeQueue.
void SetSynchronizeWakeup(std::function<void()> wake);
// Runs fn on the main thread and waits, from any thread (free function form).
void RunOnMainThread(const std::function<void()>& fn);

}  // namespace qx::thread
