#pragma once
// Test movies made without the engine: action records, bdm data and the
// movie tail written with zlib directly, so that engine tests check the
// engine against bytes it did not produce.
//
//   MovieBuilder m;
//   m.Add(rec::MovieDescription(1024, 768));
//   m.AddImage(rec::ScreenImage(0, 0), img, /*rle=*/true);
//   m.Add(rec::CursorPosition(10, 20).Delay(40));
//   m.WriteQXR(TestPath("movie.qxr"));
#include <cstdint>
#include <string>
#include <vector>

namespace qx::test {

using Bytes = std::string;  // raw bytes

// One record under construction: zero-filled, +0 size and +4 type set.
class Rec {
 public:
  Rec(int32_t type, int32_t size);
  Rec& I8(size_t off, uint8_t v);
  Rec& I16(size_t off, uint16_t v);
  Rec& I32(size_t off, int32_t v);
  Rec& U32(size_t off, uint32_t v);
  Rec& I64(size_t off, int64_t v);
  Rec& Str(size_t off, size_t fieldLen, const std::string& s);  // cut to the field, NUL-filled
  Rec& Fill(size_t off, size_t len, uint8_t v);                  // e.g. reserved bytes
  Rec& Delay(uint32_t ms) { return U32(8, ms); }
  Rec& Group(int32_t id) { return I32(12, id); }
  Rec& Tag(int32_t t) { return I32(16, t); }
  Rec& Time(int64_t us) { return I64(24, us); }
  // Sets +0 to a size other than the buffer's (a short or lying record).
  Rec& SizeField(int32_t size) { return I32(0, size); }
  // Bytes that follow the record in the stream (Pause Graphics, Editor File).
  Rec& Follow(const Bytes& b) {
    follow = b;
    return *this;
  }
  uint32_t GetU32(size_t off) const;
  int32_t Type() const;

  Bytes bytes;
  Bytes follow;
};

// A 32-bit bottom-up image: pixels[row * w + x], row 0 = bottom row.
struct Image {
  int32_t w = 0, h = 0;
  std::vector<uint32_t> px;
};

namespace rec {
Rec CursorPosition(int32_t x, int32_t y);
Rec CursorShape(int32_t hotX, int32_t hotY, uint32_t offset, uint32_t maskSize, uint32_t imageSize, uint32_t colour);
Rec RemovedCursorShape(int32_t hotX, int32_t hotY, uint32_t offset, uint32_t maskSize, uint32_t imageSize,
                       uint32_t colour);
Rec ScreenImage(int32_t x, int32_t y, int32_t w = 0, int32_t h = 0, int32_t coded = 0, uint32_t offset = 0,
                uint32_t size = 0, int32_t type = 3);
Rec MovieDescription(int32_t w, int32_t h, int32_t bpp = 32, uint32_t version = 0x30002,
                     int64_t ticksPerMs = 10000);
Rec Message(const std::string& text);
Rec OutputFrame(int32_t w, int32_t h, int32_t x, int32_t y);
Rec EditorInformation(int32_t w, int32_t h);
Rec Bookmark(const std::string& text, bool pause = false, int32_t px = 0, int32_t py = 0,
             const std::string& pauseFile = "");
Rec Text(int32_t id, const std::string& text, int32_t left, int32_t top, int32_t w, int32_t h);
Rec RemoveText(int32_t id);
Rec Group(int32_t id, const std::string& name);
Rec Rectangle(uint32_t colour, int32_t w, int32_t h, int32_t left, int32_t top);
Rec Line(uint32_t colour, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
Rec Point(uint32_t colour, int32_t x, int32_t y);
Rec AuthorInfo(const std::string& title, const std::string& by, const std::string& notes);
Rec TextOut(const std::u16string& chars, int32_t w, int32_t h, int32_t left, int32_t top);
Rec ShiftImage(int32_t sx, int32_t sy, int32_t l, int32_t t, int32_t r, int32_t b);
Rec MouseClick(uint32_t message, int32_t x, int32_t y);
Rec PauseGraphics(const std::string& name, const Bytes& file, int32_t x, int32_t y);
Rec EditorFile(const Bytes& file);
Rec Sound(const std::string& name, uint32_t offset, uint32_t size, int32_t format = 1, int32_t track = 0);
Rec ClippingRect(int32_t l, int32_t t, int32_t r, int32_t b);
Rec MainSoundTrack(uint32_t offset, int32_t format, uint32_t size);
Rec KeyPress(uint16_t ch, uint8_t mods, uint8_t ext, uint32_t vk, uint32_t scan);
Rec HideCursor();
Rec ShowCursor();
Rec Raw(int32_t type, int32_t size);  // any type, zero-filled
}  // namespace rec

class MovieBuilder {
 public:
  // Appends a record (and the bytes that follow it).
  Rec& Add(Rec r);
  // Appends bytes to the bdm data; returns their offset.
  uint32_t AddData(const Bytes& b);
  // Appends a screen-image payload (66-byte header, raw or run-length
  // pixels) for `r` (type 3 or 32) and fills its +40..+56; adds the record.
  Rec& AddImage(Rec r, const Image& img, bool rle);
  // Appends cursor bitmaps (mask BMP then image BMP; either may be empty)
  // and adds a Cursor Shape record pointing at them.
  Rec& AddCursor(int32_t hotX, int32_t hotY, const Bytes& maskBmp, const Bytes& imageBmp, bool colour,
                 int32_t type = 2);
  // Appends a sound file and adds a Main Sound Track record.
  Rec& AddMainSoundTrack(const Bytes& file, int32_t format);

  const Bytes& Bdm() const { return bdm_; }
  std::vector<Rec>& Records() { return recs_; }
  // The uncompressed action stream: every record's whole buffer, then the
  // bytes that follow it.
  Bytes ActionBytes() const;
  uint64_t MovieLengthMs() const;  // sum of the delays

  // The movie file: gzip(bdm) + gzip(actions) + tail.
  Bytes QXR() const;
  bool WriteQXR(const std::string& path) const;
  // An uncompressed movie: the bdm file and its ".tsc" side file.
  bool WriteUncompressed(const std::string& bdmPath) const;

 private:
  Bytes bdm_;
  std::vector<Rec> recs_;
};

// gzip with zlib (one member); gunzip of every member (trailing garbage
// ignored), or "" and false on an error.
Bytes Gzip(const Bytes& data, int level = 6);
bool Gunzip(const Bytes& gz, Bytes& out);
// The 32-byte movie tail.
Bytes Tail(uint64_t lengthMs, uint32_t bdmLength, uint32_t actionOffset, uint32_t actionLength,
           const char* t1 = "MDZO", const char* t2 = "BUSB", const char* t3 = "ELZO");
// A screen-image payload: the 66-byte header and raw or coded pixels.
Bytes ImagePayload(const Image& img, bool rle);
// A reference run-length coder (not in place).
std::vector<uint32_t> RleReference(const std::vector<uint32_t>& px);
// A BMP file of the given depth from 32-bit pixels (bottom-up rows); for
// depths up to 8 the palette maps each pixel to its index (pixel value =
// palette index), 24 and 32 store the colour.
Bytes MakeBmp(int32_t w, int32_t h, int bpp, const std::vector<uint32_t>& px,
              const std::vector<uint32_t>& palette = {}, bool topDown = false);
bool WriteBytes(const std::string& path, const Bytes& b);
// A WAVE file of `ms` milliseconds of 8 kHz mono 16-bit sound (16 bytes a
// millisecond): silence, or with `step` every sample's low byte is its byte
// index times `step`.
Bytes Wave8k(int ms, int step = 0);

}  // namespace qx::test
