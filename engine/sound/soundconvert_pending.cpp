// The MP3 <-> WAV conversions are not built into this player yet: both
// report failure, so a mix leaves MP3 sounds out and does not offer MP3.
#include "diagnostics/log.h"
#include "engine/sound/soundplayer.h"

namespace qx::sound {

bool TSoundPlayer::ConvertMP3ToWave(const std::string& mp3file, const std::string&) {
  LogError("TSoundPlayer::ConvertMP3ToWave Exit with 0, no MP3 decoder for %s", mp3file.c_str());
  return false;
}

bool TSoundPlayer::ConvertWaveToMP3(const std::string& wavefile, const std::string&, int) {
  LogError("TSoundPlayer::ConvertWaveToMP3 Exit with 0, no MP3 encoder for %s", wavefile.c_str());
  return false;
}

}  // namespace qx::sound
