/*
 * Renders the frames marked as key frames on an idle-priority thread, compresses each into zstd
 * tiles and keeps them, so that a seek can restore a full screen from a nearby key frame instead
 * of walking from the start. DistributeKeyFrames marks the frames, spacing them by the accumulated
 * cost of the walk to them. Step then advances curFrame_ one frame at a time. For each marked
 * frame it renders into a scratch item and packs the result against the previous picture, so
 * unchanged tiles are shared between key frames. DrawKeyFrame unpacks a kept picture on the
 * caller's thread. Slots, counters and budgets are guarded by mu_, which is released while a frame
 * renders or packs.
 */
#include "engine/playback/zocachemanager.h"

#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>

#include "diagnostics/log.h"
#include "engine/format/actions.h"
#include "engine/frames/zodrawitem.h"
#include "engine/frames/zoframemanager.h"
#include "engine/movie/zomovie.h"
#include "engine/playback/zobuffermanager.h"
#include "engine/render/zoframerenderer.h"

namespace qx::engine {

namespace {
// Screen pictures shrink 20 to 40 times at zstd's fastest levels and come
// back in 2 to 8 ms at 1080p (docs/performance.md, picture codecs).
constexpr int kPackLevel = -1;
// Key frames cached before their pictures' size decides how many fit: the
// first after a full-screen change shares nothing with the one before.
constexpr int kSizingSample = 16;
// Threads that decompress a picture together.
constexpr int kUnpackThreads = 4;

// The frame starts from a full-screen image of its own, as the renderer's
// walk back does: the walk to it costs no more than a key frame's.
bool StartsFromFullImage(ZoFrameManager* frames, const ZOFRAME_INFO& f, int sw, int sh) {
  // A dummy, or a frame without an image change, never counts. For a real one, any screen-image
  // action at (0,0) with exactly the screen's width and height qualifies it.
  if (f.IsDummy() || !f.HasFlag(FRAME_IMAGE_CHANGE)) return false;
  for (int32_t a = f.nFirstAction; a < f.nEndAction; ++a) {
    const ActionRecord* rec = frames->GetAction(a);
    using S = act::ScreenImage;
    if (rec && rec->Type() == kScreenImage && rec->Get(S::Width) == sw && rec->Get(S::Height) == sh &&
        rec->Get(S::X) == 0 && rec->Get(S::Y) == 0)
      return true;
  }
  return false;
}
}  // namespace

ZoCacheManager::ZoCacheManager(ZoMovie* movie, ZoFrameRenderer* renderer, ZoFrameManager* frames)
    : ZoDrawingThread("CacheThread", {"Exit, bStopped=false", true}),
      movie_(movie),
      renderer_(renderer),
      frames_(frames) {
  // Idle priority: caching runs only when nothing else wants the processor.
  SetPriority(thread::Priority::Idle);
  Start();
}

ZoCacheManager::~ZoCacheManager() {
  // The thread is stopped before the slots and scratch go, so no step is using them while they are
  // freed.
  StopCache();
  {
    std::lock_guard<std::mutex> lock(mu_);
    FreeItemsLocked();
    DropScratchLocked();
  }
  EndThread();
}

void ZoCacheManager::SetBuffer(ZoBufferManager*, const ZoRenderPass*) {}

int64_t ZoCacheManager::WalkCost(const ZOFRAME_INFO& f) {
  // Example: complexity 50 with 3 actions costs 50 + 3 * kActionCost. A dummy costs its complexity
  // alone.
  return f.nComplexity + (f.IsDummy() ? 0 : int64_t(f.NumActions()) * kActionCost);
}

void ZoCacheManager::DropScratchLocked() {
  // Never attached to a frame nor shown: nobody else reads it.
  if (scratch_) FreeDrawItem(scratch_);
  scratch_ = nullptr;
  // Clearing the previous picture as well means the next key frame is packed whole, with no shared
  // tiles.
  prevPicture_ = gdi::Image32();
  prevPacked_.reset();
  std::vector<char>().swap(packWork_);
}

void ZoCacheManager::FreeItemsLocked() {
  prevPacked_.reset();
  // The frames' bKeyFrame marks are left as they are; only the kept pictures and the counters go.
  slots_.clear();
  cacheSize_ = cacheLength_ = cacheCapacity_ = 0;
  cacheBytes_ = 0;
}

void ZoCacheManager::Init() {
  StopCache();
  std::lock_guard<std::mutex> lock(mu_);
  FreeItemsLocked();
  GiveBackStopLocked();
}

void ZoCacheManager::SetCacheSize(int n) {
  if (n < 0) n = 0;
  LogInfo("%s nCacheSize changed to %d", QX_FUNC, n);
  TPoint size = movie_ ? movie_->GetScreenSize() : TPoint{};
  // Init leaves the thread stopped-and-released with capacity 0. Nothing is cached until
  // StartCache distributes key frames over the new slots.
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

void ZoCacheManager::SetCacheMemory(uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  cacheMemory_ = bytes;
}

void ZoCacheManager::SetWalkBound(int64_t units) {
  std::lock_guard<std::mutex> lock(mu_);
  // A negative bound counts as 0. With 0, distribution spaces key frames by complexity alone.
  walkBound_ = std::max<int64_t>(units, 0);
}

void ZoCacheManager::StopCache() {
  std::unique_lock<std::mutex> lock(mu_);
  StopLocked(lock, QX_FUNC);
}

void ZoCacheManager::StartCache(int32_t frame) {
  std::unique_lock<std::mutex> lock(mu_);
  // A start that does not release the last stop returns without waking the thread.
  if (!ReleaseStopLocked(QX_FUNC)) return;
  if (frame != -1) {
    // The thread is stopped: the distribution runs here. Nobody may stop
    // or start the cache meanwhile without being seen.
    int32_t first = 0;
    // DistributeKeyFrames takes mu_ itself, so the lock must be dropped around the call.
    // WithStopHeld keeps the stop meanwhile, and the result tells whether the stop was still ours
    // to release afterwards.
    const bool released = WithStopHeld(lock, [&] { first = DistributeKeyFrames(frame); });
    // Moving curFrame_ back lets the thread revisit key frames newly marked before its position.
    if (first < curFrame_) curFrame_ = first;
    if (!released) return;
  }
  WakeLocked();
}

void ZoCacheManager::ReleaseFrameLocked(int32_t frame) {
  for (int s = 0; s < cacheLength_; ++s) {
    if (slots_[s].frame != frame) continue;
    if (slots_[s].picture) {
      // Once the last packed picture is released, the next key frame is packed whole rather than
      // sharing its tiles.
      if (prevPacked_ == slots_[s].picture) prevPacked_.reset();
      // Only the bytes this picture alone holds are subtracted; min keeps the total from wrapping
      // below zero.
      cacheBytes_ -= std::min(cacheBytes_, HeldBytes(*slots_[s].picture));
    }
    // Later slots shift down, so 0..cacheLength_-1 stays dense and in caching order.
    for (int i = s; i + 1 < cacheLength_; ++i) slots_[i] = std::move(slots_[i + 1]);
    slots_[cacheLength_ - 1] = Slot{};
    --cacheLength_;
    return;
  }
}

void ZoCacheManager::ReleaseFrame(int32_t frame) {
  std::lock_guard<std::mutex> lock(mu_);
  ReleaseFrameLocked(frame);
}

std::shared_ptr<const ZoCacheManager::Packed> ZoCacheManager::FindLocked(int32_t frame) const {
  for (int s = 0; s < cacheLength_; ++s)
    if (slots_[s].frame == frame) return slots_[s].picture;
  return nullptr;
}

bool ZoCacheManager::DrawKeyFrame(int32_t frame, gdi::Image32* target, gdi::Bitmap* cursor, int* hotX,
                                  int* hotY) {
  std::shared_ptr<const Packed> pic;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The shared_ptr copy keeps the picture alive while it unpacks, even if ReleaseFrame drops its
    // slot meanwhile.
    pic = FindLocked(frame);
  }
  if (!pic) return false;
  if (target) {
    // The target must be top-down and exactly the picture's size, because tiles are copied row by
    // row at the picture's width.
    if (target->width() != pic->width || target->height() != pic->height || target->bottomUp())
      return false;
    // The rows of tiles are shared out among a few threads: a seek waits
    // for the whole picture.
    const int across = (pic->width + kTileW - 1) / kTileW;
    const int down = (pic->height + kTileH - 1) / kTileH;
    auto unpackRows = [&](int from, int to) {
      ZSTD_DCtx* dctx = ZSTD_createDCtx();
      if (!dctx) return false;
      std::vector<uint32_t> tile(size_t(kTileW) * kTileH);
      bool good = true;
      for (int ty = from; good && ty < to; ++ty)
        for (int tx = 0; good && tx < across; ++tx) {
          const int x0 = tx * kTileW, y0 = ty * kTileH;
          const int tw = std::min(kTileW, pic->width - x0), th = std::min(kTileH, pic->height - y0);
          const Tile& in = *pic->tiles[size_t(ty) * size_t(across) + size_t(tx)];
          // Each tile must decompress to exactly tw * th pixels. Edge tiles are narrower or
          // shorter, so a mismatch marks the picture bad.
          const size_t got = ZSTD_decompressDCtx(dctx, tile.data(), tile.size() * 4, in.data(), in.size());
          good = !ZSTD_isError(got) && got == size_t(tw) * size_t(th) * 4;
          for (int y = 0; good && y < th; ++y)
            std::memcpy(target->bits() + size_t(y0 + y) * size_t(pic->width) + size_t(x0),
                        tile.data() + size_t(y) * size_t(tw), size_t(tw) * 4);
        }
      ZSTD_freeDCtx(dctx);
      return good;
    };
    // Example: with down = 9 tile rows, parts = clamp(2, 1, 4) = 2. A helper takes rows 4..8 and
    // this thread rows 0..3. With down < 8, parts is 1 and this thread unpacks everything.
    const int parts = std::clamp(down / 4, 1, kUnpackThreads);
    if (pic->tiles.size() != size_t(across) * size_t(down)) return false;
    std::vector<std::thread> helpers;
    // Parts start as good, so a part never given to a helper does not fail the result; this thread
    // covers it instead.
    std::vector<char> helped(size_t(parts), 1);
    int alone = parts;  // the first part this thread does itself
    for (int i = 1; i < parts; ++i) {
      try {
        helpers.emplace_back([&, i] { helped[size_t(i)] = unpackRows(down * i / parts, down * (i + 1) / parts); });
      } catch (const std::system_error&) {
        // Example: with parts = 3, if the thread for part 2 cannot start, alone = 2. This thread
        // then unpacks rows down*2/3 .. down after its own first part.
        alone = i;  // no thread to be had: the rest is done here
        break;
      }
    }
    bool ok = unpackRows(0, down / parts) && (alone == parts || unpackRows(down * alone / parts, down));
    // Helpers capture locals by reference, so all of them are joined before `helped` is read or
    // anything goes out of scope.
    for (auto& t : helpers) t.join();
    for (char h : helped) ok = ok && h;
    if (!ok) {
      LogError("%s frame %d does not decompress", QX_FUNC, frame);
      return false;
    }
  }
  if (cursor) {
    std::lock_guard<std::mutex> canvas(cursor->canvas);
    if (!cursor->Assign(pic->cursor)) LogWarning("%s no memory for the pointer of frame %d", QX_FUNC, frame);
    if (hotX) *hotX = pic->hotX;
    if (hotY) *hotY = pic->hotY;
  }
  return true;
}

std::shared_ptr<ZoCacheManager::Packed> ZoCacheManager::Pack(const gdi::Image32& surface,
                                                             const gdi::Image32* prevPicture,
                                                             const Packed* prev, std::vector<char>& work) {
  const int w = surface.width(), h = surface.height();
  // Sharing needs the previous picture's pixels as well as its tiles, and both must have this size
  // so the tile grids line up.
  if (prev && (!prevPicture || prev->width != w || prev->height != h || prevPicture->width() != w ||
               prevPicture->height() != h))
    prev = nullptr;
  auto p = std::make_shared<Packed>();
  p->width = w;
  p->height = h;
  const int across = (w + kTileW - 1) / kTileW, down = (h + kTileH - 1) / kTileH;
  p->tiles.reserve(size_t(across) * size_t(down));
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  if (!cctx) return nullptr;
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, kPackLevel);
  uint32_t tile[kTileW * kTileH];
  work.resize(ZSTD_compressBound(sizeof tile));
  bool ok = true;
  for (int ty = 0; ok && ty < down; ++ty)
    for (int tx = 0; ok && tx < across; ++tx) {
      const int x0 = tx * kTileW, y0 = ty * kTileH;
      const int tw = std::min(kTileW, w - x0), th = std::min(kTileH, h - y0);
      // A tile is reused only when every one of its rows is byte-equal to the same rows of the
      // previous picture.
      bool same = prev != nullptr;
      for (int y = 0; same && y < th; ++y)
        same = std::memcmp(surface.bits() + size_t(y0 + y) * size_t(w) + size_t(x0),
                           prevPicture->bits() + size_t(y0 + y) * size_t(w) + size_t(x0), size_t(tw) * 4) == 0;
      if (same) {
        // The grids match, so the next tile's index in the previous picture equals the count
        // packed so far.
        p->tiles.push_back(prev->tiles[p->tiles.size()]);
        continue;
      }
      for (int y = 0; y < th; ++y)
        std::memcpy(tile + size_t(y) * size_t(tw), surface.bits() + size_t(y0 + y) * size_t(w) + size_t(x0),
                    size_t(tw) * 4);
      const size_t n = ZSTD_compress2(cctx, work.data(), work.size(), tile, size_t(tw) * size_t(th) * 4);
      ok = !ZSTD_isError(n);
      if (ok) {
        p->tiles.push_back(std::make_shared<const Tile>(work.data(), work.data() + n));
        // newBytes counts only freshly compressed tiles. A frame that differs little adds little
        // to cacheBytes_.
        p->newBytes += n;
      }
    }
  ZSTD_freeCCtx(cctx);
  // A failed compression discards the whole picture; a half-packed one is never returned.
  return ok ? p : nullptr;
}

