// Capture from the default source of the PulseAudio server (or PipeWire's
// PulseAudio service). The server's callbacks run on the threaded main
// loop; they move the sound into our own buffer, so that every wait of the
// caller is on our own condition with a deadline.
#include <pulse/pulseaudio.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <stop_token>
#include <vector>

#include "platform/audio/capture/capture.h"
#include "platform/timer/clock.h"

namespace qx::audio {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kCancelled = "cancelled";

// How far back the arrivals that date the sound go.
constexpr int64_t kOriginWindowNs = 3'000'000'000;

// Sound kept for a reader that falls behind, in seconds.
constexpr uint64_t kMaxBufferedSeconds = 30;

class PulseCapture : public CaptureStream {
 public:
  PulseCapture() = default;
  ~PulseCapture() override { Close(); }

  // A stop requested on `stop` ends the waits of Connect and
  // HasDefaultSource at once.
  bool Connect(Error* err, int timeoutMs, std::stop_token stop = {}) {
    if (stop.stop_requested()) return Fail(err, kCancelled);
    ml_ = pa_threaded_mainloop_new();
    if (!ml_) return Fail(err, "cannot create the sound server main loop");
    ctx_ = pa_context_new(pa_threaded_mainloop_get_api(ml_), "Quellix");
    if (!ctx_) return Fail(err, "cannot create the sound server context");
    pa_context_set_state_callback(ctx_, &PulseCapture::OnContextState, this);
    if (pa_threaded_mainloop_start(ml_) < 0) return Fail(err, "cannot start the sound server main loop");
    pa_threaded_mainloop_lock(ml_);
    // No server of our own making: a desktop without one has no capture.
    int r = pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
    pa_threaded_mainloop_unlock(ml_);
    if (r < 0) return Fail(err, std::string("no sound server: ") + pa_strerror(r));
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_until(lock, stop, Deadline(timeoutMs), [&] { return contextReady_ || failed_; });
    if (contextReady_) return true;
    if (stop.stop_requested()) return Fail(err, kCancelled);
    return Fail(err, failed_ ? "no sound server: " + error_ : "the sound server does not answer");
  }

  bool HasDefaultSource(Error* err, int timeoutMs, std::stop_token stop = {}) {
    pa_threaded_mainloop_lock(ml_);
    pa_operation* op = pa_context_get_server_info(ctx_, &PulseCapture::OnServerInfo, this);
    pa_threaded_mainloop_unlock(ml_);
    if (!op) return Fail(err, "the sound server refused the question for its default source");
    bool answered = WaitOperation(op, timeoutMs, stop);
    std::lock_guard<std::mutex> lock(mu_);
    if (!answered) return Fail(err, stop.stop_requested() ? kCancelled : "the sound server does not answer");
    if (defaultSource_.empty()) return Fail(err, "the sound server has no default source");
    return true;
  }

  bool OpenStream(const PcmFormat& f, Error* err, int timeoutMs) {
    format_ = f;
    pa_sample_spec ss{};
    ss.format = f.bits == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
    ss.rate = f.rate;
    ss.channels = static_cast<uint8_t>(f.channels);
    maxBytes_ = kMaxBufferedSeconds * f.rate * f.BytesPerFrame();
    pa_threaded_mainloop_lock(ml_);
    st_ = pa_stream_new(ctx_, "Sound recording", &ss, nullptr);
    if (!st_) {
      pa_threaded_mainloop_unlock(ml_);
      return Fail(err, "the sound server refused the recording format");
    }
    pa_stream_set_state_callback(st_, &PulseCapture::OnStreamState, this);
    pa_stream_set_read_callback(st_, &PulseCapture::OnRead, this);
    // Short fragments: with the server's default of two seconds a monitor
    // source loses sound.
    pa_buffer_attr a{};
    a.maxlength = static_cast<uint32_t>(-1);
    a.tlength = a.prebuf = a.minreq = static_cast<uint32_t>(-1);
    a.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(20000, &ss));
    int r = pa_stream_connect_record(st_, nullptr, &a, PA_STREAM_ADJUST_LATENCY);
    pa_threaded_mainloop_unlock(ml_);
    if (r < 0) return Fail(err, std::string("cannot record: ") + pa_strerror(r));
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_until(lock, Deadline(timeoutMs), [&] { return streamReady_ || failed_; });
    if (streamReady_ && !failed_) return true;
    return Fail(err, failed_ ? "cannot record: " + error_ : "the sound server does not answer");
  }

