/*
 * Tests the PCM helpers. Sample8To16 and Sample16To8 convert single samples between unsigned 8-bit
 * and signed 16-bit. ReadSample16 and ReadSample8 read the sample at an index from 8-, 16-, 24- or
 * 32-bit data. ConvertPCMData converts a whole buffer across width, channel count and rate. It
 * returns the output frame count, or -1 on refusal with the out pointer left null.
 */
#include "engine/sound/pcmconvert.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace qx::sound {
namespace {

// Packs each sample low byte first, so -300 (0xFED4) becomes D4 FE.
std::vector<uint8_t> Pcm16(std::initializer_list<int16_t> v) {
  std::vector<uint8_t> b(v.size() * 2);
  size_t i = 0;
  for (int16_t s : v) {
    b[i++] = static_cast<uint8_t>(s & 0xFF);
    b[i++] = static_cast<uint8_t>((s >> 8) & 0xFF);
  }
  return b;
}

// Sample k sits at byte offset 2k; the int16_t cast restores the sign of the reassembled value.
int16_t At16(const uint8_t* p, size_t k) { return static_cast<int16_t>(p[k * 2] | (p[k * 2 + 1] << 8)); }

// Holds the buffer ConvertPCMData allocates through its out pointer and frees it when the scope
// ends, including after a failed ASSERT.
struct Owned {
  uint8_t* p = nullptr;
  ~Owned() { std::free(p); }
};

TEST(PcmSamples, EightAndSixteenBitRoundTrip) {
  // 8-bit samples are offset by 128 and scaled by 256, so 255 gives (255-128)*256 = 32512 and 1
  // gives -32512.
  struct Case { uint8_t b; int16_t v; } cases[] = {{0, -32768}, {128, 0}, {255, 32512}, {1, -32512}};
  for (auto c : cases) {
    EXPECT_EQ(Sample8To16(c.b), c.v) << int(c.b);
    EXPECT_EQ(Sample16To8(Sample8To16(c.b)), c.b) << int(c.b);
  }
  // Narrowing keeps the high byte plus 128: 255 (0x00FF) gives 128, 256 (0x0100) gives 129, and -1
  // gives 127.
  struct Down { int16_t v; uint8_t b; } downs[] = {{-32768, 0}, {-1, 127}, {0, 128}, {32767, 255}, {255, 128}, {256, 129}};
  for (auto d : downs) EXPECT_EQ(Sample16To8(d.v), d.b) << d.v;
}

TEST(PcmSamples, ReadsEveryWidth) {
  // 24-bit samples are three little-endian bytes and the 16-bit read takes the upper two. Sample 1
  // (00 34 12) reads 0x1234, and sample 2 (00 00 80) reads -32768.
  const uint8_t s24[] = {0xAA, 0xBB, 0xCC, 0x00, 0x34, 0x12, 0x00, 0x00, 0x80};
  EXPECT_EQ(ReadSample16(s24, 1, 24), 0x1234);
  EXPECT_EQ(ReadSample16(s24, 2, 24), -32768);
  EXPECT_EQ(ReadSample8(s24, 1, 24), 0x12 + 128);
  // 32-bit reads also take the top two bytes, so FF FF FF FF gives -1.
  const uint8_t s32[] = {0x78, 0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(ReadSample16(s32, 0, 32), 0x1234);
  EXPECT_EQ(ReadSample16(s32, 1, 32), -1);
  const uint8_t s8[] = {0, 200};
  EXPECT_EQ(ReadSample16(s8, 1, 8), (200 - 128) * 256);
  EXPECT_EQ(ReadSample8(s8, 1, 8), 200);
  auto s16 = Pcm16({7, -300});
  EXPECT_EQ(ReadSample16(s16.data(), 1, 16), -300);
  EXPECT_EQ(ReadSample8(s16.data(), 1, 16), Sample16To8(-300));
}

TEST(PcmConvert, SameRateWidthAndChannelChanges) {
  // 8 -> 16 bits mono, and back.
  const uint8_t eight[] = {0, 128, 255};
  Owned o16;
  ASSERT_EQ(ConvertPCMData(3, {22050, 1, 8}, eight, {22050, 1, 16}, &o16.p), 3);
  EXPECT_EQ(At16(o16.p, 0), -32768);
  EXPECT_EQ(At16(o16.p, 1), 0);
  EXPECT_EQ(At16(o16.p, 2), 32512);
  Owned o8;
  ASSERT_EQ(ConvertPCMData(3, {22050, 1, 16}, o16.p, {22050, 1, 8}, &o8.p), 3);
  EXPECT_EQ(std::vector<uint8_t>(o8.p, o8.p + 3), std::vector<uint8_t>(eight, eight + 3));

  // Stereo -> mono rounding: 16-bit truncates toward zero, 8-bit rounds down.
  auto st16 = Pcm16({-3, 0, 5, 0, -32768, 32767});
  Owned m16;
  // Pairs are averaged: (-3+0)/2 gives -1, (5+0)/2 gives 2, and (-32768+32767)/2 gives 0.
  ASSERT_EQ(ConvertPCMData(3, {44100, 2, 16}, st16.data(), {44100, 1, 16}, &m16.p), 3);
  EXPECT_EQ(At16(m16.p, 0), -1);
  EXPECT_EQ(At16(m16.p, 1), 2);
  EXPECT_EQ(At16(m16.p, 2), 0);
  const uint8_t st8[] = {255, 0, 3, 4};
  Owned m8;
  // (255+0)/2 = 127.5 gives 127, and (3+4)/2 = 3.5 gives 3.
  ASSERT_EQ(ConvertPCMData(2, {44100, 2, 8}, st8, {44100, 1, 8}, &m8.p), 2);
  EXPECT_EQ(m8.p[0], 127);
  EXPECT_EQ(m8.p[1], 3);

  // Mono -> stereo duplicates; a 24-bit source reads its upper bytes.
  const uint8_t mono24[] = {0x00, 0x34, 0x12, 0xFF, 0xFF, 0xFF};
  Owned s16;
  // Each 24-bit frame is narrowed first, then copied to both channels.
  ASSERT_EQ(ConvertPCMData(2, {44100, 1, 24}, mono24, {44100, 2, 16}, &s16.p), 2);
  EXPECT_EQ(At16(s16.p, 0), 0x1234);
  EXPECT_EQ(At16(s16.p, 1), 0x1234);
  EXPECT_EQ(At16(s16.p, 2), -1);
  EXPECT_EQ(At16(s16.p, 3), -1);
}

TEST(PcmConvert, Upsampling22050To44100Interpolates) {
  std::vector<int16_t> src = {1000, 3000, -2000, 7, 32767};
  std::vector<uint8_t> b;
  for (int16_t s : src) {
    auto x = Pcm16({s});
    b.insert(b.end(), x.begin(), x.end());
  }
  Owned out;
  const int32_t frames = static_cast<int32_t>(src.size());
  // Doubling the rate doubles the frames: 5 source frames give 10.
  ASSERT_EQ(ConvertPCMData(frames, {22050, 1, 16}, b.data(), {44100, 1, 16}, &out.p), 2 * frames);
  for (int32_t k = 0; k < frames; ++k) {
    EXPECT_EQ(At16(out.p, 2 * k), src[k]) << k;
    if (k + 1 < frames) {
      // Halfway: a * 0.5 + trunc(b * 0.5), truncated.
      int expect = static_cast<int>(src[k] * 0.5 + static_cast<int>(src[k + 1] * 0.5));
      EXPECT_EQ(At16(out.p, 2 * k + 1), expect) << k;
    }
  }
  // The last frame has no successor, so its halfway slot repeats it.
  EXPECT_EQ(At16(out.p, 2 * frames - 1), src.back());
  // 3000*0.5 + trunc(-2000*0.5) = 1500 - 1000 = 500.
  EXPECT_EQ(At16(out.p, 3), 500);  // between 3000 and -2000
}

TEST(PcmConvert, Downsampling44100To22050TakesEvenFrames) {
  // Stereo to stereo, 7 frames -> 3.
  std::vector<uint8_t> b;
  for (int j = 0; j < 7; ++j) {
    auto x = Pcm16({static_cast<int16_t>(j * 100), static_cast<int16_t>(-j * 10)});
    b.insert(b.end(), x.begin(), x.end());
  }
  Owned out;
  // Output frame j is source frame 2j. Frames 0, 2 and 4 are kept, and frame 6 has no pair and is
  // dropped.
  ASSERT_EQ(ConvertPCMData(7, {44100, 2, 16}, b.data(), {22050, 2, 16}, &out.p), 3);
  for (int j = 0; j < 3; ++j) {
    EXPECT_EQ(At16(out.p, j * 2), 2 * j * 100);
    EXPECT_EQ(At16(out.p, j * 2 + 1), -2 * j * 10);
  }
  // Resampling to mono 8-bit averages the two channels' converted bytes.
  Owned m8;
  ASSERT_EQ(ConvertPCMData(7, {44100, 2, 16}, b.data(), {22050, 1, 8}, &m8.p), 3);
  // Output frame 2 is source frame 4 (400, -40). Each channel is narrowed to 8 bits before the two
  // are averaged.
  EXPECT_EQ(m8.p[2], (Sample16To8(400) + Sample16To8(-40)) / 2);
}

TEST(PcmConvert, RefusalsAllocateNothing) {
  const uint8_t src[64] = {};
  // Refused cases: 3 channels, 12 bits, a 24-bit destination, 3 destination channels, zero
  // channels, and a zero or negative rate.
  struct Case { int32_t srcRate; int sc, sb; int32_t dstRate; int dc, db; } cases[] = {
      {44100, 3, 16, 44100, 2, 16}, {44100, 2, 12, 44100, 2, 16}, {44100, 2, 16, 44100, 2, 24},
      {44100, 2, 16, 44100, 3, 16}, {44100, 0, 16, 44100, 1, 16}, {0, 1, 16, 44100, 1, 16},
      {44100, 1, 16, 0, 1, 16},    {-5, 1, 16, 44100, 1, 16},
  };
  for (const auto& c : cases) {
    uint8_t* out = nullptr;
    EXPECT_EQ(ConvertPCMData(4, {c.srcRate, c.sc, c.sb}, src, {c.dstRate, c.dc, c.db}, &out), -1)
        << c.srcRate << " " << c.sc << " " << c.sb << " " << c.dc << " " << c.db;
    EXPECT_EQ(out, nullptr);
  }
  // Far more output frames than 32 bits can count.
  uint8_t* out = nullptr;
  // Quadrupling the rate turns 0x7FFFFFFF frames into a count past int32_t, so the call returns
  // -1.
  EXPECT_EQ(ConvertPCMData(0x7FFFFFFF, {11025, 1, 8}, src, {44100, 1, 16}, &out), -1);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
}  // namespace qx::sound
