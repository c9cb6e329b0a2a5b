#pragma once
// Making a movie's clipping rectangle permanent. Lives with the renderer it
// draws through, outside the movie core.
#include "engine/movie/progress.h"

namespace qx {
struct Error;
}

namespace qx::engine {

class ZoFrameRenderer;
class ZoMovie;

// Makes the clipping rectangle of `movie` permanent: records moved, cut,
// replaced by new screen images or dropped, payloads written to new bdm
// data (ZoMovie::NewDataFile: the user's movie file stays untouched until a
// save). False (movie and data unchanged, the reason in *err) on any
// failure. The frame sequence must be rebuilt afterwards.
[[nodiscard]] bool ApplyClipping(ZoMovie& movie, ZoFrameRenderer& renderer, const ProgressCallback& progress,
                   qx::Error* err = nullptr);

}  // namespace qx::engine