  int64_t Read(uint8_t* dst, size_t n, int timeoutMs, int64_t* firstNs) override {
    const size_t bpf = format_.BytesPerFrame();
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_until(lock, Deadline(timeoutMs),
                   [&] { return Buffered() >= bpf || failed_; });
    const size_t k = std::min(n, Buffered()) / bpf * bpf;
    if (k == 0) return failed_ ? -1 : 0;
    // The newest stamp at or before the first byte read dates it.
    while (marks_.size() > 1 && marks_[1].byte <= readTotal_) marks_.pop_front();
    if (firstNs) {
      *firstNs = marks_.empty() ? timer::GetClock().NowNs()
                                : marks_.front().ns + timer::MulDiv64(static_cast<int64_t>((readTotal_ - marks_.front().byte) / bpf),
                                                                      1000000000, format_.rate);
    }
    readTotal_ += k;
    std::memcpy(dst, buf_.data() + head_, k);
    head_ += k;
    if (head_ > buf_.size() / 2) {
      buf_.erase(buf_.begin(), buf_.begin() + static_cast<ptrdiff_t>(head_));
      head_ = 0;
    }
    return static_cast<int64_t>(k);
  }

  bool SetPaused(bool paused, int timeoutMs) override {
    if (!paused) {
      // A corked stream sent nothing: its sound after the pause is dated by
      // what arrives after it.
      std::lock_guard<std::mutex> lock(mu_);
      origins_.clear();
    }
    pa_threaded_mainloop_lock(ml_);
    pa_operation* op = st_ ? pa_stream_cork(st_, paused ? 1 : 0, &PulseCapture::OnSuccess, this)
                           : nullptr;
    pa_threaded_mainloop_unlock(ml_);
    return op && WaitOperation(op, timeoutMs);
  }

  std::string ErrorText() const override {
    std::lock_guard<std::mutex> lock(mu_);
    std::string e = error_;
    if (overrun_) e += (e.empty() ? "" : "; ") + std::string("sound was lost: the reader fell behind");
    return e;
  }

 private:
  static Clock::time_point Deadline(int ms) { return Clock::now() + std::chrono::milliseconds(ms); }

  bool Fail(Error* err, const std::string& text) {
    SetError(err, text);
    return false;
  }

  size_t Buffered() const { return buf_.size() - head_; }

  // Waits for an operation's answer; a late or stopped one is cancelled.
  bool WaitOperation(pa_operation* op, int timeoutMs, std::stop_token stop = {}) {
    const auto deadline = Deadline(timeoutMs);
    bool done = false;
    for (;;) {
      pa_threaded_mainloop_lock(ml_);
      done = pa_operation_get_state(op) != PA_OPERATION_RUNNING;
      pa_threaded_mainloop_unlock(ml_);
      if (done) break;
      std::unique_lock<std::mutex> lock(mu_);
      if (failed_ || stop.stop_requested() || Clock::now() >= deadline) break;
      cv_.wait_until(lock, stop, std::min(deadline, Clock::now() + std::chrono::milliseconds(20)),
                     [&] { return failed_; });
    }
    pa_threaded_mainloop_lock(ml_);
    if (!done) pa_operation_cancel(op);
    pa_operation_unref(op);
    pa_threaded_mainloop_unlock(ml_);
    return done && !failed_;
  }

  void Close() {
    if (!ml_) return;
    pa_threaded_mainloop_lock(ml_);
    if (st_) {
      pa_stream_set_state_callback(st_, nullptr, nullptr);
      pa_stream_set_read_callback(st_, nullptr, nullptr);
      pa_stream_disconnect(st_);
      pa_stream_unref(st_);
      st_ = nullptr;
    }
    if (ctx_) {
      pa_context_set_state_callback(ctx_, nullptr, nullptr);
      pa_context_disconnect(ctx_);
      pa_context_unref(ctx_);
      ctx_ = nullptr;
    }
    pa_threaded_mainloop_unlock(ml_);
    pa_threaded_mainloop_stop(ml_);
    pa_threaded_mainloop_free(ml_);
    ml_ = nullptr;
  }

  // ---- callbacks: on the main loop's thread, its lock held ----

  static void OnContextState(pa_context* c, void* self) {
    auto* p = static_cast<PulseCapture*>(self);
    pa_context_state_t s = pa_context_get_state(c);
    std::lock_guard<std::mutex> lock(p->mu_);
    if (s == PA_CONTEXT_READY) p->contextReady_ = true;
    if (s == PA_CONTEXT_FAILED || s == PA_CONTEXT_TERMINATED) {
      p->failed_ = true;
      p->error_ = s == PA_CONTEXT_TERMINATED ? "the sound server closed the connection"
                                             : pa_strerror(pa_context_errno(c));
    }
    p->cv_.notify_all();
  }

  static void OnStreamState(pa_stream* st, void* self) {
    auto* p = static_cast<PulseCapture*>(self);
    pa_stream_state_t s = pa_stream_get_state(st);
    std::lock_guard<std::mutex> lock(p->mu_);
    if (s == PA_STREAM_READY) p->streamReady_ = true;
    if (s == PA_STREAM_FAILED || s == PA_STREAM_TERMINATED) {
      p->failed_ = true;
      if (p->error_.empty())
        p->error_ = s == PA_STREAM_TERMINATED ? "the sound server ended the recording"
                                              : pa_strerror(pa_context_errno(pa_stream_get_context(st)));
    }
    p->cv_.notify_all();
  }

