// The main window headless: menus per mode, layout, the strips, the keys,
// and the picture of an opened movie.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolBar>
#include <QComboBox>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "editor/dialogs/soundrecorderoptions.h"
#include "editor/dialogs/soundtracks.h"
#include "editor/mainform/mainform.h"
#include "editor/mainform/playerdocument.h"
#include "platform/common/commandline.h"
#include "editor/mainform/timeline.h"
#include "engine/frames/zoframemanager.h"
#include "engine/playback/zoplayer.h"
#include "tests/editor/mainform/test_movie.h"
#include "platform/qtui/qtui.h"
#include "platform/ui/ui.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/when_modal.h"
#include "tests/support/audio/pulse_server.h"
#include "tests/support/message_capture.h"
#include "tests/support/test_env.h"

namespace qx::editor {
namespace {

using Args = std::vector<std::string>;

// A box whose text is shorter than its caption is still wide enough for the
// caption, so the desktop shows "Loading Movie" whole; a long text keeps
// the box as wide as the text.
TEST(MessageBoxes, AreWideEnoughForTheirCaption) {
  // The previous handler is kept and put back at the end. Clearing it and installing the Qt
  // dialogs makes ui::MessageBox show a real box, which the WhenModal callback measures and
  // closes.
  ui::MessageBoxHandler before = ui::SetMessageBoxHandler(nullptr);
  qtui::InstallQtDialogs();
  for (const char* text : {"Wrong file version", "Cannot open file or bad file format"}) {
    SCOPED_TRACE(text);
    int width = 0, needed = 0, textWidth = 0;
    test::WhenModal([&](QWidget* box) {
      width = box->width();
      // CaptionWidth gives the width the title needs. The box must be at least that wide, even for
      // the shorter of the two texts.
      needed = qtui::CaptionWidth(*box, box->windowTitle());
      // "qt_msgbox_label" is the object name QMessageBox gives its text label. textWidth becomes 1
      // only if that label is at least as wide as its text; if the label is not found it stays 0
      // and the check fails.
      if (auto* label = box->findChild<QLabel*>("qt_msgbox_label"))
        textWidth = label->width() >= label->fontMetrics().horizontalAdvance(label->text()) ? 1 : 0;
      // Closing the box ends its modal loop, so ui::MessageBox below returns and the values taken
      // here can be checked.
      box->close();
    });
    ui::MessageBox(text, "Loading Movie", ui::Icon::Error);
    EXPECT_GE(width, needed);
    EXPECT_EQ(textWidth, 1) << "the text is cut";
  }
  ui::SetMessageBoxHandler(before);
}

// The length is frames / fps. Hours and minutes appear from one hour and one minute up, with lower
// units kept even when zero: 90000 frames at 25 fps are 3600 s, shown "1h 0m 0.00s". One frame at
// 3 fps is 333 ms, "0.33s". No frames or a frame rate of zero or below gives an empty text.
TEST(MainFormText, LengthTexts) {
  struct Case {
    int frames, fps;
    const char* text;
  } cases[] = {
      {21, 20, " Length 1.05s"},            // 1,050 ms
      {1635, 25, " Length 1m 5.40s"},       // 65,400 ms
      {93125, 25, " Length 1h 2m 5.00s"},   // 3,725,000 ms
      {90000, 25, " Length 1h 0m 0.00s"},
      {1, 3, " Length 0.33s"},
      {0, 25, ""},
      {10, 0, ""},                          // no frame rate: no division
      {10, -5, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(MovieLengthText(c.frames, c.fps), c.text) << c.frames << "/" << c.fps;
}

// In time mode a label is seconds with one decimal, with a minutes prefix from 60 s on. For
// example, 35 frames at 25 fps are 1.4 s, "01.4", and 1535 frames are 61.4 s, "1:01.4". With fps 0
// the frame number is shown even in time mode.
TEST(MainFormText, TimelineLabels) {
  struct Case {
    int frame, fps;
    bool asTime;
    const char* text;
  } cases[] = {
      {0, 25, true, "00.0"},  {25, 25, true, "01.0"},   {1500, 25, true, "1:00.0"}, {35, 25, true, "01.4"},
      {1535, 25, true, "1:01.4"}, {15000, 25, true, "10:00.0"}, {5, 10, true, "00.5"},
      {0, 25, false, "0"},    {1500, 25, false, "1500"}, {20, 0, true, "20"},
  };
  for (const auto& c : cases) EXPECT_EQ(TimelineLabel(c.frame, c.fps, c.asTime), c.text) << c.frame;
}

TEST(MainFormText, StripArithmetic) {
  // A movie of 10 frames in a wide strip: 11 cells, clicks beyond select frame 9.
  EXPECT_EQ(StripFrames(1200, 10), 11);
  // A click far past the cells, 1100 px into a strip of a 10-frame movie, is clamped to the last
  // frame, 9. Negative x is clamped to frame 0.
  EXPECT_EQ(FrameFromX(1100, 0, 11, 10), 9);
  EXPECT_EQ(FrameFromX(5, 0, 11, 10), 0);
  EXPECT_EQ(FrameFromX(-30, 0, 11, 10), 0);
  // With 3 as the second argument, x = 25 selects frame 5, two frames further on. This matches the
  // 12 px cells FrameBarClicksAndStatus clicks in.
  EXPECT_EQ(FrameFromX(25, 3, 11, 100), 5);
  EXPECT_EQ(StripFrames(120, 1000), 11);
  // A 120 px strip shows 11 cells of a 1000-frame movie and scrolls up to 991. A wide strip for 10
  // frames needs no scrolling, hence 0.
  EXPECT_EQ(StripScrollMax(120, 1000), 991);
  EXPECT_EQ(StripScrollMax(1200, 10), 0);
}

TEST(MainFormText, ScrollBarRuleAndScale) {
  struct Case {
    int boxW, boxH, w, h;
    bool hor, ver;
  } cases[] = {
      {600, 400, 580, 300, false, false},
      {600, 400, 700, 300, true, false},
      {600, 400, 580, 500, false, true},
      {600, 400, 590, 500, true, true},    // the vertical bar takes the width the picture needed
      {600, 400, 700, 390, true, true},    // and the horizontal bar the height
      {600, 400, 600, 400, false, false},
  };
  for (const auto& c : cases) {
    // Both bars are 16 px. Take a 590x500 picture in a 600x400 box: it needs the vertical bar,
    // which leaves 584 px of width, less than 590, so the horizontal bar is needed too. A picture
    // exactly the box's size gets neither.
    ScrollBars b = ScrollBarRule(c.boxW, c.boxH, c.w, c.h, 16, 16);
    EXPECT_EQ(b.horizontal, c.hor) << c.w << "x" << c.h;
    EXPECT_EQ(b.vertical, c.ver) << c.w << "x" << c.h;
  }
  EXPECT_EQ(FitScale(800, 600, 400, 300), 1.0f);  // never enlarged
  // 1600x900 in 800x600 scales by the smaller of 0.5 and 0.667. A picture of size zero keeps 1.0,
  // with nothing divided by zero.
  EXPECT_FLOAT_EQ(FitScale(800, 600, 1600, 900), 0.5f);
  EXPECT_EQ(FitScale(800, 600, 0, 0), 1.0f);
  // A zero size at scale 1 gives 580x300, the same size the empty panel has when no movie is open.
  EXPECT_EQ(PictureSize(0, 0, 1.0f).w, 580);
  EXPECT_EQ(PictureSize(0, 0, 1.0f).h, 300);
  EXPECT_EQ(PictureSize(1024, 768, 0.5f).w, 512);
}

class MainFormTest : public ::testing::Test {
 protected:
  // Failures here are EXPECTs, not ASSERTs, so a test goes on and fails at its own checks of the
  // frame count.
  std::string WriteMovie(const std::string& name = "movie.qxr") {
    std::string path = test::TestPath(name);
    EXPECT_TRUE(test::TestMovie().WriteQXR(path));
    return path;
  }
  std::unique_ptr<TMainForm> Open(const Args& args) {
    auto form = std::make_unique<TMainForm>(args);
    form->show();
    // A refused command line hides the window, so the wait also ends when the window is no longer
    // visible. Refusal tests depend on this instead of timing out.
    EXPECT_TRUE(test::PumpUntil([&] { return form->nTotalFrames > 0 || !form->isVisible(); }));
    return form;
  }
  static bool Key(TMainForm& f, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QKeyEvent e(QEvent::KeyPress, key, mods);
    // The key goes through the window's application-wide handler with PlayPanel as target. The
    // return value says whether the window took the key, which is false for unbound keys and while
    // a dialog is open.
    return f.ApplicationEventsMessage(f.PlayPanel, &e);
  }
  test::MessageCapture boxes_;
};

TEST_F(MainFormTest, ItemsWithoutCommandAreDisabled) {
  TMainForm f;
  int withHandler = 0;
  for (QAction* a : f.findChildren<QAction*>()) {
    // Only real command items are checked: items with an object name that are neither a submenu
    // nor a separator. Any of these without a handler must start disabled.
    if (a->objectName().isEmpty() || a->menu() || a->isSeparator()) continue;
    if (TMainForm::HasHandler(a)) ++withHandler;
    else EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
  }
  EXPECT_GT(withHandler, 5);
  // Enabling by state never turns on an item without its command.
  TMainForm::SetItemEnabled(f.Item("AddAction1"), true);
  EXPECT_FALSE(f.Item("AddAction1")->isEnabled());
  TMainForm::SetItemEnabled(f.Item("Open1"), true);
  EXPECT_TRUE(f.Item("Open1")->isEnabled());
  EXPECT_EQ(f.Item("Open1")->text(), "Open...");
  EXPECT_EQ(f.Item("Open1")->shortcut(), QKeySequence("Ctrl+O"));
  EXPECT_EQ(f.Item("About1")->text(), "About... ");
  EXPECT_EQ(f.Item("EventImage1")->text(), "Event Image ");
}

TEST_F(MainFormTest, SoundCaptureCheck) {
  struct Case {
    const char* capture;
    int storedFormat;
    bool found;
    int format;
  };
  const std::vector<int> allFormats = {1, 4, 2, 8, 16, 64, 32, 128, 256, 1024, 512, 2048};
  // Stored format 3 is not one of the listed formats, so with a capture device it falls back to
  // 64. With "none" there is no device, the format becomes 0 and the format list is empty.
  for (const Case& c : {Case{"tone", 64, true, 64}, Case{"tone", 2048, true, 2048}, Case{"tone", 3, true, 64},
                        Case{"none", 64, false, 0}}) {
    SCOPED_TRACE(c.capture + std::string(" ") + std::to_string(c.storedFormat));
    ::setenv("QX_AUDIO_CAPTURE", c.capture, 1);
    TMainForm f;
    f.nSoundFormat = c.storedFormat;
    f.show();
    EXPECT_TRUE(test::PumpUntil([&] { return f.SoundCaptureKnown(); }, 20000));
    EXPECT_EQ(f.fSoundCapture, c.found);
    EXPECT_EQ(f.nSoundFormat, c.format);
    EXPECT_EQ(f.SoundFormats, c.found ? allFormats : std::vector<int>{});
  }
  ::unsetenv("QX_AUDIO_CAPTURE");
}

// A sound server that takes the connection and never answers holds the
// window's device question; closing the window does not wait for it.
TEST_F(MainFormTest, ClosingDoesNotWaitForAHungSoundServer) {
  ::unsetenv("QX_AUDIO_CAPTURE");
  // The server accepts the connection and never answers, so the window's device question hangs.
  // SoundProbeWaitMs of 60 s is far longer than the 20 s bound, so a close within 20 s shows that
  // destruction does not wait for the answer.
  test::SilentPulseServer server;
  ASSERT_TRUE(server.Start());
  auto f = std::make_unique<TMainForm>();
  f->SoundProbeWaitMs = 60000;
  f->show();
  ASSERT_TRUE(server.WaitAccepted(1, 20000));
  const auto start = std::chrono::steady_clock::now();
  f.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  // The server must then see its one connection closed.
  EXPECT_TRUE(test::WaitUntil([&] { return server.Closed() == 1; }, 20000));
}

TEST_F(MainFormTest, FloatingToolbarsCloseToTheirViewItem) {
  TMainForm f;
  f.show();
  struct Case {
    const char* bar;
    const char* caption;
    const char* item;
  };
  for (const Case& c : {Case{"PlayControlsPanel", "Player Controls", "PlayToolbarVis"},
                        Case{"FileControlsPanel", "File Controls", "FileToolbarVis"},
                        Case{"EditControlsPanel", "Edit Controls", "EditToolbarVis"},
                        Case{"ClippingControlsPanel", "Clipping", "ClippingToolbarVis"}}) {
    SCOPED_TRACE(c.bar);
    auto* bar = f.findChild<QToolBar*>(c.bar);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->windowTitle(), c.caption);
    QAction* close = f.Item((std::string(c.bar) + "Close").c_str());
    ASSERT_NE(close, nullptr);
    EXPECT_FALSE(close->isVisible());  // docked: no close box
    // The float and dock changes are simulated by emitting topLevelChanged directly rather than by
    // dragging. The close item follows the signal both ways.
    emit bar->topLevelChanged(true);
    EXPECT_TRUE(close->isVisible());
    ASSERT_TRUE(f.Item(c.item)->isChecked());
    // Closing a floating bar both hides it and unchecks its View item, so the menu and the bar
    // stay in step.
    close->trigger();
    EXPECT_FALSE(f.Item(c.item)->isChecked());
    EXPECT_FALSE(bar->isVisible());
    emit bar->topLevelChanged(false);
    EXPECT_FALSE(close->isVisible());
  }
}

TEST_F(MainFormTest, MenuVisibilityPerMode) {
  TMainForm f;
  struct Row {
    const char* item;
    bool visibleEdit, visiblePlayer;
  } rows[] = {
      {"File1", true, true},        {"View1", true, true},         {"Movie1", true, true},
      {"Marker1", true, true},      {"Tools1", true, true},        {"Recorder1", true, true},
      {"Open1", true, true},        {"ExportasAVI1", true, true},  {"ExportasFlashswf1", true, true},
      {"EditMode1", true, true},    {"SoundTracks1", true, true},  {"InsertSound1", true, true},
      {"Sound2", true, true},       {"DeleteSound2", true, true},  {"Rerecordmainsoundtrack1", true, true},
      {"Save1", true, false},       {"SaveAs1", true, false},      {"SetFrameRate1", true, false},
      {"Edit1", true, false},       {"Clipping1", true, false},    {"SoundRecordOptions1", true, false},
      {"Compact1", false, false},   {"ShowPath1", false, false},   {"AddPauseBox1", false, false},
  };
  // Edit mode is tested again after player mode, to show that switching back restores every item's
  // visibility. fNoCacheOffer is always the opposite of edit mode, and only the clipping toolbar
  // item depends on the mode.
  for (int mode : {kEditMode, kPlayerMode, kEditMode}) {
    f.SetMode(mode, nullptr);
    const bool edit = mode == kEditMode;
    for (const Row& r : rows)
      EXPECT_EQ(f.Item(r.item)->isVisible(), edit ? r.visibleEdit : r.visiblePlayer) << r.item << " mode " << mode;
    EXPECT_EQ(f.Item("EditMode1")->isChecked(), edit);
    EXPECT_EQ(f.fNoCacheOffer, !edit);
    EXPECT_EQ(f.Item("ClippingToolbarVis")->isEnabled(), edit);
    EXPECT_TRUE(f.Item("FileToolbarVis")->isEnabled());
    EXPECT_TRUE(f.Item("PlayToolbarVis")->isEnabled());
  }
  // The Edit Mode item toggles the mode.
  f.SetMode(kPlayerMode, nullptr);
  // Each trigger of Edit Mode flips the mode, and Edit1's visibility follows.
  f.Item("EditMode1")->trigger();
  EXPECT_EQ(f.Mode, kEditMode);
  EXPECT_TRUE(f.Item("Edit1")->isVisible());
  f.Item("EditMode1")->trigger();
  EXPECT_EQ(f.Mode, kPlayerMode);
  EXPECT_FALSE(f.Item("Edit1")->isVisible());
}

TEST_F(MainFormTest, NoMovieShowsACentredEmptyPanel) {
  TMainForm f({"/usr/bin/quellix-player"});
  f.show();
  test::PumpUntil([] { return false; }, 100);
  EXPECT_EQ(f.windowTitle(), "Quellix Player");
  EXPECT_EQ(f.Mode, kEditMode);
  EXPECT_EQ(f.PlayPanel->size(), QSize(580, 300));
  const QSize vp = f.ScrollBox->viewport()->size();
  // The 580x300 panel is centred in the scroll box's viewport. The offset is clamped at 0 when the
  // viewport is smaller than the panel.
  EXPECT_EQ(f.PlayPanel->x(), std::max(0, (vp.width() - 580) / 2));
  EXPECT_EQ(f.PlayPanel->y(), std::max(0, (vp.height() - 300) / 2));
  EXPECT_EQ(boxes_.Count(), 0u);
  // A true second argument adds " (paused)" to the title. An empty name also drops the " - " and
  // the name, while CaptionText keeps the bare file name.
  f.SetCaption("/m/a.qxr", true);
  EXPECT_EQ(f.windowTitle(), "Quellix Player - /m/a.qxr (paused)");
  EXPECT_EQ(f.CaptionText, "/m/a.qxr");
  f.SetCaption("", true);
  EXPECT_EQ(f.windowTitle(), "Quellix Player (paused)");
}

TEST_F(MainFormTest, FrameRateGuarded) {
  TMainForm f;
  // 10 fps gives 1000 / 10 = 100 ms per frame. Zero and negative rates are ignored, so both values
  // stay as they were.
  f.SetFramesPerSec(10);
  EXPECT_EQ(f.nMsPerFrame, 100);
  f.SetFramesPerSec(0);
  f.SetFramesPerSec(-3);
  EXPECT_EQ(f.nFramesPerSec, 10);
  EXPECT_EQ(f.nMsPerFrame, 100);
}

TEST_F(MainFormTest, CommandLineOpensTheMovie) {
  const std::string movie = WriteMovie();
  // A movie named without "/e" opens in player mode and plays. The status shows 0.48 s for its 12
  // frames, so each frame lasts 40 ms.
  auto f = Open({"/usr/bin/quellix-player", movie});
  ASSERT_EQ(f->nTotalFrames, 12);
  EXPECT_EQ(f->Mode, kPlayerMode);
  // A movie named alone plays to its end.
  ASSERT_TRUE(test::PumpUntil([&] { return !f->fPlay && f->nCurrentFrame == 11; }, 30000));
  EXPECT_EQ(f->windowTitle().toStdString(), "Quellix Player - " + movie);
  EXPECT_EQ(f->StatusText(3), " Length 0.48s");
  EXPECT_EQ(f->PlayPanel->size(), QSize(test::kMovieW, test::kMovieH));
  EXPECT_FALSE(f->Item("Edit1")->isVisible());
  EXPECT_TRUE(f->Item("Movie1")->isEnabled());
  EXPECT_EQ(boxes_.Count(), 0u);

  auto e = Open({"/usr/bin/quellix-player", "/e", movie});
  EXPECT_EQ(e->Mode, kEditMode);
  EXPECT_TRUE(e->Item("Edit1")->isVisible());
  EXPECT_EQ(e->nTotalFrames, 12);
}

TEST_F(MainFormTest, CommandLineRefusals) {
  const std::string movie = WriteMovie();
  {
    // Two movie names are refused with a single box captioned with the program's name, and the
    // window hides itself.
    auto f = Open({"/usr/bin/quellix-player", "/e", movie, movie});
    EXPECT_FALSE(f->isVisible());
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{"Invalid command line parameter"});
    EXPECT_EQ(boxes_.Boxes().back().caption, "Quellix Player");
  }
  {
    test::MessageCapture boxes;
    const std::string bad = test::TestPath("bad.qxr");
    // 100 bytes that are no movie give two boxes: the file error, then the command-line error.
    ASSERT_TRUE(test::WriteFile(bad, std::string(100, 'x')));
    auto f = Open({"/usr/bin/quellix-player", bad});
    EXPECT_FALSE(f->isVisible());
    EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"Cannot open file or bad file format",
                                                       "Invalid file format or wrong command line parameter"}));
  }
  {
    test::MessageCapture boxes;
    auto f = Open({"/usr/bin/quellix-player", test::TestPath("missing.qxr")});
    EXPECT_FALSE(f->isVisible());
    ASSERT_EQ(boxes.Count(), 2u);
    EXPECT_EQ(boxes.Texts()[0], "File not found");
    EXPECT_EQ(boxes.Texts()[1], "Invalid file format or wrong command line parameter");
  }
  // An export switch without its movie is the file to open, which is not
  // there: the two boxes and a wrong command line, never the Open dialog.
  for (const char* sw : {"/v", "/f"}) {
    SCOPED_TRACE(sw);
    test::MessageCapture boxes;
    int dialogs = 0;
    // The file dialog handler counts requests and is restored right after Open. The count must
    // stay 0, and the exit status must be kExitUsage.
    const ui::FileDialogHandler saved = ui::SetFileDialogHandler([&](const ui::FileDialogRequest&) {
      ++dialogs;
      return std::optional<ui::FileDialogResult>();
    });
    auto f = Open({"/usr/bin/quellix-player", sw});
    ui::SetFileDialogHandler(saved);
    EXPECT_FALSE(f->isVisible());
    EXPECT_EQ(dialogs, 0);
    ASSERT_EQ(boxes.Count(), 2u);
    EXPECT_EQ(boxes.Boxes()[0].caption, "Open File");
    EXPECT_EQ(boxes.Texts()[0], "File not found");
    EXPECT_EQ(boxes.Texts()[1], "Invalid file format or wrong command line parameter");
    EXPECT_EQ(f->ExitStatus, qx::cmdline::kExitUsage);
  }
}

