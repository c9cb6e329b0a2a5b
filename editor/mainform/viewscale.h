#pragma once
// The view's arithmetic apart from any widget: where a panel point lies in
// the movie at a scale, the zoom steps, and how autoscroll keeps the
// movie's cursor in view.
#include <QPoint>
#include <algorithm>

namespace qx::editor {

// Panel pixels from movie pixels at a scale, truncated.
[[nodiscard]] inline int MovieToPanel(int v, float scale) { return static_cast<int>(static_cast<float>(v) * scale); }
// Movie pixels under a panel pixel, truncated.
[[nodiscard]] inline int PanelToMovie(int v, float scale) {
  return scale > 0 ? static_cast<int>(static_cast<float>(v) / scale) : v;
}
inline QPoint MovieToPanel(QPoint p, float scale) { return {MovieToPanel(p.x(), scale), MovieToPanel(p.y(), scale)}; }
inline QPoint PanelToMovie(QPoint p, float scale) { return {PanelToMovie(p.x(), scale), PanelToMovie(p.y(), scale)}; }

// The percentage items' scales, and what "Zoom In" / "Zoom Out" choose
// from a scale (0 when Zoom Out has nothing smaller).
inline float ZoomInScale(float s) { return s <= 0.25f ? 0.5f : s <= 0.5f ? 0.75f : 1.0f; }
inline float ZoomOutScale(float s) {
  if (s >= 1.0f) return 0.75f;
  if (s >= 0.75f) return 0.5f;
  if (s >= 0.5f) return 0.25f;
  return 0.0f;
}
// "Other...": a percentage, never below 10 %, no upper limit. Worked out
// in double so that 60 % is the float nearest 0.6 (160 pixels give 96).
inline float OtherScale(int percent) { return static_cast<float>(std::max(0.1, percent * 0.01)); }

// Autoscroll modes: 0 none, 1 cursor in the centre, 2 in the middle
// quarter, 3 in the middle third, 4 in the middle half, 5 scroll on edges.
// The margin: how far from the visible area's edge the cursor is kept.
[[nodiscard]] inline int AutoScrollMargin(int mode, int visible) {
  switch (mode) {
    case 1: return visible / 2;
    case 2: return 3 * visible / 8;
    case 3: return visible / 3;
    case 4: return visible / 4;
    default: return 0;
  }
}

// One axis: the scroll position that keeps the cursor at movie coordinate
// c (at scale s) at least `margin` from either edge of a visible length
// `visible` of a picture `panel` long, scrolled to `pos`. Unchanged when
// the picture fits.
[[nodiscard]] inline int AutoScrollPos(int margin, int c, float s, int visible, int panel, int pos) {
  if (visible >= panel) return pos;
  const float e = static_cast<float>(c) * s;
  if (static_cast<float>(margin) > e - static_cast<float>(pos))
    return std::max(0, static_cast<int>(e - static_cast<float>(margin)));
  if (static_cast<float>(margin) > static_cast<float>(visible) - e + static_cast<float>(pos))
    return std::min(panel - visible, static_cast<int>(e + static_cast<float>(margin) - static_cast<float>(visible)));
  return pos;
}

// "Goto Frame...": the frame asked for, from the dialog's texts; a text
// that is no number keeps the current frame, and the result lies in the
// movie.
struct GotoInput {
  bool byNumber = true;
  bool numberOk = false;
  int number = 0;
  bool timeOk = false;
  int seconds = 0;
};
[[nodiscard]] inline int GotoTarget(const GotoInput& in, int current, int framesPerSec, int totalFrames) {
  int frame = current;
  if (in.byNumber) {
    if (in.numberOk) frame = in.number;
  } else {
    const int t = in.timeOk ? in.seconds : -1;
    // A long time lands on the last frame, not on an overflow.
    if (t >= 0) frame = static_cast<int>(std::min<long long>(static_cast<long long>(t) * framesPerSec, totalFrames));
  }
  return std::max(0, std::min(frame, totalFrames - 1));
}

}  // namespace qx::editor
