#pragma once
// Operations of the movie on its pictures that need the renderer: making the
// clipping rectangle permanent and the duplicate-image search.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/movie/zomovie.h"

namespace qx::engine {

class ZoFrameRenderer;

// Turns the movie into one that shows only its clipping rectangle: every
// record is moved into the new coordinates, cut, replaced by new screen
// images or dropped, and the payloads go to a new bdm file that replaces the
// old one. `renderer` must draw this movie. Progress gets (records, records
// done) after each record; it cannot cancel. False when anything could not
// be read or written: the movie and its bdm file are then unchanged.
// Afterwards the frame sequence must be rebuilt.
bool ApplyClipping(ZoMovie& movie, ZoFrameRenderer& renderer, const ProgressCallback& progress);

// Finds the screen images whose decoded pixels equal an earlier image of
// the same width, height and stored size. Unless `loaded`, the movie is
// first loaded again from `dataFileName`. `table` (when given) gets one
// entry per action: the earlier image's index, or 0. The counters are added
// to. False when cancelled through the progress callback.
bool SearchDuplicates(ZoMovie& movie, const std::string& dataFileName,
                      const ProgressCallback& progress, int* duplicates, int* imagesSeen,
                      std::vector<int32_t>* table, bool loaded);

}  // namespace qx::engine
