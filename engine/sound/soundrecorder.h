#pragma once
// Records the default sound input into a WAVE file, into an MP3 file encoded
// on the fly (codecs 1 and 2), or into a temporary WAVE file that Stop
// encodes into the MP3 file (codec 3, or when asked). A worker thread moves
// the sound from the capture stream into the file; every operation here is
// called from one owner thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/sound/soundconvert.h"
#include "engine/sound/waveformat.h"

namespace qx::audio {
class CaptureStream;
}

namespace qx::sound {

// One entry of the MP3 encoder list: its name and codec id.
struct CodecEntry {
  std::string name;
  int codecId = 0;
  bool operator==(const CodecEntry&) const = default;
};

class TSoundRecorder {
 public:
  // Finds the capture device; error 1 when there is none.
  TSoundRecorder();
  // Stops (with conversion).
  ~TSoundRecorder();
  TSoundRecorder(const TSoundRecorder&) = delete;
  TSoundRecorder& operator=(const TSoundRecorder&) = delete;

  // The format flag of the next recording (see SetFormatToWFX).
  int32_t Format = 0x40;

  // The sound is placed on a clock (the timer clock, platform/timer): each
  // sample goes where the time it was captured falls, counted from time
  // zero and without the pauses; a device that starts late is padded with
  // silence, what it took before time zero or while paused is left out,
  // and a device clock that runs apart is pulled back by small steps.
  // Time zero is when the first sound was captured unless DeferTimeZero
  // was set before the start: then nothing is written until SetTimeZero
  // gives it (the owner's movie clock), and the sound the device missed
  // since is silence. A sound server can take a second or more before its
  // first sound: an owner starts the recording early and waits for it
  // (WaitForSound), so that what is heard from time zero on is kept.
  bool DeferTimeZero = false;
  void SetTimeZero(int64_t ns);
  // Whether the device has sent sound since the start; waits at most
  // timeoutMs for it.
  [[nodiscard]] bool WaitForSound(int timeoutMs);
  // The WAVE file of an MP3 made at the stop becomes the file itself (still
  // a WAVE file) when the MP3 cannot be made, as on a full disk; otherwise
  // it is kept beside the file.
  bool WaveStandsInForMP3 = false;

  [[nodiscard]] bool StartRecordingAsWaveFile(const std::string& fileName);
  // cacheFile: where the WAVE file encoded at the stop is kept meanwhile
  // (empty: the private temporary folder).
  [[nodiscard]] bool StartRecordingAsMP3File(const std::string& fileName, int codecId, bool cacheToWave,
                                             const std::string& cacheFile = {});
  // atNs: the moment on the clock (-1: now, or the moment EndAt gave).
  // Stop ends the sound there: what was captured up to it is waited for
  // (bounded), the rest is silence. keepDevice: the capture goes on for the
  // next start (a file that follows at once); any other Stop ends it.
  void Stop(int64_t atNs = -1, bool keepDevice = false);
  // The sound ends at ns: an owner whose Stop comes later says so at once,
  // so that nothing captured after it is written meanwhile.
  void EndAt(int64_t ns);
  void Pause(int64_t atNs = -1);
  void Resume(int64_t atNs = -1);

  // Codes of a recording that failed while it ran: writing its file
  // (a full disk), and the capture (the sound server lost).
  static constexpr int32_t kErrorWriteFailed = 10;
  static constexpr int32_t kErrorCaptureLost = 11;
  int32_t GetErrorCode() const { return errorCode_; }
  std::string GetErrorText() const { return errorText_; }
  // The system's reason for the last error ("No space left on device"),
  // where one was given; "" otherwise.
  std::string GetErrorReason() const { return errorReason_; }
  // The size of the file being written while recording; otherwise 0.
  int64_t GetCurrentSize() const;
  bool IsRecording() const { return recording_; }
  // The WAVE file Stop encodes into the MP3 file; empty when none.
  std::string CacheFile() const { return waveCache_ ? tempWave_ : std::string(); }
  bool IsPaused() const { return paused_; }
  // The PCM format of the current or last recording.
  const WaveFormat& PcmFormat() const { return pcm_; }