  static void OnServerInfo(pa_context*, const pa_server_info* info, void* self) {
    auto* p = static_cast<PulseCapture*>(self);
    std::lock_guard<std::mutex> lock(p->mu_);
    p->defaultSource_ = info && info->default_source_name ? info->default_source_name : "";
    p->cv_.notify_all();
  }

  static void OnSuccess(pa_stream*, int, void* self) {
    auto* p = static_cast<PulseCapture*>(self);
    std::lock_guard<std::mutex> lock(p->mu_);
    p->cv_.notify_all();
  }

  static void OnRead(pa_stream* st, size_t, void* self) {
    auto* p = static_cast<PulseCapture*>(self);
    const uint32_t bpf = p->format_.BytesPerFrame();
    const int64_t now = timer::GetClock().NowNs();
    // Fragments as they come; a hole (no data) is kept as its length only.
    std::vector<std::pair<std::vector<uint8_t>, size_t>> got;
    size_t total = 0;
    for (;;) {
      const void* data = nullptr;
      size_t n = 0;
      if (pa_stream_peek(st, &data, &n) < 0 || n == 0) break;
      const auto* b = static_cast<const uint8_t*>(data);
      got.emplace_back(data ? std::vector<uint8_t>(b, b + n) : std::vector<uint8_t>(), n);
      total += n;
      pa_stream_drop(st);
    }
    if (got.empty()) return;
    std::lock_guard<std::mutex> lock(p->mu_);
    // When the stream's first frame was captured, as this arrival tells it:
    // sound is never handed over before it was taken, only later (a busy
    // machine, a late wake-up), so the earliest of the last few seconds is
    // the best guess; the window is short enough to follow a device clock
    // that runs apart. (The server's own latency figure glides for seconds
    // whenever another stream changes the device's buffering.)
    const int64_t frames = static_cast<int64_t>((p->streamBytes_ + total) / bpf);
    const int64_t origin = now - timer::MulDiv64(frames, 1000000000, p->format_.rate);
    while (!p->origins_.empty() && p->origins_.back().second >= origin) p->origins_.pop_back();
    p->origins_.push_back({now, origin});
    while (p->origins_.front().first < now - kOriginWindowNs) p->origins_.pop_front();
    const int64_t first = p->origins_.front().second;
    for (auto& [bytes, n] : got) {
      // A reader that fell far behind loses the newest sound rather than
      // the memory of the machine.
      if (!bytes.empty() && p->Buffered() + n <= p->maxBytes_) {
        p->marks_.push_back(
            {p->writeTotal_, first + timer::MulDiv64(static_cast<int64_t>(p->streamBytes_ / bpf), 1000000000, p->format_.rate)});
        p->buf_.insert(p->buf_.end(), bytes.begin(), bytes.end());
        p->writeTotal_ += n;
      } else if (!bytes.empty()) {
        p->overrun_ = true;
      }
      p->streamBytes_ += n;
    }
    p->cv_.notify_all();
  }

  pa_threaded_mainloop* ml_ = nullptr;
  pa_context* ctx_ = nullptr;
  pa_stream* st_ = nullptr;
  PcmFormat format_;

  mutable std::mutex mu_;
  // _any: its waits also end on a stop request.
  std::condition_variable_any cv_;
  // Guarded by mu_ (written by the callbacks, read by the caller).
  bool contextReady_ = false, streamReady_ = false, failed_ = false, overrun_ = false;
  std::string error_, defaultSource_;
  std::vector<uint8_t> buf_;
  size_t head_ = 0;
  // When the byte numbered `byte` of the stream was captured.
  struct Mark {
    uint64_t byte;
    int64_t ns;
  };
  std::deque<Mark> marks_;
  uint64_t writeTotal_ = 0, readTotal_ = 0;
  uint64_t streamBytes_ = 0;  // every byte the server sent, holes included
  // (arrival, the stream's first frame as that arrival dates it), rising.
  std::deque<std::pair<int64_t, int64_t>> origins_;
  uint64_t maxBytes_ = 0;
};

}  // namespace

bool FindPulseSource(Error* err, int timeoutMs, std::stop_token stop) {
  PulseCapture p;
  return p.Connect(err, timeoutMs, stop) && p.HasDefaultSource(err, timeoutMs, stop);
}

std::unique_ptr<CaptureStream> OpenPulseCapture(const PcmFormat& format, Error* err,
                                                int timeoutMs) {
  auto p = std::make_unique<PulseCapture>();
  if (!p->Connect(err, timeoutMs) || !p->OpenStream(format, err, timeoutMs)) return nullptr;
  return p;
}

}  // namespace qx::audio
