// Text boxes: their shapes as pixel regions (box, rounded box, callout tail,
// a thin frame and a thick ring that both follow the tail) and their text.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <string>
#include <vector>

#include "engine/format/actions.h"
#include "engine/render/callout.h"
#include "engine/render/textboxdraw.h"
#include "platform/gdi/image32.h"

namespace qx::engine {
namespace {

const TRect kLimit{-1000, -1000, 1000, 1000};

// Runs of set pixels in row y between x0 and x1.
int Runs(const PixelRegion& r, int y, int x0, int x1) {
  int runs = 0;
  bool in = false;
  for (int x = x0; x < x1; ++x) {
    const bool c = r.Contains(x, y);
    if (c && !in) ++runs;
    in = c;
  }
  return runs;
}

// Box (20, 40)-(120, 100) with its tip above the top edge.
constexpr int L = 20, T = 40, R = 120, B = 100, TX = 60, TY = 5;

struct Shape {
  CalloutPoints p = CalloutBasePoints(L, T, R - L, B - T, TX, TY);
  TextBoxRegions Make(bool rounded, bool callout, int g, bool thick, int tx = TX, int ty = TY) const {
    return MakeTextBoxRegions({.rounded = rounded,
                               .secondBase = {p.x2, p.y2},
                               .firstBase = {p.x1, p.y1},
                               .tip = {tx, ty},
                               .calloutVisible = callout,
                               .borderWidth = g,
                               .thickBorder = thick,
                               .box = {L, T, R, B}},
                              kLimit);
  }
};

TEST(TextBoxRegions, ShapesTable) {
  Shape s;
  ASSERT_EQ(s.p.y1, T);  // the base lies on the top edge
  ASSERT_EQ(s.p.y2, T);
  const int midBase = (s.p.x1 + s.p.x2) / 2;

  {  // rectangle: exactly w x h pixels
    TextBoxRegions r = s.Make(false, false, 1, false);
    EXPECT_FALSE(r.hasOuter);
    EXPECT_EQ(r.inner.Count(), (R - L) * (B - T));
    EXPECT_TRUE(r.inner.Contains(L, T));
    EXPECT_TRUE(r.inner.Contains(R - 1, B - 1));
    EXPECT_FALSE(r.inner.Contains(R, B - 1));
    EXPECT_FALSE(r.inner.Contains(L, B));
  }
  {  // rounded: corner ellipses of 30 % of width (30) and height (18)
    TextBoxRegions r = s.Make(true, false, 1, false);
    EXPECT_FALSE(r.inner.Contains(L, T));
    EXPECT_FALSE(r.inner.Contains(R - 1, B - 1));
    EXPECT_FALSE(r.inner.Contains(L + 1, T + 1));
    EXPECT_TRUE(r.inner.Contains(L + 15, T));       // where the top edge's straight part starts
    EXPECT_FALSE(r.inner.Contains(L + 5, T));
    EXPECT_TRUE(r.inner.Contains(L, T + 9));        // left edge's straight part
    EXPECT_TRUE(r.inner.Contains(R - 1, (T + B) / 2));
    EXPECT_FALSE(r.inner.Contains(R, (T + B) / 2));  // same extent as the rectangle
    EXPECT_TRUE(r.inner.Contains(L + 50, B - 1));
    EXPECT_FALSE(r.inner.Contains(L + 50, B));
  }
  {  // the tail joins the shape; its tip is reached
    TextBoxRegions r = s.Make(false, true, 1, false);
    EXPECT_GT(r.inner.Count(), (R - L) * (B - T));
    EXPECT_TRUE(r.inner.Contains(midBase, T - 1));
    EXPECT_EQ(Runs(r.inner, TY + 4, L, R), 1);
    EXPECT_EQ(Runs(r.inner, TY - 1, 0, 200), 0);
    EXPECT_FALSE(r.inner.Contains(L + 2, T - 1));
  }
  {  // four-pixel ring that follows the tail
    TextBoxRegions r = s.Make(false, true, 4, true);
    ASSERT_TRUE(r.hasOuter);
    for (int x = L; x < L + 4; ++x) EXPECT_TRUE(r.outer.Contains(x, 70)) << x;
    EXPECT_FALSE(r.outer.Contains(L + 4, 70));
    EXPECT_TRUE(r.inner.Contains(L + 4, 70));
    for (int y = B - 4; y < B; ++y) EXPECT_TRUE(r.outer.Contains(70, y)) << y;
    // Across the tail part-way up: ring, inside, ring.
    EXPECT_EQ(Runs(r.outer, 25, L, R), 2);
    EXPECT_EQ(Runs(r.inner, 25, L, R), 1);
    // Where the tail meets the box, the top ring is open into the tail.
    EXPECT_FALSE(r.outer.Contains(midBase, T + 1));
    EXPECT_TRUE(r.inner.Contains(midBase, T + 1));
    EXPECT_TRUE(r.inner.Contains(midBase, T - 2));
    // Ring and inside never overlap.
    for (int y = 0; y < B; ++y)
      for (int x = L; x < R; ++x) ASSERT_FALSE(r.outer.Contains(x, y) && r.inner.Contains(x, y));
  }
  {  // a tip inside the box draws no tail (the caller says it is not visible)
    TextBoxRegions r = s.Make(false, false, 4, true, 60, 60);
    EXPECT_EQ(r.outer.Count() + r.inner.Count(), (R - L) * (B - T));
    EXPECT_EQ(r.inner.Count(), (R - L - 8) * (B - T - 8));
  }
  {  // a tail that collapsed onto the edge: no inner tail, no fault
    const TextBoxShape flat{.secondBase = {70, T},
                            .firstBase = {50, T},
                            .tip = {90, T},
                            .calloutVisible = true,
                            .borderWidth = 4,
                            .thickBorder = true,
                            .box = {L, T, R, B}};
    TextBoxRegions r = MakeTextBoxRegions(flat, kLimit);
    EXPECT_EQ(r.outer.Count() + r.inner.Count(), (R - L) * (B - T));
    TextBoxShape point = flat;
    point.secondBase = point.firstBase = {50, T};
    point.tip = {50, 10};
    TextBoxRegions z = MakeTextBoxRegions(point, kLimit);
    EXPECT_EQ(z.inner.Count(), (R - L - 8) * (B - T - 8));
  }
}

TEST(TextBoxRegions, InnerTailOnEachEdge) {
  struct Case {
    const char* name;
    int x1, y1, x2, y2, tx, ty, l, t, r, b;
    bool made;
    TPoint tip, b1, b2;
  };
  const Case cases[] = {
      {"top", 34, 0, 60, 0, 40, -40, 0, 0, 100, 50, true, {42, -26}, {37, 4}, {57, 4}},
      {"bottom", 34, 50, 60, 50, 40, 90, 0, 0, 100, 50, true, {42, 76}, {37, 46}, {57, 46}},
      {"left", 0, 34, 0, 60, -40, 40, 0, 0, 50, 100, true, {-26, 42}, {4, 37}, {4, 57}},
      {"right", 50, 34, 50, 60, 90, 40, 0, 0, 50, 100, true, {76, 42}, {46, 37}, {46, 57}},
      // A tail too narrow to hold an inside: the crossing lies inside the box.
      {"narrow", 48, 0, 52, 0, 50, -10, 0, 0, 100, 50, false, {}, {}, {}},
      {"same slope", 40, 0, 40, 0, 40, -30, 0, 0, 100, 50, false, {}, {}, {}},
      {"along the edge", 30, 0, 70, 0, 90, 0, 0, 0, 100, 50, false, {}, {}, {}},
      {"tip on a base point", 30, 0, 70, 0, 30, 0, 0, 0, 100, 50, false, {}, {}, {}},
      {"base off the edges", 30, 10, 70, 10, 50, -30, 0, 0, 100, 50, false, {}, {}, {}},
  };
  for (const Case& c : cases) {
    TPoint out[3];
    const bool made = InnerTail({.secondBase = {c.x2, c.y2},
                                 .firstBase = {c.x1, c.y1},
                                 .tip = {c.tx, c.ty},
                                 .borderWidth = 4,
                                 .box = {c.l, c.t, c.r, c.b}},
                                out);
    EXPECT_EQ(made, c.made) << c.name;
    if (!made || !c.made) continue;
    EXPECT_EQ(out[0], c.tip) << c.name << " " << out[0].x << "," << out[0].y;
    EXPECT_EQ(out[1], c.b1) << c.name << " " << out[1].x << "," << out[1].y;
    EXPECT_EQ(out[2], c.b2) << c.name << " " << out[2].x << "," << out[2].y;
  }
}

ActionRecord TextBox(const std::string& body, uint32_t font, bool solid, bool border, int bw) {
  using X = act::Text;
  ActionRecord t(kText, X::kSize);
  t.Set(X::Id, 7);
  t.SetString(X::Body, body);
  t.Set(X::Left, L);
  t.Set(X::Top, T);
  t.Set(X::Width, R - L);
  t.Set(X::Height, B - T);
  t.Set(X::FontColour, font);
  t.Set(X::BackColour, 0x00FFFF);  // yellow
  t.Set(X::BorderColour, 0x0000FF);  // red
  t.Set(X::FontSize, 12);
  t.SetString(X::FontName, "Arial");
  t.Set(X::Alignment, 1 | 8);
  t.Set(X::Solid, solid ? 1 : 0);
  t.Set(X::Border, border ? 1 : 0);
  t.Set(X::BorderWidth, bw);
  t.Set(X::Margin, 2);
  t.Set(X::Callout, 1);
  t.Set(X::TipX, TX);
  t.Set(X::TipY, TY);
  CalculateCallout(t);
  return t;
}

struct App {
  int argc = 1;
  char arg0[16] = "render_tests";
  char* argv[2] = {arg0, nullptr};
  QGuiApplication app{argc, argv};
};

// Runs of a colour in row y.
int Runsish(const gdi::Image32& img, int y, uint32_t px) {
  int runs = 0;
  bool in = false;
  for (int x = 0; x < img.width(); ++x) {
    const bool c = img.pixel(x, y) == px;
    if (c && !in) ++runs;
    in = c;
  }
  return runs;
}

int CountPixel(const gdi::Image32& img, uint32_t px) {
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) n += (img.pixel(x, y) & 0xFFFFFF) == (px & 0xFFFFFF);
  return n;
}

TEST(TextBoxDraw, ThinBorderFramesTheShapeTailIncluded) {
  App app;
  gdi::Image32 img;
  ASSERT_TRUE(img.Create(200, 150, false, 0xFFFFFFFFu));
  ActionRecord t = TextBox("", 0, true, true, 1);
  DrawTextBox(img, t, false, false, T, L, {});
  const uint32_t red = gdi::PixelFromColorRef(0x0000FF), yellow = gdi::PixelFromColorRef(0x00FFFF);
  EXPECT_EQ(img.pixel(L, 70), red);
  EXPECT_EQ(img.pixel(L + 1, 70), yellow);
  EXPECT_EQ(img.pixel(R - 1, 70), red);
  EXPECT_EQ(img.pixel(R, 70), 0xFFFFFFFFu);
  // The top edge under the tail is no border: the frame goes round the tail.
  CalloutPoints p = CalloutBasePoints(L, T, R - L, B - T, TX, TY);
  EXPECT_EQ(img.pixel((p.x1 + p.x2) / 2, T), yellow);
  EXPECT_EQ(Runsish(img, 25, red), 2);
}

TEST(TextBoxDraw, ThickBorderRingFollowsTheTailAndMovesWithTheBox) {
  App app;
  gdi::Image32 img;
  ASSERT_TRUE(img.Create(260, 200, false, 0xFFFFFFFFu));
  ActionRecord t = TextBox("", 0, true, true, 4);
  // Drawn 50 right and 60 down of its stored place: the tail moves too.
  DrawTextBox(img, t, false, false, T + 60, L + 50, {});
  const uint32_t red = gdi::PixelFromColorRef(0x0000FF), yellow = gdi::PixelFromColorRef(0x00FFFF);
  for (int x = L + 50; x < L + 54; ++x) EXPECT_EQ(img.pixel(x, 130), red) << x;
  EXPECT_EQ(img.pixel(L + 54, 130), yellow);
  EXPECT_EQ(Runsish(img, 25 + 60, red), 2);
  EXPECT_EQ(Runsish(img, 25 + 60, yellow), 1);
  // Near the tip the tail is all ring.
  EXPECT_EQ(Runsish(img, TY + 60 + 3, red), 1);
  EXPECT_EQ(Runsish(img, TY + 60 + 3, yellow), 0);
}

TEST(TextBoxDraw, BlackTextOnAScaledBoxStillShows) {
  App app;
  gdi::Image32 img;
  ASSERT_TRUE(img.Create(300, 250, false, 0xFFFFFFFFu));
  ActionRecord t = TextBox("Hello world", 0x000000, true, false, 1);
  TextBoxPlacement place;
  place.factor = 2.0;
  DrawTextBox(img, t, false, true, T, L, place);
  const uint32_t yellow = gdi::PixelFromColorRef(0x00FFFF);
  // The box is twice as large ...
  EXPECT_EQ(img.pixel(2 * L, 2 * T + 20), yellow);
  EXPECT_EQ(img.pixel(2 * R - 1, 2 * B - 1), yellow);
  EXPECT_EQ(img.pixel(2 * R, 2 * B - 1), 0xFFFFFFFFu);
  // ... and the text shows in black, drawn in doubled pixels.
  int black = 0;
  for (int y = 2 * T; y < 2 * B; ++y)
    for (int x = 2 * L; x < 2 * R; ++x) black += img.pixel(x, y) == 0xFF000000u;
  EXPECT_GT(black, 40);
  EXPECT_EQ(black % 4, 0) << "every text pixel becomes a 2 x 2 block";
  // No key colour leaks onto the picture.
  EXPECT_EQ(CountPixel(img, gdi::PixelFromColorRef(1)), 0);
}

TEST(TextBoxDraw, NoBackgroundNoBorderDrawsOnlyTheText) {
  App app;
  gdi::Image32 img;
  ASSERT_TRUE(img.Create(200, 150, false, 0xFFFFFFFFu));
  ActionRecord t = TextBox("Only text", 0x0000FF, false, false, 1);
  DrawTextBox(img, t, false, false, T, L, {});
  const int red = CountPixel(img, gdi::PixelFromColorRef(0x0000FF));
  EXPECT_GT(red, 20);
  EXPECT_EQ(red + CountPixel(img, 0xFFFFFFFFu), 200 * 150);
}

TEST(TextBoxDraw, ClipMovesAndZeroScaleIsHarmless) {
  App app;
  gdi::Image32 a, b;
  ASSERT_TRUE(a.Create(200, 150, false, 0xFFFFFFFFu));
  ASSERT_TRUE(b.Create(200, 150, false, 0xFFFFFFFFu));
  ActionRecord t = TextBox("", 0, true, true, 1);
  TextBoxPlacement clipped;
  clipped.playClipped = true;
  clipped.clipLeft = 10;
  clipped.clipTop = 20;
  clipped.factor = 0.0;  // a scale the data made zero counts as 1
  DrawTextBox(a, t, true, true, T, L, clipped);
  DrawTextBox(b, t, false, false, T - 20, L - 10, {});
  for (int y = 0; y < 150; ++y)
    for (int x = 0; x < 200; ++x) ASSERT_EQ(a.pixel(x, y), b.pixel(x, y)) << x << "," << y;
}

}  // namespace
}  // namespace qx::engine