  // Clears the list and fills it with the MP3 encoders this machine has;
  // true when there is at least one.
  static bool CanRecordMP3(std::vector<CodecEntry>* list);
  // Shows the settings of an encoder that has any; the program supplies the
  // dialog (owner window, codec id, caption) -> shown.
  using CodecPagesHandler = std::function<bool(void* owner, int codecId, const std::string& caption)>;
  static void SetCodecPagesHandler(CodecPagesHandler handler);
  [[nodiscard]] static bool ShowCodecPropertyPages(void* owner, int codecId);
  // The PCM format of a format flag; unknown flags give 22050 Hz mono 16-bit.
  static void SetFormatToWFX(WaveFormat* wfx, int32_t flag);
  // The text of an error code, with its one or two names filled in.
  static std::string ErrorTextOf(int code, const std::string& a = {}, const std::string& b = {});

 private:
  class Sink;
  class WaveSink;
  class MP3Sink;

  void SetError(int code, const std::string& a = {}, const std::string& b = {});
  // Opens the device in the PCM format (or takes the one a Stop kept open)
  // and starts the worker into `sink`.
  [[nodiscard]] bool StartCaptureToFile(std::unique_ptr<Sink> sink, const std::string& fileName);
  [[nodiscard]] bool StartMP3(const std::string& fileName, int codecId, bool cacheToWave, const std::string& cacheFile);
  // The recording format set from Format and the last error cleared; false,
  // logged under fn, when there is no capture device.
  [[nodiscard]] bool ReadyToStart(const char* fn);
  void Worker();
  // Worker: puts k frames captured from firstNs on into the sink at their
  // place; false when the sink failed.
  [[nodiscard]] bool Place(const uint8_t* pcm, int64_t k, int64_t firstNs);
  [[nodiscard]] bool PutSilence(int64_t frames);
  // Where a moment falls in the sound, in frames; -1 when it falls before
  // time zero, in a pause or after the stop (mu_ held).
  int64_t FrameAt(int64_t ns) const;
  // The end of the left-out stretch at ns (mu_ held; -1 when none).
  int64_t LeftOutUntil(int64_t ns) const;
  // Asks the worker to pause or run, and waits (bounded) until it does.
  [[nodiscard]] bool Command(bool pause);
  // Logged under `fn` (the stop's name).
  void KeepRecordingBeside(const char* fn, const std::string& target);

  // Owner thread only.
  bool deviceFound_ = false;
  bool recording_ = false;
  bool paused_ = false;
  int32_t errorCode_ = 0;
  std::string errorText_;
  std::string errorReason_;
  WaveFormat pcm_;
  int outputFd_ = -1;  // read-only, for the size of the growing file
  std::string targetMP3_;
  std::string tempWave_;
  bool waveCache_ = false;
  int codecId_ = kCodecLameLib;
  std::unique_ptr<audio::CaptureStream> stream_;
  WaveFormat streamFormat_;   // what stream_ was opened for
  bool streamPaused_ = false;  // stream_ was left paused by the last Stop
  std::unique_ptr<Sink> sink_;
  std::string sinkFile_;
  std::thread worker_;

  // Shared with the worker, guarded by mu_.
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopRequested_ = false;
  bool pauseRequested_ = false;
  bool workerPaused_ = false;
  bool workerDone_ = false;
  std::string workerError_;  // the device or the file failed: why
  int workerCode_ = 0;       // ... and its error code
  bool soundArrived_ = false;
  bool timeZeroKnown_ = false;
  bool timeZeroDeferred_ = false;
  int64_t timeZero_ = 0;
  int64_t stopAt_ = -1;  // set by Stop
  struct Span {
    int64_t from, to;  // to is open (INT64_MAX) while paused
  };
  std::vector<Span> pauses_;
  // The moments the sound starts again (time zero, each resume): the
  // first sound after one is put exactly in place.
  int64_t resyncAt_ = 0;

  int64_t leadNs_ = 0;  // an MP3 file's start delay (set before the worker starts)

  // Worker only.
  // Sound read before time zero was given, with when it was captured.
  struct Early {
    std::vector<uint8_t> pcm;
    int64_t firstNs;
  };
  std::vector<Early> early_;
  int64_t written_ = 0;         // frames in the sink
  int64_t lastPlacedNs_ = -1;   // capture time of the last frame placed
  double drift_ = 0;            // smoothed place error, in frames
  std::vector<uint8_t> silence_;
};

}  // namespace qx::sound
