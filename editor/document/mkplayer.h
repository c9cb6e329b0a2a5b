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
#include <memory>
#include <string>
#include <vector>

#include "editor/document/mkplayerhost.h"
#include "engine/playback/zoplayer.h"
#include "engine/sound/soundrecorder.h"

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
  bool fMp3Capture = false;  // an MP3 encoder was found when the document was made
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
  // from ExportUi; false when the export failed (a cancel is no failure).
  ExportDialogs* ExportUi = nullptr;
  bool ExportAVI();
  bool ExportSWF();
  // The HTML page beside a Flash movie (its name with ".html").
  bool CreateHTML(const std::string& swfFile, int32_t width, int32_t height);
  static const char* const kFlashDownload;
  static const char* const kFlashPlayerPage;

  // ---- commands
  void Reset();
  bool IsPlaying() const;
  void Pause(bool pause);
  // True when the window may go on (saved, not wanted, or nothing to save);
  // false on Cancel or when the save failed.
  bool QuerySave();
  bool OpenFile(const std::string& name, bool exportOpen);
  bool SaveFile();
  bool SaveFileAs();
  bool CompactAndSaveFile(bool compact, bool showProgress);
  // False when the user wanted the changes saved and the save failed: the
  // document then stays open.
  bool CloseFile();
  bool SaveSequence();
  bool LoadSequence();
  void PrepareSequence();
  void CopySoundFilesToBdm();
  void ExtractSoundFilesFromBdm();
  bool CreateImagesCache();
  void DeleteImagesCache();
  // folder + "$$" + name, or folder + "$$" + n + name (n = 1, 2, ...) when
  // taken. The folder ends with "/".
  static std::string MakeUniqueTempName(const std::string& folder, const std::string& fileName);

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
  static int64_t LoopPeriod(int64_t fileDuration, int64_t startOffset, int64_t playingLength);
  void StartAllSounds() override;
  void PauseAllSounds() override;
  void ResumeAllSounds() override;
  void StopAllSounds() override;
  void PlayerCallbackStop() override;
  void PositionAllSounds() override;
  // ---- end of the sound timing block

 private:
  // Unpacks a report package into a folder of its own; false with the
  // unpacked files already listed in UnpackedFiles.
  bool UnpackPackage(const std::string& package);
  void DeleteUnpacked();
  // A player for every sound track, loaded with its unpacked file.
  void MakeSoundPlayers();
  bool SaveInPlace();  // the save without compaction
  void ShowSaveError(const std::string& reason);
  // The timing pass of StartAllSounds (start) and PositionAllSounds, at a frame.
  void SoundTimingPass(bool start, int32_t frame);

  MkPlayerHost* host_;
  MkPlayerHost noHost_;
  qx::engine::ZoPlayPanel* panel_;
  std::string movieFile_;
  std::string packageFolder_;
};

}  // namespace qx::editor
