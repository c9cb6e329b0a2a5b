// The output used when no sound server is reachable: it consumes sound at
// the pace of the process clock, so positions behave as on a real device.
#include <condition_variable>
#include <mutex>

#include "platform/audio/output.h"
#include "platform/timer/clock.h"

namespace qx::audio {

namespace {

// How far writes may run ahead of the clock: 200 ms, or 8820 frames at 44100 Hz.
constexpr int64_t kBufferUs = 200000;

class NullOutput final : public Output {
 public:
  NullOutput(int rate, int channels) : rate_(rate) {}
  const char* Name() const override { return "null"; }

  int64_t Writable() override {
    int64_t played = timer::MulDiv64(PlayedUs(), rate_, 1000000);
    int64_t ahead = timer::MulDiv64(kBufferUs, rate_, 1000000);
    // Written frames may reach those the clock says have played plus the buffer: at 44100 Hz,
    // after 1 s played with 44100 written, 44100 + 8820 - 44100 = 8820 frames are writable.
    int64_t n = played + ahead - written_;
    return n > 0 ? n : 0;
  }
  bool Write(const int16_t*, int64_t count) override {
    written_ += count;
    return true;
  }
  void Cork(bool corked) override {
    int64_t now = timer::GetClock().NowNs();
    // Corking adds the running interval to playedNs_ and uncorking starts a new one at now, so
    // corked time never counts.
    if (corked && !corked_) playedNs_ += now - startNs_;
    if (!corked && corked_) startNs_ = now;
    corked_ = corked;
  }
  // The corked state is kept; if running, the clock restarts from now.
  void Flush() override {
    playedNs_ = 0;
    startNs_ = timer::GetClock().NowNs();
    written_ = 0;
  }
  int64_t PlayedUs() override {
    int64_t ns = playedNs_;
    if (!corked_) ns += timer::GetClock().NowNs() - startNs_;
    return ns / 1000;
  }
  bool ClockFollowsData() const override { return false; }
  void Iterate(int timeoutMs) override {
    std::unique_lock<std::mutex> l(mu_);
    // A Wake before the wait makes it return at once; clearing woken_ consumes that Wake.
    cv_.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return woken_; });
    woken_ = false;
  }
  void Wake() override {
    std::lock_guard<std::mutex> l(mu_);
    woken_ = true;
    cv_.notify_all();
  }
  bool Failed(Error*) override { return false; }

 private:
  int rate_;
  bool corked_ = true;
  int64_t playedNs_ = 0, startNs_ = 0, written_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  bool woken_ = false;
};

}  // namespace

std::unique_ptr<Output> OpenNullOutput(int rate, int channels) {
  return std::make_unique<NullOutput>(rate, channels);
}

}  // namespace qx::audio
