// Questions about frames: markers, text boxes under the mouse, key presses,
// recorded text, and which frame holds an action.
#include "tests/engine/frames/frames_fixture.h"

namespace qx::test {
namespace {

using engine::ZoFrameManager;

// At 25 fps a frame closes at an action when the next one is 40 ms later:
//   frame 0: description, image   frame 1: cursor   frame 2: Bookmark "one"
//   frames 3, 4: dummies of 2     frame 5: cursor   frame 6: Bookmark "two"
//   frame 7: cursor
TestMovie MarkerMovie() {
  TestMovie m;
  m.Add(rec::ScreenImage(0, 0, 800, 600));
  m.Add(rec::CursorPosition(1, 1), 40);
  m.Add(rec::Bookmark("one"), 40);
  m.Add(rec::CursorPosition(2, 2), 120);
  m.Add(rec::Bookmark("two"), 40);
  m.Add(rec::CursorPosition(3, 3), 40);
  return m;
}

TEST(FrameQueries, MarkerTextInEffect) {
  TestMovie m = MarkerMovie();
  Built b = Build(m);
  ASSERT_EQ(Table(*b.fm), (std::vector<FrameRow>{{R, 0, 2}, {R, 2, 3}, {R, 3, 4}, {D, 3, 4}, {D, 3, 4},
                                                  {R, 4, 5}, {R, 5, 6}, {R, 6, 7}}));
  struct Want {
    int32_t frame;
    const char* text;
    int32_t markerFrame;
  };
  for (const Want& w : {Want{0, nullptr, -1}, Want{1, nullptr, -1}, Want{2, "one", 2}, Want{3, "one", 2},
                        Want{4, "one", 2}, Want{5, "one", 2}, Want{6, "two", 6}, Want{7, "two", 6}}) {
    int32_t at = 99;
    const char* text = b.fm->GetMarkerText(w.frame, &at);
    if (w.text)
      EXPECT_STREQ(text, w.text) << "frame " << w.frame;
    else
      EXPECT_EQ(text, nullptr) << "frame " << w.frame;
    EXPECT_EQ(at, w.markerFrame) << "frame " << w.frame;
  }
  EXPECT_EQ(b.fm->GetMarkerAction(6), b.movie->GetAction(5));
  EXPECT_EQ(b.fm->GetMarkerAction(5), nullptr);
}

TEST(FrameQueries, RealFramesAndActionFrames) {
  TestMovie m = MarkerMovie();
  Built b = Build(m);
  const ZoFrameManager& fm = *b.fm;
  EXPECT_EQ(fm.FindRealFrame(4, false), 2);
  EXPECT_EQ(fm.FindRealFrame(2, true), 5);
  EXPECT_EQ(fm.FindRealFrame(7, true), -1);  // forward from the last frame
  EXPECT_EQ(fm.FindRealFrame(0, false), 0);
  // Searching backward from a dummy meets the real frame; forward from
  // before it as well, since it comes first.
  EXPECT_EQ(fm.FindActionFrame(3, 4), 2);
  EXPECT_EQ(fm.FindActionFrame(3, 0), 2);
  EXPECT_EQ(fm.FindActionFrame(5, 0), 6);
  EXPECT_EQ(fm.FindActionFrame(0, 7), 0);
  EXPECT_EQ(fm.FindActionFrame(7, 0), -1);
  EXPECT_EQ(fm.GetActionIndex(5, 0), 4);
  EXPECT_EQ(fm.GetActionTime(6, 0), 240);
  EXPECT_EQ(fm.GetActionTime(2, 0), 80);
  EXPECT_EQ(fm.GetFrame(8), nullptr);
  EXPECT_EQ(fm.GetFrame(-1), nullptr);
}

// A text box at 100,100 of 200 x 100 with a callout whose tip is at 150, 400
// and base points on its bottom edge, then a second box overlapping it.
TestMovie BoxMovie() {
  TestMovie m;
  m.Add(rec::ScreenImage(0, 0, 800, 600));
  Rec box = rec::Text(5, "first", 100, 100, 200, 100);
  box.I8(3016, 1).I32(3020, 150).I32(3024, 400).I32(3028, 130).I32(3032, 200).I32(3036, 170).I32(3040, 200);
  m.Add(box, 40);
  m.Add(rec::Text(6, "second", 250, 150, 100, 100), 120);  // box 5: frame 1, then dummies 2 and 3
  m.Add(rec::CursorPosition(1, 1), 40);
  m.Add(rec::RemoveText(5), 40);
  m.Add(rec::CursorPosition(2, 2), 40);
  return m;
}

TEST(FrameQueries, TextBoxUnderThePoint) {
  TestMovie m = BoxMovie();
  Built b = Build(m);
  const ZoFrameManager& fm = *b.fm;
  ASSERT_EQ(Table(fm), (std::vector<FrameRow>{{R, 0, 2}, {R, 2, 3}, {D, 2, 3}, {D, 2, 3}, {R, 3, 4}, {R, 4, 5},
                                               {R, 5, 6}, {R, 6, 7}}));
  struct Probe {
    int32_t frame, x, y, action;
  };
  for (const Probe& p : {
           Probe{1, 100, 100, 2},  // corners and edges belong to the box
           Probe{1, 300, 200, 2},
           Probe{1, 99, 100, -1},
           Probe{1, 300, 201, -1},
           Probe{2, 260, 160, 2},  // a dummy answers from its real frame; box 6 is not there yet
           Probe{4, 260, 160, 3},  // both boxes: the one added later lies on top
           Probe{4, 200, 120, 2},
           Probe{1, 150, 300, 2},  // inside the callout triangle
           Probe{1, 154, 396, 2},  // 4 px from the tip on both axes
           Probe{1, 146, 404, 2},
           Probe{1, 155, 396, -1},  // 5 px off in x
           Probe{1, 154, 405, -1},  // 5 px off in y
           Probe{1, 120, 300, -1},  // beside the triangle
           Probe{6, 150, 150, -1},  // box 5 removed at action 5; box 6 elsewhere
           Probe{6, 260, 160, 3},
       }) {
    EXPECT_EQ(fm.FindTextBoxAt(p.frame, p.x, p.y), p.action) << "frame " << p.frame << " at " << p.x << "," << p.y;
  }
}

TEST(FrameQueries, TextBoxesAndTheirDuration) {
  TestMovie m;
  m.Add(rec::ScreenImage(0, 0, 800, 600));
  m.Add(rec::Text(3, "box", 0, 0, 10, 10), 40);  // frame 1
  m.Add(rec::Text(4, "box", 0, 0, 10, 10), 40);  // frame 2, then 24 dummies
  m.Add(rec::RemoveText(4), 1000);               // frame 27, then 9 dummies
  m.Add(rec::CursorPosition(1, 1), 400);         // frame 37
  Built b = Build(m);
  const ZoFrameManager& fm = *b.fm;
  const int32_t removeFrame = fm.FindActionFrame(4, 0);
  ASSERT_EQ(removeFrame, 27);
  ASSERT_EQ(fm.GetNumFrames(), 38);
  EXPECT_EQ(fm.GetFrameTextId(1), 3);
  EXPECT_EQ(fm.GetFrameTextBox(2), b.movie->GetAction(3));
  EXPECT_EQ(fm.GetFrameTextId(0), 0);
  EXPECT_EQ(fm.GetTextDuration(2), 1000);  // removed 25 frames later
  // No Remove Text: to the last frame.
  EXPECT_EQ(fm.GetTextDuration(1), (38 - 1 - 1) * 40);
  EXPECT_EQ(fm.GetTextDuration(0), 0);
  int32_t index = -1;
  EXPECT_EQ(fm.FindFrameAction(27, engine::kRemoveText, &index), b.movie->GetAction(4));
  EXPECT_EQ(index, 4);
  index = 77;
  EXPECT_EQ(fm.FindFrameAction(27, engine::kText, &index), nullptr);
  EXPECT_EQ(index, 77);
}

TEST(FrameQueries, KeysOfAFrame) {
  TestMovie m;
  m.Add(rec::ScreenImage(0, 0, 800, 600));
  m.Add(rec::KeyPress('a', 0, 0, 'A', 0x1E), 40);
  m.Add(rec::KeyPress(0x13, 2, 0, 'S', 0x1F), 1);  // Ctrl+S gives a control character
  m.Add(rec::KeyPress('\r', 0, 0, 0x0D, 0x1C), 1);
  m.Add(rec::KeyPress('A', 1, 0, 'A', 0x1E), 40);  // Shift+A
  m.Add(rec::KeyPress('!', 1, 0, '1', 0x02), 1);
  m.Add(rec::KeyPress(0, 4 | 1, 1, 0x25, 0x4B), 1);  // Shift+Alt+Left, extended
  m.Add(rec::KeyPress(0xE9, 4, 0, 'E', 0x12), 1);    // Alt+e acute
  m.Add(rec::KeyPress(' ', 0, 0, ' ', 0x39), 1);
  m.Add(rec::KeyPress(0x20AC, 0, 0, 'E', 0x12), 40);  // the euro sign, 0x80 in Windows-1252
  m.Add(rec::KeyPress(0x4E2D, 0, 0, 0xE5, 0), 1);     // no Windows-1252 form
  m.Add(rec::CursorPosition(1, 1), 40);
  Built b = Build(m);
  EXPECT_EQ(b.fm->GetFrameKeysText(1), "a [CTRL]+[S] [Enter]");
  EXPECT_EQ(b.fm->GetFrameKeysText(2), "A ! [SHIFT]+[ALT]+[Left] [ALT]+\xE9 [Space]");
  EXPECT_EQ(b.fm->GetFrameKeysText(3), "\x80 ?");
  EXPECT_EQ(b.fm->GetFrameKeysText(4), "");
  EXPECT_EQ(b.fm->GetFrameKeysText(0), "");
}

TEST(FrameQueries, RecordedTextSearch) {
  TestMovie m;
  m.Add(rec::ScreenImage(0, 0, 800, 600));
  m.Add(rec::CursorPosition(1, 1), 40);                               // frame 1, dummies 2, 3
  m.Add(rec::TextOut(u"Hello World", 50, 10, 0, 0), 120);            // frame 4
  m.Add(rec::TextOut(u"\u00C9T\u00C9 Caf\u00E9", 50, 10, 0, 0), 40);  // frame 5
  m.Add(rec::CursorPosition(1, 1), 40);                               // frame 6
  Built b = Build(m);
  const ZoFrameManager& fm = *b.fm;
  ASSERT_EQ(fm.GetNumFrames(), 7);
  EXPECT_EQ(fm.FindTextOutNext(0, ""), 4);
  EXPECT_EQ(fm.FindTextOutNext(0, "WORLD"), 4);
  EXPECT_EQ(fm.FindTextOutNext(4, "world"), -1);
  EXPECT_EQ(fm.FindTextOutNext(4, ""), 5);
  EXPECT_EQ(fm.FindTextOutNext(0, "\xE9t\xE9"), 5);  // lower case of Windows-1252 letters too
  EXPECT_EQ(fm.FindTextOutNext(6, ""), -1);
}

}  // namespace
}  // namespace qx::test
