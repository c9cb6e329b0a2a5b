#include "engine/playback/zobuffermanager.h"

#include "diagnostics/log.h"
#include "engine/frames/zodrawitem.h"
#include "engine/frames/zoframemanager.h"
#include "engine/movie/zomovie.h"
#include "engine/render/zoframerenderer.h"
#include "platform/gdi/image32.h"

namespace qx::engine {

namespace {
// Marks an item whose owner field the buffer holds while it takes the item
// back from its frame; the cache does not adopt an item in this state.
const char kReclaiming = 0;
}  // namespace

ZoDrawItem* NewDrawItem(const void* owner, int w, int h) {
  auto* item = new ZoDrawItem;
  item->owner.store(owner, std::memory_order_release);
  // No fill: the renderer covers the whole surface before it is shown.
  if (w > 0 && h > 0) (void)item->surface.Create(w, h, false);
  return item;
}

bool DrawItemReady(const ZoDrawItem* item, int w, int h) {
  return item && !item->surface.empty() && item->surface.width() == w &&
         item->surface.height() == h && !item->surface.bottomUp();
}

void FreeDrawItem(ZoDrawItem* item) { delete item; }

ZoBufferManager::ZoBufferManager(ZoMovie* movie, ZoFrameRenderer* renderer, ZoFrameManager* frames)
    : ZoDrawingThread("BufferThread", {"Exit, bStopped = false", false}),
      movie_(movie),
      renderer_(renderer),
      frames_(frames) {
  SetPriority(thread::Priority::Higher);
  Start();
}

ZoBufferManager::~ZoBufferManager() {
  StopBuffer();
  {
    std::lock_guard<std::mutex> lock(mu_);
    FreeItemsLocked();
  }
  EndThread();
}

void ZoBufferManager::FreeItemsLocked() {
  for (Slot& s : ring_) {
    if (!s.item) continue;
    if (s.item->owner.load(std::memory_order_acquire) == Self()) {
      // A record still showing the picture forgets it first.
      if (s.frame >= 0)
        if (ZOFRAME_INFO* p = frames_->GetFrame(s.frame); p && p->DrawItem() == s.item)
          p->ClearDrawItem();
      if (s.needsGrace && peer_) peer_->WaitPassed(s.graceMark);
      frames_->Shown().Retire(s.item);  // the player may still paint it
    }
    s.item = nullptr;
  }
  for (auto& q : quarantine_) {
    if (peer_) peer_->WaitPassed(q.second);
    frames_->Shown().Retire(q.first);
  }
  quarantine_.clear();
  ring_.clear();
  capacity_ = read_ = write_ = 0;
}

void ZoBufferManager::Init() {
  StopBuffer();
  std::lock_guard<std::mutex> lock(mu_);
  FreeItemsLocked();
  // Give the stop back without waking the thread: there is nothing to buffer.
  GiveBackStopLocked();
}

void ZoBufferManager::SetBufferSize(int n) {
  if (n < 0) n = 0;
  LogInfo("%s nBufferSize changed to %d", QX_FUNC, n);
  TPoint size = movie_ ? movie_->GetScreenSize() : TPoint{};
  Init();
  StopBuffer();
  std::lock_guard<std::mutex> lock(mu_);
  screenW_ = size.x;
  screenH_ = size.y;
  capacity_ = n;
  ring_.assign(static_cast<size_t>(n), Slot{});
  for (Slot& s : ring_) {
    s.item = NewDrawItem(Self(), screenW_, screenH_);
    if (!DrawItemReady(s.item, screenW_, screenH_))
      LogError("%s Failed creating surface %dx%d", QX_FUNC, screenW_,
               screenH_);
  }
  read_ = write_ = 0;
  GiveBackStopLocked();
}

int ZoBufferManager::GetBufferSize() const {
  std::lock_guard<std::mutex> lock(mu_);
  return capacity_;
}

void ZoBufferManager::StopBuffer() {
  // Also waits for a frame request rendering on its own thread.
  std::lock_guard<std::mutex> seek(seekMu_);
  std::unique_lock<std::mutex> lock(mu_);
  StopLocked(lock, QX_FUNC);
}

bool ZoBufferManager::StartBuffer(int32_t frame, bool force) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!ReleaseStopLocked(QX_FUNC)) return false;
  endFrame_ = frames_->GetNumFrames();
  if (frame != -1) {
    nextFrame_ = frame;
    asked_ = true;
  }
  if (!FullLocked() || (force && capacity_ > 1)) {
    WakeLocked();
    return true;
  }
  return false;
}

