#pragma once
// A movie for the main window's tests.
#include <string>

#include "tests/support/engine/movie_builder.h"

namespace qx::test {

constexpr int kMovieW = 160, kMovieH = 120;
// The picture of the first frame: a pattern no other place of a screen
// repeats.
uint32_t PatternPixel(int x, int y);
// A movie of 12 frames at 25 per second: a full-screen pattern image, a
// cursor, rectangles, a marker with a text in frame 3, a key press in frame
// 5 and a text box from frame 8.
MovieBuilder TestMovie();

}  // namespace qx::test
