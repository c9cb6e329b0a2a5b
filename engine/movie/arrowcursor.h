#pragma once
// The standard arrow: the cursor picture a movie shows before any recorded
// cursor shape, in the monochrome layout (AND mask on top, XOR image below).
#include "engine/format/bitmap.h"

namespace qx::engine {

// 32 x 64 picture, hot spot at the arrow's tip (0, 0), colour flag false.
CursorPicture StandardArrowCursor();

}  // namespace qx::engine
