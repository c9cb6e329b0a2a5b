#pragma once
// MkPlayer: the open document. The movie file the user opened, the working
// files made from it, the player that holds the loaded movie, the
// document's settings and its modified flag; the file commands (open, save,
// save as, compact and save, close), the sequence file, the sound files
// stored in the bdm data and the image-cache commands.
//
// Main thread only, except nCurrentFrame (ZoPlayerDocument), which the
// player thread writes while it plays.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "editor/document/mkedithost.h"
#include "engine/frames/zoframeinfo.h"
#include "editor/document/mkplayerhost.h"
#include "editor/document/mksoundhost.h"
#include "platform/gdi/image32.h"
#include "engine/playback/zoplayer.h"
#include "engine/sound/soundrecorder.h"
#include "platform/audio/playback.h"
#include "platform/common/error.h"
#include "platform/common/files.h"

namespace qx::editor {

class ExportDialogs;

class MkPlayer : public qx::engine::ZoPlayerDocument {
 public:
  // Both may be null (no window: tests, the unattended export).
  MkPlayer(MkPlayerHost* host, qx::engine::ZoPlayPanel* playPanel);
  ~MkPlayer() override;
  MkPlayer(const MkPlayer&) = delete;
  MkPlayer& operator=(const MkPlayer&) = delete;

  // ---- fields
  std::unique_ptr<qx::engine::ZoPlayer> Player;
  int32_t nScreenWidth = 0, nScreenHeight = 0;
  int64_t nFileSize = 0;
  float Scale = 1.0f;
  std::string FileName;     // the movie file as the user named it
  std::string BdmFileName;  // the bdm file the player works on
  std::string EditorFile;   // BdmFileName + ".tse"
  bool fExportOpen = false;
  bool fTempBdm = false;    // BdmFileName is a decompressed working copy
  bool fFromPackage = false;  // opened from a report package: saved only through Save As
  int32_t nFramesPerSec = 25;
  bool fModified = false;
  int32_t nPrepMetod = 1;
  bool fCached = false;
  // The MP3 encoders this machine has, looked for at the first call and
  // kept: the search opens FFmpeg's libraries, which showing a movie does
  // not need. Callers of the two fields below call it first.
  void FindMp3Encoders();
  bool fMp3Capture = false;  // an MP3 encoder was found
  std::vector<qx::sound::CodecEntry> Mp3Encoders;
  int32_t nSoundFormat = 0, nSoundCompressFormat = 0, nSoundCodecId = 3;
  bool fOnTheFlyEncoding = false;
  bool fRecordSound = false;
  std::string RecordFileName;
  int32_t nRecordStartFrame = 0;
  bool fRecordMainTrack = false;
  std::vector<std::string> UnpackedFiles;
  std::string PauseImageFile;
  int32_t nPauseImageX = 0, nPauseImageY = 0;
  bool fPlaying = false;

  // ---- export commands (mkplayer_export.cpp). The dialogs they show come
  // from ExportUi; false when the export failed (a cancel is no failure),
  // with the reason in *err when there is one.
  ExportDialogs* ExportUi = nullptr;
  [[nodiscard]] bool ExportAVI(Error* err = nullptr);
  [[nodiscard]] bool ExportSWF(Error* err = nullptr);
  // Whether the last export ended because the user cancelled it (a dialog
  // or the progress window).
  bool ExportWasCancelled() const { return fExportCancelled; }
  // The HTML page beside a Flash movie (its name with ".html").
  [[nodiscard]] bool CreateHTML(const std::string& swfFile, int32_t width, int32_t height);
  static const char* const kFlashDownload;
  static const char* const kFlashPlayerPage;

  // ---- commands
  void Reset();
  bool IsPlaying() const;
  void Pause(bool pause);
  // True when the window may go on (saved, not wanted, or nothing to save);
  // false on Cancel or when the save failed.
  [[nodiscard]] bool QuerySave();
  [[nodiscard]] bool OpenFile(const std::string& name, bool exportOpen);
  [[nodiscard]] bool SaveFile();
  [[nodiscard]] bool SaveFileAs();
  [[nodiscard]] bool CompactAndSaveFile(bool compact, bool showProgress);
  // File > Compact and Save: the same file-on-disk check as SaveFile, then
  // a compacting save.
  [[nodiscard]] bool CompactFile();
  // False when the user wanted the changes saved and the save failed: the
  // document then stays open.
  [[nodiscard]] bool CloseFile();
  [[nodiscard]] bool SaveSequence();
  [[nodiscard]] bool LoadSequence();
  void PrepareSequence();
  // True when a sound file was appended to the bdm data.
  [[nodiscard]] bool CopySoundFilesToBdm();
  void ExtractSoundFilesFromBdm();
  [[nodiscard]] bool CreateImagesCache();
  void DeleteImagesCache();
  // folder + "$$" + name, or folder + "$$" + n + name (n = 1, 2, ...) when
  // taken. The folder ends with "/".
  [[nodiscard]] static std::string MakeUniqueTempName(const std::string& folder, const std::string& fileName);

