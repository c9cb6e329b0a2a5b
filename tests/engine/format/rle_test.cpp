#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "engine/format/rle.h"
#include "tests/support/engine/movie_builder.h"

using namespace qx::engine;

namespace {

std::vector<uint32_t> Encoded(std::vector<uint32_t> px) {
  size_t n = EncodeRLEBmp(px.data(), px.size() * 4);
  px.resize(n / 4);
  return px;
}

// Codes and decodes in place, as the recorder and the player do.
std::vector<uint32_t> RoundTrip(const std::vector<uint32_t>& px) {
  std::vector<uint32_t> buf = px;
  size_t coded = EncodeRLEBmp(buf.data(), buf.size() * 4);
  EXPECT_TRUE(DecodeRLEBmp(buf.data(), coded, buf.size() * 4));
  return buf;
}

constexpr uint32_t W(uint32_t n, uint32_t c) { return n << 24 | c; }

}  // namespace

TEST(RunLength, CodingTable) {
  const uint32_t a = 0x00112233, b = 0x00445566;
  struct {
    const char* what;
    std::vector<uint32_t> px;
    std::vector<uint32_t> words;
  } cases[] = {
      {"one pixel", {a}, {W(1, a)}},
      {"256 equal pixels", std::vector<uint32_t>(256, a), {W(255, a), W(1, a)}},
      {"255 equal pixels", std::vector<uint32_t>(255, a), {W(255, a)}},
      {"510 + 2", std::vector<uint32_t>(512, b), {W(255, b), W(255, b), W(2, b)}},
      {"alternating", {a, b, a, b}, {W(1, a), W(1, b), W(1, a), W(1, b)}},
      // Pixels differing only in the top byte start a new run with the same colour.
      {"top byte differs", {0xFF000000 | a, a, a}, {W(1, a), W(2, a)}},
      {"top byte not stored", {0xAB000000 | a, 0xAB000000 | a}, {W(2, a)}},
  };
  for (auto& c : cases) {
    EXPECT_EQ(Encoded(c.px), c.words) << c.what;
    EXPECT_EQ(Encoded(c.px), qx::test::RleReference(c.px)) << c.what;
  }
}

TEST(RunLength, RunContinuesAcrossRowEnds) {
  // 4 x 3 image, bottom row first: the last pixel of row 0 and the first two
  // of row 1 make one run.
  const uint32_t r = 0x00FF0000, g = 0x0000FF00;
  std::vector<uint32_t> px = {g, g, g, r, r, r, g, g, g, g, g, g};
  EXPECT_EQ(Encoded(px), (std::vector<uint32_t>{W(3, g), W(3, r), W(6, g)}));
  EXPECT_EQ(RoundTrip(px)[5], r);
}

TEST(RunLength, DecodedPixelZeroKeepsTheFirstRunWord) {
  const uint32_t c = 0x00123456;
  std::vector<uint32_t> px(3, c);
  std::vector<uint32_t> out = RoundTrip(px);
  EXPECT_EQ(out[0], W(3, c));  // shows the same, the top byte having no meaning
  EXPECT_EQ(out[1], c);
  EXPECT_EQ(out[2], c);
  // A first run of length 1 writes pixel 0 itself.
  out = RoundTrip({c, 7, 7});
  EXPECT_EQ(out, (std::vector<uint32_t>{c, 7, 7}));
}

TEST(RunLength, RandomAndRunlessImagesRoundTrip) {
  std::mt19937 rng(42);
  for (int round = 0; round < 50; ++round) {
    size_t n = 1 + rng() % 5000;
    std::vector<uint32_t> px(n);
    int mode = round % 3;
    for (size_t i = 0; i < n; ++i) {
      if (mode == 0) px[i] = rng();                                     // no runs, random top bytes
      else if (mode == 1) px[i] = (rng() % 4 == 0 ? rng() : (i ? px[i - 1] : 0)) & 0xFFFFFF;  // runs
      else px[i] = rng() % 3;                                            // short runs
    }
    std::vector<uint32_t> buf = px;
    size_t coded = EncodeRLEBmp(buf.data(), n * 4);
    ASSERT_LE(coded, n * 4);
    std::vector<uint32_t> words(buf.begin(), buf.begin() + static_cast<long>(coded / 4));
    ASSERT_EQ(words, qx::test::RleReference(px));
    ASSERT_TRUE(DecodeRLEBmp(buf.data(), coded, n * 4));
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(buf[i] & 0xFFFFFF, px[i] & 0xFFFFFF) << "pixel " << i << " round " << round;
  }
}

TEST(RunLength, BuffersUnderFourBytes) {
  for (size_t size = 0; size < 4; ++size) {
    uint32_t buf[2] = {0xAABBCCDD, 0x11223344};
    EXPECT_EQ(EncodeRLEBmp(buf, size), 0u) << size;
    EXPECT_TRUE(DecodeRLEBmp(buf, 0, size));
    EXPECT_EQ(buf[0], 0xAABBCCDDu);
    EXPECT_EQ(buf[1], 0x11223344u);
  }
  // Odd byte counts use the whole pixels only.
  uint32_t buf[3] = {5, 5, 0xEEEEEEEE};
  EXPECT_EQ(EncodeRLEBmp(buf, 11), 4u);
  EXPECT_EQ(buf[0], W(2, 5));
  EXPECT_EQ(buf[2], 0xEEEEEEEEu);
}

TEST(RunLength, MalformedRunsNeverWriteOutsideTheBuffer) {
  std::mt19937 rng(7);
  constexpr uint32_t kGuard = 0xDEADBEEF;
  for (int round = 0; round < 2000; ++round) {
    size_t pixels = rng() % 40;
    size_t words = pixels ? rng() % (pixels + 1) : 0;
    std::vector<uint32_t> buf(pixels + 16, kGuard);
    uint32_t* p = buf.data() + 8;  // 8 guard words each side
    for (size_t i = 0; i < words; ++i) p[i] = rng();  // any lengths, 0 included
    for (size_t i = words; i < pixels; ++i) p[i] = 0x01000000u * (rng() % 3);
    ASSERT_TRUE(DecodeRLEBmp(p, words * 4 + rng() % 4 * (words < pixels), pixels * 4));
    for (size_t i = 0; i < 8; ++i) {
      ASSERT_EQ(buf[i], kGuard);
      ASSERT_EQ(buf[8 + pixels + i], kGuard);
    }
  }
  // More coded bytes than the buffer holds: refused, nothing written.
  std::vector<uint32_t> buf = {W(200, 1), W(200, 2), 0};
  EXPECT_FALSE(DecodeRLEBmp(buf.data(), 16, 12));
  EXPECT_EQ(buf, (std::vector<uint32_t>{W(200, 1), W(200, 2), 0}));
  // Lengths adding up to more than the pixels stop at pixel 0.
  EXPECT_TRUE(DecodeRLEBmp(buf.data(), 8, 12));
  EXPECT_EQ(buf, (std::vector<uint32_t>{1, 2, 2}));
  // A run of length 0 writes nothing.
  buf = {W(0, 9), W(1, 3), 0};
  EXPECT_TRUE(DecodeRLEBmp(buf.data(), 8, 12));
  EXPECT_EQ(buf, (std::vector<uint32_t>{W(0, 9), W(1, 3), 3}));
}