int ZoBufferManager::FindKeptLocked(int32_t frame, const ZoDrawItem* item) const {
  if (capacity_ <= 0) return -1;
  for (int i = read_; i != write_; i = Next(i))
    if (ring_[i].frame == frame && (!item || ring_[i].item == item)) return i;
  return -1;
}

void ZoBufferManager::MoveToReadLocked(int s) {
  Slot moved = ring_[s];
  for (int i = s; i != read_; i = Prev(i)) ring_[i] = ring_[Prev(i)];
  ring_[read_] = moved;
}

void ZoBufferManager::DetachSlotLocked(int s) {
  Slot& sl = ring_[s];
  if (sl.frame < 0 || !sl.item) {
    sl.frame = -1;
    return;
  }
  ZoDrawItem* x = sl.item;
  const int32_t g = sl.frame;
  sl.frame = -1;
  // Win the item from a cache that may be adopting it right now.
  if (!x->ChangeOwner(Self(), &kReclaiming)) {
    sl.item = nullptr;  // the cache owns it: this slot gets a new one
    sl.needsGrace = false;
    return;
  }
  ZOFRAME_INFO* p = frames_->GetFrame(g);
  if (p && p->DrawItem() == x) {
    ZoDrawItem* expected = x;
    p->pDrawItem.compare_exchange_strong(expected, nullptr, std::memory_order_seq_cst);
  }
  x->owner.store(Self(), std::memory_order_release);
  sl.needsGrace = true;
  sl.graceMark = PeerMark();
}

bool ZoBufferManager::PrepareSlotLocked(int s) {
  Slot& sl = ring_[s];
  ZoShownPictures& shown = frames_->Shown();
  if (sl.item && sl.item->owner.load(std::memory_order_acquire) != Self()) {
    sl.item = nullptr;  // handed over or adopted: not ours to render into
    sl.needsGrace = false;
  }
  if (sl.item && shown.IsShown(sl.item)) {
    // The player paints it: it goes when the player lets it go.
    shown.Retire(sl.item, sl.needsGrace ? peer_ : nullptr, sl.graceMark);
    sl.item = nullptr;
    sl.needsGrace = false;
  }
  if (sl.item && sl.needsGrace && !PeerPassed(sl.graceMark)) {
    // The cache thread may be reading it: set it aside and take one that
    // has been set aside long enough, or a new one.
    ZoDrawItem* spare = nullptr;
    // (Nothing set aside is shown: it was not when set aside, and off its
    // frame it cannot be held again.)
    for (size_t i = 0; i < quarantine_.size(); ++i)
      if (PeerPassed(quarantine_[i].second)) {
        spare = quarantine_[i].first;
        quarantine_.erase(quarantine_.begin() + static_cast<long>(i));
        break;
      }
    if (!spare && quarantine_.size() >= 4) {
      // Bound the pictures set aside: wait for the oldest.
      peer_->WaitPassed(quarantine_.front().second);
      spare = quarantine_.front().first;
      quarantine_.erase(quarantine_.begin());
    }
    quarantine_.emplace_back(sl.item, sl.graceMark);
    sl.item = spare;
  }
  sl.needsGrace = false;
  if (!sl.item) sl.item = NewDrawItem(Self(), screenW_, screenH_);
  if (!DrawItemReady(sl.item, screenW_, screenH_))
    (void)sl.item->surface.Create(screenW_, screenH_, false);
  return DrawItemReady(sl.item, screenW_, screenH_);
}

ZoBufferManager::Rendered ZoBufferManager::RenderAtWriteLocked(std::unique_lock<std::mutex>& lock,
                                                                int32_t f, ZOFRAME_INFO* p) {
  const int slot = write_;
  if (!PrepareSlotLocked(slot)) return Rendered::kFailed;
  ZoDrawItem* item = ring_[slot].item;
  ring_[slot].frame = f;
  lock.unlock();
  {
    ZoRenderPassScope pass(pass_);
    renderer_->DrawFrame(item->surface, &item->cursor, &item->hotX, &item->hotY, f, false);
  }
  lock.lock();
  ++rendered_;
  if (!DrawItemReady(item, screenW_, screenH_)) {
    ring_[slot].frame = -1;
    return Rendered::kFailed;
  }
  if (!p->AttachDrawItem(item)) {
    ring_[slot].frame = -1;
    return Rendered::kTaken;
  }
  write_ = Next(write_);
  DetachSlotLocked(write_);
  return Rendered::kDone;
}

