// Edits of single records: every edit leaves the sequence consistent (the
// independent checker) and keeps the movie's timing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

#include "tests/engine/edits/edits_fixture.h"

namespace qx::test {
namespace {

using namespace qx::engine;

// ---------------------------------------------------------------- DeleteAction

TEST(DeleteAction, OnlyActionOfARealFrameMakesItADummyOfTheFrameBefore) {
  // Frames 0..5 real; frame 3 holds record 4 alone.
  Built m = FramesMovie().Moves(5).Build();
  // Frame 0 holds the description and the image (records 0 and 1), then frames 1..5 hold records
  // 2..6, one each, 7 records in all.
  ASSERT_EQ(m.fm->GetNumFrames(), 6);
  auto before = Times(*m.movie);
  // Record 5 belongs to frame 4; after the delete it sits at index 4, and its 40 ms delay must
  // grow to 80 to absorb the deleted record's delay.
  ActionRecord* next = m.At(5);

  // Deletes record 4 from frame 3 without force; the frame index must name the frame that holds
  // the record.
  EXPECT_TRUE(m.fm->DeleteAction(3, 4, false));
  EXPECT_TRUE(EditValid(*m.fm));
  // Frame 3 turns dummy and copies frame 2's range [3,4); frames 4 and 5 shift down by one from
  // [5,6) and [6,7).
  EXPECT_EQ(Rows(*m.fm), (std::vector<Row>{{kReal, 0, 2},
                                           {kReal, 2, 3},
                                           {kReal, 3, 4},
                                           {kDummy, 3, 4},
                                           {kReal, 4, 5},
                                           {kReal, 5, 6}}));
  EXPECT_EQ(m.movie->Count(), 6);
  // The deleted record's 40 ms went to the next record: nothing moved.
  EXPECT_EQ(next->Delay(), 80u);
  // With no start record and a zero shift, every remaining record must keep exactly its old movie
  // time.
  EXPECT_TRUE(TimesKept(before, *m.movie));
}

TEST(DeleteAction, OneOfTwoShortensTheRangeAndShiftsLaterRanges) {
  // Frame 1 holds records 2 and 3; the two moves land in frames 2 and 5 as records 4 and 5.
  Built m = FramesMovie()
                .Frame({rec::CursorPosition(1, 1), rec::MouseClick(513, 2, 2)})
                .Moves(2, 3)  // frames 2..7: real, 2 dummies, real, 2 dummies
                .Build();
  const auto rowsBefore = Rows(*m.fm);
  auto before = Times(*m.movie);
  // Removes record 2, the Cursor Position, leaving the click alone in frame 1.
  EXPECT_TRUE(m.fm->DeleteAction(1, 2, false));
  EXPECT_TRUE(EditValid(*m.fm));
  auto rows = Rows(*m.fm);
  ASSERT_EQ(rows.size(), rowsBefore.size());
  EXPECT_EQ(rows[1], (Row{kReal, 2, 3}));
  // Every later row, real or dummy, keeps its flag and moves one record down, so each dummy still
  // mirrors the real frame before it.
  for (size_t i = 2; i < rows.size(); ++i)
    EXPECT_EQ(rows[i], (Row{rowsBefore[i].dummy, rowsBefore[i].first - 1, rowsBefore[i].end - 1})) << i;
  EXPECT_TRUE(TimesKept(before, *m.movie));
}

TEST(DeleteAction, FrameZeroStaysRealWhenItLosesEverything) {
  Built m = FramesMovie().Moves(2).Build();
  bool removed = false;
  // The fourth argument reports whether the record actually left the list; both frame 0 records
  // need force.
  EXPECT_TRUE(m.fm->DeleteAction(0, 1, true, &removed));  // the image
  EXPECT_TRUE(removed);
  EXPECT_TRUE(m.fm->DeleteAction(0, 0, true, &removed));  // the description, forced
  EXPECT_TRUE(EditValid(*m.fm));
  // Frame 0 keeps an empty range [0,0) and stays real instead of turning dummy as frame 3 did in
  // the first test.
  EXPECT_EQ(Rows(*m.fm)[0], (Row{kReal, 0, 0}));
}

TEST(DeleteAction, ProtectedRecordsNeedForce) {
  Built m = FramesMovie()
                .Frame({rec::AuthorInfo("t", "b", "n"), rec::Sound("a.wav", 0, 0), rec::CursorPosition(1, 1)})
                .Moves(1)
                .Build();
  const auto rows = Rows(*m.fm);
  // Index 0 is the description in frame 0; 2 and 3 are the Author Info and the Sound in frame 1.
  // Each is refused without force.
  for (int32_t index : {0, 2, 3}) {
    // Set to true first, so the check below proves that a refused delete clears it.
    bool removed = true;
    EXPECT_FALSE(m.fm->DeleteAction(index < 2 ? 0 : 1, index, false, &removed)) << index;
    EXPECT_FALSE(removed);
  }
  EXPECT_EQ(Rows(*m.fm), rows);
  EXPECT_EQ(m.movie->sounds().size(), 1u);
  // Deleting the Sound record with force also empties the movie's sound list.
  EXPECT_TRUE(m.fm->DeleteAction(1, 3, true));
  EXPECT_TRUE(m.movie->sounds().empty());
  EXPECT_TRUE(EditValid(*m.fm));
}

TEST(DeleteAction, CursorShapeBecomesARemovedCursorShapeAndCountsAsAChange) {
  // Frame 1 holds the Cursor Shape (record 2) and a Cursor Position (record 3); frame 2 holds
  // record 4.
  Built m = FramesMovie().Frame({rec::CursorShape(1, 1, 0, 100, 200, 0), rec::CursorPosition(5, 5)}).Moves(1).Build();
  ASSERT_GT(m.fm->GetFrame(1)->nComplexity, 0);
  const auto rows = Rows(*m.fm);
  auto before = Times(*m.movie);
  bool removed = true;
  EXPECT_TRUE(m.fm->DeleteAction(1, 2, false, &removed));
  // The record stays in the list, rewritten in place, so removed is false and the frame table does
  // not change.
  EXPECT_FALSE(removed);
  EXPECT_EQ(m.At(2)->Type(), kRemovedCursorShape);
  EXPECT_EQ(m.At(2)->Delay(), 0u);
  EXPECT_EQ(Rows(*m.fm), rows);
  EXPECT_EQ(m.fm->GetFrame(1)->nComplexity, 0);
  // It now happens with the record before it; what follows keeps its time.
  EXPECT_EQ(Times(*m.movie)[m.At(2)], before[m.At(1)]);
  // From record 3 on nothing moved, so record 3's delay took over the 40 ms the rewritten record
  // gave up.
  EXPECT_TRUE(TimesShifted(before, *m.movie, m.At(3), 0));
  EXPECT_TRUE(EditValid(*m.fm));
  // A RemovedCursorShape itself is kept without force.
  EXPECT_FALSE(m.fm->DeleteAction(1, 2, false));
}

TEST(DeleteAction, ActionOutsideTheFrameIsRefused) {
  Built m = FramesMovie().Moves(3).Build();
  const auto rows = Rows(*m.fm);
  // Record 3 is frame 2's only record, so naming frame 1 fails; frame 9 does not exist in this
  // 4-frame movie.
  EXPECT_FALSE(m.fm->DeleteAction(1, 3, false));
  EXPECT_FALSE(m.fm->DeleteAction(9, 3, false));
  EXPECT_EQ(m.movie->Count(), 5);
  EXPECT_EQ(Rows(*m.fm), rows);
}

TEST(DeleteAction, TextRecordLeavesEveryTextBoxList) {
  // Box 7 opens in frame 1 (record 2) and its Remove Text sits in frame 5, so frame 3 lists the
  // box before the delete.
  Built m = FramesMovie()
                .Frame({rec::Text(7, "hello", 10, 10, 50, 20)})
                .Moves(3)
                .Frame({rec::RemoveText(7)})
                .Moves(2)
                .Build();
  ASSERT_NE(m.fm->GetFrame(3)->pTextBoxes, nullptr);
  // Deleting the Text record must clear the box from every frame's list, not only from frame 1's.
  EXPECT_TRUE(m.fm->DeleteAction(1, 2, false));
  EXPECT_TRUE(EditValid(*m.fm));
  for (int32_t i = 0; i < m.fm->GetNumFrames(); ++i) EXPECT_EQ(m.fm->GetFrame(i)->pTextBoxes, nullptr) << i;
}

TEST(DeleteAction, RemoveTextRecordLetsTheBoxStayToTheEnd) {
  // Frame 1 holds records 2 and 3, frame 2 holds 4, frame 3 holds the Remove Text (5) and 6, and
  // frames 4 and 5 hold 7 and 8.
  Built m = FramesMovie()
                .Frame({rec::Text(7, "hello", 10, 10, 50, 20), rec::CursorPosition(1, 1)})
                .Moves(1)
                .Frame({rec::RemoveText(7), rec::CursorPosition(2, 2)})
                .Moves(2)
                .Build();
  ASSERT_EQ(m.fm->GetFrame(4)->pTextBoxes, nullptr);
  // With its Remove Text gone the box has no end, so it must be listed through frame 5, the last
  // frame.
  EXPECT_TRUE(m.fm->DeleteAction(3, 5, false));
  EXPECT_TRUE(EditValid(*m.fm));
  ASSERT_NE(m.fm->GetFrame(5)->pTextBoxes, nullptr);
  EXPECT_EQ(m.fm->GetFrame(5)->pTextBoxes->front()->Get(act::Text::Id), 7);
}

// ---------------------------------------------------------------- InsertAction

// Frames 0..10 real, 11 dummy, 12.. real.
FramesMovie TwelveAfterTen() {
  FramesMovie fm;
  // Frame 10 holds records 11 and 12 with a gap of 2, making frame 11 a dummy; frame 12's first
  // record, 13, carries an 80 ms delay.
  fm.Moves(9).Frame({rec::CursorPosition(10, 10), rec::CursorPosition(11, 11)}, 2).Moves(3);
  return fm;
}

TEST(InsertAction, BeforeTheNextRealFrameAtTheFramesTime) {
  Built m = TwelveAfterTen().Build();
  ASSERT_TRUE(m.fm->GetFrame(11)->bDummy);
  // Frame 10's end, 13, is the index of frame 12's first record, so the insertion goes at the end
  // of frame 10's range.
  const int32_t pos = m.fm->GetFrame(10)->nEndAction;
  ActionRecord* first12 = m.At(pos);
  const int64_t t12 = Times(*m.movie)[first12];
  auto before = Times(*m.movie);
  const auto rows = Rows(*m.fm);

  auto bm = std::make_unique<ActionRecord>(kBookmark, act::Bookmark::kSize);
  ActionRecord* r = m.fm->InsertAction(10, std::move(bm), pos);
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(EditValid(*m.fm));
  EXPECT_EQ(m.At(pos), r);
  // The new record takes frame 10's time, 80 ms before frame 12, with zero delay, so frame 12's
  // record keeps its full 80 ms.
  EXPECT_EQ(Times(*m.movie)[r], t12 - 80);
  EXPECT_EQ(first12->Delay(), 80u);
  EXPECT_TRUE(TimesKept(before, *m.movie));
  // Time() runs on a scale 1000 times finer than the ms from Times, so the same 80 ms gap reads
  // 80000.
  EXPECT_EQ(r->Time(), first12->Time() - 80000);
  auto now = Rows(*m.fm);
  // Frame 10 grows from [11,13) to [11,14), the dummy copies it, and frame 12 moves from [13,14)
  // to [14,15).
  EXPECT_EQ(now[10], (Row{kReal, rows[10].first, rows[10].end + 1}));
  EXPECT_EQ(now[11], (Row{kDummy, now[10].first, now[10].end}));
  EXPECT_EQ(now[12], (Row{kReal, rows[12].first + 1, rows[12].end + 1}));
}

TEST(InsertAction, NeverPushesTheNextFrameLater) {
  // The first record of frame 12 follows only 41 ms after frame 10's last.
  Built m = TwelveAfterTen().Delay(10, 79).Delay(12, 41).Build();
  ASSERT_TRUE(m.fm->GetFrame(11)->bDummy);
  ASSERT_FALSE(m.fm->GetFrame(12)->bDummy);
  const int32_t pos = m.fm->GetFrame(10)->nEndAction;
  auto before = Times(*m.movie);
  ActionRecord* r =
      m.fm->InsertAction(10, std::make_unique<ActionRecord>(kBookmark, act::Bookmark::kSize), pos);
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(TimesKept(before, *m.movie));
  // The new record gets the time of the record just before it, frame 10's last, so nothing after
  // it is pushed later.
  EXPECT_EQ(Times(*m.movie)[r], before[m.At(pos - 1)]);
  EXPECT_TRUE(EditValid(*m.fm));
}

TEST(InsertAction, InsideTheRangeAtTheTimeOfTheRecordItPrecedes) {
  Built m = TwelveAfterTen().Build();
  // Position 12 lies between frame 10's two records.
  const int32_t pos = m.fm->GetFrame(10)->nFirstAction + 1;
  auto before = Times(*m.movie);
  ActionRecord* r = m.fm->InsertAction(10, std::make_unique<ActionRecord>(kKeyPress, 56), pos);
  ASSERT_NE(r, nullptr);
  // The old record 12, now at pos + 1, has zero delay, and the new record shares its time.
  EXPECT_EQ(Times(*m.movie)[r], before[m.At(pos + 1)]);
  EXPECT_TRUE(TimesKept(before, *m.movie));
  EXPECT_TRUE(EditValid(*m.fm));
}

TEST(InsertAction, AtTheEndOfTheList) {
  Built m = FramesMovie().Moves(3).Build();
  const int32_t n = m.movie->Count();
  const int64_t end = Length(*m.movie);
  // Appends after the last record (index 5) into frame 3, the last frame.
  ActionRecord* r = m.fm->InsertAction(3, std::make_unique<ActionRecord>(kBookmark, 768), n);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(m.At(n), r);
  // With nothing after it, a zero delay keeps the movie length; frame 3 grows from [4,5) to [4,6).
  EXPECT_EQ(r->Delay(), 0u);
  EXPECT_EQ(Length(*m.movie), end);
  EXPECT_EQ(Rows(*m.fm).back(), (Row{kReal, 4, 6}));
  EXPECT_TRUE(EditValid(*m.fm));
}

TEST(InsertAction, IntoAKeyframeAfterTheLastRecordLandsAtThatFrame) {
  // Frames 0..3 real, then dummies 4..6 after an inserted pause.
  Built m = FramesMovie().Moves(3).Build();
  // Adds three frames after frame 3, giving dummies 4..6; InsertKeyframe then turns frame 5 real
  // and empty.
  ASSERT_TRUE(m.fm->InsertFrames(3, 3));
  m.fm->InsertKeyframe(5);
  EXPECT_TRUE(EditValid(*m.fm));
  const int64_t end = Length(*m.movie);
  const int32_t n = m.movie->Count();
  ActionRecord* r = m.fm->InsertAction(5, std::make_unique<ActionRecord>(kBookmark, 768), n);
  ASSERT_NE(r, nullptr);
  // Frame 5 is two frames after frame 3, so at 40 ms a frame the record gets an 80 ms delay and
  // the movie grows by 80 ms.
  EXPECT_EQ(r->Delay(), 80u);
  EXPECT_EQ(Length(*m.movie), end + 80);
  EXPECT_EQ(r->Time(), m.At(n - 1)->Time() + 80000);
  EXPECT_EQ(Rows(*m.fm)[5], (Row{kReal, n, n + 1}));
  EXPECT_TRUE(EditValid(*m.fm));
}

TEST(InsertAction, RefusesADummyFrame) {
  Built m = TwelveAfterTen().Build();
  const auto rows = Rows(*m.fm);
  // Frame 11 is a dummy, so InsertAction returns null and the table stays as it was.
  EXPECT_EQ(m.fm->InsertAction(11, std::make_unique<ActionRecord>(kBookmark, 768), rows[11].end), nullptr);
  EXPECT_EQ(Rows(*m.fm), rows);
}

TEST(InsertAction, TextBoxShowsFromItsFrameOn) {
  Built m = FramesMovie().Moves(4).Build();
  // A Text record with box id 3 and no Remove Text, inserted as frame 2's first record.
  auto text = std::make_unique<ActionRecord>(kText, act::Text::kSize);
  text->Set(act::Text::Id, 3);
  ActionRecord* box = m.fm->InsertAction(2, std::move(text), m.fm->GetFrame(2)->nFirstAction);
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(EditValid(*m.fm));
  // Frames before the box's own frame must not list it; with no end it shows through the last
  // frame, 4.
  EXPECT_EQ(m.fm->GetFrame(1)->pTextBoxes, nullptr);
  ASSERT_NE(m.fm->GetFrame(4)->pTextBoxes, nullptr);
  EXPECT_EQ(m.fm->GetFrame(4)->pTextBoxes->front(), box);
}

// ---------------------------------------------------------------- keyframes, markers

TEST(InsertKeyframe, DummyBecomesAnEmptyRealFrameWithTheBoxesBeforeIt) {
  // Frame 1 holds the Text (record 2) with a gap of 4, so frames 2..4 are dummies and record 3
  // lies in frame 5.
  Built m = FramesMovie().Frame({rec::Text(4, "x", 0, 0, 10, 10)}, 4).Moves(1).Build();
  ASSERT_TRUE(m.fm->GetFrame(2)->bDummy);
  m.fm->InsertKeyframe(2);
  EXPECT_TRUE(EditValid(*m.fm));
  // Frame 2 becomes real with the empty range [3,3), frame 3 mirrors it, and frame 2 lists the box
  // shown since frame 1.
  EXPECT_EQ(Rows(*m.fm)[2], (Row{kReal, 3, 3}));
  EXPECT_EQ(Rows(*m.fm)[3], (Row{kDummy, 3, 3}));
  ASSERT_NE(m.fm->GetFrame(2)->pTextBoxes, nullptr);
  EXPECT_EQ(m.fm->GetFrame(2)->pTextBoxes->size(), 1u);

  const auto rows = Rows(*m.fm);
  m.fm->InsertKeyframe(2);  // real now: nothing happens
  EXPECT_EQ(Rows(*m.fm), rows);
}

TEST(DeleteMarker, FollowingFramesPointToTheMarkerBefore) {
  // Frame 1 holds marker one and a move (records 2, 3), frame 2 one move (4), frame 3 the
  // Bookmarks two and again (5, 6), and frames 4..6 moves.
  Built m = FramesMovie()
                .Frame({rec::Bookmark("one"), rec::CursorPosition(1, 1)})
                .Moves(1)
                .Frame({rec::Bookmark("two"), rec::Bookmark("again")})
                .Moves(3)
                .Build();
  ASSERT_EQ(m.fm->GetFrame(5)->nMarkerFrame, 3);
  // Takes every Bookmark of frame 3 out of the list, not only the one naming the marker.
  m.fm->DeleteMarker(3);
  EXPECT_TRUE(EditValid(*m.fm));
  EXPECT_TRUE(m.fm->GetFrame(3)->bDummy);  // both of its records were markers
  for (int32_t i = 3; i < m.fm->GetNumFrames(); ++i) EXPECT_EQ(m.fm->GetFrame(i)->nMarkerFrame, 1) << i;
  int32_t at = 0;
  // GetMarkerText also reports the frame that holds the marker through its second argument.
  EXPECT_STREQ(m.fm->GetMarkerText(5, &at), "one");
  EXPECT_EQ(at, 1);
  for (const auto& r : m.movie->actions()) EXPECT_NE(r->GetString(act::Bookmark::Text), "two");

  m.fm->DeleteMarker(1);
  EXPECT_TRUE(EditValid(*m.fm));
  // With marker one gone too, no frame has a marker: null text and -1.
  EXPECT_EQ(m.fm->GetMarkerText(5, &at), nullptr);
  EXPECT_EQ(at, -1);
}

// The marker a frame reports: its text and the frame holding it.
std::pair<std::string, int32_t> MarkerAt(Built& m, int32_t frame) {
  // Starts at -2 so a result that leaves it untouched stays distinct from the -1 for no marker.
  int32_t at = -2;
  const char* text = m.fm->GetMarkerText(frame, &at);
  // A null text becomes (none), so the pair compares as a string.
  return {text ? text : "(none)", at};
}

TEST(DeleteAction, DeletedBookmarkTakesItsMarkerAlong) {
  // Frame 1 marked "one"; frame 3: `recs`; frames 4..6 moves.
  struct Case {
    const char* name;
    std::vector<std::string> bookmarks;  // frame 3's Bookmarks, in order
    bool withMove;                       // frame 3 also holds a Cursor Position
    int deleted;                         // which Bookmark goes
    std::pair<std::string, int32_t> want3, want6;
  };
  // Deleting the earlier of two leaves second as the marker; deleting the later leaves first,
  // still in frame 3. A sole Bookmark deleted falls back to marker one in frame 1.
  const Case cases[] = {
      {"the frame's only marker", {"three"}, true, 0, {"one", 1}, {"one", 1}},
      {"the frame's only record", {"three"}, false, 0, {"one", 1}, {"one", 1}},
      {"the later of two", {"first", "second"}, true, 1, {"first", 3}, {"first", 3}},
      {"the earlier of two", {"first", "second"}, true, 0, {"second", 3}, {"second", 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Rec> recs;
    for (const auto& b : c.bookmarks) recs.push_back(rec::Bookmark(b));
    if (c.withMove) recs.push_back(rec::CursorPosition(3, 3));
    // Frame 1 holds marker one as record 2, frame 2 one move, frame 3 the case's records from
    // record 4 on, and frames 4..6 moves.
    Built m = FramesMovie().Frame({rec::Bookmark("one")}).Moves(1).Frame(std::move(recs)).Moves(3).Build();
    // Before the delete, frame 6 reports frame 3's last Bookmark as the marker in force.
    ASSERT_EQ(MarkerAt(m, 6), (std::pair<std::string, int32_t>{c.bookmarks.back(), 3}));
    ASSERT_TRUE(m.fm->DeleteAction(3, m.Frame(3).nFirstAction + c.deleted, false));
    EXPECT_TRUE(EditValid(*m.fm));
    EXPECT_EQ(MarkerAt(m, 3), c.want3);
    EXPECT_EQ(MarkerAt(m, 6), c.want6);
    // FRAME_MARKER stays on frame 3 exactly when frame 3 still reports its own marker.
    EXPECT_EQ((m.Frame(3).nFlags & FRAME_MARKER) != 0, c.want3.second == 3);
  }
  // The first marker of the movie: the frames after it have none.
  Built m = FramesMovie().Moves(1).Frame({rec::Bookmark("only"), rec::CursorPosition(2, 2)}).Moves(2).Build();
  // Frame 2 holds the movie's only Bookmark; once it is gone every frame reports (none) and -1.
  ASSERT_TRUE(m.fm->DeleteAction(2, m.Frame(2).nFirstAction, false));
  EXPECT_TRUE(EditValid(*m.fm));
  for (int32_t i = 0; i < m.fm->GetNumFrames(); ++i)
    EXPECT_EQ(MarkerAt(m, i), (std::pair<std::string, int32_t>{"(none)", -1})) << i;
}

TEST(SplitFrame, EachHalfShowsTheMarkersOfItsOwnRecords) {
  // Frame 3: a move, a Bookmark, a move; split before the Bookmark (it
  // goes to the new frame 4), and after it (it stays).
  for (bool moves : {true, false}) {
    SCOPED_TRACE(moves ? "split before the Bookmark" : "split after it");
    Built m = FramesMovie()
                  .Frame({rec::Bookmark("one")})
                  .Moves(1)
                  .Frame({rec::CursorPosition(1, 1), rec::Bookmark("three"), rec::CursorPosition(2, 2)})
                  .Moves(2)
                  .Build();
    // Splitting at offset 1 puts the Bookmark first in the new frame 4; at offset 2 it stays in
    // frame 3 with the first move.
    ASSERT_TRUE(m.fm->SplitFrame(3, m.Frame(3).nFirstAction + (moves ? 1 : 2)));
    EXPECT_TRUE(EditValid(*m.fm));
    using M = std::pair<std::string, int32_t>;
    if (moves) {
      EXPECT_EQ(MarkerAt(m, 3), (M{"one", 1}));
      EXPECT_EQ(MarkerAt(m, 4), (M{"three", 4}));
      EXPECT_EQ(MarkerAt(m, 6), (M{"three", 4}));
      EXPECT_TRUE(m.Frame(4).nFlags & FRAME_MARKER);
    } else {
      EXPECT_EQ(MarkerAt(m, 3), (M{"three", 3}));
      EXPECT_EQ(MarkerAt(m, 4), (M{"three", 3}));
      EXPECT_EQ(MarkerAt(m, 6), (M{"three", 3}));
      EXPECT_FALSE(m.Frame(4).nFlags & FRAME_MARKER);
    }
    // Frame 3 keeps FRAME_MARKER only when the Bookmark stayed in it.
    EXPECT_EQ((m.Frame(3).nFlags & FRAME_MARKER) != 0, !moves);
  }
}

// ---------------------------------------------------------------- text boxes

// A box in frame 10 (FRAME_TEXT set as the document does), 50 frames.
Built BoxMovie(std::vector<int> busyFrames = {}, int frames = 50) {
  FramesMovie fm;
  // Starts at 1 because the constructor already added frame 0, so the movie has exactly `frames`
  // frames.
  for (int i = 1; i < frames; ++i) {
    // Frame 10 holds box 5; each busy frame opens and removes its own box 100 + i within that same
    // frame.
    if (i == 10)
      fm.Frame({rec::Text(5, "box", 0, 0, 40, 20), rec::CursorPosition(i, i)});
    else if (std::find(busyFrames.begin(), busyFrames.end(), i) != busyFrames.end())
      fm.Frame({rec::Text(100 + i, "busy", 0, 0, 10, 10), rec::RemoveText(100 + i)});
    else
      fm.Frame({rec::CursorPosition(i, i)});
  }
  return fm.Build();
}

int32_t EndFrame(Built& m, int32_t id) {
  for (int32_t i = 0; i < m.fm->GetNumFrames(); ++i) {
    const auto* f = m.fm->GetFrame(i);
    // Dummies repeat the range of the real frame before them, so only real frames are scanned; the
    // first frame holding the box's Remove Text wins, and -1 means none.
    if (f->bDummy) continue;
    for (int32_t a = f->nFirstAction; a < f->nEndAction; ++a)
      if (m.At(a)->Type() == kRemoveText && m.At(a)->Get(act::RemoveText::Id) == id) return i;
  }
  return -1;
}

TEST(RemoveText, OneSecondAt25FramesPerSecondEndsInFrame35) {
  Built m = BoxMovie();
  const int64_t length = Length(*m.movie);
  // 1000 ms at 40 ms a frame is 25 frames, and 10 + 25 gives frame 35.
  m.fm->RemoveText(10, 1000, 5);
  EXPECT_TRUE(EditValid(*m.fm));
  EXPECT_EQ(EndFrame(m, 5), 35);
  EXPECT_TRUE(m.fm->GetFrame(35)->nFlags & FRAME_REMOVE_TEXT);
  EXPECT_EQ(m.fm->GetTextDuration(10), 1000);
  // Placing the end adds no delay, so the movie length is unchanged.
  EXPECT_EQ(Length(*m.movie), length);
  // Moving it again takes the old end away.
  m.fm->RemoveText(10, 400, 0);
  EXPECT_TRUE(EditValid(*m.fm));
  // 400 ms is 10 frames, ending in frame 20; the Remove Text in frame 35 and its flag disappear.
  EXPECT_EQ(EndFrame(m, 5), 20);
  EXPECT_FALSE(m.fm->GetFrame(35)->nFlags & FRAME_REMOVE_TEXT);
  EXPECT_EQ(m.fm->GetTextDuration(10), 400);
}

TEST(RemoveText, EndsInTheFirstLaterFrameWithoutTextFlags) {
  Built m = BoxMovie({35, 36});
  // Frames 35 and 36 each open and close a busy box, so the end moves past them to 37.
  m.fm->RemoveText(10, 1000, 5);
  EXPECT_TRUE(EditValid(*m.fm));
  EXPECT_EQ(EndFrame(m, 5), 37);
}

TEST(RemoveText, PastTheEndEndsInTheLastFrame) {
  Built m = BoxMovie();
  // 60000 ms is 1500 frames after frame 10, far past frame 49, so the end lands in the last frame.
  m.fm->RemoveText(10, 60000, 5);
  EXPECT_TRUE(EditValid(*m.fm));
  EXPECT_EQ(EndFrame(m, 5), m.fm->GetNumFrames() - 1);
}

TEST(RemoveText, IntoADummyMakesItReal) {
  FramesMovie fm;
  // Frame 10 holds the box with a gap of 40, so frames 11..49 are dummies and frames 50 and 51
  // hold moves.
  fm.Moves(9).Frame({rec::Text(5, "box", 0, 0, 40, 20)}, 40).Moves(2);
  Built m = fm.Build();
  ASSERT_TRUE(m.fm->GetFrame(20)->bDummy);
  const int64_t length = Length(*m.movie);
  m.fm->RemoveText(10, 400, 5);
  EXPECT_TRUE(EditValid(*m.fm));
  // 400 ms lands in dummy frame 20, which becomes real to hold the Remove Text; frame 21 stays a
  // dummy that mirrors it.
  EXPECT_EQ(EndFrame(m, 5), 20);
  EXPECT_EQ(Rows(*m.fm)[21], (Row{kDummy, Rows(*m.fm)[20].first, Rows(*m.fm)[20].end}));
  EXPECT_EQ(m.fm->GetTextDuration(10), 400);
  EXPECT_EQ(Length(*m.movie), length);
}

TEST(RemoveText, UnknownBoxChangesNothing) {
  Built m = BoxMovie();
  const auto rows = Rows(*m.fm);
  // Box 99 does not exist and frame 11 holds no Text record, so neither call changes anything.
  m.fm->RemoveText(10, 1000, 99);
  m.fm->RemoveText(11, 1000, 0);
  EXPECT_EQ(Rows(*m.fm), rows);
  EXPECT_EQ(EndFrame(m, 5), -1);
}

TEST(ResetTextsTime, FillsMissingTimesThenKeepsThemAcrossFrameEdits) {
  Built m = BoxMovie();
  m.fm->RemoveText(10, 1000, 5);
  ActionRecord* box = m.fm->GetFrameTextBox(10);
  // With true, the reset fills the box's DisplayTime from its current span, 1000 ms.
  m.fm->ResetTextsTime(true);
  EXPECT_EQ(box->Get(act::Text::DisplayTime), 1000);
  // Frames inserted inside the box lengthen what it shows; the reset moves
  // its end back to the stored time.
  ASSERT_TRUE(m.fm->InsertFrames(12, 5));
  // Five frames inserted at 12, inside the box's span, add 5 x 40 = 200 ms, so it shows 1200 ms.
  EXPECT_EQ(m.fm->GetTextDuration(10), 1200);
  m.fm->ResetTextsTime(true);
  // A second reset with true leaves the span at 1200; with false the end moves back to match the
  // stored 1000 ms.
  EXPECT_EQ(m.fm->GetTextDuration(10), 1200);
  m.fm->ResetTextsTime(false);
  EXPECT_TRUE(EditValid(*m.fm));
  EXPECT_EQ(m.fm->GetTextDuration(10), 1000);
}

TEST(DeleteText, TakesTheBoxAndItsEnd) {
  Built m = BoxMovie();
  m.fm->RemoveText(10, 1000, 5);
  const int32_t n = m.movie->Count();
  auto before = Times(*m.movie);
  m.fm->DeleteText(10);
  EXPECT_TRUE(EditValid(*m.fm));
  // Two records go: the Text in frame 10 and its Remove Text in frame 35.
  EXPECT_EQ(m.movie->Count(), n - 2);
  EXPECT_FALSE(m.fm->GetFrame(10)->nFlags & FRAME_TEXT);
  EXPECT_FALSE(m.fm->GetFrame(35)->nFlags & FRAME_REMOVE_TEXT);
  EXPECT_EQ(EndFrame(m, 5), -1);
  EXPECT_TRUE(TimesKept(before, *m.movie));

  const auto rows = Rows(*m.fm);
  m.fm->DeleteText(10);  // no text any more
  EXPECT_EQ(Rows(*m.fm), rows);
}

TEST(DeleteRemoveText, FrameKeepsItsFlagForTheOtherBoxEndingThere) {
  // Boxes 1 and 2 open in frame 1, and both end in frame 4.
  Built m = FramesMovie()
                .Frame({rec::Text(1, "a", 0, 0, 5, 5), rec::Text(2, "b", 9, 9, 5, 5)})
                .Moves(2)
                .Frame({rec::RemoveText(1), rec::RemoveText(2)})
                .Moves(2)
                .Build();
  m.fm->DeleteRemoveText(2);  // the second Remove Text of its frame
  EXPECT_TRUE(EditValid(*m.fm));
  EXPECT_EQ(EndFrame(m, 2), -1);
  EXPECT_EQ(EndFrame(m, 1), 4);
  // Box 1 still ends in frame 4, so FRAME_REMOVE_TEXT stays until the second call removes the last
  // Remove Text there.
  EXPECT_TRUE(m.fm->GetFrame(4)->nFlags & FRAME_REMOVE_TEXT);
  m.fm->DeleteRemoveText(1);
  EXPECT_TRUE(EditValid(*m.fm));
  EXPECT_FALSE(m.fm->GetFrame(4)->nFlags & FRAME_REMOVE_TEXT);
}

// ---------------------------------------------------------------- clipping

TEST(SetClippingRect, AddsTheRecordOnceAsTheThirdRecord) {
  Built m = FramesMovie().Frame({rec::CursorPosition(3, 3)}).Moves(2).Build();
  // Frame 0 ends after its two records: the record joins it at its end.
  m.fm->SetClippingRect(-20, 10, 300, 700);
  EXPECT_TRUE(EditValid(*m.fm));
  ASSERT_EQ(m.At(2)->Type(), kClippingRect);
  EXPECT_EQ(Rows(*m.fm)[0], (Row{kReal, 0, 3}));
  // The stored values differ from those passed: left -20 reads 0, right reads 320, and bottom 700
  // reads 600.
  EXPECT_EQ(m.At(2)->Get(act::ClippingRect::Left), 0);
  EXPECT_EQ(m.At(2)->Get(act::ClippingRect::Right), 320);
  EXPECT_EQ(m.At(2)->Get(act::ClippingRect::Bottom), 600);
  EXPECT_EQ(m.fm->GetClippingRect(), (TRect{0, 0, 320, 600}));

  const int32_t n = m.movie->Count();
  // A second call rewrites the existing record instead of adding one, so the count stays and top
  // becomes 100.
  m.fm->SetClippingRect(100, 100, 200, 200);
  EXPECT_EQ(m.movie->Count(), n);
  EXPECT_EQ(m.At(2)->Get(act::ClippingRect::Top), 100);
}

}  // namespace
}  // namespace qx::test
