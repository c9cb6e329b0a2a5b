#pragma once
// Putting overlays on a frame picture: stretched copies, keyed copies, the
// mouse cursor and the clipping outline, with GDI's pixel rules.
#include <cstdint>

#include "platform/gdi/image32.h"

namespace qx::engine {

// StretchBlt (nearest pixel): `from` of src into `to` of dst, cut to dst;
// each pixel combined by rop. Empty sizes draw nothing.
void StretchBlt(gdi::Image32& dst, const gdi::Area& to, const gdi::Image32& src, const gdi::Area& from,
                gdi::Rop rop = gdi::Rop::Copy) noexcept;
// Copies src to (dx, dy) leaving out pixels whose colour (low 24 bits)
// equals the key's.
void TransparentBlt(gdi::Image32& dst, int dx, int dy, const gdi::Image32& src,
                    uint32_t key) noexcept;
// Draws a cursor shape into (x, y, w, h): an alpha image is blended with
// its per-pixel alpha; a mask pair (AND mask over XOR image, h / 2 rows
// each) is combined into w x h / 2 rows. Stretched when the size differs
// from the bitmap's. The caller holds the bitmap's canvas.
void DrawCursorShape(gdi::Image32& dst, const gdi::Bitmap& cursor, int x, int y, int w, int h);
// Four filled bars of 2 pixels just inside (l, t, r, b), COLORREF 0xFF0000.
void DrawClippingOutline(gdi::Image32& dst, int l, int t, int r, int b) noexcept;

}  // namespace qx::engine
