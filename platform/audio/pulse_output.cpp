// One PulseAudio playback stream with its own connection and main loop,
// driven by the playback's thread. No call here waits without a deadline:
// the connection has a time-out, and a server that goes away shows up as a
// failed context on the next iteration.
#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstring>

#include "platform/audio/output.h"

namespace qx::audio {

namespace {

constexpr int kStreamTimeoutMs = 2000;

class PulseOutput final : public Output {
 public:
  ~PulseOutput() override {
    DropStream();
    if (ctx_) {
      pa_context_set_state_callback(ctx_, nullptr, nullptr);
      pa_context_disconnect(ctx_);
      pa_context_unref(ctx_);
    }
    if (loop_) pa_mainloop_free(loop_);
  }

  bool Open(int rate, int channels, int timeoutMs, Error* err) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    loop_ = pa_mainloop_new();
    if (!loop_) return Fail(err, "no main loop");
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Quellix");
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "video");
    ctx_ = pa_context_new_with_proplist(pa_mainloop_get_api(loop_), "Quellix", props);
    pa_proplist_free(props);
    if (!ctx_) return Fail(err, "no context");
    pa_context_set_state_callback(ctx_, &PulseOutput::OnContextState, this);
    if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return Fail(err, pa_strerror(pa_context_errno(ctx_)));
    while (true) {
      pa_context_state_t st = pa_context_get_state(ctx_);
      if (st == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(st)) return Fail(err, pa_strerror(pa_context_errno(ctx_)));
      if (std::chrono::steady_clock::now() >= deadline) return Fail(err, "sound server does not answer");
      Iterate(10);
    }
    spec_ = pa_sample_spec{PA_SAMPLE_S16LE, static_cast<uint32_t>(rate), static_cast<uint8_t>(channels)};
    if (!pa_sample_spec_valid(&spec_)) return Fail(err, "sample format not accepted");
    frameBytes_ = static_cast<size_t>(channels) * 2;
    return MakeStream(deadline, err);
  }

  // A new stream, corked, with its clock at 0.
  bool MakeStream(std::chrono::steady_clock::time_point deadline, Error* err) {
    DropStream();
    corked_ = true;
    started_ = false;
    settled_ = true;
    lastUs_ = 0;
    stream_ = pa_stream_new(ctx_, "Quellix sound", &spec_, nullptr);
    if (!stream_) return Fail(err, pa_strerror(pa_context_errno(ctx_)));
    pa_stream_set_state_callback(stream_, &PulseOutput::OnStreamState, this);
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(250000, &spec_));
    attr.minreq = static_cast<uint32_t>(pa_usec_to_bytes(20000, &spec_));
    // Plays as soon as uncorked: the buffer is filled while corked.
    attr.prebuf = 0;
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                                PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0)
      return Fail(err, pa_strerror(pa_context_errno(ctx_)));
    while (true) {
      pa_stream_state_t st = pa_stream_get_state(stream_);
      if (st == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(st) || lost_) return Fail(err, pa_strerror(pa_context_errno(ctx_)));
      if (std::chrono::steady_clock::now() >= deadline) return Fail(err, "sound server does not answer");
      Iterate(10);
    }
    return true;
  }

  void DropStream() {
    if (!stream_) return;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }

  const char* Name() const override { return "pulse"; }

  int64_t Writable() override {
    if (lost_) return 0;
    size_t n = pa_stream_writable_size(stream_);
    if (n == static_cast<size_t>(-1)) return 0;
    return static_cast<int64_t>(n / frameBytes_);
  }
  bool Write(const int16_t* frames, int64_t count) override {
    if (lost_ || count <= 0) return !lost_;
    return pa_stream_write(stream_, frames, static_cast<size_t>(count) * frameBytes_, nullptr, 0,
                           PA_SEEK_RELATIVE) == 0;
  }
  void Cork(bool corked) override {
    if (lost_ || corked == corked_) return;
    corked_ = corked;
    Done(pa_stream_cork(stream_, corked ? 1 : 0, nullptr, nullptr));
    if (!corked) {
      // Until the server answers a timing request made after the start, the
      // interpolated clock may still count the time the stream sat corked.
      started_ = true;
      settled_ = false;
      pa_operation* op = pa_stream_update_timing_info(stream_, &PulseOutput::OnTiming, this);
      if (!op) settled_ = true;
      Done(op);
    }
  }
  // A flushed stream's clock does not come back reliably (its timing stays
  // marked stale), so a flush starts a fresh stream.
  void Flush() override {
    if (lost_) return;
    if (!MakeStream(std::chrono::steady_clock::now() + std::chrono::milliseconds(kStreamTimeoutMs), nullptr))
      Lose("sound stream lost");
  }
  // Starts what is buffered even when it is less than the start threshold.
  void EndOfData() override {
    if (!lost_) Done(pa_stream_trigger(stream_, nullptr, nullptr));
  }
  int64_t PlayedUs() override { return StreamTimeUs(); }
  bool ClockFollowsData() const override { return true; }
  void Iterate(int timeoutMs) override {
    if (pa_mainloop_prepare(loop_, timeoutMs * 1000) < 0) return;
    if (pa_mainloop_poll(loop_) < 0) return;
    pa_mainloop_dispatch(loop_);
  }
  void Wake() override { pa_mainloop_wakeup(loop_); }
  bool Failed(Error* err) override {
    if (lost_) SetError(err, lostWhy_);
    return lost_;
  }

 private:
  static void Done(pa_operation* op) {
    if (op) pa_operation_unref(op);
  }
  // A new stream's interpolated clock runs from when it was made, corked or
  // not, and is kept monotonic from its first reading on: it is read only
  // once started, and after a start only once the timing reply is in.
  int64_t StreamTimeUs() {
    pa_usec_t t = 0;
    if (started_ && settled_ && !lost_ && stream_ && pa_stream_get_time(stream_, &t) == 0)
      lastUs_ = static_cast<int64_t>(t);
    return lastUs_;
  }
  static void OnTiming(pa_stream*, int, void* self) { static_cast<PulseOutput*>(self)->settled_ = true; }
  static void OnContextState(pa_context* c, void* self) {
    auto* o = static_cast<PulseOutput*>(self);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c))) o->Lose("connection to the sound server lost");
  }
  static void OnStreamState(pa_stream* s, void* self) {
    auto* o = static_cast<PulseOutput*>(self);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s))) o->Lose("sound stream lost");
  }
  void Lose(const char* why) {
    if (!lost_) lostWhy_ = why;
    lost_ = true;
  }
  static bool Fail(Error* err, const char* text) {
    SetError(err, text ? text : "sound server error");
    return false;
  }

  pa_mainloop* loop_ = nullptr;
  pa_context* ctx_ = nullptr;
  pa_stream* stream_ = nullptr;
  size_t frameBytes_ = 4;
  bool corked_ = true;
  bool started_ = false;  // uncorked since the stream was made
  bool settled_ = true;   // no timing reply awaited
  bool lost_ = false;
  std::string lostWhy_;
  int64_t lastUs_ = 0;
  pa_sample_spec spec_{};
};

}  // namespace

std::unique_ptr<Output> OpenPulseOutput(int rate, int channels, int timeoutMs, Error* err) {
  auto o = std::make_unique<PulseOutput>();
  if (!o->Open(rate, channels, timeoutMs, err)) return nullptr;
  return o;
}

}  // namespace qx::audio
