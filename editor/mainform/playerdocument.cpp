/*
 * Wraps an MkPlayer document for the main window. Opening a movie first closes any open one. Rate
 * and scale changes are stored in the document and passed on when a player exists. Frame queries
 * give 0 or null without a player, so callers need not check IsOpen first.
 */
#include "editor/mainform/playerdocument.h"

#include "engine/frames/zoframemanager.h"

namespace qx::editor {

PlayerDocument::PlayerDocument(MkPlayerHost* host, engine::ZoPlayPanel* panel) : doc_(host, panel) {}

PlayerDocument::~PlayerDocument() {
  (void)doc_.CloseFile();  // a refused close: MkPlayer's own end follows
}

bool PlayerDocument::OpenFile(const std::string& fileName) {
  // If the open movie refuses to close, it stays open and the new file is not opened. With no
  // player there is nothing to close.
  if (doc_.Player && !doc_.CloseFile()) return false;
  return doc_.OpenFile(fileName, false);
}

bool PlayerDocument::CloseFile() { return doc_.CloseFile(); }

void PlayerDocument::SetFramesPerSec(int rate) {
  if (rate <= 0) return;
  doc_.nFramesPerSec = rate;
  if (doc_.Player) doc_.PrepareSequence();  // rebuilds the frames at the new rate
}

void PlayerDocument::SetScale(float scale) {
  // The negation rejects NaN as well as zero and negative scales.
  if (!(scale > 0)) return;
  doc_.Scale = scale;
  if (doc_.Player) doc_.Player->SetScale(scale);
}

int PlayerDocument::GetNumFrames() const {
  return doc_.Player ? doc_.Player->GetFrameManager()->GetNumFrames() : 0;
}

const engine::ZOFRAME_INFO* PlayerDocument::GetFrame(int frame) const {
  // GetNumFrames is 0 without a player, so every index fails here before Player is dereferenced.
  if (frame < 0 || frame >= GetNumFrames()) return nullptr;
  return doc_.Player->GetFrameManager()->GetFrame(frame);
}

void PlayerDocument::SetCurrentFrame(int frame) {
  if (!doc_.Player) return;
  doc_.Player->SetCurrentFrame(frame);
}

}  // namespace qx::editor
