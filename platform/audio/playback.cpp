/*
 * Plays one file on a worker thread that shares a Core with the caller and with any Clock. Open
 * starts the worker, which opens the decoder and output and answers under the mutex. Each command
 * sets Core fields, bumps seq and waits until the worker publishes done at least that high. Each
 * worker pass reads the commands, applies a seek, the stop position and the cork state, publishes
 * a snapshot, writes decoded chunks up to the output's free room, waits on the output and
 * publishes again. Caller-side positions extrapolate the last snapshot with the process clock.
 */
#include "platform/audio/playback.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/decoder.h"
#include "platform/audio/output.h"
#include "platform/timer/clock.h"

namespace qx::audio {

namespace {

// Covers decoder opening plus the output's 3 s server time-out.
constexpr int kOpenTimeoutMs = 15000;
constexpr int kServerTimeoutMs = 3000;
constexpr int kExitTimeoutMs = 5000;
// Frames decoded per chunk; the buffer holds kChunkFrames * channels samples.
constexpr int64_t kChunkFrames = 4096;

std::string OutputMode() {
  const char* v = std::getenv("QX_AUDIO_OUTPUT");
  return v ? v : "auto";
}

}  // namespace

struct Playback::Core {
  // Set before the thread starts.
  std::string path;
  SourceKind kind = SourceKind::Any;
  // Atomic so the opening decoder and the worker can read it without the mutex.
  std::atomic<bool> cancel{false};
  // Read once per chunk by the worker, without the lock.
  std::atomic<int32_t> volume{0};

  mutable std::mutex mu;
  std::condition_variable cv;
  // Opening (thread -> caller).
  bool opened = false, openFailed = false, exited = false;
  Error openErr;
  int rate = 0, channels = 0;
  int64_t frames = -1;
  const char* outputName = "";
  // Cleared under the lock before the output is destroyed, so Wake never reaches a freed output.
  Output* out = nullptr;  // for Wake only
  // Commands (caller -> thread).
  uint64_t seq = 0, done = 0;
  PlayState want = PlayState::Stopped;
  int64_t seekTo = -1;   // ms; pending until the thread has moved there
  int64_t stopAt = -1;   // ms; -1 = the end
  bool quit = false;
  // Status (thread -> caller).
  PlayState state = PlayState::Stopped;
  bool failed = false;
  Error failErr;
  int64_t baseMs = 0;       // position of the first frame after the last flush
  int64_t playedUs = 0;     // played since that flush, at snapNs
  int64_t snapNs = 0;
  bool running = false;
  bool clockFollowsData = false;
  int64_t writtenUs = 0;

