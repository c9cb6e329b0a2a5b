#include "engine/playback/zoplayer.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "diagnostics/log.h"
#include "engine/frames/zoframemanager.h"
#include "engine/playback/zobuffermanager.h"
#include "engine/playback/zocachemanager.h"
#include "engine/playback/zotimer.h"
#include "engine/render/clipping.h"
#include "engine/render/duplicates.h"
#include "engine/render/zoframerenderer.h"
#include "platform/common/error.h"
#include "platform/common/startup_trace.h"
#include "platform/sysinfo/memory.h"

namespace qx::engine {

ZoPlayer::ZoPlayer(ZoPlayPanel* panel, ZoPlayerDocument* document)
    : TThread(true), panel_(panel), doc_(document) {
  // Only the FLA export needs the library; without it that export says so.
  (void)fla_.LoadFromProgramFolder();
  timer_ = std::make_unique<ZoTimer>();
  movie_ = std::make_unique<ZoMovie>();
  frames_ = std::make_unique<ZoFrameManager>(movie_.get());
  renderer_ = std::make_unique<ZoFrameRenderer>(frames_.get());
  auto buffer = std::make_unique<ZoBufferManager>(movie_.get(), renderer_.get(), frames_.get());
  auto cache = std::make_unique<ZoCacheManager>(movie_.get(), renderer_.get(), frames_.get());
  buffer->SetPeerPass(&cache->RenderPass());
  cache->SetBuffer(buffer.get(), &buffer->RenderPass());
  buffer_ = buffer.get();
  cache_ = cache.get();
  frames_->SetDrawingThreads(std::move(buffer), std::move(cache));
  LogInfo("%s Set draw_method to dm2VideoBuffered", QX_FUNC);
  SetPriority(thread::Priority::Highest);
  Start();
}

ZoPlayer::~ZoPlayer() {
  // The play ends first, while the player is whole; the document still hears
  // of it, but a play it starts from those callbacks is refused.
  closing_.store(true);
  StopPlay(true);
  Terminate();
  WaitFor();  // serves the thread's synchronise calls meanwhile
  // The buffer goes before the cache: neither waits for the other's passes
  // from here on (both are stopped).
  frames_->StopAllOperations(false);
  buffer_->SetPeerPass(nullptr);
  cache_->SetBuffer(nullptr, nullptr);
  {
    std::lock_guard<std::mutex> draw(drawMu_);
    shown_ = nullptr;
    frames_->Shown().Clear();
  }
  frames_->Shown().Sweep();
  frames_.reset();
  renderer_.reset();
  movie_.reset();
  timer_.reset();
}

void ZoPlayer::Terminate() {
  TThread::Terminate();
  std::lock_guard<std::mutex> lock(ctl_);
  playEvent_ = true;
  ctlCv_.notify_all();
}

void ZoPlayer::SetFramesPerSec(int fps) {
  frames_->SetFramesPerSec(fps);
  const int rate = frames_->GetFramesPerSec();
  if (rate > 0) msPerFrame_.store(1000 / rate);
}

int ZoPlayer::LoadMovie(const std::string& bdmFile, const std::string& sequenceFile, bool* editorFileFound,
                        qx::Error* err) {
  int result = movie_->LoadMovie(bdmFile, sequenceFile, editorFileFound, err);
  if (result == 0) SetBufferCacheSize();
  return result;
}

void ZoPlayer::ShowFirstFrameFirst() {
  firstFrameHold_.store(true);
  buffer_->HoldAhead();
  cache_->HoldAhead();
}

void ZoPlayer::ReleaseFirstFrameHold() {
  if (!firstFrameHold_.exchange(false)) return;
  buffer_->ReleaseHold();
  cache_->ReleaseHold();
}

// ------------------------------------------------------------ main thread

void ZoPlayer::InvalidatePanel(bool updateNow) {
  if (!panel_) return;
  panel_->Invalidate();
  if (updateNow) panel_->Update();
}

void ZoPlayer::StartPlay(int32_t frame, FrameCallback callback) {
  if (closing_.load()) {
    LogWarning("%s Exit, the player is being destroyed", QX_FUNC);
    return;
  }
  StopPlay(true);
  ReleaseFirstFrameHold();
  std::lock_guard<std::mutex> lock(ctl_);
  if (closing_.load()) {
    LogWarning("%s Exit, the player is being destroyed", QX_FUNC);
    return;
  }
  currentFrame_.store(frame);
  callback_ = std::move(callback);
  // A new play starts unpaused; a pause asked for from here on is kept
  // even when it comes before the thread has begun the play.
  paused_.store(false);
  playing_.store(true);
  playEvent_ = true;
  ctlCv_.notify_all();
}

void ZoPlayer::StopPlay(bool wait) {
  LogInfo("%s bPlaying=%d", QX_FUNC, playing_.load() ? 1 : 0);
  bool wasPlaying;
  {
    std::lock_guard<std::mutex> lock(ctl_);
    wasPlaying = playing_.load();
    if (wasPlaying) {
      playing_.store(false);
      stoppedEvent_ = false;
      playEvent_ = true;  // also wakes a paused thread
      ctlCv_.notify_all();
    }
    if (!wasPlaying && !inPlay_) return;
  }
  // Even a play whose flag an earlier stop already cleared is waited for:
  // the caller is about to use what the thread uses.
  if (wait) WaitPlayEnded();
  if (wasPlaying) InvalidatePanel(true);
}

void ZoPlayer::WaitPlayEnded() {
  const bool serve = thread::IsMainThread();
  std::unique_lock<std::mutex> lock(ctl_);
  while (inPlay_ && !Finished()) {
    if (serve && syncPending_ > 0) {
      lock.unlock();
      int ran = thread::DrainSynchronizeQueue();
      lock.lock();
      // The call may not be queued yet: look again shortly.
      if (ran == 0) ctlCv_.wait_for(lock, std::chrono::microseconds(200));
      continue;
    }
    ctlCv_.wait(lock);
  }
}

void ZoPlayer::PausePlay() {
  {
    std::lock_guard<std::mutex> lock(ctl_);
    if (!playing_.load()) return;
    playEvent_ = false;
    paused_.store(true);
  }
  InvalidatePanel(true);
}

void ZoPlayer::ResumePlay() {
  std::lock_guard<std::mutex> lock(ctl_);
  if (!playing_.load()) return;
  paused_.store(false);
  playEvent_ = true;
  ctlCv_.notify_all();
}

void ZoPlayer::SetCurrentFrame(int32_t frame) {
  StopPlay(true);
  currentFrame_.store(frame);
  Publish(frames_->SelectFrame(frame, false));
  trace::StartupMark("frame drawn");
  InvalidatePanel(true);
  if (doc_) doc_->nCurrentFrame.store(frame);
  frames_->SetCurrentFrame(frame);
  SyncDocument(&ZoPlayerDocument::PositionAllSounds);
  // With a panel the ring and the cache wait until it has shown the
  // picture (PictureShown): a window not yet on the screen paints later.
  if (!panel_) ReleaseFirstFrameHold();
}

void ZoPlayer::PictureShown() { ReleaseFirstFrameHold(); }

void ZoPlayer::Redraw() {
  redraw_.store(true);
  InvalidatePanel(true);
}

void ZoPlayer::SetDrawPauseImage(bool on) {
  if (drawPauseImage_.exchange(on) != on) Redraw();
}

void ZoPlayer::SetDrawClippingRect(bool on) {
  if (drawClippingRect_.exchange(on) != on) Redraw();
}

void ZoPlayer::SetDrawInClippingRect(bool on) {
  if (playClipped_.exchange(on) != on) Redraw();
}

ZoDrawPicture ZoPlayer::GetDrawItem(bool& changed) {
  ZoDrawPicture pic;
  pic.lock = std::unique_lock<std::mutex>(drawMu_);
  changed = frameChanged_.exchange(false);
  pic.item = shown_;
  pic.frame = shownFrame_;
  return pic;
}

void ZoPlayer::ShowNoPicture() {
  std::lock_guard<std::mutex> publish(publishMu_);
  {
    std::lock_guard<std::mutex> draw(drawMu_);
    shown_ = nullptr;
    frameChanged_.store(true);
    frames_->Shown().Clear();
  }
  frames_->Shown().Sweep();
}

void ZoPlayer::Publish(const ZoSelectedFrame& sel) {
  std::lock_guard<std::mutex> publish(publishMu_);
  if (!sel.changed) {
    std::lock_guard<std::mutex> draw(drawMu_);
    shownFrame_ = sel.frame;
    return;
  }
  // The frame request holds the picture for us (ZoShownPictures): it is
  // painted as it stands, with no copy.
  const ZoDrawItem* item = sel.item;
  const bool ok = !item || !item->surface.empty();
  if (!ok) {
    // Shown as no picture, never as a blank one.
    pictureFailures_.fetch_add(1);
    LogError("%s Frame %d has no picture", QX_FUNC, sel.frame);
  }
  ZoShownPictures& pictures = frames_->Shown();
  {
    std::lock_guard<std::mutex> draw(drawMu_);
    shown_ = ok ? item : nullptr;
    shownFrame_ = sel.frame;
    frameChanged_.store(true);
    // Nobody paints the previous picture any more.
    pictures.Promote();
  }
  pictures.Sweep();
}

// ------------------------------------------------------------ sizes

ZoBufferCacheSizes ZoPlayer::ComputeBufferCacheSize(uint64_t totalMemory, uint64_t availMemory,
                                                    uint64_t pitch, uint64_t height, uint64_t cacheLimit) {
  uint64_t memory = std::min(static_cast<uint64_t>(double(totalMemory) * 0.4),
                             static_cast<uint64_t>(double(availMemory) * 0.5));
  memory = std::min(memory, kMaxPictureMemory);
  const uint64_t picture = pitch * height;
  const uint64_t frames = picture ? std::min(memory / picture, kMaxPictures) : 0;
  ZoBufferCacheSizes s;
  s.buffer = static_cast<int>(std::clamp<uint64_t>(static_cast<uint64_t>(double(frames) * 0.5), 3, 15));
  // The ring only needs to stay a few frames ahead of the player: its
  // pictures are whole and would be most of the player's memory.
  if (picture) s.buffer = std::max(3, std::min(s.buffer, static_cast<int>(kMaxRingMemory / picture)));
  // Key frames are a help, not a need: their compressed pictures stay
  // within what a user can spare beside the other programs.
  s.cacheBytes = std::min({availMemory / 4, kMaxCacheMemory, cacheLimit});
  const uint64_t packed = std::max<uint64_t>(picture / kMinPacking, 1);
  s.cache = picture && memory >= picture * uint64_t(s.buffer)
                ? static_cast<int>(std::min(s.cacheBytes / packed, kMaxPictures - uint64_t(s.buffer)))
                : 0;
  return s;
}

uint64_t ZoPlayer::FrameCacheLimitSetting() {
  const char* v = std::getenv("QX_FRAME_CACHE_MB");
  if (!v || !*v) return UINT64_MAX;
  char* end = nullptr;
  errno = 0;
  const unsigned long long mb = std::strtoull(v, &end, 10);
  if (errno != 0 || *end != '\0' || v[0] == '-' || mb > (UINT64_MAX >> 20)) {
    LogWarning("%s QX_FRAME_CACHE_MB=\"%s\" is not a number of megabytes; ignored", QX_FUNC, v);
    return UINT64_MAX;
  }
  return uint64_t(mb) << 20;
}

void ZoPlayer::SetBufferCacheSize() {
  const TPoint size = movie_->GetScreenSize();
  const bool haveFrames = frames_->GetNumFrames() > 0;
  if (haveFrames) frames_->StopAllOperations(true);
  buffer_->Init();
  cache_->Init();
  const sysinfo::MemoryStatus memory = sysinfo::GetMemoryStatus();
  // Our surfaces have no row padding.
  const uint64_t pitch = size.x > 0 ? uint64_t(size.x) * 4 : 0;
  ZoBufferCacheSizes s = ComputeBufferCacheSize(memory.total, memory.available, pitch,
                                                size.y > 0 ? uint64_t(size.y) : 0,
                                                frameCacheOn_.load() ? FrameCacheLimitSetting() : 0);
  buffer_->SetBufferSize(s.buffer);
  cache_->SetCacheSize(s.cache);
  cache_->SetCacheMemory(s.cacheBytes);
  cache_->SetWalkBound(ZoCacheManager::kWalkBound);
  if (haveFrames) {
    buffer_->StartBuffer(std::max(frames_->CurrentFrameClamped(), 0), false);
    cache_->StartCache(0);
  }
}

ZoPlayer::ExportRest ZoPlayer::BeginExportRest(int ring) {
  ExportRest saved{buffer_->GetBufferSize(), cache_->GetCacheSize()};
  frames_->StopAllOperations(true);
  buffer_->SetBufferSize(std::min(saved.ring, ring));
  cache_->SetCacheSize(0);
  // No key frames either: the buffer would leave each key frame's picture
  // on its record for a cache that never comes for it.
  cache_->DistributeKeyFrames(0);
  buffer_->StartBuffer(0);
  return saved;
}

void ZoPlayer::EndExportRest(const ExportRest& saved, int32_t frame) {
  frames_->StopAllOperations(true);
  buffer_->SetBufferSize(saved.ring);
  cache_->SetCacheSize(saved.cache);
  const int32_t count = frames_->GetNumFrames();
  buffer_->StartBuffer(std::clamp(frame, 0, std::max(count - 1, 0)));
  cache_->StartCache(-1);  // the export's own rest
  cache_->StartCache(0);
}

ZoDrawPicture ZoPlayer::SelectForExport(int32_t m) {
  ReleaseFirstFrameHold();
  Publish(frames_->SelectFrame(m, true));
  bool changed = false;
  return GetDrawItem(changed);
}

void ZoPlayer::ReleasePicturesForExport() {
  ShowNoPicture();
  ReleaseSurfaces();
  buffer_->SetBufferSize(0);
}

void ZoPlayer::ShowAfterExport(int32_t frame) { Publish(frames_->SelectFrame(frame, false)); }

void ZoPlayer::ApplyClipping(const ProgressCallback& progress) {
  const TRect r = movie_->GetClippingRect();
  const TPoint size = movie_->GetScreenSize();
  if (r.left == 0 && r.top == 0 && r.right == size.x && r.bottom == size.y) {
    LogInfo("%s Exit, rect.left == 0 && rect.top == 0 && rect.right == size.x && rect.bottom == size.y",
            QX_FUNC);
    return;
  }
  StopPlay(true);
  frames_->StopAllOperations(true);
  ReleaseSurfaces();
  buffer_->Init();
  cache_->Init();
  if (qx::Error err; !qx::engine::ApplyClipping(*movie_, *renderer_, progress, &err))
    LogError("%s Failed applying the clipping rectangle: %s", QX_FUNC, err.Message().c_str());
  SetBufferCacheSize();
  frames_->StartAllOperations(true);
  const int32_t last = frames_->GetNumFrames() - 1;
  SetCurrentFrame(std::clamp(currentFrame_.load(), 0, std::max(last, 0)));
}

bool ZoPlayer::SearchDuplicates(const std::string& dataFileName, const ProgressCallback& progress,
                                int* duplicates, int* imagesSeen, std::vector<int32_t>* table,
                                bool loaded) {
  if (loaded)
    return qx::engine::SearchDuplicates(*movie_, dataFileName, progress, duplicates, imagesSeen,
                                        table, true);
  // The records are replaced: nothing may read them meanwhile.
  StopPlay(true);
  frames_->StopAllOperations(true);
  buffer_->Init();
  cache_->Init();
  const bool done = qx::engine::SearchDuplicates(*movie_, dataFileName, progress, duplicates,
                                                 imagesSeen, table, false);
  SetBufferCacheSize();
  frames_->StartAllOperations(true);
  const int32_t last = frames_->GetNumFrames() - 1;
  SetCurrentFrame(std::clamp(currentFrame_.load(), 0, std::max(last, 0)));
  return done;
}

// ------------------------------------------------------------ player thread

void ZoPlayer::SyncCall(const std::function<void()>& fn) {
  {
    std::lock_guard<std::mutex> lock(ctl_);
    ++syncPending_;
  }
  ctlCv_.notify_all();
  try {
    Synchronize(fn);
  } catch (...) {
    LogError("%s Exception in a callback: %s", QX_FUNC, qx::CurrentExceptionText().c_str());
  }
  std::lock_guard<std::mutex> lock(ctl_);
  --syncPending_;
}

void ZoPlayer::SyncDocument(void (ZoPlayerDocument::*call)()) {
  if (!doc_) return;
  if (thread::IsMainThread()) {
    (doc_->*call)();
    return;
  }
  ZoPlayerDocument* doc = doc_;
  const std::function<void()> fn = [doc, call] { (doc->*call)(); };
  SyncCall(fn);
}

void ZoPlayer::Execute() {
  LogThreadName("PlayerThread");
  while (!Terminated()) {
    bool cancelled = false;
    {
      std::unique_lock<std::mutex> lock(ctl_);
      ctlCv_.wait(lock, [&] { return playEvent_ || Terminated(); });
      if (Terminated()) break;
      if (!playing_.load()) {
        // Woken by a stop of a play that had not begun yet.
        playEvent_ = false;
        stoppedEvent_ = true;
        ctlCv_.notify_all();
        cancelled = true;
      } else {
        inPlay_ = true;
      }
    }
    if (cancelled) {
      // The document still hears that its play ended.
      SyncDocument(&ZoPlayerDocument::StopAllSounds);
      SyncDocument(&ZoPlayerDocument::PlayerCallbackStop);
      continue;
    }
    PlayOnce(QX_FUNC);
  }
  {
    std::lock_guard<std::mutex> lock(ctl_);
    inPlay_ = false;
    stoppedEvent_ = true;
    ctlCv_.notify_all();
  }
  LogInfo("%s Exit", QX_FUNC);
}

void ZoPlayer::PlayOnce(const char* fn) {
  FrameCallback callback;
  {
    std::lock_guard<std::mutex> lock(ctl_);
    callback = callback_;
  }
  LogInfo("%s Start playing from frame %d", fn, currentFrame_.load());
  cache_->StopCache();
  const int32_t count = frames_->GetNumFrames();
  frameCount_.store(count);
  baseFrame_ = currentFrame_.load();
  baseTime_ = timer_->GetTime();
  drawPauseImage_.store(false);
  drawClippingRect_.store(false);
  redraw_.store(true);
  SyncDocument(&ZoPlayerDocument::StartAllSounds);

  while (!Terminated() && playing_.load() && currentFrame_.load() < count) {
    const int32_t cur = currentFrame_.load();
    Publish(frames_->SelectFrame(cur, true));
    if (doc_) doc_->nCurrentFrame.store(cur);
    frames_->SetCurrentFrame(cur);
    InvalidatePanel(false);
    if (callback) SyncCall([&] { callback(cur, count); });
    currentFrame_.store(cur + 1);
    // Every deadline counts from the base: a late frame shortens the next
    // waits instead of moving the schedule, and no frame is skipped.
    const int64_t d = msPerFrame_.load();
    const int64_t now = timer_->GetTime();
    int64_t due = baseTime_ + int64_t(cur + 1 - baseFrame_) * d - now;
    // A sound being heard may hold the next frame back by at most one frame
    // (a device's output starts late by its latency), never more: the
    // schedule stays the movie's own, so no latency or slip of a sound
    // device can slow the movie down.
    if (const int64_t heard = doc_ ? doc_->SoundClockMs() : -1; heard >= 0) {
      const int64_t bySound = int64_t(cur + 1) * d - heard;
      if (bySound > due) due = std::min(bySound, due + d);
    }
    timer_->Wait(static_cast<int>(std::clamp<int64_t>(due, INT_MIN, INT_MAX)));
    if (paused_.load() && playing_.load()) {
      LogInfo("%s bPaused on frame %d", fn, currentFrame_.load());
      SyncDocument(&ZoPlayerDocument::PauseAllSounds);
      {
        std::unique_lock<std::mutex> lock(ctl_);
        ctlCv_.wait(lock, [&] { return playEvent_ || Terminated(); });
      }
      LogInfo("%s Resumed after bPaused", fn);
      if (!playing_.load()) currentFrame_.fetch_sub(1);  // back to the frame on the screen
      drawPauseImage_.store(false);
      baseFrame_ = currentFrame_.load();
      baseTime_ = timer_->GetTime();
      SyncDocument(&ZoPlayerDocument::ResumeAllSounds);
    }
  }

  LogInfo("%s Stop playing on frame %d", fn, currentFrame_.load());
  // The cache goes on before a waiting stop is released: an edit made right
  // after it (or from the end-of-play callback) then brackets a cache that
  // no stop of ours holds, so its new choice of key frames is made.
  cache_->StartCache(-1);
  {
    // The play flag and the play event are cleared before the stopped
    // event is set, all at once: a StartPlay from here on is never lost.
    std::lock_guard<std::mutex> lock(ctl_);
    if (count > 0 && currentFrame_.load() >= count) currentFrame_.store(count - 1);
    drawPauseImage_.store(false);
    playEvent_ = false;
    playing_.store(false);
    paused_.store(false);
    inPlay_ = false;
    stoppedEvent_ = true;
    ctlCv_.notify_all();
  }
  SyncDocument(&ZoPlayerDocument::StopAllSounds);
  SyncDocument(&ZoPlayerDocument::PlayerCallbackStop);
}

}  // namespace qx::engine
