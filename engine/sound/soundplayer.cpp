/*
 * Drives one audio::Playback for a loaded file and keeps the player's own flags (FPlaying,
 * FPaused, FLoaded, FSeekingAllowed) beside it. LoadFile checks that the file exists and is not
 * empty, resets the player, then opens a playback for the requested kind and falls back to any
 * decoder; a failure sets FErrorCode 1 and FErrorText. Each state change waits up to kStateWaitMs
 * and only logs when unconfirmed, so the flags move on regardless. IsPlaying polls the output to
 * notice a play that ended or failed by itself.
 */
#include "engine/sound/soundplayer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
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

// An unconfirmed change still happens once the output gets to it, so the
// caller goes on; the log keeps the slow output.
void Confirmed(bool ok, const char* fn, const char* what) {
  if (!ok) LogWarning("%s The sound output did not confirm %s within %d ms", fn, what, kStateWaitMs);
}

}  // namespace

TSoundPlayer::TSoundPlayer() = default;

TSoundPlayer::~TSoundPlayer() { Reset(); }

bool TSoundPlayer::LoadFile(const std::string& fileName, int type) {
  struct stat st {};
  if (stat(fileName.c_str(), &st) != 0) {
    LogError("%s file doesn't exists: %s", QX_FUNC, fileName.c_str());
    return false;
  }
  int fd = open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    LogError("%s Failed FileOpen: %s", QX_FUNC, std::strerror(errno));
    return false;
  }
  // Seeking to the end gives the size; opening also shows the file is readable, and the descriptor
  // is closed at once since only the size is needed.
  off_t size = lseek(fd, 0, SEEK_END);
  close(fd);
  if (size <= 0) {
    LogError("%s File has zero zero", QX_FUNC);
    return false;
  }
  // Reset leaves these fields alone, and the Prepare calls below read FFileName, so they are set
  // before it.
  FErrorCode = 0;
  FFileName = fileName;
  FType = type;
  Reset();
  bool ok = type == 1 ? PrepareWavFilterGraph() : type == 2 ? PrepareMP3FilterGraph() : PrepareUnknowFilterGraph();
  if (ok) {
    // Seekability is read once per load; the position calls check FSeekingAllowed instead of
    // asking the output again.
    FSeekingAllowed = playback_->Seekable();
    FLoaded = true;
  }
  return ok;
}

// The WAV and MP3 kinds fall back to whatever decoder takes the file.
bool TSoundPlayer::PrepareWavFilterGraph() { return PrepareKnownGraph(QX_FUNC, 1); }
bool TSoundPlayer::PrepareMP3FilterGraph() { return PrepareKnownGraph(QX_FUNC, 2); }

bool TSoundPlayer::PrepareKnownGraph(const char* fn, int kind) {
  qx::Error err;
  // kind 1 selects the WAV source; any other value selects the MP3 source.
  playback_ = audio::Playback::Open(FFileName, kind == 1 ? audio::SourceKind::Wav : audio::SourceKind::Mp3, &err);
  if (playback_) return true;
  LogWarning("%s Failed opening %s: %s", fn, FFileName.c_str(), err.Message().c_str());
  // The failed attempt is released, clearing FLoaded, and the any-decoder attempt's result becomes
  // the load's result.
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
    LogError("%s Exit with 0, failed with error: %s (%s)", QX_FUNC,
             FErrorText.c_str(), err.Message().c_str());
    return false;
  }
  // FType 0 records that the file plays through the general decoder, even when WAV or MP3 was
  // asked for.
  FType = 0;
  return true;
}

void TSoundPlayer::ReleaseFilterGraph() {
  playback_.reset();
  FLoaded = false;
}

void TSoundPlayer::Reset() {
  // Stop runs while playback_ still exists, so the output is told to stop before it is destroyed.
  Stop();
  ReleaseFilterGraph();
  if (mp3Editor) {
    LogInfo("%s Deleting mp3Editor", QX_FUNC);
    mp3Editor.reset();
  }
  if (waveditor) {
    LogInfo("%s deleting waveditor", QX_FUNC);
    waveditor.reset();
  }
}