  void Wake() {
    if (out) out->Wake();
  }
  int64_t EndMs() const {
    // 441000 frames at 44100 Hz give 10000 ms; a stop position of 4000 lowers that to 4000; an
    // unknown length leaves INT64_MAX.
    int64_t end = frames >= 0 && rate > 0 ? frames * 1000 / rate : INT64_MAX;
    if (stopAt >= 0) end = std::min(end, stopAt);
    return end;
  }
};

namespace {

void ApplyVolume(int16_t* s, size_t n, int32_t volume) {
  // 0 and above leave the samples untouched.
  if (volume >= 0) return;
  double g = GainOfVolume(volume);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<int16_t>(s[i] * g);
}

// Publishes where the output is, together with `also` (under the lock), so
// that a caller who sees a command done also sees its effect on positions.
template <class Fn>
void Snapshot(Playback::Core& c, Output& out, bool running, int64_t written, int rate, Fn also) {
  int64_t now = timer::GetClock().NowNs();
  int64_t played = out.PlayedUs();
  std::lock_guard<std::mutex> l(c.mu);
  also();
  c.playedUs = played;
  c.snapNs = now;
  c.running = running;
  // 22050 frames at 44100 Hz give 500000 us.
  c.writtenUs = timer::MulDiv64(written, 1000000, rate);
}

void Worker(std::shared_ptr<Playback::Core> c) {
  Error err;
  std::unique_ptr<Decoder> dec;
  switch (c->kind) {
    case SourceKind::Wav: dec = OpenWavDecoder(c->path, &err); break;
    case SourceKind::Mp3: dec = OpenMp3Decoder(c->path, &err); break;
    case SourceKind::Any: dec = OpenAnyDecoder(c->path, &err, &c->cancel); break;
  }
  std::unique_ptr<Output> out;
  if (dec && !c->cancel) {
    std::string mode = OutputMode();
    // "null" skips PulseAudio, "pulse" allows no fallback, any other value tries PulseAudio and
    // then the null output.
    if (mode != "null") out = OpenPulseOutput(dec->Rate(), dec->Channels(), kServerTimeoutMs, &err);
    if (!out && mode != "pulse") out = OpenNullOutput(dec->Rate(), dec->Channels());
  }
  {
    std::lock_guard<std::mutex> l(c->mu);
    if (!out) {
      c->openFailed = true;
      // When nothing set an error, the open was stopped by cancel.
      c->openErr = err.Empty() ? Error{"cancelled"} : err;
      c->exited = true;
      c->cv.notify_all();
      return;
    }
    c->opened = true;
    c->rate = dec->Rate();
    c->channels = dec->Channels();
    c->frames = dec->Frames();
    c->outputName = out->Name();
    c->out = out.get();
    c->clockFollowsData = out->ClockFollowsData();
    c->snapNs = timer::GetClock().NowNs();
    c->cv.notify_all();
  }

  const int rate = dec->Rate(), channels = dec->Channels();
  std::vector<int16_t> buf(static_cast<size_t>(kChunkFrames) * channels);
  PlayState cur = PlayState::Stopped;
  int64_t nextFrame = 0, written = 0, baseMs = 0;
  // eos: nothing more to write before the end (or stop position); drained:
  // all of it played, the output is held and the position rests at the end.
  bool eos = false, drained = false, failed = false;
  Error failErr;
  // The first publish of a pass carries the seq read; the second passes 0 so it never marks a
  // command done.
  auto publish = [&](uint64_t seq, int64_t seekTo) {
    Snapshot(*c, *out, cur == PlayState::Running && !drained && !failed, written, rate, [&] {
      c->baseMs = baseMs;
      // The pending seek clears only if no seek with another target was posted meanwhile.
      if (seekTo >= 0 && c->seekTo == seekTo) c->seekTo = -1;
      if (failed && !c->failed) {
        c->failed = true;
        c->failErr = failErr;
      }
      c->state = cur;
      if (seq > c->done) {
        c->done = seq;
        c->cv.notify_all();
      }
    });
  };

  // Once the end has played, the output is held and the position rests at
  // the end (a later stop position plays on from there).
  auto checkDrained = [&](int64_t endFrame) {
    // With an unknown end and no stop position there is nothing to drain to.
    if (cur != PlayState::Running || drained || failed || endFrame == INT64_MAX) return;
    int64_t played = out->PlayedUs();
    // On an output whose clock follows the data, an underrun does not count as played.
    if (out->ClockFollowsData()) played = std::min(played, timer::MulDiv64(written, 1000000, rate));
    int64_t endMs = timer::MulDiv64(endFrame, 1000, rate);
    // baseMs 2000 plus 3000 ms played reaches an endMs of 5000, so the stream counts as drained.
    if (baseMs + played / 1000 < endMs) return;
    out->Cork(true);
    out->Flush();
    // Best effort: after a failed seek, playing on starts where the decoder stands.
    if (nextFrame != endFrame) (void)dec->Seek(endFrame);
    nextFrame = endFrame;
    baseMs = endMs;
    written = 0;
    eos = drained = true;
  };

  while (true) {
    PlayState want;
    int64_t seekTo, stopAt;
    uint64_t seq;
    {
      std::lock_guard<std::mutex> l(c->mu);
      if (c->quit) break;
      want = c->want;
      seekTo = c->seekTo;
      stopAt = c->stopAt;
      seq = c->seq;
    }
    int64_t endFrame = c->frames >= 0 ? c->frames : INT64_MAX;
    // A stop position of 4000 ms at 44100 Hz ends at frame 176400.
    if (stopAt >= 0) endFrame = std::min(endFrame, timer::MulDiv64(stopAt, rate, 1000));
    // Once failed, commands no longer touch the output and the state stays Stopped.
    if (!failed && out->Failed(&failErr)) {
      failed = true;
      cur = PlayState::Stopped;
    }
    checkDrained(endFrame);
    if (!failed) {
      if (seekTo >= 0) {
        out->Cork(true);
        out->Flush();
        // baseMs becomes the requested time, so the position reads seekTo plus what plays after
        // the flush.
        int64_t f = std::max<int64_t>(0, timer::MulDiv64(seekTo, rate, 1000));
        if (c->frames >= 0) f = std::min(f, c->frames);
        // A failed decoder seek leaves the frame where the decoder stands.
        if (!dec->Seek(f)) f = nextFrame;
        nextFrame = f;
        baseMs = seekTo;
        written = 0;
        eos = drained = false;
      }
      // A stop position moved past the current frame lets playing resume.
      if (nextFrame < endFrame) eos = drained = false;
      cur = want;
      // A drained output stays corked even while Running.
      out->Cork(cur != PlayState::Running || drained);
    }
    publish(seq, seekTo);

    if (cur == PlayState::Running && !eos && !failed) {
      int64_t room = out->Writable();
      while (room > 0 && !eos) {
        // With room 10000 and 1000 frames left, n is 1000; no frames left gives 0, which ends the
        // data.
        int64_t n = std::min({room, kChunkFrames, endFrame - nextFrame});
        n = n > 0 ? dec->Read(buf.data(), n) : 0;
        if (n <= 0) {
          eos = true;
          out->EndOfData();
          break;
        }
        ApplyVolume(buf.data(), static_cast<size_t>(n) * channels, c->volume.load());
        // A failed write leaves the loop; a lost output shows in Failed on the next pass.
        if (!out->Write(buf.data(), n)) break;
        nextFrame += n;
        written += n;
        room -= n;
      }
    }
    // Wake cuts this wait short when a command arrives.
    out->Iterate(cur == PlayState::Running ? 10 : 100);
    checkDrained(endFrame);
    publish(0, -1);
  }
  {
    std::lock_guard<std::mutex> l(c->mu);
    c->out = nullptr;
  }
  out.reset();
  dec.reset();
  std::lock_guard<std::mutex> l(c->mu);
  c->exited = true;
  c->cv.notify_all();
}

}  // namespace

Playback::Playback(std::shared_ptr<Core> core) : core_(std::move(core)) {}

std::unique_ptr<Playback> Playback::Open(const std::string& path, SourceKind kind, Error* err) {
  auto c = std::make_shared<Core>();
  c->path = path;
  c->kind = kind;
  std::thread t(Worker, c);
  std::unique_lock<std::mutex> l(c->mu);
  // Waits for the worker's answer, at most kOpenTimeoutMs.
  bool answered = c->cv.wait_for(l, std::chrono::milliseconds(kOpenTimeoutMs),
                                 [&] { return c->opened || c->openFailed; });
  if (!answered || c->openFailed) {
    if (err) *err = answered ? c->openErr : Error{"opening timed out"};
    c->quit = true;
    c->cancel = true;
    c->Wake();
    l.unlock();
    // A worker that answered a failure has already returned; one that did not answer holds its own
    // reference.
    if (answered) t.join();
    else t.detach();  // it holds its own reference and ends on its own
    return nullptr;
  }
  l.unlock();
  t.detach();
  return std::unique_ptr<Playback>(new Playback(std::move(c)));
}

Playback::~Playback() {
  std::unique_lock<std::mutex> l(core_->mu);
  core_->quit = true;
  core_->cancel = true;
  core_->Wake();
  // The thread owns its share of the core; waiting is only for a tidy end.
  core_->cv.wait_for(l, std::chrono::milliseconds(kExitTimeoutMs), [&] { return core_->exited; });
}

namespace {

template <class Fn>
[[nodiscard]] bool Post(Playback::Core& c, int timeoutMs, Fn change) {
  std::unique_lock<std::mutex> l(c.mu);
  change(c);
  uint64_t mine = ++c.seq;
  c.Wake();
  // Also true once the worker has exited, which happens after quit.
  return c.cv.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return c.done >= mine || c.exited; });
}

}  // namespace

