// ZoPlayer's export members. They are declared with the player, so that a
// reader finds them by the player's name, and defined here, above it: each
// hands over to the export code, the exports logging under the member's
// name (the mix under its own). The player library never calls them, so it
// needs nothing of this one.
#include "diagnostics/log.h"
#include "engine/export/aviexport.h"
#include "engine/export/flaexport.h"
#include "engine/export/soundmix.h"
#include "engine/export/swfexport.h"
#include "engine/playback/zoplayer.h"

namespace qx::engine {

bool ZoPlayer::PrepareSoundMix(std::string* result, int32_t soundFormat, bool extendToLongest,
                               bool useBestFormat, int32_t codecId, int32_t compression) {
  return MixMovieSound(*this,
                       {.soundFormat = soundFormat,
                        .extendToLongest = extendToLongest,
                        .useBestFormat = useBestFormat,
                        .codecId = codecId,
                        .compression = compression},
                       result);
}

bool ZoPlayer::ExportToAVI(const std::string& fileName, const ProgressCallback& progress,
                           const AviExportOptions& options, Error* err) {
  return ExportAvi(*this, fileName, progress, options, err, QX_FUNC);
}

bool ZoPlayer::ExportToSwf(const std::string& fileName, const ProgressCallback& progress,
                           const SwfExportOptions& options, Error* err) {
  return ExportSwf(*this, fileName, progress, options, err, QX_FUNC);
}

void ZoPlayer::ExportToFLA(const std::string& fileName, const ProgressCallback& progress, int32_t frameRate,
                           const std::vector<int32_t>* /*duplicates*/, bool useFramesInfo) {
  ExportFla(*this, fileName, progress, frameRate, useFramesInfo, QX_FUNC);
}

}  // namespace qx::engine