  // ==== edit commands (mkplayer_edit.cpp) ====
  // Where the edit dialogs come from (null: every dialog answers Cancel).
  void SetEditHost(MkEditHost* host) { editHost_ = host ? host : &noEditHost_; }
  gdi::Image32 PauseBitmap;  // the pause image drawn over a paused movie

  // Forwarders to the frame manager and the movie; each answers null, 0 or
  // nothing when no movie is open or the frame does not exist.
  qx::engine::ZOFRAME_INFO* GetFrame(int32_t frame);
  int32_t GetNumFrames();
  qx::engine::TPoint GetScreenSize() const { return {nScreenWidth, nScreenHeight}; }
  void CreateGroups();
  int32_t FindActionFrame(int32_t action);
  int32_t FindActionFrameAt(int32_t action, int32_t startFrame);
  int64_t GetActionTime(int32_t frame, int32_t n);
  int32_t GetActionIndex(int32_t frame, int32_t n);
  [[nodiscard]] bool GetActionRect(int32_t index, qx::engine::TRect& rect);
  qx::engine::ActionRecord* GetAction(int32_t index);
  qx::engine::ActionRecord* FindFrameAction(int32_t frame, int32_t type, int32_t* index = nullptr);
  int32_t GetTextDuration(int32_t frame);
  void ResetTextsTime(bool keep);
  int32_t FindTextBoxAt(int32_t frame, int32_t x, int32_t y);
  qx::engine::TRect GetClippingRect();
  int32_t FindTextOutNext(int32_t frame, const std::string& text);
  qx::engine::ActionRecord* GetMarkerAction(int32_t frame);
  qx::engine::ActionRecord* GetFrameTextBox(int32_t frame);
  const char* GetMarkerText(int32_t frame, int32_t* markerFrame = nullptr);
  std::string GetFrameKeysText(int32_t frame);
  void CalculateCallout(qx::engine::ActionRecord& text);
  void InsertKeyframe(int32_t frame);
  [[nodiscard]] qx::engine::ActionRecord* InsertAction(int32_t frame, std::unique_ptr<qx::engine::ActionRecord> record,
                                                       int32_t position);
  void RemoveText(int32_t frame, int32_t duration, int32_t id);
  const std::string& GetOriginalFileName() const { return FileName; }
  const std::string& GetDataFileName() const { return BdmFileName; }
  std::string GetActionFileName() const { return BdmFileName + ".tsc"; }
  [[nodiscard]] bool FrameHasFlags(int32_t frame, uint8_t mask);

  // Frame rate, method, view.
  void SetFramesPerSec(int32_t fps);
  void SetPrepMetod(int32_t method);
  void SetScale(float scale);
  void SetCurrentFrame(int32_t frame);

  // Pause image and the save-time steps.
  void SetBookmarks();
  void SetPauseGraphics();
  void LoadPauseImage(const std::string& fileName, bool store);
  const gdi::Image32* PauseGraphics(int& x, int& y) const override;

  // Markers and text boxes (their dialogs through the edit host).
  void InsertMarker(int32_t frame);
  void EditMarker(int32_t frame);
  void DeleteMarker(int32_t frame);
  void InsertText(int32_t frame, bool waitClick);
  void EditText(int32_t frame);
  void DeleteText(int32_t frame);
  [[nodiscard]] bool TextBoxesOutside(int32_t left, int32_t top, int32_t right, int32_t bottom);
  void MoveTextBoxesInside(int32_t left, int32_t top, int32_t right, int32_t bottom);
  void SetTextBoxRect(int32_t action, int32_t width, int32_t height, int32_t left, int32_t top);
  // A text box's display time in ms from the seconds typed (wait for a
  // click: one frame), whole frames of msPerFrame; and the seconds shown
  // for a display time, to the quarter second.
  [[nodiscard]] static int32_t TextDisplayTime(const std::string& seconds, bool waitClick, int32_t msPerFrame);
  static std::string TextTimeShown(int32_t durationMs);

