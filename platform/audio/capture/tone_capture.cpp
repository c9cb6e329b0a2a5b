// A sine tone delivered at the pace of the monotonic clock, for tests and
// machines without a sound server. Paused time does not count: the tone
// goes on where it stopped, as a corked device stream does.
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>

#include "platform/audio/capture/capture.h"
#include "platform/timer/clock.h"

namespace qx::audio {

namespace {

using Clock = std::chrono::steady_clock;

class ToneCapture : public CaptureStream {
 public:
  ToneCapture(const PcmFormat& f, double hz) : format_(f), hz_(hz), start_(Clock::now()) {}

  int64_t Read(uint8_t* dst, size_t n, int timeoutMs, int64_t* firstNs) override {
    const uint32_t bpf = format_.BytesPerFrame();
    const uint64_t wanted = n / bpf;
    if (wanted == 0) return 0;
    // Collect at least 10 ms unless the caller wants less.
    const uint64_t least = std::min<uint64_t>(wanted, std::max<uint32_t>(1, format_.rate / 100));
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(mu_);
    uint64_t avail;
    for (;;) {
      const auto now = Clock::now();
      avail = Available(now);
      if (avail >= least || (avail > 0 && now >= deadline)) break;
      if (now >= deadline) return 0;
      cv_.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(2)));
    }
    const uint64_t k = std::min(avail, wanted);
    if (firstNs) {
      // The oldest frame not read was made avail frames before the end of
      // what the clock has run (its pause stops the tone).
      const auto end = paused_ ? pausedAt_ : Clock::now();
      const int64_t age = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - end).count() +
                          timer::MulDiv64(static_cast<int64_t>(avail), 1000000000, format_.rate);
      *firstNs = timer::GetClock().NowNs() - age;
    }
    for (uint64_t j = 0; j < k; ++j) {
      const double v =
          0.5 * std::sin(2 * M_PI * hz_ * static_cast<double>(produced_ + j) / format_.rate);
      for (uint16_t c = 0; c < format_.channels; ++c) {
        if (format_.bits == 8) {
          *dst++ = static_cast<uint8_t>(std::lround(128 + v * 127));
        } else {
          const auto s = static_cast<int16_t>(std::lround(v * 32767));
          *dst++ = static_cast<uint8_t>(s & 0xFF);
          *dst++ = static_cast<uint8_t>((s >> 8) & 0xFF);
        }
      }
    }
    produced_ += k;
    return static_cast<int64_t>(k * bpf);
  }

  bool SetPaused(bool paused, int) override {
    std::lock_guard<std::mutex> lock(mu_);
    const auto now = Clock::now();
    if (paused && !paused_) pausedAt_ = now;
    if (!paused && paused_) pausedTotal_ += now - pausedAt_;
    paused_ = paused;
    cv_.notify_all();
    return true;
  }

  std::string ErrorText() const override { return {}; }

 private:
  // Frames the clock has made and nobody read yet.
  uint64_t Available(Clock::time_point now) const {
    const auto end = paused_ ? pausedAt_ : now;
    const auto ran = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start_ - pausedTotal_);
    const auto made = static_cast<uint64_t>(
        static_cast<__int128>(std::max<int64_t>(0, ran.count())) * format_.rate / 1000000000);
    return made > produced_ ? made - produced_ : 0;
  }

  const PcmFormat format_;
  const double hz_;
  std::mutex mu_;
  std::condition_variable cv_;
  // Guarded by mu_.
  Clock::time_point start_, pausedAt_;
  Clock::duration pausedTotal_{};
  bool paused_ = false;
  uint64_t produced_ = 0;
};

}  // namespace

std::unique_ptr<CaptureStream> OpenToneCapture(const PcmFormat& format, double hz) {
  return std::make_unique<ToneCapture>(format, hz);
}

}  // namespace qx::audio
