/*
 * Turns a movie's action records into pixels: screen images, filled rectangles, lines, points and
 * in-place shifts go onto a target image, and cursor shapes go into a bitmap. Every read of the
 * bdm stream and every use of the shared decode_ image happens under mutex_, and each drawing
 * entry point calls Open first. DrawFrame finds the nearest earlier base (a frame's prepared
 * picture, a cached key frame or a full-screen image record) and replays only the records after it
 * through DrawEvent. It then looks backward for the cursor shape in effect, falling back to the
 * standard arrow.
 */
#include "engine/render/zoframerenderer.h"

#include <cstring>
#include <thread>
#include <vector>

#include "diagnostics/log.h"
#include "engine/format/actions.h"
#include "engine/format/screenimage.h"
#include "engine/format/stream.h"
#include "engine/frames/zodrawitem.h"
#include "engine/frames/zoframemanager.h"
#include "engine/movie/arrowcursor.h"
#include "engine/movie/zomovie.h"

namespace qx::engine {

namespace {

gdi::PixelView ViewOf(const Dib32& d) {
  return {d.pixels.data(), d.width, d.height, true};
}

void Yield() { std::this_thread::yield(); }

// Both record types carry a shape to load; a removed shape is loaded like any other.
bool IsCursorShape(int32_t type) { return type == kCursorShape || type == kRemovedCursorShape; }

}  // namespace

ZoFrameRenderer::ZoFrameRenderer(ZoFrameManager* manager) : manager_(manager) {}

ZoFrameRenderer::~ZoFrameRenderer() = default;

// A stream that is still open is kept; otherwise any stale stream is dropped and the movie's data
// file is reopened. It fails when there is no manager, no movie, or the file cannot be read.
bool ZoFrameRenderer::Open(MutexHeld) {
  if (bdm_ && bdm_->IsOpen()) return true;
  bdm_.reset();
  ZoMovie* movie = manager_ ? manager_->GetMovie() : nullptr;
  if (movie) {
    auto s = std::make_unique<TFileStream>(movie->GetDataFileName(), TFileStream::kRead);
    if (s->IsOpen()) bdm_ = std::move(s);
  }
  if (!bdm_) {
    LogError("%s Exit, bitmaps=NULL", QX_FUNC);
    return false;
  }
  return true;
}

bool ZoFrameRenderer::Open() {
  std::lock_guard<std::mutex> lock(mutex_);
  return Open(MutexHeld{});
}

// Takes no lock, so it relies on callers not rendering at the same time.
void ZoFrameRenderer::Close() { bdm_.reset(); }

// The picture is built in a local image and only moved into the bitmap under its canvas lock at
// the end, so any earlier failure leaves the bitmap as it was.
bool ZoFrameRenderer::LoadScreenCursor(int action, gdi::Bitmap* bitmap) {
  LogInfo("%s for action %d", QX_FUNC, action);
  const ActionRecord* rec = manager_->GetAction(action);
  if (!rec || !bitmap || !bdm_) {
    LogError("%s Exit, failed for action %d", QX_FUNC, action);
    return false;
  }
  CursorPicture pic;
  gdi::Image32 img;
  if (!LoadCursorPicture(*bdm_, *rec, pic) ||
      !img.Create(pic.image.width, pic.image.height, false)) {
    LogError("%s Exception", QX_FUNC);
    LogError("%s Exit, failed for action %d", QX_FUNC, action);
    return false;
  }
  gdi::BitBlt(img, {0, 0, img.width(), img.height()}, ViewOf(pic.image), 0, 0);
  std::lock_guard<std::mutex> canvas(bitmap->canvas);
  bitmap->image = std::move(img);
  bitmap->transparentMode = pic.colour ? gdi::Bitmap::TransparentMode::Automatic
                                       : gdi::Bitmap::TransparentMode::Fixed;
  return true;
}

// Each decode status maps to its own log line; width and height are reported only when the
// pointers are given.
bool ZoFrameRenderer::LoadScreenImage(int action, Dib32& section, int* width, int* height) {
  LogInfo("%s for action %d", QX_FUNC, action);
  const ActionRecord* rec = manager_->GetAction(action);
  if (!rec || rec->Type() != kScreenImage) {
    LogError("%s Exit, LoadScreenImage: action is not image", QX_FUNC);
    return false;
  }
  if (!bdm_) return false;
  switch (ReadScreenImage(*bdm_, *rec, section)) {
    case ScreenImageStatus::kOk:
      break;
    case ScreenImageStatus::kBadHeader:
      LogError("%s Exit, failed creating DIB section for action %d", QX_FUNC, action);
      return false;
    case ScreenImageStatus::kDecodeFault:
      LogError("%s Exception on ZoCapturer::DecodeRLEBmp", QX_FUNC);
      LogError("%s Exit, (action = %d) wrong action data", QX_FUNC, action);
      return false;
    default:
      LogError("%s Exit, (action = %d) wrong action data", QX_FUNC, action);
      return false;
  }
  if (width) *width = section.width;
  if (height) *height = section.height;
  return true;
}

// Decodes straight into the target's own pixels, passing its size and row order, so no copy
// through decode_ is needed.
bool ZoFrameRenderer::DecodeInto(gdi::Image32& target, const ActionRecord& rec) {
  if (!bdm_ || target.empty()) return false;
  return ReadScreenImageInto(*bdm_, rec, target.bits(), target.width(), target.height(), target.bottomUp()) ==
         ScreenImageStatus::kOk;
}

void ZoFrameRenderer::DrawScreenImage(gdi::Image32& target, int action) {
  std::lock_guard<std::mutex> lock(mutex_);
  const ActionRecord* rec = manager_->GetAction(action);
  using S = act::ScreenImage;
  // A full-screen picture is decoded straight into the frame (anything else
  // through the bitmap, which also says what is wrong with it).
  if (rec && rec->Type() == kScreenImage && rec->Get(S::X) == 0 && rec->Get(S::Y) == 0 &&
      rec->Get(S::Width) == target.width() && rec->Get(S::Height) == target.height() && DecodeInto(target, *rec))
    return;
  if (!LoadScreenImage(action, decode_)) return;
  gdi::BitBlt(target, {rec->Get(S::X), rec->Get(S::Y), rec->Get(S::Width), rec->Get(S::Height)},
              ViewOf(decode_), 0, 0, gdi::Rop::CopyOpaque);
}

// Counts as one replayed record. It tries the direct decode first; the second Open call returns at
// once when the first one succeeded.
void ZoFrameRenderer::DrawBaseImage(gdi::Image32& target, int action) {
  replayed_.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard<std::mutex> lock(mutex_);
  if (Open(MutexHeld{})) {
    const ActionRecord* rec = manager_->GetAction(action);
    if (rec && rec->Type() == kScreenImage && DecodeInto(target, *rec)) return;
  }
  const bool loaded = Open(MutexHeld{}) && LoadScreenImage(action, decode_);
  // Black wherever the image cannot be drawn, never an older picture. (Only
  // then: clearing a screen the image covers costs a full pass.)
  if (!loaded || decode_.width < target.width() || decode_.height < target.height())
    target.Fill(0xFF000000u);
  if (loaded)
    gdi::BitBlt(target, {0, 0, target.width(), target.height()}, ViewOf(decode_), 0, 0,
                gdi::Rop::CopyOpaque);
}

// mutex_ is held only for the Open check and for each cursor load. DrawScreenImage takes it
// itself, and std::mutex cannot be locked twice by one thread.
void ZoFrameRenderer::DrawEvent(gdi::Image32* target, gdi::Bitmap* bitmap, int* hotX,
                                int* hotY, bool* cursorLoaded, uint32_t first, uint32_t last,
                                bool yield) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!Open(MutexHeld{})) {
      LogWarning("%s Exit, bitmaps isn't opened", QX_FUNC);
      return;
    }
  }
  LogInfo("%s from=%d to=%d", QX_FUNC, static_cast<int>(first), static_cast<int>(last));
  // A 64-bit counter, so that last == UINT32_MAX still ends the loop instead of wrapping.
  for (uint64_t i = first; i <= last; ++i) {
    const int index = static_cast<int>(i);
    const ActionRecord* rec = manager_->GetAction(index);
    if (!rec) continue;
    // Only records that exist are counted in ReplayCount.
    replayed_.fetch_add(1, std::memory_order_relaxed);
    const int32_t type = rec->Type();
    if (IsCursorShape(type)) {
      if (bitmap) {
        bool ok;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          ok = LoadScreenCursor(index, bitmap);
        }
        // A shape that could not be loaded is not in the bitmap: it does
        // not count as the cursor in effect.
        if (ok) {
          if (hotX) *hotX = rec->Get(act::CursorShape::HotX);
          if (hotY) *hotY = rec->Get(act::CursorShape::HotY);
          if (cursorLoaded) *cursorLoaded = true;
        }
      }
    } else if (target) {
      switch (type) {
        case kScreenImage:
          DrawScreenImage(*target, index);
          break;
        case kRectangle: {
          using R = act::Rectangle;
          uint32_t c = rec->Get(R::Colour);
          // kButtonFace is a marker that is replaced by the platform's button face colour.
          if (c == R::kButtonFace) c = gdi::kButtonFaceColor;
          gdi::FillRect(*target, rec->Get(R::Left), rec->Get(R::Top), rec->Get(R::Width),
                        rec->Get(R::Height), gdi::PixelFromColorRef(c));
          break;
        }
        case kLine: {
          using L = act::Line;
          gdi::DrawLine(*target, rec->Get(L::X1), rec->Get(L::Y1), rec->Get(L::X2),
                        rec->Get(L::Y2), gdi::PixelFromColorRef(rec->Get(L::Colour)));
          break;
        }
        case kPoint: {
          using P = act::Point;
          gdi::SetPixel(*target, rec->Get(P::X), rec->Get(P::Y),
                        gdi::PixelFromColorRef(rec->Get(P::Colour)));
          break;
        }
        case kShiftImage: {
          using S = act::ShiftImage;
          // The size is computed in 64 bits: Left = -1 and Right = INT32_MAX give w = 2^31, which
          // is rejected instead of wrapping. The source and the target are the same image.
          int64_t l = rec->Get(S::Left), t = rec->Get(S::Top);
          int64_t w = int64_t(rec->Get(S::Right)) - l, h = int64_t(rec->Get(S::Bottom)) - t;
          if (w > 0 && h > 0 && w <= INT32_MAX && h <= INT32_MAX)
            gdi::BitBlt(*target,
                        {static_cast<int>(l), static_cast<int>(t), static_cast<int>(w),
                         static_cast<int>(h)},
                        *target, rec->Get(S::SrcX), rec->Get(S::SrcY));
          break;
        }
        default:
          break;
      }
    }
    if (yield) Yield();
  }
  LogInfo("%s Exit", QX_FUNC);
}

