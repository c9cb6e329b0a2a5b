#pragma once
// ZoCapturer: the recorder's capture engine. Start runs one recording on
// the calling (user-interface) thread inside its own loop, while the reader
// thread ProcessRectsThread drains the capture device's ring into the
// output streams; Stop, Pause, Continue and AddBookmark are called from
// inside that loop (through the message pump or the posted-task queue).
//
// Threads: user-interface thread (Start and its loop, hooks, timer, Pause,
// Continue, Stop, AddBookmark, StoreBitmap, StoreCursorImage,
// OnDisplayChange, EndOnBadRecord); reader thread (ObjectDrvCall: a record
// it cannot read is posted to the loop, which ends the recording). Every
// record write (its bitmap bytes, the action, the last action time and the
// movie length) and the recording's error are one step under writeMu_, so
// the two threads' records never interleave.
// The loop sleeps until it has something to do: WakeLoop (a posted task,
// the stop, a full part) is called from any thread, the hooks' included.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <array>
#include <vector>

#include "engine/format/actions.h"
#include "platform/common/error.h"
#include "platform/zocap/zocap.h"

namespace qx::kernel {
class NamedEvent;
}
namespace qx::engine {
class TgzStream;
}
namespace qx::sound {
class TSoundRecorder;
}
namespace qx::input {
class Hook;
struct MouseData;
struct KeyData;
}

namespace qx::recorder {

class ZoCapturer;

// The program-level hook and timer slots: (handler, engine).
using MouseSlotFn = void (*)(ZoCapturer*, int code, uint32_t message, const input::MouseData&);
using KeySlotFn = void (*)(ZoCapturer*, int code, uint32_t message, const input::KeyData&);
using TimerSlotFn = void (*)(ZoCapturer*, uint32_t id, uint32_t time);
void MouseTrampoline(int code, uint32_t message, const input::MouseData& data);
void KeyboardTrampoline(int code, uint32_t message, const input::KeyData& data);
void TimerTrampoline(uint32_t id, uint32_t time);
// Fill and clear the slots (user-interface thread).
void InstallMouseSlot(ZoCapturer* c);
void InstallKeyboardSlot(ZoCapturer* c);
void InstallTimerSlot(ZoCapturer* c);
void ClearSlots();
void ClearTimerSlot();
// A pointer bitmap as a BMP file (bottom-up rows from the driver's top-down
// ones; a palette below 16 bits per pixel, entries as bytes 2, 0, 1, 0).
std::vector<uint8_t> WriteBitmapFile(int32_t bpp, int32_t rowBytes, int32_t width, int32_t height,
                                     uint32_t paletteCount, const uint8_t* palette, const uint8_t* bits);

// What one recording is made with: the owner's settings and what Start is
// given. The engine keeps its own copy while the recording runs and drops
// the callbacks when Start returns.
struct RecordingOptions {
  // ---- the start
  std::string movieName{};
  // Processes the owner's pending window messages; called after every
  // wake-up of the recording's loop.
  std::function<void()> messagePump{};
  std::string gzMode{};  // e.g. "wb4f"
  bool statistics = false;
  bool removeDuplicates = false;
  // Shown before and closed before the first image; may be empty.
  std::function<void(bool show)> initWindow{};
  // Enabled once the recording runs; may be empty.
  std::function<void()> keepOnlyLastTimer{};
  // Set once the driver took the start; may be null.
  bool* driverStarted = nullptr;

