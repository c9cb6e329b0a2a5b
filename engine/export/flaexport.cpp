/*
 * Builds an FLA document from the movie's action records through the player's FLA library, sized
 * by the first record's screen size. Frames are cloned as the records' delays use up a fixed
 * period, or with useFramesInfo as their group ids rise. Each readable screen image from the
 * movie's data file goes onto the current frame as a bitmap inside a symbol.
 */
#include "engine/export/flaexport.h"

#include "diagnostics/log.h"
#include "engine/format/bitmap.h"
#include "engine/format/screenimage.h"
#include "engine/format/stream.h"
#include "engine/playback/zoplayer.h"

namespace qx::engine {

void ExportFla(ZoPlayer& player, const std::string& fileName, const ProgressCallback& progress, int32_t frameRate,
               bool useFramesInfo, const char* logName) {
  ZoMovie* const movie = player.GetMovie();
  if (!movie || movie->Count() == 0 || !player.CanExportToFLA()) {
    LogInfo("%s Exit, (!actions()->Count)||(!CanExportToFLA())", logName);
    return;
  }
  player.StopPlay(true);
  const ZoFlaApi& fla = player.FlaLibrary().Api();
  const ActionRecord* first = movie->GetAction(0);
  const FlaHandle doc = fla.flaCreateDocument(first->Get(act::MovieDescription::ScreenWidth),
                                              first->Get(act::MovieDescription::ScreenHeight));
  TFileStream data(movie->GetDataFileName(), TFileStream::kRead);
  FlaHandle frame = fla.flaCreateFrame(doc);
  // Milliseconds per frame; a rate of 0 or less falls back to 20 fps, 50 ms.
  const int64_t period = 1000 / (frameRate > 0 ? frameRate : 20);
  int64_t timeLeft = period;
  bool trackerSet = false;
  int32_t tracker = 0;
  const int32_t count = movie->Count();
  for (int32_t i = 0; i < count; ++i) {
    const ActionRecord* rec = movie->GetAction(i);
    if (!rec) continue;
    const int64_t delay = rec->Delay();
    if (useFramesInfo) {
      const int32_t gid = rec->GroupId();
      if (!trackerSet) tracker = gid, trackerSet = true;
      int32_t steps = 0;
      if (gid < tracker) {
        // Ids that go down: a new group all the same, and the count ends.
        tracker = gid;
        steps = 1;
      }
      while (tracker < gid) ++tracker, ++steps;
      if (steps) {
        fla.flaSetFrameDuration(frame, steps);
        frame = fla.flaCloneFrame(doc, frame);
      }
    } else {
      // The delays before have used up the frame's time, so this delayed record starts a new
      // frame.
      if (timeLeft < 1 && delay != 0) {
        timeLeft = period;
        frame = fla.flaCloneFrame(doc, frame);
      }
      if (delay != 0 && delay > timeLeft && period > 0) {
        // n is the fewest periods that, added to the time left, cover the delay: period 50,
        // timeLeft 50 and delay 120 give n 2.
        int32_t n = 0;
        while (timeLeft + n * period < delay) ++n;
        fla.flaSetFrameDuration(frame, n);
        frame = fla.flaCloneFrame(doc, frame);
        timeLeft = period;
      }
    }
    if (rec->Type() == kScreenImage && data.IsOpen()) {
      Dib32 img;
      if (ReadScreenImage(data, *rec, img) == ScreenImageStatus::kOk && !img.Empty()) {
        const FlaHandle media = fla.flaCreateMediaBitsFromDib(doc, 32, img.width, img.height, 0, 0, img.pixels.data());
        const FlaHandle symbol = fla.flaCreateSymbol(doc);
        fla.flaSymbolAddBitmap(symbol, media, rec->Get(act::ScreenImage::X), rec->Get(act::ScreenImage::Y));
        fla.flaFrameAddSymbol(frame, symbol, 0, 0);
      }
    }
    // Can go negative; the next record with a delay then opens a new frame.
    timeLeft -= delay;
    if (progress) {
      bool cancel = false;
      progress(count, i, 0, 0, &cancel);
      if (cancel) break;
    }
  }
  // Reached after a cancel too, so the frames made so far are saved.
  fla.flaSaveDocument(doc, fileName.c_str());
  fla.flaDeleteDocument(doc);
  LogInfo("%s Exit", logName);
}

}  // namespace qx::engine
