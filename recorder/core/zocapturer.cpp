// The capture engine: start, the recording's loop, the reader thread, stop,
// pause and continue.
#include "recorder/core/zocapturer.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <utility>

#include "diagnostics/log.h"
#include "engine/format/gzstream.h"
#include "engine/format/rle.h"
#include "engine/sound/soundrecorder.h"
#include "platform/input/input.h"
#include "platform/kernel/kernel.h"
#include "platform/timer/clock.h"
#include "platform/ui/ui.h"
#include "recorder/core/recovery.h"
#include "recorder/core/zoclock.h"

namespace qx::recorder {

using engine::ActionRecord;
namespace act = engine::act;
namespace fs = std::filesystem;

namespace {

constexpr int kFullScreenPeriodMs = 300000;
// The longest the recording's loop sleeps: a stream that failed is noticed
// within it.
constexpr int kLoopSleepMs = 1000;
// How long a stop waits for the reader to take what the device queued.
constexpr int64_t kDrainLimitMs = 20000;
// How long the first picture waits for the sound server's first sound.
constexpr int kFirstSoundWaitMs = 3000;

std::atomic_ref<uint32_t> AreaWord(uint8_t* area, uint32_t off) {
  return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(area + off));
}

}  // namespace

ZoCapturer::ZoCapturer() {
  endEvent_ = kernel::NamedEvent::Create("endprocessrectevent", true, false);
  fullEvent_ = kernel::NamedEvent::Create("QuellixFile_is_full_event", true, false);
}

ZoCapturer::~ZoCapturer() {
  if (attached_) Done();
  if (reader_.joinable()) {
    readerStop_ = true;
    reader_.join();
  }
  endEvent_.reset();
  soundRec_.reset();
  fullEvent_.reset();
}

size_t ZoCapturer::EncodeRLEBmp(uint32_t* pixels, size_t bytes) { return engine::EncodeRLEBmp(pixels, bytes); }

bool ZoCapturer::DecodeRLEBmp(uint32_t* buffer, size_t codedBytes, size_t decodedBytes) {
  return codedBytes % 4 == 0 && decodedBytes % 4 == 0 && engine::DecodeRLEBmp(buffer, codedBytes, decodedBytes);
}

Error ZoCapturer::LastError() const {
  std::lock_guard<std::mutex> l(writeMu_);
  return error_;
}

int64_t ZoCapturer::MovieLength() const {
  std::lock_guard<std::mutex> l(writeMu_);
  return movieLength_;
}

bool ZoCapturer::Init(Error* err) {
  modeOffsetX_ = 0;
  modeOffsetY_ = 0;
  attached_ = false;
  Error attach;
  device_ = zocap::Device::Attach(&attach);
  if (!device_) {
    std::string words = attach.Message();
    if (!words.empty() && words.back() == '.') words.pop_back();
    LogError("%s %s", QX_FUNC, words.c_str());
    return SetError(err, attach.what, attach.sysErrno);
  }
  attached_ = true;
  return true;
}

void ZoCapturer::Done() {
  if (started_) Stop(true);
  if (attached_ && device_) device_->Detach();
  attached_ = false;
  device_.reset();
}

void ZoCapturer::Post(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> l(postMu_);
    posted_.push_back(std::move(fn));
  }
  WakeLoop();
}

void ZoCapturer::WakeLoop() {
  postCv_.notify_all();
  if (o_.wakeMessages) o_.wakeMessages();
}

namespace {
// Best effort: raising priorities needs privileges we may not have.
void SetProcessPriorityClass(int32_t cls) {
  int nice = cls >= 256 ? -15 : cls >= 128 ? -10 : 0;
  if (setpriority(PRIO_PROCESS, 0, nice) != 0) LogWarning("%s %d refused: %s", QX_FUNC, cls, strerror(errno));
}
void SetThreadPriorityLevel(int32_t level) {
  if (level <= 0) return;
  sched_param p{};
  p.sched_priority = level >= 15 ? sched_get_priority_max(SCHED_RR) : 1;
  int rc = pthread_setschedparam(pthread_self(), SCHED_RR, &p);
  if (rc != 0) LogWarning("%s %d refused: %s", QX_FUNC, level, strerror(rc));
}
}  // namespace

