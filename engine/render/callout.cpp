/*
 * Works out where a text box's callout pointer meets the box and stores those points in Text
 * records, and tells whether two pictures differ. CalloutBasePoints is pure geometry.
 * CalculateCallout reads a record's box and tip fields, passes them to CalloutBasePoints and
 * writes back the four results. The 32-bit comparisons all go through Differ32, which ignores the
 * high byte of each native-order pixel value. Each CompareBitmaps overload logs its entry and its
 * result.
 */
#include "engine/render/callout.h"

#include <cstring>

#include "diagnostics/log.h"
#include "engine/format/actions.h"
#include "engine/format/bitmap.h"

namespace qx::engine {

CalloutPoints CalloutBasePoints(int32_t x, int32_t y, int32_t w, int32_t h, int32_t tx,
                                int32_t ty) {
  enum Side { kRightLower, kRightUpper, kLeftLower, kLeftUpper, kBottomRight, kBottomLeft,
              kTopRight, kTopLeft };
  const int32_t ww = w / 2, hh = h / 2;
  // The centre is kept in 64 bits so that x + w/2 cannot overflow int32.
  const int64_t cx = int64_t(x) + ww, cy = int64_t(y) + hh;
  const bool right = tx > cx;  // a tip on the centre lines counts as left / above
  const bool below = ty > cy;
  Side side;
  if (w == 0 && h == 0) {
    return {x, y, x, y};
  } else if (w == 0) {  // a vertical line: its two sides coincide
    side = right ? (below ? kRightLower : kRightUpper) : (below ? kLeftLower : kLeftUpper);
  } else if (h == 0) {
    side = below ? (right ? kBottomRight : kBottomLeft) : (right ? kTopRight : kTopLeft);
  } else {
    // The two diagonals of the box at the tip's x decide which side faces the tip. For box
    // (0,0,100,100) and tip (150,120): right and below, onMain is 150, 120 <= 150 gives
    // kRightLower, and the base runs from (100,58) to (100,83).
    const double m = double(h) / double(w);
    const double onMain = double(y) + m * (double(tx) - x);           // through (x, y)
    const double onOther = double(y) + h - m * (double(tx) - x);      // through (x, y + h)
    if (right && below) side = ty <= onMain ? kRightLower : kBottomRight;
    else if (right) side = ty <= onOther ? kTopRight : kRightUpper;
    else if (below) side = ty <= onOther ? kLeftLower : kBottomLeft;
    else side = ty <= onMain ? kTopLeft : kLeftUpper;
  }
  // Truncation moves negative coordinates up, not down.
  auto at = [](double v) { return static_cast<int32_t>(v); };  // toward zero
  const int64_t xr = int64_t(x) + w, yb = int64_t(y) + h;
  switch (side) {
    case kRightLower:
      return {int32_t(xr), at(cy + 0.16 * hh), int32_t(xr), at(cy + 0.66 * hh)};
    case kLeftLower:
      return {x, at(cy + 0.16 * hh), x, at(cy + 0.66 * hh)};
    case kRightUpper:
      return {int32_t(xr), at(y + 0.34 * hh), int32_t(xr), at(y + 0.84 * hh)};
    case kLeftUpper:
      return {x, at(y + 0.34 * hh), x, at(y + 0.84 * hh)};
    case kBottomRight:
      return {at(cx + 0.16 * ww), int32_t(yb), at(cx + 0.66 * ww), int32_t(yb)};
    case kTopRight:
      return {at(cx + 0.16 * ww), y, at(cx + 0.66 * ww), y};
    case kBottomLeft:
      return {at(x + 0.34 * ww), int32_t(yb), at(x + 0.84 * ww), int32_t(yb)};
    case kTopLeft:
      return {at(x + 0.34 * ww), y, at(x + 0.84 * ww), y};
  }
  return {x, y, x, y};
}

void CalculateCallout(ActionRecord& text) {
  using T = act::Text;
  // Records of another type, or with the callout flag at 0, keep their stored base points.
  if (text.Type() != kText || text.Get(T::Callout) == 0) return;
  CalloutPoints p = CalloutBasePoints(text.Get(T::Left), text.Get(T::Top), text.Get(T::Width),
                                      text.Get(T::Height), text.Get(T::TipX), text.Get(T::TipY));
  text.Set(T::Base1X, p.x1);
  text.Set(T::Base1Y, p.y1);
  text.Set(T::Base2X, p.x2);
  text.Set(T::Base2Y, p.y2);
}

namespace {
// Whether n 32-bit pixels differ in their colour bits.
bool Differ32(const uint8_t* pa, const uint8_t* pb, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    uint32_t va, vb;
    std::memcpy(&va, pa + i * 4, 4);
    std::memcpy(&vb, pb + i * 4, 4);
    // Only the low 24 bits count, so pixels that differ only in the high byte compare equal.
    if ((va ^ vb) & 0x00FFFFFFu) return true;
  }
  return false;
}
}  // namespace

bool CompareBitmaps(const void* a, const void* b, size_t bytes, int bitsPerPixel) {
  LogInfo("%s implementation 1", __func__);
  bool differ = false;
  // Two null buffers count as equal; a single null counts as different.
  if (!a || !b) {
    differ = a != b;
  } else if (bitsPerPixel == 32) {
    differ = Differ32(static_cast<const uint8_t*>(a), static_cast<const uint8_t*>(b), bytes / 4);
  } else if (bitsPerPixel == 16) {
    // An odd byte count is rounded down, so a trailing byte is never compared.
    differ = std::memcmp(a, b, bytes / 2 * 2) != 0;
  } else {
    // Other depths report a difference without reading either buffer.
    differ = true;
  }
  LogInfo("%s result=%d", __func__, differ ? 1 : 0);
  return differ;
}

bool CompareBitmaps(const gdi::Image32* a, const gdi::Image32* b) {
  LogInfo("%s implementation 2", __func__);
  bool differ;
  if (!a || !b || a->width() != b->width() || a->height() != b->height()) {
    differ = true;
  } else {
    differ = false;
    // The loop stops at the first row that differs.
    for (int y = 0; y < a->height() && !differ; ++y)
      differ = Differ32(reinterpret_cast<const uint8_t*>(a->row(y)),
                        reinterpret_cast<const uint8_t*>(b->row(y)), a->width());
  }
  LogInfo("%s result=%d", __func__, differ ? 1 : 0);
  return differ;
}

bool CompareBitmaps(const Dib32* a, const Dib32* b) {
  LogInfo("%s implementation 2", __func__);
  // Short-circuit order checks for null and matching sizes before Differ32 reads either pixel
  // buffer.
  const bool differ = !a || !b || a->width != b->width || a->height != b->height ||
                      a->pixels.size() != b->pixels.size() ||
                      Differ32(reinterpret_cast<const uint8_t*>(a->pixels.data()),
                               reinterpret_cast<const uint8_t*>(b->pixels.data()),
                               a->pixels.size());
  LogInfo("%s result=%d", __func__, differ ? 1 : 0);
  return differ;
}

}  // namespace qx::engine
