/*
 * Draws overlays onto 32-bit frame pictures with GDI-style pixel rules: a nearest-pixel stretch
 * that combines each source pixel by a raster operation, a colour-keyed copy, cursor shapes and
 * the clipping rectangle's outline. Cursor drawing builds on the stretch. Alpha cursors are
 * stretched into a temporary picture when the size differs, then blended. Mask cursors go through
 * two stretches, AND first and XOR second. All drawing is cut to the destination's bounds.
 */
#include "engine/render/compose.h"

#include <algorithm>
#include <vector>

namespace qx::engine {

void StretchBlt(gdi::Image32& dst, const gdi::Area& to, const gdi::Image32& src, const gdi::Area& from,
                gdi::Rop rop) noexcept {
  const int dx = to.x, dy = to.y, dw = to.w, dh = to.h;
  const int sx = from.x, sy = from.y, sw = from.w, sh = from.h;
  if (dst.empty() || src.empty() || dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;
  // With equal sizes there is nothing to sample, so the plain block copy does the work and applies
  // the same rop.
  if (dw == sw && dh == sh) {
    gdi::BitBlt(dst, {dx, dy, dw, dh}, src, sx, sy, rop);
    return;
  }
  // The far edge is summed in 64 bits, so a large dx + dw cannot overflow int before it is cut to
  // the destination width.
  const int x0 = std::max(0, dx), x1 = int(std::min<int64_t>(dst.width(), int64_t(dx) + dw));
  const int y0 = std::max(0, dy), y1 = int(std::min<int64_t>(dst.height(), int64_t(dy) + dh));
  if (x0 >= x1 || y0 >= y1) return;
  std::vector<int> cols(size_t(x1 - x0));
  // The column map is built once and reused by every row: destination column x samples sx + (x -
  // dx) * sw / dw, truncated. For example, sw 4 and dw 8 give source columns 0,0,1,1,2,2,3,3.
  for (int x = x0; x < x1; ++x) cols[size_t(x - x0)] = int(sx + int64_t(x - dx) * sw / dw);
  for (int y = y0; y < y1; ++y) {
    const int64_t syy = sy + int64_t(y - dy) * sh / dh;
    if (syy < 0 || syy >= src.height()) continue;
    const uint32_t* s = src.row(int(syy));
    uint32_t* d = dst.row(y);
    for (int x = x0; x < x1; ++x) {
      const int c = cols[size_t(x - x0)];
      if (c < 0 || c >= src.width()) continue;
      const uint32_t p = s[c];
      // CopyOpaque forces full alpha. And ORs full alpha into the mask, so the destination keeps
      // its own alpha. Xor changes only the low 24 colour bits.
      switch (rop) {
        case gdi::Rop::Copy: d[x] = p; break;
        case gdi::Rop::CopyOpaque: d[x] = p | 0xFF000000u; break;
        case gdi::Rop::And: d[x] &= p | 0xFF000000u; break;
        case gdi::Rop::Xor: d[x] ^= p & 0x00FFFFFFu; break;
      }
    }
  }
}

void TransparentBlt(gdi::Image32& dst, int dx, int dy, const gdi::Image32& src,
                    uint32_t key) noexcept {
  if (dst.empty() || src.empty()) return;
  for (int y = 0; y < src.height(); ++y) {
    const int64_t ty = int64_t(dy) + y;
    if (ty < 0 || ty >= dst.height()) continue;
    const uint32_t* s = src.row(y);
    uint32_t* d = dst.row(int(ty));
    for (int x = 0; x < src.width(); ++x) {
      const int64_t tx = int64_t(dx) + x;
      if (tx < 0 || tx >= dst.width()) continue;
      // A pixel is drawn when any of its low 24 bits differs from the key's, and it is written
      // with full alpha. The source alpha plays no part in the test.
      if (((s[x] ^ key) & 0x00FFFFFFu) != 0) d[tx] = s[x] | 0xFF000000u;
    }
  }
}

void DrawCursorShape(gdi::Image32& dst, const gdi::Bitmap& cursor, int x, int y, int w, int h) {
  const gdi::Image32& img = cursor.image;
  if (img.empty() || w <= 0 || h <= 0) return;
  if (cursor.transparentMode == gdi::Bitmap::TransparentMode::Automatic) {
    if (w == img.width() && h == img.height()) {
      gdi::AlphaBlend(dst, x, y, w, h, img, 0, 0);
      return;
    }
    gdi::Image32 big;
    if (!big.Create(w, h, false)) return;
    StretchBlt(big, {0, 0, w, h}, img, {0, 0, img.width(), img.height()});
    gdi::AlphaBlend(dst, x, y, w, h, big, 0, 0);
    return;
  }
  // The bitmap's first half of rows is the AND mask and the second half the XOR image. Each half
  // is stretched onto h / 2 destination rows; for example, a 32x64 bitmap drawn at h 64 covers 32
  // rows.
  const int half = img.height() / 2, dh = h / 2;
  if (half <= 0 || dh <= 0) return;
  // The AND pass must come first: it clears or keeps destination pixels, and the XOR pass then
  // paints or inverts over the result.
  StretchBlt(dst, {x, y, w, dh}, img, {0, 0, img.width(), half}, gdi::Rop::And);
  StretchBlt(dst, {x, y, w, dh}, img, {0, half, img.width(), half}, gdi::Rop::Xor);
}

void DrawClippingOutline(gdi::Image32& dst, int l, int t, int r, int b) noexcept {
  const uint32_t blue = gdi::PixelFromColorRef(0xFF0000);
  // Each bar lies inside the rectangle, with r and b as exclusive edges. The top and bottom bars
  // span the full width and the sides the full height, so the corners are painted twice.
  gdi::FillRect(dst, l, t, r - l, 2, blue);
  gdi::FillRect(dst, r - 2, t, 2, b - t, blue);
  gdi::FillRect(dst, l, b - 2, r - l, 2, blue);
  gdi::FillRect(dst, l, t, 2, b - t, blue);
}

}  // namespace qx::engine