void ZoCapturer::ResetForRecording() {
  // A limit of 0 MB would rotate after every record: it means no limit.
  sizeLimitOn_ = o_.limitTo && o_.limit > 0;
  sizeLimit_ = sizeLimitOn_ ? int64_t(o_.limit) * 1048576 : 0;
  movieName_ = o_.movieName;
  gzMode_ = o_.gzMode;
  rotations_ = 0;
  ceilingStop_ = false;
  pauseSpans_.clear();
  serverPause_ = false;
  if (fullEvent_) fullEvent_->Reset();
  width_ = device_->Width();
  height_ = device_->Height();
  {
    std::lock_guard<std::mutex> l(writeMu_);
    error_ = Error();
    recordFailed_ = false;
  }
  finished_ = false;
  writeFailed_ = false;
  badRecord_ = false;
}

void ZoCapturer::FillStartBlock(uint8_t* b, bool statistics) {
  // Output fields are cleared first, so that a start the driver refuses
  // never runs on the ring of an earlier one.
  std::memset(b + zocap::sp::Head, 0, 16);
  if (statistics) {
    b[zocap::sp::Statistics] = 1;
    std::u16string path = u"\\??\\";
    for (char ch : o_.movieName + ".stt") path.push_back(static_cast<unsigned char>(ch));
    path.resize(std::min<size_t>(path.size(), 999));
    std::memset(b + zocap::sp::StatisticsFile, 0, 2000);
    std::memcpy(b + zocap::sp::StatisticsFile, path.data(), path.size() * 2);
    b[zocap::sp::LeaveOutOwn] = 0;
  } else {
    b[zocap::sp::RemoveDuplicates] = o_.removeDuplicates ? 1 : 0;
    b[zocap::sp::Statistics] = 0;
    b[zocap::sp::LeaveOutOwn] = o_.excludeGraphics ? 1 : 0;
    zocap::Put<uint32_t>(b, zocap::sp::Process, static_cast<uint32_t>(getpid()));
    dataReadyEvent_ = device_->CreateEvent();
    spaceEvent_ = device_->CreateEvent();
    zocap::Put<uint32_t>(b, zocap::sp::DataReadyEvent, dataReadyEvent_);
    zocap::Put<uint32_t>(b, zocap::sp::SpaceEvent, spaceEvent_);
    zocap::Put<uint32_t>(b, zocap::sp::Callback, 0);
    b[zocap::sp::MmxSseOff] = o_.mmxSseOff ? 1 : 0;
  }
  zocap::Put<int64_t>(b, zocap::sp::Frequency, CounterFrequency());
}

void ZoCapturer::StartDriver(const char* fn, uint8_t* b) {
  uint32_t version = 0;
  device_->Escape(zocap::kEscVersion, &version);
  versionOk_ = version == zocap::kProtocolVersion;
  if (versionOk_) {
    if (o_.driverStarted) *o_.driverStarted = true;
    device_->Escape(zocap::kEscStart, b);
  } else {
    LogError("%s zocab driver has incorrect version", fn);
    ShowStartError("The zocap driver has incorrect version.\nPlease reinstall Quellix.");
  }
}

bool ZoCapturer::TakeRing(const uint8_t* b) {
  headOff_ = zocap::Get<uint32_t>(b, zocap::sp::Head);
  tailOff_ = zocap::Get<uint32_t>(b, zocap::sp::Tail);
  auto readable = [&](uint32_t off) { return off != 0 && off % 4 == 0 && size_t(off) + 4 <= device_->AreaSize(); };
  if (!readable(headOff_) || !readable(tailOff_)) return false;
  ringOff_ = zocap::Get<uint32_t>(b, zocap::sp::UserBuffer);
  ringSize_ = zocap::Get<uint32_t>(b, zocap::sp::BufferSize);
  if (uint64_t(ringOff_) + ringSize_ > device_->AreaSize()) ringSize_ = 0;
  return true;
}

void ZoCapturer::ShowStartError(const char* text) const {
  ui::MessageBoxRequest req;
  req.text = text;
  req.caption = "Error";
  req.icon = ui::Icon::Error;
  req.owner = o_.owner;
  ui::MessageBox(req);
}

