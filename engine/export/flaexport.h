#pragma once
// The FLA export of a player's movie (ZoPlayer::ExportToFLA hands over to
// it), through the player's optional FLA library.
#include <cstdint>
#include <string>

#include "engine/movie/progress.h"

namespace qx::engine {

class ZoPlayer;

// Every screen image of `player`'s movie, each as a bitmap inside a symbol,
// into the frames of an FLA document saved as `fileName`; the frames last
// as the movie's timing (or its groups, with useFramesInfo) says. Nothing
// is written without the library. The log lines go under `logName`, the
// name of the player's member that handed over.
void ExportFla(ZoPlayer& player, const std::string& fileName, const ProgressCallback& progress, int32_t frameRate,
               bool useFramesInfo, const char* logName);

}  // namespace qx::engine
