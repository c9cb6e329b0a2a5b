#pragma once
// Movies for renderer tests: built with the test movie builder, loaded by
// the engine, cut into frames, with a renderer over them.
#include <memory>
#include <string>
#include <vector>

#include "engine/format/actions.h"
#include "engine/frames/zoframemanager.h"
#include "engine/movie/zomovie.h"
#include "engine/render/zoframerenderer.h"
#include "platform/gdi/image32.h"
#include "tests/support/engine/movie_builder.h"
#include "tests/support/test_env.h"

namespace qx::test {

// An image of one colour (bottom-up, as the builder takes it).
inline Image Solid(int w, int h, uint32_t colour) {
  return Image{w, h, std::vector<uint32_t>(size_t(w) * h, colour)};
}

struct Loaded {
  engine::ZoMovie movie;
  std::unique_ptr<engine::ZoFrameManager> frames;
  std::unique_ptr<engine::ZoFrameRenderer> renderer;
  std::string bdm;

  // Writes the builder's movie uncompressed and loads it at 25 frames per
  // second.
  bool Load(const MovieBuilder& b, const std::string& name = "movie.bdm") {
    bdm = TestPath(name);
    if (!b.WriteUncompressed(bdm)) return false;
    bool seq = false;
    if (movie.LoadMovie(bdm, bdm + ".tse", &seq) != 0) return false;
    frames = std::make_unique<engine::ZoFrameManager>(&movie);
    frames->PrepareSequence();
    renderer = std::make_unique<engine::ZoFrameRenderer>(frames.get());
    return frames->GetNumFrames() > 0;
  }
  // The frame that holds action `index`.
  int FrameOf(int index) const { return frames->FindActionFrame(index, 0); }
};

}  // namespace qx::test