void ZoCapturer::Start(RecordingOptions options) {
  LogInfo("%s file: %s", QX_FUNC, options.movieName.c_str());
  if (!attached_) return;
  o_ = std::move(options);
  // The owner's callbacks are not called once the recording is over.
  struct DropCallbacks {
    RecordingOptions& o;
    ~DropCallbacks() {
      o.messagePump = nullptr;
      o.initWindow = nullptr;
      o.keepOnlyLastTimer = nullptr;
      o.driverStarted = nullptr;
      o.finalisationWindow = nullptr;
      o.beep = nullptr;
      o.endedByItself = nullptr;
      o.waitMessages = nullptr;
      o.wakeMessages = nullptr;
    }
  } drop{o_};
  const bool statistics = o_.statistics;
  const std::function<void(bool)>& initWindow = o_.initWindow;
  ResetForRecording();
  // A stop can come while the start still waits (the owner's pump runs in
  // every wait below): it has closed the files, so the start goes no further.
  stopRequest_ = false;
  if (Error err; !CreateOutputFiles(&err)) {
    LogError("%s Failed CreateOutputFiles: %s", QX_FUNC, err.Message().c_str());
    NoteFailure(err.Message());
    return;
  }
  if (initWindow) initWindow(true);
  pump_ = o_.messagePump;
  SetMessagePump([this] {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard<std::mutex> l(postMu_);
      tasks.swap(posted_);
    }
    for (auto& t : tasks) t();
    if (pump_) pump_();
  });
  // The sound server can take a second or more before the first sound:
  // the capture starts during the redraw delay, so that sound is heard
  // from time zero on.
  if (o_.recordSound) StartSound(QX_FUNC);
  WaitWithMessages(o_.redrawDelay);

  SetProcessPriorityClass(o_.priorityClass);
  SetThreadPriorityLevel(o_.threadPriority);
  bitsPerPixel_ = static_cast<uint8_t>(device_->BitsPerPixel());
  ProcessMessages();
  if (stopRequest_) return EndStart(QX_FUNC);
  started_ = true;
  {
    std::lock_guard<std::mutex> l(writeMu_);
    lastCursorX_ = -1;
  }
  if (o_.leftBarWidth > 0 && o_.taskbarHook) o_.taskbarHook();
  if (initWindow) {
    initWindow(false);
    WaitWithMessages(100);
  }
  if (o_.keepOnlyLastTimer) o_.keepOnlyLastTimer();
  if (recordingSound_ && soundRec_) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFirstSoundWaitMs);
    while (!stopRequest_ && !soundRec_->WaitForSound(20) && std::chrono::steady_clock::now() < deadline)
      ProcessMessages();
  }
  if (stopRequest_) return EndStart(QX_FUNC);

  // The first picture leaves out what the recording leaves out.
  device_->LeaveOutOwnWindows(o_.excludeGraphics && !statistics);
  (void)StoreCursorImage(true);  // logged or noted there
  (void)StoreBitmap(0, 0, width_, height_, true);  // logged or noted there
  if (o_.beep) o_.beep();
  {
    std::lock_guard<std::mutex> l(writeMu_);
    startCounter_ = GetCounterTicks();
    lastActionTime_ = static_cast<uint32_t>(TicksToMs(startCounter_));
    movieLength_ = 0;
  }
  if (recordingSound_ && soundRec_) soundRec_->SetTimeZero(startCounter_);

  uint8_t* b = startBlock_.data();
  FillStartBlock(b, statistics);
  StartDriver(QX_FUNC, b);
  if (!TakeRing(b)) {
    LogError("%s head or tail is incorrect", QX_FUNC);
    ShowStartError("Failed initialising ZOCAP driver due to incorrect startparams.");
    Stop(false);
  } else {
    ProcessRects();
  }
  if (started_) Stop(true);  // the loop can only end through Stop; this is a guard
  EndStart(QX_FUNC);
}

void ZoCapturer::EndStart(const char* fn) {
  if (reader_.joinable()) reader_.join();
  if (dataReadyEvent_) device_->CloseEvent(dataReadyEvent_);
  if (spaceEvent_) device_->CloseEvent(spaceEvent_);
  dataReadyEvent_ = spaceEvent_ = 0;
  SetMessagePump(nullptr);
  LogInfo("%s Exit", fn);
}