bool Playback::Run(int timeoutMs) {
  return Post(*core_, timeoutMs, [](Core& c) { c.want = PlayState::Running; });
}
bool Playback::Pause(int timeoutMs) {
  return Post(*core_, timeoutMs, [](Core& c) { c.want = PlayState::Paused; });
}
bool Playback::Stop(int timeoutMs) {
  return Post(*core_, timeoutMs, [](Core& c) { c.want = PlayState::Stopped; });
}
bool Playback::SetPositionMs(int64_t ms, int timeoutMs) {
  return Post(*core_, timeoutMs, [ms](Core& c) { c.seekTo = std::max<int64_t>(0, ms); });
}
bool Playback::SetStopPositionMs(int64_t ms, int timeoutMs) {
  return Post(*core_, timeoutMs, [ms](Core& c) { c.stopAt = std::max<int64_t>(0, ms); });
}

PlayState Playback::State() const {
  std::lock_guard<std::mutex> l(core_->mu);
  return core_->failed ? PlayState::Stopped : core_->state;
}

bool Playback::Failed(Error* err) const {
  std::lock_guard<std::mutex> l(core_->mu);
  if (core_->failed && err) *err = core_->failErr;
  return core_->failed;
}

namespace {

// The position at `now`, with c.mu held.
int64_t PositionLocked(const Playback::Core& c, int64_t now) {
  int64_t end = c.EndMs();
  // While a seek is pending, its target is the position.
  if (c.seekTo >= 0) return std::min(c.seekTo, end);
  int64_t us = c.playedUs;
  // While running, the time since the snapshot is added.
  if (c.running && now > c.snapNs) us += (now - c.snapNs) / 1000;
  if (c.clockFollowsData) us = std::min(us, c.writtenUs);
  return std::min(c.baseMs + us / 1000, end);
}

}  // namespace

