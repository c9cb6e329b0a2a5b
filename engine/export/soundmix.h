#pragma once
// The placing of a movie's sounds on its time line for the export mix.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/sound/soundmixitem.h"

namespace qx::engine {

class ZoMovie;
class ZoFrameManager;

// The length in ms of a sound file from `offset` on (0 when unknown).
using SoundDurationFn = std::function<int64_t(const std::string& file, int32_t offset)>;
int64_t SoundFileDuration(const std::string& file, int32_t offset);

// Every audible Sound record of the real frames, in start order, and the
// repetitions of looping sounds up to the movie's end. A looping sound
// repeats with the period of its own duration (the file's length from its
// start offset; the record's length when that is unknown); a period of 0
// repeats nothing.
std::vector<sound::SoundMixItem> BuildSoundMixList(const ZoMovie& movie, const ZoFrameManager& frames,
                                                   int32_t msPerFrame, const SoundDurationFn& duration);

}  // namespace qx::engine
