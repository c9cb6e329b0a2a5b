#pragma once
// One sound file loaded for playback (start, pause, resume, stop, position,
// stop position, duration, volume) with an error code and text for the
// caller, and the sound-file editing operations: cut, split, join, mix.
// A player is used on the thread that made it; playback itself runs on the
// output's own thread, and every wait for it has a deadline.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sound/soundmixitem.h"
#include "engine/sound/waveformat.h"

namespace qx::audio {
class Playback;
}

namespace qx::sound {

class MP3Encoder;
class TMP3Editor;
class TWaveEditor;

// How TSoundPlayer::MixFiles mixes.
struct MixOptions {
  int32_t maxlength = -1;           // ms; -1: no limit
  WaveFormat* waveformat = nullptr;  // the result's format, or null
  bool bUseBestFormat = true;
  bool bConvertToMP3 = false;
  int32_t codecid = 3;
  bool bExtendToLongest = false;
  bool bitReservoir = true;
  bool alignStart = false;
};

class TSoundPlayer {
 public:
  TSoundPlayer();
  ~TSoundPlayer();
  TSoundPlayer(const TSoundPlayer&) = delete;
  TSoundPlayer& operator=(const TSoundPlayer&) = delete;

  // type 1 WAV, 2 MP3, anything else: the file's own kind. A missing or
  // empty file fails before anything changes; otherwise the previous file
  // is released first.
  [[nodiscard]] bool LoadFile(const std::string& fileName, int type);
  void Reset();

  [[nodiscard]] bool Play();
  bool IsPlaying();
  void Stop();
  void Pause();
  void Resume();

  void SetPosition(int64_t ms);
  void SetStopPosition(int64_t ms);
  int64_t GetPosition();
  int64_t GetDuration();
  // Percent 0..100, as hundredths of a decibel: percent * 100 - 10000.
  void SetVolume(int percent);

  int GetErrorCode() const { return FErrorCode; }
  std::string GetErrorText() const { return FErrorText; }

  bool IsLoaded() const { return FLoaded; }
  int GetType() const { return FType; }
  const std::string& GetFileName() const { return FFileName; }
  // The playback of the loaded file (null when none).
  const audio::Playback* GetPlayback() const { return playback_.get(); }

  // Editing. Cuts [nPosition, nPosition + nLength) out of the loaded WAV or
  // MP3 file (nLength < 0: to the end).
  [[nodiscard]] bool DeleteSample(int64_t nPosition, int64_t nLength);
  // The loaded file keeps the part before nPosition, secondfilename the rest.
  [[nodiscard]] bool SplitFile(const std::string& secondfilename, int64_t nPosition);
  [[nodiscard]] static bool JoinFiles(const std::vector<std::string>& filenames, const std::string& output);
  // Mixes the items into a new file in the private temporary folder, named
  // through resultFile; the caller deletes it. An MP3 made without the bit
  // reservoir (see ConvertWaveToMP3) is always encoded here, never a copy
  // of a lone MP3 track; so is one with its start aligned (the encoder's
  // delay taken off, for players that skip nothing).
  [[nodiscard]] bool MixFiles(std::string* resultFile, const std::vector<SoundMixItem>& sounds, const MixOptions& options);

  // Conversions, written in engine/sound/soundconvert.cpp.
  [[nodiscard]] static bool ConvertMP3ToWave(const std::string& mp3file, const std::string& wavefile);
  // Any sound file the player plays (through the same decoders) as a
  // 16-bit PCM WAVE file at the file's own rate, one or two channels.
  [[nodiscard]] static bool ConvertAnyToWave(const std::string& soundfile, const std::string& wavefile);
  // Encodes a PCM WAVE file. The input file is never changed; a format the
  // encoder refuses is converted in a private temporary copy. The output is
  // written aside and renamed over `mp3file` only when complete.
  //
  // Without the bit reservoir no frame borrows bytes of the frames before it,
  // so every frame decodes on its own: what a stream cut into separately
  // handed blocks needs (SWF's stream sound).
  //
  // `alignStart`: the encoder's start delay is taken off the front (and as
  // much silence added at the end), so that a decoder that skips nothing (an
  // AVI player) gives every sample at its time in the WAVE file.
  [[nodiscard]] static bool ConvertWaveToMP3(const std::string& wavefile, const std::string& mp3file, int codecid,
                                             bool bitReservoir = true, bool alignStart = false);

 private:
  // ConvertWaveToMP3 with codec 3, the LAME library.
  [[nodiscard]] static bool ConvertWaveToMP3UsingLAMEDLL(const std::string& wavefile, const std::string& mp3file, bool bitReservoir,
                                                         bool alignStart);
  // The encoder of codec 1 or 2 for the file: when it refuses the file's
  // format, raised formats are tried in `copy` (a private temporary file).
  // `source` is the file to encode. Null when none is accepted.
  [[nodiscard]] static std::unique_ptr<MP3Encoder> PrepareWaveToMP3FilterGraph(const std::string& wavefile, int codecid,
                                                                 bool bitReservoir, std::string& copy,
                                                                 std::string& source);
  [[nodiscard]] bool PrepareWavFilterGraph();
  [[nodiscard]] bool PrepareMP3FilterGraph();
  // kind 1 WAV, 2 MP3; logged under `fn`.
  [[nodiscard]] bool PrepareKnownGraph(const char* fn, int kind);
  [[nodiscard]] bool PrepareUnknowFilterGraph();
  void ReleaseFilterGraph();
  [[nodiscard]] bool DeleteSampleWav(int64_t from, int64_t to);
  [[nodiscard]] bool DeleteSampleMP3(int64_t from, int64_t to);
  [[nodiscard]] bool SplitFileWav(const std::string& secondfilename, int64_t position);
  [[nodiscard]] bool SplitFileMP3(const std::string& secondfilename, int64_t position);

  bool FPlaying = false;
  bool FPaused = false;
  bool FLoaded = false;
  bool FSeekingAllowed = false;
  int FType = 0;
  std::string FFileName;
  int FErrorCode = 0;
  std::string FErrorText;
  std::unique_ptr<audio::Playback> playback_;
  std::unique_ptr<TMP3Editor> mp3Editor;
  std::unique_ptr<TWaveEditor> waveditor;
};

}  // namespace qx::sound