TEST_F(MainFormTest, PanelPaintsTheEnginesPicture) {
  const std::string movie = WriteMovie();
  auto f = Open({"/usr/bin/quellix-player", "/e", movie});
  ASSERT_EQ(f->nTotalFrames, 12);
  const QImage shot = f->PlayPanel->grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(shot.size(), QSize(test::kMovieW, test::kMovieH));
  // The picture as recorded, with the cursor drawn at its place (80, 60).
  int outside = 0, nearCursor = 0;
  for (int y = 0; y < test::kMovieH; ++y)
    for (int x = 0; x < test::kMovieW; ++x)
      if ((shot.pixel(x, y) & 0xFFFFFF) != (test::PatternPixel(x, y) & 0xFFFFFF)) {
        // The square from (60, 40) to (120, 100) around the cursor may differ from the pattern,
        // but at least one pixel in it must, which proves the cursor was drawn. Any difference
        // outside it fails.
        if (x >= 60 && x < 120 && y >= 40 && y < 100) ++nearCursor;
        else ++outside;
      }
  EXPECT_EQ(outside, 0);
  EXPECT_GT(nearCursor, 0);
}

TEST_F(MainFormTest, KeyTable) {
  const std::string movie = WriteMovie();
  auto f = Open({"/usr/bin/quellix-player", "/e", movie});
  ASSERT_EQ(f->nTotalFrames, 12);
  TMainForm& m = *f;
  EXPECT_TRUE(Key(m, Qt::Key_End));
  EXPECT_EQ(m.nCurrentFrame, 11);
  // Moving past either end leaves the frame where it is, at 11 or at 0, and the key still counts
  // as handled.
  EXPECT_TRUE(Key(m, Qt::Key_Right));
  EXPECT_EQ(m.nCurrentFrame, 11);
  EXPECT_TRUE(Key(m, Qt::Key_Home));
  EXPECT_EQ(m.nCurrentFrame, 0);
  EXPECT_TRUE(Key(m, Qt::Key_Left));
  EXPECT_EQ(m.nCurrentFrame, 0);
  EXPECT_TRUE(Key(m, Qt::Key_Right));
  EXPECT_EQ(m.nCurrentFrame, 1);
  // Ctrl+Left without a range outside selection mode moves one frame back.
  EXPECT_TRUE(Key(m, Qt::Key_Left, Qt::ControlModifier));
  EXPECT_EQ(m.nCurrentFrame, 0);
  EXPECT_TRUE(Key(m, Qt::Key_PageDown));
  EXPECT_EQ(m.nCurrentFrame, std::min(11, m.num_frames));
  EXPECT_TRUE(Key(m, Qt::Key_PageUp));
  EXPECT_EQ(m.nCurrentFrame, 0);
  // An unbound key is reported as not handled, so it can reach other handlers.
  EXPECT_FALSE(Key(m, Qt::Key_A));

  // Selection mode: Space moves the nearer end, the last one from the middle.
  m.ShowFrame(4, false);
  m.SetSelection(2, 6);
  m.EnableSelection(true);
  EXPECT_EQ(m.StatusText(1), "Selection Mode (press ESC for clear)");
  // With range 2..6 the middle is 4. At frame 4, on the middle, the last end moves, giving 2..4.
  // At frame 3, the middle of 2..4, the last end moves again, giving 2..3.
  EXPECT_TRUE(Key(m, Qt::Key_Space));
  EXPECT_EQ(m.nSelFirst, 2);
  EXPECT_EQ(m.nSelLast, 4);
  m.ShowFrame(3, false);
  EXPECT_TRUE(Key(m, Qt::Key_Space));
  EXPECT_EQ(m.nSelFirst, 2);
  EXPECT_EQ(m.nSelLast, 3);
  // In selection mode Ctrl+Right and Ctrl+Left go to the range's last and first frames, 3 and 2.
  EXPECT_TRUE(Key(m, Qt::Key_Right, Qt::ControlModifier));
  EXPECT_EQ(m.nCurrentFrame, 3);
  EXPECT_TRUE(Key(m, Qt::Key_Left, Qt::ControlModifier));
  EXPECT_EQ(m.nCurrentFrame, 2);
  // Escape leaves selection mode, collapses the range onto the current frame 2 and clears the
  // prompt in status panel 1.
  EXPECT_TRUE(Key(m, Qt::Key_Escape));
  EXPECT_FALSE(m.fSelectionHold);
  EXPECT_EQ(m.nSelFirst, 2);
  EXPECT_EQ(m.nSelLast, 2);
  EXPECT_EQ(m.StatusText(1), "");

  // Keys are not handled while a command's dialog is open.
  m.fModalOpen = true;
  // While fModalOpen is set, keys are refused and the frame stays 2.
  EXPECT_FALSE(Key(m, Qt::Key_Home));
  EXPECT_EQ(m.nCurrentFrame, 2);
}

