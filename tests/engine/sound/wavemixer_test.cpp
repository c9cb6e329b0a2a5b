/*
 * Tests TWaveEditor::MixFiles by mixing tones made with sox or hand-built PCM waves and comparing
 * the result's data chunk with its inputs, sample by sample. Each item is a file with three
 * numbers, and each call also takes the mix's start and end. The tests cover a silent partner at 8
 * and 16 bits, placement and offsets, clamping at full scale, and the calls that must fail without
 * writing a file.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "engine/sound/waveeditor.h"
#include "tests/engine/sound/sound_fixtures.h"
#include "tests/support/test_env.h"

namespace qx::sound {
namespace {

using namespace qx::sound::testing;
using qx::test::ReadFile;
using qx::test::TestPath;
using qx::test::WriteFile;

// Cuts the file down to the bytes of its data chunk, using the offset and size from the parsed
// header, so headers never enter comparisons.
std::string DataOf(const std::string& file) {
  WaveHeader h;
  EXPECT_TRUE(ReadWaveHeader(file, &h)) << file;
  return ReadFile(file).substr(h.data.dataOffset, h.data.size);
}

// Makes a one-second mono tone at 22050 Hz. Dither is off (-D), so "vol 0" gives samples that are
// exactly silent.
std::string Tone(const std::string& name, int bits, const char* synth) {
  std::string f = TestPath(name);
  Sh("sox -D -n -r 22050 -c 1 -b " + std::to_string(bits) + " -t wavpcm '" + f + "' synth " + synth);
  return f;
}

TEST(WaveMixer, SilentPartnerGivesTheOtherWithinOne) {
  for (int bits : {16, 8}) {
    SCOPED_TRACE(bits);
    std::string tone = Tone("tone.wav", bits, "1 sine 440 vol 0.7");
    std::string quiet = Tone("quiet.wav", bits, "1 sine 440 vol 0");
    std::string result = TestPath("mix.wav");
    // Removes the result so a mix left from the previous bit depth cannot pass these checks.
    std::filesystem::remove(result);
    ASSERT_TRUE(TWaveEditor::MixFiles(result, {{tone, 0, 0, 1000}, {quiet, 0, 0, 1000}}, 0, 1000));
    std::string a = DataOf(tone), m = DataOf(result);
    ASSERT_EQ(m.size(), a.size());
    // Gives rate, channels, bits and sample count; 22050 samples is one second.
    EXPECT_EQ(Soxi(result), "22050 1 " + std::to_string(bits) + " 22050");
    int worst = 0;
    if (bits == 16) {
      auto va = To16(a), vm = To16(m);
      for (size_t k = 0; k < va.size(); ++k) worst = std::max(worst, std::abs(va[k] - vm[k]));
    } else {
      // 8-bit WAVE samples are unsigned, so they are compared as uint8_t.
      for (size_t k = 0; k < a.size(); ++k)
        worst = std::max(worst, std::abs(static_cast<uint8_t>(a[k]) - static_cast<uint8_t>(m[k])));
    }
    EXPECT_LE(worst, 1);
  }
}

TEST(WaveMixer, ItemStartingHalfwayAndItemOffsetBeyondItsData) {
  std::string tone = Tone("tone.wav", 16, "1 sine 300");
  std::string result = TestPath("mix.wav");
  ASSERT_TRUE(TWaveEditor::MixFiles(result, {{tone, 500, 0, 500}}, 0, 1000));
  std::string m = DataOf(result), a = DataOf(tone);
  // 11025 frames times 2 bytes is the first 500 ms of 16-bit mono.
  const size_t half = 22050 / 2 * 2;
  ASSERT_EQ(m.size(), 22050u * 2);
  EXPECT_EQ(m.substr(0, half), std::string(half, '\0'));
  // The item starts at 500 ms but plays from its own beginning, so the tone's first half fills the
  // second half.
  EXPECT_EQ(m.substr(half), a.substr(0, m.size() - half));

  // An item entered past its end contributes nothing: the other comes back
  // whole after the gain.
  std::string result2 = TestPath("mix2.wav");
  ASSERT_TRUE(TWaveEditor::MixFiles(result2, {{tone, 0, 0, 1000}, {tone, 0, 5000, 1000}}, 0, 1000));
  auto va = To16(a), vm = To16(DataOf(result2));
  ASSERT_EQ(va.size(), vm.size());
  int worst = 0;
  for (size_t k = 0; k < va.size(); ++k) worst = std::max(worst, std::abs(va[k] - vm[k]));
  EXPECT_LE(worst, 1);
}

TEST(WaveMixer, FullScaleClampsInsteadOfWrapping) {
  // Peak in -32768; the averaged 32767 scaled by 32768/32767 would be 32768.
  std::string a = TestPath("a.wav"), b = TestPath("b.wav"), r = TestPath("r.wav");
  ASSERT_TRUE(WriteFile(a, PcmWave(1, 1000, 16, Samples16({-32768, 32767, 100, 0}))));
  ASSERT_TRUE(WriteFile(b, PcmWave(1, 1000, 16, Samples16({0, 32767, 100, 0}))));
  ASSERT_TRUE(TWaveEditor::MixFiles(r, {{a, 0, 0, 4}, {b, 0, 0, 4}}, 0, 4));
  // With b at 0, -32768 averages to -16384, while the 32767 pair is clamped to 32767.
  EXPECT_EQ(To16(DataOf(r)), (std::vector<int16_t>{-16384, 32767, 100, 0}));
}

TEST(WaveMixer, RefusalsLeaveNoResult) {
  std::string lo = TestPath("lo.wav"), hi = TestPath("hi.wav"), r = TestPath("r.wav");
  ASSERT_TRUE(WriteFile(lo, PcmWave(1, 22050, 16, Ramp16(2205, 1))));
  ASSERT_TRUE(WriteFile(hi, PcmWave(1, 44100, 16, Ramp16(4410, 1))));
  EXPECT_FALSE(TWaveEditor::MixFiles(r, {{lo, 0, 0, 100}, {hi, 0, 0, 100}}, 0, 100));
  EXPECT_FALSE(std::filesystem::exists(r));
  // An empty range (50 to 50) and a negative end are both refused.
  EXPECT_FALSE(TWaveEditor::MixFiles(r, {{lo, 0, 0, 100}}, 50, 50));
  EXPECT_FALSE(TWaveEditor::MixFiles(r, {{lo, 0, 0, 100}}, 0, -1));
  EXPECT_FALSE(TWaveEditor::MixFiles(r, {{TestPath("missing.wav"), 0, 0, 100}}, 0, 100));
  // 24-bit is not a mix format.
  std::string deep = TestPath("deep.wav");
  ASSERT_TRUE(WriteFile(deep, PcmWave(1, 22050, 24, std::string(300, '\0'))));
  EXPECT_FALSE(TWaveEditor::MixFiles(r, {{deep, 0, 0, 100}}, 0, 100));
  EXPECT_FALSE(std::filesystem::exists(r));
  // An empty item list is still accepted.
  EXPECT_TRUE(TWaveEditor::MixFiles(r, {}, 0, 100));
}

}  // namespace
}  // namespace qx::sound
