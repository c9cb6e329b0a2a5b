// Painting the shown frame: the picture with its overlays (cursor, text
// boxes, pause graphics, clipping outline), composed into the player's own
// images, of which the panel copies the part it must repaint.
#include <algorithm>

#include "diagnostics/log.h"
#include "engine/frames/zoframemanager.h"
#include "engine/playback/zoplayer.h"
#include "engine/render/compose.h"

namespace qx::engine {

namespace {

// The update rectangle moved by minus the offset and cut to the picture.
TRect CutUpdate(const TRect& u, int ox, int oy, int w, int h) {
  // The update rectangle, moved into picture coordinates, is cut to the picture's w x h. For
  // example, update {100,50,400,300}, offset (20,10) and a picture of 200x150 give
  // {80,40,200,150}.
  TRect r{std::max(0, u.left - ox), std::max(0, u.top - oy), std::min(u.right - ox, w),
          std::min(u.bottom - oy, h)};
  // An empty or inverted result becomes the all-zero rectangle, so callers see a width and height
  // of 0. An update lying wholly left of the offset is one such case.
  if (r.right <= r.left || r.bottom <= r.top) r = {};
  return r;
}
}  // namespace

// Clearing backArea_ makes the next method-3 paint treat the panel area as moved, so nothing
// reuses stale scaled pixels.
void ZoPlayer::ReleaseSurfaces() {
  preBack_.Reset();
  back_.Reset();
  backArea_ = {};
}

bool ZoPlayer::DrawSurface(int32_t& frame, const TRect& update, int panelWidth, int panelHeight,
                           int offsetX, int offsetY, ZoSurfacePaint& out) {
  // Reset first, so every false return leaves out.image null.
  out = {};
  // A panel of no size (a minimised window) has nothing to show; it is not
  // a failure of the method.
  if (panelWidth <= 0 || panelHeight <= 0 || !movie_) return false;
  bool none = false;
  {
    std::lock_guard<std::mutex> draw(drawMu_);
    none = !shown_;
    // Even without a picture, `frame` reports the frame that was asked for.
    if (none) frame = shownFrame_;
  }
  if (none) {
    // Nothing to compose (an export runs, or the picture failed): no
    // composed picture is kept for it either.
    ReleaseSurfaces();
    LogError("%s item.DrawItem == NULL", QX_FUNC);
    return false;
  }
  // A draw method that cannot make its pictures lowers drawMethod_ (3 to 1, then 1 to 0) and
  // returns false, and the loop paints again with the new method. dmNone reaches the default case
  // and ends the loop, so the loop runs at most three times.
  for (;;) {
    bool failed = false;
    bool ok = false;
    switch (drawMethod_) {
      case dm2VideoBuffered:
        ok = DrawMethod3(QX_FUNC, frame, update, panelWidth, panelHeight, offsetX, offsetY, out);
        // Only a change of method counts as failure. A false return with the method unchanged (no
        // picture) is handed to the caller as it is.
        failed = drawMethod_ != dm2VideoBuffered;
        break;
      case dmBuffered:
        ok = DrawMethod1(QX_FUNC, frame, update, panelWidth, panelHeight, offsetX, offsetY, out);
        failed = drawMethod_ != dmBuffered;
        break;
      default:
        LogError("%s All draw methods failed. Unable to draw", QX_FUNC);
        return false;
    }
    if (!failed) return ok;  // else paint again with the simpler method
  }
}

bool ZoPlayer::DrawMethod3(const char* fn, int32_t& frame, const TRect& update, int pw, int ph, int ox, int oy,
                           ZoSurfacePaint& out) {
  const TPoint screen = movie_->GetScreenSize();
  const bool clipped = playClipped_.load();
  // Both pictures are freed so that method 1 starts from nothing and does not hold method 3's
  // memory.
  auto fallBack = [&] {
    ReleaseSurfaces();
    drawMethod_ = dmBuffered;
    LogInfo("%s Set draw_method to dmBuffered", fn);
    return false;
  };
  bool preMade = false;
  // The screen size can differ from the kept picture, for example after another movie is loaded.
  // The stale picture is then dropped and made again.
  if (!preBack_.empty() && (preBack_.width() != screen.x || preBack_.height() != screen.y))
    preBack_.Reset();
  if (preBack_.empty()) {
    LogInfo("%s Create PreBackSurface width=%d height=%d", fn, screen.x, screen.y);
    // Not filled: the picture is copied over all of it below (a frame's
    // picture is as large as the screen; a smaller one is filled for).
    if (!preBack_.Create(screen.x, screen.y, false)) {
      LogWarning("%s Failed creating PreBackSurface", fn);
      return fallBack();
    }
    preMade = true;
  }
  // The panel as large as the screen, unclipped: the composed picture is
  // shown as it is, no scaled copy is kept.
  const bool direct = pw == screen.x && ph == screen.y && !clipped;
  // Otherwise only the exposed part of the scaled picture is made: a whole
  // zoomed panel can be gigabytes (1000 % of a 1080p screen is 0.8 GB).
  const TRect area = CutUpdate(update, ox, oy, pw, ph);
  const int aw = area.right - area.left, ah = area.bottom - area.top;
  bool backMade = false;
  // In direct mode back_ is not needed and is freed. When nothing is exposed, back_ is kept for a
  // later paint.
  if (direct || aw <= 0 || ah <= 0) {
    if (direct) back_.Reset();
  } else if (back_.empty() || back_.width() < aw || back_.height() < ah || back_.width() > pw ||
             back_.height() > ph) {
    // back_ is reused when it is at least as large as the exposed area and no larger than the
    // panel; only its top-left aw x ah is used. For example, a 400x300 back_ serves a 300x200 area
    // of an 800x600 panel.
    back_.Reset();
    LogInfo("%s Create BackSurface width=%d height=%d", fn, aw, ah);
    if (!back_.Create(aw, ah, false, 0xFF000000u)) {
      LogWarning("%s Failed creating BackSurface", fn);
      return fallBack();
    }
    backMade = true;
  }
  bool changed = false;
  {
    // `pic` holds drawMu_ until this block ends. The copy from the frame's picture therefore
    // happens while the buffer and cache threads cannot reuse or free it.
    ZoDrawPicture pic = GetDrawItem(changed);
    // TakeRedraw stands on the left so that it runs every time. Written the other way round, a
    // changed frame would short-circuit it and leave the redraw flag set.
    changed = TakeRedraw() || changed;
    frame = pic.frame;
    if (!pic.item) {
      // A newly made preBack_ is not filled on creation, so it is blackened here before anything
      // can paint from it.
      if (preMade) preBack_.Fill(0xFF000000u);
      LogError("%s item.DrawItem == NULL", fn);
      return false;
    }
    // Without a new frame, a redraw request or a new preBack_, the previous composition is kept as
    // it is.
    if (changed || preMade) {
      LogInfo("%s Draw frame %d", fn, frame);
      const gdi::Image32& s = pic.item->surface;
      // A picture smaller than the screen leaves part of preBack_ uncopied, so that part is
      // blackened first.
      if (preMade && (s.width() < screen.x || s.height() < screen.y)) preBack_.Fill(0xFF000000u);
      gdi::BitBlt(preBack_, {0, 0, screen.x, screen.y}, pic.item->surface, 0, 0,
                  gdi::Rop::CopyOpaque);
      // Overlays are drawn in screen coordinates, neither clipped nor scaled, because the stretch
      // below scales them together with the picture.
      Compose(preBack_, *pic.item, frame, false, false);
    }
  }
  if (direct) {
    out.image = &preBack_;
    // In direct mode the panel equals the screen, so the cut update is already in preBack_'s
    // coordinates.
    out.source = CutUpdate(update, ox, oy, screen.x, screen.y);
    out.dest = {out.source.left + ox, out.source.top + oy};
    return true;
  }
  // True with an empty source: a picture exists, but none of it lies in the exposed rectangle.
  if (aw <= 0 || ah <= 0) {
    out.image = &preBack_;  // nothing of the picture is exposed
    out.source = {};
    out.dest = {ox, oy};
    return true;
  }
  TRect c{0, 0, screen.x, screen.y};
  if (clipped) c = movie_->GetClippingRect();
  // If the area, the panel size and the source rectangle all match the last stretch, and the frame
  // is unchanged, back_ already holds the right pixels.
  const bool moved = area != backArea_ || pw != backPanel_.x || ph != backPanel_.y || c != backClip_;
  // The destination origin is moved by minus the area's corner. With area.left = 300, the
  // stretched picture starts at x = -300, so panel pixel 300 lands on back_ column 0.
  if (changed || preMade || backMade || moved) {
    // The exposed area's pixels of the picture stretched to pw x ph.
    StretchBlt(back_, {-area.left, -area.top, pw, ph}, preBack_,
               {c.left, c.top, c.right - c.left, c.bottom - c.top});
    backArea_ = area;
    backPanel_ = {pw, ph};
    backClip_ = c;
  }
  out.image = &back_;
  // back_ may be larger than the exposed area; only its top-left aw x ah is valid.
  out.source = {0, 0, aw, ah};
  out.dest = {area.left + ox, area.top + oy};
  return true;
}

bool ZoPlayer::DrawMethod1(const char* fn, int32_t& frame, const TRect& update, int pw, int ph, int ox, int oy,
                           ZoSurfacePaint& out) {
  // Method 1 has no use for the screen-size picture, so its memory is given back.
  preBack_.Reset();
  bool made = false;
  // Unlike method 3, back_ must match the panel size exactly, because the whole panel is composed
  // into it.
  if (!back_.empty() && (back_.width() != pw || back_.height() != ph)) back_.Reset();
  if (back_.empty()) {
    LogInfo("%s Create BackSurface width=%d height=%d", fn, pw, ph);
    if (!back_.Create(pw, ph, false, 0xFF000000u)) {
      LogWarning("%s Failed creating BackSurface", fn);
      // There is no simpler method after this one; DrawSurface's loop stops on dmNone.
      drawMethod_ = dmNone;
      LogInfo("%s Set draw_method to dmNone", fn);
      return false;
    }
    made = true;
  }
  bool changed = false;
  {
    ZoDrawPicture pic = GetDrawItem(changed);
    changed = TakeRedraw() || changed;
    frame = pic.frame;
    // A missing picture leaves the method unchanged, so DrawSurface returns false without falling
    // back.
    if (!pic.item) {
      LogError("%s item.DrawItem == NULL", fn);
      return false;
    }
    if (changed || made) {
      LogInfo("%s Draw frame %d", fn, frame);
      const gdi::Image32& s = pic.item->surface;
      // The default source is the picture's own size, not the screen size.
      TRect c{0, 0, s.width(), s.height()};
      if (playClipped_.load()) c = movie_->GetClippingRect();
      StretchBlt(back_, {0, 0, pw, ph}, s, {c.left, c.top, c.right - c.left, c.bottom - c.top},
                 gdi::Rop::CopyOpaque);
      // back_ is in panel coordinates, so each overlay is shifted by the clipping origin and
      // scaled through Place.
      Compose(back_, *pic.item, frame, true, true);
    }
  }
  out.image = &back_;
  out.source = CutUpdate(update, ox, oy, pw, ph);
  out.dest = {out.source.left + ox, out.source.top + oy};
  return true;
}

void ZoPlayer::Compose(gdi::Image32& s, const ZoDrawItem& item, int32_t frame, bool clip,
                       bool scale) {
  // The order sets the stacking: cursor, then text boxes, then the pause graphic, then the
  // clipping outline on top.
  DrawCursor(s, item.cursor, clip, scale, frame, item.hotX, item.hotY);
  DrawTextBoxes(s, frame, clip, scale);
  if (drawPauseImage_.load() && doc_) {
    int x = 0, y = 0;
    if (const gdi::Image32* b = doc_->PauseGraphics(x, y)) DrawBmpToSurface(s, *b, clip, scale, y, x);
  }
  if (drawClippingRect_.load()) {
    const TRect c = movie_->GetClippingRect();
    // The outline is scaled but never shifted by the clipping origin.
    DrawClippingRect(s, scale, c.left, c.top, c.right, c.bottom);
  }
}

void ZoPlayer::Place(bool clip, bool scale, int& x, int& y) const {
  // `clip` shifts a point only while the play is clipped; otherwise the coordinates stay
  // unchanged.
  if (clip && playClipped_.load() && movie_) {
    const TRect c = movie_->GetClippingRect();
    x -= c.left;
    y -= c.top;
  }
  if (scale) {
    const double s = scale_.load();
    x = ScaleTrunc(x, s);
    y = ScaleTrunc(y, s);
  }
}

bool ZoPlayer::CursorArea(const gdi::Bitmap& cursor, bool clip, bool scale, int32_t frame, int hotX, int hotY,
                          TRect* area) {
  if (!frames_) return false;
  const int32_t real = frames_->FindRealFrame(frame, false);
  // A negative result means there is no frame information, and so no cursor is drawn.
  if (real < 0) return false;
  const ZOFRAME_INFO* fi = frames_->GetFrame(real);
  if (!fi || fi->bCursorHidden != 0) return false;
  // The hot spot is subtracted to get the top-left corner. A cursor at (200,150) with hot spot
  // (5,3) is drawn from (195,147).
  int x = fi->ptCursor.x - hotX, y = fi->ptCursor.y - hotY;
  int w = cursor.width(), h = cursor.height();
  Place(clip, scale, x, y);
  if (scale) {
    w = ScaleTrunc(w, scale_.load());
    h = ScaleTrunc(h, scale_.load());
  }
  *area = {x, y, x + w, y + h};
  return true;
}

void ZoPlayer::DrawCursor(gdi::Image32& surface, const gdi::Bitmap& cursor, bool clip, bool scale,
                          int32_t frame, int hotX, int hotY) {
  // The canvas lock guards the shape against a thread replacing it.
  std::lock_guard<std::mutex> lock(const_cast<std::mutex&>(cursor.canvas));
  TRect a;
  if (CursorArea(cursor, clip, scale, frame, hotX, hotY, &a))
    DrawCursorShape(surface, cursor, a.left, a.top, a.right - a.left, a.bottom - a.top);
}

const TextBoxList* ZoPlayer::TextBoxesOf(int32_t frame) const {
  if (!frames_) return nullptr;
  const int32_t real = frames_->FindRealFrame(frame, false);
  if (real < 0) return nullptr;
  const ZOFRAME_INFO* fi = frames_->GetFrame(real);
  return fi ? fi->pTextBoxes.get() : nullptr;
}

void ZoPlayer::DrawTextBoxes(gdi::Image32& surface, int32_t frame, bool clip, bool scale) {
  // Null records in the list are skipped.
  if (const auto* boxes = TextBoxesOf(frame))
    for (const ActionRecord* rec : *boxes)
      if (rec) DrawTextBox(surface, *rec, clip, scale, rec->Get(act::Text::Top), rec->Get(act::Text::Left));
}

void ZoPlayer::OverlayAreas(const gdi::Bitmap& cursor, int32_t frame, int hotX, int hotY, std::vector<TRect>* out) {
  // `out` is cleared first. Its areas are in screen coordinates, neither clipped nor scaled, like
  // the overlays of method 3's preBack_.
  out->clear();
  TRect a;
  {
    // The canvas lock covers only the cursor's area; the text boxes are read without it.
    std::lock_guard<std::mutex> lock(const_cast<std::mutex&>(cursor.canvas));
    if (CursorArea(cursor, false, false, frame, hotX, hotY, &a)) out->push_back(a);
  }
  if (const auto* boxes = TextBoxesOf(frame))
    for (const ActionRecord* rec : *boxes)
      if (rec) out->push_back(TextBoxArea(*rec));
}

void ZoPlayer::DrawTextBox(gdi::Image32& surface, const ActionRecord& text, bool clip, bool scale,
                           int top, int left) {
  LogInfo("%s messageid=%d", QX_FUNC, text.Get(act::Text::Id));
  TextBoxPlacement p;
  // The placement carries the clipping origin and the scale; the shared routine applies them
  // according to `clip` and `scale`.
  p.playClipped = playClipped_.load();
  if (movie_) {
    const TRect c = movie_->GetClippingRect();
    p.clipLeft = c.left;
    p.clipTop = c.top;
  }
  p.factor = scale_.load();
  qx::engine::DrawTextBox(surface, text, clip, scale, top, left, p);
}

void ZoPlayer::DrawBmpToSurface(gdi::Image32& surface, const gdi::Image32& bmp, bool clip,
                                bool scale, int y, int x) {
  int w = bmp.width(), h = bmp.height();
  Place(clip, scale, x, y);
  // Scaled, the graphic is stretched to its scaled size. Unscaled, it is copied at its own size.
  if (scale) {
    w = ScaleTrunc(w, scale_.load());
    h = ScaleTrunc(h, scale_.load());
    StretchBlt(surface, {x, y, w, h}, bmp, {0, 0, bmp.width(), bmp.height()});
  } else {
    gdi::BitBlt(surface, {x, y, w, h}, bmp, 0, 0);
  }
}

void ZoPlayer::DrawClippingRect(gdi::Image32& surface, bool scale, int left, int top, int right,
                                int bottom) {
  // Each edge is scaled on its own, so the outline follows the stretched picture.
  if (scale) {
    const double s = scale_.load();
    left = ScaleTrunc(left, s);
    top = ScaleTrunc(top, s);
    right = ScaleTrunc(right, s);
    bottom = ScaleTrunc(bottom, s);
  }
  DrawClippingOutline(surface, left, top, right, bottom);
}

}  // namespace qx::engine
