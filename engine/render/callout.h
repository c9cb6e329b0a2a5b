#pragma once
// Text-box callouts and picture comparison: operations on single records and
// pictures that need nothing else of the movie.
#include <cstddef>
#include <cstdint>

#include "engine/format/bitmap.h"
#include "platform/gdi/image32.h"

namespace qx::engine {

class ActionRecord;

struct CalloutPoints {
  int32_t x1, y1, x2, y2;
};

// The two base points of a callout pointer for a box (x, y, w, h) and a tip
// (tx, ty): on the side of the box facing the tip, spanning 16 % to 66 % of
// the half-side nearest the tip, measured from the middle of the side.
// A box of zero width or height puts the base on the box's line (left/right
// side when the width is 0, top/bottom when the height is 0); a box of no
// size puts both points at its corner.
CalloutPoints CalloutBasePoints(int32_t x, int32_t y, int32_t w, int32_t h, int32_t tx,
                                int32_t ty);

// Recomputes the base points (+3028..+3040) of a Text record whose callout
// flag is set; does nothing for any other record.
void CalculateCallout(ActionRecord& text);

// True when two pixel buffers differ: 32 bits per pixel compares the size / 4
// pixels in their low 24 bits, 16 bits the size / 2 values; any other depth
// answers true without comparing.
bool CompareBitmaps(const void* a, const void* b, size_t bytes, int bitsPerPixel);
// True when B is missing or the pictures differ in size or pixels (low 24
// bits).
bool CompareBitmaps(const gdi::Image32* a, const gdi::Image32* b);
bool CompareBitmaps(const Dib32* a, const Dib32* b);

}  // namespace qx::engine
