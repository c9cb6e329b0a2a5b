// The sound tracks' timing while a movie plays or the current frame moves.
// Every time is frame index x the frame duration the player thread times the
// frames by, so a sound stays in step with the picture.
#include <algorithm>

#include "diagnostics/log.h"
#include "editor/document/mkplayer.h"
#include "engine/frames/zoframemanager.h"
#include "engine/sound/soundplayer.h"
#include "platform/ui/ui.h"

namespace qx::editor {

using namespace qx::engine;

void MkPlayer::Play(ZoPlayer::FrameCallback callback) {
  LogInfo("%s", QX_FUNC);
  if (!Player) return;
  if (fPlaying || Player->IsPlaying()) {
    qx::ui::MessageBox("Already in play", "_DEBUG", qx::ui::Icon::Error);
    LogInfo("%s Exit, already in play", QX_FUNC);
    return;
  }
  fPlaying = true;
  Player->StartPlay(nCurrentFrame.load(), std::move(callback));
  LogInfo("%s Exit", QX_FUNC);
}

int64_t MkPlayer::LoopPeriod(int64_t fileDuration, int64_t startOffset, int64_t playingLength) {
  // The file's own length from the offset repeats a short sound; a file of
  // unknown length repeats over its playing length.
  if (fileDuration > startOffset) return fileDuration - startOffset;
  return std::max<int64_t>(playingLength, 0);
}

void MkPlayer::SoundTimingPass(bool start, int32_t cur) {
  if (!Player) return;
  ZoMovie* movie = Player->GetMovie();
  ZoFrameManager* fm = Player->GetFrameManager();
  const ZOFRAME_INFO* fi = fm->GetFrame(cur);
  if (!fi) return;
  const int64_t d = Player->GetMsPerFrame();
  const int64_t now = d * cur;
  const int32_t end = fi->nEndAction;
  std::vector<std::pair<qx::audio::Playback::Clock, int64_t>> clocks;
  for (auto& s : movie->sounds()) {
    const ActionRecord* r = movie->GetAction(s->actionIndex);
    if (!r || r->Type() != kSound || !s->player || !s->player->GetPlayback() || r->Get(act::Sound::Loop)) continue;
    const int32_t frame = fm->FindActionFrame(s->actionIndex, 0);
    if (frame >= 0)
      clocks.emplace_back(s->player->GetPlayback()->GetClock(), d * frame - r->Get(act::Sound::StartOffset));
  }
  {
    std::lock_guard<std::mutex> l(soundClocksMu_);
    soundClocks_ = std::move(clocks);
  }
  for (auto& s : movie->sounds()) {
    ActionRecord* rec = movie->GetAction(s->actionIndex);
    if (!rec || rec->Type() != kSound || !s->player) continue;
    s->frame = fm->FindActionFrame(s->actionIndex, 0);
    if (s->frame < 0 || s->actionIndex >= end) continue;  // starts after the current frame
    const int64_t begin = d * s->frame;
    const int64_t elapsed = now - begin;
    const int64_t offset = rec->Get(act::Sound::StartOffset);
    const int64_t length = rec->Get(act::Sound::Length);
    int64_t pos;
    if (rec->Get(act::Sound::Loop)) {
      const int64_t period = LoopPeriod(s->player->GetDuration(), offset, length);
      if (period <= 0) continue;
      pos = elapsed % period + offset;
    } else {
      if (static_cast<uint32_t>(begin + length) <= static_cast<uint32_t>(now)) continue;  // over
      pos = elapsed + offset;
    }
    if (start) StartSound(s->actionIndex, pos - offset);
    else s->player->SetPosition(pos);
  }
}

int64_t MkPlayer::SoundClockMs() const {
  std::lock_guard<std::mutex> l(soundClocksMu_);
  for (const auto& [clock, zero] : soundClocks_)
    if (const int64_t heard = clock.HeardMs(); heard >= 0) return zero + heard;
  return -1;
}

void MkPlayer::StartAllSounds() {
  LogInfo("%s", QX_FUNC);
  // No track plays while a sound is recorded.
  if (fRecordSound && SoundRecorder) {
    LogInfo("%s Exit, sound recording, other sounds muted", QX_FUNC);
    return;
  }
  SoundTimingPass(true, nCurrentFrame.load());
}

void MkPlayer::PositionAllSounds() { SoundTimingPass(false, nCurrentFrame.load()); }

void MkPlayer::PauseAllSounds() {
  if (fRecordSound && SoundRecorder) {
    SoundRecorder->Pause();
    return;
  }
  if (!Player) return;
  for (auto& s : Player->sounds())
    if (s->player) s->player->Pause();
}

void MkPlayer::ResumeAllSounds() {
  if (fRecordSound && SoundRecorder) {
    SoundRecorder->Resume();
    return;
  }
  if (!Player) return;
  // A paused output may have kept or dropped what it held: the tracks go on
  // from where the frame about to play says.
  SoundTimingPass(false, Player->GetCurrentFrame());
  for (auto& s : Player->sounds())
    if (s->player) s->player->Resume();
}

void MkPlayer::StopAllSounds() {
  if (fRecordSound && SoundRecorder) {
    SoundRecorder->Stop();  // an MP3 cached as WAV is encoded here
    SoundRecorder.reset();
    return;
  }
  if (!Player) return;
  for (auto& s : Player->sounds())
    if (s->player) s->player->Stop();
}

void MkPlayer::StartSound(int32_t actionIndex, int64_t pos) {
  if (!Player) return;
  ActionRecord* rec = Player->GetMovie()->GetAction(actionIndex);
  if (!rec || rec->Type() != kSound) {
    LogInfo("%s Exit, action isn't IDSoundFile", QX_FUNC);
    return;
  }
  ExtSoundFile* entry = nullptr;
  for (auto& s : Player->sounds())
    if (s->actionIndex == actionIndex) entry = s.get();
  if (!entry || !entry->player) {
    LogError("%s extsf = NULL", QX_FUNC);
    return;
  }
  if (rec->Get(act::Sound::Muted) || entry->player->IsPlaying()) return;
  entry->player->SetPosition(pos + rec->Get(act::Sound::StartOffset));
  (void)entry->player->Play();  // fails only unloaded, and logs that itself
}

void MkPlayer::PlayFrameSounds(int32_t frame) {
  if (!Player || fRecordSound) return;
  const ZOFRAME_INFO* fi = Player->GetFrameManager()->GetFrame(frame);
  if (fi && !fi->IsDummy()) {
    ZoMovie* movie = Player->GetMovie();
    for (int32_t i = fi->nFirstAction; i < fi->nEndAction; ++i) {
      const ActionRecord* rec = movie->GetAction(i);
      if (rec && rec->Type() == kSound) StartSound(i, 0);
    }
  }
  RestartLoopingSounds();
}

void MkPlayer::RestartLoopingSounds() {
  if (!Player) return;
  ZoMovie* movie = Player->GetMovie();
  for (auto& s : movie->sounds()) {
    ActionRecord* rec = movie->GetAction(s->actionIndex);
    if (!rec || rec->Type() != kSound || !s->player) continue;
    if (!rec->Get(act::Sound::Loop) || rec->Get(act::Sound::Muted)) continue;
    const int64_t offset = rec->Get(act::Sound::StartOffset);
    const int64_t period = LoopPeriod(s->player->GetDuration(), offset, rec->Get(act::Sound::Length));
    if (period <= 0) continue;
    if (s->player->GetPosition() - offset >= period) {
      s->player->Stop();
      s->player->SetPosition(offset);
      (void)s->player->Play();  // fails only unloaded, and logs that itself
    }
  }
}

void MkPlayer::PlayerCallbackStop() {
  LogInfo("%s", QX_FUNC);
  fPlaying = false;
  FinishRecording(QX_FUNC);
  if (Player) host_->OnPlayStopped(nCurrentFrame.load());
}

}  // namespace qx::editor