void ZoCapturer::ProcessRects() {
  readerStop_ = false;
  readerDone_ = false;
  std::atomic_ref<uint32_t>(stopResult_).store(0);
  reader_ = std::thread(ProcessRectsThread, this);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  auto post = [this](std::function<void()> fn) { Post(std::move(fn)); };
  InstallMouseSlot(this);
  Error mouseErr, keyErr;
  mouseHook_ = input::Hook::InstallMouse(post, MouseTrampoline, &mouseErr);
  if (!mouseHook_) LogWarning("%s no mouse hook: %s", QX_FUNC, mouseErr.Message().c_str());
  keyState_.fill(0);
  InstallKeyboardSlot(this);
  keyHook_ = input::Hook::InstallKeyboard(post, KeyboardTrampoline, &keyErr);
  if (!keyHook_) LogWarning("%s no keyboard hook: %s", QX_FUNC, keyErr.Message().c_str());

  while (!stopRequest_) {
    if (fullEvent_ && fullEvent_->Wait(0) == kernel::WaitResult::Signaled) {
      BackupMovieFile("");
      fullEvent_->Reset();
    }
    if (fullScreenDue_ && static_cast<int32_t>(GetTickMs() - static_cast<uint32_t>(fullScreenDue_)) >= 0) {
      fullScreenDue_ += kFullScreenPeriodMs;
      TimerTrampoline(fullScreenTimerId_, GetTickMs());
    }
    if (o_.waitMessages && o_.wakeMessages) {
      // Asleep in the owner's wait until a message, a wake-up or the next
      // timer; a wake-up between the look and the wait ends the wait at once.
      int ms = kLoopSleepMs;
      if (fullScreenDue_)
        ms = std::clamp(static_cast<int32_t>(static_cast<uint32_t>(fullScreenDue_) - GetTickMs()), 0, ms);
      bool ready = stopRequest_ || (fullEvent_ && fullEvent_->Wait(0) == kernel::WaitResult::Signaled);
      {
        std::lock_guard<std::mutex> l(postMu_);
        ready = ready || !posted_.empty();
      }
      if (!ready) o_.waitMessages(ms);
    } else {
      std::unique_lock<std::mutex> l(postMu_);
      postCv_.wait_for(l, std::chrono::milliseconds(20), [&] { return !posted_.empty(); });
    }
    ProcessMessages();
    CheckStreams();
  }
  mouseHook_.reset();
  keyHook_.reset();
  ClearSlots();
  // Events the hooks handed over after the end are dropped.
  {
    std::lock_guard<std::mutex> l(postMu_);
    posted_.clear();
  }
  LogInfo("%s Exit", QX_FUNC);
}

void ProcessRectsThread(ZoCapturer* c) {
  LogThreadName("ProcessRectsThread");
  LogInfo("%s before while loop", QX_FUNC);
  if (c->versionOk_) {
    LogInfo("%s before setpriority", QX_FUNC);
    sched_param p{};
    p.sched_priority = sched_get_priority_max(SCHED_RR);
    if (int rc = pthread_setschedparam(pthread_self(), SCHED_RR, &p); rc != 0)
      LogWarning("%s time-critical priority refused: %s", QX_FUNC, strerror(rc));
    LogInfo("%s after setpriority", QX_FUNC);
    c->ReadRing();
  } else {
    LogInfo("%s before while loop2", QX_FUNC);
    while (!c->readerStop_) {
      (void)c->device_->WaitEvent(c->dataReadyEvent_, 1000);  // a time-out only loops
      c->device_->SetEvent(c->spaceEvent_);
    }
  }
  c->device_->SetEvent(c->spaceEvent_);
  c->readerDone_ = true;
  LogInfo("%s after while loop", QX_FUNC);
  LogInfo("%s exit ProcessRectsThread", QX_FUNC);
}

