// Driver records to actions, the images and cursor shapes that the
// user-interface thread writes, the hooks and bookmarks.
#include <cstring>
#include <utility>

#include "diagnostics/log.h"
#include "engine/format/gzstream.h"
#include "platform/common/text.h"
#include "platform/input/input.h"
#include "recorder/core/zocapturer.h"
#include "recorder/core/zoclock.h"

namespace qx::recorder {

using engine::ActionRecord;
namespace act = engine::act;
namespace rec = zocap::rec;
using zocap::Get;

namespace {

// Every screen image written by this file starts with a header of this many bytes, and the
// DataSize that StoreBitmap and DriverImageLocked record counts it in front of the pixel bytes.
constexpr uint32_t kImageHeaderSize = 66;

// The 66-byte header in front of every screen image.
std::array<uint8_t, kImageHeaderSize> ImageHeader(int32_t w, int32_t h) {
  std::array<uint8_t, kImageHeaderSize> b{};
  // Four bytes per pixel. For example, w = 2 and h = 3 give 24, so the total size stored at offset
  // 2 is 24 + 66 = 90. The 32-bit product wraps for very large rectangles.
  const uint32_t image = static_cast<uint32_t>(w) * static_cast<uint32_t>(h) * 4;
  b[0] = 'B';
  b[1] = 'M';
  // The size at offset 2 uses the uncoded pixel size, even when the pixels that follow are
  // run-length coded and shorter.
  zocap::Put<uint32_t>(b.data(), 2, image + kImageHeaderSize);
  zocap::Put<uint32_t>(b.data(), 10, kImageHeaderSize);
  zocap::Put<uint32_t>(b.data(), 14, 40);
  zocap::Put<int32_t>(b.data(), 18, w);
  zocap::Put<int32_t>(b.data(), 22, h);
  zocap::Put<uint16_t>(b.data(), 26, 1);
  zocap::Put<uint16_t>(b.data(), 28, 32);
  zocap::Put<uint32_t>(b.data(), 34, image);
  return b;
}

// Sum of the run lengths of coded pixels; must be the pixel count.
uint64_t RunPixels(const uint8_t* p, uint32_t bytes) {
  // The fourth byte of each 4-byte group is taken as the run length. For example, groups with last
  // bytes 5 and 3 give 8 pixels. Trailing bytes that do not fill a group are ignored.
  uint64_t n = 0;
  for (uint32_t i = 0; i + 4 <= bytes; i += 4) n += p[i + 3];
  return n;
}

// Capturers that the hook trampolines forward events to. A null slot drops the event.
struct Slots {
  ZoCapturer* mouse = nullptr;
  ZoCapturer* keyboard = nullptr;
  ZoCapturer* timer = nullptr;
};
Slots g_slots;  // user-interface thread only

}  // namespace

// Builds a complete bitmap file in memory: a 54-byte header, a 4-byte-per-entry palette, then the
// rows. For example, a 1-bpp mask 32 wide and 32 high with rowBytes 4 and 2 palette entries takes
// 54 + 8 + 128 = 190 bytes.
std::vector<uint8_t> WriteBitmapFile(int32_t bpp, int32_t rowBytes, int32_t width, int32_t height,
                                     uint32_t paletteCount, const uint8_t* palette, const uint8_t* bits) {
  // At 16 bpp and above no palette is written, whatever count was passed.
  if (bpp >= 16) paletteCount = 0;
  const uint32_t image = static_cast<uint32_t>(rowBytes) * static_cast<uint32_t>(height);
  std::vector<uint8_t> f(54 + paletteCount * 4 + image, 0);
  uint8_t* b = f.data();
  b[0] = 'B';
  b[1] = 'M';
  zocap::Put<uint32_t>(b, 2, static_cast<uint32_t>(f.size()));
  zocap::Put<uint32_t>(b, 10, 54 + paletteCount * 4);
  zocap::Put<uint32_t>(b, 14, 40);
  zocap::Put<int32_t>(b, 18, width);
  zocap::Put<int32_t>(b, 22, height);
  zocap::Put<uint16_t>(b, 26, 1);
  zocap::Put<uint16_t>(b, 28, static_cast<uint16_t>(bpp));
  zocap::Put<uint32_t>(b, 34, image);
  zocap::Put<uint32_t>(b, 46, paletteCount);
  // Each palette entry is written with its bytes reordered as shown. The fourth byte stays zero
  // from the vector's fill.
  for (uint32_t i = 0; i < paletteCount; ++i) {
    b[54 + i * 4] = palette[i * 4 + 2];
    b[54 + i * 4 + 1] = palette[i * 4];
    b[54 + i * 4 + 2] = palette[i * 4 + 1];
  }
  uint8_t* out = b + 54 + paletteCount * 4;
  // The source's last row is written first. With height 2, row 1 lands right after the palette and
  // row 0 after it, so the file holds the rows bottom-up.
  for (int32_t row = height - 1; row >= 0; --row, out += rowBytes)
    std::memcpy(out, bits + size_t(row) * rowBytes, rowBytes);
  return f;
}

// Converts a counter reading to microseconds since the recording's start counter.
int64_t ZoCapturer::TimeUs(int64_t counter) const { return TicksToUs(counter - startCounter_); }

// Fills the record's delay (milliseconds since the last action that moved the clock) and time
// (microseconds since start), and adds the delay to the movie length. kInitial leaves both at
// zero, and kNoDelay gives time only.
void ZoCapturer::StampLocked(ActionRecord& r, Timing timing, int64_t stamp) {
  uint32_t delay = 0;
  int64_t time = 0;
  switch (timing) {
    case kInitial:
      break;
    case kNow: {
      // As for the driver's records: the clock never goes back, even when
      // a record stamped during a pause moved the last action time on.
      uint32_t now = GetTickMs();
      // The signed difference survives tick wraparound. With last = 1000, now = 1250 gives delay
      // 250, while now = 990 gives -10, so the delay is 0 and the last time stays.
      if (static_cast<int32_t>(now - lastActionTime_) > 0) {
        delay = now - lastActionTime_;
        lastActionTime_ = now;
      }
      time = TimeUs(GetCounterTicks());
      break;
    }
    case kDriver: {
      // The driver stamp is a counter value, turned into milliseconds on the same scale as
      // lastActionTime_.
      uint32_t t = static_cast<uint32_t>(TicksToMs(stamp));
      // A record stamped before the last action (before a pause ended, or
      // out of order) gets no delay and leaves the last action time alone.
      if (static_cast<int32_t>(t - lastActionTime_) > 0) {
        delay = t - lastActionTime_;
        lastActionTime_ = t;
      }
      time = TimeUs(stamp);
      break;
    }
    case kNoDelay:
      time = TimeUs(stamp);
      break;
  }
  r.Set(act::Header::Delay, delay);
  r.Set(act::Header::Time, time);
  // Only delays count toward the movie length, so records stamped with kNoDelay or kInitial add
  // nothing.
  movieLength_ += delay;
}

// Writes n bytes to the stream. A null stream fails, and zero bytes succeed without touching it.
bool ZoCapturer::WriteDataLocked(engine::TgzStream* s, const void* p, size_t n) {
  if (!s) return false;
  if (n == 0) return true;
  // A short write counts as a failure. Only the first failure of the part is noted, because
  // partWriteFailed_ is swapped to true.
  if (s->Write(p, static_cast<int64_t>(n)) != static_cast<int64_t>(n)) {
    // The first failed write of the part is its reason.
    if (!std::exchange(partWriteFailed_, true)) NoteFailureLocked("Failed writing to " + s->FileName());
    return false;
  }
  return true;
}

bool ZoCapturer::EmitLocked(const ActionRecord& r) {
  return WriteDataLocked(actions_.get(), r.Bytes().data(), static_cast<size_t>(r.Size()));
}

// Grabs a screen rectangle from the device and writes it as a screen-image record. The pixel data
// goes to bdm_ and the record to the actions stream.
bool ZoCapturer::StoreBitmap(int32_t left, int32_t top, int32_t right, int32_t bottom, bool initial) {
  // An all-zero rectangle means nothing to store.
  if (left == 0 && top == 0 && right == 0 && bottom == 0) return false;
  // The edges are first clamped to the screen, then inverted edges are swapped. For example, left
  // -5 and right 100 on an 80-wide screen give 0 to 80.
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, width_);
  bottom = std::min(bottom, height_);
  if (bottom < top) std::swap(top, bottom);
  if (right < left) std::swap(left, right);
  if (!started_) {
    LogInfo("%s Exit started = false", QX_FUNC);
    return false;
  }
  const int32_t w = right - left, h = bottom - top;
  std::vector<uint32_t> px;
  // A grab that returns a different pixel count than w × h is treated as failed.
  if (w <= 0 || h <= 0 || !device_->GrabScreen(left, top, w, h, px) || px.size() != size_t(w) * h) {
    LogError("%s Failed CreateDIBSection", QX_FUNC);
    return false;
  }
  size_t bytes = px.size() * 4;
  const bool coded = bitsPerPixel_ == 32;
  // At 32 bpp the pixels are run-length coded in place, and bytes becomes the coded length that
  // gets written.
  if (coded) bytes = EncodeRLEBmp(px.data(), bytes);
  auto header = ImageHeader(w, h);
  ActionRecord r(engine::kScreenImage, act::ScreenImage::kSize);
  r.Set(act::ScreenImage::Width, w);
  r.Set(act::ScreenImage::Height, h);
  r.Set(act::ScreenImage::Coded, coded ? 1 : 0);
  r.Set(act::ScreenImage::DataSize, static_cast<uint32_t>(kImageHeaderSize + bytes));
  // The position is stored relative to the area inside the left and top bars.
  r.Set(act::ScreenImage::X, left - o_.leftBarWidth);
  r.Set(act::ScreenImage::Y, top - o_.topBarHeight);
  std::lock_guard<std::mutex> l(writeMu_);
  if (!bdm_) return false;
  // The data offset is read under the same lock as the writes, so it matches where the header
  // actually lands.
  r.Set(act::ScreenImage::DataOffset, static_cast<uint32_t>(bdm_->Position()));
  // Each part is written whatever became of the one before: a failure is
  // noted and stops the recording, the movie is finished from the disk.
  const bool headerOk = WriteDataLocked(bdm_.get(), header.data(), header.size());
  const bool pixelsOk = WriteDataLocked(bdm_.get(), px.data(), bytes);
  // The record is stamped after its data is written. An initial image gets zero delay and zero
  // time.
  StampLocked(r, initial ? kInitial : kNow);
  // The record is emitted even when its data failed, but the call then reports false.
  return EmitLocked(r) && headerOk && pixelsOk;
}

