#include <gtest/gtest.h>

#include <random>

#include "tests/engine/render/render_fixture.h"

using namespace qx::engine;
using namespace qx::test;
using qx::gdi::Image32;
using qx::gdi::PixelFromColorRef;

namespace {

constexpr uint32_t kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu, kRed = 0xFFFF0000u;

// Every action with delay 40 starts a new frame at 25 frames per second;
// delay 0 keeps it in the frame of the action before.
Rec At(Rec r, bool newFrame) { return std::move(r.Delay(newFrame ? 40 : 0)); }

}  // namespace

TEST(FrameRenderer, StartsFromTheNearestDrawnFrameOrFullScreenImage) {
  MovieBuilder b;
  b.Add(rec::MovieDescription(16, 16));
  b.AddImage(At(rec::ScreenImage(0, 0), false), Solid(16, 16, kGreen), true);   // 1
  b.Add(At(rec::Rectangle(0x0000FF, 4, 4, 0, 0), true));                        // 2 red
  b.Add(At(rec::Point(0xFF0000, 10, 10), true));                                // 3 blue
  b.Add(At(rec::Rectangle(0x11FFFFFF, 2, 2, 8, 8), true));                      // 4 button face
  b.Add(At(rec::CursorPosition(1, 1), true));                                   // 5
  Loaded m;
  ASSERT_TRUE(m.Load(b));
  const int f4 = m.FrameOf(4);
  ASSERT_EQ(m.FrameOf(2), m.FrameOf(1) + 1);
  ASSERT_EQ(f4, m.FrameOf(3) + 1);

  // No prepared picture: from the full-screen image on, image included.
  Image32 s;
  uint64_t before = m.renderer->ReplayCount();
  m.renderer->DrawFrame(s, nullptr, nullptr, nullptr, f4, false);
  EXPECT_EQ(m.renderer->ReplayCount() - before, 4u);
  ASSERT_EQ(s.width(), 16);
  EXPECT_EQ(s.pixel(15, 15), kGreen);
  EXPECT_EQ(s.pixel(3, 3), kRed);
  EXPECT_EQ(s.pixel(10, 10), kBlue);
  EXPECT_EQ(s.pixel(9, 9), PixelFromColorRef(qx::gdi::kButtonFaceColor));
  EXPECT_EQ(s.pixel(10, 9), kGreen);  // exactly 2 x 2

  // A prepared picture of the red-rectangle frame: only what follows it.
  ZoDrawItem item;
  ASSERT_TRUE(item.surface.Create(16, 16, false, 0xFFFFFF00u));
  ZOFRAME_INFO* f2 = m.frames->GetFrame(m.FrameOf(2));
  ASSERT_TRUE(f2->AttachDrawItem(&item));
  before = m.renderer->ReplayCount();
  m.renderer->DrawFrame(s, nullptr, nullptr, nullptr, f4, false);
  EXPECT_EQ(m.renderer->ReplayCount() - before, 2u);
  EXPECT_EQ(s.pixel(3, 3), 0xFFFFFF00u);
  EXPECT_EQ(s.pixel(10, 10), kBlue);

  // The frame that has the picture itself is not drawn again.
  s.Fill(0xFF123456u);
  before = m.renderer->ReplayCount();
  m.renderer->DrawFrame(s, nullptr, nullptr, nullptr, m.FrameOf(2), false);
  EXPECT_EQ(m.renderer->ReplayCount(), before);
  EXPECT_EQ(s.pixel(0, 0), 0xFF123456u);
  f2->ClearDrawItem();

  // After Close the next frame opens the data again.
  m.renderer->Close();
  m.renderer->DrawFrame(s, nullptr, nullptr, nullptr, m.FrameOf(3), false);
  EXPECT_EQ(s.pixel(15, 15), kGreen);
  EXPECT_EQ(s.pixel(10, 10), kBlue);
}