void ZoFrameRenderer::DrawFrame(gdi::Image32& surface, gdi::Bitmap* bitmap, int* hotX,
                                int* hotY, int frame, bool yield, bool copyOwn) {
  LogInfo("%s frame %d", QX_FUNC, frame);
  ZoMovie* movie = manager_->GetMovie();
  const TPoint screen = movie ? movie->GetScreenSize() : TPoint{};
  const int sw = screen.x, sh = screen.y;
  // Maps the requested frame to the index of a real frame; a negative result means there is none.
  const int c = manager_->FindRealFrame(frame, false);
  ZOFRAME_INFO* cf = c >= 0 ? manager_->GetFrame(c) : nullptr;
  if (!cf || !gdi::ValidImageSize(sw, sh)) {
    LogError("%s Exit, no frame %d or no screen size", QX_FUNC, frame);
    return;
  }
  if (cf->DrawItem() && !copyOwn) {
    LogInfo("%s Exit, frame already drawn", QX_FUNC);
    return;
  }
  ZoFrameCacheThread* cache = manager_->GetCacheManager();
  // The frame's records are nFirstAction..nEndAction-1. With nEndAction 0, last is -1 and nothing
  // is replayed.
  int64_t start = cf->nFirstAction;
  const int64_t last = int64_t(cf->nEndAction) - 1;

  // The surface is recreated top-down at the recorded screen size whenever its size or row order
  // differ.
  if (surface.width() != sw || surface.height() != sh || surface.bottomUp()) {
    if (!surface.Create(sw, sh, false)) {
      LogError("%s Exit, no surface", QX_FUNC);
      return;
    }
  }

  // Walk back to the nearest prepared picture or full-screen image.
  bool based = false;
  for (int f = c; f >= 0; --f) {
    ZOFRAME_INFO* fi = manager_->GetFrame(f);
    if (!fi || fi->IsDummy()) continue;
    if (ZoDrawItem* item = fi->DrawItem()) {
      if (f == c && !copyOwn) {
        LogInfo("%s Exit, frame already drawn", QX_FUNC);
        return;
      }
      // What the item does not cover must not show an older picture.
      if (item->surface.width() < sw || item->surface.height() < sh) surface.Fill(0xFF000000u);
      gdi::BitBlt(surface, {0, 0, sw, sh}, item->surface, 0, 0);
      // Replay resumes after that earlier frame's records and runs through every later frame up to
      // this frame's last record.
      start = fi->nEndAction;
      based = true;
      break;
    }
    // A key frame's picture kept by the frame cache.
    if (cache && fi->bKeyFrame.load(std::memory_order_acquire) &&
        cache->DrawKeyFrame(f, &surface, nullptr, nullptr, nullptr)) {
      start = fi->nEndAction;
      based = true;
      break;
    }
    bool found = false;
    // Scans a frame's records newest first for a full-screen image at (0,0). If it lies in frame c
    // itself, found stops the walk without setting a base: the surface is cleared and DrawEvent
    // replays the whole frame, that image included.
    for (int64_t a = int64_t(fi->nEndAction) - 1; a >= fi->nFirstAction; --a) {
      const ActionRecord* rec = manager_->GetAction(static_cast<int>(a));
      if (!rec || rec->Type() != kScreenImage) continue;
      using S = act::ScreenImage;
      if (rec->Get(S::Width) == sw && rec->Get(S::Height) == sh && rec->Get(S::X) == 0 &&
          rec->Get(S::Y) == 0) {
        found = true;
        if (f != c) {
          DrawBaseImage(surface, static_cast<int>(a));
          // The image's own frame is replayed from the record after it, followed by every frame in
          // between.
          start = a + 1;
          based = true;
        }
        break;
      }
    }
    if (found) break;
  }
  // Without an earlier picture the frame starts from a cleared screen, not
  // from what the surface held before.
  if (!based) surface.Fill(0xFF000000u);

  // When replay loaded a shape, that shape is the newest one, so no backward search is needed.
  bool cursorLoaded = false;
  if (start <= last)
    DrawEvent(&surface, bitmap, hotX, hotY, &cursorLoaded, static_cast<uint32_t>(start),
              static_cast<uint32_t>(last), yield);
  if (cursorLoaded) {
    LogInfo("%s Exit, cursor drawn or hidden", QX_FUNC);
    return;
  }

  if (bitmap) {
    bool found = false;
    // The cursor search walks back over the same bases: a prepared item, a cached key frame, or
    // the newest shape record that loads.
    for (int f = c; f >= 0 && !found; --f) {
      ZOFRAME_INFO* fi = manager_->GetFrame(f);
      if (!fi || fi->IsDummy()) continue;
      if (ZoDrawItem* item = fi->DrawItem()) {
        // The painter may be drawing that cursor: it is taken whole (both
        // canvases at once: two threads may copy between two items).
        std::unique_lock<std::mutex> source(item->cursor.canvas, std::defer_lock);
        std::unique_lock<std::mutex> canvas(bitmap->canvas, std::defer_lock);
        // When the item's cursor is this bitmap, only one lock is taken, since locking the same
        // mutex twice would deadlock. std::lock takes two distinct locks without any order between
        // them.
        if (&item->cursor != bitmap)
          std::lock(source, canvas);
        else
          canvas.lock();
        if (!bitmap->Assign(item->cursor)) LogWarning("%s no memory for the pointer of frame %d", QX_FUNC, f);
        if (hotX) *hotX = item->hotX;
        if (hotY) *hotY = item->hotY;
        found = true;
        break;
      }
      if (cache && fi->bKeyFrame.load(std::memory_order_acquire) &&
          cache->DrawKeyFrame(f, nullptr, bitmap, hotX, hotY)) {
        found = true;
        break;
      }
      // DrawEvent with no target loads just this one shape and sets found only on success, so a
      // shape that fails to load lets the search go on to older records.
      for (int64_t a = int64_t(fi->nEndAction) - 1; a >= fi->nFirstAction && !found; --a) {
        const ActionRecord* rec = manager_->GetAction(static_cast<int>(a));
        if (!rec || !IsCursorShape(rec->Type())) continue;
        DrawEvent(nullptr, bitmap, hotX, hotY, &found, static_cast<uint32_t>(a),
                  static_cast<uint32_t>(a), false);
      }
    }
    // This is reached when no frame back to 0 supplies a shape.
    if (!found) {
      // The standard arrow, as the movie gives it before any recorded shape.
      const CursorPicture arrow = StandardArrowCursor();
      std::lock_guard<std::mutex> canvas(bitmap->canvas);
      if (bitmap->image.Create(arrow.image.width, arrow.image.height, false))
        gdi::BitBlt(bitmap->image, {0, 0, arrow.image.width, arrow.image.height},
                    ViewOf(arrow.image), 0, 0);
      bitmap->transparentMode = gdi::Bitmap::TransparentMode::Fixed;
      if (hotX) *hotX = arrow.hotX;
      if (hotY) *hotY = arrow.hotY;
    }
  }
  // Yields once more after the cursor work when the caller asked for yielding.
  if (yield) Yield();
  LogInfo("%s Exit", QX_FUNC);
}

}  // namespace qx::engine