TEST_F(MainFormTest, FrameBarClicksAndStatus) {
  const std::string movie = WriteMovie();
  auto f = Open({"/usr/bin/quellix-player", "/e", movie});
  ASSERT_EQ(f->nTotalFrames, 12);
  TMainForm& m = *f;
  auto press = [&](int frame, Qt::KeyboardModifiers mods) {
    // Cells are 12 px wide, so frame * 12 + 5 lands inside the cell of that frame. Each press is
    // followed by its release, because both handlers take part in a click.
    QMouseEvent e(QEvent::MouseButtonPress, QPointF(frame * 12 + 5, 10), QPointF(), Qt::LeftButton, Qt::LeftButton,
                  mods);
    m.TimeLineMouseDown(&e);
    QMouseEvent u(QEvent::MouseButtonRelease, QPointF(frame * 12 + 5, 10), QPointF(), Qt::LeftButton, Qt::NoButton,
                  mods);
    m.TimeLineMouseUp(&u);
  };
  press(3, Qt::NoModifier);
  EXPECT_EQ(m.nCurrentFrame, 3);
  EXPECT_EQ(m.StatusText(1), " Marker: Chapter one");
  EXPECT_EQ(m.nSelFirst, 3);
  EXPECT_EQ(m.nSelLast, 3);
  // Shift right of the middle moves the last frame, on or left of it the first.
  press(7, Qt::ShiftModifier);
  EXPECT_EQ(m.nSelFirst, 3);
  EXPECT_EQ(m.nSelLast, 7);
  EXPECT_TRUE(m.fSelectionHold);
  press(5, Qt::ShiftModifier);  // middle 5
  EXPECT_EQ(m.nSelFirst, 5);
  EXPECT_EQ(m.nSelLast, 7);
  // A plain click collapses the range and leaves selection mode.
  press(9, Qt::NoModifier);
  EXPECT_FALSE(m.fSelectionHold);
  EXPECT_EQ(m.nSelFirst, 9);
  EXPECT_EQ(m.nSelLast, 9);
  EXPECT_EQ(m.nCurrentFrame, 9);
  // Beyond the last frame: the last frame.
  press(40, Qt::NoModifier);
  EXPECT_EQ(m.nCurrentFrame, 11);
  m.ShowFrame(5, false);
  // Status panel 2 shows the frame manager's key text for the shown frame, and the test movie
  // makes it non-empty.
  EXPECT_EQ(m.StatusText(2).toStdString(), m.Document()->GetPlayer()->GetFrameManager()->GetFrameKeysText(5));
  EXPECT_FALSE(m.StatusText(2).isEmpty());
}

