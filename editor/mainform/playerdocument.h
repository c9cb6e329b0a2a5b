#pragma once
// The main window's view of the open document: the document itself
// (MkPlayer) and the queries and settings the window reaches the movie's
// frames with.
#include <memory>
#include <string>

#include "editor/document/mkplayer.h"
#include "engine/frames/zoframeinfo.h"
#include "engine/playback/zoplayer.h"

namespace qx::editor {

class PlayerDocument {
 public:
  PlayerDocument(MkPlayerHost* host, engine::ZoPlayPanel* panel);
  ~PlayerDocument();

  MkPlayer& Doc() { return doc_; }
  // The document shows its own messages on failure.
  [[nodiscard]] bool OpenFile(const std::string& fileName);
  [[nodiscard]] bool CloseFile();
  bool IsOpen() const { return doc_.Player != nullptr; }

  void SetFramesPerSec(int rate);
  void SetScale(float scale);
  int GetNumFrames() const;
  const engine::ZOFRAME_INFO* GetFrame(int frame) const;
  void SetCurrentFrame(int frame);
  bool IsPlaying() const { return doc_.IsPlaying(); }
  int ScreenWidth() const { return doc_.nScreenWidth; }
  int ScreenHeight() const { return doc_.nScreenHeight; }
  engine::ZoPlayer* GetPlayer() const { return doc_.Player.get(); }

 private:
  MkPlayer doc_;
};

}  // namespace qx::editor