void ZoCapturer::ReadRing() {
  uint8_t* area = device_->Area();
  uint8_t* ring = area + ringOff_;
  ringBase_ = ring;
  auto head = AreaWord(area, headOff_);
  auto tail = AreaWord(area, tailOff_);
  auto stopResult = std::atomic_ref<uint32_t>(stopResult_);
  int64_t drainDeadline = 0;
  for (;;) {
    if (readerStop_ && drainDeadline == 0) drainDeadline = timer::NowMs() + kDrainLimitMs;
    if (drainDeadline && timer::NowMs() > drainDeadline) {
      LogError("%s records left in the ring at stop: tail=%u head=%u", QX_FUNC, tail.load(), head.load());
      break;
    }
    const bool stopped = stopResult.load(std::memory_order_acquire) != 0;
    const uint32_t h = head.load(std::memory_order_acquire);
    uint32_t t = tail.load(std::memory_order_relaxed);
    if (t == h) {
      // The device sets the stop result after its last record.
      if (stopped) break;
      device_->ResetEvent(dataReadyEvent_);
      if (head.load(std::memory_order_acquire) != t || stopResult.load() != 0) continue;
      (void)device_->WaitEvent(dataReadyEvent_, readerStop_ ? 20 : 1000);  // a time-out only looks again
      continue;
    }
    if (ringSize_ == 0 || t >= ringSize_) {
      tail.store(h, std::memory_order_release);
      continue;
    }
    // A rotation swaps the streams only while the reader holds no record.
    std::lock_guard<std::mutex> rotating(rotateMu_);
    uint8_t* r = ring + t;
    std::string bad = zocap::CheckRecord(ring, ringSize_, t);
    uint32_t next = 0;
    if (bad.empty() || t + zocap::kRecordSize <= ringSize_) {
      uint32_t size = zocap::Get<uint32_t>(r, zocap::rec::CompressSize);
      uint32_t off = zocap::Get<uint32_t>(r, zocap::rec::DataOffset);
      if (bad.empty()) {
        if (Error why; !ObjectDrvCall(r, &why)) {
          bad = why.Message();
          // The first such record ends the recording, as a failed write does.
          bool first = false;
          {
            std::lock_guard<std::mutex> l(writeMu_);
            first = !std::exchange(recordFailed_, true);
            if (first) NoteFailureLocked(bad);
          }
          if (first) Post([this, bad] { EndOnBadRecord(bad); });
        } else {
          CheckFileSize();
        }
      }
      if (!bad.empty()) {
        LogError("%s falied: %s", QX_FUNC, bad.c_str());
        LogError("%s tail=%d head=%d, drvfunc=%x, drvfunc.buffer=%x, userbuffer=%x, bufersize=%d, "
                 "compresssize=%d, dataoffset=%d", QX_FUNC,
                 int(t), int(h), unsigned(t), zocap::Get<uint32_t>(r, zocap::rec::Buffer), ringOff_, int(ringSize_),
                 int(size), int(off));
      }
      if (uint64_t(off) + size <= ringSize_) {
        next = zocap::WrapNext(off + size, ringSize_);
      } else {
        next = h;  // nothing behind a record like this can be found: skip to the head
      }
    } else {
      next = h;
    }
    tail.store(next, std::memory_order_release);
    device_->SetEvent(spaceEvent_);
  }
}

void ZoCapturer::Stop(bool wait) {
  LogInfo("%s started = %d", QX_FUNC, started_ ? 1 : 0);
  stopRequest_ = true;
  WakeLoop();
  // The moment of the stop: the movie lasts until it, also when nothing
  // changed on the screen after the last record.
  bool endMark = false;
  int64_t stopCounter = 0;
  int32_t cursorX = 0, cursorY = 0;
  if (started_) {
    // A stop while paused ends the movie at the pause: the pictures the
    // continue stores below stand there already, and the time the continue
    // takes is no part of the recording.
    const bool wasPaused = paused_.load();
    (void)Continue();  // false when not paused: nothing to take back
    stopCounter = GetCounterTicks();
    if (recordingSound_ && soundRec_) soundRec_->EndAt(stopCounter);
    endMark = !wasPaused && versionOk_ && device_->GetCursorPos(cursorX, cursorY);  // not when the driver refused the start
    if (endEvent_) endEvent_->Set();
    device_->Escape(zocap::kEscStop, &stopResult_);
    if (o_.leftBarWidth > 0 && o_.taskbarUnhook) o_.taskbarUnhook();
    SetProcessPriorityClass(32);
    started_ = false;
    readerStop_ = true;
    device_->SetEvent(dataReadyEvent_);
  }
  // The streams close below: the reader must be done with them first,
  // whether or not the caller asked to wait.
  (void)wait;
  if (reader_.joinable()) reader_.join();
  if (endMark) {
    // The pointer where it is, stamped with the stop: a record the player
    // reads anyway, whose delay brings the movie to the stop.
    std::lock_guard<std::mutex> l(writeMu_);
    if (actions_) {
      ActionRecord r(engine::kCursorPosition, act::CursorPosition::kSize);
      r.Set(act::CursorPosition::X, X(lastCursorX_ >= 0 ? lastCursorX_ : cursorX));
      r.Set(act::CursorPosition::Y, Y(lastCursorX_ >= 0 ? lastCursorY_ : cursorY));
      StampLocked(r, kDriver, stopCounter);
      // Records stamped at or after the stop (queued until it) end it already.
      if (r.Get(act::Header::Delay) > 0) (void)EmitLocked(r);  // a failure is noted for the close
    }
  }
  if (o_.finalisationWindow) {
    o_.finalisationWindow(true);
    ProcessMessages();
  }
  bool soundFailed = false;
  if (recordingSound_ && soundRec_) {
    LogInfo("%s Stop sound recording", QX_FUNC);
    soundRec_->Stop();
    if (soundRec_->GetErrorCode() != 0) {
      soundFailed = true;
      LogError("%s soundrec failed with error: %s (%s)", QX_FUNC, soundRec_->GetErrorText().c_str(),
               soundRec_->GetErrorReason().c_str());
    }
    // After a failed write the movie is finished from the disk, which adds
    // the sound itself.
    if (!writeFailed_) {
      LogInfo("%s Write sound file to main file", QX_FUNC);
      soundWritten_ = WriteSoundFile();
    }
  }
  CloseOutputFiles();
  if (o_.finalisationWindow) o_.finalisationWindow(false);
  // Only once the movie is finished: a box waits for the user, who may end
  // the session meanwhile.
  if (soundFailed) {
    NoteFailure("sound: " + soundRec_->GetErrorText());
    // An MP3 that could not be made is in the movie as a WAVE file.
    if (soundRec_->GetErrorCode() != 9 || !soundKept_) ShowSoundError(soundKept_);
  }
  pump_ = nullptr;
  LogInfo("%s Exit", QX_FUNC);
}

