/*
 * Draws into Image32 bitmaps and compares the results with expected pixels: small 8 x 8 scenes are
 * turned into rows of characters and each scene is drawn on both top-down and bottom-up images,
 * which must look the same. Further tests cover the colour-reference conversion and a QImage that
 * shares an image's buffer, size limits checked before allocating, large images that reuse their
 * buffer, the AND/XOR cursor mask pair, premultiplied alpha blending, and text drawn through Qt
 * without antialiasing and kept inside its box.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/gdi/image32.h"
#include "platform/gdi/qt_image.h"

using namespace qx::gdi;

namespace {

// The alpha byte is 0xFF, so the background is opaque; colours made by PixelFromColorRef carry the
// same alpha.
constexpr uint32_t kBg = 0xFF000000u;  // black
// A colour reference holds red in its low byte, so 0x0000FF turns into 0xFFFF0000.
constexpr uint32_t kRed = PixelFromColorRef(0x0000FF);

// 8 x 8 picture as rows of characters: '.' background, 'R' red, 'F' button
// face, digits mark pixels whose value is that digit (used by shift cases).
std::vector<std::string> Picture(const Image32& img) {
  std::vector<std::string> rows;
  for (int y = 0; y < img.height(); ++y) {
    std::string r;
    for (int x = 0; x < img.width(); ++x) {
      uint32_t p = img.pixel(x, y);
      if (p == kBg) r += '.';
      else if (p == kRed) r += 'R';
      else if (p == PixelFromColorRef(kButtonFaceColor)) r += 'F';
      else if (p >= 0xFF000001u && p <= 0xFF000009u) r += char('0' + (p & 0xF));
      else r += '?';
    }
    rows.push_back(r);
  }
  return rows;
}

struct ScreenCase {
  const char* name;
  std::function<void(Image32&)> draw;
  std::vector<std::string> want;
};

}  // namespace

TEST(Gdi, ScreenTable) {
  // Numbered first row for the shift cases.
  auto numbered = [](Image32& img) {
    // x % 9 keeps every value in 1..9 so each pixel prints as one digit; the eight columns read 1
    // to 8.
    for (int x = 0; x < 8; ++x) img.row(0)[x] = 0xFF000001u + x % 9;
  };
  // Rectangles are x, y, width, height. In the shift-right case columns 2..7 receive the old
  // columns 0..5 (1..6), giving "12123456", so the copy must not read pixels it has already
  // written.
  const std::vector<ScreenCase> cases = {
      {"rectangle fills exactly w x h",
       [](Image32& i) { FillRect(i, 1, 2, 3, 2, kRed); },
       {"........", "........", ".RRR....", ".RRR....", "........", "........", "........",
        "........"}},
      {"rectangle clipped at the edge",
       [](Image32& i) { FillRect(i, 6, -1, 5, 2, kRed); },
       {"......RR", "........", "........", "........", "........", "........", "........",
        "........"}},
      {"rectangle of zero width draws nothing",
       [](Image32& i) { FillRect(i, 1, 1, 0, 5, kRed); },
       {"........", "........", "........", "........", "........", "........", "........",
        "........"}},
      {"button-face colour",
       [](Image32& i) { FillRect(i, 0, 7, 8, 1, PixelFromColorRef(kButtonFaceColor)); },
       {"........", "........", "........", "........", "........", "........", "........",
        "FFFFFFFF"}},
      {"horizontal line leaves out its end pixel",
       [](Image32& i) { DrawLine(i, 1, 1, 5, 1, kRed); },
       {"........", ".RRRR...", "........", "........", "........", "........", "........",
        "........"}},
      {"line drawn backwards leaves out its end pixel",
       [](Image32& i) { DrawLine(i, 5, 1, 1, 1, kRed); },
       {"........", "..RRRR..", "........", "........", "........", "........", "........",
        "........"}},
      {"diagonal line",
       [](Image32& i) { DrawLine(i, 0, 0, 4, 4, kRed); },
       {"R.......", ".R......", "..R.....", "...R....", "........", "........", "........",
        "........"}},
      {"line of length zero sets nothing",
       [](Image32& i) { DrawLine(i, 3, 3, 3, 3, kRed); },
       {"........", "........", "........", "........", "........", "........", "........",
        "........"}},
      {"line far outside is clipped",
       [](Image32& i) { DrawLine(i, -2000000000, 6, 2000000000, 6, kRed); },
       {"........", "........", "........", "........", "........", "........", "RRRRRRRR",
        "........"}},
      {"point",
       [](Image32& i) { SetPixel(i, 7, 7, kRed); SetPixel(i, 8, 0, kRed); },
       {"........", "........", "........", "........", "........", "........", "........",
        ".......R"}},
      {"overlapping shift right reads the state before the copy",
       [numbered](Image32& i) { numbered(i); BitBlt(i, {2, 0, 6, 1}, i, 0, 0); },
       {"12123456", "........", "........", "........", "........", "........", "........",
        "........"}},
      {"overlapping shift left",
       [numbered](Image32& i) { numbered(i); BitBlt(i, {0, 0, 6, 1}, i, 2, 0); },
       {"34567878", "........", "........", "........", "........", "........", "........",
        "........"}},
      {"overlapping shift down",
       [](Image32& i) {
         for (int y = 0; y < 4; ++y) i.row(y)[0] = 0xFF000001u + y;
         BitBlt(i, {0, 1, 1, 4}, i, 0, 0);
       },
       {"1.......", "1.......", "2.......", "3.......", "4.......", "........", "........",
        "........"}},
      {"shift whose source leaves the screen copies only what exists",
       [numbered](Image32& i) { numbered(i); BitBlt(i, {0, 3, 4, 1}, i, 6, 0); },
       {"12345678", "........", "........", "78......", "........", "........", "........",
        "........"}},
  };
  for (const auto& c : cases) {
    Image32 img;
    // The third argument asks for a bottom-up image, whose rows run from the bottom in memory; row
    // and pixel access hide that, so both pictures must match.
    ASSERT_TRUE(img.Create(8, 8, false, kBg));
    c.draw(img);
    EXPECT_EQ(Picture(img), c.want) << c.name;
    // The same drawing on a bottom-up image gives the same picture.
    Image32 bu;
    ASSERT_TRUE(bu.Create(8, 8, true, kBg));
    c.draw(bu);
    EXPECT_EQ(Picture(bu), c.want) << c.name << " (bottom-up)";
  }
}

TEST(Gdi, ColorRefConversionAndQImageShareThePixels) {
  // The red and blue bytes swap and the alpha becomes 0xFF.
  EXPECT_EQ(PixelFromColorRef(0x00112233), 0xFF332211u);
  Image32 img;
  ASSERT_TRUE(img.Create(4, 3, false, kBg));
  FillRect(img, 1, 1, 2, 1, PixelFromColorRef(0x0000FF));
  QImage q = WrapQImage(img);
  ASSERT_FALSE(q.isNull());
  // The QImage uses the image's own buffer rather than a copy, so drawing on either shows in both.
  EXPECT_EQ(q.constBits(), reinterpret_cast<const uchar*>(img.bits()));
  // The red filled pixel reading back as red shows that both sides agree on the channel order.
  EXPECT_EQ(q.pixelColor(1, 1), QColor(255, 0, 0));
  EXPECT_EQ(q.pixelColor(0, 1), QColor(0, 0, 0));
}

TEST(Gdi, RefusesSizesBeforeAllocating) {
  Image32 img;
  EXPECT_FALSE(img.Create(0, 5));
  EXPECT_FALSE(img.Create(5, -1));
  EXPECT_FALSE(img.Create(kMaxImageSide + 1, 1));
  // 30000 x 30000 pixels at 4 bytes is 3.6e9 bytes, refused without allocating.
  EXPECT_FALSE(img.Create(30000, 30000));  // beyond the byte limit
  // Every failed Create leaves the image empty.
  EXPECT_TRUE(img.empty());
}

// Screen-sized images take another allocation path: each must hold every
// pixel it claims, keep its buffer when made again at the same size and
// free it whichever way it was made (ASan checks the last two).
TEST(Gdi, ScreenSizedImagesHoldEveryPixel) {
  struct Size {
    int w, h;
  };
  for (Size sz : {Size{640, 480}, Size{1024, 1024}, Size{1366, 768}, Size{1920, 1080}, Size{2560, 1600}}) {
    SCOPED_TRACE(std::to_string(sz.w) + "x" + std::to_string(sz.h));
    Image32 img;
    ASSERT_TRUE(img.Create(sz.w, sz.h, false, 0xFF102030u));
    EXPECT_EQ(img.pixel(sz.w - 1, sz.h - 1), 0xFF102030u);
    img.row(sz.h - 1)[sz.w - 1] = 0xFFABCDEFu;
    const uint32_t* bits = img.bits();
    // Made again at the same size without a fill colour: the buffer and its bytes stay, so the
    // pixel written last in memory is still there.
    ASSERT_TRUE(img.Create(sz.w, sz.h, true));
    EXPECT_EQ(img.bits(), bits);
    EXPECT_EQ(img.bits()[size_t(sz.w) * sz.h - 1], 0xFFABCDEFu);
    Image32 copy;
    ASSERT_TRUE(copy.CopyFrom(img));
    EXPECT_EQ(std::memcmp(copy.bits(), img.bits(), img.byteSize()), 0);
    // h x (w + 1) holds a different pixel count, so writing its last pixel below puts the new
    // buffer's full size under ASan's check.
    ASSERT_TRUE(img.Create(sz.h, sz.w + 1));  // another size: another buffer
    img.row(sz.w)[sz.h - 1] = 1;
  }
}

TEST(Gdi, CursorMaskPairAndAlphaBlend) {
  // Background 0x404040; AND mask keeps where white, XOR inverts colours.
  Image32 dst;
  ASSERT_TRUE(dst.Create(2, 1, false, 0xFF404040u));
  Image32 mask, image;
  ASSERT_TRUE(mask.Create(2, 1));
  ASSERT_TRUE(image.Create(2, 1));
  mask.row(0)[0] = 0xFFFFFFFFu;  // keep, then XOR with white: inverted
  mask.row(0)[1] = 0xFF000000u;  // clear, then XOR: the image's colour
  image.row(0)[0] = 0x00FFFFFFu;
  image.row(0)[1] = 0x00123456u;
  // AND with white keeps 0xFF404040 and AND with black leaves 0xFF000000; the XOR images have
  // alpha 0, so the alpha stays 0xFF.
  BitBlt(dst, {0, 0, 2, 1}, mask, 0, 0, Rop::And);
  BitBlt(dst, {0, 0, 2, 1}, image, 0, 0, Rop::Xor);
  // 0x40 XOR 0xFF is 0xBF in each colour channel.
  EXPECT_EQ(dst.pixel(0, 0), 0xFFBFBFBFu);
  EXPECT_EQ(dst.pixel(1, 0), 0xFF123456u);

  Image32 src;
  ASSERT_TRUE(src.Create(3, 1));
  src.row(0)[0] = 0x00000000u;  // transparent
  src.row(0)[1] = 0xFF00FF00u;  // opaque green
  src.row(0)[2] = 0x80800000u;  // half red, premultiplied
  Image32 bg;
  ASSERT_TRUE(bg.Create(3, 1, false, 0xFF0000FFu));
  // Premultiplied blending adds the source to the background scaled by (255 - alpha) / 255.
  AlphaBlend(bg, 0, 0, 3, 1, src, 0, 0);
  EXPECT_EQ(bg.pixel(0, 0), 0xFF0000FFu);
  EXPECT_EQ(bg.pixel(1, 0), 0xFF00FF00u);
  // Blue 0xFF times 127/255 is 0x7F, red stays 0x80, and alpha is 0x80 + 0x7F = 0xFF.
  EXPECT_EQ(bg.pixel(2, 0), 0xFF80007Fu);
}

TEST(Gdi, TextIsAliasedAndStaysInsideItsBox) {
  int argc = 1;
  char arg0[] = "gdi_tests";
  char* argv[] = {arg0, nullptr};
  // Fonts and text drawing need a running QGuiApplication; argc must stay alive while it exists.
  QGuiApplication app(argc, argv);
  Image32 img;
  ASSERT_TRUE(img.Create(200, 60, false, 0xFFFFFFFFu));
  QFont font = MakeFont("MS Sans Serif", 12, kFontBold);
  // 12 points at 96 dots per inch is 16 pixels.
  EXPECT_EQ(font.pixelSize(), 16);
  QRect box(20, 10, 150, 40);
  DrawText(img, box, QStringLiteral("Hello"), font, 0x000000, kAlignCenter | kAlignMiddle);
  std::set<uint32_t> colours;
  int inked = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      uint32_t p = img.pixel(x, y);
      colours.insert(p);
      if (p != 0xFFFFFFFFu) {
        ++inked;
        EXPECT_TRUE(box.contains(x, y)) << x << "," << y;
      }
    }
  EXPECT_GT(inked, 20);
  // Only pure black and white, so the text was drawn without antialiasing.
  EXPECT_EQ(colours, (std::set<uint32_t>{0xFF000000u, 0xFFFFFFFFu}));  // no grey edges
  QRect used = MeasureText(box, QStringLiteral("Hello"), font, kAlignCenter | kAlignMiddle);
  // The measured text box must be centred on the layout box to within 2 pixels.
  EXPECT_NEAR(used.center().x(), box.center().x(), 2);
}
