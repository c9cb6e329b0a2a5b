/*
 * Keeps a counted stop and start handshake between callers and one drawing thread, all under one
 * mutex and condition variable. A caller's stop raises the count, marks the thread stopped and
 * waits until the thread says it rests. Releasing the last stop reports whether the thread may be
 * woken; WakeLocked then clears the stopped flag and notifies. The thread rests first, then runs
 * Step until terminated, and however it leaves it marks itself ended.
 */
#include "engine/frames/zodrawingthread.h"

#include <chrono>

#include "diagnostics/log.h"

namespace qx::engine {

ZoDrawingGate::ZoDrawingGate(const ZoGateLog& log, bool threaded) : log_(log) {
  // With no thread nothing would ever set resting, so an unthreaded gate starts resting and ended
  // and its stops return at once.
  if (!threaded) resting_ = ended_ = true;
}

int ZoDrawingGate::StopCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return stopCount_;
}

bool ZoDrawingGate::WaitIdle(int timeoutMs) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return RestingLocked(); });
}

void ZoDrawingGate::StopLocked(std::unique_lock<std::mutex>& lock, const char* fn) {
  if (log_.logCounts && fn) LogInfo("%s StopCountRef=%d", fn, stopCount_);
  ++stopCount_;
  stopped_ = true;
  // A thread still resting from an earlier stop meets this wait at once.
  cv_.wait(lock, [&] { return resting_; });
}

bool ZoDrawingGate::ReleaseStopLocked(const char* fn) {
  if (log_.logCounts && fn) LogInfo("%s StopCountRef=%d", fn, stopCount_);
  if (--stopCount_ > 0) {
    if (fn) LogInfo("%s Exit, StopCountRef=%d", fn, stopCount_);
    return false;
  }
  // A start with no matching stop would otherwise leave the count negative.
  stopCount_ = 0;
  if (!stopped_) {
    if (fn) LogInfo("%s %s", fn, log_.notStopped);
    return false;
  }
  return true;
}

void ZoDrawingGate::GiveBackStopLocked() {
  if (--stopCount_ < 0) stopCount_ = 0;
}

bool ZoDrawingGate::WithStopHeld(std::unique_lock<std::mutex>& lock,
                                 const std::function<void()>& fn) {
  ++stopCount_;
  // The extra stop keeps ReleasedLocked false for other starters while fn runs unlocked.
  lock.unlock();
  fn();
  lock.lock();
  --stopCount_;
  return ReleasedLocked();
}

void ZoDrawingGate::WakeLocked() {
  stopped_ = false;
  cv_.notify_all();
}

void ZoDrawingGate::RestLocked(std::unique_lock<std::mutex>& lock,
                               const std::function<bool()>& leave) {
  resting_ = true;
  cv_.notify_all();
  cv_.wait(lock, [&] { return !stopped_ || leave(); });
  resting_ = false;
}

void ZoDrawingGate::EndLocked() {
  resting_ = ended_ = true;
  cv_.notify_all();
}

ZoDrawingThread::ZoDrawingThread(const char* threadName, const ZoGateLog& log)
    : TThread(true), ZoDrawingGate(log, true), threadName_(threadName) {}

void ZoDrawingThread::Terminate() {
  TThread::Terminate();
  std::lock_guard<std::mutex> lock(mu_);
  // Notifying under the lock keeps a waiter from checking Terminated and then missing this
  // wake-up.
  cv_.notify_all();
}

bool ZoDrawingThread::RestLocked(std::unique_lock<std::mutex>& lock) {
  RestLocked(lock, [this] { return Terminated(); });
  return !Terminated();
}

void ZoDrawingThread::EndThread() {
  Terminate();
  WaitFor();
}

void ZoDrawingThread::RunSteps(const char* fn) {
  LogThreadName("%s", threadName_);
  // Stops must not wait for a thread that has left, however it left.
  struct Leave {
    ZoDrawingThread* self;
    ~Leave() {
      std::lock_guard<std::mutex> guard(self->mu_);
      self->EndLocked();
    }
  } leave{this};
  {
    std::unique_lock<std::mutex> lock(mu_);
    (void)RestLocked(lock);  // the loop below checks for termination
  }
  while (!Terminated()) Step(fn);
  LogInfo("%s Exit", fn);
}

}  // namespace qx::engine
