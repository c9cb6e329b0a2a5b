// The view commands of the main window, headless: scales and zoom, the fit
// commands, full screen and back, autoscroll, "Goto Frame...", "Set Frame
// Rate...", the image cache options, the View toggles and their settings.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>

#include "editor/dialogs/gotoform.h"
#include "editor/dialogs/recreateform.h"
#include "editor/dialogs/scaleform.h"
#include "editor/dialogs/spinedit.h"
#include "editor/mainform/mainform.h"
#include "editor/mainform/optionsform.h"
#include "editor/mainform/playerdocument.h"
#include "editor/mainform/propertiesform.h"
#include "editor/mainform/viewscale.h"
#include "platform/registry/registry.h"
#include "tests/editor/mainform/test_movie.h"
#include "tests/support/message_capture.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/when_modal.h"
#include "tests/support/test_env.h"

namespace qx::editor {
namespace {

using Args = std::vector<std::string>;
// Thirty seconds in milliseconds: the longest wait for playback to reach a marker or to stop in
// the autoscroll test.
constexpr int kDeadlineMs = 30000;

// Each case gives a cursor at movie x c at scale 2, so at picture pixel 2c. For example, centre
// with c = 250 puts pixel 500 in the middle of 200 visible pixels: 500 - 100 = 400. For c = 40 the
// result would be 80 - 100 = -20, clamped to 0. For c = 480 it would be 860, clamped to 1000 - 200
// = 800. The margin modes move only when the cursor leaves the middle part: with margin 50, 500 -
// (200 - 50) = 350.
TEST(ViewRules, AutoScrollKeepsTheCursorInTheModesMiddlePart) {
  // A 1000-pixel picture (cursor at c, scale 2) seen through 200 pixels.
  struct Case {
    // mode goes to AutoScrollMargin; c is the cursor in movie pixels; pos is the scroll position
    // before the call; want is the position expected after it.
    int mode, c, pos, want;
    const char* what;
  } cases[] = {
      {1, 250, 0, 400, "centre: the cursor goes to the middle"},
      {1, 250, 400, 400, "centre: already there"},
      {1, 40, 300, 0, "centre: never before the start"},
      {1, 480, 0, 800, "centre: never past the end"},
      {2, 250, 0, 375, "quarter: 75 from the right edge"},
      {2, 250, 450, 425, "quarter: 75 from the left edge"},
      {2, 250, 410, 410, "quarter: inside the middle quarter, no move"},
      {3, 250, 0, 366, "third: margin 66"},
      {4, 250, 0, 350, "half: margin 50"},
      {4, 250, 420, 420, "half: inside, no move"},
      {4, 250, 460, 450, "half: too far right, left margin kept"},
      {5, 250, 300, 300, "edges: visible, no move"},
      {5, 250, 0, 300, "edges: off to the right, just brought in"},
      {5, 250, 600, 500, "edges: off to the left"},
  };
  for (const Case& c : cases) {
    // The margin is taken from the mode and the visible width, as the main window does, so the
    // pure function is tested with the same inputs.
    const int margin = AutoScrollMargin(c.mode, 200);
    EXPECT_EQ(AutoScrollPos(margin, c.c, 2.0f, 200, 1000, c.pos), c.want) << c.what;
  }
  // A picture that fits never scrolls.
  EXPECT_EQ(AutoScrollPos(100, 250, 2.0f, 1000, 1000, 7), 7);
  // Mode 0 ("None") has no margin at all.
  EXPECT_EQ(AutoScrollMargin(0, 200), 0);
}

// ZoomInScale and ZoomOutScale step through the fixed items 0.25, 0.5, 0.75 and 1.0. Zoom in never
// goes past 1.0, so 3.0 gives 1.0. A zoom-out result of 0 means there is no step below, as for any
// scale under 0.5.
TEST(ViewRules, ZoomStepsAndTheOtherScale) {
  struct Case {
    // s is the current scale; in and out are the scales expected from the two zoom steps.
    float s, in, out;
  } cases[] = {{0.1f, 0.5f, 0.0f},   {0.25f, 0.5f, 0.0f}, {0.4f, 0.75f, 0.0f}, {0.5f, 0.75f, 0.25f},
               {0.6f, 1.0f, 0.25f},  {0.75f, 1.0f, 0.5f}, {0.9f, 1.0f, 0.5f},  {1.0f, 1.0f, 0.75f},
               {3.0f, 1.0f, 0.75f}};
  for (const Case& c : cases) {
    EXPECT_EQ(ZoomInScale(c.s), c.in) << c.s;
    EXPECT_EQ(ZoomOutScale(c.s), c.out) << c.s;
  }
  // OtherScale turns a percentage into a scale clamped to 0.1..10. So 5 % and -40 % both give 0.1,
  // and 1000 % gives 10.
  EXPECT_FLOAT_EQ(OtherScale(5), 0.1f);
  EXPECT_FLOAT_EQ(OtherScale(-40), 0.1f);
  EXPECT_FLOAT_EQ(OtherScale(300), 3.0f);
  EXPECT_FLOAT_EQ(OtherScale(1000), 10.0f);
  // Compared exactly, not as nearly equal, because the following check feeds this value into a
  // pixel conversion: 160 at 60 % must give 96 pixels.
  EXPECT_EQ(OtherScale(60), 0.6f);
  EXPECT_EQ(MovieToPanel(160, OtherScale(60)), 96);
  // The mapping of mouse points, both ways.
  EXPECT_EQ(PanelToMovie(QPoint(399, 10), 2.5f), QPoint(159, 4));
  EXPECT_EQ(MovieToPanel(QPoint(159, 4), 2.5f), QPoint(397, 10));
  EXPECT_EQ(PanelToMovie(QPoint(7, 7), 0.25f), QPoint(28, 28));
}

// GotoTarget is called with the current frame 4, 5 frames a second and 12 frames. A frame number
// is clamped to 0..11. A time becomes seconds * 5. Any missing or negative input leaves frame 4.
// The 2000000000-second case multiplies past the int range (10^10) and must still end on frame 11.
TEST(ViewRules, GotoTargetTable) {
  struct Case {
    GotoInput in;
    int want;
    const char* what;
  } cases[] = {
      {{.byNumber = true, .numberOk = true, .number = 7}, 7, "frame 7"},
      {{.byNumber = true, .numberOk = true, .number = 500}, 11, "past the end: the last frame"},
      {{.byNumber = true, .numberOk = true, .number = -3}, 0, "negative: frame 0"},
      {{.byNumber = true, .numberOk = false}, 4, "no number: stays"},
      {{.byNumber = false, .timeOk = true, .seconds = 0}, 0, "second 0"},
      {{.byNumber = false, .timeOk = true, .seconds = 1}, 5, "second 1 at 5 fps"},
      {{.byNumber = false, .timeOk = true, .seconds = -1}, 4, "negative time: stays"},
      {{.byNumber = false, .timeOk = false}, 4, "no time: stays"},
      {{.byNumber = false, .timeOk = true, .seconds = 2000000000}, 11, "a huge time: the last frame"},
  };
  // Frame 4 is chosen so that "stays" can be told apart from frame 0 and from the last frame.
  for (const Case& c : cases) EXPECT_EQ(GotoTarget(c.in, 4, 5, 12), c.want) << c.what;
}

// A 160 x 120 movie whose cursor moves: (10, 10), (150, 110) with a
// marker, (80, 60), (150, 10), one position a frame.
test::MovieBuilder CursorMovie() {
  // TestMovie opens with 12 frames, so these four cursor positions become frames 12..15; the view
  // tests rely on that count.
  test::MovieBuilder m = test::TestMovie();
  m.Add(test::rec::CursorPosition(10, 10).Delay(40));
  m.Add(test::rec::CursorPosition(150, 110).Delay(40));
  // The bookmark follows the second position, so playback with "Pause On Markers" holds at frame
  // 13, with the cursor in the far corner.
  m.Add(test::rec::Bookmark("Far corner"));
  m.Add(test::rec::CursorPosition(80, 60).Delay(40));
  m.Add(test::rec::CursorPosition(150, 10).Delay(40));
  return m;
}

// An 800 x 600 movie of one grey frame: larger than the window.
test::MovieBuilder BigMovie() {
  // No TestMovie base here: a single 800 x 600 description and image, so at 100 % the picture is
  // larger than a 700 x 600 window.
  test::MovieBuilder m;
  m.Add(test::rec::MovieDescription(800, 600));
  // One pixel value repeated over all 800 * 600 pixels; the size_t cast keeps the product out of
  // int arithmetic.
  test::Image img{800, 600, std::vector<uint32_t>(size_t(800) * 600, 0xFF808080u)};
  m.AddImage(test::rec::ScreenImage(0, 0), img, true);
  m.Add(test::rec::CursorPosition(10, 10).Delay(40));
  return m;
}

// Opens movies in a real, shown main window and gives the scale and dialog tests shared helpers;
// boxes_ answers the message boxes those commands raise.
class ViewTest : public ::testing::Test {
 protected:
  // Writes the movie to a test path and builds a command line: the program path, then the extra
  // switches (by default "/e"), then the movie. It waits until frames are counted, or stops
  // waiting if the window has gone away, so a failed load does not hang the test.
  std::unique_ptr<TMainForm> Open(test::MovieBuilder m = test::TestMovie(), Args extra = {"/e"}) {
    const std::string path = test::TestPath("view.qxr");
    EXPECT_TRUE(m.WriteQXR(path));
    Args args{"/usr/bin/quellix-player"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(path);
    auto f = std::make_unique<TMainForm>(args);
    f->show();
    EXPECT_TRUE(test::PumpUntil([&] { return f->nTotalFrames > 0 || !f->isVisible(); }));
    return f;
  }
  // The predicate never holds, so this just runs the event loop for the short period given,
  // letting resizes, layouts and scroll ranges take effect.
  static void Settle() { test::PumpUntil([] { return false; }, 30); }
  // Collects the checked scale items in a fixed order, so the expected vectors must list them in
  // that same order.
  static std::vector<std::string> Checked(TMainForm& f) {
    std::vector<std::string> on;
    for (const char* n : {"S25", "S50", "S75", "S100", "SOther1", "SFit", "SMFit", "S10011", "SFit11"})
      if (f.Item(n)->isChecked()) on.push_back(n);
    return on;
  }
  // Records each message box and replies with the answer set by Answer(); the tests read back its
  // text, caption and count.
  test::MessageCapture boxes_;
};

// Each case sets a scale through a menu item or the "Other..." dialog. It then checks the stored
// scale, the checked items, the panel size, the player's scale, the scroll ranges and whether zoom
// is enabled.
TEST_F(ViewTest, ScaleItemsSizeThePictureAndItsScrollRanges) {
  auto f = Open();
  ASSERT_EQ(f->nTotalFrames, 12);
  TMainForm& m = *f;
  m.resize(500, 400);
  Settle();
  using V = std::vector<std::string>;
  struct Case {
    const char* item;  // menu item, or null for "Other..." with the percentage
    const char* percent;
    float scale;
    V checked;
  } cases[] = {
      {"S25", nullptr, 0.25f, V{"S25"}},
      {"S50", nullptr, 0.5f, V{"S50"}},
      {"S75", nullptr, 0.75f, V{"S75"}},
      {"S10011", nullptr, 1.0f, V{"S100", "S10011"}},
      {nullptr, "300", 3.0f, V{"SOther1"}},
      {nullptr, "5", 0.1f, V{"SOther1"}},
      {nullptr, "1000", 10.0f, V{"SOther1"}},
      {nullptr, "lots", 10.0f, V{"SOther1"}},  // no number: the previous percentage
      {"S100", nullptr, 1.0f, V{"S100", "S10011"}},
  };
  for (const Case& c : cases) {
    if (c.item) {
      // S10011 and S100 both mean 100 %, so either one checks the pair.
      m.Item(c.item)->trigger();
    } else {
      QString shown;
      // The handler must be registered before the trigger, because the dialog runs modally and the
      // trigger returns only after it closes.
      test::WhenModal([&](QWidget* w) {
        auto* d = static_cast<TScaleForm*>(w);
        shown = d->Percent->text();
        d->Percent->setText(c.percent);
        d->OK->click();
      });
      m.Item("SOther1")->trigger();
    }
    Settle();
    const std::string what = c.item ? c.item : c.percent;
    EXPECT_FLOAT_EQ(m.Scale, c.scale) << what;
    EXPECT_EQ(Checked(m), c.checked) << what;
    // Sizes are truncated: at 10 % the panel is 16 x 12; at 25 % it is 40 x 30.
    const int w = int(160 * c.scale), h = int(120 * c.scale);
    EXPECT_EQ(m.PlayPanel->size(), QSize(w, h)) << what;
    EXPECT_FLOAT_EQ(m.Document()->GetPlayer()->GetScale(), c.scale) << what;
    const QSize vp = m.ScrollBox->viewport()->size();
    // A scroll bar's range is what the picture exceeds the viewport by, and 0 when it fits.
    EXPECT_EQ(m.ScrollBox->horizontalScrollBar()->maximum(), std::max(0, w - vp.width())) << what;
    EXPECT_EQ(m.ScrollBox->verticalScrollBar()->maximum(), std::max(0, h - vp.height())) << what;
    // The enablement matches the zoom tables: zoom in stops at 100 %, and zoom out needs a step
    // above 25 %.
    EXPECT_EQ(m.Item("ZoomIn11")->isEnabled(), c.scale < 1.0f) << what;
    EXPECT_EQ(m.Item("ZoomOut11")->isEnabled(), c.scale > 0.25f) << what;
  }
  // Cancel keeps the scale and the checks.
  test::WhenModal([](QWidget* w) { static_cast<TScaleForm*>(w)->Cancel->click(); });
  // The scale left by the last case (S100) stays, since Cancel applies nothing.
  m.Item("SOther1")->trigger();
  EXPECT_FLOAT_EQ(m.Scale, 1.0f);
  EXPECT_EQ(Checked(m), (V{"S100", "S10011"}));
}

TEST_F(ViewTest, ZoomFromThePopupMenu) {
  auto f = Open();
  TMainForm& m = *f;
  // 0.4 matches no fixed item, so only "Other" is checked.
  m.SetViewScale(true, 0.4f);
  EXPECT_EQ(Checked(m), std::vector<std::string>{"SOther1"});
  m.ZoomOut11Click();  // below 50 %: nothing
  EXPECT_FLOAT_EQ(m.Scale, 0.4f);
  // From 0.4 zoom in jumps to 0.75, as ZoomInScale(0.4) says, not to 0.5.
  m.ZoomIn11Click();
  EXPECT_FLOAT_EQ(m.Scale, 0.75f);
  EXPECT_EQ(Checked(m), std::vector<std::string>{"S75"});
  m.ZoomIn11Click();
  EXPECT_FLOAT_EQ(m.Scale, 1.0f);
  // Three steps down from 100 %: 0.75, 0.5, 0.25. At 0.25 zoom out is disabled.
  m.ZoomOut11Click();
  m.ZoomOut11Click();
  m.ZoomOut11Click();
  EXPECT_FLOAT_EQ(m.Scale, 0.25f);
  EXPECT_EQ(Checked(m), std::vector<std::string>{"S25"});
  EXPECT_FALSE(m.Item("ZoomOut11")->isEnabled());
  // Matching a value of an item checks that item.
  m.SetViewScale(true, 0.5f);
  EXPECT_EQ(Checked(m), std::vector<std::string>{"S50"});
}

TEST_F(ViewTest, FitCommands) {
  {
    auto f = Open();
    TMainForm& m = *f;
    // A movie smaller than the window: 100 %, and a second time nothing.
    m.resize(700, 600);
    // Starting at 50 % shows that fitting a small movie raises it to 100 % and not beyond.
    m.S50Click();
    m.Item("SFit")->trigger();
    EXPECT_FLOAT_EQ(m.Scale, 1.0f);
    EXPECT_EQ(Checked(m), (std::vector<std::string>{"SFit", "SFit11"}));
    // The scale is changed behind the form's back. A fit command while a fit item is already
    // checked must leave 0.3 alone, so this shows the second trigger did no fitting.
    m.Scale = 0.3f;  // a second fit does not run again
    m.Item("SFit11")->trigger();
    EXPECT_FLOAT_EQ(m.Scale, 0.3f);
    EXPECT_TRUE(m.Item("SFit")->isChecked());

    // Fit Window to Movie: the window grows until the picture shows whole.
    m.SetViewScale(true, 2.0f);
    m.resize(300, 250);
    Settle();
    ASSERT_GT(m.ScrollBox->horizontalScrollBar()->maximum(), 0);
    m.Item("SMFit")->trigger();
    Settle();
    EXPECT_FLOAT_EQ(m.Scale, 2.0f);
    // Fit Window to Movie keeps the scale and grows the window, so the viewport holds at least 320
    // x 240 and both ranges drop to 0.
    EXPECT_GE(m.ScrollBox->viewport()->width(), 320);
    EXPECT_GE(m.ScrollBox->viewport()->height(), 240);
    EXPECT_EQ(m.ScrollBox->horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(m.ScrollBox->verticalScrollBar()->maximum(), 0);
  }
  // A picture larger than the window: the fit shrinks it until it fits
  // whole, without scroll bars.
  auto f = Open(BigMovie());
  TMainForm& m = *f;
  m.resize(700, 600);
  Settle();
  m.S100Click();
  m.Item("SFit")->trigger();
  Settle();
  EXPECT_LT(m.Scale, 1.0f);
  EXPECT_EQ(Checked(m), (std::vector<std::string>{"SFit", "SFit11"}));
  // Within a pixel, because the fitted scale is truncated into whole panel pixels on the side that
  // does not fill.
  auto fits = [&] {
    const QSize vp = m.ScrollBox->viewport()->size();
    EXPECT_LE(m.PlayPanel->width(), vp.width());
    EXPECT_LE(m.PlayPanel->height(), vp.height());
    EXPECT_EQ(m.ScrollBox->horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(m.ScrollBox->verticalScrollBar()->maximum(), 0);
    // One side fills the box.
    EXPECT_TRUE(vp.width() - m.PlayPanel->width() <= 1 || vp.height() - m.PlayPanel->height() <= 1)
        << m.PlayPanel->width() << "x" << m.PlayPanel->height() << " in " << vp.width() << "x" << vp.height();
  };
  fits();
  // Resizing the window fits again while the item is checked.
  m.resize(600, 500);
  Settle();
  fits();
}

TEST_F(ViewTest, FullScreenAndBackRestoresTheExactBounds) {
  auto f = Open();
  TMainForm& m = *f;
  // An odd geometry makes an exact restore easy to tell from a default one.
  m.setGeometry(37, 41, 613, 457);
  Settle();
  const QRect before = m.geometry();
  ASSERT_EQ(before, QRect(37, 41, 613, 457));
  m.Item("FullScreen1")->trigger();
  Settle();
  EXPECT_TRUE(m.fFullScreen);
  EXPECT_EQ(m.geometry(), m.screen()->geometry());
  EXPECT_FALSE(m.menuBar()->isVisible());
  EXPECT_FALSE(m.statusBar()->isVisible());
  EXPECT_FALSE(m.TimeShowPanel->isVisible());
  EXPECT_FALSE(m.TimeLinePanel->isVisible());
  EXPECT_TRUE(m.NormaliseControlPanel->isVisible());
  EXPECT_TRUE(m.Item("FullScreen11")->isChecked());
  // Only the menu bar, status bar and timeline strips go; the toolbars and the restore panel are
  // shown.
  EXPECT_TRUE(m.PlayControlsPanel->isVisible());  // the toolbars stay
  EXPECT_EQ(m.ScrollBox->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  // Without scroll bars the picture still follows the movie's cursor.
  m.SetViewScale(true, 10.0f);
  m.AutoScrollModeClick(1);
  Settle();
  m.ShowFrame(0, false);  // the cursor at (80, 60): the picture's middle
  const QSize vp = m.ScrollBox->viewport()->size();
  EXPECT_FALSE(m.ScrollBox->horizontalScrollBar()->isVisible());
  EXPECT_GT(m.ScrollBox->horizontalScrollBar()->value(), 0);
  // The cursor's place in the picture lies in the middle of what is seen
  // (within a pixel: the box settles its size as the frame is shown).
  const QPoint at = m.PlayPanel->mapTo(m.ScrollBox->viewport(), QPoint(800, 600));
  EXPECT_LE(std::abs(at.x() - vp.width() / 2), 1) << at.x() << " in " << vp.width();
  EXPECT_LE(std::abs(at.y() - vp.height() / 2), 1) << at.y() << " in " << vp.height();
  m.S100Click();
  // A second request while one runs is ignored.
  m.was_switch = true;
  m.FullScreen1Click();
  EXPECT_TRUE(m.fFullScreen);
  m.was_switch = false;

  // The restore button must bring back the exact pre-full-screen geometry and the hidden strips,
  // and hide itself.
  m.Item("NormaliseBtn")->trigger();  // "Restore normal screen mode"
  Settle();
  EXPECT_FALSE(m.fFullScreen);
  EXPECT_EQ(m.geometry(), before);
  EXPECT_EQ(m.windowState(), Qt::WindowNoState);
  EXPECT_TRUE(m.menuBar()->isVisible());
  EXPECT_TRUE(m.statusBar()->isVisible());
  EXPECT_TRUE(m.TimeShowPanel->isVisible());
  EXPECT_FALSE(m.NormaliseControlPanel->isVisible());
  EXPECT_FALSE(m.Item("FullScreen11")->isChecked());

  // Strips hidden by the user stay hidden on the way back.
  m.Item("Status1")->trigger();
  m.FullScreen1Click();
  Settle();
  m.FullScreen1Click();
  Settle();
  EXPECT_FALSE(m.statusBar()->isVisible());
  EXPECT_EQ(m.geometry(), before);
}

TEST_F(ViewTest, AutoscrollFollowsTheCursorWhenStoppedAndPlaying) {
  auto f = Open(CursorMovie());
  TMainForm& m = *f;
  // Twelve frames from TestMovie plus the four cursor frames.
  ASSERT_EQ(m.nTotalFrames, 16);
  m.resize(600, 500);
  m.SetViewScale(true, 10.0f);  // a 1600 x 1200 picture
  Settle();
  QScrollBar* hs = m.ScrollBox->horizontalScrollBar();
  QScrollBar* vs = m.ScrollBox->verticalScrollBar();
  const int w = m.ScrollBox->viewport()->width(), h = m.ScrollBox->viewport()->height();
  ASSERT_LT(w, 1600);
  ASSERT_LT(h, 1200);

  m.Item("AutoScrollCenter1")->trigger();
  EXPECT_EQ(m.nAutoScroll, 1);
  EXPECT_TRUE(m.Item("Autoscroll1")->isChecked());
  EXPECT_TRUE(m.Item("AutoScrollCenter1")->isChecked());
  EXPECT_FALSE(m.Item("AutoScroll121")->isChecked());
  // Frames 12..15 hold the cursor at (10,10), (150,110), (80,60), (150,10).
  struct Case {
    int frame, x, y;
  } centre[] = {{12, 0, 0}, {13, 1600 - w, 1200 - h}, {14, 800 - w / 2, 600 - h / 2}, {15, 1600 - w, 0}};
  for (const Case& c : centre) {
    m.ShowFrame(c.frame, false);
    EXPECT_EQ(hs->value(), c.x) << c.frame;
    EXPECT_EQ(vs->value(), c.y) << c.frame;
    // The offsets mirror the scroll values with the sign reversed.
    EXPECT_EQ(m.nScrollOffsetX, -c.x);
    EXPECT_EQ(m.nScrollOffsetY, -c.y);
  }
  // Another non-zero mode keeps the offsets; the mode's margin applies from
  // the next frame on.
  m.Item("AutoScroll121")->trigger();  // "Mouse Near Center": the middle half
  // Changing to another following mode keeps the last scroll offsets rather than recentring.
  EXPECT_EQ(m.nScrollOffsetX, -(1600 - w));
  m.ShowFrame(14, false);  // x 800: 800 - (1600 - w) < w / 4?
  // The expectation is computed with the same pure function: margin w / 4, cursor 80 at scale 10,
  // starting from the held 1600 - w.
  EXPECT_EQ(hs->value(), AutoScrollPos(w / 4, 80, 10.0f, w, 1600, 1600 - w));
  // "None" stops following and zeroes the offsets; a mode after it starts from 0.
  m.Item("AutoScrollNone1")->trigger();
  EXPECT_EQ(m.nAutoScroll, 0);
  EXPECT_FALSE(m.Item("Autoscroll1")->isChecked());
  EXPECT_EQ(m.nScrollOffsetX, 0);
  const int held = hs->value();
  // With following off, showing another frame must not move the view.
  m.ShowFrame(12, false);
  EXPECT_EQ(hs->value(), held);

  // While playing the picture follows too: held at the marker of frame 13.
  m.Item("AutoScrollCenter1")->trigger();
  m.ShowFrame(12, false);
  ASSERT_EQ(hs->value(), 0);
  m.Item("PauseOnMarkers1")->trigger();
  // Command 1 starts playback, which fPlay confirms. The wait ends only at the marker pause with
  // the view already at the right end, so it checks that following happens during play too.
  m.PlayerCommand(1);
  ASSERT_TRUE(test::PumpUntil([&] { return m.fWaitForUser && hs->value() == 1600 - w; }, kDeadlineMs))
      << "frame " << m.nCurrentFrame << " scrolled to " << hs->value();
  EXPECT_TRUE(m.fPlay);
  EXPECT_EQ(vs->value(), 1200 - h);
  m.Item("Stop1")->trigger();
  // Both the form's flag and the document's playback must end before the test goes on.
  ASSERT_TRUE(test::PumpUntil([&] { return !m.fPlay && !m.Document()->IsPlaying(); }, kDeadlineMs));

  // The smooth flag only toggles.
  m.Item("AutoScrollSmooth1")->trigger();
  EXPECT_TRUE(m.fAutoScrollSmooth);
  EXPECT_TRUE(m.Item("AutoScrollSmooth1")->isChecked());
  m.Item("AutoScrollSmooth1")->trigger();
  EXPECT_FALSE(m.fAutoScrollSmooth);
}

TEST_F(ViewTest, GotoFrameShowsTheFrameAsked) {
  auto f = Open();
  TMainForm& m = *f;
  m.ShowFrame(3, false);
  // Opens "Goto Frame..." and picks the frame-number or time mode. It returns the two field texts
  // the dialog showed on opening.
  auto go = [&](bool byNumber, const char* text) {
    QString number, time;
    test::WhenModal([&](QWidget* w) {
      auto* d = static_cast<TGotoForm*>(w);
      number = d->Number->text();
      time = d->Time->text();
      if (byNumber) {
        d->FrameNum->click();
        d->Number->setText(text);
      } else {
        d->FrameTime->click();
        d->Time->setText(text);
      }
      d->OK->click();
    });
    m.Item("GotoFrame1")->trigger();
    return std::pair{number, time};
  };
  auto [number, time] = go(true, "7");
  // The dialog starts with the frame number at the current frame.
  EXPECT_EQ(number, "3");  // the dialog starts at the current frame
  EXPECT_EQ(time, "0");
  EXPECT_EQ(m.nCurrentFrame, 7);
  EXPECT_EQ(m.Document()->GetPlayer()->GetCurrentFrame(), 7);
  // A non-number leaves the frame where it is; 99 is clamped to the last frame, 11.
  go(true, "x7");
  EXPECT_EQ(m.nCurrentFrame, 7);
  go(true, "99");
  EXPECT_EQ(m.nCurrentFrame, 11);
  // A negative time is ignored, so frame 11 stays; time 0 goes to frame 0.
  go(false, "-2");
  EXPECT_EQ(m.nCurrentFrame, 11);
  go(false, "0");
  EXPECT_EQ(m.nCurrentFrame, 0);
  // Cancel: nowhere.
  m.ShowFrame(5, false);
  test::WhenModal([](QWidget* w) { static_cast<TGotoForm*>(w)->Cancel->click(); });
  m.GotoFrame1Click();
  EXPECT_EQ(m.nCurrentFrame, 5);
  EXPECT_EQ(m.Item("GotoFrame1")->shortcut(), QKeySequence("Ctrl+G"));
}

TEST_F(ViewTest, SetFrameRateRebuildsTheFrames) {
  auto f = Open();
  TMainForm& m = *f;
  ASSERT_EQ(m.nTotalFrames, 12);
  ASSERT_TRUE(m.Item("SetFrameRate1")->isEnabled());
  // Sets the rate and method in the recreate dialog, answering the confirmation box with the given
  // answer. The dialog must open holding the current rate.
  auto run = [&](const char* rate, bool method2, ui::Answer answer) {
    boxes_.Answer(answer);
    test::WhenModal([&](QWidget* w) {
      auto* d = static_cast<TRecreateForm*>(w);
      EXPECT_EQ(d->FrameRate->Editor()->text().toInt(), m.nFramesPerSec);
      d->FrameRate->SetText(rate);
      (method2 ? d->Metod2 : d->Metod1)->setChecked(true);
      d->OK->click();
    });
    m.Item("SetFrameRate1")->trigger();
  };
  // Answering No keeps 25 fps, after asking with the text and caption checked below.
  run("10", true, ui::Answer::No);
  EXPECT_EQ(boxes_.Boxes().back().text,
            "Some of your changes in the order of frames will be lost. Do you want to continue?");
  EXPECT_EQ(boxes_.Boxes().back().caption, "Recreate frames");
  EXPECT_EQ(m.nFramesPerSec, 25);
  run("10", true, ui::Answer::Yes);
  EXPECT_EQ(m.nFramesPerSec, 10);
  EXPECT_EQ(m.nPrepMethod, 2);
  EXPECT_EQ(m.nTotalFrames, m.Document()->GetNumFrames());
  EXPECT_LT(m.nTotalFrames, 12);  // 0.44 s at 10 frames a second
  EXPECT_EQ(m.nCurrentFrame, 0);
  // 99 is rejected as a rate, yet the chosen method still changes to 1.
  run("99", false, ui::Answer::Yes);  // allowed by the box, not by the rate
  EXPECT_EQ(m.nFramesPerSec, 10);
  EXPECT_EQ(m.nPrepMethod, 1);
  const size_t asked = boxes_.Count();
  // "Recreate Frames" opens the same dialog; cancelling it raises no confirmation box.
  test::WhenModal([](QWidget* w) { static_cast<TRecreateForm*>(w)->Cancel->click(); });
  m.RecreateFrames1Click();
  EXPECT_EQ(boxes_.Count(), asked);
}

TEST_F(ViewTest, PropertiesChangeButtonSetsTheRateAndShowsTheNewOne) {
  auto f = Open();
  TMainForm& m = *f;
  // Confirms the recreate question that the rate change raises.
  boxes_.Answer(ui::Answer::Yes);
  std::vector<std::string> rates;
  // Properties: "Change..."; the rate dialog: 5; Properties again: Cancel.
  test::WhenModal([&](QWidget* w) {
    auto* p = static_cast<TPropertiesForm*>(w);
    rates.push_back(p->RateLabel->text().toStdString());
    test::WhenModal([&](QWidget* w2) {
      auto* r = static_cast<TRecreateForm*>(w2);
      r->FrameRate->SetText("5");
      test::WhenModal([&](QWidget* w3) {
        auto* p2 = static_cast<TPropertiesForm*>(w3);
        rates.push_back(p2->RateLabel->text().toStdString());
        p2->Cancel->click();
      });
      r->OK->click();
    });
    p->ChangeRate->click();
  });
  m.Properties1Click();
  EXPECT_EQ(rates, (std::vector<std::string>{"25 fps", "5 fps"}));
  EXPECT_EQ(m.nFramesPerSec, 5);
}

TEST_F(ViewTest, ImageCacheOptions) {
  auto f = Open();
  TMainForm& m = *f;
  // Value 1 shows as the prompt option in the dialog; choosing the automatic option stores 2.
  m.nCacheAfterLost = 1;
  test::WhenModal([](QWidget* w) {
    auto* d = static_cast<TOptionsForm*>(w);
    EXPECT_EQ(d->windowTitle(), "Image Cache Options");
    EXPECT_TRUE(d->CachePrompt->isChecked());
    EXPECT_TRUE(d->AutoCache->isEnabled());
    d->CacheAuto->setChecked(true);
    d->AutoCache->setChecked(true);
    d->OK->click();
  });
  m.Options1Click();
  EXPECT_EQ(m.nCacheAfterLost, 2);
  EXPECT_TRUE(m.fAutoCache);

  // "Create Cache..." builds whatever is chosen; Cancel keeps it built.
  m.fCacheBuilt = false;
  const size_t asked = boxes_.Count();
  test::WhenModal([](QWidget* w) {
    auto* d = static_cast<TOptionsForm*>(w);
    EXPECT_TRUE(d->CacheAuto->isChecked());
    d->CacheNothing->setChecked(true);
    d->CreateCacheBtn->click();
    d->Cancel->click();
  });
  m.Options1Click();
  EXPECT_TRUE(m.fCacheBuilt);
  EXPECT_EQ(boxes_.Count(), asked);  // built without asking
  EXPECT_EQ(m.nCacheAfterLost, 2);

  // Player mode: the load option is off and cannot be changed.
  m.SetMode(kPlayerMode, nullptr);
  test::WhenModal([](QWidget* w) {
    auto* d = static_cast<TOptionsForm*>(w);
    EXPECT_FALSE(d->AutoCache->isChecked());
    EXPECT_FALSE(d->AutoCache->isEnabled());
    d->CacheNothing->setChecked(true);
    d->OK->click();
  });
  m.Options1Click();
  EXPECT_EQ(m.nCacheAfterLost, 0);
  EXPECT_FALSE(m.fAutoCache);
}

TEST_F(ViewTest, ShiftShowsTheOtherSubmenu) {
  // No movie is needed: only the menu state is tested.
  TMainForm m;
  m.show();
  Settle();
  QAction* other = m.Item("Other1");
  EXPECT_FALSE(other->isVisible());
  // A true argument, as with Shift held, shows the hidden "Other" item and its separator.
  m.MainMenuChange(true);
  EXPECT_TRUE(other->isVisible());
  EXPECT_TRUE(m.findChild<QAction*>("OtherSeparator")->isVisible());
  // Opening the menu without Shift hides it again.
  QMetaObject::invokeMethod(m.findChild<QMenu*>("Tools1Menu"), "aboutToShow");
  EXPECT_FALSE(other->isVisible());
  EXPECT_FALSE(m.findChild<QAction*>("OtherSeparator")->isVisible());
}

TEST_F(ViewTest, ViewTogglesAndThePropertiesChangeButton) {
  auto f = Open();
  TMainForm& m = *f;
  // Hiding "Timeline" also disables its units item until it is shown again.
  m.Item("Timeline1")->trigger();
  EXPECT_FALSE(m.Item("Timeline1")->isChecked());
  EXPECT_FALSE(m.TimeShowPanel->isVisible());
  EXPECT_FALSE(m.Item("TimelineUnits1")->isEnabled());
  m.Item("Framebar1")->trigger();
  EXPECT_FALSE(m.TimeLinePanel->isVisible());
  // The frame bar toggle must not bring back the timeline strip that is still switched off.
  EXPECT_FALSE(m.TimeShowPanel->isVisible());  // still as "Timeline" says
  m.Item("Timeline1")->trigger();
  EXPECT_TRUE(m.TimeShowPanel->isVisible());
  EXPECT_TRUE(m.Item("TimelineUnits1")->isEnabled());
  m.Item("Status1")->trigger();
  EXPECT_FALSE(m.statusBar()->isVisible());
  EXPECT_FALSE(m.Item("Status1")->isChecked());
  // With the strips gone the picture keeps its place in the larger box.
  Settle();
  const QSize vp = m.ScrollBox->viewport()->size();
  // A picture smaller than the box is centred: half the spare width and height, never negative.
  EXPECT_EQ(m.PlayPanel->pos(), QPoint(std::max(0, (vp.width() - 160) / 2), std::max(0, (vp.height() - 120) / 2)));
}

// ------------------------------------------------------------ settings

TEST_F(ViewTest, ViewSettingsRoundTrip) {
  QSize size;
  {
    auto f = Open();
    f->resize(640, 480);
    Settle();
    size = f->size();
    // Closing in full screen must save the window size from before full screen, not the screen's
    // size.
    f->FullScreen1Click();  // closed in full screen: the bounds before it are kept
    Settle();
    test::WhenModal([](QWidget* w) {
      auto* d = static_cast<TScaleForm*>(w);
      d->Percent->setText("60");
      d->OK->click();
    });
    // "Other" at 60 % is saved and gives a 96 x 72 panel on the next open.
    f->SOther1Click();
    f->Item("AutoScrollCenter1")->trigger();
    f->Item("AutoScrollSmooth1")->trigger();
    f->nCacheAfterLost = 2;
    f->fAutoCache = true;
    f->close();
  }
  {
    // Reads back the saved width and height from the program's key under the current user.
    reg::Key k;
    ASSERT_EQ(reg::Key::Open(reg::Hive::CurrentUser, "Software\\Corvane\\Quellix Player", k, true), reg::Status::Ok);
    uint32_t w = 0, h = 0;
    EXPECT_EQ(k.GetDword("EdMainFormW", w), reg::Status::Ok);
    EXPECT_EQ(k.GetDword("EdMainFormH", h), reg::Status::Ok);
    EXPECT_EQ(QSize(int(w), int(h)), size);
  }
  auto f = Open();
  // The new window opens normally even though the last one closed in full screen.
  EXPECT_FALSE(f->fFullScreen);
  EXPECT_FLOAT_EQ(f->Scale, 0.6f);
  EXPECT_EQ(Checked(*f), std::vector<std::string>{"SOther1"});
  EXPECT_EQ(f->PlayPanel->size(), QSize(96, 72));
  // fZoomWarning is expected to be set again after loading, even though a zoom was used in the
  // last session.
  EXPECT_TRUE(f->fZoomWarning);  // loading leaves the first-zoom message armed
  EXPECT_EQ(f->nAutoScroll, 1);
  EXPECT_TRUE(f->Item("AutoScrollCenter1")->isChecked());
  EXPECT_FALSE(f->Item("AutoScroll121")->isChecked());
  EXPECT_TRUE(f->fAutoScrollSmooth);
  EXPECT_TRUE(f->Item("AutoScrollSmooth1")->isChecked());
  EXPECT_EQ(f->nCacheAfterLost, 2);
  EXPECT_TRUE(f->fAutoCache);
}

}  // namespace
}  // namespace qx::editor
