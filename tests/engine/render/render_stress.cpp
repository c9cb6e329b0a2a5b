#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "tests/engine/render/render_fixture.h"

using namespace qx::engine;
using namespace qx::test;

// The buffer thread, the cache thread and the main thread render through one
// renderer at once: every picture must be what a lone renderer draws.
TEST(FrameRendererStress, ThreadsShareOneRenderer) {
  MovieBuilder b;
  b.Add(rec::MovieDescription(48, 32));
  b.AddImage(rec::ScreenImage(0, 0), Solid(48, 32, 0xFF202020u), true);
  std::mt19937 rng(3);
  for (int f = 0; f < 60; ++f) {
    Image pic = Solid(4 + rng() % 8, 4 + rng() % 8, 0xFF000000u | rng());
    b.AddImage(rec::ScreenImage(rng() % 40, rng() % 24).Delay(40), pic, f % 2 == 0);
    b.Add(rec::Rectangle(rng() & 0xFFFFFF, 3, 3, rng() % 45, rng() % 29));
    b.Add(rec::ShiftImage(rng() % 30, rng() % 20, 10, 10, 20, 18));
    b.AddCursor(1, 1, "", MakeBmp(4, 4, 32, std::vector<uint32_t>(16, 0xFF00FF00u + f)), true);
  }
  Loaded m;
  ASSERT_TRUE(m.Load(b));
  const int n = m.frames->GetNumFrames();
  std::vector<std::vector<uint32_t>> want(n);
  {
    qx::gdi::Image32 s;
    for (int f = 0; f < n; ++f) {
      m.renderer->DrawFrame(s, nullptr, nullptr, nullptr, f, false);
      want[f].assign(s.bits(), s.bits() + s.byteSize() / 4);
    }
  }
  m.renderer->Close();  // the threads race to open it again
  auto work = [&](int seed, bool yield) {
    std::mt19937 r(seed);
    qx::gdi::Image32 s;
    qx::gdi::Bitmap cursor;
    int hx, hy;
    for (int k = 0; k < 150; ++k) {
      int f = r() % n;
      m.renderer->DrawFrame(s, &cursor, &hx, &hy, f, yield);
      EXPECT_TRUE(std::equal(want[f].begin(), want[f].end(), s.bits())) << "frame " << f;
      EXPECT_EQ(cursor.width(), f == 0 ? 32 : 4);  // the arrow before any shape
    }
  };
  std::thread a(work, 1, false), c(work, 2, true), d(work, 3, false);
  a.join();
  c.join();
  d.join();
}
