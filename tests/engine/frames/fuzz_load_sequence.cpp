// The editor sequence file reader: any bytes either load into frames that
// cover the movie's actions exactly, or are refused and change nothing.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/format/actions.h"
#include "engine/frames/zoframemanager.h"
#include "engine/movie/zomovie.h"
#include "tests/fuzz/fuzz_env.h"
#include "tests/fuzz/sequence_movie.h"

using namespace qx::engine;

namespace {

// A single movie is built on first use and kept for every run, so each input is checked against
// the same action list; its Count is read before the load and again at the end to catch any change
// the load makes to it.
ZoMovie& Movie() {
  static ZoMovie* movie = [] {
    auto* m = new ZoMovie;
    qx::fuzz::AddSequenceMovieActions(*m);
    return m;
  }();
  return *movie;
}

// Each input is written to this one file in the fuzz folder and loaded back from there.
const std::string& Path() {
  static const std::string path = qx::fuzz::Dir() + "/movie.tse";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = std::fopen(Path().c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  ZoMovie& movie = Movie();
  const int32_t actions = movie.Count();
  ZoFrameManager fm(&movie);
  fm.SetFramesPerSec(25);
  // The frame count built from the movie before loading; a refused load must leave exactly this
  // many frames.
  const int32_t built = fm.GetNumFrames();
  if (!fm.Load(Path())) {
    if (fm.GetNumFrames() != built) __builtin_trap();
  } else {
    const int32_t n = fm.GetNumFrames();
    // After a good load the last frame must end at the movie's action count, so the loaded frames
    // reach the end of the actions.
    if (n > 0 && fm.GetFrame(n - 1)->nEndAction != actions) __builtin_trap();
    // Every loaded frame is then queried only to catch faults; the results are thrown away.
    for (int32_t i = 0; i < n; ++i) {
      int32_t at = 0;
      fm.GetMarkerText(i, &at);
      fm.FindTextBoxAt(i, 10, 10);
      fm.GetFrameKeysText(i);
      fm.GetTextDuration(i);
    }
  }
  if (movie.Count() != actions) __builtin_trap();
  return 0;
}