  // Actions and frames; noConfirm: neither ask nor show failures.
  [[nodiscard]] bool DeleteAction(int32_t frame, int32_t action, bool force, bool noConfirm);
  void DeleteFrames(int32_t from, int32_t to, bool noConfirm);
  [[nodiscard]] bool InsertFrames(int32_t after, int32_t count, bool noConfirm);
  [[nodiscard]] bool InsertFrame(int32_t after, bool noConfirm);
  [[nodiscard]] bool SplitFrame(int32_t frame, int32_t splitPosition, bool noConfirm);
  void MergeFrames(int32_t from, int32_t to, bool noConfirm, bool keepFrames);

  // Clipping.
  void SetClippingRect(int32_t width, int32_t height, int32_t left, int32_t top);
  void ApplyClipping();

  // Sound tracks kept in step with deleted and inserted frames.
  void DeleteSampleFromSounds(int32_t first, int32_t count);
  void SplitSounds(int32_t after, int32_t count);
  // ==== end of edit commands ====

  // The movie file the player loaded (the unpacked one for a package).
  const std::string& MovieFile() const { return movieFile_; }
  // The document's own folder for a package's files ("" when none).
  const std::string& PackageFolder() const { return packageFolder_; }

  // ---- playing and the sound tracks' timing (mkplayer_sound.cpp)
  // Starts the player thread at nCurrentFrame; refused ("Already in play")
  // while a play runs.
  void Play(qx::engine::ZoPlayer::FrameCallback callback);
  // The per-frame step: starts the tracks that begin in the frame and
  // restarts looping tracks that reached their end.
  void PlayFrameSounds(int32_t frame);
  // Plays the Sound record at `actionIndex` from `pos` ms past its start
  // offset, unless it is muted or already playing.
  void StartSound(int32_t actionIndex, int64_t pos);
  void RestartLoopingSounds();
  // The time after which a looping track starts again: the rest of its
  // file after the start offset, else its playing length; 0 when unknown.
  [[nodiscard]] static int64_t LoopPeriod(int64_t fileDuration, int64_t startOffset, int64_t playingLength);
  void StartAllSounds() override;
  void PauseAllSounds() override;
  void ResumeAllSounds() override;
  void StopAllSounds() override;
  void PlayerCallbackStop() override;
  void PositionAllSounds() override;
  // The first sound heard, in movie time; any thread (see soundClocks_).
  int64_t SoundClockMs() const override;
  // ---- end of the sound timing block

  // ---- the Event List's rows (mkplayer_events.cpp)
  // One line describing record n of a frame; "" when there is none.
  std::string GetEventText(int32_t frame, int32_t n);
  // The description of one record (8-bit text, every field read within
  // the record).
  static std::string EventText(const qx::engine::ActionRecord& rec);
  // A movie time as minutes:seconds.milliseconds.
  static std::string ActionTimeText(int64_t ms);
  // Deletes the frame's records at the given action indexes (as listed
  // before any deletion), lowest first; records the movie keeps are
  // refused. Returns how many records left the list.
  [[nodiscard]] int32_t DeleteEventActions(int32_t frame, std::vector<int32_t> actions);
  // ---- end of the Event List block
  // ==== sound tracks (mkplayer_soundtracks.cpp) ====
  // Where the sound file dialog comes from (null: it answers Cancel).
  MkSoundHost* SoundUi = nullptr;
  std::unique_ptr<qx::sound::TSoundRecorder> SoundRecorder;
  // Play commands that record: the main track again (from the current
  // frame; the old main track stays until the new one has loaded), or a
  // new track.
  void RerecordMainSound(qx::engine::ZoPlayer::FrameCallback callback);
  void RecordNewSound(qx::engine::ZoPlayer::FrameCallback callback);
  void InsertSound(int32_t frame);
  void EditSound(int32_t frame);
  void DeleteSound(int32_t frame);
  // One row per track, ordered by frame.
  std::vector<SoundTrackRow> FillSoundTracksForm();
  // Applies the rows the user kept: tracks without a row are deleted,
  // mute and volume copied.
  void UpdateSoundTracks(const std::vector<SoundTrackRow>& rows);
  int32_t GetSoundUniqueId();
  [[nodiscard]] bool SaveSoundToFile(int32_t track, const std::string& fileName);
  [[nodiscard]] bool MainSoundTrackExists();
  void SetSoundRecorderOptions(int32_t format, int32_t compressFormat, bool onTheFly, int32_t codecId);
  // The Sound record that starts a track in the frame (its action index),
  // -1 when none.
  int32_t FindTrackStart(int32_t frame);
  // Gives the entry a file of its own when another piece plays the same
  // one, so a cut or split changes only this piece.
  [[nodiscard]] bool UnshareSoundFile(qx::engine::ExtSoundFile* entry, const qx::engine::ActionRecord* rec);
  // Deletes every record of the track (forced, without asking).
  void DeleteTrack(int32_t track);

