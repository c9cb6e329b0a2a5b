#pragma once
// Making a movie's clipping rectangle permanent. Lives with the renderer it
// draws through, outside the movie core.
#include "engine/movie/zomovie.h"

namespace qx::engine {

class ZoFrameRenderer;

// Makes the clipping rectangle of `movie` permanent: records moved, cut,
// replaced by new screen images or dropped, payloads written to a new bdm
// file that replaces the old one. False (movie and data unchanged) on any
// failure. The frame sequence must be rebuilt afterwards.
bool ApplyClipping(ZoMovie& movie, ZoFrameRenderer& renderer, const ProgressCallback& progress);

}  // namespace qx::engine
