/*
 * Draws in software into 32-bit pixel images: fills, single pixels, lines, block copies with
 * raster operations, and alpha blending. Each entry point clips in 64-bit arithmetic against the
 * image (and the source), so negative or oversized geometry touches only the visible part, and an
 * empty image is left alone. Block operations share ClipBlock for clipping and RowOp for the work
 * on each row. Alpha is the top byte.
 */
#include "platform/gdi/image32.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace qx::gdi {

namespace {

// Clips [a, a + len) to [0, limit); returns false when nothing is left.
bool ClipSpan(int64_t& a, int64_t& len, int64_t limit) {
  // Example: a = -3, len = 10 and limit 5 give a = 0 and len = 7, then len is cut to 5.
  if (a < 0) {
    len += a;
    a = 0;
  }
  if (a + len > limit) len = limit - a;
  return len > 0;
}

}  // namespace

void FillRect(Image32& img, int x, int y, int w, int h, uint32_t pixel) noexcept {
  if (img.empty()) return;
  int64_t x0 = x, y0 = y, ww = w, hh = h;
  // A negative size extends the other way: x = 10 with w = -4 fills columns 6 to 9.
  if (ww < 0) {
    x0 += ww;
    ww = -ww;
  }
  if (hh < 0) {
    y0 += hh;
    hh = -hh;
  }
  if (!ClipSpan(x0, ww, img.width()) || !ClipSpan(y0, hh, img.height())) return;
  for (int64_t r = y0; r < y0 + hh; ++r) {
    std::fill_n(img.row(static_cast<int>(r)) + x0, ww, pixel);
  }
}

void SetPixel(Image32& img, int x, int y, uint32_t pixel) noexcept {
  if (img.empty() || !img.contains(x, y)) return;
  img.row(y)[x] = pixel;
}

void DrawLine(Image32& img, int x1, int y1, int x2, int y2, uint32_t pixel) noexcept {
  if (img.empty()) return;
  int64_t dx = int64_t(x2) - x1, dy = int64_t(y2) - y1;
  int64_t adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
  bool xMajor = adx >= ady;
  int64_t n = xMajor ? adx : ady;  // pixels set: the end point is left out
  if (n == 0) return;
  int64_t dMaj = n, dMin = xMajor ? ady : adx;
  int sMaj = (xMajor ? dx : dy) < 0 ? -1 : 1;
  int sMin = (xMajor ? dy : dx) < 0 ? -1 : 1;
  int64_t maj0 = xMajor ? x1 : y1, min0 = xMajor ? y1 : x1;
  int64_t majLimit = xMajor ? img.width() : img.height();
  int64_t minLimit = xMajor ? img.height() : img.width();
  // Steps i whose major coordinate lies inside the image; the walk is
  // bounded by the image, not by the line's length.
  int64_t iLo, iHi;  // inclusive
  // Example: a line from x -5 to 20 in an image 10 wide has iLo = 5 and iHi = min(14, 24) = 14, so
  // it sets x 0 to 9 only.
  if (sMaj > 0) {
    iLo = -maj0;
    iHi = majLimit - 1 - maj0;
  } else {
    iLo = maj0 - (majLimit - 1);
    iHi = maj0;
  }
  iLo = std::max<int64_t>(iLo, 0);
  iHi = std::min<int64_t>(iHi, n - 1);
  for (int64_t i = iLo; i <= iHi; ++i) {
    // Minor offset: i * dMin / dMaj rounded to nearest, halves upwards.
    int64_t off = (2 * i * dMin + dMaj) / (2 * dMaj);
    int64_t mn = min0 + sMin * off;
    if (mn < 0 || mn >= minLimit) continue;
    int64_t mj = maj0 + sMaj * i;
    if (xMajor) {
      img.row(static_cast<int>(mn))[mj] = pixel;
    } else {
      img.row(static_cast<int>(mj))[mn] = pixel;
    }
  }
}