TEST_F(MainFormTest, TimelineMenuFollowsTheFrame) {
  const std::string movie = WriteMovie();
  auto f = Open({"/usr/bin/quellix-player", "/e", movie});
  ASSERT_EQ(f->nTotalFrames, 12);
  TMainForm& m = *f;
  auto visible = [&](const char* n) { return m.Item(n)->isVisible(); };
  int marker = -1, text = -1;
  // The first marker frame and the first text frame are looked up from the frame flags rather than
  // fixed, so the test follows the movie's layout.
  for (int i = 0; i < 12; ++i) {
    const engine::ZOFRAME_INFO* fi = m.Document()->GetFrame(i);
    if (fi->HasFlag(engine::FRAME_MARKER) && marker < 0) marker = i;
    if (fi->HasFlag(engine::FRAME_TEXT) && text < 0) text = i;
  }
  ASSERT_GE(marker, 0);
  ASSERT_GE(text, 0);
  m.ShowFrame(marker, false);
  // On a single marker frame with no text, the marker items are Edit and Delete, frame insert and
  // split are offered but combine is not, and the text item reads "Add Text...". nMenuFrame
  // records the frame the menu was opened for.
  m.ShowTimeLineMenu(10, 10);
  EXPECT_TRUE(visible("Edit2"));
  EXPECT_TRUE(visible("Delete2"));
  EXPECT_FALSE(visible("Insert2"));
  EXPECT_TRUE(visible("InsertFrame2"));
  EXPECT_TRUE(visible("SplitFrame2"));
  EXPECT_FALSE(visible("CombineFrames2"));
  EXPECT_EQ(m.Item("Text2")->text(), "Add Text...");
  EXPECT_FALSE(visible("RemoveText2"));
  EXPECT_EQ(m.nMenuFrame, marker);
  m.TimeLineMenu->hide();

  m.ShowFrame(text, false);
  // A three-frame selection around the text frame offers Combine in place of Insert Frame. The
  // text item turns into "Edit Text...", with Remove Text beside it.
  m.SetSelection(text - 1, text + 1);
  m.ShowTimeLineMenu(10, 10);
  EXPECT_TRUE(visible("Insert2"));
  EXPECT_FALSE(visible("Edit2"));
  EXPECT_TRUE(visible("CombineFrames2"));
  EXPECT_FALSE(visible("InsertFrame2"));
  EXPECT_EQ(m.Item("Text2")->text(), "Edit Text...");
  EXPECT_TRUE(visible("RemoveText2"));
  EXPECT_TRUE(m.Item("Text2")->isEnabled());  // edits the frame's box
  m.TimeLineMenu->hide();
}

