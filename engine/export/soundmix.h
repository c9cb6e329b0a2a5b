#pragma once
// The placing of a movie's sounds on its time line for the export mix, and
// the mix itself: the AVI and SWF exports call MixMovieSound, and
// ZoPlayer::PrepareSoundMix hands over to it.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/sound/soundmixitem.h"

namespace qx::engine {

class ZoMovie;
class ZoFrameManager;
class ZoPlayer;

// The length in ms of a sound file from `offset` on (0 when unknown).
using SoundDurationFn = std::function<int64_t(const std::string& file, int32_t offset)>;
[[nodiscard]] int64_t SoundFileDuration(const std::string& file, int32_t offset);

// Every audible Sound record of the real frames, in start order, and the
// repetitions of looping sounds up to the movie's end. A looping sound
// repeats with the period of its own duration (the file's length from its
// start offset; the record's length when that is unknown); a period of 0
// repeats nothing.
std::vector<sound::SoundMixItem> BuildSoundMixList(const ZoMovie& movie, const ZoFrameManager& frames,
                                                   int32_t msPerFrame, const SoundDurationFn& duration);

// How the sound tracks are mixed. An MP3 mix without the bit reservoir has
// frames that each decode on their own; one with `alignStart` has no
// encoder's delay in front (see MixFiles).
struct SoundMixOptions {
  int32_t soundFormat = 0;  // 0 or one of the PCM format flags
  bool extendToLongest = false;
  bool useBestFormat = true;
  int32_t codecId = 3;      // MP3 encoder
  int32_t compression = 1;  // 2: MP3
  bool bitReservoir = true;
  bool alignStart = false;
};

// Mixes the audible sound tracks of `player`'s movie into one file (its
// name in *result); false when there is nothing to mix or the mix failed.
[[nodiscard]] bool MixMovieSound(const ZoPlayer& player, const SoundMixOptions& options, std::string* result);

}  // namespace qx::engine