uint64_t ZoCacheManager::HeldBytes(const Packed& p) {
  // Tiles shared with another key frame are held by it too.
  uint64_t bytes = 0;
  for (const auto& t : p.tiles)
    if (t.use_count() == 1) bytes += t->size();
  return bytes;
}

int32_t ZoCacheManager::DistributeKeyFrames(int32_t from) {
  std::lock_guard<std::mutex> lock(mu_);
  return DistributeKeyFrames(from, MutexHeld{});
}

int32_t ZoCacheManager::DistributeKeyFrames(int32_t from, MutexHeld) {
  LogInfo("%s from_frame=%d", QX_FUNC, from);
  const int32_t n = frames_->GetNumFrames();
  if (from < 0) from = 0;
  int64_t total = 0;
  // Marks from `from` on are cleared and their pictures released. The whole remaining cost is
  // summed to be shared out again.
  for (int32_t f = from; f < n; ++f) {
    ZOFRAME_INFO* p = frames_->GetFrame(f);
    if (p->bKeyFrame.load(std::memory_order_acquire)) {
      ReleaseFrameLocked(f);
      p->bKeyFrame.store(0, std::memory_order_release);
    }
    total += walkBound_ > 0 ? WalkCost(*p) : p->nComplexity;
  }
  int capacity = 0;
  int32_t last = 0;
  // Key frames before `from` stay, and they already use up part of cacheSize_.
  for (int32_t f = 0; f < from && f < n; ++f)
    if (frames_->GetFrame(f)->bKeyFrame.load(std::memory_order_acquire)) {
      ++capacity;
      last = f;
    }
  const int64_t parts = int64_t(cacheSize_) - capacity + 1;
  // Example: cacheSize_ 4, no earlier key frames, total 500. That gives parts = 5 and step = 100,
  // so roughly every 100 units of cost one frame is marked, up to 4.
  int64_t step = parts > 0 ? total / parts : 0;
  // No more key frames than the walks need.
  if (step > 0 && walkBound_ > 0) step = std::max(step, walkBound_);
  const TPoint screen = movie_ ? movie_->GetScreenSize() : TPoint{};
  int64_t acc = 0;
  int32_t first = -1;
  for (int32_t j = last + 1; j < n && capacity < cacheSize_ && step > 0; ++j) {
    ZOFRAME_INFO* p = frames_->GetFrame(j);
    // A frame that begins with its own full-screen image needs no key frame before it. It restarts
    // the count and is not marked itself.
    if (walkBound_ > 0 && StartsFromFullImage(frames_, *p, screen.x, screen.y)) {
      acc = 0;  // a walk from here starts at the image
      continue;
    }
    acc += walkBound_ > 0 ? WalkCost(*p) : p->nComplexity;
    if (acc >= step && p->bHasDrawing) {
      if (first < 0) first = j;
      // Without a walk bound the excess carries over (acc 130 with step 100 leaves 30). With one,
      // counting restarts at the marked frame.
      acc = walkBound_ > 0 ? 0 : acc - step;
      p->bKeyFrame.store(1, std::memory_order_release);
      ++capacity;
    }
  }
  // With nothing marked, the thread resumes just after the last earlier key frame.
  if (first < 0) first = last + 1;
  if (capacity < cacheLength_)
    LogWarning("%s Rare case, CacheCapacity(%d) < CacheLength(%d)", QX_FUNC, capacity, cacheLength_);
  cacheCapacity_ = capacity;
  LogInfo("%s Exit with result=%d", QX_FUNC, first);
  return first;
}

