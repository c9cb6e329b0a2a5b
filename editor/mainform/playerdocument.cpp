#include "editor/mainform/playerdocument.h"

#include <unistd.h>

#include "diagnostics/log.h"
#include "engine/format/qxrfile.h"
#include "engine/frames/zoframemanager.h"
#include "platform/common/paths.h"
#include "platform/ui/ui.h"

namespace qx::editor {

PlayerDocument::PlayerDocument(engine::ZoPlayPanel* panel) : panel_(panel) {}

PlayerDocument::~PlayerDocument() { CloseFile(); }

bool PlayerDocument::OpenFile(const std::string& fileName) {
  static const char* const kFn = "PlayerDocument::OpenFile";
  CloseFile();
  qx::Error openErr;
  const bool gzip = engine::IsGzipFile(fileName, &openErr);
  if (!openErr.Empty()) {
    ui::MessageBox("Cannot open file or bad file format", "Loading Movie", ui::Icon::Error);
    LogWarning("%s Exit, %s", kFn, openErr.Message().c_str());
    return false;
  }
  std::string bdm = fileName;
  if (gzip) {
    bdm = paths::Join(paths::PrivateTempDir(), "$$" + paths::BaseName(fileName));
    for (int n = 1; access(bdm.c_str(), F_OK) == 0; ++n)
      bdm = paths::Join(paths::PrivateTempDir(), "$$" + std::to_string(n) + paths::BaseName(fileName));
    if (!engine::DecompressQXRFile(fileName, bdm)) {
      ui::MessageBox("Cannot open file or bad file format", "Loading Movie", ui::Icon::Error);
      return false;
    }
  }
  auto player = std::make_unique<engine::ZoPlayer>(panel_, this);
  bool seqFound = false;
  const int r = player->LoadMovie(bdm, bdm + ".tse", &seqFound);
  if (r != 0) {
    player.reset();
    if (gzip) {
      unlink(bdm.c_str());
      unlink((bdm + ".tsc").c_str());
    }
    ui::MessageBox(r == 1 ? "Wrong file version" : "Cannot open file or bad file format", "Loading Movie",
                   ui::Icon::Error);
    LogWarning("%s Exit, LoadMovie returned %d for %s", kFn, r, fileName.c_str());
    return false;
  }
  player_ = std::move(player);
  fileName_ = fileName;
  bdmFile_ = bdm;
  tempBdm_ = gzip;
  const engine::TPoint size = player_->GetMovie()->GetScreenSize();
  screenW_ = size.x;
  screenH_ = size.y;
  player_->SetScale(scale_);
  player_->SetFramesPerSec(framesPerSec_);
  nCurrentFrame.store(-1);
  LogInfo("%s Exit, %s: %d frames", kFn, fileName.c_str(), GetNumFrames());
  return true;
}

void PlayerDocument::CloseFile() {
  if (!player_) return;
  player_->StopPlay(true);
  player_.reset();
  unlink((bdmFile_ + ".tse").c_str());
  if (tempBdm_) {
    unlink((bdmFile_ + ".tsc").c_str());
    unlink(bdmFile_.c_str());
  }
  fileName_.clear();
  bdmFile_.clear();
  tempBdm_ = false;
  screenW_ = screenH_ = 0;
  nCurrentFrame.store(-1);
}

void PlayerDocument::SetFramesPerSec(int rate) {
  if (rate <= 0) return;
  framesPerSec_ = rate;
  if (player_) player_->SetFramesPerSec(rate);
}

void PlayerDocument::SetScale(float scale) {
  if (!(scale > 0)) return;
  scale_ = scale;
  if (player_) player_->SetScale(scale);
}

int PlayerDocument::GetNumFrames() const { return player_ ? player_->GetFrameManager()->GetNumFrames() : 0; }

const engine::ZOFRAME_INFO* PlayerDocument::GetFrame(int frame) const {
  if (!player_ || frame < 0 || frame >= GetNumFrames()) return nullptr;
  return player_->GetFrameManager()->GetFrame(frame);
}

void PlayerDocument::SetCurrentFrame(int frame) {
  if (!player_) return;
  player_->SetCurrentFrame(frame);
}

bool PlayerDocument::IsPlaying() const { return player_ && player_->IsPlaying(); }

}  // namespace qx::editor
