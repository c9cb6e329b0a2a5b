#pragma once
// A movie whose screen flashes white five times while a tone burst starts
// with each flash, and where ffmpeg finds both in an exported AVI file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/engine/sound/sound_fixtures.h"
#include "tests/support/engine/movie_builder.h"
#include "tests/support/test_env.h"

namespace qx::test {

constexpr int kToneRate = 22050;
constexpr int kFlashRects = 125;  // 126 frames at 25 per second: 5.04 s
inline const std::vector<int> kFlashFrames = {13, 38, 63, 88, 113};
constexpr int kToneAmplitude = 12000;

// A mono WAVE file as long as the movie: silence, and 200 ms of a 1 kHz
// tone from the start of each flash frame.
inline std::string FlashTones() {
  std::vector<int16_t> v(size_t(kToneRate) * (kFlashRects + 1) * 40 / 1000);
  for (int f : kFlashFrames)
    for (size_t i = 0; i < size_t(kToneRate) / 5; ++i)
      v[size_t(f) * kToneRate * 40 / 1000 + i] =
          int16_t(kToneAmplitude * std::sin(2 * M_PI * 1000 * double(i) / kToneRate));
  return sound::testing::PcmWave(1, kToneRate, 16, sound::testing::Samples16(v));
}

// A dark w x h screen, the track (format 1 WAVE, 2 MP3 by its name) from
// frame 0, and one full-screen rectangle a frame: frame f shows rectangle
// f - 1, white in the flash frames.
inline MovieBuilder FlashToneMovie(int w, int h, const std::string& name, const std::string& track) {
  constexpr uint32_t kDark = 0x00204060;
  MovieBuilder b;
  b.Add(rec::MovieDescription(w, h));
  Image img{w, h, std::vector<uint32_t>(size_t(w) * h, 0xFF604020u)};
  b.AddImage(rec::ScreenImage(0, 0), img, true);
  const bool mp3 = name.size() > 4 && name.compare(name.size() - 4, 4, ".mp3") == 0;
  b.Add(rec::Sound(name, b.AddData(track), uint32_t(track.size()), mp3 ? 2 : 1)
            .I32(572, (kFlashRects + 1) * 40));  // its length in ms
  for (int i = 0; i < kFlashRects; ++i) {
    const bool flash = std::find(kFlashFrames.begin(), kFlashFrames.end(), i + 1) != kFlashFrames.end();
    b.Add(rec::Rectangle(flash ? 0x00FFFFFF : kDark, w, h, 0, 0).Delay(40));
  }
  return b;
}

// Where ffmpeg finds the flashes (frames much brighter than the one before)
// and the starts of the tone bursts (1 ms steps whose 4 ms around reach half
// the tone's strength after 50 ms of quiet) of an AVI file, in ms.
struct Marks {
  std::vector<double> flashes, tones;
};
inline Marks FindMarks(const std::string& avi, int w, int h) {
  Marks m;
  std::string out;
  EXPECT_EQ(RunCapture("ffmpeg -v error -i '" + avi + "' -map 0:v -f rawvideo -pix_fmt gray - 2>/dev/null", &out), 0);
  const size_t frameBytes = size_t(w) * size_t(h);
  double before = 255;
  for (size_t f = 0; (f + 1) * frameBytes <= out.size(); ++f) {
    double sum = 0;
    for (size_t i = 0; i < frameBytes; ++i) sum += uint8_t(out[f * frameBytes + i]);
    const double mean = sum / double(frameBytes);
    if (mean > before + 100) m.flashes.push_back(double(f) * 40);
    before = mean;
  }
  EXPECT_EQ(RunCapture("ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate "
                       "-of default=nw=1:nk=1 '" + avi + "' 2>/dev/null",
                       &out),
            0);
  const int rate = std::atoi(out.c_str());
  EXPECT_GE(rate, 8000) << out;
  if (rate < 8000) return m;
  EXPECT_EQ(RunCapture("ffmpeg -v error -i '" + avi + "' -map 0:a -ac 1 -f s16le - 2>/dev/null", &out), 0);
  std::vector<int16_t> pcm(out.size() / 2);
  std::memcpy(pcm.data(), out.data(), pcm.size() * 2);
  const size_t step = size_t(rate) / 1000, window = 4 * step;
  int quietMs = 0;
  for (size_t at = 0; at + window <= pcm.size(); at += step) {
    double energy = 0;
    for (size_t i = at; i < at + window; ++i) energy += double(pcm[i]) * pcm[i];
    const bool loud = std::sqrt(energy / double(window)) > 0.5 * kToneAmplitude / std::sqrt(2.0);
    if (loud && quietMs >= 50) m.tones.push_back(double(at + window / 2) * 1000 / rate);
    quietMs = loud ? 0 : quietMs + 1;
  }
  return m;
}

// Every flash where the movie has it, and its tone with it: well within
// the frame, as the sound is placed to the sample and the onsets are found
// to the millisecond.
inline void ExpectTonesOnFlashes(const std::string& avi, int w, int h) {
  const Marks m = FindMarks(avi, w, h);
  ASSERT_EQ(m.flashes.size(), kFlashFrames.size());
  ASSERT_EQ(m.tones.size(), kFlashFrames.size());
  for (size_t i = 0; i < kFlashFrames.size(); ++i) {
    EXPECT_EQ(m.flashes[i], kFlashFrames[i] * 40.0);
    EXPECT_LT(std::abs(m.tones[i] - m.flashes[i]), 10.0) << "flash " << i << " at " << m.flashes[i] << " ms";
  }
}

}  // namespace qx::test
