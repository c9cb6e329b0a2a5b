/*
 * Holds pure functions for editing on the picture. HitZone sorts a screen point into an edge,
 * corner or inside zone of a rectangle, and ZoneCursor maps a zone to a cursor. DragRectangle
 * turns a drag position back into a movie-pixel rectangle. The text-box helpers derive the least
 * size, the tolerance and the hover result from a TextBoxShape, scaling movie pixels to screen
 * with Mul and back with Div, both truncating.
 */
#include "editor/mainform/pictureedit.h"

#include <algorithm>
#include <cstdlib>

namespace qx::editor {

namespace {
int Div(int v, float s) { return static_cast<int>(static_cast<float>(v) / s); }
int Mul(int v, float s) { return static_cast<int>(static_cast<float>(v) * s); }
}  // namespace

int HitZone(int L, int T, int R, int B, int tol, int x, int y) {
  // A coordinate is away from its edges only when it lies more than tol inside both; a point
  // outside the rectangle is never away and still gets an edge or corner zone.
  const bool awayX = L + tol < x && x < R - tol;
  const bool awayY = T + tol < y && y < B - tol;
  // Strictly greater, so a point midway counts as nearer the left or top. For example, L=0, R=100,
  // T=0, B=100, tol=5, x=3, y=50: awayX is false, awayY is true, right is false, giving zone 1.
  const bool right = x - L > R - x;
  const bool bottom = y - T > B - y;
  if (awayX) return awayY ? 0 : (bottom ? 4 : 3);
  if (awayY) return right ? 2 : 1;
  if (bottom) return right ? 6 : 8;
  return right ? 7 : 5;
}

Qt::CursorShape ZoneCursor(int zone, bool press) {
  switch (zone) {
    case 0:
      return press ? Qt::SizeAllCursor : Qt::PointingHandCursor;
    case 1:
    case 2:
      return Qt::SizeHorCursor;
    case 3:
    case 4:
      return Qt::SizeVerCursor;
    case 5:
    case 6:
      return Qt::SizeFDiagCursor;
    case 7:
    case 8:
      return Qt::SizeBDiagCursor;
    case kZoneTip:
      return Qt::SizeAllCursor;
    default:
      return Qt::ArrowCursor;
  }
}

MovieRect DragRectangle(int zone, int x, int y, float s, const MovieRect& r, int least, const DragGrip& g) {
  MovieRect n = r;
  const bool leftEdge = zone == 1 || zone == 5 || zone == 8;
  const bool rightEdge = zone == 2 || zone == 6 || zone == 7;
  const bool topEdge = zone == 3 || zone == 5 || zone == 7;
  const bool bottomEdge = zone == 4 || zone == 6 || zone == 8;
  if (zone == 0) {
    // A move keeps the grab offset, so the rectangle does not jump under the mouse; width and
    // height stay.
    n.left = Div(x - g.offsetX, s);
    n.top = Div(y - g.offsetY, s);
    return n;
  }
  if (leftEdge) {
    // The left edge is clamped between 0 and the right edge minus least, and the width changes so
    // the right edge stays put. For example, left 10, width 50, least 1, s 1, x minus offset 70
    // gives min(70, 59) = 59 and width 50 + 10 - 59 = 1.
    n.left = std::max(0, std::min(Div(x - g.offsetX, s), r.left + r.width - least));
    n.width = r.width + (r.left - n.left);
  }
  // The right edge is the mouse's movie x plus the grip's rest to the edge, less the left edge;
  // there is no clamp here.
  if (rightEdge) n.width = Div(x, s) - r.left + Div(g.restX, s);
  if (topEdge) {
    n.top = std::max(0, std::min(Div(y - g.offsetY, s), r.top + r.height - least));
    n.height = r.height + (r.top - n.top);
  }
  if (bottomEdge) n.height = Div(y, s) - r.top + Div(g.restY, s);
  return n;
}

// At scale 1 the tolerance is 5; at 0.25, Mul gives 1, which is raised to 2.
int ClippingTolerance(float s) { return std::max(2, Mul(5, s)); }

int TextBoxLeast(const TextBoxShape& box) { return box.border ? 2 * box.borderWidth : 1; }

int TextBoxTolerance(const TextBoxShape& box, float s) {
  const int bw = box.border ? box.borderWidth : 1;
  // A border narrower than 5, or no border, counts as 5 before scaling, and the result is never
  // below 2.
  return std::max(2, static_cast<int>(static_cast<float>(std::max(5, bw)) * s));
}

BoxHover TextBoxHover(const TextBoxShape& box, float s, int x, int y) {
  const int L = Mul(box.left, s), T = Mul(box.top, s);
  const int R = L + Mul(box.width, s), B = T + Mul(box.height, s);
  const int tol = TextBoxTolerance(box, s);
  if (box.callout) {
    const int tx = Mul(box.tipX, s), ty = Mul(box.tipY, s);
    const int x1 = Mul(box.base1X, s), y1 = Mul(box.base1Y, s);
    const int x2 = Mul(box.base2X, s), y2 = Mul(box.base2Y, s);
    auto inside = [&](int px, int py) { return L <= px && px <= R && T <= py && py <= B; };
    // The tip is tested first, within strictly less than tol on both axes, so it wins over the box
    // edges.
    if (std::abs(tx - x) < tol && std::abs(ty - y) < tol) return {kZoneTip, Qt::SizeAllCursor};
    // A hit outside the box that is not at the tip belongs to the callout's pointer and moves the
    // whole box.
    if (!inside(x, y)) return {kZoneInside, Qt::PointingHandCursor};
    // With the tip outside, the callout's base on the box edge moves the box.
    if (!inside(tx, ty)) {
      // The base test applies only to an axis-aligned base with base1 at or before base2, since
      // the range checks assume that order.
      const bool onVertical = x1 == x2 && std::abs(x - x1) <= tol && y1 <= y && y <= y2;
      const bool onHorizontal = y1 == y2 && std::abs(y - y1) <= tol && x1 <= x && x <= x2;
      if (onVertical || onHorizontal) return {kZoneInside, Qt::PointingHandCursor};
    }
  }
  const int zone = HitZone(L, T, R, B, tol, x, y);
  return {zone, ZoneCursor(zone, false)};
}

}  // namespace qx::editor