TEST(FrameRenderer, ImagesNotCoveringTheScreenFromItsCornerDoNotStopTheWalk) {
  MovieBuilder b;
  b.Add(rec::MovieDescription(16, 16));
  b.AddImage(At(rec::ScreenImage(0, 0), false), Solid(16, 16, kGreen), false);  // 1
  b.AddImage(At(rec::ScreenImage(1, 0), true), Solid(16, 16, kBlue), true);     // 2 moved
  b.AddImage(At(rec::ScreenImage(0, 0), false), Solid(15, 15, kRed), true);     // 3 smaller
  b.Add(At(rec::CursorPosition(3, 3), true));                                   // 4
  Loaded m;
  ASSERT_TRUE(m.Load(b));
  Image32 s;
  ASSERT_TRUE(s.Create(16, 16, false, 0xFF777777u));  // remnants of another frame
  m.renderer->DrawFrame(s, nullptr, nullptr, nullptr, m.FrameOf(4), false);
  EXPECT_EQ(s.pixel(0, 15), kGreen);  // only the first image reaches here
  EXPECT_EQ(s.pixel(15, 15), kBlue);
  EXPECT_EQ(s.pixel(0, 0), kRed);

  // A frame holding its own full-screen image is drawn from its first action.
  MovieBuilder c;
  c.Add(rec::MovieDescription(8, 8));
  c.AddImage(At(rec::ScreenImage(0, 0), false), Solid(1, 1, kRed), true);       // 1
  c.Add(At(rec::Rectangle(0xFF0000, 2, 2, 0, 0), true));                       // 2 blue
  c.AddImage(At(rec::ScreenImage(0, 0), false), Solid(8, 8, kGreen), true);     // 3
  c.Add(At(rec::Point(0xFF0000, 7, 7), false));                                // 4 blue
  Loaded n;
  ASSERT_TRUE(n.Load(c));
  ASSERT_EQ(n.FrameOf(2), n.FrameOf(4));
  Image32 t;
  uint64_t before = n.renderer->ReplayCount();
  n.renderer->DrawFrame(t, nullptr, nullptr, nullptr, n.FrameOf(4), false);
  EXPECT_EQ(n.renderer->ReplayCount() - before, 3u);
  EXPECT_EQ(t.pixel(0, 0), kGreen);
  EXPECT_EQ(t.pixel(7, 7), kBlue);
}

namespace {
Bytes MaskBmp(int side) {  // 1-bit AND mask, all "keep"
  return MakeBmp(side, side, 1, std::vector<uint32_t>(size_t(side) * side, 1), {0, 0xFFFFFF});
}
Bytes ColourBmp(int side, uint32_t argb) {
  return MakeBmp(side, side, 32, std::vector<uint32_t>(size_t(side) * side, argb));
}
}  // namespace

