#pragma once
// The AVI export of a player's movie (ZoPlayer::ExportToAVI hands over to
// it): the frames as the player shows them (picture, cursor, text boxes;
// the clipping rectangle when playing clipped), scaled to the output size,
// compressed or stored as 24-bit frames, with the mixed sound as PCM or MP3.
#include <cstdint>
#include <string>

#include "engine/movie/progress.h"
#include "platform/common/error.h"

namespace qx::vfw {
struct COMPVARS;
}

namespace qx::engine {

class ZoPlayer;

// What ZoPlayer::ExportToAVI writes. The sound fields go unchanged into the
// mix's SoundMixOptions (MixMovieSound).
struct AviExportOptions {
  // In/out: the export ends the compressor's use and frees it; a null
  // compressor handle (or no settings) stores uncompressed frames.
  vfw::COMPVARS* compressor = nullptr;
  int32_t width = 0;  // pixels
  int32_t height = 0;
  int32_t aviRate = 1;  // frames per second of the written stream
  bool withSound = false;
  int32_t soundFormat = 0;  // 0 or one of the PCM format flags
  int32_t compression = 1;  // 1 PCM, 2 MP3
  int32_t codecId = 3;      // MP3 encoder, 3 when none
  bool bestFormat = true;
  bool useFramesInfo = false;  // not read
};

// Writes `player`'s movie to `fileName`. False with the reason in *err when
// the export failed (the file is then removed); a cancel (seen through the
// progress callback) also removes the file and answers true. The log lines
// go under `logName`, the name of the player's member that handed over.
[[nodiscard]] bool ExportAvi(ZoPlayer& player, const std::string& fileName, const ProgressCallback& progress,
                             const AviExportOptions& options, Error* err, const char* logName);

}  // namespace qx::engine
