#pragma once
// Sound capture: the default PulseAudio source, or a test source chosen by
// the environment variable QX_AUDIO_CAPTURE:
//   unset or "pulse"  the default source of the PulseAudio server
//   "tone" / "tone:HZ" a sine tone (1000 Hz unless given) at half scale,
//                      delivered at the pace of the monotonic clock
//   "none"            no capture device
// Every wait on the sound server is bounded by the caller's time-out.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "platform/common/error.h"

namespace qx::audio {

// Interleaved little-endian PCM: 8-bit unsigned or 16-bit signed samples.
struct PcmFormat {
  uint32_t rate = 22050;
  uint16_t channels = 1;
  uint16_t bits = 16;
  uint32_t BytesPerFrame() const { return channels * (bits / 8u); }
};

class CaptureStream {
 public:
  virtual ~CaptureStream() = default;
  // Up to n bytes of whole frames; waits at most timeoutMs for the first.
  // 0 on time-out; -1 once the source has failed (see ErrorText).
  // firstNs (may be null) receives when the first frame was captured, on
  // the timer clock (platform/timer): the device's latency taken off its
  // arrival.
  [[nodiscard]] virtual int64_t Read(uint8_t* dst, size_t n, int timeoutMs, int64_t* firstNs = nullptr) = 0;
  // A paused stream takes no sound; what it took before stays readable.
  [[nodiscard]] virtual bool SetPaused(bool paused, int timeoutMs) = 0;
  virtual std::string ErrorText() const = 0;
};

// Whether there is a device to capture from; why not, otherwise. A stop
// requested on `stop` ends the wait at once with false and "cancelled".
[[nodiscard]] bool FindCaptureDevice(Error* err, int timeoutMs = 3000, std::stop_token stop = {});
// Opens the device for `format`; null with a reason when it cannot.
[[nodiscard]] std::unique_ptr<CaptureStream> OpenCapture(const PcmFormat& format, Error* err,
                                                         int timeoutMs = 3000);

// Tests put a source of their own in place of the configured one (an empty
// function restores it).
using CaptureFactory = std::function<std::unique_ptr<CaptureStream>(const PcmFormat&)>;
void SetCaptureFactory(CaptureFactory factory);

}  // namespace qx::audio
