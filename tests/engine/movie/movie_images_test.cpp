/*
 * Tests that a loaded movie gives back its screen images and cursor shapes. Each test builds an
 * action stream with MovieBuilder, writes it uncompressed and loads it into a ZoMovie. The movie's
 * data file is then opened with TFileStream, for reading images at their record offsets or for
 * appending new image bytes. Pixels are compared through Rgb wherever the reader may set the top
 * byte differently from the source.
 */
#include <gtest/gtest.h>

#include "engine/format/bitmap.h"
#include "engine/format/screenimage.h"
#include "engine/format/stream.h"
#include "engine/movie/arrowcursor.h"
#include "engine/movie/zomovie.h"
#include "tests/engine/movie/movie_test_util.h"
#include "tests/support/test_env.h"

using namespace qx::engine;
using namespace movietest;
using qx::test::TestPath;

namespace {

// Pixels as a reader sees them: the top byte carries no meaning.
std::vector<uint32_t> Rgb(const std::vector<uint32_t>& px) {
  std::vector<uint32_t> out;
  for (uint32_t p : px) out.push_back(p & 0xFFFFFF);
  return out;
}

}  // namespace

TEST(MovieImages, LoadScreenImageDecodesRawAndCoded) {
  MovieBuilder m;
  m.Add(rec::MovieDescription(64, 48));
  qx::test::Image a = Noise(40, 30, 7), b = Noise(17, 5, 8);
  // The last argument picks coded storage: a is stored coded, as the Coded field checked for index
  // 1 shows, and b raw.
  m.AddImage(rec::ScreenImage(0, 0), a, true);
  m.AddImage(rec::ScreenImage(3, 4).Delay(9), b, false);
  m.Add(rec::CursorPosition(1, 1));
  ZoMovie movie;
  ASSERT_EQ(movie.LoadMovie(WriteUncompressed(m), "", nullptr), 0);
  TFileStream data(movie.GetDataFileName(), TFileStream::kRead);

  Dib32 img;
  ScreenImageHeader header;
  ActionRecord copy;
  // Index 1 is the first image after the description at index 0; header and copy receive the
  // parsed header and a copy of the record, 72 bytes long.
  ASSERT_TRUE(movie.LoadScreenImage(1, data, img, &header, &copy));
  EXPECT_EQ(img.width, 40);
  EXPECT_EQ(img.height, 30);
  EXPECT_EQ(Rgb(img.pixels), Rgb(a.px));
  EXPECT_EQ(header.width, 40);
  EXPECT_EQ(copy.Bytes().size(), 72u);
  EXPECT_EQ(copy.Get(act::ScreenImage::Coded), 1);

  ASSERT_TRUE(movie.LoadScreenImage(2, data, img, nullptr, nullptr));
  // The raw image matches whole pixels, top byte included, unlike the coded one.
  EXPECT_EQ(img.pixels, b.px);
  // Index 3 is the Cursor Position record and index 30 lies past the end; both are refused.
  EXPECT_FALSE(movie.LoadScreenImage(3, data, img));
  EXPECT_FALSE(movie.LoadScreenImage(30, data, img));
}

TEST(MovieImages, CreateScreenImageEventReplacesOrInserts) {
  MovieBuilder m;
  m.Add(rec::MovieDescription(64, 48));
  m.AddImage(rec::ScreenImage(0, 0).Group(2).Tag(5).Time(1000), Noise(8, 8, 1), false);
  m.Add(rec::ShiftImage(0, 0, 1, 1, 5, 5).Delay(20).Group(3).Tag(6).Time(2000));
  m.AddMainSoundTrack(Bytes(10, 's'), 1);
  m.Add(rec::Group(3, "Unnamed"));  // group ids are kept only with Group records
  ZoMovie movie;
  ASSERT_EQ(movie.LoadMovie(WriteUncompressed(m), "", nullptr), 0);
  // The main sound track moves to index 1 as a Sound record (26) and the Group record is not in
  // the action list, so index 2 is the image (3) and index 3 the Shift Image (22).
  ASSERT_EQ(Types(movie), (std::vector<int32_t>{4, 26, 3, 22}));

  Dib32 src;
  ASSERT_TRUE(src.Allocate(20, 10));
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) src.At(x, y) = static_cast<uint32_t>(x * 16 + y);
  TFileStream data(movie.GetDataFileName(), TFileStream::kReadWrite);
  // The new image bytes are appended, so the stream is placed at the end of the data file first.
  ASSERT_GE(data.Seek(0, soFromEnd), 0);

  // In place of a record that is not an image: its header fields are kept.
  int index = 3;
  // With true the record at index is replaced: a 6×4 block taken from (2,3) of src goes to screen
  // position (8,7), coded.
  ASSERT_TRUE(movie.CreateScreenImageEvent(
      index, src, movie.actions(), data, true,
      {.srcX = 2, .srcY = 3, .width = 6, .height = 4, .x = 8, .y = 7, .code = true}));
  EXPECT_EQ(index, 3);
  const ActionRecord& r = *movie.GetAction(3);
  EXPECT_EQ(r.Type(), kScreenImage);
  EXPECT_EQ(r.Size(), 72);
  EXPECT_EQ(r.Delay(), 20u);
  EXPECT_EQ(r.GroupId(), 3);
  EXPECT_EQ(r.CaptureTag(), 6);
  EXPECT_EQ(r.Time(), 2000);
  EXPECT_EQ(r.Get(act::ScreenImage::X), 8);
  EXPECT_EQ(r.Get(act::ScreenImage::Y), 7);
  Dib32 got;
  // Reading it back, stored pixel (x,y) must equal src pixel (x+2,y+3).
  ASSERT_TRUE(movie.LoadScreenImage(3, data, got));
  ASSERT_EQ(got.width, 6);
  ASSERT_EQ(got.height, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(got.At(x, y) & 0xFFFFFF, src.At(x + 2, y + 3)) << x << "," << y;

  // A new record after index 0; the sound entry moves with its record.
  index = 0;
  // With false a new record goes in after index and index is moved onto it, 0 to 1; fields left
  // out take defaults, giving a 2×2 block from (0,0), uncoded, with no delay.
  ASSERT_TRUE(movie.CreateScreenImageEvent(index, src, movie.actions(), data, false, {.width = 2, .height = 2}));
  EXPECT_EQ(index, 1);
  EXPECT_EQ(Types(movie), (std::vector<int32_t>{4, 3, 26, 3, 3}));
  EXPECT_EQ(movie.GetAction(1)->Delay(), 0u);
  EXPECT_EQ(movie.GetAction(1)->Get(act::ScreenImage::Coded), 0);
  // The insert at 1 moves the Sound record from index 1 to 2, and its sound entry follows it.
  EXPECT_EQ(movie.sounds()[0]->actionIndex, 2);
  ASSERT_TRUE(movie.LoadScreenImage(1, data, got));
  EXPECT_EQ(got.At(1, 1) & 0xFFFFFF, src.At(1, 1));
}

