#pragma once
// An independent check of a frame sequence against its movie, for tests to
// run after every building and every edit:
//   EXPECT_TRUE(FramesValid(fm));                  // after a building or a load
//   EXPECT_TRUE(FramesValid(fm, {.built = false})); // after an edit
// It recomputes what it compares from the action list itself, never through
// the frame manager's own code.
#include <gtest/gtest.h>

#include "engine/frames/zoframemanager.h"

namespace qx::test {

struct FrameCheck {
  // Also compare what only a building guarantees: every frame's flags,
  // click, cursor, hidden cursor and marker text re-derived from its range,
  // a marker frame pointing at itself, complexities and drawing marks.
  bool built = true;
  // Text-box lists must equal the recomputation in order (else as sets;
  // moving a text box's end appends it behind boxes added later).
  bool textOrder = true;
};

// Always checked:
//  - ranges inside the action list; the real frames' ranges follow each
//    other from action 0 without gap or overlap; the last frame ends at the
//    number of actions; frame 0 is real;
//  - each dummy carries the range of the real frame before it, has no
//    text-box list;
//  - a frame without its own marker points at the latest earlier frame that
//    has FRAME_MARKER, or -1; a marker text only on a FRAME_MARKER frame;
//  - each real frame's text-box list equals the previous real frame's list
//    plus its Text records, less the ids of its Remove Text records.
::testing::AssertionResult FramesValid(const engine::ZoFrameManager& fm, FrameCheck check = {});

}  // namespace qx::test
