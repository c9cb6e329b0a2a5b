// Edits of whole frames: deleting, inserting, splitting and merging keep
// the sequence consistent and move the movie's time by the frames' time.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/engine/edits/edits_fixture.h"

namespace qx::test {
namespace {

using namespace qx::engine;

std::vector<int32_t> Types(Built& m, int32_t frame) {
  std::vector<int32_t> t;
  const auto* f = m.fm->GetFrame(frame);
  for (int32_t a = f->nFirstAction; a < f->nEndAction; ++a) t.push_back(m.At(a)->Type());
  return t;
}

// ---------------------------------------------------------------- DeleteFrames

TEST(DeleteFrames, FirstFramesLeaveTheMoviesOwnRecordsToTheNewFrameZero) {
  Built m = FramesMovie()
                .Frame({rec::CursorShape(1, 1, 0, 64, 64, 0), rec::AuthorInfo("title", "me", "")}, 1)
                .Frame({rec::ScreenImage(0, 0, 800, 600), rec::Sound("voice.wav", 0, 0, 1, 1)})
                .Frame({rec::CursorPosition(1, 1)})
                .Frame({rec::ClippingRect(0, 0, 400, 300), rec::Rectangle(0xff, 700, 500, 0, 0)})
                .Frame({rec::CursorPosition(5, 5), rec::KeyPress('a', 0, 0, 0x41, 30)})
                .Moves(2)
                .Build();
  // Frames: 0 description, image | 1 shape, author | 2 image, sound | 3 move
  // | 4 clipping, rectangle | 5 move, key | 6, 7 moves.
  ASSERT_EQ(m.fm->GetNumFrames(), 8);
  // Record 9 is frame 5's cursor move. Frames 0 to 4 hold records 0 to 8, two, two, two, one and
  // two of them.
  ActionRecord* move5 = m.At(9);
  const int64_t length = Length(*m.movie);
  auto before = Times(*m.movie);

  // Frames 0 to 4 go, five of eight, leaving three. The new frame 0 gets frame 5's records plus
  // the records the movie keeps for itself: description, first image, the cursor shape now a
  // removed shape, author, sound and clipping. Frame 3's move, the rectangle and frame 2's image
  // are deleted.
  m.fm->DeleteFrames(0, 4);
  EXPECT_TRUE(EditValid(*m.fm));
  ASSERT_EQ(m.fm->GetNumFrames(), 3);
  EXPECT_EQ(Types(m, 0), (std::vector<int32_t>{kMovieDescription, kScreenImage, kRemovedCursorShape, kAuthorInfo,
                                               kSound, kClippingRect, kCursorPosition, kKeyPress}));
  const auto* f0 = m.fm->GetFrame(0);
  // The merged frame's flags collect what its records do: the kept image and sound, and frame 5's
  // key press.
  EXPECT_EQ(f0->nFlags, FRAME_IMAGE_CHANGE | FRAME_NEW_SOUND | FRAME_KEY_PRESS);
  EXPECT_EQ(f0->ptCursor, (TPoint{5, 5}));
  EXPECT_TRUE(f0->bHasDrawing);
  // The sound entry follows its record.
  ASSERT_EQ(m.movie->sounds().size(), 1u);
  // The sound list is renumbered with the records, so its entry still points at the sound, now
  // record 4 of frame 0.
  EXPECT_EQ(m.movie->GetAction(m.movie->sounds()[0]->actionIndex)->Type(), kSound);
  EXPECT_TRUE(m.movie->NeedsCompacting());  // an image went
  // Five frames of time went: the frames after them play 200 ms earlier.
  EXPECT_EQ(Length(*m.movie), length - 200);
  EXPECT_EQ(Times(*m.movie)[move5], before[move5] - 200);
  EXPECT_TRUE(TimesShifted(before, *m.movie, move5, -200));
}

TEST(DeleteFrames, MiddleFramesShortenTheNextRealFrame) {
  Built m = FramesMovie().Moves(12).Build();
  ActionRecord* next = m.At(9);  // frame 8
  auto before = Times(*m.movie);
  const int64_t length = Length(*m.movie);
  // Frames 3 to 7 hold records 4 to 8, one move each. Thirteen frames less five leave eight, and
  // frame 8 becomes frame 3 with record index 4.
  m.fm->DeleteFrames(3, 7);
  EXPECT_TRUE(EditValid(*m.fm));
  EXPECT_EQ(m.fm->GetNumFrames(), 8);
  EXPECT_EQ(m.At(4), next);
  // 200 ms of deleted records and its own 40, less the five frames.
  EXPECT_EQ(next->Delay(), 40u);
  EXPECT_EQ(Length(*m.movie), length - 200);
  EXPECT_TRUE(TimesKept(before, *m.movie, next, -200));
}

TEST(DeleteFrames, ShortGapAfterTheRangeGoesToZeroAndTheRestOfTheTimeFollows) {
  Built m = FramesMovie().Moves(14).Build();
  // The deleted frames' records and the next frame follow each other
  // closely: 50 ms in all, less than the five frames' 200.
  for (int32_t a = 4; a <= 8; ++a) m.movie->SetActionDelay(a, 0);
  m.movie->SetActionDelay(9, 50);
  ActionRecord* next = m.At(9);
  const int64_t length = Length(*m.movie);
  m.fm->DeleteFrames(3, 7);
  EXPECT_TRUE(EditValid(*m.fm));
  // 0 + 50 − 200 would be negative, so the delay stops at 0. The length still drops by the full
  // 200 ms, so the 150 ms left over are taken later in the movie.
  EXPECT_EQ(next->Delay(), 0u);
  EXPECT_EQ(Length(*m.movie), length - 200);
}

TEST(DeleteFrames, KeptRecordInsideTheRangeGivesUpTheDeletedTime) {
  Built m = FramesMovie().Moves(6).Frame({rec::Sound("s.wav", 0, 0, 1, 2)}).Moves(4).Build();
  // Frames 0 to 6 hold records 0 to 7, so record 8 is frame 7's sound and record 9 frame 8's move.
  ActionRecord* sound = m.At(8);
  ActionRecord* next = m.At(9);
  auto before = Times(*m.movie);
  // Frames 3 to 6 lose their moves. Frame 7's sound is kept and lands in the new frame 3, ahead of
  // old frame 8's move.
  m.fm->DeleteFrames(3, 7);
  EXPECT_TRUE(EditValid(*m.fm));
  EXPECT_EQ(Types(m, 3), (std::vector<int32_t>{kSound, kCursorPosition}));
  // The sound starts right after the frame before the deleted ones; what
  // follows moves by the frames' time.
  EXPECT_EQ(Times(*m.movie)[sound], before[m.At(3)]);
  EXPECT_TRUE(TimesShifted(before, *m.movie, next, -200));
}

TEST(DeleteFrames, TheLastFrameAlwaysStays) {
  Built m = FramesMovie().Moves(4).Frame({rec::CursorPosition(9, 9), rec::Sound("end.wav", 0, 0)}).Build();
  // Frames 0 to 5 here, so last is 5.
  const int32_t last = m.fm->GetNumFrames() - 1;
  ActionRecord* sound = m.At(m.movie->Count() - 1);
  // The range ends at the last frame, which stays: frames 2 to 4 go and three frames remain.
  m.fm->DeleteFrames(2, last);
  EXPECT_TRUE(EditValid(*m.fm));
  EXPECT_EQ(m.fm->GetNumFrames(), 3);
  EXPECT_EQ(m.At(m.movie->Count() - 1), sound);

  // Only the last frame survives. Its move and sound stay with the description and image, and
  // frame 1's move goes.
  m.fm->DeleteFrames(0, 99);  // everything: all but the last
  EXPECT_TRUE(EditValid(*m.fm));
  ASSERT_EQ(m.fm->GetNumFrames(), 1);
  EXPECT_EQ(Types(m, 0), (std::vector<int32_t>{kMovieDescription, kScreenImage, kCursorPosition, kSound}));

  // A one-frame movie has no frame to spare: nothing changes and four records remain.
  m.fm->DeleteFrames(0, 0);  // the only frame
  EXPECT_EQ(m.fm->GetNumFrames(), 1);
  EXPECT_EQ(m.movie->Count(), 4);
}

TEST(DeleteFrames, DeletedTextBoxesTakeTheirEndsAlong) {
  Built m = FramesMovie()
                .Moves(2)
                .Frame({rec::Text(1, "inside", 0, 0, 9, 9), rec::CursorPosition(1, 1)})
                .Moves(3)
                .Frame({rec::RemoveText(1)})  // frame 7, its only record
                .Moves(2)
                .Build();
  const int32_t n = m.movie->Count();
  // Frames 2 to 4 hold four records. The box opened in frame 3 also takes its RemoveText in frame
  // 7, five records in all.
  m.fm->DeleteFrames(2, 4);
  EXPECT_TRUE(EditValid(*m.fm));
  EXPECT_EQ(m.movie->Count(), n - 4 - 1);
  for (const auto& r : m.movie->actions()) EXPECT_NE(r->Type(), kRemoveText);
  // Old frame 7 is now frame 4 (7 − 3). Its only record went, so it has none of its own and
  // becomes a dummy.
  EXPECT_TRUE(m.fm->GetFrame(4)->bDummy);  // the old frame 7
}

TEST(DeleteFrames, MarkersBehindTheRangeMoveWithTheirFrames) {
  Built m = FramesMovie()
                .Frame({rec::Bookmark("gone")})
                .Moves(4)
                .Frame({rec::Bookmark("stays")})
                .Moves(3)
                .Build();
  // Frames 1 to 3 go, among them the "gone" marker; the "stays" marker's frame 6 becomes frame 3.
  m.fm->DeleteFrames(1, 3);
  EXPECT_TRUE(EditValid(*m.fm));
  int32_t at = 0;
  // GetMarkerText finds the marker at or before the frame asked for and reports that marker's
  // frame through at.
  EXPECT_STREQ(m.fm->GetMarkerText(5, &at), "stays");
  EXPECT_EQ(at, 3);
  // No marker stands at or before frame 2 any more, hence null and −1.
  EXPECT_EQ(m.fm->GetMarkerText(2, &at), nullptr);
  EXPECT_EQ(at, -1);
}

TEST(DeleteFrames, RestartsTheThreadsAtTheCurrentFrameHeldToTheLast) {
  Built m = FramesMovie().Moves(20).Build();
  m.fm->SetCurrentFrame(19);
  // Twenty-one frames less ten leave eleven, 0 to 10. The current frame 19 is held to the last
  // frame, 10, rather than moved down by ten to 9, and both threads start from there.
  m.fm->DeleteFrames(5, 14);
  auto* buffer = dynamic_cast<ZoIdleBufferThread*>(m.fm->GetBufferManager());
  auto* cache = dynamic_cast<ZoIdleCacheThread*>(m.fm->GetCacheManager());
  ASSERT_TRUE(buffer && cache);
  EXPECT_EQ(buffer->StartFrame(), 10);
  EXPECT_EQ(cache->StartFrame(), 10);
  EXPECT_TRUE(EditValid(*m.fm));
}

TEST(DeleteFrameActions, TextEndingInItsOwnFrameTakesNothingOfTheNextFrame) {
  Built m = FramesMovie()
                .Frame({rec::Text(3, "t", 0, 0, 5, 5), rec::RemoveText(3), rec::CursorPosition(1, 1)})
                .Frame({rec::CursorPosition(2, 2), rec::CursorPosition(3, 3)})
                .Moves(1)
                .Build();
  // Frame 1 holds records 2 to 4 (text, its RemoveText, a move); frame 2 holds records 5 and 6.
  ActionRecord* a = m.At(5);
  ActionRecord* b = m.At(6);
  // Only frame 1's three records go, because the box ends inside that frame; eight records become
  // five.
  m.fm->DeleteFrameActions(1);
  EXPECT_EQ(m.movie->Count(), 5);
  EXPECT_EQ(m.At(2), a);
  EXPECT_EQ(m.At(3), b);
  // The next frame starts where the deleted frame started.
  EXPECT_EQ(Rows(*m.fm)[2], (Row{kReal, 2, 4}));
  // DeleteFrameActions leaves the emptied frame's entry in place, so the sequence is checked only
  // after RemoveFrames drops it.
  m.fm->RemoveFrames(1, 1);
  EXPECT_TRUE(EditValid(*m.fm));
}

TEST(DeleteFrameActions, DummyFrameIsLeftAlone) {
  // Frame 2 is a dummy here, and the movie holds four records.
  Built m = FramesMovie().Moves(1, 3).Moves(1).Build();
  const auto rows = Rows(*m.fm);
  m.fm->DeleteFrameActions(2);
  EXPECT_EQ(Rows(*m.fm), rows);
  EXPECT_EQ(m.movie->Count(), 4);
}

// DeleteFrames does in one pass what deleting frame by frame does.
void DeleteFrameByFrame(ZoFrameManager& fm, int32_t from, int32_t to) {
  // Keeps the last frame, as DeleteFrames does: with 8 frames, to is held to 6.
  to = std::min(to, fm.GetNumFrames() - 2);
  // All records go before any frame entry does, so each index still names the same frame.
  for (int32_t i = from; i <= to; ++i) fm.DeleteFrameActions(i);
  fm.RemoveFrames(from, to);
  // After RemoveFrames, index from is the frame that followed the range; the clamp above ensures
  // it exists.
  ZOFRAME_INFO& g = *fm.GetFrame(from);
  g.nFirstAction = 0;
  g.bDummy = 0;
  if (from > 0) {
    const ZOFRAME_INFO& p = *fm.GetFrame(from - 1);
    // Ending where the frame before ends means it has no records of its own, so it becomes a dummy
    // sharing that frame's start. Otherwise its records start at the previous frame's end.
    if (g.nEndAction == p.nEndAction) {
      g.bDummy = 1;
      g.nFirstAction = p.nFirstAction;
    } else {
      g.nFirstAction = p.nEndAction;
    }
  }
  // The dummies right after it repeat its new range.
  for (int32_t i = from + 1; i < fm.GetNumFrames() && fm.GetFrame(i)->bDummy; ++i) {
    fm.GetFrame(i)->nFirstAction = g.nFirstAction;
    fm.GetFrame(i)->nEndAction = g.nEndAction;
  }
  fm.AssignDummies(std::max(0, from - 1), std::max(0, from - 1));
  // When the range began at 0, frame 0 is now a different frame and its info is refreshed.
  if (from == 0) fm.RefreshFrameInfo(0);
  fm.CalculateFramesComplexity(from, from);
  fm.UpdateFramesTextBoxes(from, -1);
}

// A movie of 4 to 17 real frames, 0 to 3 random records each (text boxes
// ending 0 to 3 frames later, markers, sounds, pictures, protected records),
// real frames 1 to 3 frames apart.
Built RandomMovie(std::mt19937 g, const std::string& name) {
  // g is taken by value, so two calls with the same generator build the same movie.
  FramesMovie fm;
  // 4 plus 0 to 13: 4 to 17 real frames.
  const int frames = 4 + static_cast<int>(g() % 14);
  std::map<int, std::vector<int32_t>> ends;  // frame -> text boxes ending there
  int32_t nextId = 1;
  for (int j = 0; j < frames; ++j) {
    std::vector<Rec> recs;
    const int n = static_cast<int>(g() % 4);  // empty frames too
    for (int k = 0; k < n; ++k) {
      // Of ten cases, 7 and 9 fall to the default, so cursor moves are twice as likely as each
      // other kind.
      switch (g() % 10) {
        case 8:
          recs.push_back(rec::Text(nextId, "t", 0, 0, 5, 5));
          // The box ends 0 to 3 frames after it opens. An end past the last frame is never reached
          // by the loop, so that box gets no RemoveText.
          ends[j + static_cast<int>(g() % 4)].push_back(nextId++);
          break;
        case 0: recs.push_back(rec::CursorShape(1, 1, 0, 10, 10, 0)); break;
        case 1: recs.push_back(rec::ScreenImage(0, 0, 800, 600)); break;
        case 2: recs.push_back(rec::ScreenImage(5, 5, 20, 20)); break;
        case 3: recs.push_back(rec::Sound("s.wav", 0, 0, 1, static_cast<int32_t>(g() % 3))); break;
        case 4: recs.push_back(rec::Bookmark("m" + std::to_string(j))); break;
        case 5: recs.push_back(rec::KeyPress('x', 0, 0, 0x58, 45)); break;
        case 6: recs.push_back(rec::AuthorInfo("t", "b", "n")); break;
        default: recs.push_back(rec::CursorPosition(j, k)); break;
      }
    }
    // RemoveTexts come after the frame's own records, so a box opened and closed in one frame has
    // its text before its end.
    for (int32_t id : ends[j]) recs.push_back(rec::RemoveText(id));
    // A frame left with no records still gets a move.
    if (recs.empty()) recs.push_back(rec::CursorPosition(j, 0));
    fm.Frame(std::move(recs), 1 + static_cast<int>(g() % 3));
  }
  return fm.Build(name);
}

TEST(DeleteFrames, OnePassEqualsFrameByFrame) {
  // A fixed seed makes every round repeatable.
  std::mt19937 rng(20240611);
  for (int round = 0; round < 100; ++round) {
    // Both movies are built from this copy, so a and b start out alike.
    std::mt19937 g = rng;
    // Moving rng on by 1000 gives the next round a new movie; the range draws below come after
    // that.
    rng.discard(1000);
    Built a = RandomMovie(g, "a.qxr");
    Built b = RandomMovie(g, "b.qxr");
    const int32_t total = a.fm->GetNumFrames();
    const int32_t from = static_cast<int32_t>(rng() % total);
    // from lies in [0, total) and to in [from, total). With 9 frames and from 6, to is 6, 7 or 8.
    const int32_t to = from + static_cast<int32_t>(rng() % (total - from));
    SCOPED_TRACE("round " + std::to_string(round) + " frames " + std::to_string(from) + ".." +
                 std::to_string(to) + " of " + std::to_string(total));
    a.fm->DeleteFrames(from, to);
    // When from is the last frame the clamped range is empty, so DeleteFrames must leave a as it
    // is while b stays untouched. For example, total 5 and from 4 give min(4, 3) = 3 < 4.
    if (std::min(to, total - 2) >= from) DeleteFrameByFrame(*b.fm, from, to);
    EXPECT_TRUE(EditValid(*a.fm));
    EXPECT_TRUE(EditValid(*b.fm));
    ASSERT_EQ(a.movie->Count(), b.movie->Count());
    for (int32_t i = 0; i < a.movie->Count(); ++i) {
      EXPECT_EQ(a.At(i)->Type(), b.At(i)->Type()) << i;
      EXPECT_EQ(a.At(i)->Delay(), b.At(i)->Delay()) << i;
    }
    ASSERT_EQ(Rows(*a.fm), Rows(*b.fm));
    for (int32_t i = 0; i < a.fm->GetNumFrames(); ++i) {
      EXPECT_EQ(a.Frame(i).nFlags, b.Frame(i).nFlags) << i;
      EXPECT_EQ(a.Frame(i).nMarkerFrame, b.Frame(i).nMarkerFrame) << i;
    }
    ASSERT_EQ(a.movie->sounds().size(), b.movie->sounds().size());
    for (size_t i = 0; i < a.movie->sounds().size(); ++i)
      EXPECT_EQ(a.movie->sounds()[i]->actionIndex, b.movie->sounds()[i]->actionIndex);
  }
}

// ---------------------------------------------------------------- InsertFrames

TEST(InsertFrames, ThreeAfterFrameTenAdd120msAndRepeatFrameTen) {
  // Frames 1 to 9 are moves (records 2 to 10), frame 10 is a click at (7, 8) (record 11), frame 11
  // is a move (record 12), frame 12 a marker, then two moves.
  Built m = FramesMovie().Moves(9).Frame({rec::MouseClick(513, 7, 8)}).Moves(1).Frame({rec::Bookmark("m")}).Moves(2).Build();
  ActionRecord* next = m.At(12);  // frame 11
  auto before = Times(*m.movie);
  const auto rows = Rows(*m.fm);
  // Three dummies follow frame 10, taking its range and cursor but none of its flags.
  ASSERT_TRUE(m.fm->InsertFrames(10, 3));
  EXPECT_TRUE(EditValid(*m.fm));
  EXPECT_EQ(m.fm->GetNumFrames(), static_cast<int32_t>(rows.size()) + 3);
  for (int32_t i = 11; i <= 13; ++i) {
    EXPECT_EQ(Rows(*m.fm)[i], (Row{kDummy, rows[10].first, rows[10].end})) << i;
    EXPECT_EQ(m.Frame(i).ptCursor, (TPoint{7, 8}));
    EXPECT_EQ(m.Frame(i).nFlags, 0);
  }
  // Its own 40 ms plus three new frames of 40 ms: 160.
  EXPECT_EQ(next->Delay(), 160u);
  EXPECT_TRUE(TimesKept(before, *m.movie, next, 120));
  // The marker of old frame 12 is now frame 15's, and the frames after it say so.
  int32_t at = 0;
  // Old frame 12 is frame 15 after three insertions; asking at 16 finds it there.
  EXPECT_STREQ(m.fm->GetMarkerText(16, &at), "m");
  EXPECT_EQ(at, 15);

  ASSERT_TRUE(m.fm->InsertFrame(m.fm->GetNumFrames() - 1));  // at the end: no time to add
  EXPECT_TRUE(EditValid(*m.fm));
  EXPECT_TRUE(m.Frame(m.fm->GetNumFrames() - 1).bDummy);
  // Inserting no frames and inserting before frame 0 are both refused.
  EXPECT_FALSE(m.fm->InsertFrames(0, 0));
  EXPECT_FALSE(m.fm->InsertFrame(-1));
}

// ---------------------------------------------------------------- SplitFrame

struct SplitCase {
  // Records in the frame being split.
  int actions;
  int32_t position;  // offset in the frame; -1: none
  // Expected record counts of the first and second halves.
  int first, second;
};

class SplitFrameTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitFrameTest, GivesTwoRealFrames) {
  const SplitCase c = GetParam();
  std::vector<Rec> recs;
  for (int i = 0; i < c.actions; ++i) recs.push_back(rec::CursorPosition(i, i));
  // The split frame is frame 2, spaced two frames from the next real one, so frame 3 is a dummy
  // and frame 4 real.
  Built m = FramesMovie().Moves(1).Frame(std::move(recs), 2).Moves(1).Build();
  const int32_t first = m.Frame(2).nFirstAction;
  ActionRecord* next = m.At(m.Frame(4).nFirstAction);
  const int64_t length = Length(*m.movie);
  // An offset becomes an absolute record index; −1 leaves the split point to SplitFrame.
  ASSERT_TRUE(m.fm->SplitFrame(2, c.position < 0 ? -1 : first + c.position));
  EXPECT_TRUE(EditValid(*m.fm));
  // The second half becomes real frame 3, pushing the old dummy to frame 4.
  EXPECT_EQ(Rows(*m.fm)[2], (Row{kReal, first, first + c.first}));
  EXPECT_EQ(Rows(*m.fm)[3], (Row{kReal, first + c.first, first + c.first + c.second}));
  EXPECT_EQ(Rows(*m.fm)[4], (Row{kDummy, Rows(*m.fm)[3].first, Rows(*m.fm)[3].end}));
  EXPECT_EQ(m.Frame(3).nFlags, 0);
  // One frame more means 40 ms longer, and the next record waits two frames' 80 ms plus the added
  // 40.
  EXPECT_EQ(Length(*m.movie), length + 40);
  EXPECT_EQ(next->Delay(), 120u);
}

// With −1 the first half gets the larger share: 5 as 3 + 2, 4 as 2 + 2, 2 as 1 + 1. Offsets 0 and
// 5 leave one half empty.
INSTANTIATE_TEST_SUITE_P(Cases, SplitFrameTest,
                         ::testing::Values(SplitCase{5, -1, 3, 2}, SplitCase{4, -1, 2, 2}, SplitCase{2, -1, 1, 1},
                                           SplitCase{5, 1, 1, 4}, SplitCase{5, 0, 0, 5}, SplitCase{5, 5, 5, 0}));

TEST(SplitFrame, Refusals) {
  // Frame 1 holds records 2 and 3, frames 2 and 3 are dummies, and frame 4 holds record 4: five
  // frames in all.
  Built m = FramesMovie().Frame({rec::CursorPosition(1, 1), rec::CursorPosition(2, 2)}, 3).Moves(1).Build();
  const auto rows = Rows(*m.fm);
  EXPECT_FALSE(m.fm->SplitFrame(0 + 4, -1));  // one action
  EXPECT_FALSE(m.fm->SplitFrame(2, -1));      // a dummy
  // A position must lie within the frame's records, 2 to 4 counting its end; 1 and 5 do not.
  EXPECT_FALSE(m.fm->SplitFrame(1, 1));       // before the frame
  EXPECT_FALSE(m.fm->SplitFrame(1, 5));       // after it
  // There is no frame 7 in a five-frame movie.
  EXPECT_FALSE(m.fm->SplitFrame(7, -1));
  EXPECT_EQ(Rows(*m.fm), rows);
  EXPECT_TRUE(EditValid(*m.fm));
}

// ---------------------------------------------------------------- merging

// Frames 10..14 each with two records, a marker in frame 12.
FramesMovie MergeMovie() {
  // Frames 1 to 9 are moves, 10 to 14 the frames to merge, 15 to 17 moves after them.
  FramesMovie fm;
  fm.Moves(9);
  for (int i = 10; i <= 14; ++i)
    fm.Frame({i == 12 ? rec::Bookmark("twelve") : rec::CursorPosition(i, 0), rec::MouseClick(513, i * 2, 4)});
  fm.Moves(3);
  return fm;
}

TEST(MergeFrames, MergeAndDeleteLeavesOneFrameAndAShorterMovie) {
  Built m = MergeMovie().Build();
  const int32_t frames = m.fm->GetNumFrames();
  // first is frame 10's first record and end one past frame 14's last, ten records in all.
  const int32_t first = m.Frame(10).nFirstAction, end = m.Frame(14).nEndAction;
  ActionRecord* after = m.At(end);
  auto before = Times(*m.movie);
  const int64_t length = Length(*m.movie);
  // With false, the five frames become one and the four others go.
  m.fm->MergeFrames(10, 14, false);
  EXPECT_TRUE(EditValid(*m.fm));
  EXPECT_EQ(m.fm->GetNumFrames(), frames - 4);
  EXPECT_EQ(Rows(*m.fm)[10], (Row{kReal, first, end}));
  // Records after frame 10's own two lose their delays, so all ten play at frame 10's time.
  for (int32_t a = first + 2; a < end; ++a) EXPECT_EQ(m.At(a)->Delay(), 0u) << a;
  // Four frames of 40 ms: 160.
  EXPECT_EQ(Length(*m.movie), length - 160);
  EXPECT_EQ(Times(*m.movie)[m.At(end - 1)], before[m.At(first + 1)]);
  EXPECT_TRUE(TimesShifted(before, *m.movie, after, -160));
  // The marker, click and cursor of the merged frames pass to frame 10. Old frame 15, now 11,
  // names 10 as its marker frame.
  EXPECT_TRUE(m.Frame(10).nFlags & FRAME_MARKER);
  EXPECT_STREQ(m.Frame(10).MarkerText(), "twelve");
  EXPECT_EQ(m.Frame(11).nMarkerFrame, 10);
  EXPECT_TRUE(m.Frame(10).bClick);
  EXPECT_EQ(m.Frame(10).ptCursor.y, 4);
}

TEST(MergeFrames, MergeOnlyKeepsTheFramesAndTheLength) {
  Built m = MergeMovie().Build();
  const int32_t frames = m.fm->GetNumFrames();
  const int32_t first = m.Frame(10).nFirstAction, end = m.Frame(14).nEndAction;
  const int64_t length = Length(*m.movie);
  // With true, the frames stay: frame 10 takes all ten records and 11 to 14 become dummies over
  // the same range, so no time changes.
  m.fm->MergeFrames(10, 14, true);
  EXPECT_TRUE(EditValid(*m.fm));
  EXPECT_EQ(m.fm->GetNumFrames(), frames);
  for (int32_t i = 10; i <= 14; ++i) EXPECT_EQ(Rows(*m.fm)[i], (Row{i > 10, first, end})) << i;
  for (int32_t i = 11; i <= 14; ++i) EXPECT_EQ(m.Frame(i).nFlags, 0) << i;
  EXPECT_EQ(Length(*m.movie), length);
  // The marker now belongs to frame 10, and later frames report that.
  EXPECT_EQ(m.Frame(16).nMarkerFrame, 10);
}

TEST(MergeFrames, IntoADummyBringsTheRecordsToItsTime) {
  Built m = FramesMovie().Moves(9).Gap(3).Moves(3).Build();  // 9 real, 10 and 11 dummies, 12 real
  ASSERT_TRUE(m.Frame(10).bDummy);
  ActionRecord* moved = m.At(m.Frame(12).nFirstAction);
  ActionRecord* after = m.At(m.Frame(13).nFirstAction);
  auto before = Times(*m.movie);
  // Dummy 10 becomes real with frame 12's records, which now play two frames (80 ms) sooner;
  // everything after moves by the same 80.
  m.fm->MergeFrames(10, 12, false);
  EXPECT_TRUE(EditValid(*m.fm));
  EXPECT_FALSE(m.Frame(10).bDummy);
  EXPECT_EQ(Times(*m.movie)[moved], before[moved] - 80);
  EXPECT_TRUE(TimesShifted(before, *m.movie, after, -80));
}

// Ids of the boxes a frame lists, in list order.
std::vector<int32_t> BoxIds(Built& m, int32_t frame) {
  std::vector<int32_t> ids;
  // A frame with no box list gives an empty vector.
  if (const auto& l = m.Frame(frame).pTextBoxes)
    for (const ActionRecord* r : *l) ids.push_back(r->Get(act::Text::Id));
  return ids;
}

TEST(MergeFrames, MergeOnlyMovesTheEndOfAMergedTextBoxOnce) {
  // Box 1 from frame 4 to 17, box 2 from frame 6 to 16.
  Built m = FramesMovie()
                .Moves(3)
                .Frame({rec::Text(1, "a", 0, 0, 5, 5)})
                .Moves(1)
                .Frame({rec::Text(2, "b", 0, 0, 5, 5)})
                .Moves(9)
                .Frame({rec::RemoveText(2), rec::CursorPosition(0, 0)})
                .Frame({rec::RemoveText(1)})
                .Moves(1)
                .Build();
  m.fm->ResetTextsTime(true);  // as after a load: box 2 shows for 400 ms
  // Before the merge frame 15 still lists both boxes; box 2's end is in frame 16.
  ASSERT_EQ(BoxIds(m, 15), (std::vector<int32_t>{1, 2}));
  // Merging frame 6 into 5 starts box 2 one frame earlier. With its 400 ms kept, its end moves
  // only once, from 16 to 15.
  m.fm->MergeFrames(5, 6, true);
  EXPECT_TRUE(EditValid(*m.fm));
  // Box 2 now starts in frame 5 and keeps its 400 ms: it ends in frame 15.
  for (int32_t i = 5; i <= 14; ++i)
    if (!m.Frame(i).bDummy) {
      EXPECT_EQ(BoxIds(m, i), (std::vector<int32_t>{1, 2})) << i;
    }
  EXPECT_EQ(BoxIds(m, 15), (std::vector<int32_t>{1}));
  EXPECT_EQ(BoxIds(m, 16), (std::vector<int32_t>{1}));
  // Box 1's end in frame 17 is unchanged.
  EXPECT_TRUE(BoxIds(m, 17).empty());
}

TEST(MergeFrames, MergeOnlyKeepsEveryTextBoxInItsTime) {
  std::mt19937 rng(20261212);
  for (int round = 0; round < 400; ++round) {
    std::mt19937 g = rng;
    rng.discard(1000);
    Built m = RandomMovie(g, "merge.qxr");
    // Texts get their show times before merging, as in the test above.
    m.fm->ResetTextsTime(true);
    const int32_t total = m.fm->GetNumFrames();
    const int32_t from = static_cast<int32_t>(rng() % total);
    // The range covers at most six frames and never passes the last. With 10 frames and from 7,
    // min(3, 6) = 3 gives to 7 to 9.
    const int32_t to = from + static_cast<int32_t>(rng() % std::min(total - from, 6));
    SCOPED_TRACE("round " + std::to_string(round) + " frames " + std::to_string(from) + ".." +
                 std::to_string(to) + " of " + std::to_string(total));
    m.fm->MergeFrames(from, to, true);
    // ASSERT ends the test at the first bad round, whose trace names the range.
    ASSERT_TRUE(EditValid(*m.fm));
  }
}

TEST(Merge, TakesFrameIndicesAndNeedsDummiesBetween) {
  Built m = MergeMovie().Build();
  // Merge accepts only dummies between the two frames, and frame 11 is real.
  EXPECT_FALSE(m.fm->Merge(10, 12));  // frame 11 is real
  // The first frame must come first.
  EXPECT_FALSE(m.fm->Merge(12, 10));
  const int32_t end = m.Frame(11).nEndAction;
  const int64_t length = Length(*m.movie);
  // Frame 11's records join frame 10, which now ends where 11 ended; 11 becomes a dummy and the
  // length stays.
  EXPECT_TRUE(m.fm->Merge(10, 11));
  EXPECT_TRUE(EditValid(*m.fm));
  EXPECT_EQ(Rows(*m.fm)[10].end, end);
  EXPECT_TRUE(m.Frame(11).bDummy);
  EXPECT_EQ(Length(*m.movie), length);
  // With 11 now a dummy, merging 10 to 12 is allowed.
  EXPECT_TRUE(m.fm->Merge(10, 12));
  EXPECT_TRUE(EditValid(*m.fm));
}

// ---------------------------------------------------------------- pictures

TEST(Edits, ReleaseThePicturesFromTheEditedFrameOn) {
  Built m = FramesMovie().Moves(8).Build();
  // Every frame gets a picture first.
  for (int32_t i = 0; i < m.fm->GetNumFrames(); ++i) ASSERT_TRUE(m.Frame(i).AttachDrawItem(new ZoDrawItem));
  // Deleting a record of frame 5 drops the pictures of frames 5 onward and keeps those of frames 0
  // to 4.
  EXPECT_TRUE(m.fm->DeleteAction(5, m.Frame(5).nFirstAction, false));
  for (int32_t i = 0; i < m.fm->GetNumFrames(); ++i)
    EXPECT_EQ(m.Frame(i).DrawItem() != nullptr, i < 5) << i;
  // Inserting a record into frame 2 drops the pictures from frame 2 onward.
  ASSERT_NE(m.fm->InsertAction(2, std::make_unique<ActionRecord>(kKeyPress, 56), m.Frame(2).nFirstAction), nullptr);
  for (int32_t i = 0; i < m.fm->GetNumFrames(); ++i)
    EXPECT_EQ(m.Frame(i).DrawItem() != nullptr, i < 2) << i;
}

}  // namespace
}  // namespace qx::test