bool ZoCapturer::Pause() {
  if (!paused_ && attached_ && started_) {
    device_->Escape(zocap::kEscPauseToggle, nullptr);
    pausedCursorKnown_ = device_->GetCursorPos(pausedCursorX_, pausedCursorY_);
    // The sound leaves out the same stretch as the pictures.
    const int64_t at = GetCounterTicks();
    if (recordingSound_ && soundRec_) soundRec_->Pause(at);
    pauseStart_ = static_cast<uint32_t>(TicksToMs(at));
    uint32_t t = 0;
    serverPause_ = input::ServerTime(&t);
    if (serverPause_) {
      if (pauseSpans_.size() >= 16) pauseSpans_.erase(pauseSpans_.begin());
      pauseSpans_.push_back({t, t});
    }
    paused_ = true;
    LogInfo("%s Exit with 1", QX_FUNC);
    return true;
  }
  LogInfo("%s Exit with 0", QX_FUNC);
  return false;
}

bool ZoCapturer::Continue() {
  if (paused_ && attached_ && started_) {
    // Clicks, keys and drawing from before the pause may still be in the
    // ring: they go into the movie before the pictures of the continue.
    (void)WaitRingDrained();  // logs what is left; the continue goes on
    const int64_t resumeAt = GetCounterTicks();
    const uint32_t pausedMs = static_cast<uint32_t>(TicksToMs(resumeAt)) - pauseStart_;
    {
      std::lock_guard<std::mutex> l(writeMu_);
      lastActionTime_ += pausedMs;
    }
    if (serverPause_) {
      uint32_t t = 0;
      pauseSpans_.back().to = input::ServerTime(&t) ? t : pauseSpans_.back().from + pausedMs;
      serverPause_ = false;
    }
    (void)StoreCursorImage(false);  // logged or noted there
    (void)StoreBitmap(0, 0, width_, height_, false);  // logged or noted there
    if (pausedCursorKnown_) device_->SetCursorPos(pausedCursorX_, pausedCursorY_);
    device_->Escape(zocap::kEscPauseToggle, nullptr);
    // Pictures and sound go on from the same moment: the sound's pause ends
    // where the movie's does.
    if (recordingSound_ && soundRec_) soundRec_->Resume(resumeAt);
    paused_ = false;
    LogInfo("%s Exit with 1", QX_FUNC);
    return true;
  }
  LogInfo("%s Exit with 0", QX_FUNC);
  return false;
}

