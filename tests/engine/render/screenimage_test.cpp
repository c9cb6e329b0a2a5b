/*
 * Writes a 5 x 3 picture as a screen-image payload, raw or coded, and reads it back through an
 * action record that carries the payload's offset, stored size, coding flag and dimensions. It
 * then checks that impossible sizes and widths are refused with a status, and that randomly
 * corrupted payloads never fault. Cursor shapes are built from hand-made BMP files, a 1-bit mask
 * followed by a 32-bit image, and read into one image with the mask rows above the image rows.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "engine/format/actions.h"
#include "engine/format/stream.h"
#include "engine/render/screenimage.h"
#include "platform/common/bytes.h"

using namespace qx::engine;
using qx::gdi::Image32;

namespace {

ActionRecord ImageRecord(uint32_t offset, uint32_t stored, bool coded, int w, int h) {
  ActionRecord r = ActionRecord::Make(kScreenImage);
  using S = act::ScreenImage;
  r.Set(S::DataOffset, offset);
  r.Set(S::DataSize, stored);
  r.Set(S::Coded, int32_t(coded ? 1 : 0));
  r.Set(S::Width, w);
  r.Set(S::Height, h);
  return r;
}

// A 5 x 3 picture with a different colour per pixel and a run of three.
bool MakePicture(Image32& img) {
  if (!img.Create(5, 3, false)) return false;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) img.row(y)[x] = 0xFF000000u | uint32_t(y * 16 + x) * 0x010203u;
  img.row(2)[0] = img.row(2)[1] = img.row(2)[2] = 0xFF123456u;
  return true;
}

}  // namespace

TEST(ScreenImage, RawAndCodedPayloadsReadBackAsDrawn) {
  Image32 pic;
  ASSERT_TRUE(MakePicture(pic));
  for (bool coded : {false, true}) {
    // Seven filler bytes put the payload at offset 7, so the reader must honour the record's
    // offset and not assume 0.
    std::vector<uint8_t> bdm(7, 0xEE);  // payloads never start at 0 in general
    uint32_t stored = AppendScreenImagePayload(bdm, pic, 0, 0, 5, 3, coded);
    ASSERT_GT(stored, kScreenImageHeaderSize);
    EXPECT_EQ(bdm[7], 'B');
    // The payload starts like a BMP file: 'B' first and, at byte 2, a total size of 66 + 5 * 3 * 4
    // = 126, the raw size, whether the payload is coded or not.
    EXPECT_EQ(qx::ReadLE<uint32_t>(bdm, 7 + 2), 66u + 5 * 3 * 4);
    // Only the coded form is shorter than those 126 bytes.
    if (coded) EXPECT_LT(stored, 66u + 60u);
    TMemoryStream s(bdm);
    Image32 out;
    ASSERT_EQ(ReadScreenImage(s, ImageRecord(7, stored, coded, 5, 3), out), ScreenImageStatus::kOk);
    ASSERT_EQ(out.width(), 5);
    ASSERT_EQ(out.height(), 3);
    // The result is bottom-up; the pixel check below masks off alpha before comparing.
    EXPECT_TRUE(out.bottomUp());
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x)
        EXPECT_EQ(out.pixel(x, y) & 0xFFFFFF, pic.pixel(x, y) & 0xFFFFFF) << x << "," << y;
  }
}

TEST(ScreenImage, ImpossibleSizesAreRefusedBeforeReading) {
  Image32 pic;
  ASSERT_TRUE(MakePicture(pic));
  std::vector<uint8_t> bdm;
  uint32_t stored = AppendScreenImagePayload(bdm, pic, 0, 0, 5, 3, true);
  Image32 out;
  {
    TMemoryStream s(bdm);  // coded data longer than the picture
    // 66 + 61 = 127 claimed bytes exceed the 126 that a raw picture of this size takes.
    EXPECT_EQ(ReadScreenImage(s, ImageRecord(0, 66 + 61, true, 5, 3), out),
              ScreenImageStatus::kWrongData);
  }
  {
    TMemoryStream s(bdm);  // stored size below the header
    EXPECT_EQ(ReadScreenImage(s, ImageRecord(0, 10, true, 5, 3), out),
              ScreenImageStatus::kWrongData);
  }
  {
    TMemoryStream s(bdm);  // payload beyond the end of the data
    // The coded payload is declared raw, so its stored size falls short of the 126 bytes that the
    // width and height demand.
    EXPECT_EQ(ReadScreenImage(s, ImageRecord(0, stored, false, 5, 3), out),
              ScreenImageStatus::kWrongData);
  }
  for (int32_t bad : {0, -70000, 40000}) {
    std::vector<uint8_t> b = bdm;
    // Offset 18 is the BMP width field, as Bmp below writes it; a zero, negative or oversized
    // width yields kNoSection rather than kWrongData.
    qx::WriteLE<int32_t>(b, 18, bad);
    TMemoryStream s(b);
    EXPECT_EQ(ReadScreenImage(s, ImageRecord(0, stored, true, 5, 3), out),
              ScreenImageStatus::kNoSection)
        << bad;
  }
}

TEST(ScreenImage, CorruptPayloadsNeverFault) {
  Image32 pic;
  ASSERT_TRUE(MakePicture(pic));
  std::vector<uint8_t> base;
  uint32_t stored = AppendScreenImagePayload(base, pic, 0, 0, 5, 3, true);
  // Seed 7 makes the 2000 corrupt inputs the same on every run; only the absence of a fault is
  // checked, not the returned status.
  std::mt19937 rng(7);
  Image32 out;
  for (int i = 0; i < 2000; ++i) {
    std::vector<uint8_t> b = base;
    int flips = 1 + rng() % 6;
    for (int f = 0; f < flips; ++f) b[rng() % b.size()] = static_cast<uint8_t>(rng());
    // One time in four the buffer is also cut to a random shorter length.
    b.resize(rng() % 4 ? b.size() : rng() % b.size());
    TMemoryStream s(b);
    // One time in three the stored size is random, and one in four the offset is random below 100,
    // so the size and offset checks see wild values too.
    uint32_t st = rng() % 3 ? stored : rng();
    ReadScreenImage(s, ImageRecord(rng() % 4 ? 0 : rng() % 100, st, rng() % 2, 5, 3), out);
  }
}

namespace {
// BMP file of a 32-bit image given top-down, or a 1-bit mask.
std::vector<uint8_t> Bmp(int w, int h, int bpp, const std::vector<uint32_t>& topDown) {
  // Rows are padded to 4 bytes: a 4-pixel 1-bit row takes 4 bytes, a 32-bit row 16.
  int rowBytes = ((w * bpp + 31) / 32) * 4;
  // A 1-bit file carries a two-entry palette: entry 0 stays black and entry 1 is set to white at
  // offset 58.
  int pal = bpp == 1 ? 8 : 0;
  std::vector<uint8_t> f(14 + 40 + pal + rowBytes * h, 0);
  f[0] = 'B';
  f[1] = 'M';
  qx::WriteLE<uint32_t>(f, 2, static_cast<uint32_t>(f.size()));
  qx::WriteLE<uint32_t>(f, 10, 14 + 40 + pal);
  qx::WriteLE<uint32_t>(f, 14, 40);
  qx::WriteLE<int32_t>(f, 18, w);
  // A positive height stores the rows bottom-up, hence row h - 1 - y for top-down row y.
  qx::WriteLE<int32_t>(f, 22, h);
  qx::WriteLE<uint16_t>(f, 26, 1);
  qx::WriteLE<uint16_t>(f, 28, static_cast<uint16_t>(bpp));
  if (bpp == 1) qx::WriteLE<uint32_t>(f, 58, 0x00FFFFFF);
  for (int y = 0; y < h; ++y) {
    size_t row = 14 + 40 + pal + static_cast<size_t>(h - 1 - y) * rowBytes;
    for (int x = 0; x < w; ++x) {
      uint32_t v = topDown[y * w + x];
      if (bpp == 1) {
        // Bits fill from the high bit, so pixel 0 of each byte is 0x80.
        if (v) f[row + x / 8] |= uint8_t(0x80 >> (x % 8));
      } else {
        qx::WriteLE<uint32_t>(f, row + x * 4, v);
      }
    }
  }
  return f;
}

ActionRecord CursorRecord(uint32_t off, uint32_t mask, uint32_t image, bool colour) {
  ActionRecord r = ActionRecord::Make(kCursorShape);
  using C = act::CursorShape;
  r.Set(C::DataOffset, off);
  r.Set(C::MaskSize, mask);
  r.Set(C::ImageSize, image);
  r.Set(C::Colour, uint32_t(colour ? 1 : 0));
  return r;
}
}  // namespace

TEST(ScreenImage, CursorMaskAndImageBecomeOnePair) {
  std::vector<uint32_t> mask(4 * 4, 1), image(4 * 4, 0);
  mask[0] = 0;                 // top-left pixel: cleared by the mask
  image[0] = 0x00FF0000u;      // and painted red by the image
  auto m = Bmp(4, 4, 1, mask);
  auto i = Bmp(4, 4, 32, image);
  std::vector<uint8_t> bdm(3, 0);
  bdm.insert(bdm.end(), m.begin(), m.end());
  bdm.insert(bdm.end(), i.begin(), i.end());
  TMemoryStream s(bdm);
  CursorShapeData shape;
  ASSERT_TRUE(ReadCursorShape(s, CursorRecord(3, uint32_t(m.size()), uint32_t(i.size()), false),
                              shape));
  EXPECT_FALSE(shape.colour);
  ASSERT_EQ(shape.image.width(), 4);
  // Height 8: the mask's four rows sit above the image's four rows.
  ASSERT_EQ(shape.image.height(), 8);
  // A mask bit of 0 gives opaque black and a bit of 1 opaque white, while the image pixel keeps
  // its own alpha of 0.
  EXPECT_EQ(shape.image.pixel(0, 0), 0xFF000000u);
  EXPECT_EQ(shape.image.pixel(1, 0), 0xFFFFFFFFu);
  EXPECT_EQ(shape.image.pixel(0, 4), 0x00FF0000u);

  std::vector<uint8_t> col(i);
  TMemoryStream s3(col);
  // A colour cursor with a mask size of 0 yields only the image, 4 rows high.
  ASSERT_TRUE(ReadCursorShape(s3, CursorRecord(0, 0, uint32_t(col.size()), true), shape));
  EXPECT_TRUE(shape.colour);
  EXPECT_EQ(shape.image.height(), 4);

  // Sizes that run past the data, or absurd ones, fail without a fault.
  for (auto rec : {CursorRecord(3, uint32_t(m.size()), uint32_t(i.size()) + 50, false),
                   CursorRecord(3, 0xFFFFFFF0u, 0x20u, false), CursorRecord(3, 0, 0, false),
                   CursorRecord(uint32_t(bdm.size()), 10, 10, false)}) {
    TMemoryStream t(bdm);
    // The four records give an image size 50 bytes past the data, a mask size near 2^32, both
    // sizes zero, and an offset at the very end.
    EXPECT_FALSE(ReadCursorShape(t, rec, shape));
  }
}
