#pragma once
// Drawing a text box (a Text record) onto an image: its shape as pixel
// regions (box or rounded box, callout tail, border ring that follows the
// tail) and its text, aliased. Shared by playback painting and the exports.
#include <cstdint>
#include <vector>

#include "engine/movie/geometry.h"
#include "platform/gdi/image32.h"

namespace qx::engine {

class ActionRecord;

// A set of pixels, kept as a mask over its bounding rectangle and cut to a
// limit rectangle given when it is made (so a record's huge sizes never
// make a huge mask). Coordinates follow GDI: right and bottom exclusive.
class PixelRegion {
 public:
  PixelRegion() = default;
  // CreateRectRgn: the pixels of [l, r) x [t, b).
  static PixelRegion Rect(int l, int t, int r, int b, const TRect& limit);
  // CreateRoundRectRgn: as GDI, the right and bottom edges are left out once
  // more, so (l, t, r + 1, b + 1) covers what Rect(l, t, r, b) covers, with
  // corner ellipses ew x eh.
  static PixelRegion RoundRect(int l, int t, int r, int b, int ew, int eh, const TRect& limit);
  // A polygon, winding fill; a pixel belongs to it when its centre does.
  static PixelRegion Polygon(const std::vector<TPoint>& pts, const TRect& limit);

  void Union(const PixelRegion& o);
  void Subtract(const PixelRegion& o);
  bool Contains(int x, int y) const;
  bool Empty() const;
  int Count() const;

  // FillRgn.
  void Fill(gdi::Image32& img, uint32_t pixel) const;
  // FrameRgn with a 1 x 1 brush: the region's pixels next to a pixel
  // outside it (left, right, above or below).
  void Frame(gdi::Image32& img, uint32_t pixel) const;

 private:
  static PixelRegion Make(TRect r, const TRect& limit);
  uint8_t At(int x, int y) const {
    return (x >= x0_ && y >= y0_ && x < x0_ + w_ && y < y0_ + h_)
               ? m_[size_t(y - y0_) * size_t(w_) + size_t(x - x0_)]
               : 0;
  }
  int x0_ = 0, y0_ = 0, w_ = 0, h_ = 0;
  std::vector<uint8_t> m_;
};

struct TextBoxRegions {
  PixelRegion outer;  // the border ring (thick border only)
  PixelRegion inner;  // the inside, or the whole shape
  bool hasOuter = false;
};

// A text box's shape: the box, its callout (tip and the two base points
// on an edge) and its border.
struct TextBoxShape {
  bool rounded = false;
  TPoint secondBase{};
  TPoint firstBase{};
  TPoint tip{};
  bool calloutVisible = false;
  int borderWidth = 1;
  bool thickBorder = false;
  TRect box{};  // left, top, right, bottom
};

// Builds the shape's regions. Thick border: outer = ring of the border
// width that also follows the tail, inner = the inside; otherwise inner =
// the whole shape and no outer. Regions are cut to `limit`.
TextBoxRegions MakeTextBoxRegions(const TextBoxShape& shape, const TRect& limit);

// The inner tail of a thick-bordered callout (tip, base 1, base 2), or false
// when it is left out: sides of equal slope, a tip that does not lie beyond
// the inner edge, a base not on one box edge, or a tail that collapsed.
[[nodiscard]] bool InnerTail(const TextBoxShape& shape, TPoint out[3]);

// How positions map onto the target: clip subtracts the clipping
// rectangle's top-left when the movie is played clipped; scale multiplies,
// truncating toward zero.
struct TextBoxPlacement {
  bool playClipped = false;
  int clipLeft = 0, clipTop = 0;
  double factor = 1.0;
};

// A usable scale: non-finite or non-positive factors count as 1.
double SafeScale(double s);
// trunc(v x s) kept within int.
[[nodiscard]] int ScaleTrunc(int v, double s);

// Every pixel DrawTextBox may touch for `text` at its own place, neither
// clipped nor scaled: the box and, for a callout, its tail, with a margin.
TRect TextBoxArea(const ActionRecord& text);

// Draws a text box with its top-left corner at (left, top) (the callout
// moves with it). Needs a QGuiApplication for the text.
void DrawTextBox(gdi::Image32& target, const ActionRecord& text, bool clip, bool scale, int top,
                 int left, const TextBoxPlacement& place);

}  // namespace qx::engine
