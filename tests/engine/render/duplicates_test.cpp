/*
 * Tests the duplicate-image search. Image payloads are appended to an in-memory data buffer, each
 * with a screen-image record pointing at it, and FindDuplicateImages walks the records through a
 * getter over a stream. The result table holds, for each record, the index of the first earlier
 * equal image, or 0 when there is none. The dups and seen counters passed in are added to rather
 * than reset. The tests also cover progress reports, cancellation, the movie-level
 * SearchDuplicates and CompareBitmaps.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/format/actions.h"
#include "engine/format/bitmap.h"
#include "engine/format/stream.h"
#include "tests/support/engine/memory_stream.h"
#include "engine/movie/zomovie.h"
#include "engine/render/callout.h"
#include "engine/render/duplicates.h"
#include "tests/support/message_capture.h"
#include "tests/support/test_env.h"
#include "tests/support/engine/movie_builder.h"

using namespace qx::engine;

namespace {

// Records and data bytes are built side by side, so record i's DataOffset and DataSize always
// point at its own payload inside bdm.
struct Fixture {
  std::vector<ActionRecord> recs;
  std::vector<uint8_t> bdm;

  void AddImage(uint32_t colour, int w, int h, bool coded, bool corrupt = false) {
    qx::test::Image pic{w, h, std::vector<uint32_t>(size_t(w) * h, colour)};
    pic.px[0] = colour ^ 0x0F0F0F;  // not a single run
    qx::test::Bytes payload = qx::test::ImagePayload(pic, coded);
    if (corrupt) payload[28] = 8;  // 8 bits per pixel: cannot be loaded
    // The offset is taken before the insert, so it is the payload's first byte in bdm.
    uint32_t off = static_cast<uint32_t>(bdm.size());
    uint32_t stored = static_cast<uint32_t>(payload.size());
    bdm.insert(bdm.end(), payload.begin(), payload.end());
    ActionRecord r = ActionRecord::Make(kScreenImage);
    using S = act::ScreenImage;
    r.Set(S::Width, w);
    r.Set(S::Height, h);
    r.Set(S::Coded, int32_t(coded));
    r.Set(S::DataOffset, off);
    r.Set(S::DataSize, stored);
    recs.push_back(std::move(r));
  }
  void AddOther() { recs.push_back(ActionRecord::Make(kCursorPosition)); }
};

}  // namespace

TEST(Duplicates, TableNamesTheFirstEqualImage) {
  Fixture f;
  f.recs.push_back(ActionRecord::Make(kMovieDescription));  // 0
  f.AddImage(0xFF102030u, 8, 4, true);    // 1 A
  f.AddOther();                           // 2
  f.AddImage(0xFF102030u, 8, 4, true);    // 3 = A
  f.AddImage(0xFF405060u, 8, 4, true);    // 4 C
  f.AddImage(0xFF102030u, 8, 4, false);   // 5 A's pixels stored raw: other stored size
  f.AddImage(0xFF102030u, 4, 8, true);    // 6 other shape
  f.AddImage(0xFF405060u, 8, 4, true);    // 7 = C
  f.AddImage(0xFF102030u, 8, 4, true);    // 8 = A
  f.AddImage(0xFF102030u, 8, 4, true, true);  // 9 cannot be loaded: never a duplicate
  f.AddImage(0xFF102030u, 8, 4, false);   // 10 = 5
  TMemoryStream s(f.bdm);
  std::vector<int32_t> table;
  int dups = 10, seen = 100;  // added to, not reset
  DuplicateSearchStats stats;
  ASSERT_TRUE(FindDuplicateImages([&](int i) { return i < int(f.recs.size()) ? &f.recs[i] : nullptr; },
                                  int(f.recs.size()), s, nullptr, &dups, &seen, table, &stats));
  // Image 10 matches 5 because both are stored raw with the same size. Image 9 gets 0 because it
  // cannot be decoded.
  EXPECT_EQ(table, (std::vector<int32_t>{0, 0, 0, 1, 0, 0, 0, 4, 1, 0, 5}));
  // Four duplicates are found (3, 7, 8 and 10), so dups goes from 10 to 14. Nine images decode, so
  // seen goes from 100 to 109.
  EXPECT_EQ(dups, 14);
  EXPECT_EQ(seen, 109);
  EXPECT_EQ(stats.comparisons, 4);  // one per duplicate: no pairwise walk
  EXPECT_EQ(stats.decoded, 9);
}

TEST(Duplicates, ProgressEveryThousandPairsAndCancel) {
  Fixture f;
  for (int i = 0; i < 60; ++i) f.AddImage(0xFF000000u + i, 2, 2, true);
  std::vector<int64_t> done;
  std::vector<int32_t> table;
  TMemoryStream s(f.bdm);
  auto get = [&](int i) { return &f.recs[i]; };
  // Sixty distinct images give 60 * 59 / 2 = 1770 pairs. Progress is reported only at the
  // thousandth pair, not at the end.
  ASSERT_TRUE(FindDuplicateImages(get, 60, s,
                                  [&](int64_t total, int64_t d, bool*) {
                                    EXPECT_EQ(total, 60 * 59 / 2);
                                    done.push_back(d);
                                  },
                                  nullptr, nullptr, table));
  EXPECT_EQ(done, (std::vector<int64_t>{1000}));
  int seen = 0;
  // The callback sets the cancel flag at the first report, so the search returns false before
  // every image has been seen.
  EXPECT_FALSE(FindDuplicateImages(get, 60, s, [](int64_t, int64_t, bool* c) { *c = true; },
                                   nullptr, &seen, table));
  EXPECT_LT(seen, 60);
}

TEST(Duplicates, MovieSearchLoadsTheMovieAndHandsTheTableOver) {
  qx::test::MovieBuilder b;
  b.Add(qx::test::rec::MovieDescription(16, 8));
  b.Add(qx::test::rec::EditorFile("SEQ"));  // read past: the search wants no sequence file
  qx::test::Image a{16, 8, std::vector<uint32_t>(128, 0xFF336699u)};
  qx::test::Image c{16, 8, std::vector<uint32_t>(128, 0xFF996633u)};
  b.AddImage(qx::test::rec::ScreenImage(0, 0), a, true);
  b.AddImage(qx::test::rec::ScreenImage(0, 0).Delay(40), c, true);
  b.AddImage(qx::test::rec::ScreenImage(0, 0).Delay(40), a, true);
  const std::string bdm = qx::test::TestPath("dups.bdm");
  ASSERT_TRUE(b.WriteUncompressed(bdm));
  qx::test::MessageCapture boxes;
  ZoMovie movie;
  std::vector<int32_t> table;
  int dups = 0, seen = 0;
  ASSERT_TRUE(SearchDuplicates(movie, bdm, {}, &dups, &seen, &table, false));
  EXPECT_EQ(boxes.Count(), 0u);
  EXPECT_TRUE(movie.externals().empty());
  // With the editor-file record read past, the images sit at indices 1, 2 and 3, and the third
  // names the first.
  EXPECT_EQ(table, (std::vector<int32_t>{0, 0, 0, 1}));
  EXPECT_EQ(dups, 1);
  EXPECT_EQ(seen, 3);
  // Loaded already: the same answer, counters added to.
  ASSERT_TRUE(SearchDuplicates(movie, bdm, {}, &dups, &seen, nullptr, true));
  EXPECT_EQ(dups, 2);

  Dib32 x, y;
  ASSERT_TRUE(x.Allocate(3, 2));
  ASSERT_TRUE(y.Allocate(3, 2));
  // CompareBitmaps returns true when the pictures differ. A difference in the top byte alone
  // counts as equal, while a colour bit or a missing bitmap counts as different.
  y.pixels[4] = 0xFF000000u;  // top byte only
  EXPECT_FALSE(CompareBitmaps(&x, &y));
  y.pixels[4] = 1;
  EXPECT_TRUE(CompareBitmaps(&x, &y));
  EXPECT_TRUE(CompareBitmaps(&x, nullptr));
}
