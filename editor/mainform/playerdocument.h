#pragma once
// The main window's open movie until the full document takes its place:
// opens a movie (a compressed one through a private bdm copy), builds its
// frames and keeps the player; no editing, saving or sound.
#include <memory>
#include <string>

#include "engine/frames/zoframeinfo.h"
#include "engine/playback/zoplayer.h"

namespace qx::editor {

class PlayerDocument : public engine::ZoPlayerDocument {
 public:
  explicit PlayerDocument(engine::ZoPlayPanel* panel);
  ~PlayerDocument() override;

  // Shows "Wrong file version" or "Cannot open file or bad file format"
  // ("Loading Movie") on failure.
  bool OpenFile(const std::string& fileName);
  void CloseFile();
  bool IsOpen() const { return player_ != nullptr; }
  const std::string& FileName() const { return fileName_; }

  void SetFramesPerSec(int rate);
  void SetScale(float scale);
  int GetNumFrames() const;
  const engine::ZOFRAME_INFO* GetFrame(int frame) const;
  void SetCurrentFrame(int frame);
  bool IsPlaying() const;
  int ScreenWidth() const { return screenW_; }
  int ScreenHeight() const { return screenH_; }
  engine::ZoPlayer* GetPlayer() const { return player_.get(); }

  // The player's callbacks: no sound yet.
  void StartAllSounds() override {}
  void PauseAllSounds() override {}
  void ResumeAllSounds() override {}
  void StopAllSounds() override {}
  void PlayerCallbackStop() override {}
  void PositionAllSounds() override {}

 private:
  engine::ZoPlayPanel* panel_;
  std::unique_ptr<engine::ZoPlayer> player_;
  std::string fileName_;
  std::string bdmFile_;
  bool tempBdm_ = false;
  int framesPerSec_ = 25;
  float scale_ = 1.0f;
  int screenW_ = 0;
  int screenH_ = 0;
};

}  // namespace qx::editor
