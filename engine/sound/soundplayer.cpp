#include "engine/sound/soundplayer.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "diagnostics/log.h"
#include "engine/sound/mp3editor.h"
#include "engine/sound/soundconvert.h"
#include "engine/sound/waveeditor.h"
#include "platform/audio/playback.h"

namespace qx::sound {

namespace {

// The wait a state change may take, as long as a filter graph's.
constexpr int kStateWaitMs = 5000;

}  // namespace

TSoundPlayer::TSoundPlayer() = default;

TSoundPlayer::~TSoundPlayer() { Reset(); }

bool TSoundPlayer::LoadFile(const std::string& fileName, int type) {
  struct stat st {};
  if (stat(fileName.c_str(), &st) != 0) {
    LogError("TSoundPlayer::LoadFile file doesn't exists: %s", fileName.c_str());
    return false;
  }
  int fd = open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    LogError("TSoundPlayer::LoadFile Failed FileOpen");
    return false;
  }
  off_t size = lseek(fd, 0, SEEK_END);
  close(fd);
  if (size <= 0) {
    LogError("TSoundPlayer::LoadFile File has zero zero");
    return false;
  }
  FErrorCode = 0;
  FFileName = fileName;
  FType = type;
  Reset();
  bool ok = PrepareGraph(type == 1 || type == 2 ? type : 0);
  if (ok) {
    FSeekingAllowed = playback_->Seekable();
    FLoaded = true;
  }
  return ok;
}

// The WAV and MP3 kinds fall back to whatever decoder takes the file.
bool TSoundPlayer::PrepareGraph(int kind) {
  if (kind == 0) return PrepareUnknowFilterGraph();
  qx::Error err;
  playback_ = audio::Playback::Open(FFileName, kind == 1 ? audio::SourceKind::Wav : audio::SourceKind::Mp3, &err);
  if (playback_) return true;
  LogWarning("TSoundPlayer::%s Failed opening %s: %s",
             kind == 1 ? "PrepareWavFilterGraph" : "PrepareMP3FilterGraph", FFileName.c_str(), err.Message().c_str());
  ReleaseFilterGraph();
  return PrepareUnknowFilterGraph();
}

bool TSoundPlayer::PrepareUnknowFilterGraph() {
  qx::Error err;
  playback_ = audio::Playback::Open(FFileName, audio::SourceKind::Any, &err);
  if (!playback_) {
    FErrorCode = 1;
    FErrorText = "Unable to play file \"" + FFileName + "\"";
    ReleaseFilterGraph();
    LogError("TSoundPlayer::PrepareUnknowFilterGraph Exit with 0, failed with error: %s (%s)",
             FErrorText.c_str(), err.Message().c_str());
    return false;
  }
  FType = 0;
  return true;
}

void TSoundPlayer::ReleaseFilterGraph() {
  playback_.reset();
  FLoaded = false;
}

void TSoundPlayer::Reset() {
  Stop();
  ReleaseFilterGraph();
  if (mp3Editor) {
    LogInfo("TSoundPlayer::Reset Deleting mp3Editor");
    mp3Editor.reset();
  }
  if (waveditor) {
    LogInfo("TSoundPlayer::Reset deleting waveditor");
    waveditor.reset();
  }
}

bool TSoundPlayer::Play() {
  if (!FLoaded) {
    FErrorCode = 2;
    FErrorText = "No file loaded in player";
    LogError("TSoundPlayer::Play Exit with error: %s", FErrorText.c_str());
    return false;
  }
  if (!FPlaying) {
    playback_->Run(kStateWaitMs);
    FPlaying = true;
  } else if (FPaused) {
    playback_->Run(kStateWaitMs);
    FPaused = false;
  }
  return true;
}

void TSoundPlayer::Pause() {
  if (!FPlaying || !playback_) return;
  playback_->Pause(kStateWaitMs);
  FPaused = true;
}

void TSoundPlayer::Resume() {
  if (!FPaused || !playback_) return;
  playback_->Run(kStateWaitMs);
  FPaused = false;
}

void TSoundPlayer::Stop() {
  if (!FPlaying) return;
  if (playback_) playback_->Stop(kStateWaitMs);
  FPlaying = false;
  FPaused = false;
}

bool TSoundPlayer::IsPlaying() {
  if (!FPlaying) return false;
  if (playback_ && playback_->State() != audio::PlayState::Stopped) return true;
  qx::Error err;
  if (playback_ && playback_->Failed(&err) && FErrorCode != 1) {
    // The sound server went away: the play ends with an error.
    FErrorCode = 1;
    FErrorText = "Unable to play file \"" + FFileName + "\"";
    LogError("TSoundPlayer::IsPlaying Playback ended with error: %s", err.Message().c_str());
  }
  FPlaying = false;
  FPaused = false;
  return false;
}

int64_t TSoundPlayer::GetPosition() {
  if (!FLoaded || !FSeekingAllowed) {
    LogError("TSoundPlayer::GetPosition Exit with 0, (!FLoaded || !FSeekingAllowed)");
    return 0;
  }
  return playback_->PositionMs();
}

int64_t TSoundPlayer::GetDuration() {
  if (!FLoaded || !FSeekingAllowed) {
    LogError("TSoundPlayer::GetDuration Exit with 0, (!FLoaded || !FSeekingAllowed)");
    return 0;
  }
  return playback_->DurationMs();
}

void TSoundPlayer::SetPosition(int64_t ms) {
  if (!FLoaded || !FSeekingAllowed) {
    LogError("TSoundPlayer::SetPosition Exit, (!FLoaded || !FSeekingAllowed)");
    return;
  }
  bool running = FPlaying && !FPaused;
  if (running) playback_->Pause(kStateWaitMs);
  playback_->SetPositionMs(ms, kStateWaitMs);
  if (running) playback_->Run(kStateWaitMs);
}

void TSoundPlayer::SetStopPosition(int64_t ms) {
  if (!FLoaded || !FSeekingAllowed) {
    LogError("TSoundPlayer::SetStopPosition Exit, (!FLoaded || !FSeekingAllowed)");
    return;
  }
  playback_->SetStopPositionMs(ms, kStateWaitMs);
}

void TSoundPlayer::SetVolume(int percent) {
  if (!FLoaded || !playback_) {
    LogInfo("TSoundPlayer::SetVolume Exit, (!FLoaded || !pBasicAudio)");
    return;
  }
  playback_->SetVolume(std::clamp(percent, 0, 100) * 100 - 10000);
}

bool TSoundPlayer::ConvertMP3ToWave(const std::string& mp3file, const std::string& wavefile) {
  return sound::ConvertMP3ToWave(mp3file, wavefile);
}

bool TSoundPlayer::ConvertWaveToMP3(const std::string& wavefile, const std::string& mp3file, int codecid) {
  return sound::ConvertWaveToMP3(wavefile, mp3file, codecid);
}

}  // namespace qx::sound
