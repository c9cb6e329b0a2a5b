#pragma once
// What the frame buffer and the frame cache threads have in common, written
// once: counted stops, the resting handshake and the wake-up.
//
//   - Stops are counted: the thread runs again only when every stop has been
//     matched by a start, so bracketed operations nest.
//   - A stop returns only once the thread rests in its stopped state. Only
//     the thread sets and clears "resting", so a stop is never released by a
//     start the thread has not yet seen while it still runs a step.
//   - A start that undoes the last stop of a stopped thread lets the manager
//     decide whether there is work; only then is the thread woken.
//
// ZoDrawingGate is the bookkeeping alone. Without a thread (the frame
// manager's idle stand-ins) it rests for good, so stops return at once and
// only count. ZoDrawingThread adds the thread: it rests, then calls the
// manager's Step until terminated. The manager keeps its own state (ring,
// key-frame table) under the gate's mutex, which is never held while a frame
// renders.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/thread/thread.h"

namespace qx::engine {

// How a gate logs its stops and starts. The lines are headed by the name
// the stop or start is given (its caller's); without one nothing is logged.
struct ZoGateLog {
  // The start's line when the thread is running (after the name).
  const char* notStopped = "Exit, bStopped=false";
  // Stop and start also log the stop count on entry.
  bool logCounts = false;
};

class ZoDrawingGate {
 public:
  explicit ZoDrawingGate(const ZoGateLog& log = {}, bool threaded = false);
  ZoDrawingGate(const ZoDrawingGate&) = delete;
  ZoDrawingGate& operator=(const ZoDrawingGate&) = delete;
  virtual ~ZoDrawingGate() = default;

  // Stops not yet matched by a start.
  int StopCount() const;
  // Waits until the thread rests stopped (it stopped by itself, or was
  // stopped); false after timeoutMs.
  [[nodiscard]] bool WaitIdle(int timeoutMs);

 protected:
  // ---- any thread, lock of mu_ held
  // Counted stop; returns once the thread rests or has ended. A thread that
  // was woken but has not yet left its rest stays there.
  void StopLocked(std::unique_lock<std::mutex>& lock, const char* fn = nullptr);
  // Counted start: true when it undid the last stop and the thread is
  // stopped. The caller then wakes it when there is work (WakeLocked).
  [[nodiscard]] bool ReleaseStopLocked(const char* fn = nullptr);
  // Gives one stop back without waking the thread (nothing to do yet).
  void GiveBackStopLocked();
  // Runs fn with the lock released and one more stop held, so that nobody
  // wakes the thread meanwhile. True when afterwards no stop remains and
  // the thread is still stopped (it may be woken).
  [[nodiscard]] bool WithStopHeld(std::unique_lock<std::mutex>& lock, const std::function<void()>& fn);
  void WakeLocked();
  bool StoppedLocked() const { return stopped_; }
  // Stopped with every stop matched: a wake-up is allowed.
  bool ReleasedLocked() const { return stopped_ && stopCount_ == 0; }
  // The caller's stop is the only one.
  bool SoleStopLocked() const { return stopCount_ == 1; }
  // Stopped and resting, or gone.
  bool RestingLocked() const { return stopped_ && resting_; }

  // ---- the thread, lock of mu_ held
  // The thread stops itself (its work is done); it rests at its next step.
  void StopSelfLocked() { stopped_ = true; }
  // Rests while stopped, until woken or until leave() holds (checked on
  // every wake-up).
  void RestLocked(std::unique_lock<std::mutex>& lock, const std::function<bool()>& leave);
  // The thread has left for good: stops return at once from here on.
  void EndLocked();

  // ---- guards the gate and the manager's own state kept with it
  mutable std::mutex mu_;
  std::condition_variable cv_;  // the gate's changes and the manager's own

 private:
  const ZoGateLog log_;
  // ---- guarded by mu_
  int stopCount_ = 0;
  bool stopped_ = true;
  bool resting_ = false;  // written by the thread only
  bool ended_ = false;    // written by the thread only
};

// A drawing thread: rests, then runs Step until terminated. The derived
// constructor calls Start() at its end, and the derived destructor calls
// EndThread() before its members go (Step is the derived class's).
class ZoDrawingThread : public thread::TThread, public ZoDrawingGate {
 public:
  // threadName: the name in the log.
  ZoDrawingThread(const char* threadName, const ZoGateLog& log);

  // The flag, then wakes every wait of the gate.
  void Terminate() override;

 protected:
  // The thread's body: the derived Execute calls it with its own name, which
  // heads the lines of the steps and the exit line.
  void RunSteps(const char* fn);
  // One turn of the thread's work; called while not terminated. A stopped
  // thread first rests in it (RestLocked below).
  virtual void Step(const char* fn) = 0;
  // Rests while stopped; false when the thread was terminated meanwhile.
  [[nodiscard]] bool RestLocked(std::unique_lock<std::mutex>& lock);
  using ZoDrawingGate::RestLocked;
  void EndThread();

 private:
  const char* threadName_;
};

}  // namespace qx::engine