TEST(FrameRenderer, CursorShapeInEffect) {
  MovieBuilder b;
  b.Add(rec::MovieDescription(16, 16));
  b.AddImage(At(rec::ScreenImage(0, 0), false), Solid(16, 16, kGreen), true);    // 1
  b.AddCursor(1, 2, MaskBmp(32), ColourBmp(32, 0xFF0000), false).Delay(40);     // 2 mask pair
  b.AddCursor(7, 7, "", ColourBmp(8, 0xFF00FF00u), true).Delay(40);             // 3
  b.AddCursor(3, 4, "", ColourBmp(16, 0x80FF0000u), true);                       // 4 alpha
  b.Add(At(rec::Rectangle(0xFF, 1, 1, 0, 0), true));                            // 5
  b.AddCursor(5, 6, "", ColourBmp(8, 0xFF000000u), true).Delay(40);             // 6 damaged
  b.Records().back().U32(48, 0x7FFFFFF0u);
  b.Add(At(rec::CursorPosition(2, 2), true));                                   // 7
  Loaded m;
  ASSERT_TRUE(m.Load(b));
  Image32 s;
  qx::gdi::Bitmap cur;
  int hx = -1, hy = -1;

  // Several shapes in the frame: the last one wins.
  ASSERT_EQ(m.FrameOf(3), m.FrameOf(4));
  m.renderer->DrawFrame(s, &cur, &hx, &hy, m.FrameOf(4), false);
  EXPECT_EQ(cur.width(), 16);
  EXPECT_EQ(cur.height(), 16);
  EXPECT_EQ(cur.transparentMode, qx::gdi::Bitmap::TransparentMode::Automatic);
  EXPECT_EQ(cur.image.pixel(0, 0), 0x80FF0000u);
  EXPECT_EQ(hx, 3);
  EXPECT_EQ(hy, 4);

  // A frame without a shape takes the one in effect from the frames before.
  m.renderer->DrawFrame(s, &cur, &hx, &hy, m.FrameOf(5), false);
  EXPECT_EQ(cur.width(), 16);
  EXPECT_EQ(hx, 3);

  // A shape that cannot be loaded does not count: the one before stays in
  // effect (and the frame after it finds that one too).
  for (int action : {6, 7}) {
    cur.image.Reset();
    hx = hy = -1;
    m.renderer->DrawFrame(s, &cur, &hx, &hy, m.FrameOf(action), false);
    EXPECT_EQ(cur.width(), 16) << action;
    EXPECT_EQ(hx, 3) << action;
  }

  // The mask-and-image pair: mask above, image below, fixed mode.
  m.renderer->DrawFrame(s, &cur, &hx, &hy, m.FrameOf(2), false);
  EXPECT_EQ(cur.width(), 32);
  EXPECT_EQ(cur.height(), 64);
  EXPECT_EQ(cur.transparentMode, qx::gdi::Bitmap::TransparentMode::Fixed);
  ASSERT_EQ(cur.height(), 64);
  EXPECT_EQ(cur.image.pixel(0, 0) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(cur.image.pixel(0, 40) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(hx, 1);
  EXPECT_EQ(hy, 2);

  // Before any shape: the standard arrow with its own hot spot.
  m.renderer->DrawFrame(s, &cur, &hx, &hy, m.FrameOf(1), false);
  EXPECT_EQ(cur.width(), 32);
  EXPECT_EQ(cur.height(), 64);
  EXPECT_EQ(cur.transparentMode, qx::gdi::Bitmap::TransparentMode::Fixed);
  EXPECT_EQ(hx, 0);
  EXPECT_EQ(hy, 0);
  EXPECT_EQ(cur.image.pixel(0, 0) & 0xFFFFFF, 0u);  // the tip clears the screen
}

TEST(FrameRenderer, CorruptPayloadsAreLeftOut) {
  MovieBuilder b;
  b.Add(rec::MovieDescription(24, 24));
  b.AddImage(At(rec::ScreenImage(0, 0), false), Solid(24, 24, kGreen), true);
  std::mt19937 rng(11);
  for (int i = 0; i < 40; ++i) {
    Image pic = Solid(1 + rng() % 8, 1 + rng() % 8, 0xFF000000u | rng());
    b.AddImage(At(rec::ScreenImage(rng() % 24, rng() % 24), i % 3 == 0), pic, i % 2 == 0);
    b.AddCursor(1, 1, MaskBmp(8), ColourBmp(8, 0xFF), false).Delay(0);
  }
  b.Add(At(rec::CursorPosition(0, 0), true));
  MovieBuilder good = b;
  Loaded ref;
  ASSERT_TRUE(ref.Load(good, "good.bdm"));
  Image32 want;
  const int last = ref.frames->GetNumFrames() - 1;
  ref.renderer->DrawFrame(want, nullptr, nullptr, nullptr, last, false);

  for (int round = 0; round < 30; ++round) {
    MovieBuilder bad = b;
    // Damage payload bytes and size fields of records after the first image.
    auto& recs = bad.Records();
    for (size_t k = 3; k < recs.size(); ++k) {
      if (rng() % 3) continue;
      size_t off = 40 + 4 * (rng() % 6);
      if (off + 4 <= recs[k].bytes.size()) recs[k].U32(off, rng() % 2 ? rng() : rng() % 200);
    }
    // A picture larger than the screen makes the movie damaged: not loaded.
    bool fits = true;
    for (const auto& r : recs)
      if (r.Type() == 3 && (int32_t(r.GetU32(40)) > 24 || int32_t(r.GetU32(44)) > 24)) fits = false;
    Loaded m;
    ASSERT_EQ(m.Load(bad, "bad" + std::to_string(round) + ".bdm"), fits) << round;
    if (!fits) continue;
    Image32 s;
    qx::gdi::Bitmap cur;
    for (int f = 0; f < m.frames->GetNumFrames(); ++f) m.renderer->DrawFrame(s, &cur, nullptr, nullptr, f, false);
    EXPECT_EQ(s.pixel(23, 23) & 0xFF000000u, 0xFF000000u);
  }
  EXPECT_EQ(want.width(), 24);
}
