#pragma once
// A writer of SWF files (the published Flash file format), with the small
// object model the export builds on: bitmaps and solid rectangles placed
// by layer, buttons, removals, actions and a streaming sound, collected per
// frame. Bitmaps are compressed when made and frames go to the file as
// soon as they are whole, so memory does not grow with the movie; the
// header's length and frame count are filled in at the end.
//
// Depths come from layers: lower layers lie below higher ones, and within
// a layer later objects lie above earlier ones. Every 16-bit field (frame
// count, character id, depth) is checked; running out is an error, never
// a wrapped value.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/common/error.h"

namespace qx {
class AtomicFile;
}

namespace qx::engine::swf {

// Action records as SWF action bytes.
struct Action {
  std::vector<uint8_t> bytes;
  static Action Stop();
  static Action Play();
  static Action SetTarget(const std::string& target);
  static Action WaitForFrame(uint16_t frame, uint8_t skip);
  static Action GetURL(const std::string& url, const std::string& target);
  static Action PushString(const std::string& s);
  static Action PushNumber(float v);
  static Action SetVariable();
  static Action SetProperty();
};

// A character placed on the stage. A placement made from another shares
// its definition.
struct Object {
  uint16_t layer = 1;
  int32_t tx = 0, ty = 0;  // translation in twips
  // Definition: a bitmap (rows top-down, 0xAARRGGBB) or a solid colour.
  std::shared_ptr<struct Definition> def;
  uint16_t depth = 0;  // given when placed
};
using ObjectPtr = std::shared_ptr<Object>;

struct Definition {
  int32_t width = 0, height = 0;  // bitmap size in pixels
  // Bitmap: its rows as zlib data, kept until written; a solid shape: none.
  std::vector<uint8_t> zlib;
  bool bitmap = false;
  bool alpha = false;
  // Shape rectangle in twips (edges), relative to the placement.
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  uint32_t rgba = 0;     // solid: red << 24 | green << 16 | blue << 8 | alpha
  bool solid = false;
  // A line from (left, top) to (right, bottom) in twips, one pixel wide.
  bool line = false;
  // Button: its four state objects and the release action.
  std::vector<ObjectPtr> states;
  bool button = false;
  // Given when first written.
  uint16_t bitmapId = 0, shapeId = 0;
};

// Bitmap covering the pixel rectangle (left, top)..(left + w, top + h)
// exclusive, drawn 1:1; its pixels are compressed here.
ObjectPtr MakeBitmap(int32_t left, int32_t top, int32_t w, int32_t h, std::vector<uint32_t> pixels,
                     bool alpha, int compression, uint16_t layer);
struct Rgba {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  uint8_t a = 255;
};
// Solid rectangle with edges at pixels left, top, right, bottom (exclusive).
ObjectPtr MakeRectangle(int32_t left, int32_t top, int32_t right, int32_t bottom, Rgba colour, uint16_t layer);
// A one-pixel line between two pixel centres.
ObjectPtr MakeLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2, Rgba colour, uint16_t layer);
// A new placement of the same definition, moved by (dx, dy) twips.
ObjectPtr MakeInstance(const Object& source, int32_t dx, int32_t dy, uint16_t layer);
// A button of four state objects that plays the movie when released.
ObjectPtr MakeButton(std::vector<ObjectPtr> states, uint16_t layer);

struct StreamHead {
  int compression = 0;  // 1 PCM, 2 MP3
  int rate = 0;         // 11025, 22050, 44100
  int bits = 16;
  int channels = 1;
  int samplesPerFrame = 0;
  // Whether SWF can carry it.
  bool Valid() const;
};

class Movie {
 public:
  Movie(int32_t widthTwips, int32_t heightTwips, int fps);
  ~Movie();

  void Add(int frame, const ObjectPtr& obj);
  void Remove(int frame, const ObjectPtr& obj);
  void AddAction(int frame, std::vector<Action> actions);  // one DoAction
  void SetStreamHead(int frame, const StreamHead& h);
  // MP3: sampleCount and seek ahead of the frames.
  void AddStreamBlock(int frame, std::vector<uint8_t> data, int compression, int sampleCount, int seek);

  // Asked between frames while the file is written; false stops it.
  using GoOn = std::function<bool()>;

  // Written as it goes: Begin, always first, opens the file beside
  // `fileName`; WriteFramesBefore writes the frames before `frame`, which
  // take no more events; Finish writes the rest, fills in the header and
  // renames the file over `fileName`. A write that fails or stops, or a process that dies,
  // leaves nothing under the name. False with the reason when a limit is
  // passed or the disk fails, false with no reason when goOn said stop.
  [[nodiscard]] bool Begin(const std::string& fileName, Error* err = nullptr);
  [[nodiscard]] bool WriteFramesBefore(int frame, Error* err = nullptr, const GoOn& goOn = {});
  [[nodiscard]] bool Finish(Error* err = nullptr, const GoOn& goOn = {});

 private:
  struct Event {
    enum Kind { kAdd, kRemove, kAction, kHead, kBlock } kind;
    ObjectPtr obj;
    std::vector<uint8_t> data;
    StreamHead head;
    int compression = 0, samples = 0, seek = 0;
  };
  struct Builder;
  std::vector<Event>& Frame(int f);
  void Start();
  [[nodiscard]] bool WriteFrames(size_t end, Error* err, const GoOn& goOn);
  [[nodiscard]] bool Drain(Error* err);
  std::vector<std::vector<Event>> frames_;
  std::vector<Event> dropped_;
  int32_t w_, h_;
  int fps_;
  // Bytes not yet in the file (all of them when building in memory).
  std::vector<uint8_t> out_;
  uint64_t length_ = 0;  // bytes in the file
  size_t written_ = 0;   // frames written
  bool started_ = false, late_ = false;
  std::string fileName_;
  std::unique_ptr<AtomicFile> file_;
  std::unique_ptr<Builder> builder_;
};

}  // namespace qx::engine::swf