  // ---- settings
  void* owner = nullptr;  // parent of message boxes
  // The owner's size-limit options: a part over limit MB is rotated.
  bool limitTo = false;
  int32_t limit = 0;
  std::string title{}, recordedBy{}, notes{};
  bool recordSound = false;
  int32_t soundFormat = 0x40;
  int32_t soundCompression = 1;  // 1 WAV, 2 MP3
  int32_t mp3CodecId = 1;
  bool onTheFlyEncoding = false;
  int32_t keepLastCount = 0;
  // Normal mode's keep-only-last period (0: none): a rotation notes it, so
  // that a movie repaired after its process died is joined with its
  // previous part as the stop would have joined it.
  int32_t keepOnlyLastMs = 0;
  bool mmxSseOff = false;
  bool excludeGraphics = false;
  bool fullScreenStreamOn = false;
  std::function<void(bool show)> finalisationWindow{};  // may be empty
  // The desktop's default sound once the first images are written, telling
  // the user the recording runs; may be empty.
  std::function<void()> beep{};
  // The recording ended by itself (a failed write, a record that cannot be
  // read, the largest movie size): called on the loop's thread once it has
  // stopped, before the user is told why; may be empty.
  std::function<void()> endedByItself{};
  // The owner's wait for its own messages (its toolkit's events): returns
  // when one comes, when wakeMessages is called (from any thread), or after
  // ms. With both set the recording's loop sleeps until it has something
  // to do; without them it wakes every 20 ms to run the message pump.
  std::function<void(int ms)> waitMessages{};
  std::function<void()> wakeMessages{};
  int32_t redrawDelay = 0;  // ms
  int32_t topBarHeight = 0, leftBarWidth = 0;
  // The largest data one part may hold: the movie tail and the records
  // keep sizes and offsets in 32 bits. A part that grows past it is closed
  // (rotated, or without a size limit the recording stops with a message).
  uint64_t partCeiling = (uint64_t{1} << 32) - (uint64_t{256} << 20);
  bool (*taskbarHook)() = nullptr;
  bool (*taskbarUnhook)() = nullptr;
  int32_t priorityClass = 32;
  int32_t threadPriority = 0;
};

class ZoCapturer {
 public:
  ZoCapturer();
  ~ZoCapturer();
  ZoCapturer(const ZoCapturer&) = delete;
  ZoCapturer& operator=(const ZoCapturer&) = delete;

  // ---- operations
  // Attaches the capture device; false with the device's message in *err
  // on failure.
  [[nodiscard]] bool Init(Error* err = nullptr);
  void Done();
  // Runs one recording; returns when it has been stopped (or at once when
  // the device is not attached or the files cannot be made).
  void Start(RecordingOptions options);
  // Ends the recording; with wait, returns once the reader has drained the
  // ring and ended. Safe when not started.
  void Stop(bool wait);
  // The stop shows no window from here on (the program ends).
  void DropFinalisationWindow() { o_.finalisationWindow = nullptr; }
  [[nodiscard]] bool Pause();
  [[nodiscard]] bool Continue();
  // `text` is UTF-8; the movie keeps it as Windows-1252.
  void AddBookmark(const std::string& text, bool pauseHere);
  void OnDisplayChange(int32_t newWidth, int32_t newHeight);
  // Closes the current part and starts a new one (user-interface thread,
  // inside the recording's loop). Normal mode: the part is moved to
  // newName, or to the movie name with "_prev" when empty, and the new part
  // takes the movie name. Support mode (keepLastCount > 0): the part keeps
  // its name and the new one gets a time-stamped name (MovieName()).
  void BackupMovieFile(const std::string& newName);
  // Rotations since the last Start.
  int Rotations() const { return rotations_.load(); }
  // The name of the part being written (changes at a support-mode rotation).
  const std::string& MovieName() const { return movieName_; }

  // Runs fn on the recording's loop thread (hooks, timers, tests).
  void Post(std::function<void()> fn);

  bool Paused() const { return paused_.load(); }
  bool Started() const { return started_.load(); }
  bool Attached() const { return attached_; }
  // What went wrong in the last recording (a stream write, a record the
  // device sent that cannot be read, the movie build, the sound), the
  // reasons joined by "; ": empty when the movie is whole.
  Error LastError() const;
  // Whether the last part closed became a whole movie file (with its tail),
  // also when a write failed and it was finished from what reached the disk.
  bool MovieFinished() const { return finished_; }
  // The recording stopped by itself because a file could not be written or
  // a record could not be read; the user has been told why.
  bool StoppedByFailure() const { return writeFailed_ || badRecord_; }
  zocap::Device* Device() { return device_.get(); }
  int64_t MovieLength() const;

  // ---- record writers (public for the hooks and the reader); false when
  // the picture is not wholly recorded: a failed write is noted (CheckStreams
  // stops the recording), other reasons are logged. No pointer picture to
  // take is no failure.
  [[nodiscard]] bool StoreBitmap(int32_t left, int32_t top, int32_t right, int32_t bottom, bool initial);
  [[nodiscard]] bool StoreCursorImage(bool initial);
  // One record of the ring into the streams; false with the reason in *err
  // when the record cannot be read (the reader then ends the recording).
  [[nodiscard]] bool ObjectDrvCall(uint8_t* record, Error* err);

