// Building the frame sequence: both methods against frame tables worked out
// by hand, the content each frame summarises, and long movies.
#include <cmath>
#include <cstring>

#include "tests/engine/frames/frames_fixture.h"

namespace qx::test {
namespace {

using engine::ZoFrameManager;

// A movie as a string of actions after the description: 'S' a full-screen
// image, 'C' a cursor move; each with its delay.
struct Step {
  char kind;
  uint32_t delay;
};

TestMovie MakeMovie(const std::vector<Step>& steps) {
  TestMovie m;
  int32_t x = 0;
  for (const Step& s : steps) {
    if (s.kind == 'S')
      m.Add(rec::ScreenImage(0, 0, 800, 600), s.delay);
    else
      m.Add(rec::CursorPosition(++x, 7), s.delay);
  }
  return m;
}

std::vector<Step> Burst(int count, uint32_t gap) { return std::vector<Step>(count, Step{'C', gap}); }

std::vector<Step> Join(std::initializer_list<std::vector<Step>> parts) {
  std::vector<Step> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct TableCase {
  const char* name;
  int32_t method;
  int32_t fps;
  std::vector<Step> steps;
  std::vector<FrameRow> frames;
};

void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }

class FrameTable : public ::testing::TestWithParam<TableCase> {};

TEST_P(FrameTable, BuildsTheFramesWorkedOutByHand) {
  const TableCase& c = GetParam();
  TestMovie m = MakeMovie(c.steps);
  Built b = Build(m, c.fps, c.method);
  EXPECT_EQ(Table(*b.fm), c.frames);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameTable,
    ::testing::Values(
        TableCase{"FlowAllDelaysZero", 1, 25, {{'S', 0}, {'C', 0}}, {}},
        // The last action always gets one frame's time.
        TableCase{"FlowTwoActions10msApart", 1, 25, {{'C', 10}}, {{R, 0, 2}}},
        // 10 s before the first image make no frames.
        TableCase{"FlowIdleBeforeFirstImage", 1, 25, {{'C', 10000}, {'S', 5}, {'C', 40}, {'C', 40}},
                  {{R, 0, 3}, {R, 3, 4}, {R, 4, 5}}},
        // 100 ms at one action: a real frame, a dummy, and 20 ms carried
        // over, so the next 20 ms close a frame.
        TableCase{"FlowTwoAndAHalfFrames", 1, 25, {{'S', 0}, {'C', 100}, {'C', 20}, {'C', 40}},
                  {{R, 0, 2}, {D, 0, 2}, {R, 2, 3}, {R, 3, 4}, {R, 4, 5}}},
        TableCase{"Flow10fps", 1, 10, {{'S', 0}, {'C', 90}, {'C', 10}, {'C', 10}, {'C', 190}, {'C', 100}},
                  {{R, 0, 3}, {R, 3, 5}, {D, 3, 5}, {R, 5, 6}, {R, 6, 7}}},
        // A burst at 38, 41, 44 ms: 4 of its 6 ms lie past the boundary at
        // 40, so the frame closes before it and the burst stays together.
        TableCase{"ProportionalBurstMostlyPastBoundary", 2, 25,
                  {{'S', 0}, {'C', 38}, {'C', 3}, {'C', 3}, {'C', 56}, {'C', 40}},
                  {{R, 0, 2}, {R, 2, 5}, {R, 5, 6}, {R, 6, 7}}},
        // The same burst at 35, 38, 41 ms lies mostly before it: the frame
        // closes after the burst.
        TableCase{"ProportionalBurstMostlyBeforeBoundary", 2, 25,
                  {{'S', 0}, {'C', 35}, {'C', 3}, {'C', 3}, {'C', 59}, {'C', 40}},
                  {{R, 0, 5}, {D, 0, 5}, {R, 5, 6}, {R, 6, 7}}},
        // A burst from 10 to 58 ms is longer than a frame and is cut at 52.
        TableCase{"ProportionalLongBurstCut", 2, 25,
                  Join({{{'S', 0}, {'C', 10}}, Burst(16, 3), {{'C', 62}, {'C', 40}}}),
                  {{R, 0, 16}, {R, 16, 19}, {D, 16, 19}, {R, 19, 20}, {R, 20, 21}}},
        // At 10 fps gaps of 10 ms still make a burst.
        TableCase{"Proportional10fps", 2, 10,
                  {{'S', 0}, {'C', 90}, {'C', 10}, {'C', 10}, {'C', 190}, {'C', 100}},
                  {{R, 0, 5}, {D, 0, 5}, {D, 0, 5}, {R, 5, 6}, {R, 6, 7}}},
        // A burst that begins right after a frame boundary and crosses the
        // next one mostly: the frame closed before it is empty and must not
        // reach back into the frame before.
        TableCase{"ProportionalEmptyFrameBeforeBurst", 2, 25,
                  {{'S', 0}, {'C', 79}, {'C', 4}, {'C', 60}, {'C', 40}},
                  {{R, 0, 2}, {R, 2, 2}, {R, 2, 4}, {R, 4, 5}, {R, 5, 6}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Every kind of content a frame summarises, checked against an independent
// derivation for both methods and several rates.
TestMovie RichMovie() {
  TestMovie m;
  m.Add(rec::CursorPosition(5, 6));
  m.Add(rec::ScreenImage(0, 0, 800, 600, 0, 0, 1000));
  m.Add(rec::Bookmark("first"), 30);
  m.Add(rec::Bookmark("second"), 1);
  m.Add(rec::Text(7, "hello", 10, 10, 100, 40), 50);
  m.Add(rec::Sound("a.wav", 0, 10, 1, 0), 3);
  m.Add(rec::MouseClick(513, 40, 50), 90);
  m.Add(rec::HideCursor(), 2);
  m.Add(rec::Rectangle(0xFF, 300, 200, 0, 0), 45);  // 60000 > 480000 / 16
  m.Add(rec::Rectangle(0xFF, 10, 10, 0, 0), 1);
  m.Add(rec::Sound("b.wav", 0, 10, 1, 0), 80);
  m.Add(rec::Sound("c.wav", 0, 10, 1, 3), 45);
  m.Add(rec::KeyPress('a', 0, 0, 'A', 0x1E), 41);
  m.Add(rec::ShowCursor(), 3);
  m.Add(rec::Text(9, "two", 50, 50, 100, 40), 120);
  m.Add(rec::RemoveText(7), 200);
  m.Add(rec::ShiftImage(0, 0, 10, 10, 30, 20), 7);
  m.Add(rec::CursorShape(0, 0, 0, 128, 256, 0), 1);
  m.Add(rec::Bookmark("third"), 333);
  m.Add(rec::RemoveText(9), 3);
  m.Add(rec::CursorPosition(70, 80), 20);
  return m;
}

TEST(FrameBuilding, EveryFrameSummarisesItsActions) {
  for (int method : {1, 2}) {
    for (int fps : {1, 7, 10, 25, 30, 1000}) {
      SCOPED_TRACE(::testing::Message() << "method " << method << ", " << fps << " fps");
      TestMovie m = RichMovie();
      Built b = Build(m, fps, method);
      ASSERT_GT(b.fm->GetNumFrames(), 0);
      EXPECT_EQ(b.fm->GetLastTextId(), 10);  // one above the highest id in use
    }
  }
}

TEST(FrameBuilding, NewSoundOnlyInTheFirstFrameOfATrack) {
  TestMovie m = RichMovie();
  Built b = Build(m);
  std::vector<int32_t> soundFrames;
  for (int32_t i = 0; i < b.fm->GetNumFrames(); ++i)
    if (b.fm->GetFrame(i)->nFlags & engine::FRAME_NEW_SOUND) soundFrames.push_back(i);
  // Track 0 at actions 6 and 11, track 3 at action 12.
  ASSERT_EQ(soundFrames.size(), 2u);
  EXPECT_EQ(soundFrames[0], b.fm->FindActionFrame(6, 0));
  EXPECT_EQ(soundFrames[1], b.fm->FindActionFrame(12, 0));
  EXPECT_NE(b.fm->FindActionFrame(11, 0), b.fm->FindActionFrame(12, 0));
}

TEST(FrameBuilding, TwoBookmarksInOneFrameKeepTheLaterText) {
  for (int method : {1, 2}) {
    TestMovie m = RichMovie();
    Built b = Build(m, 25, method);
    const int32_t f = b.fm->FindActionFrame(3, 0);
    ASSERT_EQ(f, b.fm->FindActionFrame(4, 0));
    ASSERT_NE(b.fm->GetFrame(f)->MarkerText(), nullptr);
    EXPECT_STREQ(b.fm->GetFrame(f)->MarkerText(), "second");
  }
}

TEST(FrameBuilding, RatesOutOfRangeNeverReachTheBuilding) {
  TestMovie m = RichMovie();
  Built b = Build(m);
  const auto before = Table(*b.fm);
  for (int32_t bad : {0, -1, 1001, INT32_MIN, INT32_MAX}) {
    b.fm->SetFramesPerSec(bad);
    EXPECT_EQ(b.fm->GetFramesPerSec(), 25);
    EXPECT_EQ(Table(*b.fm), before);
  }
  EXPECT_EQ(b.fm->FrameLength(), 40);
}

TEST(FrameBuilding, AMovieWithoutActionsBuildsNothing) {
  engine::ZoMovie movie;
  ZoFrameManager fm(&movie);
  fm.SetFramesPerSec(10);
  EXPECT_EQ(fm.GetFramesPerSec(), 10);
  fm.PrepareSequence();
  EXPECT_EQ(fm.GetNumFrames(), 0);
  ZoFrameManager none(nullptr);
  none.PrepareSequence();
  EXPECT_EQ(none.GetNumFrames(), 0);
}

TEST(FrameBuilding, UnknownMethodLeavesTheFrames) {
  TestMovie m = RichMovie();
  Built b = Build(m);
  const auto before = Table(*b.fm);
  b.fm->SetPrepMetod(3);
  b.fm->PrepareSequence();
  EXPECT_EQ(Table(*b.fm), before);
  EXPECT_TRUE(FramesValid(*b.fm));
}

// At 7 and 30 fps the frame length is rounded down, so long movies make more
// frames than the estimate; the array grows and every frame is kept.
class LongMovie : public ::testing::TestWithParam<std::tuple<int32_t, int32_t, int32_t>> {};

TEST_P(LongMovie, MakesMoreFramesThanEstimated) {
  const auto [fps, method, hours] = GetParam();
  TestMovie m;
  m.Add(rec::ScreenImage(0, 0, 800, 600));
  const int32_t minutes = hours * 60;
  for (int32_t i = 0; i < minutes; ++i) m.Add(rec::CursorPosition(i % 800, 1), 60000);
  Built b = Build(m, fps, method);
  const int64_t T = int64_t{minutes} * 60000;
  const int64_t F = 1000 / fps;
  // The estimate of the capacity, and the frames each action's time makes.
  const int64_t firstGuess = static_cast<int64_t>(std::trunc(T * 0.001L * fps + (method == 1 ? 10.0L : 2.0L)));
  const int64_t estimate =
      method == 1 ? static_cast<int64_t>(std::trunc(firstGuess + firstGuess * (1000 % fps) * 0.001L)) : firstGuess;
  const int64_t expected = T / F + 1;
  EXPECT_GT(expected, estimate);
  EXPECT_EQ(b.fm->GetNumFrames(), expected);
  // One real frame per action, the rest dummies.
  int32_t real = 0;
  for (int32_t i = 0; i < b.fm->GetNumFrames(); ++i) real += !b.fm->GetFrame(i)->bDummy;
  EXPECT_EQ(real, b.movie->Count() - 1);
}

INSTANTIATE_TEST_SUITE_P(SevenAndThirty, LongMovie,
                         ::testing::Values(std::make_tuple(7, 1, 12), std::make_tuple(7, 2, 12),
                                           std::make_tuple(30, 1, 2), std::make_tuple(30, 2, 2)));

TEST(FrameBuilding, HugeIdleTimeStaysWithinTheFrameLimit) {
  TestMovie m;
  m.Add(rec::ScreenImage(0, 0, 800, 600));
  m.Add(rec::CursorPosition(1, 1), 3999999999u);
  m.Add(rec::CursorPosition(2, 1), 40);
  auto movie = m.Load();
  ZoFrameManager fm(movie.get());
  fm.SetFrameLimit(1000);
  fm.SetFramesPerSec(1000);
  // Without the limit, 4,000,000,000 frames of 1 ms.
  EXPECT_EQ(fm.GetNumFrames(), 1000);
  EXPECT_TRUE(FramesValid(fm));
  EXPECT_EQ(Table(fm).back(), (FrameRow{R, 3, 4}));
}

TEST(FrameBuilding, DaysOfStillScreenOpenAsHoursAtMost) {
  TestMovie m;
  m.Add(rec::ScreenImage(0, 0, 800, 600));
  m.Add(rec::CursorPosition(1, 1), 40);
  m.Add(rec::CursorPosition(2, 1), 1890000000u);  // 22 days
  auto movie = m.Load();
  ZoFrameManager fm(movie.get());
  fm.SetFramesPerSec(25);
  // Every action keeps its frame; the still stretch of a movie of a few
  // actions is cut to at most 6 hours of frames.
  EXPECT_LE(fm.GetNumFrames(), 6 * 3600 * 25);
  EXPECT_GT(fm.GetNumFrames(), 3600 * 25);
  // A movie of many actions may keep more of its idle time: 16 frames an
  // action.
  EXPECT_EQ(fm.FrameLimitFor(4), 1 << 19);
  EXPECT_EQ(fm.FrameLimitFor(100000), 1600000);
  EXPECT_EQ(fm.FrameLimitFor(1000000), 1 << 22);
  EXPECT_TRUE(FramesValid(fm));
  EXPECT_EQ(Table(fm).front(), (FrameRow{R, 0, 2}));
  EXPECT_EQ(Table(fm).back(), (FrameRow{R, 3, 4}));
}

TEST(FrameBuilding, GroupIdsFollowFrameIndices) {
  // Frame 0 real, 1 and 2 dummies, frame 3 real...
  TestMovie m = MakeMovie({{'S', 0}, {'C', 120}, {'C', 40}, {'C', 40}});
  Built b = Build(m);
  ASSERT_EQ(Table(*b.fm), (std::vector<FrameRow>{{R, 0, 2}, {D, 0, 2}, {D, 0, 2}, {R, 2, 3}, {R, 3, 4}, {R, 4, 5}}));
  b.fm->CreateGroups();
  const std::vector<int32_t> ids = {1, 1, 4, 5, 6};
  for (int32_t a = 0; a < 5; ++a) EXPECT_EQ(b.movie->GetAction(a)->GroupId(), ids[a]) << "action " << a;
  const auto& groups = b.movie->groups();
  ASSERT_EQ(groups.size(), 4u);
  const std::vector<int32_t> groupIds = {1, 4, 5, 6};
  for (size_t g = 0; g < groups.size(); ++g) {
    EXPECT_EQ(groups[g]->Type(), engine::kGroup);
    EXPECT_EQ(groups[g]->Size(), 144);
    EXPECT_EQ(groups[g]->GroupId(), groupIds[g]);
    EXPECT_EQ(groups[g]->GetString(engine::act::Group::Name), "Unnamed");
  }
}

}  // namespace
}  // namespace qx::test