bool ZoBufferManager::MakeSpareLocked(std::unique_lock<std::mutex>& lock) {
  bool missing = false;
  for (const Slot& sl : ring_) missing |= !sl.item;
  if (!missing) return false;
  const int w = screenW_, h = screenH_;
  lock.unlock();
  ZoDrawItem* item = NewDrawItem(Self(), w, h);
  // Written once here, so that the pages are the process's before a frame
  // request renders into them.
  if (DrawItemReady(item, w, h)) item->surface.Fill(0xFF000000u);
  lock.lock();
  for (Slot& sl : ring_)
    if (!sl.item) {
      sl.item = item;
      sl.needsGrace = false;
      return true;
    }
  FreeDrawItem(item);  // nobody has seen it
  return true;
}

void ZoBufferManager::Execute() { RunSteps(QX_FUNC); }

void ZoBufferManager::Step(const char* fn) {
  std::unique_lock<std::mutex> lock(mu_);
  if (StoppedLocked()) {
    if (!RestLocked(lock)) return;
    LogInfo("%s Restart buffering after bStopped", fn);
    if (capacity_ > 1 && FullLocked()) {
      LogInfo("%s Buffer full", fn);
      LogInfo("%s bWriteToEnd=%d", fn, writeToEnd_ ? 1 : 0);
      if (writeToEnd_) {
        write_ = Prev(write_);  // drop the newest
        DetachSlotLocked(write_);
      } else {
        read_ = Next(read_);  // drop the oldest; its slot is taken back when reached
      }
    }
    writeToEnd_ = false;
  }

  int32_t f = nextFrame_;
  ZOFRAME_INFO* p = frames_->GetFrame(f);
  if (!p) {
    LogError("%s frame_info=NULL of %d, stop buffering", fn, f);
    StopSelfLocked();
    return;
  }
  if (p->IsDummy()) {
    // A dummy shows its real frame's picture: buffer that one once.
    int32_t r = frames_->FindRealFrame(f, false);
    if (r >= 0 && FindKeptLocked(r, nullptr) < 0) {
      f = r;
      p = frames_->GetFrame(r);
    } else {
      f = -1;
    }
  }
  if (f != -1 && p) {
    ZoDrawItem* current = p->DrawItem();
    if (!current) {
      if (FullLocked() || (holdAhead_ && !asked_)) {
        if (!holdAhead_ && MakeSpareLocked(lock)) return;  // look again: one at a time
        StopSelfLocked();
        return;
      }
      LogInfo("%s Bufferring frame %d", fn, f);
      switch (RenderAtWriteLocked(lock, f, p)) {
        case Rendered::kFailed:
          // Never hand out a picture that could not be made.
          LogError("%s Failed creating surface for frame %d, stop buffering", fn, f);
          StopSelfLocked();
          return;
        case Rendered::kTaken:
          LogWarning("%s While bufferring frame %d it was buffered by another component", fn, f);
          break;
        case Rendered::kDone:
          LogInfo("%s Saving bufferred frame %d to buffer", fn, f);
          asked_ = false;
          break;
      }
    } else if (current->owner.load(std::memory_order_acquire) == Self()) {
      LogInfo("%s Frame %d already buffered, stop buffering", fn, f);
      StopSelfLocked();
      return;
    }
  }

  if (f == -1) {
    int32_t n = frames_->FindRealFrame(nextFrame_, true);
    if (n < 0) {
      LogInfo("%s Reached end of the movie, buffering from the begin", fn);
      n = 0;
    }
    nextFrame_ = n;
  } else {
    ++nextFrame_;
  }
  if (nextFrame_ >= endFrame_) {
    LogInfo("%s Reached end of the movie, buffering from the begin", fn);
    nextFrame_ = 0;
  }
}

