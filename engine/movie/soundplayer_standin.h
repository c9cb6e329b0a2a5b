#pragma once
// Stand-in for the sound player that each sound track of a movie owns. The
// movie model only keeps and deletes players; the real player (playback,
// position, volume, editing) replaces this class, and only
// soundplayer_link.cpp needs to include it then.
namespace qx::engine {

class TSoundPlayer {
 public:
  TSoundPlayer() = default;
  virtual ~TSoundPlayer() = default;
  TSoundPlayer(const TSoundPlayer&) = delete;
  TSoundPlayer& operator=(const TSoundPlayer&) = delete;
};

}  // namespace qx::engine
