/*
 * Builds the main window tests' movie. It has a pattern screen image, a cursor, then eleven
 * delayed rectangles, with a bookmark, a key press and a text added after the third, fifth and
 * eighth.
 */
#include "tests/editor/mainform/test_movie.h"

#include <vector>

#include "platform/gdi/image32.h"

namespace qx::test {

uint32_t PatternPixel(int x, int y) {
  // For example, pixel (1,0) gives r 37, g 5 and b 13, so 0xFF25050D, always with full alpha.
  const uint32_t r = (x * 37 + y * 11) & 0xFF, g = (x * 5 + y * 29) & 0xFF, b = ((x ^ y) * 13) & 0xFF;
  return 0xFF000000u | r << 16 | g << 8 | b;
}

MovieBuilder TestMovie() {
  MovieBuilder m;
  m.Add(rec::MovieDescription(kMovieW, kMovieH));
  Image img{kMovieW, kMovieH, std::vector<uint32_t>(size_t(kMovieW) * kMovieH)};
  for (int y = 0; y < kMovieH; ++y)
    for (int x = 0; x < kMovieW; ++x) img.px[size_t(kMovieH - 1 - y) * kMovieW + x] = PatternPixel(x, y);
  m.AddImage(rec::ScreenImage(0, 0), img, true);
  m.Add(rec::CursorPosition(80, 60));
  for (int i = 1; i < 12; ++i) {
    // Colours step by 0x10, from 0x10 for i=1 up to 0xB0 for i=11.
    Rec r = rec::Rectangle(0x00000000u + uint32_t(i) * 0x10, 10, 10, 140, 100);
    r.Delay(40);
    m.Add(r);
    if (i == 3) m.Add(rec::Bookmark("Chapter one"));
    if (i == 5) m.Add(rec::KeyPress('A', 0, 0, 'A', 30));
    if (i == 8) m.Add(rec::Text(1, "Hello", 10, 10, 60, 30));
  }
  return m;
}

}  // namespace qx::test