bool TSoundPlayer::Play() {
  if (!FLoaded) {
    FErrorCode = 2;
    FErrorText = "No file loaded in player";
    LogError("%s Exit with error: %s", QX_FUNC, FErrorText.c_str());
    return false;
  }
  // A first Play starts the output and a Play while paused resumes it; a Play while running only
  // returns true.
  if (!FPlaying) {
    Confirmed(playback_->Run(kStateWaitMs), QX_FUNC, "the start");
    FPlaying = true;
  } else if (FPaused) {
    Confirmed(playback_->Run(kStateWaitMs), QX_FUNC, "the start");
    FPaused = false;
  }
  return true;
}

void TSoundPlayer::Pause() {
  if (!FPlaying || !playback_) return;
  Confirmed(playback_->Pause(kStateWaitMs), QX_FUNC, "the pause");
  FPaused = true;
}

void TSoundPlayer::Resume() {
  if (!FPaused || !playback_) return;
  Confirmed(playback_->Run(kStateWaitMs), QX_FUNC, "the start");
  FPaused = false;
}

void TSoundPlayer::Stop() {
  if (!FPlaying) return;
  if (playback_) Confirmed(playback_->Stop(kStateWaitMs), QX_FUNC, "the stop");
  FPlaying = false;
  FPaused = false;
}

bool TSoundPlayer::IsPlaying() {
  if (!FPlaying) return false;
  // Any state other than Stopped counts as playing, a pause included.
  if (playback_ && playback_->State() != audio::PlayState::Stopped) return true;
  qx::Error err;
  if (playback_ && playback_->Failed(&err) && FErrorCode != 1) {
    // The sound server went away: the play ends with an error.
    FErrorCode = 1;
    FErrorText = "Unable to play file \"" + FFileName + "\"";
    LogError("%s Playback ended with error: %s", QX_FUNC, err.Message().c_str());
  }
  // Either way the flags are cleared, so later polls return false at once and a later Play issues
  // Run again.
  FPlaying = false;
  FPaused = false;
  return false;
}

int64_t TSoundPlayer::GetPosition() {
  if (!FLoaded || !FSeekingAllowed) {
    LogError("%s Exit with 0, (!FLoaded || !FSeekingAllowed)", QX_FUNC);
    return 0;
  }
  // FLoaded is set only after a playback opened and is cleared together with it, so playback_ is
  // non-null here.
  return playback_->PositionMs();
}

int64_t TSoundPlayer::GetDuration() {
  if (!FLoaded || !FSeekingAllowed) {
    LogError("%s Exit with 0, (!FLoaded || !FSeekingAllowed)", QX_FUNC);
    return 0;
  }
  return playback_->DurationMs();
}

void TSoundPlayer::SetPosition(int64_t ms) {
  if (!FLoaded || !FSeekingAllowed) {
    LogError("%s Exit, (!FLoaded || !FSeekingAllowed)", QX_FUNC);
    return;
  }
  // Only a running playback is paused around the seek and restarted after; a paused one stays
  // paused at the new position.
  bool running = FPlaying && !FPaused;
  if (running) Confirmed(playback_->Pause(kStateWaitMs), QX_FUNC, "the pause");
  Confirmed(playback_->SetPositionMs(ms, kStateWaitMs), QX_FUNC, "the new position");
  if (running) Confirmed(playback_->Run(kStateWaitMs), QX_FUNC, "the start");
}

void TSoundPlayer::SetStopPosition(int64_t ms) {
  if (!FLoaded || !FSeekingAllowed) {
    LogError("%s Exit, (!FLoaded || !FSeekingAllowed)", QX_FUNC);
    return;
  }
  Confirmed(playback_->SetStopPositionMs(ms, kStateWaitMs), QX_FUNC, "the stop position");
}

void TSoundPlayer::SetVolume(int percent) {
  if (!FLoaded || !playback_) {
    LogInfo("%s Exit, (!FLoaded || !pBasicAudio)", QX_FUNC);
    return;
  }
  // 100 percent gives 0, 50 gives -5000 and 0 gives -10000; out-of-range input is clamped first,
  // so 150 acts as 100.
  playback_->SetVolume(std::clamp(percent, 0, 100) * 100 - 10000);
}

}  // namespace qx::sound
