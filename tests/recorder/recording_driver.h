#pragma once
// Steps through a recording of the recorder's window from its own event
// loop, while the window's start-stop runs that loop until the recording
// ends.
#include <gtest/gtest.h>

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>

#include "recorder/app/mainform.h"

namespace qx::test {

// Every 20 ms, once the form records and its device has started, calls
// step with the phase (0, 1, ...). After 60 s the recording is stopped and
// the test fails.
class RecordingDriver {
 public:
  RecordingDriver(recorder::TMainForm& f, std::function<void(int phase)> step) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    QObject::connect(&timer_, &QTimer::timeout, [this, &f, step = std::move(step), deadline] {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "stuck in phase " << phase_;
        f.MainWndProc(recorder::WM_RECORDER_STARTSTOP, 0, 0);
        return;
      }
      if (!f.FRecording || !f.FReady || !f.Capturer()->Started()) return;
      step(phase_++);
    });
    timer_.start(20);
  }
  void Stop() { timer_.stop(); }
  // How many steps were called.
  int Phases() const { return phase_; }

 private:
  QTimer timer_;
  int phase_ = 0;
};

}  // namespace qx::test