void ZoCapturer::CheckFileSize() {
  uint64_t sum = 0, largest = 0;
  {
    std::lock_guard<std::mutex> l(writeMu_);
    if (!bdm_ || !actions_) return;
    const int64_t bdmDisk = std::max<int64_t>(bdm_->GetWrittenSize(), 0);
    const int64_t tscDisk = std::max<int64_t>(actions_->GetWrittenSize(), 0);
    sum = uint64_t(bdmDisk) + uint64_t(tscDisk);
    // Offsets into the data and the exb stream, and the tail's sizes, are
    // 32-bit.
    largest = std::max({uint64_t(std::max<int64_t>(bdm_->Position(), 0)), uint64_t(bdmDisk), uint64_t(tscDisk),
                        exb_ ? uint64_t(std::max<int64_t>(exb_->Position(), 0)) : uint64_t(0)});
  }
  if (recordingSound_ && soundRec_) sum += uint64_t(std::max<int64_t>(soundRec_->GetCurrentSize(), 0));
  const bool ceiling = largest > o_.partCeiling;
  if (sizeLimitOn_ || ceiling) {
    if ((ceiling && sizeLimitOn_) || (sizeLimitOn_ && sum > uint64_t(sizeLimit_))) {
      if (fullEvent_ && fullEvent_->Wait(0) != kernel::WaitResult::Signaled) {
        fullEvent_->Set();
        WakeLoop();
      }
    } else if (ceiling && !ceilingStop_.exchange(true)) {
      LogError("%s the movie has reached %llu bytes, stopping", QX_FUNC,
               static_cast<unsigned long long>(largest));
      Post([this] {
        if (!started_) return;
        Stop(true);
        if (o_.endedByItself) o_.endedByItself();
        ui::MessageBoxRequest req;
        req.text = "The movie file has reached the largest size a movie can have.\nThe recording has been stopped.";
        req.caption = "Quellix Recorder";
        req.icon = ui::Icon::Warning;
        req.owner = o_.owner;
        ui::MessageBox(req);
      });
    }
  }
}