TEST_F(MainFormTest, TimelineUnits) {
  const std::string movie = WriteMovie();
  auto f = Open({"/usr/bin/quellix-player", "/e", movie});
  ASSERT_EQ(f->nTotalFrames, 12);
  // The Seconds and Frames items are exclusive, and each sets fRuleAsTime to match.
  f->Item("Seconds1")->trigger();
  EXPECT_TRUE(f->fRuleAsTime);
  EXPECT_TRUE(f->Item("Seconds1")->isChecked());
  EXPECT_FALSE(f->Item("Frames1")->isChecked());
  f->Item("Frames1")->trigger();
  EXPECT_FALSE(f->fRuleAsTime);
  EXPECT_TRUE(f->Item("Frames1")->isChecked());
}

// ---- an edit is never lost; the window offers only what it can do

// Closing with unsaved changes asks Yes, No or Cancel. Cancel keeps the
// window and the changes; so does a save that fails; No closes after the
// one question.
TEST_F(MainFormTest, CloseAsksAndKeepsTheWindowWhenTheChangesStay) {
  std::filesystem::create_directories(test::TestPath("sub"));
  // The movie lies in its own folder, so removing that folder later makes the save fail.
  const std::string movie = WriteMovie("sub/movie.qxr");
  auto f = Open({"/usr/bin/quellix-player", "/e", movie});
  ASSERT_EQ(f->nTotalFrames, 12);
  MkPlayer& doc = f->Document()->Doc();
  doc.fModified = true;

  boxes_.Answer(ui::Answer::Cancel);
  // Cancel makes close() return false and keeps the window, the changes and the open movie.
  EXPECT_FALSE(f->close());
  ASSERT_EQ(boxes_.Count(), 1u);
  EXPECT_EQ(boxes_.Boxes()[0].text, "Do you want to save your changes?");
  EXPECT_EQ(boxes_.Boxes()[0].caption, "Save");
  EXPECT_EQ(boxes_.Boxes()[0].buttons, ui::Buttons::YesNoCancel);
  EXPECT_TRUE(f->isVisible());
  EXPECT_TRUE(doc.fModified);
  EXPECT_EQ(f->nTotalFrames, 12);

  // The movie's folder is gone: Yes cannot save, and the window stays.
  std::filesystem::remove_all(test::TestPath("sub"));
  boxes_.Answer(ui::Answer::Yes);
  EXPECT_FALSE(f->close());
  // A failed save after Yes raises the count to three, the last box captioned "Error". The window
  // stays, still modified.
  ASSERT_EQ(boxes_.Count(), 3u);
  EXPECT_EQ(boxes_.Boxes()[2].caption, "Error");
  EXPECT_TRUE(f->isVisible());
  EXPECT_TRUE(doc.fModified);
  EXPECT_TRUE(f->Document()->IsOpen());

  boxes_.Answer(ui::Answer::No);
  EXPECT_TRUE(f->close());
  // No closes the window after a single further question.
  EXPECT_EQ(boxes_.Count(), 4u) << "one question for one close";
  EXPECT_FALSE(f->isVisible());
}

