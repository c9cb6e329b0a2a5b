#pragma once
// Points and rectangles in screen pixels, as the movie's records give them.
#include <cstdint>

namespace qx::engine {

struct TPoint {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const TPoint&) const = default;
};

// Right and bottom are exclusive where a record's area is meant.
struct TRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  bool operator==(const TRect&) const = default;
};

// (x, y, x + w, y + h); the far edges are worked out in 64 bits.
inline TRect RectFromPointSize(TPoint p, TPoint size) {
  return {p.x, p.y, static_cast<int32_t>(int64_t{p.x} + size.x), static_cast<int32_t>(int64_t{p.y} + size.y)};
}
// Corners as given.
inline TRect RectFromPoints(TPoint a, TPoint b) { return {a.x, a.y, b.x, b.y}; }
// Edges included.
[[nodiscard]] inline bool PointInRect(const TRect& r, int32_t x, int32_t y) {
  return r.left <= x && x <= r.right && r.top <= y && y <= r.bottom;
}

}  // namespace qx::engine
