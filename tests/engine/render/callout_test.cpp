/*
 * Checks where a text record's callout base points land on the side of the box that faces the tip,
 * and how two bitmaps are compared. TextBox fills a kText ActionRecord with the box, the tip and
 * the callout flag. CalculateCallout writes the Base1 and Base2 fields from these, while
 * CalloutBasePoints returns the same points straight from the geometry. CompareBitmaps returns
 * true when the two pictures differ and false when they match.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/format/actions.h"
#include "engine/render/callout.h"

using namespace qx::engine;

namespace {
ActionRecord TextBox(int x, int y, int w, int h, int tx, int ty, bool callout = true) {
  ActionRecord r = ActionRecord::Make(kText);
  using T = act::Text;
  r.Set(T::Left, x);
  r.Set(T::Top, y);
  r.Set(T::Width, w);
  r.Set(T::Height, h);
  r.Set(T::TipX, tx);
  r.Set(T::TipY, ty);
  r.Set(T::Callout, uint8_t(callout ? 1 : 0));
  return r;
}
}  // namespace

TEST(Callout, BasePointsFaceTheTip) {
  // Box (100, 100) 200 x 100: centre (200, 150), halves 100 and 50, slope 0.5.
  struct Row {
    const char* what;
    int tx, ty;
    CalloutPoints want;
  };
  // Rows read y downwards. The tip (290, 160) is 90 across and 10 down from the centre, a slope of
  // about 0.11, under the box's 0.5, so it lies above the main diagonal and takes the right side.
  // In the expected points, each base starts a sixth of the half-side from the centre, by integer
  // division, and spans half of it: 150 + 50/6 = 158 to 183 on the right side, and 200 + 100/6 =
  // 216 to 266 on the bottom.
  const std::vector<Row> rows = {
      {"right below, above the main diagonal: right side, lower half", 290, 160,
       {300, 158, 300, 183}},
      {"right below, below the main diagonal: bottom, right half", 210, 240,
       {216, 200, 266, 200}},
      {"right above, above the other diagonal: top, right half", 210, 50, {216, 100, 266, 100}},
      {"right above, below the other diagonal: right side, upper half", 350, 120,
       {300, 117, 300, 142}},
      {"left below, above the other diagonal: left side, lower half", 50, 190,
       {100, 158, 100, 183}},
      {"left below, below the other diagonal: bottom, left half", 150, 260,
       {134, 200, 184, 200}},
      {"left above, above the main diagonal: top, left half", 150, 20, {134, 100, 184, 100}},
      {"left above, below the main diagonal: left side, upper half", 20, 140,
       {100, 117, 100, 142}},
      {"tip level with the centre counts as above", 400, 150, {300, 117, 300, 142}},
      {"tip straight below the centre counts as left", 200, 300, {134, 200, 184, 200}},
      {"tip on the main diagonal counts as above it", 300, 200, {300, 158, 300, 183}},
  };
  for (const auto& r : rows) {
    ActionRecord rec = TextBox(100, 100, 200, 100, r.tx, r.ty);
    CalculateCallout(rec);
    using T = act::Text;
    EXPECT_EQ(rec.Get(T::Base1X), r.want.x1) << r.what;
    EXPECT_EQ(rec.Get(T::Base1Y), r.want.y1) << r.what;
    EXPECT_EQ(rec.Get(T::Base2X), r.want.x2) << r.what;
    EXPECT_EQ(rec.Get(T::Base2Y), r.want.y2) << r.what;
  }
}

TEST(Callout, ZeroSizedBoxesAndRecordsWithoutCallout) {
  struct Row {
    int x, y, w, h, tx, ty;
    CalloutPoints want;
  };
  const std::vector<Row> rows = {
      {10, 10, 0, 40, 50, 50, {10, 33, 10, 43}},  // no width: right side, lower half
      {10, 10, 40, 0, 0, 0, {16, 10, 26, 10}},    // no height: top, left half
      {10, 10, 0, 0, 90, 90, {10, 10, 10, 10}},   // no size: the corner
  };
  for (const auto& r : rows) {
    CalloutPoints p = CalloutBasePoints(r.x, r.y, r.w, r.h, r.tx, r.ty);
    EXPECT_EQ(std::vector<int>({p.x1, p.y1, p.x2, p.y2}),
              std::vector<int>({r.want.x1, r.want.y1, r.want.x2, r.want.y2}));
  }
  // Without the callout flag, the record is left as it was: the 7 set by hand stays, and Base2Y
  // keeps its zero.
  ActionRecord plain = TextBox(100, 100, 200, 100, 290, 160, false);
  plain.Set(act::Text::Base1X, 7);
  CalculateCallout(plain);
  EXPECT_EQ(plain.Get(act::Text::Base1X), 7);
  EXPECT_EQ(plain.Get(act::Text::Base2Y), 0);
}

TEST(CompareBitmaps, ComparesColourBitsOnly) {
  // Each pair of pixels here differs only in the top byte, which a 32-bit comparison ignores, so
  // the first check expects false, meaning the same picture.
  uint32_t a[3] = {0x01112233u, 0xFF445566u, 0x00778899u};
  uint32_t b[3] = {0xFF112233u, 0x00445566u, 0x12778899u};
  EXPECT_FALSE(CompareBitmaps(a, b, sizeof a, 32));  // top bytes differ only
  b[2] = 0x00778898u;
  EXPECT_TRUE(CompareBitmaps(a, b, sizeof a, 32));
  EXPECT_FALSE(CompareBitmaps(a, b, 8, 32));          // only the first two pixels
  EXPECT_TRUE(CompareBitmaps(a, a, sizeof a, 16) == false);
  EXPECT_TRUE(CompareBitmaps(a, b, 4, 16));           // 16 bits: every bit counts
  EXPECT_TRUE(CompareBitmaps(a, a, sizeof a, 24));    // other depths: never equal

  // x and y have the other row order and top byte but a single colour, so they match. z has one
  // row fewer, and a null picture counts as different.
  qx::gdi::Image32 x, y, z;
  ASSERT_TRUE(x.Create(2, 2, false, 0x00ABCDEFu));
  ASSERT_TRUE(y.Create(2, 2, true, 0xFFABCDEFu));  // other row order, other top byte
  ASSERT_TRUE(z.Create(2, 1, false, 0x00ABCDEFu));
  EXPECT_FALSE(CompareBitmaps(&x, &y));
  EXPECT_TRUE(CompareBitmaps(&x, &z));
  EXPECT_TRUE(CompareBitmaps(&x, nullptr));
  y.row(1)[1] = 0;
  EXPECT_TRUE(CompareBitmaps(&x, &y));
}
