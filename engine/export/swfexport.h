#pragma once
// The SWF export of a player's movie (ZoPlayer::ExportToSwf hands over to
// it, swfexport_movie.cpp), and its helpers: the actions each SWF frame
// gets, and the cursor pictures placed so far (a picture seen before is
// placed again as an instance of its first definition).
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/export/swfwriter.h"
#include "engine/format/actions.h"
#include "engine/format/bitmap.h"
#include "engine/movie/progress.h"
#include "platform/common/error.h"
#include "platform/gdi/image32.h"

namespace qx::engine {

class ZoPlayer;

// What ZoPlayer::ExportToSwf writes.
// The pause buttons of one SWF export (ZoPlayer::CreatePauseButton).
struct SwfPauseButtons {
  std::vector<std::array<swf::ObjectPtr, 4>> list;
  const gdi::Image32* graphic = nullptr;  // the pause graphic, or null
  int32_t x = 0, y = 0;                   // where it stands on the screen
  int32_t screenWidth = 0, screenHeight = 0;
  int level = 6;                          // zlib level of the bitmaps
  int definitions = 0;                    // definitions the buttons added
};

struct SwfExportOptions {
  int32_t frameRate = 0;         // 0: the movie's
  int32_t compressionLevel = 6;  // zlib level of the bitmaps: 3, 6 or 9
  bool withSound = false;
  int32_t soundFormat = 0;
  int32_t compression = 1;
  int32_t codecId = 3;
  bool bestFormat = true;
  // Per record: the index of an earlier identical screen image, or 0;
  // null when no duplicate search was made.
  const std::vector<int32_t>* duplicates = nullptr;
  bool preview = false;
  int32_t previewThreshold = 1000;  // area in pixels left out in a preview
  bool useFramesInfo = false;       // not read
  const gdi::Image32* pauseGraphic = nullptr;
  int32_t pauseX = 0;
  int32_t pauseY = 0;
};

// Writes `player`'s movie to `fileName` as a Flash movie built from its
// action records. False with the reason in *err when the file could not be
// made. The log lines go under `logName`, the name of the player's member
// that handed over.
[[nodiscard]] bool ExportSwf(ZoPlayer& player, const std::string& fileName, const ProgressCallback& progress,
                             const SwfExportOptions& options, Error* err, const char* logName);

}  // namespace qx::engine

namespace qx::engine::swf {

class ActionList {
 public:
  void Add(int frame, Action a);
  void AddSetVariable(int frame, const std::string& name, const std::string& value);
  void AddSetProperty(int frame, const std::string& target, int index, const std::string& value);
  // The actions of a Flash control record (type 18). Only plain http and
  // https addresses are loaded: anything else (a script address above all)
  // is dropped with its Stop.
  void AddFlashControl(int frame, const ActionRecord& rec);
  // One DoAction for every frame with actions, of the frames from `from`
  // up to (not including) `to`.
  void AttachToMovie(Movie& movie, int from = 0, int to = 0xFFFF + 1) const;
  const std::vector<std::vector<Action>>& Frames() const { return frames_; }

 private:
  std::vector<std::vector<Action>> frames_;
};

// The fields of a Flash control record.
struct FlashControl {
  bool load = false;
  std::string url, target;
  int level = 0;
  std::string props[8];  // _X _Y _Width _Height _XScale _YScale _Rotation _Visibility
};
FlashControl ReadFlashControl(const ActionRecord& rec);
bool IsPlainWebAddress(const std::string& url);

// A cursor bitmap at (x - hot x, y - hot y), 1:1: a colour cursor keeps its
// own alpha; a mask cursor is its mask ANDed, then its image XORed, over a
// key colour that becomes transparent.
ObjectPtr MakeCursorSwfBitmap(const CursorPicture& pic, int32_t x, int32_t y, int compression);

class CursorImages {
 public:
  // The object to place for the picture at (x, y); the previous placement
  // is removed from `frame` of `movie`. isNew: a new definition was made.
  ObjectPtr Place(Movie& movie, const CursorPicture& pic, int32_t x, int32_t y, int frame, bool* isNew,
                  int compression);
  size_t Count() const { return list_.size(); }

 private:
  struct Image {
    Dib32 picture;
    bool reused = false;
    ObjectPtr object;
    int32_t x = 0, y = 0;
  };
  std::vector<std::unique_ptr<Image>> list_;
};

}  // namespace qx::engine::swf
