#pragma once
// One output stream of a playback. Everything but Wake() is called on the
// playback's own thread only.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/common/error.h"

namespace qx::audio {

class Output {
 public:
  virtual ~Output() = default;
  virtual const char* Name() const = 0;
  // Frames the stream takes now without blocking.
  [[nodiscard]] virtual int64_t Writable() = 0;
  [[nodiscard]] virtual bool Write(const int16_t* frames, int64_t count) = 0;
  // A corked stream holds its data and its clock.
  virtual void Cork(bool corked) = 0;
  // Drops what was written but not played; the played time starts again at 0.
  virtual void Flush() = 0;
  // Microseconds played since the last flush (or the start).
  [[nodiscard]] virtual int64_t PlayedUs() = 0;
  // Whether the played time may run ahead of the data written (a real
  // device keeps running through an underrun; the null output is pure clock).
  virtual bool ClockFollowsData() const = 0;
  // No more data follows until a flush: play out what is buffered.
  virtual void EndOfData() {}
  // Waits for stream events, at most timeoutMs.
  virtual void Iterate(int timeoutMs) = 0;
  // Interrupts Iterate from another thread.
  virtual void Wake() = 0;
  // The stream is lost (sound server gone); *err says how.
  [[nodiscard]] virtual bool Failed(Error* err) = 0;
};

[[nodiscard]] std::unique_ptr<Output> OpenPulseOutput(int rate, int channels, int timeoutMs, Error* err);
[[nodiscard]] std::unique_ptr<Output> OpenNullOutput(int rate, int channels);

}  // namespace qx::audio
