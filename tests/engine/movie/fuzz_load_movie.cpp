// Any action stream: the loader must neither crash nor leak, and what it
// loads must hold together (every sound entry points at a Sound record).
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/movie/zomovie.h"
#include "tests/fuzz/fuzz_env.h"

namespace {
const std::string& Dir() { return qx::fuzz::Dir(); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string stream = Dir() + "/movie.tsc";
  FILE* f = std::fopen(stream.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  qx::engine::ZoMovie movie;
  bool found = false;
  int r = movie.LoadMovie(stream, Dir() + "/movie.tse", &found);
  if (r == 0) {
    for (auto& s : movie.sounds()) {
      auto* rec = movie.GetAction(s->actionIndex);
      if (!rec || rec->Type() != qx::engine::kSound || movie.SoundEntryOf(rec) != s.get()) abort();
    }
    for (int i = 0; i < movie.Count(); ++i) {
      qx::engine::TRect rect;
      movie.GetActionRect(i, rect);
      movie.GetActionTime(i, true);
    }
    movie.GetScreenSize();
  }
  ::unlink((Dir() + "/movie.tse").c_str());
  return 0;
}
