#include "engine/movie/arrowcursor.h"

namespace qx::engine {

namespace {
// 'X' black outline, '.' white body, ' ' transparent.
constexpr const char* kArrow[] = {
    "X           ",
    "XX          ",
    "X.X         ",
    "X..X        ",
    "X...X       ",
    "X....X      ",
    "X.....X     ",
    "X......X    ",
    "X.......X   ",
    "X........X  ",
    "X.........X ",
    "X......XXXXX",
    "X...X..X    ",
    "X..XX..X    ",
    "X.X  X..X   ",
    "XX   X..X   ",
    "X     X..X  ",
    "      X..X  ",
    "       X..X ",
    "       X..X ",
    "        XX  ",
};
constexpr int kSide = 32;
constexpr uint32_t kWhite = 0x00FFFFFF;
}  // namespace

CursorPicture StandardArrowCursor() {
  CursorPicture c;
  (void)c.image.Allocate(kSide, 2 * kSide);  // a fixed size, always taken
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      char ch = ' ';
      if (y < static_cast<int>(sizeof kArrow / sizeof kArrow[0]) && x < 12) ch = kArrow[y][x];
      c.image.At(x, y) = ch == ' ' ? kWhite : 0;              // AND: keep the screen where transparent
      c.image.At(x, y + kSide) = ch == '.' ? kWhite : 0;      // XOR: white body
    }
  c.hotX = 0;
  c.hotY = 0;
  c.colour = false;
  return c;
}

}  // namespace qx::engine
