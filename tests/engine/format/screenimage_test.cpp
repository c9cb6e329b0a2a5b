/*
 * Tests for reading screen-image payloads, raw or run-coded, out of a movie's data stream; for
 * refusing payloads whose header, record or data do not agree; for decoding straight into a
 * caller's frame; and for writing payloads back out. The same file also covers BMP decoding and
 * cursor pictures. The helpers build a reproducible test picture, turn a builder record into an
 * ActionRecord, and load one record through an in-memory span stream. Each record gives the
 * payload's offset and size within the data, which the cases patch to make broken input.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "diagnostics/function_name.h"
#include "engine/format/bitmap.h"
#include "engine/format/gzstream.h"
#include "engine/format/screenimage.h"
#include "engine/format/stream.h"
#include "tests/support/engine/memory_stream.h"
#include "tests/support/engine/movie_builder.h"
#include "tests/support/test_env.h"

using namespace qx::engine;
using qx::test::Bytes;
using qx::test::MovieBuilder;
namespace rec = qx::test::rec;

namespace {

// Builds a w x h picture with a plain band in the top third, noise in the lower left half and flat
// grey in the lower right. The coded payload therefore gets both long runs and runs of one pixel.
qx::test::Image Desktop(int32_t w, int32_t h) {
  // The fixed seed makes every call give the same pixels, so two pictures of one size are equal.
  std::mt19937 rng(3);
  qx::test::Image img{w, h, {}};
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) img.px.push_back(y < h / 3 ? 0x003A6EA5 : x < w / 2 ? (rng() & 0xFFFFFF) : 0x00C0C0C0);
  return img;
}

// Wraps the builder's record bytes as an ActionRecord, as the loaders take them.
ActionRecord ToRecord(const qx::test::Rec& r) {
  return ActionRecord::FromBytes({reinterpret_cast<const uint8_t*>(r.bytes.data()), r.bytes.size()});
}

struct Loaded {
  bool ok;
  Dib32 dib;
};
// Reads the record's payload from the given bytes and keeps both the result and the bitmap, so the
// caller can check either one.
Loaded Load(const Bytes& bdm, const qx::test::Rec& r) {
  TSpanStream s(bdm.data(), bdm.size());
  Loaded l{false, {}};
  l.ok = LoadScreenImage(s, ToRecord(r), 1, l.dib, nullptr, QX_FUNC);
  return l;
}

}  // namespace

TEST(ScreenImage, LoadsRawAndCodedPayloads) {
  qx::test::Image img = Desktop(37, 23);
  MovieBuilder m;
  // These bytes put the payloads at a nonzero offset, so the loader must seek to the offset the
  // record gives.
  m.AddData("leading bytes");
  qx::test::Rec coded = m.AddImage(rec::ScreenImage(5, 6), img, true);
  qx::test::Rec raw = m.AddImage(rec::ScreenImage(5, 6), img, false);
  // The stored size is the 66-byte header plus 4 bytes a pixel: 66 + 37 * 23 * 4 = 66 + 3404 =
  // 3470.
  EXPECT_EQ(raw.GetU32(56), 66u + 37 * 23 * 4);  // raw: width * height * 4 after the header

  for (const auto* r : {&coded, &raw}) {
    Loaded l = Load(m.Bdm(), *r);
    ASSERT_TRUE(l.ok);
    ASSERT_EQ(l.dib.width, 37);
    ASSERT_EQ(l.dib.height, 23);
    // Only the low 24 colour bits are compared, so whatever the loader puts in the top byte does
    // not matter.
    for (size_t i = 0; i < img.px.size(); ++i) ASSERT_EQ(l.dib.pixels[i] & 0xFFFFFF, img.px[i]) << i;
  }
  // Through the gzip reader too, as the exports read a compressed data file.
  ASSERT_TRUE(qx::test::WriteBytes(qx::test::TestPath("data.gz"), qx::test::Gzip(m.Bdm())));
  TgzStream gz(qx::test::TestPath("data.gz"), "rb");
  Dib32 viaGz;
  // The coded payload was added first, so reading the raw one first leaves the compressed stream
  // past the coded one.
  ASSERT_TRUE(LoadScreenImage(gz, ToRecord(raw), 2, viaGz, nullptr, QX_FUNC));
  ASSERT_TRUE(LoadScreenImage(gz, ToRecord(coded), 1, viaGz, nullptr, QX_FUNC));  // a backward seek
  EXPECT_EQ(viaGz.pixels[100] & 0xFFFFFF, img.px[100]);
}

// Each broken case must give its own status, leave the output empty, allocate no bitmap and be
// refused by the decode into a frame.
TEST(ScreenImage, RefusesPayloadsThatDoNotFit) {
  qx::test::Image img = Desktop(16, 8);
  MovieBuilder m;
  qx::test::Rec ok = m.AddImage(rec::ScreenImage(0, 0), img, true);
  Bytes bdm = m.Bdm();
  const auto big = MakeScreenImageHeader(32, 16);  // 512 pixels: more than one run word makes
  const Bytes bigHeader(reinterpret_cast<const char*>(big.data()), big.size());
  MovieBuilder raw;
  qx::test::Rec rawRec = raw.AddImage(rec::ScreenImage(0, 0), img, false);
  // Copies the data with 4 bytes at an offset set to v. The first record sits at offset 0, so the
  // offsets 18, 22 and 28 used below land on the width, height and bits-per-pixel fields named by
  // the cases. The "huge" case joins two patched copies so that both width and height are 30000.
  auto withHeader = [&](size_t off, int32_t v) {
    Bytes b = bdm;
    std::memcpy(&b[off], &v, 4);
    return b;
  };
  // In the record, 40 and 44 hold width and height, 48 the coded flag, 52 the data offset and 56
  // the stored size. The first case claims 66 + 512 + 4 = 582 bytes, 4 more than a raw copy of 16
  // x 8 pixels would need.
  struct {
    const char* what;
    Bytes bdm;
    qx::test::Rec r;
    ScreenImageStatus status;
  } cases[] = {
      {"coded longer than the pixels", bdm, qx::test::Rec(ok).U32(56, 66 + 16 * 8 * 4 + 4), ScreenImageStatus::kCodedTooLong},
      {"stored size below the header", bdm, qx::test::Rec(ok).U32(56, 10), ScreenImageStatus::kCodedTooLong},
      {"width 0", withHeader(18, 0), ok, ScreenImageStatus::kBadHeader},
      {"negative height", withHeader(22, -8), ok, ScreenImageStatus::kBadHeader},
      {"huge", withHeader(18, 30000).substr(0, 22) + withHeader(22, 30000).substr(22), ok, ScreenImageStatus::kBadHeader},
      {"24 bits per pixel", withHeader(28, 24), ok, ScreenImageStatus::kBadHeader},
      {"offset past the data", bdm, qx::test::Rec(ok).U32(52, 1u << 31), ScreenImageStatus::kBadHeader},
      {"header cut short", bdm.substr(0, 24), ok, ScreenImageStatus::kBadHeader},
      // No larger than the record says, which the loader holds to the screen.
      {"wider than its record", withHeader(18, 17), ok, ScreenImageStatus::kBadHeader},
      {"taller than its record", withHeader(22, 9), ok, ScreenImageStatus::kBadHeader},
      {"record of no size", bdm, qx::test::Rec(ok).I32(40, 0).I32(44, 0), ScreenImageStatus::kBadHeader},
      // Data shorter than the header claims, found before the bitmap is made.
      {"coded, no run word", bdm, qx::test::Rec(ok).U32(56, 66), ScreenImageStatus::kShortData},
      {"coded, runs that cannot fill the bitmap", bigHeader + Bytes(4, '\xFF'),
       qx::test::Rec(ok).I32(40, 32).I32(44, 16).U32(52, 0).U32(56, 70), ScreenImageStatus::kShortData},
      {"coded, the data ends early", bdm.substr(0, 66 + 4), ok, ScreenImageStatus::kShortData},
      {"raw, stored size short of the pixels", raw.Bdm(), qx::test::Rec(rawRec).U32(56, 66 + 16 * 8 * 4 - 1),
       ScreenImageStatus::kShortData},
      {"raw, the data ends early", raw.Bdm().substr(0, 66 + 16 * 8 * 4 - 1), rawRec, ScreenImageStatus::kShortData},
  };
  for (auto& c : cases) {
    TSpanStream s(c.bdm.data(), c.bdm.size());
    Dib32 out;
    // Clears the peak counter, so the check below sees only a bitmap allocated by this read.
    Dib32::ResetPeakPixels();
    EXPECT_EQ(ReadScreenImage(s, ToRecord(c.r), out), c.status) << c.what;
    EXPECT_TRUE(out.Empty()) << c.what;
    EXPECT_EQ(Dib32::PeakPixels(), 0u) << c.what << ": refused after a bitmap was made";
    // The frame matches the record's 16 x 8. Any status other than kOk counts as a refusal here.
    std::vector<uint32_t> into(16 * 8);
    TSpanStream s2(c.bdm.data(), c.bdm.size());
    EXPECT_EQ(ReadScreenImageInto(s2, ToRecord(c.r), into.data(), 16, 8, true) == ScreenImageStatus::kOk, false)
        << c.what;
  }
  // Run words enough for the bitmap, 255 pixels each, are not short.
  {
    // 255 x 2 is 510 pixels, and the two run words of length 255 cover exactly that.
    const auto header = MakeScreenImageHeader(255, 2);
    Bytes b(reinterpret_cast<const char*>(header.data()), header.size());
    // Each word carries its run length in the top byte and its colour in the low 24 bits.
    for (uint32_t word : {255u << 24 | 0x123456, 255u << 24 | 0x654321}) b.append(reinterpret_cast<const char*>(&word), 4);
    qx::test::Rec r = rec::ScreenImage(0, 0, 255, 2, 1, 0, static_cast<uint32_t>(b.size()));
    Loaded l = Load(b, r);
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.dib.pixels[0] & 0xFFFFFF, 0x123456u);
    // Pixel 509 is the last one. It is compared without a mask, so its top byte must be zero.
    EXPECT_EQ(l.dib.pixels[509], 0x654321u);
  }
}

// The straight decode into a frame gives what the bitmap and a copy of it
// give, for well-formed and broken payloads alike, in either row order.
TEST(ScreenImage, DecodesStraightIntoAnImage) {
  // Each payload must first load into a bitmap. The frame decode must then match that bitmap pixel
  // for pixel, whatever the runs left unfilled.
  const int32_t w = 7, h = 5;
  const qx::test::Image img = Desktop(w, h);
  auto words = [](std::initializer_list<uint32_t> ws) {
    Bytes b;
    for (uint32_t v : ws) b.append(reinterpret_cast<const char*>(&v), 4);
    return b;
  };
  // The length goes in the top 8 bits, so one word covers at most 255 pixels.
  auto run = [](uint32_t len, uint32_t c) { return len << 24 | c; };
  const auto header = MakeScreenImageHeader(w, h);
  const Bytes head(reinterpret_cast<const char*>(header.data()), header.size());
  Bytes overwriting;  // as many words as pixels, runs of 3: the in-place decode overwrites unread words
  // There are 35 words of length 3 each, 105 pixels in all, more than the 35 pixels the bitmap
  // holds.
  for (uint32_t i = 0; i < uint32_t(w * h); ++i) overwriting += words({run(3, 0x010101u * i)});
  struct Case {
    const char* what;
    Bytes payload;   // header and pixels or run words
    bool coded;
    size_t cut;      // bytes of the payload the stream holds (0: all)
  };
  // The run totals are 3 + 0 + 2 = 5 pixels, 255 + 200 + 9 = 464, and 30 + 5 = 35 followed by 2
  // stray bytes. The decoders must stop at the bitmap's end and ignore a partial word.
  const Case cases[] = {
      {"raw", ImagePayload(img, false), false, 0},
      {"coded", ImagePayload(img, true), true, 0},
      {"short runs, a zero-length word", head + words({run(3, 0x112233), 0x00ABCDEF, run(2, 0x445566)}), true, 0},
      {"runs past pixel 0", head + words({run(255, 0x010203), run(200, 0x0A0B0C), run(9, 0x0D0E0F)}), true, 0},
      {"runs over unread words", head + overwriting, true, 0},
      {"a partial last word", head + words({run(30, 0x203040), run(5, 0x506070)}) + "\x12\x34", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MovieBuilder m;
    m.AddData("lead");
    // The payload's offset within the data, past "lead", which the record below must point at.
    const uint32_t off = m.AddData(c.payload);
    qx::test::Rec r = rec::ScreenImage(0, 0);
    // Sets the record's width, height, coded flag, data offset and stored size to match this
    // payload.
    r.I32(40, w).I32(44, h).I32(48, c.coded ? 1 : 0).U32(52, off).U32(56, static_cast<uint32_t>(c.payload.size()));
    const ActionRecord a = ToRecord(r);
    const Bytes bdm = m.Bdm();
    // Every case here has cut 0, so the stream holds the whole data.
    const size_t size = c.cut ? off + c.cut : bdm.size();
    Dib32 dib;
    TSpanStream s1(bdm.data(), size);
    ASSERT_EQ(ReadScreenImage(s1, a, dib), ScreenImageStatus::kOk);
    for (bool bottomUp : {false, true}) {
      // The frame starts filled with a sentinel, so any pixel the decode did not write would fail
      // the comparison.
      std::vector<uint32_t> out(size_t(w) * h, 0x12345678u);
      TSpanStream s2(bdm.data(), size);
      ASSERT_EQ(ReadScreenImageInto(s2, a, out.data(), w, h, bottomUp), ScreenImageStatus::kOk);
      // With bottomUp, picture row y lands in frame row h - 1 - y, so for h = 5 row 0 goes to row
      // 4. Frame pixels carry 0xFF in the top byte.
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
          ASSERT_EQ(out[size_t(bottomUp ? h - 1 - y : y) * w + x], dib.At(x, y) | 0xFF000000u)
              << "bottomUp " << bottomUp << " at " << x << "," << y;
    }
  }
  // Another size is refused with nothing written.
  MovieBuilder m;
  qx::test::Rec r = m.AddImage(rec::ScreenImage(0, 0), img, true);
  const Bytes bdm = m.Bdm();
  std::vector<uint32_t> out(size_t(w) * h, 0x12345678u);
  TSpanStream s(bdm.data(), bdm.size());
  // Width and height are swapped, so the 5 x 7 frame does not match the 7 x 5 record and is
  // refused.
  EXPECT_EQ(ReadScreenImageInto(s, ToRecord(r), out.data(), h, w, false), ScreenImageStatus::kBadHeader);
  EXPECT_EQ(out, std::vector<uint32_t>(size_t(w) * h, 0x12345678u));
}

// One bitmap read into again and again (as the renderer does): each read
// shows its own picture alone, and a refused one leaves the last as it was.
TEST(ScreenImage, ABitmapReadIntoAgainKeepsNothingOfTheLastPicture) {
  // The big picture is coded and the small one raw. Reading both into one bitmap checks that it is
  // resized and fully replaced.
  qx::test::Image big = Desktop(37, 23), small = Desktop(16, 8);
  MovieBuilder m;
  qx::test::Rec bigRec = m.AddImage(rec::ScreenImage(0, 0), big, true);
  qx::test::Rec smallRec = m.AddImage(rec::ScreenImage(0, 0), small, false);
  Bytes bdm = m.Bdm();
  // The small picture's pixels cut short after its first two: refused.
  Bytes cut = bdm.substr(0, smallRec.GetU32(52) + 66 + 8);
  Dib32 out;
  TSpanStream all(bdm.data(), bdm.size());
  ASSERT_EQ(ReadScreenImage(all, ToRecord(bigRec), out), ScreenImageStatus::kOk);
  ASSERT_EQ(ReadScreenImage(all, ToRecord(smallRec), out), ScreenImageStatus::kOk);
  ASSERT_EQ(out.width, 16);
  ASSERT_EQ(out.height, 8);
  ASSERT_TRUE(out.pixels == small.px);
  // A copy of the pixels, to show that the refused reads below leave the bitmap as it was.
  const std::vector<uint32_t> before = out.pixels;
  TSpanStream shortData(cut.data(), cut.size());
  EXPECT_EQ(ReadScreenImage(shortData, ToRecord(smallRec), out), ScreenImageStatus::kShortData);
  EXPECT_EQ(out.width, 16);
  EXPECT_TRUE(out.pixels == before);
  qx::test::Rec wide = qx::test::Rec(bigRec).U32(52, 1u << 31);  // offset past the data
  EXPECT_EQ(ReadScreenImage(all, ToRecord(wide), out), ScreenImageStatus::kBadHeader);
  EXPECT_EQ(out.width, 16);
  EXPECT_TRUE(out.pixels == before);
}

TEST(ScreenImage, WrittenPayloadMatchesTheFormat) {
  qx::test::Image img = Desktop(40, 30);
  Dib32 src;
  ASSERT_TRUE(src.Allocate(40, 30));
  src.pixels = img.px;
  for (bool code : {true, false}) {
    TMemoryStream data;
    // With 4 bytes already in the stream, the record's DataOffset must come out as 4.
    ASSERT_TRUE(data.WriteBuffer("xxxx", 4));
    ActionRecord r = ActionRecord::Make(kScreenImage);
    ASSERT_TRUE(WriteScreenImage(data, src, {.width = 40, .height = 30, .x = 100, .y = 200, .code = code}, r));
    Bytes written(data.Data().begin() + 4, data.Data().end());
    // The written bytes must equal the builder's own payload for the same picture and coding.
    EXPECT_TRUE(written == qx::test::ImagePayload(img, code)) << code;
    EXPECT_EQ(r.Get(act::ScreenImage::DataOffset), 4u);
    EXPECT_EQ(r.Get(act::ScreenImage::DataSize), written.size());
    EXPECT_EQ(r.Get(act::ScreenImage::Coded), code ? 1 : 0);
    EXPECT_EQ(r.Get(act::ScreenImage::X), 100);
    EXPECT_EQ(r.Get(act::ScreenImage::Height), 30);
  }
  // A rectangle cut out of the source, (srcX, srcY) its top-left corner;
  // what lies outside the source is black.
  TMemoryStream data;
  ActionRecord r = ActionRecord::Make(kScreenImage);
  // Columns 35 to 44 and rows 28 to 31 are cut from a 40 x 30 source. Columns 5 to 9 and rows 2 to
  // 3 of the cut lie outside the source.
  ASSERT_TRUE(WriteScreenImage(data, src, {.srcX = 35, .srcY = 28, .width = 10, .height = 4, .code = true}, r));
  // Writing leaves the position at the end. The record's offset is 0, and reading begins from the
  // start.
  ASSERT_TRUE(data.SetPosition(0));
  Dib32 cut;
  ASSERT_EQ(ReadScreenImage(data, r, cut), ScreenImageStatus::kOk);
  EXPECT_EQ(cut.At(1, 1) & 0xFFFFFF, src.At(36, 29) & 0xFFFFFF);
  EXPECT_EQ(cut.At(4, 0) & 0xFFFFFF, src.At(39, 28) & 0xFFFFFF);
  EXPECT_EQ(cut.At(5, 0) & 0xFFFFFF, 0u);
  EXPECT_EQ(cut.At(1, 2) & 0xFFFFFF, 0u);
}

TEST(Bitmaps, DecodesEveryDepth) {
  // 3 x 2, bottom-up pixels as the builder takes them.
  std::vector<uint32_t> colours = {0x00FF0000, 0x0000FF00, 0x000000FF, 0x00FFFFFF, 0x00000000, 0x00808080};
  // The palette is padded to 16 entries so every 4-bit index has one. The identity indices make
  // each depth decode to the same colours.
  std::vector<uint32_t> palette = colours;
  palette.resize(16, 0);
  std::vector<uint32_t> idx = {0, 1, 2, 3, 4, 5};
  struct {
    const char* what;
    Bytes bmp;
  } cases[] = {
      {"32", qx::test::MakeBmp(3, 2, 32, colours)},
      {"24", qx::test::MakeBmp(3, 2, 24, colours)},
      {"8", qx::test::MakeBmp(3, 2, 8, idx, palette)},
      {"4", qx::test::MakeBmp(3, 2, 4, idx, palette)},
      {"24 top-down", qx::test::MakeBmp(3, 2, 24, colours, {}, true)},
  };
  for (auto& c : cases) {
    Dib32 d;
    ASSERT_TRUE(DecodeBmp({reinterpret_cast<const uint8_t*>(c.bmp.data()), c.bmp.size()}, d)) << c.what;
    ASSERT_EQ(d.width, 3);
    ASSERT_EQ(d.height, 2);
    EXPECT_EQ(d.pixels, colours) << c.what;
  }
  // Nine 1-bit pixels run into a second byte, so the ninth pixel comes from the top bit of that
  // byte.
  Bytes mono = qx::test::MakeBmp(9, 1, 1, {1, 0, 0, 0, 0, 0, 0, 0, 1}, {0x000000, 0xFFFFFF});
  Dib32 d;
  ASSERT_TRUE(DecodeBmp({reinterpret_cast<const uint8_t*>(mono.data()), mono.size()}, d));
  EXPECT_EQ(d.pixels, (std::vector<uint32_t>{0xFFFFFF, 0, 0, 0, 0, 0, 0, 0, 0xFFFFFF}));
}

// Each variant must be refused: cut one byte short, cut to 50 bytes, or with a patched BMP field.
// The patches set the pixel-data offset at 10, the info-header size at 14, the width at 18 (0 or
// 0x80000000), the bit count at 28 (7) and the compression at 30. The last variant has a wrong
// signature.
TEST(Bitmaps, RefusesBrokenFiles) {
  Bytes good = qx::test::MakeBmp(4, 4, 24, std::vector<uint32_t>(16, 0x123456));
  auto patched = [&](size_t off, uint32_t v) {
    Bytes b = good;
    std::memcpy(&b[off], &v, 4);
    return b;
  };
  for (const Bytes& b : {good.substr(0, good.size() - 1), good.substr(0, 50), patched(10, 1u << 30),
                         patched(18, 0), patched(18, 0x80000000u), patched(28, 7), patched(14, 1000),
                         patched(30, 1), Bytes("XM") + good.substr(2)}) {
    Dib32 d;
    EXPECT_FALSE(DecodeBmp({reinterpret_cast<const uint8_t*>(b.data()), b.size()}, d));
  }
}

TEST(Bitmaps, FilesMadeByImageMagick) {
  // The test is skipped where the convert tool is not installed, rather than failed.
  if (!qx::test::HaveProgram("convert")) GTEST_SKIP() << "no ImageMagick";
  // Red top-left pixel on white; 24-bit, 8-bit palette and 1-bit files.
  struct {
    const char* args;
    uint32_t mark;
  } cases[] = {{"-type truecolor BMP3:", 0x00FF0000}, {"-type palette BMP3:", 0x00FF0000},
               {"-type bilevel BMP3:", 0x00000000}};
  for (auto& c : cases) {
    std::string file = qx::test::TestPath("im.bmp");
    std::string cmd = std::string("convert -size 5x3 xc:white -fill ") + (c.mark ? "red" : "black") +
                      " -draw 'point 0,0' " + c.args + file;
    ASSERT_EQ(qx::test::RunCapture(cmd), 0) << cmd;
    Bytes b = qx::test::ReadFile(file);
    Dib32 d;
    ASSERT_TRUE(DecodeBmp({reinterpret_cast<const uint8_t*>(b.data()), b.size()}, d)) << c.args;
    ASSERT_EQ(d.width, 5);
    ASSERT_EQ(d.height, 3);
    // At(0, 0) is the top-left pixel, the point drawn. The bilevel file draws it black.
    EXPECT_EQ(d.At(0, 0) & 0xFFFFFF, c.mark) << c.args;
    EXPECT_EQ(d.At(4, 2) & 0xFFFFFF, 0x00FFFFFFu) << c.args;
    EXPECT_EQ(d.At(1, 0) & 0xFFFFFF, 0x00FFFFFFu) << c.args;
  }
}

TEST(Bitmaps, CursorPictures) {
  // Mask 4 x 4 (1-bit) and a 4 x 4 colour image: 4 x 8 with the mask on top.
  std::vector<uint32_t> maskBits(16, 1);
  maskBits[0] = 0;  // bottom-left of the mask
  Bytes mask = qx::test::MakeBmp(4, 4, 1, maskBits, {0x000000, 0xFFFFFF});
  std::vector<uint32_t> imagePx(16, 0x00AA0000);
  imagePx[15] = 0x000000BB;  // top-right of the image
  Bytes image = qx::test::MakeBmp(4, 4, 32, imagePx);
  MovieBuilder m;
  m.AddData("pad");
  // The cursor's hot spot is 7, 9, with a 1-bit mask and a 32-bit colour image. It loads as one
  // picture, the mask above the image.
  qx::test::Rec both = m.AddCursor(7, 9, mask, image, false);
  // A colour cursor with no mask loads as the 4 x 4 image alone.
  qx::test::Rec colour = m.AddCursor(1, 2, "", image, true);
  Bytes stacked = qx::test::MakeBmp(4, 8, 1, std::vector<uint32_t>(32, 1), {0x000000, 0xFFFFFF});
  // A mask-only cursor whose 4 x 8 picture already holds both halves is kept at its full height.
  qx::test::Rec monoOnly = m.AddCursor(0, 0, stacked, "", false);

  TSpanStream s(m.Bdm().data(), m.Bdm().size());
  CursorPicture p;
  ASSERT_TRUE(LoadCursorPicture(s, ToRecord(both), p));
  EXPECT_EQ(p.hotX, 7);
  EXPECT_EQ(p.hotY, 9);
  EXPECT_FALSE(p.colour);
  ASSERT_EQ(p.image.width, 4);
  ASSERT_EQ(p.image.height, 8);
  EXPECT_EQ(p.image.At(0, 3), 0x000000u);     // mask bottom-left, in the upper half
  EXPECT_EQ(p.image.At(1, 3), 0xFFFFFFu);
  EXPECT_EQ(p.image.At(3, 4), 0x000000BBu);   // image top-right, first row of the lower half
  EXPECT_EQ(p.image.At(0, 7), 0x00AA0000u);

  ASSERT_TRUE(LoadCursorPicture(s, ToRecord(colour), p));
  EXPECT_TRUE(p.colour);
  EXPECT_EQ(p.image.height, 4);
  EXPECT_EQ(p.image.At(3, 0), 0x000000BBu);

  ASSERT_TRUE(LoadCursorPicture(s, ToRecord(monoOnly), p));
  EXPECT_EQ(p.image.height, 8);

  // Sizes beyond the data are refused before anything is read.
  EXPECT_FALSE(LoadCursorPicture(s, ToRecord(qx::test::Rec(both).U32(56, 1u << 30)), p));
  // Each of the three patched records is refused: a huge value at 48, or both offset and size set
  // to zero.
  EXPECT_FALSE(LoadCursorPicture(s, ToRecord(qx::test::Rec(both).U32(48, 0xFFFFFFF0u)), p));
  EXPECT_FALSE(LoadCursorPicture(s, ToRecord(qx::test::Rec(both).U32(52, 0).U32(56, 0)), p));
}
