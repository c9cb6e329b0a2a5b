#pragma once
// A writer of SWF files (the published Flash file format), with the small
// object model the export builds on: bitmaps and solid rectangles placed
// by layer, buttons, removals, actions and a streaming sound, collected per
// frame and written in one piece at the end.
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
  // Bitmap: pixels; a solid shape: none.
  int32_t width = 0, height = 0;  // bitmap size in pixels
  std::vector<uint32_t> pixels;
  bool alpha = false;
  int compression = 6;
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
// exclusive, drawn 1:1.
ObjectPtr MakeBitmap(int32_t left, int32_t top, int32_t w, int32_t h, std::vector<uint32_t> pixels,
                     bool alpha, int compression, uint16_t layer);
// Solid rectangle with edges at pixels left, top, right, bottom (exclusive).
ObjectPtr MakeRectangle(int32_t left, int32_t top, int32_t right, int32_t bottom, uint8_t r, uint8_t g,
                        uint8_t b, uint8_t a, uint16_t layer);
// A one-pixel line between two pixel centres.
ObjectPtr MakeLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint8_t r, uint8_t g, uint8_t b,
                   uint16_t layer);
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

  void Add(int frame, const ObjectPtr& obj);
  void Remove(int frame, const ObjectPtr& obj);
  void AddAction(int frame, std::vector<Action> actions);  // one DoAction
  void SetStreamHead(int frame, const StreamHead& h);
  // MP3: sampleCount and seek ahead of the frames.
  void AddStreamBlock(int frame, std::vector<uint8_t> data, int compression, int sampleCount, int seek);

  // Asked between definitions while the file is built (compressing the
  // bitmaps is most of an export's end); false stops the build.
  using GoOn = std::function<bool()>;

  // The file's bytes; false with the reason when a limit is passed, or
  // false with no reason when goOn said stop.
  bool Build(std::vector<uint8_t>* out, Error* err = nullptr, const GoOn& goOn = {});
  // Written beside the file and renamed over it when whole: a write that
  // fails or stops, or a process that dies, leaves nothing under its name.
  bool Write(const std::string& fileName, Error* err = nullptr, const GoOn& goOn = {});

 private:
  struct Event {
    enum Kind { kAdd, kRemove, kAction, kHead, kBlock } kind;
    ObjectPtr obj;
    std::vector<uint8_t> data;
    StreamHead head;
    int compression = 0, samples = 0, seek = 0;
  };
  std::vector<Event>& Frame(int f);
  std::vector<std::vector<Event>> frames_;
  int32_t w_, h_;
  int fps_;
};

}  // namespace qx::engine::swf
