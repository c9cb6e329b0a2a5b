// Screen-image payloads, BMP files and cursor pictures from any bdm data
// and any record fields.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/format/bitmap.h"
#include "engine/format/screenimage.h"
#include "engine/format/stream.h"
#include "tests/support/engine/memory_stream.h"

using namespace qx::engine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 24) return 0;
  // The first 24 bytes are record fields, the rest the bdm data.
  ActionRecord img = ActionRecord::Make(kScreenImage);
  ActionRecord cur = ActionRecord::Make(kCursorShape);
  uint32_t f[6];
  std::memcpy(f, data, sizeof f);
  img.Set(act::ScreenImage::Coded, static_cast<int32_t>(f[0] & 1));
  img.Set(act::ScreenImage::DataOffset, f[1] % (size + 8));
  img.Set(act::ScreenImage::DataSize, f[2]);
  cur.Set(act::CursorShape::DataOffset, f[3] % (size + 8));
  cur.Set(act::CursorShape::MaskSize, f[4] % (size + 8));
  cur.Set(act::CursorShape::ImageSize, f[5] % (size + 8));
  cur.Set(act::CursorShape::Colour, f[0] >> 1 & 1);
  const uint8_t* bdm = data + 24;
  size_t n = size - 24;
  TSpanStream s(bdm, n);
  Dib32 out;
  if (ReadScreenImage(s, img, out) == ScreenImageStatus::kOk &&
      out.pixels.size() != static_cast<size_t>(out.width) * static_cast<size_t>(out.height))
    __builtin_trap();
  CursorPicture p;
  // Only a crash counts here: refusing the input is a right answer.
  (void)LoadCursorPicture(s, cur, p);
  Dib32 bmp;
  (void)DecodeBmp({bdm, n}, bmp);
  return 0;
}
