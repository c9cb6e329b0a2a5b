// The movie's sound tracks as the user edits them: recording a track while
// the movie plays, adding, replacing and deleting a sound, the track list
// and writing a track to a file.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <set>

#include "diagnostics/log.h"
#include "editor/document/mkplayer.h"
#include "engine/frames/edit_bracket.h"
#include "engine/frames/zoframemanager.h"
#include "engine/sound/soundplayer.h"
#include "platform/common/files.h"
#include "platform/common/paths.h"
#include "platform/common/text.h"
#include "platform/ui/ui.h"

namespace qx::editor {

using namespace qx::engine;
using qx::sound::TSoundPlayer;

namespace {

// Track number of the main track. GetSoundUniqueId never returns less than 1, so added tracks
// never share this number.
constexpr int32_t kMainTrack = 0;

// 1 WAV, 2 MP3, 0 anything else, by the file's extension.
int32_t FormatOfFile(const std::string& file) {
  // The comparison ignores case, so "TAKE.WAV" gives 1 and "take.Mp3" gives 2. A file with no
  // extension, or any other one, gives 0, which StartRecording and AddSoundFile treat as neither
  // WAV nor MP3.
  const std::string ext = qx::paths::Extension(file);
  if (EqualsNoCase(ext, ".wav")) return 1;
  if (EqualsNoCase(ext, ".mp3")) return 2;
  return 0;
}

// Copies a file, replacing any file already at the target, and logs and returns false when the
// copy fails. Callers remove a partly written target themselves.
[[nodiscard]] bool CopyFileOver(const std::string& from, const std::string& to) {
  std::error_code ec;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) {
    LogError("%s %s to %s failed: %s", QX_FUNC, from.c_str(), to.c_str(), ec.message().c_str());
    return false;
  }
  // A copy of a read-only file must still be cut and deleted.
  ::chmod(to.c_str(), 0600);
  return true;
}

// Size in bytes, or 0 when the file cannot be stat'ed. A missing file therefore counts as empty in
// the track list.
int64_t FileSizeOf(const std::string& file) {
  struct stat st;
  return ::stat(file.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

}  // namespace

// ---------------------------------------------------------------- recording

void MkPlayer::RerecordMainSound(ZoPlayer::FrameCallback callback) {
  // Refuses while the document or its player is playing. Recording runs the player, so a second
  // play would overlap the first.
  LogInfo("%s", QX_FUNC);
  if (!Player) return;
  if (fPlaying || Player->IsPlaying()) {
    qx::ui::MessageBox("Already in play", "_DEBUG", qx::ui::Icon::Error);
    return;
  }
  // The old main track goes only once the new recording has loaded
  // (FinishRecording), so a failed recording costs nothing.
  StartRecording(true, std::move(callback));
}

// Same guard as RerecordMainSound. The recording becomes a new track with its own number instead
// of replacing track 0.
void MkPlayer::RecordNewSound(ZoPlayer::FrameCallback callback) {
  LogInfo("%s", QX_FUNC);
  if (!Player) return;
  if (fPlaying || Player->IsPlaying()) {
    qx::ui::MessageBox("Already in play", "_DEBUG", qx::ui::Icon::Error);
    return;
  }
  StartRecording(false, std::move(callback));
}

// Starts the player and, for WAV or MP3 compression only, a capture into a temp file. The start
// frame and main-track choice are kept for FinishRecording, which must be called after the play
// ends to turn the file into a track. The recorder is made on first use and reset by
// FinishRecording.
void MkPlayer::StartRecording(bool mainTrack, ZoPlayer::FrameCallback callback) {
  if (!SoundRecorder) SoundRecorder = std::make_unique<qx::sound::TSoundRecorder>();
  nRecordStartFrame = nCurrentFrame.load();
  fRecordMainTrack = mainTrack;
  if (nSoundCompressFormat == 1 || nSoundCompressFormat == 2) {
    // The record carries only the extension as its name. It is used just to make the temp file's
    // name and is never inserted.
    ActionRecord named(kSound, act::Sound::kSize);
    named.SetString(act::Sound::Name, nSoundCompressFormat == 1 ? ".wav" : ".mp3");
    RecordFileName = MakeActionTempFileName(&named);
    fRecordSound = !RecordFileName.empty();
    // The capture starts before the player thread: opening it may take a
    // while, and the player counts its frames from its own start, so a
    // capture opened at the first frame would begin late against the
    // pictures. What it records before the first frame is the thread's
    // start, a few milliseconds.
    if (fRecordSound) (void)StartRecorder();  // logs its own failure; FinishRecording drops an empty file
  }
  // Set before StartPlay, so the play guards in RerecordMainSound and RecordNewSound already see a
  // play in progress.
  fPlaying = true;
  Player->StartPlay(nCurrentFrame.load(), std::move(callback));
}

// Reads nSoundFormat, nSoundCodecId and fOnTheFlyEncoding as they stand now, so
// SetSoundRecorderOptions takes effect at the next recording. Returns false, with the recorder's
// error text logged, when the capture cannot start.
bool MkPlayer::StartRecorder() {
  SoundRecorder->Format = nSoundFormat;
  const bool ok = nSoundCompressFormat == 2
                      ? SoundRecorder->StartRecordingAsMP3File(RecordFileName, nSoundCodecId, !fOnTheFlyEncoding)
                      : SoundRecorder->StartRecordingAsWaveFile(RecordFileName);
  if (!ok) LogError("%s recording not started: %s", QX_FUNC, SoundRecorder->GetErrorText().c_str());
  return ok;
}

// Turns a finished capture into a sound track at nRecordStartFrame. `fn` names the caller in the
// log. The file is test-loaded first. An empty or unloadable capture is deleted, and the old main
// track stays untouched. nSoundCompressFormat is read again here, so it is read at both ends of a
// recording.
void MkPlayer::FinishRecording(const char* fn) {
  SoundRecorder.reset();  // stops a recorder that is still running
  if (!fRecordSound) return;
  fRecordSound = false;
  const std::string file = RecordFileName;
  RecordFileName.clear();
  auto player = std::unique_ptr<TSoundPlayer, SoundPlayerDeleter>(new TSoundPlayer);
  if (!Player || !player->LoadFile(file, nSoundCompressFormat) || player->GetDuration() <= 0) {
    // Nothing usable was recorded: the file is not kept either.
    LogInfo("%s recording %s not loaded, dropped", fn, file.c_str());
    ::unlink(file.c_str());
    return;
  }
  // Everything from deleting the old main track to inserting the new record happens inside one
  // edit bracket on the frame manager.
  ZoFrameManager* fm = Player->GetFrameManager();
  ZoEditBracket hold(*fm);
  if (fRecordMainTrack) DeleteTrack(kMainTrack);
  // The start frame can disappear when deleting the old main track changes the frames. In that
  // case the recording is dropped.
  const int32_t frame = nRecordStartFrame;
  if (!fm->GetFrame(frame)) {
    ::unlink(file.c_str());
    return;
  }
  // Main recordings reuse track 0. Others get the next free number.
  auto rec = std::make_unique<ActionRecord>(kSound, act::Sound::kSize);
  rec->Set(act::Sound::Track, fRecordMainTrack ? kMainTrack : GetSoundUniqueId());
  rec->Set(act::Sound::Format, nSoundCompressFormat);
  rec->Set(act::Sound::Volume, 100);
  rec->Set(act::Sound::Loop, 0);
  rec->SetString(act::Sound::Name, (fRecordMainTrack ? "maintrack" : "soundtrack") + qx::paths::Extension(file));
  // The loaded duration becomes the record's Length, which AddSoundRecord uses as the player's
  // stop position (StartOffset + Length).
  rec->Set(act::Sound::Length, static_cast<int32_t>(player->GetDuration()));
  if (!AddSoundRecord(frame, std::move(rec), file, std::move(player))) ::unlink(file.c_str());
}

// Inserts `rec` into `frame`, registers `file` as a movie temp file and attaches `player` to the
// new sound entry. Returns the inserted record, or nullptr when InsertAction fails. In that case
// the file is not registered, and the caller still owns it and deletes it. The frame must exist.
ActionRecord* MkPlayer::AddSoundRecord(int32_t frame, std::unique_ptr<ActionRecord> rec, const std::string& file,
                                       std::unique_ptr<TSoundPlayer, SoundPlayerDeleter> player) {
  ZoFrameManager* fm = Player->GetFrameManager();
  ZoMovie* movie = Player->GetMovie();
  ZoEditBracket hold(*fm);
  // A sound can only sit in a real frame, so a dummy frame becomes a keyframe first.
  if (fm->GetFrame(frame)->IsDummy()) fm->InsertKeyframe(frame);
  const ZOFRAME_INFO* fi = fm->GetFrame(frame);
  // Frame 0 takes the sound just before its last action. Any other frame takes it as its first
  // action.
  const int32_t pos = frame == 0 ? fi->nEndAction - 1 : fi->nFirstAction;
  ActionRecord* added = fm->InsertAction(frame, std::move(rec), pos);
  if (!added) return nullptr;
  fModified = true;
  fm->GetFrame(frame)->nFlags |= FRAME_NEW_SOUND;
  // The new record's index in the whole movie, found by searching back from the last action.
  const int32_t index = movie->FindActionBackwards(movie->Count() - 1, added);
  // The movie's externals list owns the temp file. The sound entry keeps only a plain pointer to
  // it.
  auto ext = std::make_unique<ExternalTempFile>(kSound, index);
  ext->fileName = file;
  ::chmod(file.c_str(), 0600);
  auto entry = std::make_unique<ExtSoundFile>(index);
  entry->file = ext.get();
  entry->frame = frame;
  movie->externals().push_back(std::move(ext));
  player->SetVolume(added->Get(act::Sound::Volume));
  // The player stops at StartOffset + Length. For a new record StartOffset is whatever the record
  // holds by default.
  player->SetStopPosition(int64_t{added->Get(act::Sound::StartOffset)} + added->Get(act::Sound::Length));
  entry->player = std::move(player);
  movie->AddSound(std::move(entry), added);
  return added;
}

// ---------------------------------------------------------------- add, replace, delete

int32_t MkPlayer::FindTrackStart(int32_t frame) {
  // Returns the action index of the first sound in `frame` whose track has no sound entry at a
  // lower action index, meaning a track starts here. Returns -1 when there is none. For example,
  // if track 3 has pieces at actions 10 and 40, the frame holding action 10 returns 10 and the
  // frame holding only 40 returns -1.
  if (!Player) return -1;
  const ZOFRAME_INFO* fi = Player->GetFrameManager()->GetFrame(frame);
  if (!fi || fi->IsDummy()) return -1;
  ZoMovie* movie = Player->GetMovie();
  for (int32_t a = fi->nFirstAction; a < fi->nEndAction; ++a) {
    const ActionRecord* rec = movie->GetAction(a);
    if (!rec || rec->Type() != kSound) continue;
    const int32_t track = rec->Get(act::Sound::Track);
    bool earlier = false;
    for (auto& s : movie->sounds()) {
      const ActionRecord* other = movie->GetAction(s->actionIndex);
      if (s->actionIndex < a && other && other->Type() == kSound && other->Get(act::Sound::Track) == track)
        earlier = true;
    }
    if (!earlier) return a;
  }
  return -1;
}

// Deletes every piece of `track`, one at a time, rescanning the sound list after each deletion
// because deleting changes the list and the action indices. FRAME_NEW_SOUND is cleared from a
// piece's frame once no track starts there. A failed deletion ends the loop so the same piece is
// not found forever.
void MkPlayer::DeleteTrack(int32_t track) {
  ZoFrameManager* fm = Player->GetFrameManager();
  ZoMovie* movie = Player->GetMovie();
  ZoEditBracket hold(*fm);
  for (;;) {
    int32_t index = -1;
    for (auto& s : movie->sounds()) {
      const ActionRecord* rec = movie->GetAction(s->actionIndex);
      if (rec && rec->Type() == kSound && rec->Get(act::Sound::Track) == track) {
        index = s->actionIndex;
        break;
      }
    }
    if (index < 0) return;
    const int32_t frame = fm->FindActionFrame(index, 0);
    if (frame < 0 || !DeleteAction(frame, index, true, true)) {
      LogError("%s cannot delete record %d", QX_FUNC, index);
      return;
    }
    if (FindTrackStart(frame) < 0) fm->GetFrame(frame)->nFlags &= static_cast<uint8_t>(~FRAME_NEW_SOUND);
  }
}

// Adds `chosen` at `frame` as a new track, playing from a private copy. `beforeInsert` runs inside
// the edit bracket, after the copy exists and before the track number is picked. EditSound uses it
// to delete the old track, so a failed copy leaves the old track in place. Returns false, after
// telling the user or deleting the copy, when nothing was added.
bool MkPlayer::AddSoundFile(int32_t frame, const std::string& chosen, bool loop, int32_t format,
                            const std::function<void()>& beforeInsert) {
  ZoFrameManager* fm = Player->GetFrameManager();
  auto rec = std::make_unique<ActionRecord>(kSound, act::Sound::kSize);
  rec->Set(act::Sound::Format, format);
  rec->Set(act::Sound::Volume, 100);
  rec->SetString(act::Sound::Name, chosen);
  rec->Set(act::Sound::Loop, loop ? 1 : 0);
  // The movie plays its own copy; the chosen file is never changed.
  const std::string copy = MakeActionTempFileName(rec.get());
  if (copy.empty() || !CopyFileOver(chosen, copy)) {
    if (!copy.empty()) ::unlink(copy.c_str());
    qx::ui::MessageBox("Unable to open sound file", "Open Sound", qx::ui::Icon::Warning);
    return false;
  }
  auto player = std::unique_ptr<TSoundPlayer, SoundPlayerDeleter>(new TSoundPlayer);
  (void)player->LoadFile(copy, format);  // logged there; the track stays silent
  ZoEditBracket hold(*fm);
  if (beforeInsert) beforeInsert();
  // Picked after beforeInsert, so a track deleted there no longer counts toward the highest
  // number.
  rec->Set(act::Sound::Track, GetSoundUniqueId());
  // The time left from `frame` to the movie's end. For example, 100 frames, frame 40 and 50 ms per
  // frame give 60 * 50 = 3000. A frame past the end gives a negative value, stored as 0.
  const int64_t length = int64_t{GetNumFrames() - frame} * Player->GetMsPerFrame();
  rec->Set(act::Sound::Length, static_cast<int32_t>(std::max<int64_t>(length, 0)));
  // A non-looping WAV or MP3 longer than the time left is cut at that point, so it ends with the
  // movie.
  if (!loop && (format == 1 || format == 2) && length < player->GetDuration())
    (void)player->DeleteSample(length, -1);  // logged there; the track then plays past the end
  if (!AddSoundRecord(frame, std::move(rec), copy, std::move(player))) {
    ::unlink(copy.c_str());
    return false;
  }
  return true;
}

namespace {

// Loads the chosen file to see that it plays; shows why when it does not.
[[nodiscard]] bool TryLoad(const std::string& file, int32_t format) {
  // A file that loads but reports a nonzero error code is refused too. The player's own error text
  // is shown when there is one.
  TSoundPlayer test;
  const bool loaded = test.LoadFile(file, format);
  if (loaded && test.GetErrorCode() == 0) return true;
  qx::ui::MessageBox(loaded && !test.GetErrorText().empty() ? test.GetErrorText() : "Unable to open sound file",
                     "Open Sound", qx::ui::Icon::Warning);
  return false;
}

}  // namespace

// Only a frame where no track starts yet takes a new sound. Editing an existing one goes through
// EditSound.
void MkPlayer::InsertSound(int32_t frame) {
  if (!Player || !GetFrame(frame)) return;
  if (FrameHasFlags(frame, FRAME_NEW_SOUND)) {
    LogInfo("%s Exit, frame doesn't have sound", QX_FUNC);
    return;
  }
  // The host is told a modal dialog is open for the whole time the dialog and the insertion run,
  // and told again when it closes on every path.
  editHost_->SetModalOpen(true);
  SoundFormValues v;
  v.loop = false;
  v.loopEnabled = true;
  if (SoundUi && SoundUi->RunSoundDialog(v)) {
    const std::string chosen = v.fileText;
    const int32_t format = FormatOfFile(chosen);
    // AddSoundFile tells the user why a file was not added.
    if (TryLoad(chosen, format)) (void)AddSoundFile(frame, chosen, v.loop, format, {});
  }
  editHost_->SetModalOpen(false);
}

// Edits the track that starts at `frame`. In edit mode the loop box is shown but disabled. With
// the same file, only the loop flag changes. With another file, the track is replaced by a new one
// with a new number, made by AddSoundFile.
void MkPlayer::EditSound(int32_t frame) {
  if (!Player) return;
  if (!FrameHasFlags(frame, FRAME_NEW_SOUND)) {
    LogInfo("%s Exit, frame doesn't have sound", QX_FUNC);
    return;
  }
  editHost_->SetModalOpen(true);
  const int32_t index = FindTrackStart(frame);
  // The frame's flag can be set while FindTrackStart finds no start, and that is handled here as
  // no sound.
  ActionRecord* rec = index >= 0 ? GetAction(index) : nullptr;
  if (!rec) {
    LogError("%s Exit, sf = NULL", QX_FUNC);
    editHost_->SetModalOpen(false);
    return;
  }
  ZoMovie* movie = Player->GetMovie();
  const ExtSoundFile* entry = movie->SoundEntryOf(rec);
  SoundFormValues v;
  v.soundFileName = rec->GetString(act::Sound::Name);
  v.fileText = qx::paths::BaseName(v.soundFileName);
  v.storedCopy = entry && entry->file ? entry->file->fileName : std::string();
  v.loop = rec->Get(act::Sound::Loop) != 0;
  v.loopEnabled = false;
  v.editMode = true;
  if (SoundUi && SoundUi->RunSoundDialog(v)) {
    const int32_t format = FormatOfFile(v.soundFileName);
    // A new file must load before anything changes. An unchanged file skips the test.
    if (!v.fileChanged || TryLoad(v.soundFileName, format)) {
      fModified = true;
      rec->Set(act::Sound::Loop, v.loop ? 1 : 0);
      if (v.fileChanged) {
        const int32_t track = rec->Get(act::Sound::Track);
        // The old track goes once the new file's copy is made.
        // Tells the user itself why the file was not added.
        (void)AddSoundFile(frame, v.soundFileName, v.loop, format, [this, track] { DeleteTrack(track); });
      }
    }
  }
  editHost_->SetModalOpen(false);
}

// Deletes every piece of the track starting at `frame`, after the user confirms with Yes.
void MkPlayer::DeleteSound(int32_t frame) {
  if (!Player) return;
  const int32_t index = FindTrackStart(frame);
  const ActionRecord* rec = index >= 0 ? GetAction(index) : nullptr;
  if (!rec) {
    LogError("%s Exit, sf = NULL", QX_FUNC);
    return;
  }
  if (qx::ui::MessageBox("Do you really want to delete this sound?", "Delete Sound", qx::ui::Icon::Question,
                         qx::ui::Buttons::YesNo) != qx::ui::Answer::Yes)
    return;
  fModified = true;
  DeleteTrack(rec->Get(act::Sound::Track));
  // Looked up again after DeleteTrack, since deleting can change the frame. The flag stays if
  // another track still starts here.
  ZOFRAME_INFO* fi = Player->GetFrameManager()->GetFrame(frame);
  if (fi && FindTrackStart(frame) < 0) fi->nFlags &= static_cast<uint8_t>(~FRAME_NEW_SOUND);
}

// ---------------------------------------------------------------- the track list

std::vector<SoundTrackRow> MkPlayer::FillSoundTracksForm() {
  // One row per track, built by taking the track of the first remaining sound entry and removing
  // all its entries from `left`. For example, pieces of track 2 at frames 30 and 80 give frame 30,
  // the smallest start offset, the summed Length, and the size of each distinct file counted once.
  std::vector<SoundTrackRow> rows;
  if (!Player) return rows;
  ZoMovie* movie = Player->GetMovie();
  ZoFrameManager* fm = Player->GetFrameManager();
  std::vector<ExtSoundFile*> left;
  for (auto& s : movie->sounds())
    if (const ActionRecord* r = movie->GetAction(s->actionIndex); r && r->Type() == kSound) left.push_back(s.get());
  // Entries whose action is not a sound record were left out above, so every remaining action
  // exists and is a sound.
  while (!left.empty()) {
    const int32_t track = movie->GetAction(left.front()->actionIndex)->Get(act::Sound::Track);
    SoundTrackRow row;
    row.track = track;
    row.frame = -1;
    row.startPos = -1;
    std::set<const ExternalTempFile*> counted;  // a file shared by pieces counts once
    int64_t size = 0;
    for (auto it = left.begin(); it != left.end();) {
      ExtSoundFile* s = *it;
      const ActionRecord* r = movie->GetAction(s->actionIndex);
      if (r->Get(act::Sound::Track) != track) {
        ++it;
        continue;
      }
      const int32_t f = fm->FindActionFrame(s->actionIndex, 0);
      if (f >= 0 && (row.frame < 0 || f < row.frame)) row.frame = f;
      if (s->file && counted.insert(s->file).second) size += FileSizeOf(s->file->fileName);
      row.length += r->Get(act::Sound::Length);
      const int64_t offset = r->Get(act::Sound::StartOffset);
      if (row.startPos < 0 || offset < row.startPos) row.startPos = offset;
      // Name, mute and volume come from the last piece of the track visited.
      row.name = qx::paths::BaseName(r->GetString(act::Sound::Name));
      row.mute = r->Get(act::Sound::Muted) != 0;
      row.volume = std::to_string(r->Get(act::Sound::Volume));
      it = left.erase(it);
    }
    // A track whose pieces all fail FindActionFrame gets frame 0.
    row.frame = std::max(row.frame, 0);
    row.sizeKb = size / 1024;
    // Rows stay ordered by frame. A row is placed after rows with the same frame, so ties keep the
    // order of discovery.
    auto at = std::find_if(rows.begin(), rows.end(), [&](const SoundTrackRow& o) { return o.frame > row.frame; });
    rows.insert(at, row);
  }
  return rows;
}

// Applies the edited list. Tracks that no longer have a row are deleted, and each listed track
// gets the row's mute and volume on every piece and its player. The tracks to delete are collected
// first because DeleteTrack changes the sound list being scanned.
void MkPlayer::UpdateSoundTracks(const std::vector<SoundTrackRow>& rows) {
  if (!Player) return;
  ZoMovie* movie = Player->GetMovie();
  ZoFrameManager* fm = Player->GetFrameManager();
  ZoEditBracket hold(*fm);
  auto hasRow = [&](int32_t track) {
    return std::any_of(rows.begin(), rows.end(), [track](const SoundTrackRow& r) { return r.track == track; });
  };
  std::set<int32_t> gone;
  for (auto& s : movie->sounds())
    if (const ActionRecord* r = movie->GetAction(s->actionIndex); r && r->Type() == kSound)
      if (!hasRow(r->Get(act::Sound::Track))) gone.insert(r->Get(act::Sound::Track));
  for (int32_t track : gone) DeleteTrack(track);
  for (const SoundTrackRow& row : rows) {
    for (auto& s : movie->sounds()) {
      ActionRecord* r = movie->GetAction(s->actionIndex);
      if (!r || r->Type() != kSound || r->Get(act::Sound::Track) != row.track) continue;
      int32_t volume = r->Get(act::Sound::Volume);
      // An empty volume keeps each piece's own volume. Text that does not start with a number
      // keeps it too. "150" becomes 100, "-5" becomes 0, and "40x" reads as 40 because from_chars
      // stops at the first non-digit.
      if (!row.volume.empty()) {
        int v = 0;
        const auto res = std::from_chars(row.volume.data(), row.volume.data() + row.volume.size(), v);
        if (res.ec == std::errc()) volume = std::clamp(v, 0, 100);
      }
      const uint8_t mute = row.mute ? 1 : 0;
      // The document is marked modified only when a value really changes, although both are
      // written back anyway.
      if (mute != r->Get(act::Sound::Muted) || volume != r->Get(act::Sound::Volume)) fModified = true;
      r->Set(act::Sound::Muted, mute);
      r->Set(act::Sound::Volume, volume);
      if (s->player) s->player->SetVolume(volume);
    }
  }
}

// One more than the highest track number in use, and at least 1. Tracks 0, 2 and 5 give 6; no
// sounds give 1.
int32_t MkPlayer::GetSoundUniqueId() {
  int32_t highest = 0;
  if (Player) {
    ZoMovie* movie = Player->GetMovie();
    for (auto& s : movie->sounds())
      if (const ActionRecord* r = movie->GetAction(s->actionIndex); r && r->Type() == kSound)
        highest = std::max(highest, r->Get(act::Sound::Track));
  }
  return std::max(highest + 1, 1);
}

// Looks only at frame 0's actions for a sound on track 0.
bool MkPlayer::MainSoundTrackExists() {
  const ZOFRAME_INFO* fi = GetFrame(0);
  if (!fi) {
    LogError("%s Exit, frame_info=NULL", QX_FUNC);
    return false;
  }
  for (int32_t a = fi->nFirstAction; a < fi->nEndAction; ++a)
    if (const ActionRecord* r = GetAction(a); r && r->Type() == kSound && r->Get(act::Sound::Track) == kMainTrack)
      return true;
  return false;
}

// Writes `track`'s sound to `fileName`. Each distinct temp file is taken once, in action-index
// order. A single file is copied, and several are joined by the sound player. Returns false when
// the track has no file or the copy fails.
bool MkPlayer::SaveSoundToFile(int32_t track, const std::string& fileName) {
  if (!Player) return false;
  ZoMovie* movie = Player->GetMovie();
  std::vector<std::pair<int32_t, std::string>> files;  // by the action index that brings each
  std::set<const ExternalTempFile*> seen;
  for (auto& s : movie->sounds()) {
    const ActionRecord* r = movie->GetAction(s->actionIndex);
    if (!r || r->Type() != kSound || r->Get(act::Sound::Track) != track || !s->file) continue;
    if (!seen.insert(s->file).second) continue;
    files.emplace_back(s->actionIndex, s->file->fileName);
  }
  if (files.empty()) return false;
  std::stable_sort(files.begin(), files.end(), [](auto& a, auto& b) { return a.first < b.first; });
  if (files.size() == 1) {
    // The user's own file: made as any other saved file is (the umask's
    // mode, or the mode of the file it replaces), whole or not at all.
    if (qx::Error err; !qx::CopyFileReplacing(files[0].second, fileName, &err)) {
      LogError("%s %s: %s", QX_FUNC, fileName.c_str(), err.Message().c_str());
      return false;
    }
    return true;
  }
  std::vector<std::string> names;
  for (auto& f : files) names.push_back(f.second);
  return TSoundPlayer::JoinFiles(names, fileName);
}

// Kept for the next StartRecording. A recording already running keeps the settings it started
// with.
void MkPlayer::SetSoundRecorderOptions(int32_t format, int32_t compressFormat, bool onTheFly, int32_t codecId) {
  nSoundFormat = format;
  nSoundCompressFormat = compressFormat;
  fOnTheFlyEncoding = onTheFly;
  nSoundCodecId = codecId;
}

// Gives `entry` its own copy of its temp file when another sound entry shares the same file. A
// piece can then change its file without changing the others. Returns true when nothing was shared
// or the copy was made, and false on bad input or a failed copy. On success the entry's player
// reloads the copy and regains the record's stop position and volume.
bool MkPlayer::UnshareSoundFile(ExtSoundFile* entry, const ActionRecord* rec) {
  if (!Player || !entry || !entry->file || !rec) return false;
  ZoMovie* movie = Player->GetMovie();
  const bool shared = std::any_of(movie->sounds().begin(), movie->sounds().end(),
                                  [entry](auto& s) { return s.get() != entry && s->file == entry->file; });
  if (!shared) return true;
  const std::string copy = MakeActionTempFileName(rec);
  if (copy.empty() || !CopyFileOver(entry->file->fileName, copy)) {
    if (!copy.empty()) ::unlink(copy.c_str());
    return false;
  }
  auto file = std::make_unique<ExternalTempFile>(kSound, entry->actionIndex);
  file->fileName = copy;
  entry->file = file.get();
  movie->externals().push_back(std::move(file));
  if (entry->player) {
    (void)entry->player->LoadFile(copy, rec->Get(act::Sound::Format));  // logged there
    entry->player->SetStopPosition(int64_t{rec->Get(act::Sound::StartOffset)} + rec->Get(act::Sound::Length));
    entry->player->SetVolume(rec->Get(act::Sound::Volume));
  }
  LogInfo("%s %s", QX_FUNC, copy.c_str());
  return true;
}

}  // namespace qx::editor