bool ZoCapturer::WaitRingDrained() {
  if (!device_ || !headOff_ || !tailOff_ || readerDone_) return true;
  uint8_t* area = device_->Area();
  auto head = AreaWord(area, headOff_);
  auto tail = AreaWord(area, tailOff_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (tail.load(std::memory_order_acquire) != head.load(std::memory_order_acquire)) {
    if (readerDone_ || std::chrono::steady_clock::now() > deadline) {
      LogWarning("%s records left in the ring", QX_FUNC);
      return false;
    }
    if (dataReadyEvent_) device_->SetEvent(dataReadyEvent_);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

namespace {
// "-d-m-yyyy-hh-nn" of the local time now.
std::string TimeStamp() {
  time_t now = time(nullptr);
  tm t{};
  localtime_r(&now, &t);
  char b[64];
  std::snprintf(b, sizeof b, "-%d-%d-%04d-%02d-%02d", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900, t.tm_hour, t.tm_min);
  return b;
}
}  // namespace

void ZoCapturer::BackupMovieFile(const std::string& newName) {
  LogInfo("%s file: %s", QX_FUNC, newName.c_str());
  if (!attached_ || !started_) return;
  // A paused recording rotates without toggling the driver and stays
  // paused (toggling would resume it and invert the paused state).
  const bool wasPaused = paused_;
  int32_t cx = 0, cy = 0;
  bool cursorKnown = false;
  if (!wasPaused) {
    device_->Escape(zocap::kEscPauseToggle, nullptr);
    cursorKnown = device_->GetCursorPos(cx, cy);
  }
  (void)WaitRingDrained();  // logs what is left; it goes to the new part
  std::lock_guard<std::mutex> rotating(rotateMu_);
  const bool hadSound = recordingSound_ && soundRec_;
  if (hadSound) {
    LogInfo("%s Stoping sound recorder", QX_FUNC);
    // The capture goes on into the next part: a new one would start late.
    soundRec_->Stop(-1, true);
    LogInfo("%s Writing sound file to main file", QX_FUNC);
    soundWritten_ = WriteSoundFile();
  }
  paused_ = true;
  // A keep-only-last part goes aside under the same movie name: the notes
  // stay, and the rotation is noted before the move, so that a crash at any
  // point of it leaves the recording for the next start to finish and join.
  const bool keepOnlyLast = o_.keepLastCount <= 0 && newName.empty() && o_.keepOnlyLastMs > 0;
  CloseOutputFiles(keepOnlyLast);
  if (keepOnlyLast) NoteRotation(movieName_, uint32_t(o_.keepOnlyLastMs));

  std::error_code ec;
  const fs::path movie(movieName_);
  if (o_.keepLastCount <= 0) {
    std::string target = newName;
    if (target.empty())
      target = (movie.parent_path() / (movie.stem().string() + "_prev" + movie.extension().string())).string();
    auto move = [&](const std::string& from, const std::string& to) {
      std::error_code e;
      fs::rename(from, to, e);
      if (e) {
        fs::copy_file(from, to, fs::copy_options::overwrite_existing, e);
        if (!e) fs::remove(from, e);
      }
      if (e) LogError("%s cannot move %s to %s", QX_FUNC, from.c_str(), to.c_str());
    };
    move(movieName_, target);
    if (o_.fullScreenStreamOn && fs::exists(movieName_ + ".exb", ec)) move(movieName_ + ".exb", target + ".exb");
  } else {
    const std::string file = movie.filename().string();
    const size_t dash = file.find('-');
    const std::string prefix = dash == std::string::npos ? std::string() : file.substr(0, dash);
    const std::string base = (movie.parent_path() / (prefix + TimeStamp())).string();
    const std::string ext = movie.extension().string();
    std::string name = base + ext;
    for (int n = 1; fs::exists(name, ec); ++n) name = base + "-" + std::to_string(n) + ext;
    movieName_ = name;
  }

  if (Error err; !CreateOutputFiles(&err)) {
    // Nothing can be recorded any more: end the recording.
    LogError("%s %s", QX_FUNC, err.Message().c_str());
    if (keepOnlyLast) ForgetRecording(movieName_);
    NoteFailure("Failed creating the files of a new part " + movieName_);
    if (hadSound) soundRec_->Stop();  // ends the capture kept for the part
    Post([this] { Stop(true); });
    return;
  }
  (void)StoreCursorImage(true);  // logged or noted there
  (void)StoreBitmap(0, 0, width_, height_, true);  // logged or noted there
  if (hadSound) {
    StartSound(QX_FUNC, true);
    LogInfo("%s Sound recorder started with result = %d", QX_FUNC, recordingSound_ ? 1 : 0);
  }
  {
    std::lock_guard<std::mutex> l(writeMu_);
    startCounter_ = GetCounterTicks();
    lastActionTime_ = static_cast<uint32_t>(TicksToMs(startCounter_));
    movieLength_ = 0;
  }
  if (hadSound && recordingSound_) {
    soundRec_->SetTimeZero(startCounter_);
    if (wasPaused) soundRec_->Pause(startCounter_);
  }
  ++rotations_;
  if (wasPaused) {
    // The pause goes on from here: Continue must not add the time before
    // the rotation to the new part.
    pauseStart_ = static_cast<uint32_t>(TicksToMs(startCounter_));
  } else {
    if (cursorKnown) device_->SetCursorPos(cx, cy);
    device_->Escape(zocap::kEscPauseToggle, nullptr);
    paused_ = false;
  }
}

void ZoCapturer::CheckStreams() {
  if (!started_ || writeFailed_ || badRecord_) return;
  std::string why;
  {
    std::lock_guard<std::mutex> l(writeMu_);
    for (engine::TgzStream* s : {bdm_.get(), actions_.get(), exb_.get()})
      if (s && s->Failed()) {
        why = s->FailureText();
        if (why.empty()) why = "the file could not be written";
        break;
      }
  }
  if (why.empty()) return;
  writeFailed_ = true;
  const std::string movie = movieName_;
  LogError("%s writing %s failed (%s), stopping", QX_FUNC, movie.c_str(), why.c_str());
  ReleaseReserve();
  StopAndTell("Failed writing the movie file " + movie, why);
}

void ZoCapturer::EndOnBadRecord(const std::string& why) {
  if (!started_ || writeFailed_ || badRecord_) return;
  badRecord_ = true;
  const std::string movie = movieName_;
  LogError("%s a record for %s cannot be read (%s), stopping", QX_FUNC, movie.c_str(), why.c_str());
  StopAndTell("Failed recording the movie file " + movie, why);
}

void ZoCapturer::StopAndTell(const std::string& what, const std::string& why) {
  Stop(true);
  if (o_.endedByItself) o_.endedByItself();
  ui::MessageBoxRequest req;
  req.text = what + ":\n" + why + "\nThe recording has been stopped." +
             (finished_ ? "" : "\nThe movie could not be finished.");
  req.caption = "Quellix Recorder";
  req.icon = ui::Icon::Warning;
  req.owner = o_.owner;
  ui::MessageBox(req);
}

void ZoCapturer::NoteFailure(const std::string& what) {
  std::lock_guard<std::mutex> l(writeMu_);
  NoteFailureLocked(what);
}

void ZoCapturer::NoteFailureLocked(const std::string& what) {
  if (!error_.what.empty()) error_.what += "; ";
  error_.what += what;
}

}  // namespace qx::recorder