void ZoCacheManager::Execute() { RunSteps(QX_FUNC); }

void ZoCacheManager::Step(const char* fn) {
  std::unique_lock<std::mutex> lock(mu_);
  if (StoppedLocked()) {
    // While stopped the step only rests. After a restart, a current frame beyond the movie stops
    // the thread again at once.
    if (!RestLocked(lock)) return;
    LogInfo("%s Restart caching after bStopped", fn);
    const int32_t n = frames_->GetNumFrames();
    if (curFrame_ >= n) {
      LogInfo("%s CurFrame(%d) >= nFrames(%d), stop caching", fn, curFrame_, n);
      StopSelfLocked();
      return;
    }
  }
  if (hold_) {
    StopSelfLocked();
    return;
  }
  if (cacheLength_ >= cacheCapacity_) {
    LogInfo("%s CacheLength(%d) >= CacheCapacity(%d), stop caching", fn, cacheLength_,
            cacheCapacity_);
    // The scratch picture and the previous packed one are freed when caching ends, so an idle
    // cache keeps only its slots.
    DropScratchLocked();
    StopSelfLocked();
    return;
  }
  // The slots, their length and the current frame change only here and
  // while the thread rests, so they hold across the unlocked parts below.
  const int32_t frame = curFrame_;
  ZOFRAME_INFO* p = frames_->GetFrame(frame);
  if (!p) {
    LogError("%s frame_info=NULL of %d, stop caching", fn, frame);
    StopSelfLocked();
    lock.unlock();
    std::this_thread::yield();
    return;
  }
  // A frame is cached only if marked, room remains and it is not already kept, so a restart at an
  // earlier frame does not repack it.
  if (p->bKeyFrame.load(std::memory_order_acquire) && cacheLength_ < cacheSize_ && !FindLocked(frame)) {
    if (cacheBytes_ >= cacheMemory_) {
      LogInfo("%s %llu bytes kept, the cache's memory is full, stop caching", fn,
              static_cast<unsigned long long>(cacheBytes_));
      DropScratchLocked();
      StopSelfLocked();
      return;
    }
    LogInfo("%s Caching frame %d", fn, frame);
    // The scratch item is owned by the cache itself and never attached to a frame, so it can be
    // rendered into without the buffer's hand-over rules.
    if (!scratch_) scratch_ = NewDrawItem(Self(), screenW_, screenH_);
    ZoDrawItem* item = scratch_;
    if (!DrawItemReady(item, screenW_, screenH_)) (void)item->surface.Create(screenW_, screenH_, false);
    const std::shared_ptr<const Packed> prev = prevPacked_;
    lock.unlock();
    std::shared_ptr<Packed> pic;
    if (DrawItemReady(item, screenW_, screenH_)) {
      {
        // The walk may start from one of the buffer's pictures.
        ZoRenderPassScope pass(pass_);
        renderer_->DrawFrame(item->surface, &item->cursor, &item->hotX, &item->hotY, frame, true, true);
      }
      pic = Pack(item->surface, prev ? &prevPicture_ : nullptr, prev.get(), packWork_);
      if (pic) {
        std::lock_guard<std::mutex> canvas(item->cursor.canvas);
        if (!pic->cursor.Assign(item->cursor))
          LogWarning("%s no memory for the pointer of frame %d", fn, frame);
        pic->hotX = item->hotX;
        pic->hotY = item->hotY;
      }
    }
    lock.lock();
    // Counted even when packing failed.
    ++rendered_;
    if (!pic) {
      // Never keep a picture that could not be made.
      LogError("%s Failed making the picture of frame %d, stop caching", fn, frame);
      DropScratchLocked();
      StopSelfLocked();
      return;
    }
    cacheBytes_ += pic->newBytes;
    // The next key frame shares what it has in common with this one.
    std::swap(prevPicture_, item->surface);
    prevPacked_ = pic;
    slots_[cacheLength_] = Slot{frame, std::move(pic)};
    ++cacheLength_;
    // When the key frames still to come would not fit in the memory at the
    // pictures' size so far, they are spread over the room that is left
    // (aiming below the budget: a key frame costs more after a full-screen
    // change, and one left out leaves the frames after it far from any).
    if (cacheMemory_ != UINT64_MAX && cacheCapacity_ > cacheLength_ &&
        (cacheLength_ >= kSizingSample || cacheBytes_ >= cacheMemory_ / 2)) {
      // Example: budget 1000, 16 kept using 480 bytes, capacity 40. Then avg = 30 and want = 480 +
      // 30*24 = 1200, which exceeds 938. Aim = 875, so room = (875-480)/30 = 13 and cacheSize_
      // drops to at most 29. The rest are redistributed after this frame.
      const uint64_t avg = std::max<uint64_t>(cacheBytes_ / uint64_t(cacheLength_), 1);
      const uint64_t want = cacheBytes_ + avg * uint64_t(cacheCapacity_ - cacheLength_);
      const uint64_t aim = cacheMemory_ - cacheMemory_ / 8;
      if (want > cacheMemory_ - cacheMemory_ / 16) {
        const uint64_t room = aim > cacheBytes_ ? (aim - cacheBytes_) / avg : 0;
        cacheSize_ = int(std::min<uint64_t>(uint64_t(cacheSize_), uint64_t(cacheLength_) + room));
        LogInfo("%s %d key frames fit in the cache's memory", fn, cacheSize_);
        DistributeKeyFrames(frame + 1, MutexHeld{});
      }
    }
  }
  ++curFrame_;
  if (curFrame_ >= frames_->GetNumFrames()) {
    LogInfo("%s Reached end of the movie, stop caching", fn);
    DropScratchLocked();
    StopSelfLocked();
  }
  lock.unlock();
  // Yielding between frames keeps this idle thread from holding the processor for a whole run of
  // frames.
  std::this_thread::yield();
}

void ZoCacheManager::HoldAhead() {
  std::lock_guard<std::mutex> lock(mu_);
  hold_ = true;
}

void ZoCacheManager::ReleaseHold() {
  // A hold takes effect at the thread's next step, which then stops itself.
  std::lock_guard<std::mutex> lock(mu_);
  if (!hold_) return;
  hold_ = false;
  // Unlike the buffer's release, this wakes even if nothing is left to cache; the step then stops
  // by itself.
  if (ReleasedLocked()) WakeLocked();
}

std::vector<int32_t> ZoCacheManager::CachedFrames() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<int32_t> out;
  // Frames in the order they were cached, which after a redistribution need not be ascending.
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

uint64_t ZoCacheManager::CacheBytes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return cacheBytes_;
}

}  // namespace qx::engine
