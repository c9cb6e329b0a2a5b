/*
 * Draws text-box records onto frame pictures. Shapes are held as per-pixel masks (PixelRegion) cut
 * to a limit rectangle: plain or rounded rectangles, polygons, unions and differences.
 * MakeTextBoxRegions joins the box with its callout tail. For a thick border it cuts an inner
 * region, with the tail's inner triangle from InnerTail, out of the outer one. DrawTextBox moves,
 * clips and scales the record's coordinates, then fills and frames the regions. Finally it draws
 * the body directly, or when scaled, at unscaled size into a keyed picture that is stretched and
 * copied transparently.
 */
#include "engine/render/textboxdraw.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/format/actions.h"
#include "engine/render/compose.h"
#include "platform/common/text.h"
#include "platform/gdi/qt_image.h"

namespace qx::engine {

namespace {

constexpr int kCoordLimit = 1 << 28;  // keeps sums of record values inside int

// Every coordinate taken from a record passes through here, so each stays within plus or minus
// 2^28.
int Clamp(int64_t v) {
  return int(std::clamp<int64_t>(v, -kCoordLimit, kCoordLimit));
}

}  // namespace

// A NaN, infinite, zero or negative scale becomes 1.0.
double SafeScale(double s) { return std::isfinite(s) && s > 0 ? s : 1.0; }

// The product is truncated toward zero; for example, 15 at 1.5 gives 22, and -15 gives -22.
int ScaleTrunc(int v, double s) { return Clamp(int64_t(std::trunc(double(v) * SafeScale(s)))); }

// ---- regions

PixelRegion PixelRegion::Make(TRect r, const TRect& limit) {
  PixelRegion g;
  // Swapped edges are put in order, then the rectangle is cut to limit, with right and bottom
  // exclusive. Nothing left gives an empty region. The mask starts all zero, one byte per pixel,
  // row by row.
  if (r.left > r.right) std::swap(r.left, r.right);
  if (r.top > r.bottom) std::swap(r.top, r.bottom);
  r.left = std::max(r.left, limit.left);
  r.top = std::max(r.top, limit.top);
  r.right = std::min(r.right, limit.right);
  r.bottom = std::min(r.bottom, limit.bottom);
  if (r.right <= r.left || r.bottom <= r.top) return g;
  g.x0_ = r.left;
  g.y0_ = r.top;
  g.w_ = r.right - r.left;
  g.h_ = r.bottom - r.top;
  g.m_.assign(size_t(g.w_) * size_t(g.h_), 0);
  return g;
}

PixelRegion PixelRegion::Rect(int l, int t, int r, int b, const TRect& limit) {
  PixelRegion g = Make({l, t, r, b}, limit);
  std::fill(g.m_.begin(), g.m_.end(), uint8_t(1));
  return g;
}

PixelRegion PixelRegion::RoundRect(int l, int t, int r, int b, int ew, int eh,
                                   const TRect& limit) {
  if (l > r) std::swap(l, r);
  if (t > b) std::swap(t, b);
  // Callers pass exclusive right and bottom edges; from here on they are inclusive.
  --r;
  --b;
  if (r <= l || b <= t) return {};
  const double w = double(r) - l, h = double(b) - t;
  // Each corner ellipse's size is capped at the box's size and then halved into a semi-axis. For
  // example, a 100-wide box with ew 30 gives a of 15.
  const double a = std::min(double(std::abs(ew)), w) / 2, c = std::min(double(std::abs(eh)), h) / 2;
  PixelRegion g = Make({l, t, r, b}, limit);
  for (int y = 0; y < g.h_; ++y) {
    const double yc = g.y0_ + y + 0.5;
    double dy = 0;
    // dy is how far the pixel centre lies beyond the straight part, into the top or bottom corner
    // band; it is 0 in between.
    if (yc < t + c) dy = t + c - yc;
    else if (yc > b - c) dy = yc - (b - c);
    for (int x = 0; x < g.w_; ++x) {
      const double xc = g.x0_ + x + 0.5;
      double dx = 0;
      if (xc < l + a) dx = l + a - xc;
      else if (xc > r - a) dx = xc - (r - a);
      bool in = true;
      // Only pixels inside both a horizontal and a vertical corner band are tested against the
      // ellipse (dx/a)^2 + (dy/c)^2 <= 1. Every other pixel in the box is set.
      if (dx > 0 && dy > 0 && a > 0 && c > 0) in = (dx / a) * (dx / a) + (dy / c) * (dy / c) <= 1.0;
      g.m_[size_t(y) * g.w_ + x] = in;
    }
  }
  return g;
}

// Fills by scanlines at pixel centres with the nonzero winding rule. Fewer than three points give
// an empty region.
PixelRegion PixelRegion::Polygon(const std::vector<TPoint>& pts, const TRect& limit) {
  if (pts.size() < 3) return {};
  TRect bb{pts[0].x, pts[0].y, pts[0].x, pts[0].y};
  for (const TPoint& p : pts) {
    bb.left = std::min(bb.left, p.x);
    bb.top = std::min(bb.top, p.y);
    bb.right = std::max(bb.right, p.x);
    bb.bottom = std::max(bb.bottom, p.y);
  }
  PixelRegion g = Make(bb, limit);
  std::vector<std::pair<double, int>> cross;
  for (int y = 0; y < g.h_; ++y) {
    const double yc = g.y0_ + y + 0.5;
    cross.clear();
    for (size_t i = 0; i < pts.size(); ++i) {
      const TPoint& p = pts[i];
      const TPoint& q = pts[(i + 1) % pts.size()];
      // Horizontal edges never cross a centre line. The half-open span [lo, hi) counts a vertex
      // shared by two edges only once.
      if (p.y == q.y) continue;
      const bool up = q.y < p.y;
      const double lo = std::min(p.y, q.y), hi = std::max(p.y, q.y);
      if (yc < lo || yc >= hi) continue;
      const double x = p.x + (yc - p.y) * double(q.x - p.x) / double(q.y - p.y);
      cross.push_back({x, up ? 1 : -1});
    }
    std::sort(cross.begin(), cross.end());
    int wind = 0;
    // After sorting by x, the span between each crossing and the next is filled wherever the
    // running winding count is not zero.
    for (size_t i = 0; i + 1 < cross.size(); ++i) {
      wind += cross[i].second;
      if (wind == 0) continue;
      // pixels whose centre lies in [cross[i], cross[i+1])
      const int from = std::max(0, int(std::ceil(cross[i].first - 0.5)) - g.x0_);
      const int to = std::min(g.w_, int(std::ceil(cross[i + 1].first - 0.5)) - g.x0_);
      for (int x = from; x < to; ++x) g.m_[size_t(y) * g.w_ + x] = 1;
    }
  }
  return g;
}

void PixelRegion::Union(const PixelRegion& o) {
  if (o.Empty()) return;
  if (Empty()) {
    *this = o;
    return;
  }
  // The union covers both bounding boxes. Using the box as its own limit keeps it whole.
  TRect u{std::min(x0_, o.x0_), std::min(y0_, o.y0_), std::max(x0_ + w_, o.x0_ + o.w_),
          std::max(y0_ + h_, o.y0_ + o.h_)};
  PixelRegion g = Make(u, u);
  for (int y = 0; y < g.h_; ++y)
    for (int x = 0; x < g.w_; ++x)
      g.m_[size_t(y) * g.w_ + x] = At(g.x0_ + x, g.y0_ + y) | o.At(g.x0_ + x, g.y0_ + y);
  *this = std::move(g);
}

// The bounding box stays as it is; only pixels that o sets are cleared.
void PixelRegion::Subtract(const PixelRegion& o) {
  for (int y = 0; y < h_; ++y)
    for (int x = 0; x < w_; ++x)
      if (o.At(x0_ + x, y0_ + y)) m_[size_t(y) * w_ + x] = 0;
}

bool PixelRegion::Contains(int x, int y) const { return At(x, y) != 0; }

// Emptiness counts the set pixels, so a region whose box has none set is empty; this walks the
// whole mask.
bool PixelRegion::Empty() const { return Count() == 0; }

int PixelRegion::Count() const { return int(std::count(m_.begin(), m_.end(), uint8_t(1))); }

void PixelRegion::Fill(gdi::Image32& img, uint32_t pixel) const {
  for (int y = std::max(0, y0_); y < std::min(img.height(), y0_ + h_); ++y) {
    uint32_t* row = img.row(y);
    for (int x = std::max(0, x0_); x < std::min(img.width(), x0_ + w_); ++x)
      if (At(x, y)) row[x] = pixel;
  }
}

void PixelRegion::Frame(gdi::Image32& img, uint32_t pixel) const {
  for (int y = std::max(0, y0_); y < std::min(img.height(), y0_ + h_); ++y) {
    uint32_t* row = img.row(y);
    // A set pixel is painted when at least one of its four neighbours is unset, which gives a
    // one-pixel line just inside the region's edge.
    for (int x = std::max(0, x0_); x < std::min(img.width(), x0_ + w_); ++x)
      if (At(x, y) && (!At(x - 1, y) || !At(x + 1, y) || !At(x, y - 1) || !At(x, y + 1)))
        row[x] = pixel;
  }
}

// ---- the tail

bool InnerTail(const TextBoxShape& shape, TPoint out[3]) {
  // Finds the inner triangle of a callout tail under a thick border. Both tail sides are moved
  // inward by the border width g, their crossing becomes the inner tip, and the moved sides are
  // cut at the line g inside the base edge. False when the base does not lie on one box edge, the
  // tail is flat, the moved sides are parallel, or the tip does not reach past that line.
  const int x1 = shape.firstBase.x, y1 = shape.firstBase.y;
  const int x2 = shape.secondBase.x, y2 = shape.secondBase.y;
  const int tx = shape.tip.x, ty = shape.tip.y, g = shape.borderWidth;
  const int l = shape.box.left, t = shape.box.top, r = shape.box.right, b = shape.box.bottom;
  // Work in (along, across) coordinates of the edge that carries the base;
  // left and right edges swap the axes so that one rule serves all four.
  bool swap;
  double c0, dir;
  // dir is +1 on the top and left edges, where inward means a growing across-coordinate, and -1 on
  // the bottom and right.
  if (y1 == y2 && y1 == t) swap = false, c0 = t, dir = 1;
  else if (y1 == y2 && y1 == b) swap = false, c0 = b, dir = -1;
  else if (x1 == x2 && x1 == l) swap = true, c0 = l, dir = 1;
  else if (x1 == x2 && x1 == r) swap = true, c0 = r, dir = -1;
  else return false;
  const double a1 = swap ? y1 : x1, a2 = swap ? y2 : x2;
  const double ta = swap ? ty : tx, tc = swap ? tx : ty;
  // A side lying along the edge, or a tip on a base point: the tail has
  // collapsed and has no inside.
  if (tc == c0) return false;
  struct Side {
    double base;   // along-coordinate at c0, after the move
    double m;      // d(along) / d(across)
    double kAbs;   // |d(across) / d(along)|, truncated; huge for an upright side
  };
  // A side from base point a to the tip has slope k = across / along. Moving it g perpendicular to
  // itself shifts its crossing of c0 by g * sqrt(1 + 1/k^2). For example, k 1 and g 2 give about
  // 2.83. An upright side shifts by exactly g. The two sides get opposite signs.
  auto side = [&](double a, double sign) {
    Side s;
    if (a == ta) {
      s.base = a + sign * g;
      s.m = 0;
      s.kAbs = std::numeric_limits<double>::max();
    } else {
      const double k = (tc - c0) / (ta - a);
      s.base = a + sign * g * std::sqrt(1 + 1 / (k * k));
      s.m = (ta - a) / (tc - c0);
      s.kAbs = std::trunc(std::abs(k));
    }
    return s;
  };
  const Side s1 = side(a1, +1), s2 = side(a2, -1);
  if (s1.m == s2.m) return false;
  // Both moved lines satisfy along = base + dc * m; setting them equal gives the across distance
  // dc of their crossing.
  const double dc = (s2.base - s1.base) / (s1.m - s2.m);
  const double tipC = c0 + dc;
  // The tip's along-coordinate is taken from the side with the smaller truncated slope magnitude,
  // s1 on ties.
  const Side& near = s2.kAbs < s1.kAbs ? s2 : s1;
  const double tipA = near.base + dc * near.m;
  const double e = c0 + dir * g;
  if (dir > 0 ? tipC > e : tipC < e) return false;
  // The inner base points are the moved sides at the line e. Each is capped by the other original
  // base point's along-coordinate.
  const double b1 = std::min(s1.base + (e - c0) * s1.m, a2);
  const double b2 = std::max(s2.base + (e - c0) * s2.m, a1);
  auto pt = [&](double a, double c) {
    // Values are truncated toward zero and clamped, then mapped back to x and y, swapping for left
    // and right edges.
    const int ia = Clamp(int64_t(std::trunc(a))), ic = Clamp(int64_t(std::trunc(c)));
    return swap ? TPoint{ic, ia} : TPoint{ia, ic};
  };
  out[0] = pt(tipA, tipC);
  out[1] = pt(b1, e);
  out[2] = pt(b2, e);
  return true;
}

TextBoxRegions MakeTextBoxRegions(const TextBoxShape& s, const TRect& limit) {
  const bool rounded = s.rounded, thick = s.thickBorder;
  const int x1 = s.firstBase.x, y1 = s.firstBase.y, x2 = s.secondBase.x, y2 = s.secondBase.y;
  const int tx = s.tip.x, ty = s.tip.y, g = s.borderWidth;
  const int l = s.box.left, t = s.box.top, r = s.box.right, b = s.box.bottom;
  TextBoxRegions out;
  const int64_t w = int64_t(r) - l, h = int64_t(b) - t;
  // Rounded corners use ellipses 30 % of the width and height. RoundRect gets r + 1 and b + 1, so
  // its inclusive edges land on r and b; the plain Rect keeps r and b exclusive.
  PixelRegion shape = rounded ? PixelRegion::RoundRect(l, t, r + 1, b + 1, int(std::trunc(w * 0.3)),
                                                       int(std::trunc(h * 0.3)), limit)
                              : PixelRegion::Rect(l, t, r, b, limit);
  PixelRegion inside;
  if (thick) {
    if (rounded) {
      // a = width / height; a flat box (height 0) counts as very wide.
      const double a = h != 0 ? double(w) / double(h) : std::numeric_limits<double>::max();
      // The inner corner shrinks by 2g, weighted by the aspect ratio capped at 1. For example, w
      // 200, h 100 and g 4 give a 2, so ew is 60 - 8 = 52 and eh is 30 - 4 = 26.
      const double ew = std::max(0.0, 0.3 * double(w) - 2.0 * g * std::min(1.0, a));
      const double eh = std::max(0.0, 0.3 * double(h) - 2.0 * g * std::min(1.0, a != 0 ? 1 / a : std::numeric_limits<double>::max()));
      inside = PixelRegion::RoundRect(l + g, t + g, r - g + 1, b - g + 1, int(ew), int(eh), limit);
    } else {
      inside = PixelRegion::Rect(l + g, t + g, r - g, b - g, limit);
    }
  }
  if (s.calloutVisible) {
    // The tail triangle joins the box. The repeated first point closes the polygon with a
    // zero-height edge, which the fill skips.
    shape.Union(PixelRegion::Polygon({{x1, y1}, {tx, ty}, {x2, y2}, {x1, y1}}, limit));
    TPoint tail[3];
    // Without an inner tail, the whole tail area stays in the outer region and is painted as
    // border.
    if (thick && InnerTail(s, tail))
      inside.Union(PixelRegion::Polygon({tail[0], tail[1], tail[2], tail[0]}, limit));
  }
  // A thick border makes the outer region the ring, the shape minus the inside. A thin or absent
  // border puts the whole shape in inner and leaves hasOuter unset.
  if (thick) {
    shape.Subtract(inside);
    out.outer = std::move(shape);
    out.inner = std::move(inside);
    out.hasOuter = true;
  } else {
    out.inner = std::move(shape);
  }
  return out;
}

// ---- the box

namespace {

QString BodyText(const ActionRecord& text) {
  QString s = QString::fromStdString(qx::Cp1252ToUtf8(text.GetString(act::Text::Body)));
  // Windows line ends become single newlines before measuring and drawing.
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return s;
}

int TextHeight(int width, const QString& s, const QFont& font, int hAlign) {
  if (width <= 0) return 0;
  // The text is laid out in the given width with a 2^20-pixel height, so only its own height
  // limits the result. A width of zero or less measures 0.
  return gdi::MeasureText(QRect(0, 0, width, 1 << 20), s, font, hAlign).height();
}

}  // namespace

// Bounds of the box and, with a callout, its three tail points. The result is grown by kMargin on
// each side, plus one on the right and bottom to make those edges exclusive.
TRect TextBoxArea(const ActionRecord& text) {
  using T = act::Text;
  const int64_t l = text.Get(T::Left), t = text.Get(T::Top);
  int64_t x0 = l, y0 = t, x1 = l + Clamp(text.Get(T::Width)), y1 = t + Clamp(text.Get(T::Height));
  if (text.Get(T::Callout) != 0) {
    const std::pair<Field<int32_t>, Field<int32_t>> points[] = {
        {T::TipX, T::TipY}, {T::Base1X, T::Base1Y}, {T::Base2X, T::Base2Y}};
    for (const auto& [x, y] : points) {
      x0 = std::min<int64_t>(x0, text.Get(x)), x1 = std::max<int64_t>(x1, text.Get(x));
      y0 = std::min<int64_t>(y0, text.Get(y)), y1 = std::max<int64_t>(y1, text.Get(y));
    }
  }
  // Edges and points are drawn inclusive in places; a margin costs nothing.
  constexpr int kMargin = 2;
  return {Clamp(x0 - kMargin), Clamp(y0 - kMargin), Clamp(x1 + kMargin + 1), Clamp(y1 + kMargin + 1)};
}

void DrawTextBox(gdi::Image32& target, const ActionRecord& text, bool clip, bool scale, int top,
                 int left, const TextBoxPlacement& place) {
  using T = act::Text;
  const int w = Clamp(text.Get(T::Width)), h = Clamp(text.Get(T::Height));
  // The offset from the record's position to the drawing position; the tail points are moved by it
  // so they travel with the box.
  const int64_t mx = int64_t(left) - text.Get(T::Left), my = int64_t(top) - text.Get(T::Top);
  int L = Clamp(left), T0 = Clamp(top), R = Clamp(int64_t(left) + w), B = Clamp(int64_t(top) + h);
  int tx = Clamp(text.Get(T::TipX) + mx), ty = Clamp(text.Get(T::TipY) + my);
  int x1 = Clamp(text.Get(T::Base1X) + mx), y1 = Clamp(text.Get(T::Base1Y) + my);
  int x2 = Clamp(text.Get(T::Base2X) + mx), y2 = Clamp(text.Get(T::Base2Y) + my);
  // Pointers to all five x and all five y coordinates let the clip shift and the scaling treat
  // them in one loop each.
  int* xs[] = {&L, &R, &tx, &x1, &x2};
  int* ys[] = {&T0, &B, &ty, &y1, &y2};
  const int bwStored = Clamp(text.Get(T::BorderWidth)), mgStored = Clamp(text.Get(T::Margin));
  int bw = bwStored, mg = mgStored;
  // The clip shift applies only when the caller asks for it and the placement plays clipped.
  if (clip && place.playClipped) {
    for (int* v : xs) *v = Clamp(int64_t(*v) - place.clipLeft);
    for (int* v : ys) *v = Clamp(int64_t(*v) - place.clipTop);
  }
  const double s = SafeScale(place.factor);
  if (scale) {
    for (int* v : xs) *v = ScaleTrunc(*v, s);
    for (int* v : ys) *v = ScaleTrunc(*v, s);
    // A scaled border width never falls below 1; for example, 1 at 0.5 truncates to 0 and becomes
    // 1.
    bw = std::max(1, ScaleTrunc(bw, s));
    mg = ScaleTrunc(mg, s);
  }
  // A tail is drawn only when the record enables a callout and the tip lies outside the box's
  // half-open area.
  const bool inside = tx >= L && tx < R && ty >= T0 && ty < B;
  const bool callout = text.Get(T::Callout) != 0 && !inside;
  const bool rounded = text.Get(T::Rounded) != 0;
  const bool solid = text.Get(T::Solid) != 0, border = text.Get(T::Border) != 0;
  const uint32_t fontColour = text.Get(T::FontColour) & 0xFFFFFF;
  const QFont font = gdi::MakeFont(text.GetString(T::FontName), text.Get(T::FontSize),
                                   text.Get(T::FontStyle) & 0xF);
  const int align = text.Get(T::Alignment);
  // The box places its text vertically itself: the text is drawn from the top.
  const int hAlign = align & (gdi::kAlignLeft | gdi::kAlignCenter | gdi::kAlignRight);

  // Without fill or border no regions are built, but the text is still drawn.
  if (solid || border) {
    const TRect limit{0, 0, target.width(), target.height()};
    TextBoxRegions rg = MakeTextBoxRegions({.rounded = rounded,
                                            .secondBase = {x2, y2},
                                            .firstBase = {x1, y1},
                                            .tip = {tx, ty},
                                            .calloutVisible = callout,
                                            .borderWidth = bw,
                                            .thickBorder = border && bw > 1,
                                            .box = {L, T0, R, B}},
                                           limit);
    if (solid) rg.inner.Fill(target, gdi::PixelFromColorRef(text.Get(T::BackColour)));
    if (border) {
      const uint32_t c = gdi::PixelFromColorRef(text.Get(T::BorderColour));
      if (bw < 2) rg.inner.Frame(target, c);
      else rg.outer.Fill(target, c);
    }
  }

  const QString body = BodyText(text);
  // An empty body ends the drawing after the background and border.
  if (body.isEmpty()) return;
  if (!scale) {
    // Unscaled, the text area shrinks inward by the border, by 5 % per side when rounded, and by
    // the margin. For example, a rounded 200-wide box without border loses 10 pixels each side.
    int l = L, t = T0, r = R, b = B;
    if (border) l += bw, t += bw, r -= bw, b -= bw;
    if (rounded) {
      const int dx = int(std::trunc((r - l) * 0.05)), dy = int(std::trunc((b - t) * 0.05));
      l += dx, r -= dx, t += dy, b -= dy;
    }
    l += mg, t += mg, r -= mg, b -= mg;
    if (align & (gdi::kAlignMiddle | gdi::kAlignBottom)) {
      const int th = TextHeight(r - l, body, font, hAlign);
      // Vertical alignment shrinks the area: middle removes half the spare height from each side,
      // and bottom removes it all from the top. For example, a 100-high area with 40-high text and
      // middle alignment moves t down by 30.
      if (th < b - t) {
        const int diff = b - t - th;
        if (align & gdi::kAlignMiddle) t += diff / 2, b -= diff / 2;
        else t += diff;
      }
    }
    gdi::DrawText(target, QRect(l, t, r - l, b - t), body, font, fontColour, hAlign);
    return;
  }

  // Scaled: laid out at 100 % and stretched, so line breaks keep to the zoom.
  int tw = w, th = h, bx = L, by = T0;
  if (border) tw -= 2 * bwStored, th -= 2 * bwStored, bx += bw, by += bw;
  if (rounded) {
    tw = int(std::trunc(0.9 * tw));
    th = int(std::trunc(0.9 * th));
    // The 5 % offsets are multiplied by s because bx and by are scaled positions; they use tw and
    // th after the 0.9 shrink.
    bx += int(std::trunc(0.05 * tw * s));
    by += int(std::trunc(0.05 * th * s));
  }
  tw -= 2 * mgStored, th -= 2 * mgStored, bx += mg, by += mg;
  // When border and margins leave no room, no text is drawn.
  if (tw <= 0 || th <= 0) return;
  // Black text would vanish with a black key: the key is then colour 1.
  const uint32_t key = gdi::PixelFromColorRef(fontColour == 0 ? 1 : 0);
  if (align & (gdi::kAlignMiddle | gdi::kAlignBottom)) {
    const int mh = TextHeight(tw, body, font, hAlign);
    if (mh < th) {
      const int diff = th - mh;
      by += (align & gdi::kAlignMiddle) ? int(std::trunc(diff / 2.0 * s)) : int(std::trunc(diff * s));
      th = mh;
    }
  }
  gdi::Image32 bmp;
  // The picture starts filled with the key colour. The text is drawn on it, stretched with nearest
  // pixels and copied, skipping every key-coloured pixel.
  if (!bmp.Create(tw, th, false, key)) return;
  gdi::DrawText(bmp, QRect(0, 0, tw, th), body, font, fontColour, hAlign);
  // For example, tw 180 at scale 1.5 stretches to 270.
  const int sw = ScaleTrunc(tw, s), sh = ScaleTrunc(th, s);
  gdi::Image32 scaled;
  if (!scaled.Create(sw, sh, false)) return;
  StretchBlt(scaled, {0, 0, sw, sh}, bmp, {0, 0, tw, th});
  TransparentBlt(target, bx, by, scaled, key);
}

}  // namespace qx::engine
