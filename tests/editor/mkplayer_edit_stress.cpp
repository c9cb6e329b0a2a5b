// Edit commands one after another while the buffer and cache threads draw
// the frames around the current one: every change of the movie must happen
// while they are held (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <random>

#include "editor/document/mkplayer.h"
#include "engine/frames/zoframemanager.h"
#include "tests/engine/playback/playback_fixture.h"
#include "tests/support/engine/frames/frame_invariants.h"
#include "tests/support/message_capture.h"

using namespace qx::editor;
using namespace qx::engine;

namespace {

// Answers every dialog as accepted and stamps each answer with a running count, so every inserted
// marker or text box gets non-empty text, e.g. "m1", then "t2", then "m3".
class AnsweringHost : public MkEditHost {
 public:
  bool RunMarkerDialog(MarkerValues& v) override {
    v.text = "m" + std::to_string(++n);
    return true;
  }
  // Each text box is 20 by 16 at (2, 2) with "0.5" typed as its time, so its placement and time
  // never depend on the round.
  bool RunTextDialog(TextBoxValues& v) override {
    v.text = "t" + std::to_string(++n);
    v.left = 2;
    v.top = 2;
    v.width = 20;
    v.height = 16;
    v.time = "0.5";
    return true;
  }
  int n = 0;
};

TEST(MkPlayerEditStress, EditsWhileTheDrawingThreadsWork) {
  qx::test::MessageCapture boxes;  // every question answered Yes
  // A thousand Yes answers are queued for the questions the rounds can raise, such as deleting a
  // text box in case 6.
  for (int i = 0; i < 1000; ++i) boxes.Answer(qx::ui::Answer::Yes);
  const std::string file = qx::test::TestPath("stress.qxr");
  ASSERT_TRUE(qx::test::ColourMovie(60, 4).WriteQXR(file));
  AnsweringHost host;
  MkPlayer doc(nullptr, nullptr);
  doc.SetEditHost(&host);
  ASSERT_TRUE(doc.OpenFile(file, false));
  ZoFrameManager& fm = *doc.Player->GetFrameManager();
  // A fixed seed makes every run draw the same frames and counts, so a failing round repeats
  // exactly.
  std::mt19937 rng(7);
  // pick(hi) yields 0 to hi - 1; a hi below 1 is treated as 1, so pick(0) is 0 and the modulo
  // never divides by zero.
  auto pick = [&](int hi) { return static_cast<int>(rng() % static_cast<unsigned>(std::max(hi, 1))); };
  for (int round = 0; round < 60; ++round) {
    const int frames = fm.GetNumFrames();
    ASSERT_GT(frames, 4);
    // f stays below frames - 3, so f + 2 used by MergeFrames still names an existing frame.
    const int f = pick(frames - 3);
    doc.SetCurrentFrame(pick(frames));
    switch (round % 8) {
      case 0: EXPECT_TRUE(doc.InsertFrames(f, 1 + pick(4), true)); break;
      case 1: doc.InsertMarker(f); break;
      case 2: doc.InsertText(f, round % 3 == 0); break;
      case 3: doc.DeleteFrames(f, f + pick(2), true); break;
      case 4: doc.MergeFrames(f, f + 2, true, round % 2 == 0); break;
      // The result is discarded because a frame of one action is refused, and the loop does not
      // count that as a failure.
      case 5: (void)doc.SplitFrame(fm.FindRealFrame(f, false), -1, true); break;  // one action: refused
      case 6: doc.EditText(f); doc.DeleteText(f); break;
      case 7: doc.SetClippingRect(20 + pick(40), 20 + pick(20), pick(20), pick(20)); doc.SetBookmarks(); break;
    }
    // The frame list is checked after every command, and the round is reported so a broken step
    // can be run again on its own.
    ASSERT_TRUE(qx::test::FramesValid(fm, {.built = false, .textOrder = false})) << "round " << round;
  }
  // The edits are left unmarked before doc goes out of scope at the end of the test.
  doc.fModified = false;
}

}  // namespace