ZoDrawItem* ZoBufferManager::GetFrameDrawItem(int32_t frame, bool playing) {
  LogInfo("%s frame %d", QX_FUNC, frame);
  const int32_t b = frames_->FindRealFrame(frame, false);
  ZOFRAME_INFO* p = b >= 0 ? frames_->GetFrame(b) : nullptr;
  if (!p) {
    LogWarning("%s Exit with NULL", QX_FUNC);
    return nullptr;
  }
  // Our own picture outside the kept part of the ring is about to be
  // reused: it is rendered again rather than shown.
  auto needsBuffering = [&] {
    ZoDrawItem* x = p->DrawItem();
    return !x || (x->owner.load(std::memory_order_acquire) == Self() && FindKeptLocked(b, x) < 0);
  };
  bool need;
  {
    std::lock_guard<std::mutex> lock(mu_);
    need = needsBuffering();
  }
  if (need) {
    LogInfo("%s frame_info->DrawItem=NULL of frame %d, need to buffer frame", QX_FUNC, b);
    // The frame is rendered here rather than by the thread: a seek waits for
    // no thread to wake. The thread, stopped meanwhile, fills the ring from
    // the next frame on once the picture is attached.
    std::lock_guard<std::mutex> seek(seekMu_);
    std::unique_lock<std::mutex> lock(mu_);
    StopLocked(lock, QX_FUNC);
    if (needsBuffering()) {
      // Take a stale picture of this frame back so that it is rendered anew
      // (from b's record, which is the one showing it).
      if (ZoDrawItem* x = p->DrawItem())
        for (int i = 0; i < capacity_; ++i)
          if (ring_[i].item == x) {
            ring_[i].frame = b;
            DetachSlotLocked(i);
          }
      // Only while nobody else holds the thread stopped: a stop keeps the
      // frames as they are (an edit, a rebuild, a resize).
      if (SoleStopLocked() && capacity_ > 1 && !p->DrawItem()) {
        if (FullLocked()) {
          if (!playing) {
            write_ = Prev(write_);  // drop the newest
            DetachSlotLocked(write_);
          } else {
            read_ = Next(read_);  // drop the oldest; its slot is taken back when reached
          }
        }
        LogInfo("%s Bufferring frame %d", QX_FUNC, b);
        switch (RenderAtWriteLocked(lock, b, p)) {
          case Rendered::kFailed:
            LogError("%s Failed creating surface for frame %d", QX_FUNC, b);
            break;
          case Rendered::kTaken:
            LogWarning("%s While bufferring frame %d it was buffered by another component", QX_FUNC, b);
            break;
          case Rendered::kDone:
            asked_ = false;
            break;
        }
        nextFrame_ = b + 1 < frames_->GetNumFrames() ? b + 1 : 0;
      }
    }
    writeToEnd_ = false;
    endFrame_ = frames_->GetNumFrames();
    if (ReleaseStopLocked(QX_FUNC) && !FullLocked()) WakeLocked();
  }

  ZoDrawItem* item = p->DrawItem();
  if (!item) {
    LogWarning("%s Exit with NULL", QX_FUNC);
    return nullptr;
  }
  if (item->owner.load(std::memory_order_acquire) != Self()) {
    LogInfo("%s Exit, surface owned by another component", QX_FUNC);
    return item;
  }
  std::lock_guard<std::mutex> lock(mu_);
  int s = FindKeptLocked(b, item);
  if (s < 0) {
    LogWarning("%s Exit with NULL", QX_FUNC);
    return nullptr;
  }
  if (!playing) {
    MoveToReadLocked(s);
  } else if (s != read_) {
    read_ = s;  // frees every slot before it
    if (ReleasedLocked() && !FullLocked()) WakeLocked();
  }
  return ring_[read_].item;
}

void ZoBufferManager::ReleaseFrame(int32_t frame) {
  ZOFRAME_INFO* p = frames_->GetFrame(frame);
  ZoDrawItem* x = p ? p->DrawItem() : nullptr;
  if (p) p->ClearDrawItem();
  std::lock_guard<std::mutex> lock(mu_);
  int s = FindKeptLocked(frame, x);
  if (s >= 0) {
    MoveToReadLocked(s);
    ring_[read_].frame = -1;
    ring_[read_].needsGrace = true;
    ring_[read_].graceMark = PeerMark();
    read_ = Next(read_);
    return;
  }
  for (Slot& sl : ring_)
    if (x && sl.item == x) {
      sl.needsGrace = true;
      sl.graceMark = PeerMark();
    }
}

void ZoBufferManager::HoldAhead() {
  std::lock_guard<std::mutex> lock(mu_);
  holdAhead_ = true;
}

void ZoBufferManager::ReleaseHold() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!holdAhead_) return;
  holdAhead_ = false;
  // Woken as a start would wake it: a full ring stays as it is.
  if (ReleasedLocked() && !FullLocked()) WakeLocked();
}

std::vector<int32_t> ZoBufferManager::KeptFrames() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<int32_t> out;
  if (capacity_ <= 0) return out;
  for (int i = read_; i != write_; i = Next(i)) out.push_back(ring_[i].frame);
  return out;
}

uint64_t ZoBufferManager::RenderedFrames() const {
  std::lock_guard<std::mutex> lock(mu_);
  return rendered_;
}

}  // namespace qx::engine
