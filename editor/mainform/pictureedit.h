#pragma once
// The rules of editing on the picture, apart from the window so they can be
// checked one case at a time: which part of a rectangle lies under the
// mouse, the cursor it shows, and where a drag puts the rectangle.
//
// Screen pixels are movie pixels times the picture's scale s; every
// division by s is truncated toward zero.
#include <Qt>

namespace qx::editor {

// Parts of a rectangle under the mouse: 0 inside (move), 1 left, 2 right,
// 3 top, 4 bottom edge, 5 top-left, 6 bottom-right, 7 top-right,
// 8 bottom-left corner, 9 a callout's tip.
enum PictureZone { kZoneInside = 0, kZoneTip = 9 };

// The zone of (x, y) for the screen rectangle L, T, R, B with the
// tolerance tol. Ties go to the left and top sides.
[[nodiscard]] int HitZone(int L, int T, int R, int B, int tol, int x, int y);

// The cursor of a zone while hovering, and on the press.
Qt::CursorShape ZoneCursor(int zone, bool press);

// Where the mouse grabbed the dragged object, in screen pixels: from its
// left and top edge, and to its right and bottom edge.
struct DragGrip {
  int offsetX = 0, offsetY = 0;
  int restX = 0, restY = 0;
};

// A rectangle in movie pixels.
struct MovieRect {
  int left = 0, top = 0, width = 0, height = 0;
  bool operator==(const MovieRect&) const = default;
};

// The rectangle a drag of `zone` to (x, y) asks for, from the rectangle
// `r` at the press. A dragged left or top edge stops `least` pixels before
// the opposite edge and at 0; the right and bottom edges and a move are
// left to the caller's clamp. Zone 9 leaves the rectangle as it is.
MovieRect DragRectangle(int zone, int x, int y, float s, const MovieRect& r, int least, const DragGrip& grip);

// The tolerance of the clipping rectangle's edges, in screen pixels.
[[nodiscard]] int ClippingTolerance(float s);

// A text box as the picture shows it, in movie pixels.
struct TextBoxShape {
  int left = 0, top = 0, width = 0, height = 0;
  bool border = false;
  int borderWidth = 0;
  bool callout = false;
  int tipX = 0, tipY = 0;
  int base1X = 0, base1Y = 0, base2X = 0, base2Y = 0;
};

// The least width and height a box keeps: twice its drawn border, else 1.
[[nodiscard]] int TextBoxLeast(const TextBoxShape& box);

// The tolerance of a text box's edges, in screen pixels.
[[nodiscard]] int TextBoxTolerance(const TextBoxShape& box, float s);

// What the mouse at (x, y) is over on a box it hit: the zone and the
// hovering cursor.
struct BoxHover {
  int zone = 0;
  Qt::CursorShape cursor = Qt::ArrowCursor;
};
BoxHover TextBoxHover(const TextBoxShape& box, float s, int x, int y);

}  // namespace qx::editor
