// The editing operations of the sound player: cut, split, join and mix.
#include <stdlib.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "diagnostics/log.h"
#include "engine/sound/mp3editor.h"
#include "engine/sound/soundconvert.h"
#include "engine/sound/soundfile.h"
#include "engine/sound/soundplayer.h"
#include "engine/sound/waveeditor.h"
#include "platform/common/paths.h"

namespace qx::sound {

namespace {

bool SameName(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

bool HasExt(const std::string& name, const char* ext) { return SameName(paths::Extension(name), ext); }

// A new, empty file in the process's private temporary folder; "" (and a
// line saying why) when none could be made.
[[nodiscard]] std::string MakeTempFile(const char* ext) {
  qx::Error err;
  std::string name = MakePrivateTempFile(ext, &err);
  if (name.empty()) LogError("%s unable to create a temporary file: %s", QX_FUNC, err.Message().c_str());
  return name;
}

struct MixFile {
  std::string name;
  bool temp = false;
};

// The mix's working lists: the items still taking part and their files.
struct MixLists {
  std::vector<SoundMixItem> items;
  std::vector<MixFile> files;

  // Drops a file and every item naming it; a temporary file is deleted.
  void Drop(size_t i) {
    std::string name = files[i].name;
    if (files[i].temp) unlink(name.c_str());
    files.erase(files.begin() + static_cast<ptrdiff_t>(i));
    std::erase_if(items, [&](const SoundMixItem& s) { return SameName(s.name, name); });
  }
  // The file and its items now go by `to`.
  void Rename(size_t i, const std::string& to) {
    for (SoundMixItem& s : items)
      if (SameName(s.name, files[i].name)) s.name = to;
    files[i].name = to;
    files[i].temp = true;
  }
  ~MixLists() {
    for (const MixFile& f : files)
      if (f.temp) unlink(f.name.c_str());
  }
};

}  // namespace

bool TSoundPlayer::DeleteSample(int64_t nPosition, int64_t nLength) {
  if (!FLoaded) {
    LogError("%s Exit, !FLoaded", QX_FUNC);
    return false;
  }
  if (nLength == 0) {
    LogInfo("%s Exit, nLength = 0", QX_FUNC);
    return true;
  }
  int64_t duration = GetDuration();
  int64_t posfrom = std::max<int64_t>(0, nPosition);
  int64_t end = nLength < 0 ? duration : nPosition + nLength;
  int64_t posto = std::min(duration, std::max(posfrom, end));
  if (posfrom == posto) {
    LogInfo("%s Exit, posfrom == posto", QX_FUNC);
    return true;
  }
  bool result = false;
  if (FType == 1 || FType == 2) {
    Stop();
    ReleaseFilterGraph();
    result = FType == 1 ? DeleteSampleWav(posfrom, posto) : DeleteSampleMP3(posfrom, posto);
  }
  if (!FLoaded) (void)LoadFile(FFileName, FType);  // logs its own failure; the edit's result stands
  return result;
}

bool TSoundPlayer::DeleteSampleWav(int64_t from, int64_t to) {
  if (!waveditor) waveditor = std::make_unique<TWaveEditor>(FFileName);
  return waveditor->DeleteSample(from, to);
}

bool TSoundPlayer::DeleteSampleMP3(int64_t from, int64_t to) {
  if (!mp3Editor) mp3Editor = std::make_unique<TMP3Editor>(FFileName);
  return from >= 0 && mp3Editor->DeleteSample(static_cast<uint64_t>(from), to);
}

bool TSoundPlayer::SplitFile(const std::string& secondfilename, int64_t nPosition) {
  if (!FLoaded) {
    LogError("%s Exit, !FLoaded", QX_FUNC);
    return false;
  }
  if (nPosition <= 0 || nPosition >= GetDuration()) {
    LogError("%s Exit, (nPosition <= 0 || nPosition >= duration)", QX_FUNC);
    return false;
  }
  bool result = false;
  if (FType == 1 || FType == 2) {
    Stop();
    ReleaseFilterGraph();
    result = FType == 1 ? SplitFileWav(secondfilename, nPosition) : SplitFileMP3(secondfilename, nPosition);
  }
  if (!FLoaded) (void)LoadFile(FFileName, FType);  // logs its own failure; the edit's result stands
  return result;
}

bool TSoundPlayer::SplitFileWav(const std::string& secondfilename, int64_t position) {
  if (!waveditor) waveditor = std::make_unique<TWaveEditor>(FFileName);
  return waveditor->SplitFile(secondfilename, position);
}

bool TSoundPlayer::SplitFileMP3(const std::string& secondfilename, int64_t position) {
  if (!mp3Editor) mp3Editor = std::make_unique<TMP3Editor>(FFileName);
  return mp3Editor->SplitFile(secondfilename, position);
}

bool TSoundPlayer::JoinFiles(const std::vector<std::string>& filenames, const std::string& output) {
  if (filenames.empty()) {
    LogError("%s Exit with 0, filenames->Count == 0", QX_FUNC);
    return false;
  }
  std::string ext = paths::Extension(filenames[0]);
  if (!SameName(ext, ".mp3") && !SameName(ext, ".wav")) {
    LogError("%s Exit with 0, unsupported file extention", QX_FUNC);
    return false;
  }
  for (const std::string& f : filenames) {
    if (!SameName(paths::Extension(f), ext)) {
      LogError("%s Exit with 0, files have different extention", QX_FUNC);
      return false;
    }
  }
  if (SameName(ext, ".mp3")) return TMP3Editor::JoinFiles(filenames, output);
  return TWaveEditor::JoinFiles(filenames, output);
}

namespace {

// The items that start within the length, and their files, each once.
void TakeItems(const std::vector<SoundMixItem>& sounds, int32_t maxlength, MixLists& m) {
  // Every kind of file the player plays is mixed: what no decoder reads
  // goes at the conversions below.
  for (const SoundMixItem& s : sounds)
    if (maxlength == -1 || s.start < maxlength) m.items.push_back(s);
  for (const SoundMixItem& s : m.items)
    if (std::none_of(m.files.begin(), m.files.end(), [&](const MixFile& f) { return SameName(f.name, s.name); }))
      m.files.push_back({s.name, false});
}

// A lone MP3 track from the start, to be kept as MP3 with its bit
// reservoir and without alignment: copied and cut, not decoded.
bool OneMP3Mode(const MixLists& m, const MixOptions& o) {
  return m.items.size() == 1 && HasExt(m.items[0].name, ".mp3") && m.items[0].start == 0 && !o.waveformat &&
         o.bConvertToMP3 && o.bitReservoir && !o.alignStart;
}

// Each MP3 file decoded into a temporary WAVE file; one that will not
// decode leaves the mix.
void ConvertMP3sToWave(const char* fn, MixLists& m) {
  for (size_t i = 0; i < m.files.size();) {
    if (!HasExt(m.files[i].name, ".mp3")) {
      ++i;
      continue;
    }
    std::string tmp = MakeTempFile(".wav");
    if (!tmp.empty() && (TSoundPlayer::ConvertMP3ToWave(m.files[i].name, tmp) ||
                         TSoundPlayer::ConvertAnyToWave(m.files[i].name, tmp))) {
      m.Rename(i++, tmp);
      continue;
    }
    if (!tmp.empty()) unlink(tmp.c_str());
    LogWarning("%s Unable to convert file to wave, delete this file from both lists", fn);
    m.Drop(i);
  }
}

// Files the PCM conversion cannot read (floating-point or compressed
// WAVE, other kinds of file) are decoded as the player decodes them.
void DecodeWhatPcmCannotRead(const char* fn, MixLists& m) {
  for (size_t i = 0; i < m.files.size();) {
    WaveFormat f;
    if (TWaveEditor::GetFormat(m.files[i].name, &f) && f.channels >= 1 && f.channels <= 2 && f.samplesPerSec > 0 &&
        (f.bitsPerSample == 8 || f.bitsPerSample == 16 || f.bitsPerSample == 24 || f.bitsPerSample == 32)) {
      ++i;
      continue;
    }
    std::string tmp = MakeTempFile(".wav");
    if (!tmp.empty() && TSoundPlayer::ConvertAnyToWave(m.files[i].name, tmp)) {
      m.Rename(i++, tmp);
      continue;
    }
    if (!tmp.empty()) unlink(tmp.c_str());
    LogWarning("%s Unable to decode %s, delete this file from both lists", fn, m.files[i].name.c_str());
    m.Drop(i);
  }
}

// The format all files fit: the best or the least of each file's channels,
// rate and sample size. A file whose format cannot be read leaves the mix.
[[nodiscard]] std::optional<WaveFormat> CommonFormat(const char* fn, MixLists& m, bool best) {
  std::optional<WaveFormat> own;
  for (size_t i = 0; i < m.files.size();) {
    WaveFormat f;
    if (!TWaveEditor::GetFormat(m.files[i].name, &f)) {
      LogWarning("%s Failed getting format, guess this file incorrect, delete this file from both lists", fn);
      m.Drop(i);
      continue;
    }
    if (!own) {
      own = WaveFormat::Pcm(f.channels, f.samplesPerSec, f.bitsPerSample);
    } else {
      auto pick = [&](auto a, auto b) { return best ? std::max(a, b) : std::min(a, b); };
      *own = WaveFormat::Pcm(pick(own->channels, f.channels), pick(own->samplesPerSec, f.samplesPerSec),
                             pick(own->bitsPerSample, f.bitsPerSample));
    }
    ++i;
  }
  return own;
}

// The mix's format held to what the mixer makes: PCM, one or two channels,
// 11025 to 44100 Hz, 8 or 16 bits.
void FitMixFormat(WaveFormat& t) {
  t.formatTag = kWaveFormatPcm;
  t.channels = std::clamp<uint16_t>(t.channels, 1, 2);
  t.samplesPerSec = std::clamp<uint32_t>(t.samplesPerSec, 11025, 44100);
  t.bitsPerSample = std::clamp<uint16_t>(t.bitsPerSample, 8, 16) == 8 ? 8 : 16;
  t.blockAlign = static_cast<uint16_t>(t.channels * t.bitsPerSample / 8);
  t.avgBytesPerSec = t.samplesPerSec * t.blockAlign;
  t.cbSize = 0;
  t.extra.clear();
}

// Every file in the format `t` (a temporary copy converted in place); one
// that will not convert leaves the mix.
void ConvertToCommonFormat(const char* fn, MixLists& m, const WaveFormat& t) {
  for (size_t i = 0; i < m.files.size();) {
    WaveFormat f;
    if (TWaveEditor::GetFormat(m.files[i].name, &f) && f.channels == t.channels &&
        f.samplesPerSec == t.samplesPerSec && f.bitsPerSample == t.bitsPerSample) {
      ++i;
      continue;
    }
    std::string to = m.files[i].temp ? m.files[i].name : MakeTempFile(".wav");
    qx::Error convErr;
    if (!to.empty() && TWaveEditor::ConvertToFormat(m.files[i].name, to, t, &convErr)) {
      m.Rename(i++, to);
      continue;
    }
    if (!to.empty() && !m.files[i].temp) unlink(to.c_str());
    LogWarning("%s Failed converting format, guess this file incorrect, delete this file from both lists: %s", fn,
               (to.empty() ? std::string("no temporary file") : convErr.Message()).c_str());
    m.Drop(i);
  }
}

// The lone MP3 track copied into a temporary file and cut to its offset and
// length (and the mix's limit). A cut that fails fails the mix.
bool CutOneMP3(const SoundMixItem& s, int32_t maxlength, std::string& resultName) {
  resultName = MakeTempFile(".mp3");
  if (resultName.empty()) return false;
  SoundFile in, out;
  int64_t size = -1;
  bool result = in.OpenRead(s.name) && (size = in.Size()) >= 0 && out.OpenReadWrite(resultName) &&
                CopyRange(in, 0, static_cast<uint64_t>(size), out, 0);
  out.Close();
  int64_t end = static_cast<int64_t>(s.start) + s.length;
  if (maxlength != -1) end = std::min<int64_t>(end, maxlength);
  if (result) {
    TMP3Editor ed(resultName);
    result = ed.IsLoaded() && (s.offset == 0 || ed.DeleteSample(0, s.offset)) &&
             ed.DeleteSample(static_cast<uint64_t>(std::max<int64_t>(0, end)), -1);
  }
  if (!result) unlink(resultName.c_str());
  return result;
}

// The items mixed into a new WAVE file in the format `t`, up to the limit
// (or the longest item), then encoded as MP3 when asked.
bool MixToWave(const char* fn, const MixLists& m, const WaveFormat& t, const MixOptions& o, std::string& resultName) {
  LogInfo("%s Mix all WAVE files to resultfile", fn);
  resultName = MakeTempFile(".wav");
  int64_t mixLength = o.maxlength;
  if (o.bExtendToLongest) {
    for (const SoundMixItem& s : m.items) {
      int64_t e = static_cast<int64_t>(s.start) + s.length;
      if (o.maxlength != -1) e = std::min<int64_t>(e, o.maxlength);
      mixLength = std::max(mixLength, e);
    }
  }
  bool result = false;
  // The mixer makes the result itself, in the common format.
  if (!resultName.empty() && TWaveEditor::CreateEmptyFile(resultName, t)) {
    result = TWaveEditor::MixFiles(resultName, m.items, 0,
                                   static_cast<int32_t>(std::clamp<int64_t>(mixLength, -1, INT32_MAX)));
  }
  if (!result && !resultName.empty()) unlink(resultName.c_str());
  if (result && o.bConvertToMP3) {
    LogInfo("%s Convert result file to MP3", fn);
    std::string mp3 = MakeTempFile(".mp3");
    result = !mp3.empty() && TSoundPlayer::ConvertWaveToMP3(resultName, mp3, o.codecid, o.bitReservoir, o.alignStart);
    unlink(resultName.c_str());
    resultName = mp3;
    if (!result && !mp3.empty()) unlink(mp3.c_str());
  }
  return result;
}

}  // namespace

bool TSoundPlayer::MixFiles(std::string* resultFile, const std::vector<SoundMixItem>& sounds,
                            const MixOptions& options) {
  if (sounds.empty()) {
    LogError("%s Exit with 0, (sounds->Count == 0)", QX_FUNC);
    return false;
  }
  // The caller's items stay as they are; the mix renames its own copies.
  MixLists m;
  TakeItems(sounds, options.maxlength, m);
  if (m.items.empty()) {
    LogError("%s Exit with 0, (cursounds->Count == 0)", QX_FUNC);
    return false;
  }
  const bool oneMP3 = OneMP3Mode(m, options);
  LogInfo("%s bOneMP3FileMode = %d", QX_FUNC, oneMP3);

  if (!oneMP3) {
    LogInfo("%s Convert all mp3 files to wav", QX_FUNC);
    ConvertMP3sToWave(QX_FUNC, m);
    DecodeWhatPcmCannotRead(QX_FUNC, m);
    if (m.items.empty()) {
      LogError("%s Exit with 0, (cursounds->Count == 0)", QX_FUNC);
      return false;
    }
  }

  std::optional<WaveFormat> own;
  WaveFormat* target = options.waveformat;
  if (!oneMP3 && !target) {
    LogInfo("%s Search for appropriate common format", QX_FUNC);
    own = CommonFormat(QX_FUNC, m, options.bUseBestFormat);
    if (own) target = &*own;
  }
  if (m.items.empty() || (!oneMP3 && !target)) {
    LogError("%s Exit with 0, cursounds->Count = %d, waveformat = %d", QX_FUNC,
             static_cast<int>(m.items.size()), target != nullptr);
    return false;
  }
  if (options.bConvertToMP3 && target) target->bitsPerSample = 16;

  if (!oneMP3) {
    FitMixFormat(*target);
    LogInfo("%s Converting all wav sounds to the same format", QX_FUNC);
    ConvertToCommonFormat(QX_FUNC, m, *target);
    if (m.items.empty()) {
      LogError("%s Exit, cursounds->Count == 0", QX_FUNC);
      return false;
    }
  }

  std::string resultName;
  const bool result = oneMP3 ? CutOneMP3(m.items[0], options.maxlength, resultName)
                             : MixToWave(QX_FUNC, m, *target, options, resultName);
  if (result) *resultFile = resultName;
  LogInfo("%s Exit, with result = %d", QX_FUNC, result);
  return result;
}

}  // namespace qx::sound
