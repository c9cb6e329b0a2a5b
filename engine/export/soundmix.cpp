/*
 * Lays out a movie's sound tracks on the export time line and then mixes them into one file.
 * SoundFileDuration measures a file from a start offset: MP3 files by their frame count, anything
 * else as a wave file by its data size. BuildSoundMixList turns the Sound records of the real
 * frames into items placed at their frame's start time, then inserts the repeats of looping items
 * up to the movie's end. MixMovieSound builds that list with SoundFileDuration and passes it, with
 * the options and a length cap, to the sound player's MixFiles.
 */
#include "engine/export/soundmix.h"

#include "diagnostics/log.h"
#include "engine/format/actions.h"
#include "engine/frames/zoframemanager.h"
#include "engine/movie/zomovie.h"
#include "engine/playback/zoplayer.h"
#include "engine/sound/mp3editor.h"
#include "engine/sound/soundplayer.h"
#include "engine/sound/soundrecorder.h"
#include "engine/sound/waveeditor.h"

#include <strings.h>

namespace qx::engine {

namespace {
// Case-insensitive suffix test; a suffix longer than the string never matches.
bool EndsWith(const std::string& s, const char* ext) {
  const size_t n = strlen(ext);
  return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, ext) == 0;
}
}  // namespace

// A file that fails to load, or has a byte rate of 0, leaves total at 0. For a wave file the
// length is bytes divided by the byte rate, e.g. 882000 bytes at 176400 bytes per second gives
// 5000 ms.
int64_t SoundFileDuration(const std::string& file, int32_t offset) {
  int64_t total = 0;
  if (EndsWith(file, ".mp3")) {
    sound::TMP3Editor ed(file);
    int32_t frames = 0;
    if (ed.IsLoaded() && ed.GetFrameCount(&frames))
      total = int64_t(double(frames) * double(ed.FrameInfo().frameDuration));
  } else {
    sound::TWaveEditor ed(file);
    sound::WaveFormat f;
    uint32_t size = 0;
    if (ed.IsLoaded() && ed.GetFormat(&f) && ed.GetDataSize(&size) && f.avgBytesPerSec > 0)
      total = int64_t(size) * 1000 / f.avgBytesPerSec;
  }
  // An offset at or past the end gives 0, and a negative offset counts as 0; e.g. 5000 ms with
  // offset 1200 gives 3800.
  return total > offset ? total - std::max(offset, 0) : 0;
}

std::vector<sound::SoundMixItem> BuildSoundMixList(const ZoMovie& movie, const ZoFrameManager& frames,
                                                   int32_t msPerFrame, const SoundDurationFn& duration) {
  std::vector<sound::SoundMixItem> mix;
  // Looping items are kept with their period so their repeats can be inserted once every record
  // has been placed.
  struct Loop {
    sound::SoundMixItem item;
    int64_t period;
  };
  std::vector<Loop> loops;
  const int32_t count = frames.GetNumFrames();
  for (int32_t f = 0; f < count; ++f) {
    const ZOFRAME_INFO* fi = frames.GetFrame(f);
    // A skipped frame still advances f, so later starts stay at f * msPerFrame.
    if (!fi || fi->IsDummy()) continue;
    for (int32_t a = fi->nFirstAction; a < fi->nEndAction; ++a) {
      const ActionRecord* rec = movie.GetAction(a);
      if (!rec || rec->Type() != kSound || rec->Get(act::Sound::Muted) != 0) continue;
      const ExtSoundFile* entry = movie.SoundEntryOf(rec);
      if (!entry || !entry->file || entry->file->fileName.empty()) continue;
      sound::SoundMixItem it;
      it.name = entry->file->fileName;
      it.start = msPerFrame * f;
      it.offset = rec->Get(act::Sound::StartOffset);
      it.length = rec->Get(act::Sound::Length);
      it.volume = rec->Get(act::Sound::Volume);
      mix.push_back(it);
      if (rec->Get(act::Sound::Loop) != 0) {
        // Without a duration function, or when the file's length is unknown, the period falls back
        // to the record's own length.
        int64_t period = duration ? duration(it.name, it.offset) : 0;
        if (period <= 0) period = it.length;
        loops.push_back({it, period});
      }
    }
  }
  const int64_t total = int64_t(count) * msPerFrame;
  for (const Loop& l : loops) {
    if (l.period <= 0) continue;
    // rest is the time left after the first play, e.g. total 10000, start 2000 and period 3000
    // give rest 5000 and reps 2: copies at 5000 (3000 long) and 8000 (2000 long, the remainder).
    const int64_t rest = total - l.item.start - l.period;
    if (rest <= 0) continue;
    const int64_t reps = (rest + l.period - 1) / l.period;
    size_t at = 0;
    for (int64_t m = 0; m < reps; ++m) {
      sound::SoundMixItem c = l.item;
      c.start = int32_t(l.item.start + (m + 1) * l.period);
      c.length = int32_t(l.period);
      if (m == reps - 1 && rest % l.period != 0) c.length = int32_t(rest % l.period);
      while (at < mix.size() && mix[at].start <= c.start) ++at;
      mix.insert(mix.begin() + static_cast<ptrdiff_t>(at), c);
      ++at;
    }
  }
  return mix;
}

bool MixMovieSound(const ZoPlayer& player, const SoundMixOptions& options, std::string* result) {
  const ZoMovie* const movie = player.GetMovie();
  const ZoFrameManager* const frames = player.GetFrameManager();
  // A missing movie, or one with no sound entries, returns before the frame manager is used.
  if (!movie || movie->sounds().empty()) {
    LogInfo("%s Exit with false, sounds()->Count = 0", QX_FUNC);
    return false;
  }
  const int32_t ms = player.GetMsPerFrame();
  std::vector<sound::SoundMixItem> mix = BuildSoundMixList(*movie, *frames, ms, SoundFileDuration);
  if (mix.empty()) {
    LogInfo("%s Exit with false, nothing audible", QX_FUNC);
    return false;
  }
  sound::WaveFormat wfx;
  // wfx is filled and passed only when a format flag is set; otherwise MixFiles gets null for the
  // format.
  if (options.soundFormat != 0) sound::TSoundRecorder::SetFormatToWFX(&wfx, options.soundFormat);
  sound::TSoundPlayer mixer;
  // The mix is capped at the movie's length in ms, and compression 2 selects MP3 output.
  const bool r = mixer.MixFiles(result, mix,
                                {.maxlength = frames->GetNumFrames() * ms,
                                 .waveformat = options.soundFormat != 0 ? &wfx : nullptr,
                                 .bUseBestFormat = options.useBestFormat,
                                 .bConvertToMP3 = options.compression == 2,
                                 .codecid = options.codecId,
                                 .bExtendToLongest = options.extendToLongest,
                                 .bitReservoir = options.bitReservoir,
                                 .alignStart = options.alignStart});
  LogInfo("%s Exit with result = %d", QX_FUNC, int(r));
  return r;
}

}  // namespace qx::engine