int64_t Playback::PositionMs() const {
  int64_t now = timer::GetClock().NowNs();
  std::lock_guard<std::mutex> l(core_->mu);
  return PositionLocked(*core_, now);
}

int64_t Playback::Clock::HeardMs() const {
  if (!core_) return -1;
  int64_t now = timer::GetClock().NowNs();
  std::lock_guard<std::mutex> l(core_->mu);
  const Core& c = *core_;
  // Returns -1 while not running, failed, exited or seeking.
  if (!c.running || c.failed || c.exited || c.seekTo >= 0) return -1;
  return PositionLocked(c, now);
}

int64_t Playback::DurationMs() const {
  std::lock_guard<std::mutex> l(core_->mu);
  // An unknown length gives 0.
  return core_->frames >= 0 && core_->rate > 0 ? core_->frames * 1000 / core_->rate : 0;
}

bool Playback::Seekable() const {
  std::lock_guard<std::mutex> l(core_->mu);
  // Only a known length allows seeking.
  return core_->frames >= 0;
}

void Playback::SetVolume(int32_t hundredthsDb) { core_->volume = hundredthsDb; }
int32_t Playback::Volume() const { return core_->volume; }

const char* Playback::OutputName() const {
  std::lock_guard<std::mutex> l(core_->mu);
  return core_->outputName;
}
int Playback::Rate() const {
  std::lock_guard<std::mutex> l(core_->mu);
  return core_->rate;
}
int Playback::Channels() const {
  std::lock_guard<std::mutex> l(core_->mu);
  return core_->channels;
}

}  // namespace qx::audio