namespace {

inline void RowOp(uint32_t* d, const uint32_t* s, int64_t n, Rop rop) {
  switch (rop) {
    case Rop::Copy:
      std::memmove(d, s, static_cast<size_t>(n) * 4);
      break;
    case Rop::CopyOpaque:
      // CopyOpaque forces alpha to 255. It copies backwards when the destination starts inside the
      // source span, so overlapping pixels are read before they are overwritten.
      if (d <= s || d >= s + n) {
        for (int64_t i = 0; i < n; ++i) d[i] = s[i] | 0xFF000000u;
      } else {
        for (int64_t i = n - 1; i >= 0; --i) d[i] = s[i] | 0xFF000000u;
      }
      break;
    case Rop::And:
      // And forces the source's alpha to all ones, so the destination alpha is kept; Xor clears
      // the source's alpha, which has the same effect.
      for (int64_t i = 0; i < n; ++i) d[i] &= s[i] | 0xFF000000u;
      break;
    case Rop::Xor:
      for (int64_t i = 0; i < n; ++i) d[i] ^= s[i] & 0x00FFFFFFu;
      break;
  }
}

// Clips a block against both images; false when nothing remains.
bool ClipBlock(const Image32& dst, int64_t& dx, int64_t& dy, int64_t& w, int64_t& h,
               const PixelView& src, int64_t& sx, int64_t& sy) {
  if (w <= 0 || h <= 0) return false;
  // Both starts move by the same cut, then the length is capped by both images. Example: d = -2, s
  // = 1, len = 10, limits 5 and 8 give cut 2, d = 0, s = 3 and len = min(8, 5, 5) = 5.
  auto clipAxis = [](int64_t& d, int64_t& s, int64_t& len, int64_t dLim, int64_t sLim) {
    int64_t cut = std::max<int64_t>({0, -d, -s});
    d += cut;
    s += cut;
    len -= cut;
    len = std::min({len, dLim - d, sLim - s});
    return len > 0;
  };
  return clipAxis(dx, sx, w, dst.width(), src.width) &&
         clipAxis(dy, sy, h, dst.height(), src.height);
}

}  // namespace

void BitBlt(Image32& dst, const Area& to, const PixelView& src, int sx, int sy, Rop rop) noexcept {
  if (dst.empty() || !src.bits) return;
  int64_t x = to.x, y = to.y, ww = to.w, hh = to.h, s_x = sx, s_y = sy;
  if (!ClipBlock(dst, x, y, ww, hh, src, s_x, s_y)) return;
  for (int64_t r = 0; r < hh; ++r)
    RowOp(dst.row(static_cast<int>(y + r)) + x, src.row(static_cast<int>(s_y + r)) + s_x, ww, rop);
}

void BitBlt(Image32& dst, const Area& to, const Image32& srcImg, int sx, int sy, Rop rop) noexcept {
  if (dst.empty() || srcImg.empty()) return;
  const PixelView src = PixelView::Of(srcImg);
  int64_t x = to.x, y = to.y, ww = to.w, hh = to.h, s_x = sx, s_y = sy;
  if (!ClipBlock(dst, x, y, ww, hh, src, s_x, s_y)) return;
  bool same = &dst == &srcImg;
  // And and Xor read the destination as they write, so within one image the source block is copied
  // out first.
  if (same && (rop == Rop::And || rop == Rop::Xor)) {
    // Source must be read before it is changed: take a copy of the block.
    std::vector<uint32_t> tmp(static_cast<size_t>(ww * hh));
    for (int64_t r = 0; r < hh; ++r)
      std::memcpy(&tmp[r * ww], src.row(static_cast<int>(s_y + r)) + s_x, ww * 4);
    for (int64_t r = 0; r < hh; ++r)
      RowOp(dst.row(static_cast<int>(y + r)) + x, &tmp[r * ww], ww, rop);
    return;
  }
  // Within one image, walk rows away from the overlap so every source row
  // is read before it is written.
  bool upward = same && y > s_y;
  for (int64_t k = 0; k < hh; ++k) {
    int64_t r = upward ? hh - 1 - k : k;
    RowOp(dst.row(static_cast<int>(y + r)) + x, src.row(static_cast<int>(s_y + r)) + s_x, ww,
          rop);
  }
}

// The same image as source and destination is refused. Each channel, alpha included, becomes
// source + destination × (255 − alpha) / 255, rounded and capped at 255. For example, alpha 128,
// source 100 and destination 200 give 100 + (200 × 127 + 127) / 255 = 200. Fully opaque pixels are
// copied as they are.
void AlphaBlend(Image32& dst, int dx, int dy, int w, int h, const Image32& src, int sx,
                int sy) noexcept {
  if (dst.empty() || src.empty() || &dst == &src) return;
  int64_t x = dx, y = dy, ww = w, hh = h, s_x = sx, s_y = sy;
  if (!ClipBlock(dst, x, y, ww, hh, PixelView::Of(src), s_x, s_y)) return;
  for (int64_t r = 0; r < hh; ++r) {
    uint32_t* d = dst.row(static_cast<int>(y + r)) + x;
    const uint32_t* s = src.row(static_cast<int>(s_y + r)) + s_x;
    for (int64_t i = 0; i < ww; ++i) {
      uint32_t sp = s[i];
      uint32_t a = sp >> 24;
      if (a == 255) {
        d[i] = sp;
        continue;
      }
      uint32_t dp = d[i], inv = 255 - a, out = 0;
      for (int sh = 0; sh < 32; sh += 8) {
        uint32_t sc = (sp >> sh) & 0xFF, dc = (dp >> sh) & 0xFF;
        uint32_t v = sc + (dc * inv + 127) / 255;
        out |= std::min<uint32_t>(v, 255) << sh;
      }
      d[i] = out;
    }
  }
}

}  // namespace qx::gdi