// Opening while a movie is open: the open movie is closed first (its
// question Yes or No), then the file opens once; when it does not, the
// window is left without a movie.
TEST_F(MainFormTest, OpenClosesTheOpenMovieFirst) {
  const std::string movie = WriteMovie();
  auto f = Open({"/usr/bin/quellix-player", "/e", movie});
  ASSERT_EQ(f->nTotalFrames, 12);
  f->Document()->Doc().fModified = true;
  const std::string bad = test::TestPath("bad.qxr");
  ASSERT_TRUE(test::WriteFile(bad, std::string(300, 'x')));
  boxes_.Answer(ui::Answer::No);
  // Open1Click takes the file from OpenFileName instead of asking; the field is cleared afterwards
  // so it does not affect later opens.
  f->OpenFileName = bad;
  f->Open1Click();
  f->OpenFileName.clear();
  EXPECT_EQ(boxes_.Texts(),
            (std::vector<std::string>{"Do you want to save your changes?", "Cannot open file or bad file format"}));
  EXPECT_EQ(boxes_.Boxes()[0].buttons, ui::Buttons::YesNoCancel);
  // The old movie was closed before the new file failed to open, so the window has no document, a
  // bare title and no Save or Close.
  EXPECT_FALSE(f->Document()->IsOpen());
  EXPECT_EQ(f->nTotalFrames, 0);
  EXPECT_EQ(f->windowTitle(), "Quellix Player");
  EXPECT_FALSE(f->Item("Save1")->isEnabled());
  EXPECT_FALSE(f->Item("Close1")->isEnabled());
}

