// The upkeep the edits rely on: text-box lists, complexities, text ids and
// dummy ranges re-derived for part of the sequence.
#include "tests/engine/frames/frames_fixture.h"

namespace qx::test {
namespace {

using engine::ZoFrameManager;
using engine::ZoTextBoxes;

// frame 0: image   1: box 1   2, 3: dummies   4: marker "m", box 2
// frame 5: cursor   6: Remove Text 1, rectangle   7: shift, cursor
TestMovie UpkeepMovie() {
  TestMovie m;
  m.Add(rec::ScreenImage(0, 0, 800, 600, 0, 0, 500));
  m.Add(rec::Text(1, "one", 10, 10, 50, 20), 40);
  m.Add(rec::Bookmark("m"), 120);
  m.Add(rec::Text(2, "two", 100, 10, 50, 20), 0);
  m.Add(rec::CursorPosition(4, 4), 40);
  m.Add(rec::RemoveText(1), 40);
  m.Add(rec::Rectangle(0xFF, 30, 20, 0, 0), 0);
  m.Add(rec::ShiftImage(0, 0, 0, 0, 7, 3), 40);
  m.Add(rec::CursorPosition(5, 5), 0);
  return m;
}

std::vector<int32_t> Ids(const engine::ZOFRAME_INFO& f) {
  std::vector<int32_t> ids;
  if (f.pTextBoxes)
    for (const auto* b : *f.pTextBoxes) ids.push_back(b->Get(engine::act::Text::Id));
  return ids;
}

class Upkeep : public ::testing::Test {
 protected:
  void SetUp() override {
    b = Build(m);
    ASSERT_EQ(Table(*b.fm), (std::vector<FrameRow>{{R, 0, 2}, {R, 2, 3}, {D, 2, 3}, {D, 2, 3}, {R, 3, 5},
                                                    {R, 5, 6}, {R, 6, 8}, {R, 8, 10}}));
  }
  TestMovie m = UpkeepMovie();
  Built b;
};

TEST_F(Upkeep, PartsOfTheSequenceAreDerivedAgain) {
  ZoFrameManager& fm = *b.fm;
  // Spoil what the building derived in frames 4 to 7, then derive it again
  // for that part only.
  for (int32_t i = 4; i < 8; ++i) {
    fm.GetFrame(i)->pTextBoxes.reset();
    fm.GetFrame(i)->nComplexity = 12345;
    fm.GetFrame(i)->bHasDrawing = 1;
  }
  EXPECT_FALSE(FramesValid(fm));
  fm.UpdateFramesTextBoxes(4, -1);
  fm.CalculateFramesComplexity(4, 99);  // clamped to the last frame
  EXPECT_TRUE(FramesValid(fm));
  EXPECT_EQ(Ids(*fm.GetFrame(4)), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(Ids(*fm.GetFrame(6)), (std::vector<int32_t>{2}));
  EXPECT_EQ(fm.GetFrame(6)->nComplexity, 600);
  EXPECT_EQ(fm.GetFrame(7)->nComplexity, 21);
  EXPECT_EQ(fm.GetFrame(0)->nComplexity, 500 * 50);
  // Frames showing the same boxes share one list.
  EXPECT_EQ(fm.GetFrame(6)->pTextBoxes.get(), fm.GetFrame(7)->pTextBoxes.get());

  EXPECT_EQ(fm.GetNewMessageId(false), 4);  // one on from the last handed out
  EXPECT_EQ(fm.GetNewMessageId(true), 3);   // one above the highest in use
}

TEST_F(Upkeep, ATextBoxTakenOutAndShownAgain) {
  ZoFrameManager& fm = *b.fm;
  engine::ActionRecord* box1 = b.movie->GetAction(2);
  fm.UpdateFrameTextBox(box1, true, 1);
  EXPECT_EQ(Ids(*fm.GetFrame(1)), std::vector<int32_t>{});
  EXPECT_EQ(fm.GetFrame(1)->pTextBoxes, nullptr);
  EXPECT_EQ(Ids(*fm.GetFrame(4)), (std::vector<int32_t>{2}));
  EXPECT_EQ(Ids(*fm.GetFrame(5)), (std::vector<int32_t>{2}));

  // Shown again from frame 1 up to its Remove Text (frame 6), behind the
  // boxes added meanwhile.
  fm.UpdateFrameTextBox(box1, false, 1);
  EXPECT_EQ(Ids(*fm.GetFrame(1)), (std::vector<int32_t>{1}));
  EXPECT_EQ(Ids(*fm.GetFrame(4)), (std::vector<int32_t>{2, 1}));
  EXPECT_EQ(Ids(*fm.GetFrame(5)), (std::vector<int32_t>{2, 1}));
  EXPECT_EQ(Ids(*fm.GetFrame(6)), (std::vector<int32_t>{2}));
  EXPECT_EQ(fm.GetFrame(2)->pTextBoxes, nullptr);  // dummies keep none
  EXPECT_FALSE(FramesValid(fm));
  EXPECT_TRUE(FramesValid(fm, {.textOrder = false}));
  // The lists the building made are untouched by the change of others.
  fm.UpdateFramesTextBoxes(0, -1);
  EXPECT_TRUE(FramesValid(fm));
}

TEST_F(Upkeep, DummiesTakeTheChangedFramesRangeAndMarker) {
  ZoFrameManager& fm = *b.fm;
  // Frame 1 gains a marker of its own and a longer range (as an edit would
  // leave it); frame 4 keeps its own marker.
  engine::ZOFRAME_INFO& f1 = *fm.GetFrame(1);
  f1.nFlags |= engine::FRAME_MARKER;
  f1.SetMarkerText("x", 1);
  f1.nMarkerFrame = 1;
  f1.nEndAction = 3;
  fm.GetFrame(2)->nEndAction = 99;
  fm.AssignDummies(1, 1);
  EXPECT_EQ(Table(fm)[2], (FrameRow{D, 2, 3}));
  EXPECT_EQ(Table(fm)[3], (FrameRow{D, 2, 3}));
  EXPECT_EQ(fm.GetFrame(2)->nMarkerFrame, 1);
  EXPECT_EQ(fm.GetFrame(3)->nMarkerFrame, 1);
  EXPECT_EQ(fm.GetFrame(4)->nMarkerFrame, 4);  // its own marker ends the update
  EXPECT_EQ(fm.GetFrame(5)->nMarkerFrame, 4);

  // The marker taken away again: the frames after it fall back to the
  // marker in effect before (none).
  f1.nFlags &= ~engine::FRAME_MARKER;
  f1.pszMarkerText.reset();
  f1.nMarkerFrame = -1;
  fm.AssignDummies(0, 1);
  EXPECT_EQ(fm.GetFrame(2)->nMarkerFrame, -1);
  EXPECT_EQ(fm.GetFrame(3)->nMarkerFrame, -1);
  EXPECT_TRUE(FramesValid(fm, {.built = false}));
}

}  // namespace
}  // namespace qx::test
