#include "engine/playback/zocachemanager.h"

#include <thread>

#include "diagnostics/log.h"
#include "engine/frames/zodrawitem.h"
#include "engine/frames/zoframemanager.h"
#include "engine/movie/zomovie.h"
#include "engine/playback/zobuffermanager.h"
#include "engine/render/zoframerenderer.h"

namespace qx::engine {

ZoCacheManager::ZoCacheManager(ZoMovie* movie, ZoFrameRenderer* renderer, ZoFrameManager* frames)
    : ZoDrawingThread("CacheThread", "ZoCacheManager::Execute",
                      {"ZoCacheManager::StopCache", "ZoCacheManager::StartCache",
                       "Exit, bStopped=false", true}),
      movie_(movie),
      renderer_(renderer),
      frames_(frames) {
  SetPriority(thread::Priority::Idle);
  Start();
}

ZoCacheManager::~ZoCacheManager() {
  StopCache();
  {
    std::lock_guard<std::mutex> lock(mu_);
    FreeItemsLocked();
  }
  EndThread();
}

void ZoCacheManager::SetBuffer(ZoBufferManager* buffer, const ZoRenderPass* bufferPass) {
  buffer_ = buffer;
  bufferOwner_ = buffer ? buffer->Self() : nullptr;
  peer_ = bufferPass;
}

bool ZoCacheManager::Adopt(ZoDrawItem* item) {
  const void* o = item->owner.load(std::memory_order_acquire);
  if (o == Self()) return true;
  if (!Adoptable(o) || !item->ChangeOwner(o, Self())) return false;
  // From here on the item is the cache's alone.
  if (buffer_) buffer_->ForgetItem(item);
  return true;
}

void ZoCacheManager::FreeSlotItem(Slot& s) {
  if (s.item && s.item->owner.load(std::memory_order_acquire) == Self()) {
    if (s.needsGrace && peer_) peer_->WaitPassed(s.graceMark);
    frames_->Shown().Retire(s.item);  // the player may still paint it
  }
  s.item = nullptr;
  s.needsGrace = false;
}

void ZoCacheManager::FreeItemsLocked() {
  for (int i = 0; i < static_cast<int>(slots_.size()); ++i) {
    Slot& s = slots_[i];
    if (i < cacheLength_ && s.frame >= 0 && s.item)
      if (ZOFRAME_INFO* p = frames_->GetFrame(s.frame); p && p->DrawItem() == s.item) {
        p->ClearDrawItem();
        s.needsGrace = true;
        s.graceMark = peer_ ? peer_->Mark() : 0;
      }
    FreeSlotItem(s);
  }
  slots_.clear();
  cacheSize_ = cacheLength_ = cacheCapacity_ = 0;
}

void ZoCacheManager::Init() {
  StopCache();
  std::lock_guard<std::mutex> lock(mu_);
  FreeItemsLocked();
  GiveBackStopLocked();
}

void ZoCacheManager::SetCacheSize(int n) {
  if (n < 0) n = 0;
  LogInfo("%s nCacheSize changed to %d", "ZoCacheManager::SetCacheSize", n);
  TPoint size = movie_ ? movie_->GetScreenSize() : TPoint{};
  Init();
  std::lock_guard<std::mutex> lock(mu_);
  screenW_ = size.x;
  screenH_ = size.y;
  cacheSize_ = n;
  slots_.assign(static_cast<size_t>(n), Slot{});
}

int ZoCacheManager::GetCacheSize() const {
  std::lock_guard<std::mutex> lock(mu_);
  return cacheSize_;
}

void ZoCacheManager::StopCache() {
  std::unique_lock<std::mutex> lock(mu_);
  StopLocked(lock);
}

void ZoCacheManager::StartCache(int32_t frame) {
  std::unique_lock<std::mutex> lock(mu_);
  if (!ReleaseStopLocked()) return;
  if (frame != -1) {
    // The thread is stopped: the distribution runs here. Nobody may stop
    // or start the cache meanwhile without being seen.
    int32_t first = 0;
    const bool released = WithStopHeld(lock, [&] { first = DistributeKeyFrames(frame); });
    if (first < curFrame_) curFrame_ = first;
    if (!released) return;
  }
  WakeLocked();
}

void ZoCacheManager::ReleaseFrameLocked(int32_t frame) {
  if (ZOFRAME_INFO* p = frames_->GetFrame(frame)) p->ClearDrawItem();
  for (int s = 0; s < cacheLength_; ++s) {
    if (slots_[s].frame != frame) continue;
    Slot taken = slots_[s];
    for (int i = s; i + 1 < cacheLength_; ++i) slots_[i] = slots_[i + 1];
    taken.frame = -1;
    taken.needsGrace = true;  // the buffer thread may be reading it
    taken.graceMark = peer_ ? peer_->Mark() : 0;
    slots_[cacheLength_ - 1] = taken;
    --cacheLength_;
    return;
  }
}

void ZoCacheManager::ReleaseFrame(int32_t frame) {
  std::lock_guard<std::mutex> lock(mu_);
  ReleaseFrameLocked(frame);
}

int32_t ZoCacheManager::DistributeKeyFrames(int32_t from) {
  static const char* const kFn = "ZoCacheManager::DistributeKeyFrames";
  LogInfo("%s from_frame=%d", kFn, from);
  std::lock_guard<std::mutex> lock(mu_);
  const int32_t n = frames_->GetNumFrames();
  if (from < 0) from = 0;
  int64_t total = 0;
  for (int32_t f = from; f < n; ++f) {
    ZOFRAME_INFO* p = frames_->GetFrame(f);
    if (p->bKeyFrame.load(std::memory_order_acquire)) {
      ZoDrawItem* x = p->DrawItem();
      if (x && x->owner.load(std::memory_order_acquire) == Self()) ReleaseFrameLocked(f);
      p->bKeyFrame.store(0, std::memory_order_release);
    }
    total += p->nComplexity;
  }
  int capacity = 0;
  int32_t last = 0;
  for (int32_t f = 0; f < from && f < n; ++f)
    if (frames_->GetFrame(f)->bKeyFrame.load(std::memory_order_acquire)) {
      ++capacity;
      last = f;
    }
  const int64_t parts = int64_t(cacheSize_) - capacity + 1;
  const int64_t step = parts > 0 ? total / parts : 0;
  int64_t acc = 0;
  int32_t first = -1;
  for (int32_t j = last + 1; j < n && capacity < cacheSize_ && step > 0; ++j) {
    ZOFRAME_INFO* p = frames_->GetFrame(j);
    acc += p->nComplexity;
    if (acc >= step && p->bHasDrawing) {
      if (first < 0) first = j;
      acc -= step;
      p->bKeyFrame.store(1, std::memory_order_release);
      ++capacity;
    }
  }
  if (first < 0) first = last + 1;
  if (capacity < cacheLength_)
    LogWarning("%s Rare case, CacheCapacity(%d) < CacheLength(%d)", kFn, capacity, cacheLength_);
  cacheCapacity_ = capacity;
  LogInfo("%s Exit with result=%d", kFn, first);
  return first;
}

void ZoCacheManager::Step() {
  static const char* const kFn = "ZoCacheManager::Execute";
  std::unique_lock<std::mutex> lock(mu_);
  if (StoppedLocked()) {
    if (!RestLocked(lock)) return;
    LogInfo("%s Restart caching after bStopped", kFn);
    const int32_t n = frames_->GetNumFrames();
    if (curFrame_ >= n) {
      LogInfo("%s CurFrame(%d) >= nFrames(%d), stop caching", kFn, curFrame_, n);
      StopSelfLocked();
      return;
    }
  }
  if (hold_) {
    StopSelfLocked();
    return;
  }
  if (cacheLength_ >= cacheCapacity_) {
    LogInfo("%s CacheLength(%d) >= CacheCapacity(%d), stop caching", kFn, cacheLength_,
            cacheCapacity_);
    StopSelfLocked();
    return;
  }
  // The slots, their length and the current frame change only here and
  // while the thread rests, so they hold across the unlocked parts below.
  const int32_t frame = curFrame_;
  ZOFRAME_INFO* p = frames_->GetFrame(frame);
  if (!p) {
    LogError("%s frame_info=NULL of %d, stop caching", kFn, frame);
    StopSelfLocked();
    lock.unlock();
    std::this_thread::yield();
    return;
  }
  if (p->bKeyFrame.load(std::memory_order_acquire) && cacheLength_ < cacheSize_) {
    Slot& slot = slots_[cacheLength_];
    ZoDrawItem* x = p->DrawItem();
    if (!x) {
      LogInfo("%s Caching frame %d", kFn, frame);
      if (slot.item && slot.item->owner.load(std::memory_order_acquire) != Self()) {
        slot.item = nullptr;
        slot.needsGrace = false;
      }
      if (slot.item && frames_->Shown().IsShown(slot.item)) {
        // The player paints it: it goes when the player lets it go.
        frames_->Shown().Retire(slot.item, slot.needsGrace ? peer_ : nullptr, slot.graceMark);
        slot.item = nullptr;
        slot.needsGrace = false;
      }
      if (slot.item && slot.needsGrace && peer_) {
        // A spare the buffer thread may still be reading.
        uint64_t mark = slot.graceMark;
        lock.unlock();
        peer_->WaitPassed(mark);
        lock.lock();
      }
      slot.needsGrace = false;
      if (!slot.item) slot.item = NewDrawItem(Self(), screenW_, screenH_);
      if (!DrawItemReady(slot.item, screenW_, screenH_))
        (void)slot.item->surface.Create(screenW_, screenH_, false);
      ZoDrawItem* item = slot.item;
      slot.frame = frame;
      lock.unlock();
      {
        ZoRenderPassScope pass(pass_);
        if (DrawItemReady(item, screenW_, screenH_))
          renderer_->DrawFrame(item->surface, &item->cursor, &item->hotX, &item->hotY, frame, true);
      }
      lock.lock();
      ++rendered_;
      Slot& s = slots_[cacheLength_];
      if (!DrawItemReady(item, screenW_, screenH_)) {
        // Never keep a picture that could not be made.
        LogError("%s Failed creating surface for frame %d, stop caching", kFn, frame);
        s.frame = -1;
        StopSelfLocked();
        return;
      }
      if (!p->AttachDrawItem(item)) {
        LogWarning("%s While caching frame %d it was cached by another component", kFn, frame);
        FreeDrawItem(item);  // never attached: nobody else saw it
        s.item = nullptr;
        s.frame = -1;
        ZoDrawItem* winner = p->DrawItem();
        if (!winner || !Adopt(winner)) {
          lock.unlock();
          std::this_thread::yield();  // look at this frame again
          return;
        }
        s.item = winner;
        s.frame = frame;
      }
      ++cacheLength_;
    } else {
      if (x->owner.load(std::memory_order_acquire) != Self()) {
        if (!Adopt(x)) {
          lock.unlock();
          std::this_thread::yield();  // the buffer is taking it back: look again
          return;
        }
        LogInfo("%s Frame %d was cached by another component, owning the frame", kFn, frame);
        if (slot.item) {
          Slot spare = slot;
          slot.item = nullptr;
          lock.unlock();
          FreeSlotItem(spare);
          lock.lock();
        }
        Slot& s = slots_[cacheLength_];
        s.item = x;
        s.frame = frame;
        s.needsGrace = false;
        ++cacheLength_;
      }
    }
  }
  ++curFrame_;
  if (curFrame_ >= frames_->GetNumFrames()) {
    LogInfo("%s Reached end of the movie, stop caching", kFn);
    StopSelfLocked();
  }
  lock.unlock();
  std::this_thread::yield();
}

void ZoCacheManager::HoldAhead() {
  std::lock_guard<std::mutex> lock(mu_);
  hold_ = true;
}

void ZoCacheManager::ReleaseHold() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!hold_) return;
  hold_ = false;
  if (ReleasedLocked()) WakeLocked();
}

std::vector<int32_t> ZoCacheManager::CachedFrames() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<int32_t> out;
  for (int i = 0; i < cacheLength_; ++i) out.push_back(slots_[i].frame);
  return out;
}

int ZoCacheManager::CacheCapacity() const {
  std::lock_guard<std::mutex> lock(mu_);
  return cacheCapacity_;
}

int32_t ZoCacheManager::CurrentFrame() const {
  std::lock_guard<std::mutex> lock(mu_);
  return curFrame_;
}

uint64_t ZoCacheManager::RenderedFrames() const {
  std::lock_guard<std::mutex> lock(mu_);
  return rendered_;
}

}  // namespace qx::engine