// Without a movie nothing that needs one is offered, whichever way the
// window got there; Insert Frame(s) opens nothing.
TEST_F(MainFormTest, NoMovieNoDocumentCommands) {
  std::vector<std::string> dialogs;
  // The dialog handler records each dialog's name and answers 1. Triggering commands that need a
  // movie must record none.
  ui::DialogHandler old = ui::SetDialogHandler([&](const std::string& name, void*) -> std::optional<int> {
    dialogs.push_back(name);
    return 1;
  });
  const char* const items[] = {
      "InsertFrame1",   "SplitFrame1",    "DeleteFrames1",  "CombineFrames1",  "InsertFrameBtn", "SplitFrameBtn",
      "DeleteFramesBtn", "SoundTracks1",  "SoundTracksBtn", "PauseGraphics1",  "DefaultPauseGraphics1",
      "PausePosition1", "Stop1",          "Resume1",        "Stop11",          "StopBtn",        "SearchforText1",
      "GotoFrame1",     "SaveFileBtn",    "Save1",          "SaveAs1",         "Properties1",    "Close1",
      "SetFrameRate1",  "ExportasAVI1",   "AVIExportBtn",   "InsertText1",     "EditText1",      "InsertSound1",
      "SetClippingRectangle1", "MakeClippingPermanent1", "Insert2", "InsertFrame2", "AnalyseMovie1"};
  // The same checks run at start, after a failed open and after Close. Between the last two, an
  // opened movie shows the commands enabled, with Stop still off because nothing is playing.
  auto check = [&](TMainForm& f, const char* when) {
    for (const char* n : items) EXPECT_FALSE(f.Item(n)->isEnabled()) << n << " " << when;
    EXPECT_TRUE(f.Item("Open1")->isEnabled()) << when;
    EXPECT_TRUE(f.Item("OpenFileBtn")->isEnabled()) << when;
    for (const char* n : {"InsertFrame1", "SoundTracks1", "GotoFrame1", "SetFrameRate1", "Properties1"})
      f.Item(n)->trigger();
    EXPECT_TRUE(dialogs.empty()) << when;
  };
  {
    TMainForm f({"/usr/bin/quellix-player"});
    f.show();
    ASSERT_TRUE(test::PumpUntil([&] { return f.SoundCaptureKnown(); }, 20000));
    check(f, "at start");
    // A failed open at start.
    const std::string bad = test::TestPath("bad.qxr");
    ASSERT_TRUE(test::WriteFile(bad, std::string(300, 'x')));
    f.OpenFileName = bad;
    f.Open1Click();
    check(f, "after a failed open");
    // A movie opened and closed.
    f.OpenFileName = WriteMovie();
    f.Open1Click();
    ASSERT_EQ(f.nTotalFrames, 12);
    EXPECT_TRUE(f.Item("InsertFrame1")->isEnabled());
    EXPECT_TRUE(f.Item("SoundTracks1")->isEnabled());
    EXPECT_TRUE(f.Item("GotoFrame1")->isEnabled());
    EXPECT_FALSE(f.Item("Stop1")->isEnabled());
    f.Item("Close1")->trigger();
    check(f, "after Close");
  }
  ui::SetDialogHandler(old);
}

// A folder named like a movie: the usual text, and why on a line of its own.
TEST_F(MainFormTest, AFolderIsNoMovie) {
  const std::string dir = test::TestPath("x.qxr");
  std::filesystem::create_directories(dir);
  TMainForm f({"/usr/bin/quellix-player"});
  f.show();
  f.OpenFileName = dir;
  f.Open1Click();
  // The box text has the usual "File not found", then a second line naming the folder.
  EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{"File not found\n" + dir + " is a folder."});
  EXPECT_EQ(boxes_.Boxes()[0].caption, "Open File");
}

