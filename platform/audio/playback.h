#pragma once
// One sound file playing on one output stream: the decoder and the output
// run on a thread of the playback's own, the caller's thread only posts
// commands and reads positions. Every wait of the caller has a deadline.
//
// The output is PulseAudio, or a null output that consumes sound at the
// pace of the process clock (platform/timer) when no sound server answers.
// QX_AUDIO_OUTPUT chooses: "null", "pulse" (no fallback) or "auto" (the
// default).
#include <cstdint>
#include <memory>
#include <string>

#include "platform/common/error.h"

namespace qx::audio {

enum class SourceKind { Wav, Mp3, Any };
enum class PlayState { Stopped, Paused, Running };

class Playback {
 public:
  // The file opened with the decoder of `kind` and an output stream made
  // for it; null with *err on failure.
  [[nodiscard]] static std::unique_ptr<Playback> Open(const std::string& path, SourceKind kind, Error* err);
  ~Playback();
  Playback(const Playback&) = delete;
  Playback& operator=(const Playback&) = delete;

  // State changes; false when the playback thread did not confirm within
  // timeoutMs (the change still happens when it gets there).
  [[nodiscard]] bool Run(int timeoutMs = 5000);
  [[nodiscard]] bool Pause(int timeoutMs = 5000);
  [[nodiscard]] bool Stop(int timeoutMs = 5000);
  // Stopped once the output was lost (see Failed).
  PlayState State() const;
  // The output stream was lost while playing (the sound server went away).
  [[nodiscard]] bool Failed(Error* err = nullptr) const;

  // Positions in ms. A position is kept across Stop and Run.
  int64_t PositionMs() const;
  int64_t DurationMs() const;
  bool Seekable() const;
  [[nodiscard]] bool SetPositionMs(int64_t ms, int timeoutMs = 5000);
  [[nodiscard]] bool SetStopPositionMs(int64_t ms, int timeoutMs = 5000);
  // Hundredths of a decibel: 0 full volume, -10000 silence.
  void SetVolume(int32_t hundredthsDb);
  int32_t Volume() const;

  // "pulse" or "null".
  const char* OutputName() const;
  int Rate() const;
  int Channels() const;

  struct Core;  // shared with the playback's thread

  // Where the sound being heard is, read from any thread for as long as
  // the holder keeps it (also after the playback is gone).
  class Clock {
   public:
    Clock() = default;
    // The position in ms while the sound is heard; -1 while it is stopped,
    // paused, moving to a new position, played out or lost.
    int64_t HeardMs() const;

   private:
    friend class Playback;
    explicit Clock(std::shared_ptr<const Core> core) : core_(std::move(core)) {}
    std::shared_ptr<const Core> core_;
  };
  Clock GetClock() const { return Clock(core_); }

 private:
  explicit Playback(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;
};

// Linear gain of a volume in hundredths of a decibel (0 at -10000 and below).
[[nodiscard]] double GainOfVolume(int32_t hundredthsDb);

}  // namespace qx::audio