// Records the current cursor as a mask and colour bitmap pair in bdm_. When there is no usable
// cursor, or no data stream, it returns true because nothing is recorded.
bool ZoCapturer::StoreCursorImage(bool initial) {
  zocap::CursorImage c;
  if (!device_ || !device_->GetCursorImage(c) || c.width <= 0 || c.height <= 0 ||
      c.argb.size() < size_t(c.width) * c.height)
    return true;
  // Mask (1 = keep the screen) and colour, as the system's icon
  // information gives them.
  const int32_t maskRow = (c.width + 31) / 32 * 4;
  // Mask rows are padded to 4-byte multiples. A width of 20 gives (20 + 31) / 32 × 4 = 4 bytes per
  // row.
  std::vector<uint8_t> mask(size_t(maskRow) * c.height, 0);
  std::vector<uint8_t> colour(size_t(c.width) * c.height * 4, 0);
  for (int32_t y = 0; y < c.height; ++y)
    for (int32_t x = 0; x < c.width; ++x) {
      uint32_t p = c.argb[size_t(y) * c.width + x];
      // Pixels with alpha below 128 set their mask bit, most significant bit first. The other
      // pixels keep their colour with the alpha byte cleared.
      if ((p >> 24) < 128) {
        mask[size_t(y) * maskRow + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      } else {
        zocap::Put<uint32_t>(colour.data(), (y * c.width + x) * 4, p & 0xFFFFFF);
      }
    }
  // A two-entry palette of black then white, laid out four bytes per entry for WriteBitmapFile.
  const uint8_t bw[8] = {0, 0, 0, 0, 255, 255, 255, 0};
  auto maskFile = WriteBitmapFile(1, maskRow, c.width, c.height, 2, bw, mask.data());
  auto colourFile = WriteBitmapFile(32, c.width * 4, c.width, c.height, 0, nullptr, colour.data());
  ActionRecord r(engine::kCursorShape, act::CursorShape::kSize);
  r.Set(act::CursorShape::HotX, c.hotX);
  r.Set(act::CursorShape::HotY, c.hotY);
  r.Set(act::CursorShape::MaskSize, static_cast<uint32_t>(maskFile.size()));
  r.Set(act::CursorShape::ImageSize, static_cast<uint32_t>(colourFile.size()));
  std::lock_guard<std::mutex> l(writeMu_);
  if (!bdm_) return true;
  // The mask file is written first, then the colour file. DataOffset, MaskSize and ImageSize
  // locate them in that order.
  r.Set(act::CursorShape::DataOffset, static_cast<uint32_t>(bdm_->Position()));
  const bool maskOk = WriteDataLocked(bdm_.get(), maskFile.data(), maskFile.size());
  const bool colourOk = WriteDataLocked(bdm_.get(), colourFile.data(), colourFile.size());
  StampLocked(r, initial ? kInitial : kNow);
  return EmitLocked(r) && maskOk && colourOk;
}

// The fields every driver record has, and its data in the ring.
struct ZoCapturer::DriverRecord {
  // The record's raw bytes in the shared area. Kind, stamp and rectangle are read from them once
  // by ObjectDrvCall.
  const uint8_t* d;
  uint8_t kind;
  int64_t stamp;
  uint32_t tag;
  int32_t left, top, right, bottom;
  uint32_t size;        // of the data in the ring
  bool inRing;          // the data lies inside the ring
  const uint8_t* data;  // there
};

// Writes a run-length coded image from the ring to stream s and emits its record. It returns false
// only for bad record data, since write failures are noted elsewhere and do not fail the call.
bool ZoCapturer::DriverImageLocked(const DriverRecord& dr, engine::TgzStream* s, int32_t type, bool shift,
                                   Error* err) {
  const int32_t w = dr.right - dr.left, h = dr.bottom - dr.top;
  if (!dr.inRing) return SetError(err, "record data beyond the ring");
  const uint8_t* p = dr.data;
  // The runs must cover exactly the rectangle. A 4 × 2 image needs run lengths summing to 8.
  if (w <= 0 || h <= 0 || RunPixels(p, dr.size) != uint64_t(w) * uint64_t(h))
    return SetError(err, "image data does not fill its rectangle");
  auto header = ImageHeader(w, h);
  ActionRecord r(type, act::ScreenImage::kSize);
  r.Set(act::Header::CaptureTag, static_cast<int32_t>(dr.tag));
  r.Set(act::ScreenImage::Width, w);
  r.Set(act::ScreenImage::Height, h);
  r.Set(act::ScreenImage::Coded, 1);
  r.Set(act::ScreenImage::DataSize, kImageHeaderSize + dr.size);
  r.Set(act::ScreenImage::X, shift ? X(dr.left) : dr.left);
  r.Set(act::ScreenImage::Y, shift ? Y(dr.top) : dr.top);
  r.Set(act::ScreenImage::DataOffset, static_cast<uint32_t>(s->Position()));
  (void)WriteDataLocked(s, header.data(), header.size());  // failure noted; the recording stops
  (void)WriteDataLocked(s, p, dr.size);  // failure noted; the recording stops
  // Images of the extended type get no delay, so they never advance the last action time or the
  // movie length.
  if (type == engine::kScreenImageEx)
    StampLocked(r, kNoDelay, dr.stamp);
  else
    StampLocked(r, kDriver, dr.stamp);
  (void)EmitLocked(r);  // failure noted; the recording stops
  return true;
}

// Emits an action that the driver built in full, restamped with its own time.
bool ZoCapturer::ReadyActionLocked(const DriverRecord& dr, Error* err) {
  if (!dr.inRing) return SetError(err, "record data beyond the ring");
  const uint8_t* p = dr.data;
  uint32_t n = Get<uint32_t>(p, 0);
  // The first four bytes give the action's length. It must be at least a bare 40-byte record and
  // fit both the ring data and the action size limit.
  if (n < 40 || n > dr.size || n > static_cast<uint32_t>(engine::kMaxActionSize))
    return SetError(err, "ready-made action of a bad length");
  ActionRecord r = ActionRecord::FromBytes({p, n});
  StampLocked(r, kDriver, dr.stamp);
  (void)EmitLocked(r);  // failure noted; the recording stops
  return true;
}

void ZoCapturer::CursorPositionLocked(const DriverRecord& dr) {
  const int32_t x = Get<int32_t>(dr.d, rec::CursorX), y = Get<int32_t>(dr.d, rec::CursorY);
  const bool shown = dr.kind == zocap::kCursorShown;
  // A move to the last recorded position is dropped, but a shown-cursor record always gets
  // through.
  if (!shown && x == lastCursorX_ && y == lastCursorY_) return;
  ActionRecord r(engine::kCursorPosition, act::CursorPosition::kSize);
  r.Set(act::CursorPosition::X, X(x));
  r.Set(act::CursorPosition::Y, Y(y));
  StampLocked(r, kDriver, dr.stamp);
  (void)EmitLocked(r);  // failure noted; the recording stops
  lastCursorX_ = x;
  lastCursorY_ = y;
  if (shown) {
    // The show-cursor record takes the position record's time without being stamped, so it carries
    // no delay.
    ActionRecord s(engine::kShowCursor, 40);
    s.Set(act::Header::Time, r.Get(act::Header::Time));
    (void)EmitLocked(s);  // failure noted; the recording stops
  }
}

// A drawing is a copy of a screen area, a filled rectangle, or a picture
// (with the text drawn into it, when there is some).
bool ZoCapturer::DrawingLocked(const DriverRecord& dr, Error* err) {
  const uint8_t* d = dr.d;
  // A copy takes precedence over a fill, and a fill over a picture.
  if (d[rec::Copy]) {
    ActionRecord r(engine::kShiftImage, act::ShiftImage::kSize);
    r.Set(act::Header::CaptureTag, static_cast<int32_t>(dr.tag));
    r.Set(act::ShiftImage::SrcX, X(Get<int32_t>(d, rec::SrcX)));
    r.Set(act::ShiftImage::SrcY, Y(Get<int32_t>(d, rec::SrcY)));
    r.Set(act::ShiftImage::Left, X(dr.left));
    r.Set(act::ShiftImage::Top, Y(dr.top));
    r.Set(act::ShiftImage::Right, X(dr.right));
    r.Set(act::ShiftImage::Bottom, Y(dr.bottom));
    StampLocked(r, kDriver, dr.stamp);
    (void)EmitLocked(r);  // failure noted; the recording stops
    return true;
  }
  if (d[rec::Fill]) {
    ActionRecord r(engine::kRectangle, act::Rectangle::kSize);
    r.Set(act::Header::CaptureTag, static_cast<int32_t>(dr.tag));
    r.Set(act::Rectangle::Colour, Get<uint32_t>(d, rec::FillColour));
    r.Set(act::Rectangle::Width, dr.right - dr.left);
    r.Set(act::Rectangle::Height, dr.bottom - dr.top);
    r.Set(act::Rectangle::Left, X(dr.left));
    r.Set(act::Rectangle::Top, Y(dr.top));
    StampLocked(r, kDriver, dr.stamp);
    (void)EmitLocked(r);  // failure noted; the recording stops
    return true;
  }
  // The text count comes from the record and is bounded before count × 2 bytes are copied.
  const uint32_t count = Get<uint32_t>(d, rec::TextCount);
  if (count > zocap::kMaxTextUnits) return SetError(err, "text count above 300");
  if (count) {
    ActionRecord t(engine::kTextOut, act::TextOut::kSize);
    t.Set(act::TextOut::Count, static_cast<int32_t>(count));
    std::memcpy(t.Bytes().data() + act::TextOut::CharsOffset, d + rec::Text, count * 2);
    t.Set(act::TextOut::Width, dr.right - dr.left);
    t.Set(act::TextOut::Height, dr.bottom - dr.top);
    t.Set(act::TextOut::Left, X(dr.left));
    t.Set(act::TextOut::Top, Y(dr.top));
    // The text gets no delay. The image that follows it is stamped with the driver time and
    // carries the delay.
    StampLocked(t, kNoDelay, dr.stamp);
    (void)EmitLocked(t);  // failure noted; the recording stops
  }
  return DriverImageLocked(dr, bdm_.get(), engine::kScreenImage, true, err);
}

// A new pointer shape: its colour bitmap and (without alpha) its mask,
// taken from the device's area, written as bitmap files to the data.
void ZoCapturer::PointerShapeLocked(const DriverRecord& dr) {
  // Reads the pointer bitmaps from the device's shared area, not from the ring.
  const uint8_t* d = dr.d;
  const uint8_t* area = device_->Area();
  const size_t areaSize = device_->AreaSize();
  // Gives the area pointer for a bitmap only when its offset is non-zero, its rows are within
  // 65536 bytes, its height is within 4096 and the whole block lies inside the area. Otherwise it
  // gives null.
  auto bits = [&](uint32_t off, int32_t rowBytes, int32_t h) -> const uint8_t* {
    if (off == 0 || rowBytes <= 0 || h <= 0 || rowBytes > 65536 || h > 4096 ||
        uint64_t(off) + uint64_t(rowBytes) * uint64_t(h) > areaSize)
      return nullptr;
    return area + off;
  };
  ActionRecord r(engine::kCursorShape, act::CursorShape::kSize);
  r.Set(act::CursorShape::HotX, Get<int32_t>(d, rec::HotX));
  r.Set(act::CursorShape::HotY, Get<int32_t>(d, rec::HotY));
  // The offset is read before the mask and colour writes, which follow in the same order as
  // CursorShape's sizes.
  r.Set(act::CursorShape::DataOffset, static_cast<uint32_t>(bdm_->Position()));
  const int32_t cw = Get<int32_t>(d, rec::ColourWidth), ch = Get<int32_t>(d, rec::ColourHeight);
  const int32_t crow = Get<int32_t>(d, rec::ColourRowBytes), cbpp = Get<int32_t>(d, rec::ColourBpp);
  const uint32_t palCount = std::min(Get<uint32_t>(d, rec::PaletteCount), rec::MaxPalette);
  const uint8_t* colour = bits(Get<uint32_t>(d, rec::ColourBits), crow, ch);
  std::vector<uint8_t> colourFile;
  // A missing colour bitmap leaves colourFile empty. Its later write of zero bytes succeeds and
  // writes nothing.
  if (colour) colourFile = WriteBitmapFile(cbpp, crow, cw, ch, palCount, d + rec::Palette, colour);
  // An alpha shape is recorded as a colour image alone, with the colour flag set and no mask.
  if (Get<uint32_t>(d, rec::PointerFlags) & zocap::kPointerAlpha) {
    r.Set(act::CursorShape::ImageSize, static_cast<uint32_t>(colourFile.size()));
    r.Set(act::CursorShape::Colour, 1);
  } else {
    const int32_t mw = Get<int32_t>(d, rec::MaskWidth), mh = Get<int32_t>(d, rec::MaskHeight);
    const int32_t mrow = Get<int32_t>(d, rec::MaskRowBytes);
    const uint8_t* mask = bits(Get<uint32_t>(d, rec::MaskBits), mrow, mh);
    const uint8_t bw[8] = {0, 0, 0, 0, 255, 255, 255, 0};
    if (mask) {
      auto maskFile = WriteBitmapFile(1, mrow, mw, mh, 2, bw, mask);
      r.Set(act::CursorShape::MaskSize, static_cast<uint32_t>(maskFile.size()));
      (void)WriteDataLocked(bdm_.get(), maskFile.data(), maskFile.size());  // failure noted; the recording stops
    }
    r.Set(act::CursorShape::ImageSize, static_cast<uint32_t>(colourFile.size()));
  }
  (void)WriteDataLocked(bdm_.get(), colourFile.data(), colourFile.size());  // failure noted; the recording stops
  StampLocked(r, kDriver, dr.stamp);
  (void)EmitLocked(r);  // failure noted; the recording stops
}

// Handles one driver record under writeMu_ and dispatches it by kind. Any kind not listed is taken
// as a pointer shape. It returns false only when a handler rejects the record's data.
bool ZoCapturer::ObjectDrvCall(uint8_t* d, Error* err) {
  const uint32_t buffer = Get<uint32_t>(d, rec::Buffer), size = Get<uint32_t>(d, rec::CompressSize);
  // The sum is taken in 64 bits, so a large buffer offset cannot wrap past the ring size.
  const bool inRing = uint64_t(buffer) + size <= ringSize_;
  const DriverRecord dr{d,
                        d[rec::Kind],
                        Get<int64_t>(d, rec::Time),
                        Get<uint32_t>(d, rec::Tag),
                        Get<int32_t>(d, rec::Left),
                        Get<int32_t>(d, rec::Top),
                        Get<int32_t>(d, rec::Right),
                        Get<int32_t>(d, rec::Bottom),
                        size,
                        inRing,
                        inRing ? ringBase_ + buffer : nullptr};
  const uint8_t kind = dr.kind;

  std::lock_guard<std::mutex> l(writeMu_);
  // Without both streams the record is skipped and still reported as handled.
  if (!bdm_ || !actions_) return true;  // a new part could not be made
  switch (kind) {
    case zocap::kReadyAction:
      if (!ReadyActionLocked(dr, err)) return false;
      break;
    case zocap::kFullScreen:
      // Full-screen images are written only when exb_ exists, and they go there instead of bdm_.
      if (exb_ && !DriverImageLocked(dr, exb_.get(), engine::kScreenImageEx, false, err)) return false;
      break;
    case zocap::kCursorMoved:
    case zocap::kCursorShown:
      CursorPositionLocked(dr);
      break;
    case zocap::kCursorHidden: {
      ActionRecord r(engine::kHideCursor, 40);
      StampLocked(r, kDriver, dr.stamp);
      (void)EmitLocked(r);  // failure noted; the recording stops
      break;
    }
    case zocap::kDrawing:
      if (!DrawingLocked(dr, err)) return false;
      break;
    default:
      PointerShapeLocked(dr);
      break;
  }
  // After handling, the kind byte is zeroed for cursor and ready-action records. The other kinds
  // leave it as it was.
  if (kind == zocap::kCursorHidden || kind == zocap::kCursorShown || kind == zocap::kCursorMoved ||
      kind == zocap::kReadyAction)
    d[rec::Kind] = 0;
  return true;
}

// Sends an action to the device wrapped in an 8-byte block header, through the inject escape.
void ZoCapturer::Inject(const ActionRecord& r) {
  // The block: offset of the action from the block's start, its length,
  // then the action.
  std::vector<uint8_t> block(8 + r.BufferSize());
  zocap::Put<uint32_t>(block.data(), 0, 8);
  zocap::Put<uint32_t>(block.data(), 4, static_cast<uint32_t>(r.Size()));
  // BufferSize bytes are copied, while the length field holds Size.
  std::memcpy(block.data() + 8, r.Bytes().data(), r.BufferSize());
  device_->Escape(zocap::kEscInject, block.data());
}

// On a resolution change during a recording, the new screen is centred in the old frame: a shift
// record plus four border fills are injected.
void ZoCapturer::OnDisplayChange(int32_t w2, int32_t h2) {
  if (!started_ || (w2 == width_ && h2 == height_)) {
    modeOffsetX_ = 0;
    modeOffsetY_ = 0;
    if (started_) device_->RestartPicture();
    return;
  }
  // For example, going from 1920 × 1080 to 1280 × 720 gives c = 320 and d = 180, so the shift
  // covers 320,180 to 1600,900.
  const int32_t c = (width_ - w2) / 2, d = (height_ - h2) / 2;
  ActionRecord s(engine::kShiftImage, act::ShiftImage::kSize);
  s.Set(act::ShiftImage::Left, c);
  s.Set(act::ShiftImage::Top, d);
  s.Set(act::ShiftImage::Right, c + w2);
  s.Set(act::ShiftImage::Bottom, d + h2);
  Inject(s);
  // The borders are top, left, right and bottom, each given as left, top, width and height, and
  // filled with the button-face colour.
  const int32_t rects[4][4] = {
      {0, 0, width_, d}, {0, 0, c, height_}, {width_ - c, 0, c, height_}, {0, height_ - d, width_, d}};
  for (const auto& q : rects) {
    ActionRecord r(engine::kRectangle, act::Rectangle::kSize);
    r.Set(act::Rectangle::Colour, act::Rectangle::kButtonFace);
    r.Set(act::Rectangle::Left, q[0]);
    r.Set(act::Rectangle::Top, q[1]);
    r.Set(act::Rectangle::Width, q[2]);
    r.Set(act::Rectangle::Height, q[3]);
    Inject(r);
  }
  modeOffsetX_ = c;
  modeOffsetY_ = d;
  // What the device queued before the new offsets may go out with them:
  // the picture starts again behind it.
  device_->RestartPicture();
}

// ---- hooks

void InstallMouseSlot(ZoCapturer* c) { g_slots.mouse = c; }
void InstallKeyboardSlot(ZoCapturer* c) { g_slots.keyboard = c; }
void InstallTimerSlot(ZoCapturer* c) { g_slots.timer = c; }
// Only the mouse and keyboard slots are cleared here. The timer slot has its own clear.
void ClearSlots() {
  g_slots.mouse = nullptr;
  g_slots.keyboard = nullptr;
}
void ClearTimerSlot() { g_slots.timer = nullptr; }

// The hooks' events are not passed on anywhere: RECORD only watches them.
void MouseTrampoline(int code, uint32_t message, const input::MouseData& data) {
  // Runs on the user-interface thread, as g_slots requires.
  if (g_slots.mouse) g_slots.mouse->MouseHookProc(code, message, data);
}
void KeyboardTrampoline(int code, uint32_t message, const input::KeyData& data) {
  if (g_slots.keyboard) g_slots.keyboard->KeyboardHookProc(code, message, data);
}
void TimerTrampoline(uint32_t id, uint32_t time) {
  if (g_slots.timer) g_slots.timer->OnFullScreenTimer(id, time);
}

// Tells whether an event time falls inside a pause. Comparisons use signed differences, so they
// survive tick wraparound.
bool ZoCapturer::MadeWhilePaused(uint32_t t) const {
  // While paused with no server pause, every event counts as made during the pause.
  if (paused_ && !serverPause_) return true;  // no server time: judged as handled
  for (size_t i = 0; i < pauseSpans_.size(); ++i) {
    const PauseSpan& s = pauseSpans_[i];
    // Only the last span can still be open, and only while paused. For example, with from 5000 and
    // to 6000, time 5500 is inside and 6001 is not.
    const bool open = paused_ && i + 1 == pauseSpans_.size();
    if (static_cast<int32_t>(t - s.from) >= 0 && (open || static_cast<int32_t>(t - s.to) <= 0)) return true;
  }
  return false;
}

void ZoCapturer::MouseHookProc(int code, uint32_t message, const input::MouseData& m) {
  // Only messages from 513 to 521 inclusive are recorded.
  if (code < 0 || !started_ || message < 513 || message > 521 || MadeWhilePaused(m.time)) return;
  ActionRecord r(engine::kMouseClick, act::MouseClick::kSize);
  r.Set(act::MouseClick::Message, message);
  r.Set(act::MouseClick::X, X(m.x));
  r.Set(act::MouseClick::Y, Y(m.y));
  Inject(r);
}

void ZoCapturer::KeyboardHookProc(int code, uint32_t message, const input::KeyData& k) {
  const bool down = message == input::WM_KEYDOWN || message == input::WM_SYSKEYDOWN;
  // The key state is tracked for every event with code ≥ 0, even when the recording is stopped or
  // the key is filtered out below.
  if (code >= 0 && k.vkCode < 256) keyState_[k.vkCode] = down ? 0x80 : 0;
  // Only key-downs are recorded, and keys 160 to 165 are skipped.
  if (code < 0 || !started_ || !down || (k.vkCode >= 160 && k.vkCode <= 165) || MadeWhilePaused(k.time)) return;
  // Slots 17, 16 and 18 are overwritten from the event's ctrl, shift and alt flags before the
  // modifiers are read.
  keyState_[17] = k.ctrl ? 0x80 : 0;
  keyState_[16] = k.shift ? 0x80 : 0;
  keyState_[18] = k.alt ? 0x80 : 0;
  ActionRecord r(engine::kKeyPress, act::KeyPress::kSize);
  // The modifier bits are 1 from slot 16, 2 from slot 17 and 4 from slot 18.
  uint8_t mods = 0;
  if (keyState_[17] & 0xF0) mods |= 2;
  if (keyState_[18] & 0xF0) mods |= 4;
  if (keyState_[16] & 0xF0) mods |= 1;
  r.Set(act::KeyPress::Modifiers, mods);
  r.Set(act::KeyPress::VirtualKey, k.vkCode);
  r.Set(act::KeyPress::ScanCode, k.scanCode);
  // Only the lowest bit of the key flags is kept.
  r.Set(act::KeyPress::Extended, static_cast<uint8_t>(k.flags & 1));
  r.Set(act::KeyPress::Char, static_cast<uint16_t>(k.ch));
  Inject(r);
}

// Both timer arguments are ignored. The device is asked, through an escape, for a full-screen
// image.
void ZoCapturer::OnFullScreenTimer(uint32_t, uint32_t) {
  if (device_) device_->Escape(zocap::kEscFullScreen, nullptr);
}

// Bookmarks need only the actions stream, since they have no image data.
void ZoCapturer::AddBookmark(const std::string& text, bool pauseHere) {
  LogInfo("%s bookmark: %s", QX_FUNC, text.c_str());
  ActionRecord r(engine::kBookmark, act::Bookmark::kSize);
  // The text is converted to code page 1252 and cut to 199 bytes.
  r.SetString(act::Bookmark::Text, Utf8ToCp1252(text).substr(0, 199));
  r.Set(act::Bookmark::Pause, pauseHere ? 1 : 0);
  std::lock_guard<std::mutex> l(writeMu_);
  // Stamped with the current counter and no delay, so a bookmark never lengthens the movie.
  if (!actions_) return;
  StampLocked(r, kNoDelay, GetCounterTicks());
  (void)EmitLocked(r);  // failure noted; the recording stops
}

}  // namespace qx::recorder