  void MouseHookProc(int code, uint32_t message, const input::MouseData& data);
  void KeyboardHookProc(int code, uint32_t message, const input::KeyData& data);
  void OnFullScreenTimer(uint32_t id, uint32_t time);

  // Run-length coding of 32-bit pixels, in place (see engine/format/rle.h).
  [[nodiscard]] static size_t EncodeRLEBmp(uint32_t* pixels, size_t bytes);
  // Decodes in place; false on bad data.
  [[nodiscard]] static bool DecodeRLEBmp(uint32_t* buffer, size_t codedBytes, size_t decodedBytes);

 private:
  friend void ProcessRectsThread(ZoCapturer* c);
  void ProcessRects();
  // What every start ends with, also one cut short by a stop.
  void EndStart(const char* fn);
  void ReadRing();
  [[nodiscard]] bool CreateOutputFiles(Error* err);
  // keepNotes: the recording goes on under the same name (a keep-only-last
  // rotation), so a crash from here on must still find it noted.
  void CloseOutputFiles(bool keepNotes = false);
  // Steps of Start: the state of a new recording, the driver's start block,
  // the driver started (when its version is ours) and the ring it gives
  // (false when its head or tail cannot be read).
  void ResetForRecording();
  void FillStartBlock(uint8_t* block, bool statistics);
  void StartDriver(const char* fn, uint8_t* block);
  [[nodiscard]] bool TakeRing(const uint8_t* block);
  void ShowStartError(const char* text) const;
  // True when the Main Sound Track went into the part.
  [[nodiscard]] bool WriteSoundFile();
  // Steps of Start and of a rotation; `fn` is the caller's name for the log.
  void StartSound(const char* fn, bool atRotation = false);
  // Shows the user the sound recorder's error; kept: whether the movie has
  // the sound recorded up to it.
  void ShowSoundError(bool kept = false) const;
  // Reader thread, after every record: signals the file-full event when the
  // part is over the size limit or near the 32-bit ceiling.
  void CheckFileSize();
  // Waits (bounded) until the reader has taken every record of the ring.
  [[nodiscard]] bool WaitRingDrained();
  void Inject(const engine::ActionRecord& rec);
  // Steps of ObjectDrvCall by the kind of the driver's record, with
  // writeMu_ held.
  struct DriverRecord;
  [[nodiscard]] bool DriverImageLocked(const DriverRecord& dr, engine::TgzStream* s, int32_t type, bool shift,
                                       Error* err);
  [[nodiscard]] bool ReadyActionLocked(const DriverRecord& dr, Error* err);
  void CursorPositionLocked(const DriverRecord& dr);
  [[nodiscard]] bool DrawingLocked(const DriverRecord& dr, Error* err);
  void PointerShapeLocked(const DriverRecord& dr);
  // Any thread: the recording's loop looks at its work again.
  void WakeLoop();
  // Record timing, with writeMu_ held: kInitial (delay 0, time 0),
  // kNow (the ms clock now), kDriver (from a driver time stamp), kNoDelay
  // (delay 0, time of the counter `stamp`).
  enum Timing { kInitial, kNow, kDriver, kNoDelay };
  void StampLocked(engine::ActionRecord& rec, Timing timing, int64_t stamp = 0);
  [[nodiscard]] bool EmitLocked(const engine::ActionRecord& rec);
  // Writes bytes to a data stream; false when the stream took fewer.
  [[nodiscard]] bool WriteDataLocked(engine::TgzStream* s, const void* p, size_t n);
  int64_t TimeUs(int64_t counter) const;
  int32_t X(int32_t x) const { return x - o_.leftBarWidth + modeOffsetX_.load(); }
  int32_t Y(int32_t y) const { return y - o_.topBarHeight + modeOffsetY_.load(); }
  // Adds a reason to the recording's error.
  void NoteFailure(const std::string& what);
  void NoteFailureLocked(const std::string& what);
  // User-interface thread: a stream that failed stops the recording.
  void CheckStreams();
  // User-interface thread: a record the reader could not read stops the
  // recording, telling the user why.
  void EndOnBadRecord(const std::string& why);
  // Ends a recording that failed by itself and says why in a box.
  void StopAndTell(const std::string& what, const std::string& why);
  // Space kept beside the movie for its end, released when a write fails.
  void TakeReserve();
  void ReleaseReserve();

