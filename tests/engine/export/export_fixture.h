#pragma once
// Movies for the export tests and what a peer tool makes of the files.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/export/aviexport.h"
#include "engine/export/swfexport.h"
#include "engine/movie/zomovie.h"
#include "tests/engine/playback/playback_fixture.h"
#include "tests/engine/sound/sound_fixtures.h"
#include "tests/support/test_env.h"

namespace qx::test {

inline std::string Probe(const std::string& file, const std::string& entries,
                         const std::string& stream = "v:0") {
  std::string out;
  RunCapture("ffprobe -v error -count_frames -select_streams " + stream + " -show_entries " +
                 entries + " -of default=nw=1:nk=1 '" + file + "'",
             &out);
  return out;
}

inline bool FileExists(const std::string& f) { return std::ifstream(f).good(); }

// A mono 16-bit tone, `ms` long.
inline std::string ToneWave(int ms, uint32_t rate = 22050) {
  std::vector<int16_t> v(size_t(rate) * size_t(ms) / 1000);
  for (size_t i = 0; i < v.size(); ++i) v[i] = int16_t((i / 25) % 2 ? 8000 : -8000);
  return sound::testing::PcmWave(1, rate, 16, sound::testing::Samples16(v));
}

// Gives the movie's sound entries the bytes the document would unpack.
inline void UnpackSounds(engine::ZoMovie& movie, const std::string& bytes) {
  for (auto& s : movie.sounds())
    if (s->file && !s->file->fileName.empty()) WriteFile(s->file->fileName, bytes);
}

inline std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> v;
  std::istringstream in(s);
  std::string l;
  while (std::getline(in, l))
    if (!l.empty()) v.push_back(l);
  return v;
}

}  // namespace qx::test
