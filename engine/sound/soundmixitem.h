#pragma once
// One sound placed in a mix for the exports. The caller fills the first
// five fields; the mixer keeps its working state elsewhere.
#include <cstdint>
#include <string>

namespace qx::sound {

struct SoundMixItem {
  std::string name;     // ".wav" or ".mp3" file
  int32_t start = 0;    // where the sound begins in the mix, ms
  int32_t offset = 0;   // how far into the file playing begins, ms
  int32_t length = 0;   // how long the sound plays, ms
  int32_t volume = 100; // the track's volume in percent; carried, not applied
};

}  // namespace qx::sound