 private:
  // Inserts count frames after `after` through insert and splits the sounds
  // that play across them; false when insert refused the place.
  [[nodiscard]] bool InsertFramesThrough(int32_t after, int32_t count,
                                         const std::function<bool(qx::engine::ZoFrameManager&)>& insert);
  void StartRecording(bool mainTrack, qx::engine::ZoPlayer::FrameCallback callback);
  [[nodiscard]] bool StartRecorder();
  // End of a recording play: the recorded file becomes a Sound record, or
  // is deleted when it does not load (logged under `fn`).
  void FinishRecording(const char* fn);
  // Inserts a Sound record into the frame with its file and player.
  [[nodiscard]] qx::engine::ActionRecord* AddSoundRecord(
      int32_t frame, std::unique_ptr<qx::engine::ActionRecord> rec, const std::string& file,
      std::unique_ptr<qx::sound::TSoundPlayer, qx::engine::SoundPlayerDeleter> player);
  // Adds a copy of `chosen` as a new track in the frame; beforeInsert runs
  // once the copy is made.
  [[nodiscard]] bool AddSoundFile(int32_t frame, const std::string& chosen, bool loop, int32_t format,
                    const std::function<void()>& beforeInsert);

 public:
  // ==== end of the sound tracks block ====

 private:
  // Unpacks a report package into a folder of its own, logging under `fn`
  // (the opening's name); false with the unpacked files already listed in
  // UnpackedFiles.
  // False when the package is refused (an entry would not fit or claims far
  // more than it holds); *why then says which and why.
  [[nodiscard]] bool UnpackPackage(const char* fn, const std::string& package, qx::Error* why);
  void DeleteUnpacked();
  // An export the user cancelled: true, as a cancel is no failure.
  [[nodiscard]] bool Cancelled() {
    fExportCancelled = true;
    return true;
  }
  bool fExportCancelled = false;
  // A player for every sound track, loaded with its unpacked file.
  void MakeSoundPlayers();
  [[nodiscard]] bool SaveInPlace();  // the save without compaction
  // "The movie could not be saved." and the reason under it; with
  // offerSaveAs_ set, the box also asks whether to save under another name
  // and the answer is kept in saveAsWanted_.
  void ShowSaveError(const qx::Error& err, const std::string& movie);
  bool offerSaveAs_ = false;
  bool saveAsWanted_ = false;
  // The movie file as this document last read or wrote it: a save compares
  // it with the file on disk before writing into it.
  qx::FileStamp stamp_;
  // The movie file no longer is what this document read or wrote (gone,
  // replaced, rewritten): only a whole save may write it. False when it
  // cannot be, and the user was told why.
  [[nodiscard]] bool CanWriteWhole(const char* fn);
  // The movie file against stamp_ before a save: the same file; gone (to be
  // written whole at its name); changed, and the user chose a whole save,
  // Save As or Cancel (kStop, also when no whole save can be written).
  enum class DiskCheck { kSame, kGone, kWhole, kSaveAs, kStop };
  DiskCheck CheckFileOnDisk(const char* fn);
  // The boxes for what the engine's last load or save went on past.
  static void ShowMovieWarnings(const qx::engine::ZoMovie& movie);
  // The timing pass of StartAllSounds (start) and PositionAllSounds, at a frame.
  void SoundTimingPass(bool start, int32_t frame);

  // The clocks of the sounds that play once (looping ones wrap), each with
  // the movie time of its position 0; made on the main thread at each
  // timing pass, read by the player thread between frames.
  mutable std::mutex soundClocksMu_;
  std::vector<std::pair<qx::audio::Playback::Clock, int64_t>> soundClocks_;

  MkEditHost noEditHost_;
  MkEditHost* editHost_ = &noEditHost_;
  MarkerValues markerPass_;  // the pause values the marker dialog last held
  MkPlayerHost* host_;
  MkPlayerHost noHost_;
  qx::engine::ZoPlayPanel* panel_;
  std::string movieFile_;
  std::string packageFolder_;
  bool mp3Searched_ = false;
};

}  // namespace qx::editor
