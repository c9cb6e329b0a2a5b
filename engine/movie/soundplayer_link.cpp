// The one place that needs the sound player's full type: deleting it.
#include "engine/movie/zomovie.h"
#include "engine/sound/soundplayer.h"

namespace qx::engine {

void SoundPlayerDeleter::operator()(TSoundPlayer* p) const { delete p; }

}  // namespace qx::engine