TEST(MovieImages, LatestCursor) {
  // A monochrome cursor (1-bit mask and image) and a colour one.
  std::vector<uint32_t> maskPx(32 * 32, 1), imgPx(32 * 32, 0);
  maskPx[5] = 0;
  imgPx[7] = 1;
  // Both pictures are 1 bit per pixel with a black and white palette: the mask is all 1 except
  // pixel 5, the image all 0 except pixel 7.
  Bytes mask = qx::test::MakeBmp(32, 32, 1, maskPx, {0x000000, 0xFFFFFF});
  Bytes image = qx::test::MakeBmp(32, 32, 1, imgPx, {0x000000, 0xFFFFFF});
  std::vector<uint32_t> colourPx(16 * 16, 0x80112233u);
  Bytes colour = qx::test::MakeBmp(16, 16, 32, colourPx);

  MovieBuilder m;
  m.Add(rec::MovieDescription(64, 48));
  m.Add(rec::CursorPosition(9, 9));
  m.AddCursor(4, 5, mask, image, false);   // 2
  m.Add(rec::CursorPosition(10, 11));       // 3
  m.AddCursor(1, 2, "", colour, true, 19);  // 4: a removed colour shape
  m.Add(rec::CursorPosition(12, 13));       // 5
  ZoMovie movie;
  ASSERT_EQ(movie.LoadMovie(WriteUncompressed(m), "", nullptr), 0);

  int32_t x = -1, y = -1;
  bool found = false;
  // With the fourth argument false the colour shape at index 4 is passed over and the monochrome
  // one at index 2 is returned; x and y come from the last position met, (12,13).
  CursorPicture c = movie.GetLatestCursor(5, x, y, false, found);
  EXPECT_TRUE(found);
  EXPECT_EQ(x, 12);
  EXPECT_EQ(y, 13);
  EXPECT_FALSE(c.colour);
  EXPECT_EQ(c.hotX, 4);
  EXPECT_EQ(c.hotY, 5);
  ASSERT_EQ(c.image.width, 32);
  // A monochrome picture holds the mask and the image, 32 rows each, one above the other.
  ASSERT_EQ(c.image.height, 64);
  // Bottom-up rows: pixel 5 of the mask is in its last row, pixel 7 of the
  // image in the picture's last row.
  EXPECT_EQ(c.image.At(5, 31) & 0xFFFFFF, 0u);
  // The next pixel, 6, keeps the mask's 1, which the palette makes white.
  EXPECT_EQ(c.image.At(6, 31) & 0xFFFFFF, 0xFFFFFFu);
  // Pixel 7 of the image is 1, white, and lands in row 63.
  EXPECT_EQ(c.image.At(7, 63) & 0xFFFFFF, 0xFFFFFFu);

  c = movie.GetLatestCursor(5, x, y, true, found);
  EXPECT_TRUE(c.colour);
  EXPECT_EQ(c.image.width, 16);
  EXPECT_EQ(c.image.height, 16);
  // The colour pixel 0x80112233 comes back as 0x112233 below the top byte.
  EXPECT_EQ(c.image.At(0, 0) & 0xFFFFFF, 0x112233u);

  // Before any shape: the arrow; found only when a position was met.
  CursorPicture arrow = StandardArrowCursor();
  // Index 1 is the first Cursor Position, (9,9), met before any shape.
  c = movie.GetLatestCursor(1, x, y, false, found);
  EXPECT_TRUE(found);
  EXPECT_EQ(x, 9);
  EXPECT_EQ(c.image.pixels, arrow.image.pixels);
  // At index 0 only the description has been seen: no position, so found is false and x is 0, yet
  // the arrow is still given, 64 rows high like a monochrome picture.
  c = movie.GetLatestCursor(0, x, y, false, found);
  EXPECT_FALSE(found);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(c.image.height, 64);
  EXPECT_EQ(c.hotX, arrow.hotX);
  // The arrow's tip is black and opaque; far from it the screen shows.
  EXPECT_EQ(arrow.image.At(0, 0), 0u);
  EXPECT_EQ(arrow.image.At(0, 32), 0u);
  EXPECT_EQ(arrow.image.At(30, 30), 0xFFFFFFu);
  EXPECT_EQ(arrow.image.At(30, 62), 0u);
}
