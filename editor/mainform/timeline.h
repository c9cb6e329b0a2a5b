#pragma once
// The arithmetic of the timeline, the frame bar and the picture's layout,
// apart from any widget.
#include <string>

namespace qx::editor {

inline constexpr int kCellWidth = 12;

// " Length 1m 5.40s"; empty without frames or frame rate.
std::string MovieLengthText(int totalFrames, int framesPerSec);
// The label of frame f: the frame number, or "%04.1f" seconds with
// "%d:" minutes before them from the first minute on.
std::string TimelineLabel(int frame, int framesPerSec, bool asTime);
// Cells drawn on a strip of this width (0 .. result inclusive).
[[nodiscard]] int StripFrames(int imageWidth, int totalFrames);
// The scroll maximum for a strip of this width.
[[nodiscard]] int StripScrollMax(int imageWidth, int totalFrames);
// The frame under x for scroll position p.
[[nodiscard]] int FrameFromX(int x, int p, int numFrames, int totalFrames);

struct ScrollBars {
  bool horizontal = false;
  bool vertical = false;
};
// Which bars the play area shows for a w x h picture in a box of boxW x
// boxH (bars of the given thickness).
ScrollBars ScrollBarRule(int boxW, int boxH, int w, int h, int vBarWidth, int hBarHeight);

// The picture's size at a scale; (580, 300) without a movie.
struct Size {
  int w = 0;
  int h = 0;
};
Size PictureSize(int movieWidth, int movieHeight, float scale);
// The scale that fits a movie into a box, never enlarging; 1.0 when the
// movie has no size.
float FitScale(int boxW, int boxH, int movieWidth, int movieHeight);

}  // namespace qx::editor