  // Written by Start before the reader starts, read by both threads.
  RecordingOptions o_;

  // user-interface thread
  bool attached_ = false;
  std::unique_ptr<zocap::Device> device_;
  std::string movieName_, gzMode_, soundFile_;
  std::function<void()> pump_;
  std::unique_ptr<kernel::NamedEvent> endEvent_, fullEvent_;
  std::unique_ptr<sound::TSoundRecorder> soundRec_;
  bool recordingSound_ = false;
  bool soundWritten_ = false;  // the part's sound went into it
  bool soundKept_ = false;     // ... and is in the finished movie
  engine::ActionRecord mainSoundTrack_;
  std::unique_ptr<input::Hook> mouseHook_, keyHook_;
  std::array<uint8_t, 256> keyState_{};
  int32_t pausedCursorX_ = 0, pausedCursorY_ = 0;
  bool pausedCursorKnown_ = false;  // the pointer is put back only where it was read
  uint32_t pauseStart_ = 0;
  // The pauses in the X server's time: keys and clicks are judged by when
  // they were made, not by when their hook's message is handled (a modal
  // window opened during a pause holds them until after the continue).
  struct PauseSpan {
    uint32_t from, to;  // to is open while paused
  };
  std::vector<PauseSpan> pauseSpans_;
  bool serverPause_ = false;  // the pause now has a server time
  bool MadeWhilePaused(uint32_t serverTime) const;
  bool versionOk_ = false;
  std::vector<uint8_t> startBlock_ = std::vector<uint8_t>(zocap::sp::kSize, 0);
  uint32_t dataReadyEvent_ = 0, spaceEvent_ = 0;
  int64_t fullScreenDue_ = 0;  // ms clock; 0 = no timer
  uint32_t fullScreenTimerId_ = 0;
  bool sizeLimitOn_ = false;  // set by Start
  int64_t sizeLimit_ = 0;     // bytes
  std::atomic<int> rotations_{0};
  std::atomic<bool> ceilingStop_{false};
  // Held by the reader for each record it takes and by a rotation while it
  // swaps the streams (the rotation's critical section): lock order
  // rotateMu_, then writeMu_.
  std::mutex rotateMu_;

  // both threads
  std::atomic<bool> started_{false};
  std::atomic<bool> paused_{false};
  std::atomic<bool> stopRequest_{false};
  std::atomic<bool> readerStop_{false};
  std::atomic<bool> readerDone_{false};
  alignas(4) uint32_t stopResult_ = 0;  // written by the device, read by the reader
  std::atomic<int32_t> modeOffsetX_{0}, modeOffsetY_{0};
  int32_t width_ = 0, height_ = 0;  // set before the reader starts
  uint8_t bitsPerPixel_ = 32;
  uint32_t headOff_ = 0, tailOff_ = 0, ringOff_ = 0, ringSize_ = 0;
  std::thread reader_;

  // guarded by writeMu_
  mutable std::mutex writeMu_;
  std::unique_ptr<engine::TgzStream> bdm_, actions_, exb_;
  uint32_t lastActionTime_ = 0;
  int64_t startCounter_ = 0;
  int64_t movieLength_ = 0;
  int32_t lastCursorX_ = -1, lastCursorY_ = 0;
  bool partWriteFailed_ = false;  // a write of the current part failed
  bool recordFailed_ = false;     // the reader met a record it cannot read
  Error error_;                   // see LastError
  uint8_t* ringBase_ = nullptr;

  // user-interface thread
  bool finished_ = false;
  bool writeFailed_ = false;  // stopped by a stream that failed
  bool badRecord_ = false;    // stopped by a record that cannot be read
  std::string reserveFile_;

  // posted tasks
  std::mutex postMu_;
  std::condition_variable postCv_;
  std::deque<std::function<void()>> posted_;
};

void ProcessRectsThread(ZoCapturer* c);

}  // namespace qx::recorder
