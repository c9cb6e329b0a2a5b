/*
 * Integer and float arithmetic for the timeline strip, the length text and the play area's layout,
 * with no widget state. Callers pass the frame rate, sizes and scroll position on each call.
 */
#include "editor/mainform/timeline.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace qx::editor {

std::string MovieLengthText(int totalFrames, int framesPerSec) {
  if (totalFrames <= 0 || framesPerSec <= 0) return {};
  // Milliseconds are computed in 64 bits. Example: 1962 frames at 30 fps give 65400 ms, so 0 h, 1
  // m, 5 s and 400 ms, which becomes 40 hundredths.
  int64_t t = int64_t(totalFrames) * 1000 / framesPerSec;
  const int64_t hours = t / 3600000;
  t %= 3600000;
  const int64_t minutes = t / 60000;
  t %= 60000;
  const int64_t seconds = t / 1000;
  const int64_t hundredths = t % 1000 / 10;
  std::string s = " Length ";
  if (hours > 0) s += std::to_string(hours) + "h ";
  if (hours > 0 || minutes > 0) s += std::to_string(minutes) + "m ";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld.%02llds", static_cast<long long>(seconds),
                static_cast<long long>(hundredths));
  return s + buf;
}

std::string TimelineLabel(int frame, int framesPerSec, bool asTime) {
  if (!asTime || framesPerSec <= 0) return std::to_string(frame);
  // Example: frame 1845 at 30 fps gives minutes 1, seconds (1845-1800)/30 = 1.5, label "1:01.5".
  const int minutes = frame / framesPerSec / 60;
  const double seconds = double(frame - minutes * framesPerSec * 60) / framesPerSec;
  char buf[48];
  if (minutes == 0) std::snprintf(buf, sizeof buf, "%04.1f", seconds);
  else std::snprintf(buf, sizeof buf, "%d:%04.1f", minutes, seconds);
  return buf;
}

int StripFrames(int imageWidth, int totalFrames) {
  // The +1 counts a partly visible cell; the cap stops at the movie's end.
  return std::min(imageWidth / kCellWidth + 1, totalFrames + 1);
}

int StripScrollMax(int imageWidth, int totalFrames) {
  // Example: width 120 shows 11 cells, so 100 frames scroll up to 100-11+2 = 91.
  return std::max(0, totalFrames - (imageWidth / kCellWidth + 1) + 2);
}

int FrameFromX(int x, int p, int numFrames, int totalFrames) {
  int f = x / kCellWidth + p;
  // The frame is kept within the drawn cells first, then within the movie.
  f = std::clamp(f, p, p + numFrames);
  return std::clamp(f, 0, std::max(0, totalFrames - 1));
}

ScrollBars ScrollBarRule(int boxW, int boxH, int w, int h, int vBarWidth, int hBarHeight) {
  ScrollBars b;
  b.horizontal = boxW < w;
  b.vertical = boxH < h;
  // Two passes are made because one bar shrinks the room left for the other axis, which may then
  // need its own bar.
  for (int i = 0; i < 2; ++i) {
    if (b.vertical) b.horizontal = boxW - vBarWidth < w;
    if (b.horizontal) b.vertical = boxH - hBarHeight < h;
  }
  return b;
}

Size PictureSize(int movieWidth, int movieHeight, float scale) {
  Size s{static_cast<int>(movieWidth * scale), static_cast<int>(movieHeight * scale)};
  // Zero comes from a missing movie or a scale too small to give a pixel.
  if (s.w == 0) s.w = 580;
  if (s.h == 0) s.h = 300;
  return s;
}

float FitScale(int boxW, int boxH, int movieWidth, int movieHeight) {
  if (movieWidth <= 0 || movieHeight <= 0 || boxW <= 0 || boxH <= 0) return 1.0f;
  // The scale never exceeds 1.0, so a small movie is not enlarged.
  return std::min({1.0f, float(boxW) / float(movieWidth), float(boxH) / float(movieHeight)});
}

}  // namespace qx::editor
