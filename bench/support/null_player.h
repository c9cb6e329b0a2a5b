#pragma once
// A panel and a document that take the player's calls and do nothing, for
// benchmarks that drive a player without a window or sound.
#include "engine/playback/zoplayer.h"

namespace qx::bench {

struct NullPanel : engine::ZoPlayPanel {
  void Invalidate() override {}
  void Update() override {}
};

struct NullDoc : engine::ZoPlayerDocument {
  void StartAllSounds() override {}
  void PauseAllSounds() override {}
  void ResumeAllSounds() override {}
  void StopAllSounds() override {}
  void PlayerCallbackStop() override {}
  void PositionAllSounds() override {}
};

}  // namespace qx::bench