// A movie whose first record is no description loads empty: from the menu
// it is an open movie without frames, from the command line it cannot be
// played.
TEST_F(MainFormTest, AMovieWithoutDescriptionOpensEmpty) {
  test::MovieBuilder m;
  m.Add(test::rec::CursorPosition(5, 5));
  // The description comes second, after a cursor record. Opened from the menu, the movie loads
  // with no boxes and no frames, yet Close is offered.
  m.Add(test::rec::MovieDescription(test::kMovieW, test::kMovieH));
  m.Add(test::rec::Rectangle(0x10, 10, 10, 40, 40).Delay(40));
  const std::string movie = test::TestPath("nodesc.qxr");
  ASSERT_TRUE(m.WriteQXR(movie));
  {
    TMainForm f({"/usr/bin/quellix-player"});
    f.show();
    f.OpenFileName = movie;
    f.Open1Click();
    EXPECT_EQ(boxes_.Count(), 0u) << boxes_.Texts().front();
    EXPECT_TRUE(f.Document()->IsOpen());
    EXPECT_EQ(f.nTotalFrames, 0);
    EXPECT_EQ(f.windowTitle().toStdString(), "Quellix Player - " + movie);
    EXPECT_TRUE(f.Item("Close1")->isEnabled());
    f.Item("Close1")->trigger();
    EXPECT_FALSE(f.Document()->IsOpen());
  }
  auto f = Open({"/usr/bin/quellix-player", movie});
  EXPECT_FALSE(f->isVisible());
  // From the command line the same file is refused with only the command-line error. It is the
  // only text because the menu open above showed no box.
  EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{"Invalid file format or wrong command line parameter"});
}

// Texts are shown whole in the font the system has: the status prompts, the
// Sound Tracks headers, the encoder's name.
TEST_F(MainFormTest, TextsFitTheirControls) {
  TMainForm f({"/usr/bin/quellix-player"});
  f.show();
  // 821 is the width the window settles at. Resizes are waited for, because geometry is applied
  // through the event loop.
  ASSERT_TRUE(test::PumpUntil([&] { return f.width() == 821; }));
  auto fits = [](QLabel* l, const char* text) {
    l->setText(text);
    // Where the text is drawn: the contents less the label's indent (half an
    // 'x' for a framed label without one of its own).
    const int indent = l->indent() >= 0 ? l->indent()
                       : l->frameWidth() > 0 ? l->fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 : 0;
    return l->fontMetrics().horizontalAdvance(l->text()) <= l->contentsRect().width() - indent;
  };
  EXPECT_TRUE(fits(f.StatusPanels[0], "Click mouse button or press any key to continue..."));
  EXPECT_TRUE(fits(f.StatusPanels[1], "Selection Mode (press ESC for clear)"));
  EXPECT_LE(f.StatusPanels[3]->geometry().right(), f.statusBar()->width());
  // Narrower windows keep both prompts whole while they have room for them,
  // and the prompt to continue before anything else.
  const int both = f.StatusPanels[0]->width() + f.StatusPanels[1]->width() + 16;
  for (int w : {720, 640, both, 440}) {
    SCOPED_TRACE(w);
    f.resize(w, 601);
    ASSERT_TRUE(test::PumpUntil([&] { return f.width() == w; }));
    EXPECT_TRUE(fits(f.StatusPanels[0], "Click mouse button or press any key to continue..."));
    if (w >= both) { EXPECT_TRUE(fits(f.StatusPanels[1], "Selection Mode (press ESC for clear)")); }
    for (QLabel* l : f.StatusPanels)
      if (l->isVisible()) { EXPECT_LE(l->geometry().right(), f.statusBar()->width()); }
  }
  f.resize(821, 601);
  ASSERT_TRUE(test::PumpUntil([&] { return f.width() == 821; }));

  TSoundTracks* t = f.SoundTracks();
  t->show();
  QHeaderView* h = t->gridTracks->horizontalHeader();
  int right = 0;
  for (int c = 0; c < TSoundTracks::kColumns; ++c) {
    if (t->gridTracks->isColumnHidden(c)) continue;
    // A header needs its text's width plus the style's header margin on both sides. Every visible
    // column must also end inside the viewport.
    const int needed = h->fontMetrics().horizontalAdvance(t->gridTracks->horizontalHeaderItem(c)->text()) +
                       2 * h->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, h);
    EXPECT_GE(h->sectionSize(c), needed) << c;
    right = std::max(right, h->sectionViewportPosition(c) + h->sectionSize(c));
  }
  EXPECT_LE(right, t->gridTracks->viewport()->width()) << "every column in view";
  auto keep = [](QWidget* w, const char* name) {
    // Pictures are saved only when QX_SHOT_DIR is set, into that folder.
    if (const char* dir = std::getenv("QX_SHOT_DIR")) w->grab().save(QString(dir) + "/" + name);
  };
  keep(t, "sound-tracks.png");
  t->hide();

  TSoundRecorderOptions* o = f.SoundRecorderOptions();
  // A long codec name is added and selected. The combo must be at least as wide as its size hint
  // and still end before the Properties button, which in turn stays inside the dialog.
  o->cbMP3Codec->addItem("Lame MP3 Encoder (libmp3lame 3.100, constant bit rate)", 3);
  o->cbMP3Codec->setCurrentIndex(o->cbMP3Codec->count() - 1);
  o->show();
  EXPECT_GE(o->cbMP3Codec->width(), o->cbMP3Codec->sizeHint().width());
  EXPECT_LE(o->cbMP3Codec->geometry().right(), o->btnCodecProperties->x());
  EXPECT_LE(o->btnCodecProperties->geometry().right(), o->width());
  keep(o, "recorder-options.png");
  o->hide();
  f.StatusPanels[1]->setText("Selection Mode (press ESC for clear)");
  keep(&f, "status-bar.png");
}

}  // namespace
}  // namespace qx::editor
