// Composing the shown frame for the panel, headless: the picture, the
// cursor at its hot spot (hidden, alpha, zoomed) and the part of the panel
// that is repainted.
#include <gtest/gtest.h>

#include "tests/engine/playback/playback_fixture.h"
#include "tests/support/fake_clock.h"

namespace qx::test {
namespace {

using engine::TPoint;
using engine::TRect;
// Opaque white fills the target surfaces, so any pixel a cursor touches differs from it.
constexpr uint32_t kWhite = 0xFFFFFFFFu;

// A 200 x 150 movie: a picture, the cursor at (100, 100); a second real
// frame hides the cursor.
MovieBuilder CursorMovie() {
  MovieBuilder b;
  b.Add(rec::MovieDescription(200, 150));
  // Every picture pixel starts as the background colour, which the later tests compare against to
  // tell drawn pixels from untouched ones.
  Image img{200, 150, std::vector<uint32_t>(size_t(200) * 150, gdi::PixelFromColorRef(kBackground))};
  b.AddImage(rec::ScreenImage(0, 0), img, true);
  // At twice the size its left edge 10 lands on panel column 20 and its bottom 80 on row 160,
  // where the outline checks look.
  b.Add(rec::ClippingRect(10, 10, 110, 80));
  b.Add(rec::CursorPosition(100, 100));
  // A 4 x 4 red square (COLORREF order is 0x00BBGGRR) at the top left: doubled it covers pixels 0
  // to 7, at 100 times it covers 0 to 399.
  b.Add(rec::Rectangle(0x0000FF, 4, 4, 0, 0));
  b.Add(rec::HideCursor().Delay(80));
  b.Add(rec::Rectangle(0x00FF00, 4, 4, 0, 0));
  return b;
}

struct DrawSurfaceTest : ::testing::Test {
  FakeClock clock;
  // Declared after clock, so it is built after it and destroyed before it, while the address it
  // holds is still valid.
  ScopedClock use{&clock};
  PlayerRig rig;
  void SetUp() override {
    clock.SetAutoAdvance(true);
    ASSERT_TRUE(rig.Load(CursorMovie()));
    // The hidden-cursor test needs a frame besides frame 0, where the cursor shows.
    ASSERT_GE(rig.fm()->GetNumFrames(), 2);
  }
  // Returns the first frame flagged with a hidden cursor, or -1 so the caller's ASSERT_GE fails.
  int HiddenFrame() {
    for (int f = 0; f < rig.fm()->GetNumFrames(); ++f)
      if (rig.fm()->GetFrame(f)->bCursorHidden) return f;
    return -1;
  }
  // Returns void because ASSERT_TRUE returns from the function it is in; fills a w x h cursor with
  // one pixel value.
  static void Opaque(gdi::Bitmap& bmp, int w, int h, uint32_t px) {
    bmp.transparentMode = gdi::Bitmap::TransparentMode::Automatic;
    ASSERT_TRUE(bmp.image.Create(w, h, false, px));
  }
};

TEST_F(DrawSurfaceTest, CursorIsDrawnFromItsHotSpot) {
  gdi::Image32 s;
  ASSERT_TRUE(s.Create(200, 150, false, kWhite));
  gdi::Bitmap cur;
  Opaque(cur, 10, 10, 0xFFFF0000u);
  // Frame 0 puts the cursor at (100, 100); the hot spot (5, 5) moves its 10 x 10 pixels to
  // 95..104, and the four white checks sit one pixel past each edge.
  rig.player->DrawCursor(s, cur, false, false, 0, 5, 5);
  EXPECT_EQ(s.pixel(95, 95), 0xFFFF0000u);
  EXPECT_EQ(s.pixel(104, 104), 0xFFFF0000u);
  EXPECT_EQ(s.pixel(94, 95), kWhite);
  EXPECT_EQ(s.pixel(95, 94), kWhite);
  EXPECT_EQ(s.pixel(105, 104), kWhite);
  EXPECT_EQ(s.pixel(104, 105), kWhite);
}

TEST_F(DrawSurfaceTest, HiddenCursorIsNotDrawn) {
  const int f = HiddenFrame();
  ASSERT_GE(f, 0);
  gdi::Image32 s;
  ASSERT_TRUE(s.Create(200, 150, false, kWhite));
  gdi::Bitmap cur;
  Opaque(cur, 10, 10, 0xFFFF0000u);
  rig.player->DrawCursor(s, cur, false, false, f, 5, 5);
  // ASSERT_EQ stops at the first drawn pixel rather than reporting up to 30000 of them.
  for (int y = 0; y < 150; ++y)
    for (int x = 0; x < 200; ++x) ASSERT_EQ(s.pixel(x, y), kWhite);
}

TEST_F(DrawSurfaceTest, AlphaCursorAtTwiceTheSizeKeepsItsAlpha) {
  rig.player->SetScale(2.0f);
  gdi::Image32 s;
  ASSERT_TRUE(s.Create(400, 300, false, kWhite));
  gdi::Bitmap cur;
  Opaque(cur, 4, 4, 0x80800000u);  // red at half alpha, premultiplied
  rig.player->DrawCursor(s, cur, false, true, 0, 5, 5);
  // (100 - 5) x 2 = 190; 4 x 2 = 8 pixels.
  const uint32_t blended = 0xFFFF7F7Fu;
  // Premultiplied source over white: red is 0x80 + 0xFF x 0x7F / 0xFF = 0xFF, while green and blue
  // are 0 + 0x7F = 0x7F, giving 0xFFFF7F7F.
  EXPECT_EQ(s.pixel(190, 190), blended);
  EXPECT_EQ(s.pixel(197, 197), blended);
  EXPECT_EQ(s.pixel(198, 197), kWhite);
  EXPECT_EQ(s.pixel(197, 198), kWhite);
  EXPECT_EQ(s.pixel(189, 190), kWhite);
}

TEST_F(DrawSurfaceTest, MaskPairCursorIsAndedThenXored) {
  gdi::Image32 s;
  ASSERT_TRUE(s.Create(200, 150, false, 0xFF808080u));
  gdi::Bitmap cur;  // 2 x 2 shape: AND rows then XOR rows
  // Two pixels wide and four high: rows 0 and 1 are the AND mask and rows 2 and 3 the XOR mask, so
  // the cursor drawn is 2 x 2; row 3 stays 0, so XOR leaves those pixels as the AND left them.
  ASSERT_TRUE(cur.image.Create(2, 4, false, 0));
  cur.image.row(0)[0] = 0xFFFFFFFFu;  // keep the screen ...
  cur.image.row(0)[1] = 0;            // ... or black it out
  cur.image.row(1)[0] = 0xFFFFFFFFu;
  cur.image.row(1)[1] = 0;
  cur.image.row(2)[0] = 0x00FFFFFFu;  // invert
  cur.image.row(2)[1] = 0x000000FFu;  // then blue
  rig.player->DrawCursor(s, cur, false, false, 0, 0, 0);
  // With hot spot (0, 0) the shape starts at (100, 100): 0x808080 AND 0xFFFFFF XOR 0xFFFFFF gives
  // 0x7F7F7F, and the next pixel, AND 0 XOR 0x0000FF, gives blue; the second row keeps grey or
  // goes black. The alpha byte is masked off and not checked.
  EXPECT_EQ(s.pixel(100, 100) & 0xFFFFFF, 0x7F7F7Fu);
  EXPECT_EQ(s.pixel(101, 100) & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(s.pixel(100, 101) & 0xFFFFFF, 0x808080u);
  EXPECT_EQ(s.pixel(101, 101) & 0xFFFFFF, 0x000000u);
  EXPECT_EQ(s.pixel(100, 102) & 0xFFFFFF, 0x808080u);  // only height / 2 rows
}

TEST_F(DrawSurfaceTest, UpdateRectanglesAreCutToThePicture) {
  rig.player->SetCurrentFrame(0);
  const uint32_t bg = gdi::PixelFromColorRef(kBackground);
  // Each case gives the panel rectangle to repaint, the panel size, where the picture's top left
  // sits on the panel, and the expected part of the composed image and its place on the panel.
  struct Case {
    const char* name;
    TRect update;
    int pw, ph, ox, oy;
    TRect source;
    TPoint dest;
  };
  // For "offset inside", update (40, 30, 90, 60) minus the offset (30, 20) gives source (10, 10,
  // 60, 40) drawn at (40, 30); for "scrolled", (0, 0, 100, 100) plus (50, 60) would reach row 160
  // and is cut to the picture's 150.
  const Case cases[] = {
      {"whole", {0, 0, 200, 150}, 200, 150, 0, 0, {0, 0, 200, 150}, {0, 0}},
      {"beyond", {-20, -10, 900, 700}, 200, 150, 0, 0, {0, 0, 200, 150}, {0, 0}},
      {"offset", {0, 0, 50, 40}, 200, 150, 30, 20, {0, 0, 20, 20}, {30, 20}},
      {"offset inside", {40, 30, 90, 60}, 200, 150, 30, 20, {10, 10, 60, 40}, {40, 30}},
      {"scrolled", {0, 0, 100, 100}, 200, 150, -50, -60, {50, 60, 150, 150}, {0, 0}},
      {"outside", {300, 0, 400, 50}, 200, 150, 0, 0, {0, 0, 0, 0}, {0, 0}},
      {"zoomed", {0, 0, 1000, 1000}, 400, 300, 0, 0, {0, 0, 400, 300}, {0, 0}},
  };
  for (const Case& c : cases) {
    engine::ZoSurfacePaint out;
    // Starts at -1 so the check below shows DrawSurface reports the current frame 0.
    int32_t frame = -1;
    ASSERT_TRUE(rig.player->DrawSurface(frame, c.update, c.pw, c.ph, c.ox, c.oy, out)) << c.name;
    EXPECT_EQ(frame, 0);
    ASSERT_NE(out.image, nullptr);
    EXPECT_EQ(out.source, c.source) << c.name;
    EXPECT_EQ(out.dest, c.dest) << c.name;
    EXPECT_EQ(out.image->width(), c.pw) << c.name;
    // The bottom-right pixel lies away from the corner square and the cursor, so it must be
    // background.
    EXPECT_EQ(out.image->pixel(c.pw - 1, c.ph - 1), bg) << c.name;
  }
}

TEST_F(DrawSurfaceTest, ComposedPictureCarriesTheCursorScaledWithThePanel) {
  rig.player->SetCurrentFrame(0);
  engine::ZoSurfacePaint out;
  int32_t frame = -1;
  // No SetScale here: a 400 x 300 panel for the 200 x 150 movie still doubles the picture and the
  // cursor.
  ASSERT_TRUE(rig.player->DrawSurface(frame, {0, 0, 400, 300}, 400, 300, 0, 0, out));
  const uint32_t bg = gdi::PixelFromColorRef(kBackground);
  // The corner rectangle of the first frame, doubled.
  EXPECT_EQ(out.image->pixel(7, 7), gdi::PixelFromColorRef(0x0000FF));
  EXPECT_EQ(out.image->pixel(8, 8), bg);
  // The cursor (the standard arrow: the movie has no shape of its own) at
  // twice its place.
  auto changedIn = [&](int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += out.image->pixel(x, y) != bg;
    return n;
  };
  // Frame 0 has the cursor at (100, 100), so doubled it starts at (200, 200); the square up to 196
  // covers its unscaled place, which stays untouched.
  EXPECT_GT(changedIn(200, 200, 260, 260), 20);
  EXPECT_EQ(changedIn(100, 100, 196, 196), 0);
  // The clipping outline when asked for: 2 pixels inside the picture edge.
  rig.player->SetDrawClippingRect(true);
  ASSERT_TRUE(rig.player->DrawSurface(frame, {0, 0, 400, 300}, 400, 300, 0, 0, out));
  // COLORREF 0xFF0000 is blue.
  const uint32_t blue = gdi::PixelFromColorRef(0xFF0000);
  EXPECT_EQ(out.image->pixel(19, 100), bg);
  // Clip left 10 doubles to column 20 and the outline is 2 movie pixels wide, so it covers columns
  // 20 to 23; bottom 80 doubles to 160, so the last outline row is 159.
  EXPECT_EQ(out.image->pixel(20, 100), blue);
  EXPECT_EQ(out.image->pixel(23, 100), blue);  // 2 pixels, doubled
  EXPECT_EQ(out.image->pixel(24, 100), bg);
  EXPECT_EQ(out.image->pixel(100, 159), blue);
  EXPECT_EQ(out.image->pixel(100, 160), bg);
}

TEST_F(DrawSurfaceTest, ZoomedPanelComposesOnlyItsExposedPart) {
  // 10000 %: the whole panel would be 20000 x 15000 pixels (1.2 GB).
  rig.player->SetScale(100.0f);
  rig.player->SetCurrentFrame(0);
  const uint32_t bg = gdi::PixelFromColorRef(kBackground), red = gdi::PixelFromColorRef(0x0000FF);
  struct Case {
    TRect update;
    int ox, oy;
  } cases[] = {
      {{350, 330, 450, 430}, 0, 0},        // across the corner rectangle's edge
      {{0, 0, 120, 90}, -330, -340},       // the same part, scrolled there
      {{300, 300, 500, 460}, 0, 0},        // larger, then smaller again
      {{390, 390, 410, 410}, 0, 0},
  };
  for (const Case& c : cases) {
    engine::ZoSurfacePaint out;
    int32_t frame = -1;
    // The panel size is the whole zoomed movie, 200 x 150 times 100; only the update rectangle is
    // composed.
    ASSERT_TRUE(rig.player->DrawSurface(frame, c.update, 20000, 15000, c.ox, c.oy, out));
    ASSERT_NE(out.image, nullptr);
    const int w = c.update.right - c.update.left, h = c.update.bottom - c.update.top;
    // 200 x 160 is the largest update among the cases (300..500 by 300..460), so the image is
    // never bigger than the part asked for.
    EXPECT_LE(out.image->width(), 200);
    EXPECT_LE(out.image->height(), 160);
    EXPECT_EQ(out.source.right - out.source.left, w);
    EXPECT_EQ(out.source.bottom - out.source.top, h);
    EXPECT_EQ(out.dest, (TPoint{c.update.left, c.update.top}));
    // Each panel pixel shows the movie pixel it covers: the 4 x 4 rectangle
    // at the top left is 400 x 400 panel pixels.
    int wrong = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Panel pixel minus offset is the zoomed picture pixel; divided by 100 it is the movie
        // pixel, red inside the 4 x 4 square. The cursor at (100, 100) sits at 10000 and lies
        // outside every case.
        const int px = c.update.left + x - c.ox, py = c.update.top + y - c.oy;
        const uint32_t want = px / 100 < 4 && py / 100 < 4 ? red : bg;
        wrong += out.image->pixel(out.source.left + x, out.source.top + y) != want;
      }
    EXPECT_EQ(wrong, 0) << c.update.left << "," << c.update.top;
  }
}

TEST_F(DrawSurfaceTest, PanelOfNoSizeOrNoPictureDrawsNothingAndKeepsTheMethod) {
  engine::ZoSurfacePaint out;
  int32_t frame = -1;
  // A panel of 0 x 0 returns false and leaves the draw method as it was.
  EXPECT_FALSE(rig.player->DrawSurface(frame, {0, 0, 10, 10}, 0, 0, 0, 0, out));
  EXPECT_EQ(rig.player->GetDrawMethod(), engine::dm2VideoBuffered);
  rig.player->SetScale(0.0f);  // a zero zoom must not divide by zero anywhere
  rig.player->SetCurrentFrame(0);
  // With zoom 0 and a real panel size, a picture is still composed.
  EXPECT_TRUE(rig.player->DrawSurface(frame, {0, 0, 10, 10}, 200, 150, 0, 0, out));
}

TEST_F(DrawSurfaceTest, SimplerMethodComposesScaledAndClipped) {
  rig.player->SetDrawMethod(engine::dmBuffered);
  rig.player->SetScale(2.0f);
  rig.player->SetCurrentFrame(0);
  engine::ZoSurfacePaint out;
  int32_t frame = -1;
  ASSERT_TRUE(rig.player->DrawSurface(frame, {0, 0, 400, 300}, 400, 300, 0, 0, out));
  // The same doubling holds under dmBuffered: the red square covers 0..7.
  EXPECT_EQ(out.image->pixel(7, 7), gdi::PixelFromColorRef(0x0000FF));
  EXPECT_EQ(out.image->pixel(8, 8), gdi::PixelFromColorRef(kBackground));
  rig.player->SetDrawMethod(engine::dmNone);
  // dmNone composes nothing and returns false.
  EXPECT_FALSE(rig.player->DrawSurface(frame, {0, 0, 400, 300}, 400, 300, 0, 0, out));
}

}  // namespace
}  // namespace qx::test
