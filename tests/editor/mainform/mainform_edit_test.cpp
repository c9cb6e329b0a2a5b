// Frame, marker and text-box commands of the main window and the editing
// on the picture, headless: the rules of the picture's hit zones and drags,
// then the commands against a movie that is saved and opened again.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QCheckBox>
#include <QFontComboBox>
#include <QTextEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTimer>
#include <deque>
#include <functional>
#include <type_traits>

#include "editor/dialogs/insertframesform.h"
#include "editor/dialogs/markerform.h"
#include "editor/dialogs/mergeframesform.h"
#include "editor/dialogs/spinedit.h"
#include "editor/dialogs/textpropsform.h"
#include "editor/document/mkplayer.h"
#include "editor/mainform/mainform.h"
#include "editor/mainform/eventsform.h"
#include "editor/mainform/pictureedit.h"
#include "editor/mainform/propertiesform.h"
#include "editor/mainform/playerdocument.h"
#include "windows/zodialog.h"
#include "engine/format/actions.h"
#include "engine/frames/zoframemanager.h"
#include "platform/common/text.h"
#include "tests/editor/mainform/open_window.h"
#include "tests/editor/mainform/test_movie.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/when_modal.h"
#include "tests/support/message_capture.h"
#include "tests/support/test_env.h"

namespace qx::editor {
namespace {

using Args = std::vector<std::string>;
namespace act = engine::act;

// ------------------------------------------------------------ rules

TEST(PictureRules, HitZoneTable) {
  // The rectangle 100..200 x 100..200, tolerance 5.
  struct Case {
    // The zone codes this table fixes: 0 inside, 1 left, 2 right, 3 top, 4 bottom, 5 top-left, 6
    // bottom-right, 7 top-right and 8 bottom-left. The later tests also use 9 for a callout's tip.
    int x, y, zone;
    const char* what;
  } cases[] = {
      {150, 150, 0, "inside"},
      {106, 150, 0, "just past the tolerance"},
      {105, 150, 1, "on the tolerance of the left edge"},
      {100, 150, 1, "left edge"},
      {90, 150, 1, "beyond the left edge"},
      {200, 150, 2, "right edge"},
      {195, 150, 2, "on the tolerance of the right edge"},
      {150, 100, 3, "top edge"},
      {150, 200, 4, "bottom edge"},
      {101, 101, 5, "top-left corner"},
      {199, 199, 6, "bottom-right corner"},
      {199, 101, 7, "top-right corner"},
      {101, 199, 8, "bottom-left corner"},
  };
  // Arguments are left, top, right, bottom, tolerance, then the point. At x = 105 the point is 5
  // from the left edge 100, so it is zone 1; at x = 106 it is 6 away, so it is inside. A point
  // beyond an edge, such as x = 90, still gets that edge's zone.
  for (const auto& c : cases) EXPECT_EQ(HitZone(100, 100, 200, 200, 5, c.x, c.y), c.zone) << c.what;
  // A rectangle thinner than twice the tolerance: the middle is a tie.
  EXPECT_EQ(HitZone(100, 100, 108, 200, 5, 104, 150), 1) << "tie between left and right goes left";
  // The rectangle is 8 high, so y = 104 is 4 from the top edge (100) and 4 from the bottom edge
  // (108), which is within 5 of both.
  EXPECT_EQ(HitZone(100, 100, 200, 108, 5, 150, 104), 3) << "tie between top and bottom goes top";
  // Both axes tie here, so each falls to its first edge, and top plus left gives the top-left
  // corner.
  EXPECT_EQ(HitZone(100, 100, 108, 108, 5, 104, 104), 5) << "tie in both goes top-left";
}

// The second argument is whether a button is pressed. Only zone 0 depends on it: a pointing hand
// while hovering, a move cursor while held.
TEST(PictureRules, CursorsFollowTheZone) {
  EXPECT_EQ(ZoneCursor(0, false), Qt::PointingHandCursor);
  EXPECT_EQ(ZoneCursor(0, true), Qt::SizeAllCursor);
  // Edges, corners and the tip show the same cursor pressed or not. Each of the four edge and
  // corner pairs shares one cursor, so one of each pair is checked.
  for (bool press : {false, true}) {
    EXPECT_EQ(ZoneCursor(1, press), Qt::SizeHorCursor);
    EXPECT_EQ(ZoneCursor(4, press), Qt::SizeVerCursor);
    EXPECT_EQ(ZoneCursor(6, press), Qt::SizeFDiagCursor);
    EXPECT_EQ(ZoneCursor(8, press), Qt::SizeBDiagCursor);
    // Zone 9, the callout's tip, shows the move cursor in both states.
    EXPECT_EQ(ZoneCursor(9, press), Qt::SizeAllCursor);
  }
}

// The clipping outline's grab tolerance scales with the zoom. The expected values match 5 × scale
// truncated, with a floor of 2. At 0.75 that is 3.75, giving 3; at 0.25 it is 1.25, which is
// lifted to 2.
TEST(PictureRules, TolerancesByZoom) {
  struct Case {
    // The picture's zoom factor, where 1.0 is 100 %.
    float s;
    // The expected tolerance in screen pixels.
    int clip;
  } cases[] = {{0.25f, 2}, {0.5f, 2}, {0.75f, 3}, {1.0f, 5}, {2.0f, 10}};
  for (const auto& c : cases) EXPECT_EQ(ClippingTolerance(c.s), c.clip) << c.s;
  TextBoxShape plain;
  // A box without a border uses the same 5-pixel tolerance as the clipping outline at 100 %.
  EXPECT_EQ(TextBoxTolerance(plain, 1.0f), 5) << "no border";
  // TextBoxLeast is the smallest size a drag may leave. Without a border it is 1 pixel, which
  // TextBoxDraggedByCornerAndTip relies on.
  EXPECT_EQ(TextBoxLeast(plain), 1);
  TextBoxShape thick;
  // With a border, its width replaces 5 as the base tolerance. It scales with the zoom: 6 at 1.0,
  // 12 at 2.0, and 1.5 at 0.25, which is lifted to the floor of 2.
  thick.border = true;
  thick.borderWidth = 6;
  EXPECT_EQ(TextBoxTolerance(thick, 1.0f), 6) << "a 6-pixel border";
  EXPECT_EQ(TextBoxTolerance(thick, 2.0f), 12);
  EXPECT_EQ(TextBoxTolerance(thick, 0.25f), 2) << "never below 2";
  // The least size with a border is twice its width, 2 × 6 = 12, so two borders never overlap.
  EXPECT_EQ(TextBoxLeast(thick), 12);
}

// DragRectangle takes the zone, the mouse point, the scale, the starting rectangle, the least size
// (10) and the grip offsets. The left edge dragged to x = 500 stops at right 140 − 10 = 130, which
// leaves width 10.
TEST(PictureRules, DraggedEdgesStopBeforeTheOppositeEdge) {
  // Width and height, not right and bottom, follow the left and top in a MovieRect.
  const MovieRect r{40, 30, 100, 60};  // right 140, bottom 90
  // Left edge grabbed exactly (offset 0) and dragged far right, at 100 %.
  EXPECT_EQ(DragRectangle(1, 500, 0, 1.0f, r, 10, {}), (MovieRect{130, 30, 10, 60}));
  // The top edge dragged to y = 500 stops at bottom 90 − 10 = 80, which leaves height 10.
  EXPECT_EQ(DragRectangle(3, 0, 500, 1.0f, r, 10, {}), (MovieRect{40, 80, 100, 10}));
  // Left edge dragged past the screen's left: held at 0.
  EXPECT_EQ(DragRectangle(1, -50, 0, 1.0f, r, 10, {}), (MovieRect{0, 30, 140, 60}));
  // At 200 %: screen 300 is movie 150; the grip's offset counts.
  EXPECT_EQ(DragRectangle(1, 204, 0, 2.0f, r, 10, {4, 0, 0, 0}), (MovieRect{100, 30, 40, 60}));
  // Right and bottom edges follow the mouse plus the grip's rest.
  EXPECT_EQ(DragRectangle(2, 200, 0, 1.0f, r, 10, {0, 0, 3, 0}), (MovieRect{40, 30, 163, 60}));
  // The bottom-right corner takes both coordinates from the mouse: width 200 − 40 = 160 and height
  // 150 − 30 = 120.
  EXPECT_EQ(DragRectangle(6, 200, 150, 1.0f, r, 10, {}), (MovieRect{40, 30, 160, 120}));
  // A move keeps the size.
  EXPECT_EQ(DragRectangle(0, 70, 50, 1.0f, r, 10, {20, 10, 0, 0}), (MovieRect{50, 40, 100, 60}));
  // The top-right corner: width from the right, top from the top edge.
  EXPECT_EQ(DragRectangle(7, 150, 50, 1.0f, r, 10, {0, 0, 0, 0}), (MovieRect{40, 50, 110, 40}));
  // The tip leaves the rectangle alone.
  EXPECT_EQ(DragRectangle(9, 500, 500, 1.0f, r, 10, {}), r);
}

// The callout's tip and the strip between its two base points on the box's edge get their own
// zones. TextBoxHover returns both the zone and the cursor.
TEST(PictureRules, TextBoxTipAndCallout) {
  TextBoxShape box;
  // The comma operator chains the four assignments in one statement.
  box.left = 100, box.top = 100, box.width = 100, box.height = 50;  // 100..200 x 100..150
  box.callout = true;
  // The tip lies 100 pixels right of the box's right edge (200), level with its upper part.
  box.tipX = 300, box.tipY = 120;
  // The callout leaves the right edge between (200, 104) and (200, 116).
  box.base1X = 200, box.base1Y = 104, box.base2X = 200, box.base2Y = 116;
  // Each row hovers one screen point at one scale. At 2.0, screen points are twice the movie
  // points, so (600, 240) is the tip (300, 120).
  struct Case {
    float s;
    int x, y, zone;
    Qt::CursorShape cursor;
    const char* what;
  } cases[] = {
      {1.0f, 300, 120, 9, Qt::SizeAllCursor, "on the tip"},
      {1.0f, 296, 124, 9, Qt::SizeAllCursor, "within 5 of the tip"},
      {1.0f, 250, 118, 0, Qt::PointingHandCursor, "on the callout outside the box"},
      {1.0f, 200, 110, 0, Qt::PointingHandCursor, "the callout's base on the edge moves the box"},
      {1.0f, 200, 140, 2, Qt::SizeHorCursor, "the right edge below the base resizes"},
      {1.0f, 150, 125, 0, Qt::PointingHandCursor, "inside"},
      {2.0f, 600, 240, 9, Qt::SizeAllCursor, "the tip at 200 %"},
      {2.0f, 400, 280, 2, Qt::SizeHorCursor, "the right edge at 200 % below the base"},
  };
  // Zone and cursor are checked separately, so a row whose zone is right but cursor wrong still
  // names itself through `what`.
  for (const auto& c : cases) {
    // TextBoxHover works from the shape alone, so no window is needed for these rules.
    const BoxHover h = TextBoxHover(box, c.s, c.x, c.y);
    EXPECT_EQ(h.zone, c.zone) << c.what;
    EXPECT_EQ(h.cursor, c.cursor) << c.what;
  }
  // With the tip inside the box the base is an ordinary edge.
  TextBoxShape inside = box;
  // A tip inside the box, so no part of the callout is drawn outside it.
  inside.tipX = 150, inside.tipY = 140;
  // (200, 110) lies between the base points, yet with the tip inside it resizes like the rest of
  // the right edge.
  EXPECT_EQ(TextBoxHover(inside, 1.0f, 200, 110).zone, 2);
  // Without a callout only the rectangle counts.
  TextBoxShape plain = box;
  // Only the callout flag is turned off; the tip and base coordinates stay set, to show that they
  // are ignored.
  plain.callout = false;
  // The same point that moved the box with a callout is now plain right-edge zone 2.
  EXPECT_EQ(TextBoxHover(plain, 1.0f, 200, 110).zone, 2);
}

// ------------------------------------------------------------ the window

// The marker and text dialogs answered by the test.
class ScriptedEditHost : public MkEditHost {
 public:
  // Each dialog takes the front text and drops it, so one entry answers exactly one dialog.
  std::deque<std::string> markerTexts;  // OK with this text; none left: Cancel
  // Each answer may change the dialog's values and returns whether the dialog ends with OK. When
  // the queue is empty, the dialog is cancelled.
  std::deque<std::function<bool(TextBoxValues&)>> textAnswers;
  // These count every dialog the window asked for, including cancelled ones, so a test can tell
  // "asked and cancelled" from "never asked".
  int markerDialogs = 0, textDialogs = 0;
  // The counter goes up before the empty check, so a cancel still counts. Only the text is
  // written; the other marker values stay as the window passed them.
  bool RunMarkerDialog(MarkerValues& v) override {
    ++markerDialogs;
    if (markerTexts.empty()) return false;
    v.text = markerTexts.front();
    markerTexts.pop_front();
    return true;
  }
  // The front answer is copied before pop_front, because popping destroys the element a reference
  // would point at; the copy is then called.
  bool RunTextDialog(TextBoxValues& v) override {
    ++textDialogs;
    if (textAnswers.empty()) return false;
    auto fn = textAnswers.front();
    textAnswers.pop_front();
    return fn(v);
  }
};

// Frames 0..n-1; frame 0 holds the picture, frame i >= 1 one rectangle.
// Markers ("M<i>") and left clicks go into the frames named.
test::MovieBuilder FramesMovie(int n, std::initializer_list<int> markers, std::initializer_list<int> clicks) {
  // Records are added in order, and the order decides which frame each one falls into.
  test::MovieBuilder m;
  m.Add(test::rec::MovieDescription(test::kMovieW, test::kMovieH));
  // The pixel count is taken in size_t, so the product of width and height is not computed in int.
  test::Image img{test::kMovieW, test::kMovieH, std::vector<uint32_t>(size_t(test::kMovieW) * test::kMovieH)};
  // The picture is filled row by row; pixel (x, y) sits at index y × width + x.
  for (int y = 0; y < test::kMovieH; ++y)
    for (int x = 0; x < test::kMovieW; ++x) img.px[size_t(y) * test::kMovieW + x] = test::PatternPixel(x, y);
  m.AddImage(test::rec::ScreenImage(0, 0), img, true);
  // A cursor position record follows the picture, so frame 0 holds more than the image.
  m.Add(test::rec::CursorPosition(80, 60));
  // A linear search in the small lists of frame numbers the caller passes.
  auto has = [](std::initializer_list<int> l, int i) { return std::find(l.begin(), l.end(), i) != l.end(); };
  for (int i = 0; i < n; ++i) {
    // Frame 0 gets no rectangle. Each later frame starts with a rectangle delayed 40 ms, which, as
    // the header above says, makes it frame i.
    if (i > 0) {
      // The colour grows by 0x10 per frame, so no two frames' rectangles are the same record.
      test::Rec r = test::rec::Rectangle(0x00000000u + uint32_t(i) * 0x10, 10, 10, 140, 100);
      r.Delay(40);
      m.Add(r);
    }
    // The click comes after the frame's rectangle, so it belongs to frame i and not to the one
    // before.
    if (has(clicks, i)) m.Add(test::rec::MouseClick(0x201, 20, 20));
    // Marker texts are "M" and the frame number, so a menu item's text names the frame it leads
    // to.
    if (has(markers, i)) m.Add(test::rec::Bookmark("M" + std::to_string(i)));
  }
  return m;
}

// Each frame of a document: dummy or not, and the types of its records.
using Shape = std::vector<std::pair<bool, std::vector<int>>>;
// Each frame's records are the half-open range nFirstAction to nEndAction, read in order. The
// result can be compared whole, before and after a save.
Shape ShapeOf(MkPlayer& d) {
  Shape s;
  for (int i = 0; i < d.GetNumFrames(); ++i) {
    const engine::ZOFRAME_INFO* f = d.GetFrame(i);
    std::vector<int> types;
    for (int a = f->nFirstAction; a < f->nEndAction; ++a) types.push_back(d.GetAction(a)->Type());
    // Dummy frames are kept in the shape; an empty record list alone would not show them.
    s.emplace_back(f->IsDummy(), types);
  }
  return s;
}
// Shapes are compared as text, so a failure prints both movies readably. A dummy frame without
// records reads "d[] ", and a frame with records of types 3 and 7 reads "[3 7 ] ".
std::string Describe(const Shape& s) {
  std::string out;
  for (const auto& [dummy, types] : s) {
    out += dummy ? "d[" : "[";
    for (int t : types) out += std::to_string(t) + " ";
    out += "] ";
  }
  return out;
}

// Each test writes its movie under the test path and opens it in a main window. Message boxes are
// captured, and marker and text dialogs are answered by host_ when the window is opened through
// Open.
class EditWindowTest : public ::testing::Test {
 protected:
  // The dialog handler is global and its functions capture the test's locals, so it is cleared
  // before they are gone.
  void TearDown() override { ui::SetDialogHandler({}); }
  // EXPECT rather than ASSERT, so the path is still returned and the open that follows reports the
  // failure.
  std::string WriteMovie(const test::MovieBuilder& m, const std::string& name = "movie.qxr") {
    std::string path = test::TestPath(name);
    EXPECT_TRUE(m.WriteQXR(path));
    return path;
  }
  // After test::OpenForEditing, the document's marker and text-box dialogs go to host_. Tests that
  // need the real dialog widgets call test::OpenForEditing themselves and skip this step.
  std::unique_ptr<TMainForm> Open(const std::string& path) {
    auto form = test::OpenForEditing(path);
    form->Document()->Doc().SetEditHost(&host_);
    return form;
  }
  // Answers the window's own dialogs (by class name) with `fn`.
  static void AnswerDialogs(std::function<std::optional<int>(const std::string&, void*)> fn) {
    // The handler gets the dialog's class name and a pointer to it. It returns the dialog's
    // result: these tests use 1 for OK and 2 for Cancel.
    ui::SetDialogHandler(std::move(fn));
  }
  // Sends a key press through the window's application-wide event handler as if aimed at
  // PlayPanel, and returns whether the window handled it.
  static bool Key(TMainForm& f, int key) {
    QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
    return f.ApplicationEventsMessage(f.PlayPanel, &e);
  }
  // Takes the message boxes and file dialogs the window shows. Answer sets the reply, and Texts
  // and Boxes list what was shown.
  test::MessageCapture boxes_;
  // The forms a test opens are locals of the test body, so they are gone before the fixture and
  // the host pointer they hold never dangles.
  ScriptedEditHost host_;
};

// Typing 0 still inserts one frame, so the count is at least 1.
TEST_F(EditWindowTest, InsertedFrameCountsFollowTheDialog) {
  struct Case {
    int typed, inserted;
  } cases[] = {{0, 1}, {1, 1}, {3, 3}};
  // The movie is never saved in this test, so each case reopens the same 12-frame file.
  const std::string path = WriteMovie(test::TestMovie());
  for (const auto& c : cases) {
    auto f = Open(path);
    ASSERT_EQ(f->nTotalFrames, 12);
    // Frames are inserted after the current frame, so with frame 2 shown the new ones are 3 and
    // up.
    f->ShowFrame(2, false);
    const size_t actions = f->Document()->Doc().Player->GetMovie()->actions().size();
    AnswerDialogs([&](const std::string& name, void* d) -> std::optional<int> {
      EXPECT_EQ(name, "TInsertFramesForm");
      auto* form = static_cast<TInsertFramesForm*>(d);
      EXPECT_EQ(form->nFrames, 1) << "the dialog starts at one frame";
      // The dialog's interval field starts at the window's milliseconds per frame.
      EXPECT_EQ(form->Interval->Editor()->text().toStdString(), std::to_string(f->nMsPerFrame));
      form->nFrames = c.typed;
      return 1;
    });
    // InsertFrame1 opens the dialog through the handler above; returning 1 accepts what the
    // handler set.
    f->Item("InsertFrame1")->trigger();
    EXPECT_EQ(f->nTotalFrames, 12 + c.inserted) << c.typed;
    EXPECT_EQ(f->Document()->GetNumFrames(), 12 + c.inserted);
    // For 3 typed, frames 3, 4 and 5 are dummies, and the old frame 3 becomes frame 6.
    for (int i = 0; i < c.inserted; ++i) EXPECT_TRUE(f->Document()->GetFrame(3 + i)->IsDummy()) << i;
    // Inserted frames are only frames: the movie's record list keeps its size.
    EXPECT_EQ(f->Document()->Doc().Player->GetMovie()->actions().size(), actions) << "no record added";
    // Status panel 3 shows the movie's length, which must now count the new frames.
    EXPECT_EQ(f->StatusText(3).toStdString(), f->MovieLengthText());
    EXPECT_EQ(f->nCurrentFrame, 2);
    // The edit is dropped without saving before the next iteration replaces the window.
    f->Document()->Doc().fModified = false;
  }
  // Cancel inserts nothing.
  auto f = Open(path);
  // 2 is the Cancel result, so InsertFrameBtn adds nothing.
  AnswerDialogs([](const std::string&, void*) -> std::optional<int> { return 2; });
  f->Item("InsertFrameBtn")->trigger();
  EXPECT_EQ(f->nTotalFrames, 12);
}

TEST_F(EditWindowTest, FrameCommandsSurviveASaveAsPromised) {
  const std::string path = WriteMovie(test::TestMovie());
  auto f = Open(path);
  ASSERT_EQ(f->nTotalFrames, 12);
  MkPlayer& doc = f->Document()->Doc();
  const size_t actions = doc.Player->GetMovie()->actions().size();

  // Merge without a range: not even the dialog.
  int offered = 0;
  // Counts every dialog offered, to prove the merge asks nothing without a range.
  AnswerDialogs([&](const std::string&, void*) -> std::optional<int> {
    ++offered;
    return 2;
  });
  f->ShowFrame(3, false);
  // QAction::trigger does nothing on a disabled action, so the slot is also called directly on the
  // next line. That shows the handler itself refuses without a range.
  f->Item("CombineFrames1")->trigger();  // disabled without a range
  f->CombineFrames1Click();
  EXPECT_EQ(offered, 0);

  // Merge and delete frames 3..5: one frame holds their actions.
  const int first3 = doc.GetFrame(3)->nFirstAction, end5 = doc.GetFrame(5)->nEndAction;
  // The selection 3..5 is three frames.
  f->SetSelection(3, 5);
  AnswerDialogs([&](const std::string& name, void* d) -> std::optional<int> {
    EXPECT_EQ(name, "TMergeFramesForm");
    auto* form = static_cast<TMergeFramesForm*>(d);
    // Both radio buttons are set, so the choice does not depend on the dialog's default.
    form->MergeAndDeleteRadio->setChecked(true);
    form->MergeOnlyRadio->setChecked(false);
    return 1;
  });
  f->Item("CombineFrames1")->trigger();
  // Three frames became one: 12 − 3 + 1 = 10.
  EXPECT_EQ(f->nTotalFrames, 10);
  EXPECT_EQ(f->nCurrentFrame, 3);
  EXPECT_EQ(f->nSelFirst, 3);
  EXPECT_EQ(f->nSelLast, 3);
  // The merged frame spans from frame 3's first action to frame 5's end, so no record moved or was
  // lost.
  EXPECT_EQ(doc.GetFrame(3)->nFirstAction, first3);
  EXPECT_EQ(doc.GetFrame(3)->nEndAction, end5);
  EXPECT_EQ(doc.Player->GetMovie()->actions().size(), actions);

  // Split it where the Event List's "Split Frame" says: after two actions.
  boxes_.Answer(ui::Answer::Yes);
  // The split point is given as the negated action index. first3 + 2 makes frame 3 keep its first
  // two actions and the rest open frame 4.
  f->nSplitAction = -(first3 + 2);
  f->Item("SplitFrame1")->trigger();
  // One frame more: 10 + 1 = 11.
  EXPECT_EQ(f->nTotalFrames, 11);
  EXPECT_EQ(f->nCurrentFrame, 4) << "the second half is shown";
  EXPECT_EQ(doc.GetFrame(3)->nEndAction, first3 + 2);
  EXPECT_EQ(doc.GetFrame(4)->nFirstAction, first3 + 2);
  EXPECT_EQ(boxes_.Texts().back(), "Do you really want to split this frame?");

  // Split answered No: nothing changes, the window still refreshes.
  boxes_.Answer(ui::Answer::No);
  // Answered No, the frame count stays at 11.
  f->Item("SplitFrameBtn")->trigger();
  EXPECT_EQ(f->nTotalFrames, 11);

  // Delete up to the end: the last frame stays (it holds what the movie
  // keeps), the current frame is the new last one.
  auto rectangles = [&doc](int first, int last) {
    int n = 0;
    for (int i = first; i <= last; ++i)
      for (int a = doc.GetFrame(i)->nFirstAction; a < doc.GetFrame(i)->nEndAction; ++a)
        n += doc.GetAction(a)->Type() == engine::kRectangle;
    return n;
  };
  // 0..10 covers all 11 frames; frames 8 and 9 are the ones the delete removes.
  const int rectanglesBefore = rectangles(0, 10), deleted = rectangles(8, 9);
  ASSERT_EQ(deleted, 2);
  f->ShowFrame(8, false);
  // The selection includes the last frame, 10, yet only 8 and 9 go. 11 − 2 leaves 9 frames, and
  // the old last frame becomes frame 8.
  f->SetSelection(8, 10);
  boxes_.Answer(ui::Answer::Yes);
  f->Item("DeleteFrames1")->trigger();
  EXPECT_EQ(boxes_.Texts().back(), "Do you really want to delete these frames?");
  EXPECT_EQ(f->nTotalFrames, 9);
  EXPECT_EQ(f->nCurrentFrame, 8);
  EXPECT_EQ(f->nSelFirst, 8);
  EXPECT_EQ(f->nSelLast, 8);
  // The rectangles of the deleted frames left the movie along with them.
  EXPECT_EQ(rectangles(0, 8), rectanglesBefore - deleted) << "the two frames' pictures went with them";

  // The Delete key deletes the current frame after asking.
  f->ShowFrame(1, false);
  // Answered No, so the key only asks: the Delete key is handled, and the count stays at 9.
  boxes_.Answer(ui::Answer::No);
  EXPECT_TRUE(Key(*f, Qt::Key_Delete));
  EXPECT_EQ(boxes_.Texts().back(), "Do you really want to delete this frame?");
  EXPECT_EQ(f->nTotalFrames, 9);

  // Saved and opened again: the same frames and records.
  const Shape before = ShapeOf(doc);
  // Save1 writes to the path the movie was opened from.
  f->Item("Save1")->trigger();
  EXPECT_FALSE(doc.fModified);
  // The window is closed before the file is opened again in a second document.
  f.reset();
  // A document with no window, used only to read the saved file.
  MkPlayer again(nullptr, nullptr);
  ASSERT_TRUE(again.OpenFile(path, false));
  // A save gives frame 0 the movie's Pause Graphics record; nothing else moves.
  Shape expected = before;
  auto& zero = expected.at(0).second;
  // The Pause Graphics record goes in just before frame 0's last record. end() − 1 needs frame 0
  // to hold at least one record.
  zero.insert(zero.end() - 1, engine::kPauseGraphics);
  // Comparing the Describe strings prints both shapes when they differ.
  EXPECT_EQ(Describe(ShapeOf(again)), Describe(expected));
  EXPECT_TRUE(again.CloseFile());
}

// Thirteen markers, more than the menu's ten items, so only Next Marker reaches the last ones.
TEST_F(EditWindowTest, MarkerMenusAndSearches) {
  // Markers on frame 0, frames 2..12 and the last frame 14; clicks on 0, 7, 14.
  auto f = Open(WriteMovie(FramesMovie(15, {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14}, {0, 7, 14})));
  ASSERT_EQ(f->nTotalFrames, 15);
  // FillMarkersMenu builds the go-to items Marker01.. and the delete items DelMarker01.. from the
  // frames' markers in order.
  f->FillMarkersMenu();
  EXPECT_EQ(f->Item("Marker01")->text(), "M0");
  // The markers in order are M0, M2, M3 … so the tenth is M10.
  EXPECT_EQ(f->Item("Marker10")->text(), "M10") << "the tenth marker";
  // Delete items follow the same order: the third is M3.
  EXPECT_EQ(f->Item("DelMarker03")->text(), "M3");
  for (int k = 1; k <= 10; ++k) {
    char n[32];
    // Item names carry two-digit numbers, Marker01 to Marker10.
    std::snprintf(n, sizeof n, "Marker%02d", k);
    EXPECT_TRUE(f->Item(n)->isVisible()) << n;
  }
  EXPECT_TRUE(f->Item("Delete1")->isVisible());
  // A marker item jumps to its frame.
  f->Item("Marker10")->trigger();
  EXPECT_EQ(f->nCurrentFrame, 10);

  f->Item("NextMarker1")->trigger();
  // From frame 10 the next marker is M11, which has no menu item.
  EXPECT_EQ(f->nCurrentFrame, 11) << "the eleventh marker: only Next Marker reaches it";
  f->ShowFrame(12, false);
  f->Item("NextMarker1")->trigger();
  // From 12 the next marker is on 14, the last frame, so the current frame stays at 12.
  EXPECT_EQ(f->nCurrentFrame, 12) << "the last frame is never found";
  f->ShowFrame(2, false);
  f->Item("PrevMarker1")->trigger();
  // From 2 the previous marker is on frame 0, so the current frame stays at 2.
  EXPECT_EQ(f->nCurrentFrame, 2) << "frame 0 is never found";

  f->ShowFrame(3, false);
  f->Item("NextMouse1")->trigger();
  // Clicks are on frames 0, 7 and 14; from frame 3 the next one is on 7.
  EXPECT_EQ(f->nCurrentFrame, 7);
  f->Item("NextClickBtn")->trigger();
  // From 7 the next click is on 14, the last frame, so nothing moves.
  EXPECT_EQ(f->nCurrentFrame, 7) << "the click in the last frame is never found";
  f->Item("PrevMouse1")->trigger();
  // The only earlier click is on frame 0, so Previous Mouse also stays on 7.
  EXPECT_EQ(f->nCurrentFrame, 7) << "the click in frame 0 is never found";

  // Add on a frame without a marker asks for its text; on a marked frame edits it.
  f->ShowFrame(13, false);
  // One queued text: the first Add's dialog takes it.
  host_.markerTexts = {"Thirteen"};
  f->Item("Add1")->trigger();
  EXPECT_EQ(host_.markerDialogs, 1);
  ASSERT_TRUE(f->Document()->GetFrame(13)->HasFlag(engine::FRAME_MARKER));
  EXPECT_STREQ(f->Document()->GetFrame(13)->MarkerText(), "Thirteen");
  host_.markerTexts = {"Renamed"};
  // Frame 13 now has a marker, so Add opens the dialog again to rename it. That is the second
  // marker dialog.
  f->Item("Add1")->trigger();
  EXPECT_STREQ(f->Document()->GetFrame(13)->MarkerText(), "Renamed");
  // The timeline menu's add does nothing on a marked frame.
  f->nMenuFrame = 13;
  // The timeline menu's add works on nMenuFrame. It is set by hand here and opens no dialog for a
  // frame with a marker, so the count stays at 2.
  f->Insert2Click();
  EXPECT_EQ(host_.markerDialogs, 2);

  // Deleting the first marker from the menu: the list moves up.
  boxes_.Answer(ui::Answer::Yes);
  // The first delete item is M0, on frame 0.
  f->Item("DelMarker01")->trigger();
  EXPECT_EQ(boxes_.Texts().back(), "Do you really want to delete this marker?");
  EXPECT_FALSE(f->Document()->GetFrame(0)->HasFlag(engine::FRAME_MARKER));
  // With M0 gone the list moves up one: the first item is M2 and the tenth is M11.
  EXPECT_EQ(f->Item("Marker01")->text(), "M2");
  EXPECT_EQ(f->Item("Marker10")->text(), "M11");
}

// Movie texts are Windows-1252: every widget shows them as written, and
// what the dialogs take goes back in that form.
TEST_F(EditWindowTest, MovieTextsShownAndStoredAsWritten) {
  // The same text as UTF-8 for widgets and as UTF-16 for key presses, one key per UTF-16 unit.
  const std::string utf8 = "Caf\u00e9 \u201cquoted\u201d \u20ac5 & more";
  const std::u16string keys = u"Caf\u00e9 \u201cquoted\u201d \u20ac5 & more";
  // The stored form is checked against fixed bytes before any record is built from it.
  const std::string stored = Utf8ToCp1252(utf8);
  ASSERT_EQ(stored, "Caf\xe9 \x93quoted\x94 \x80" "5 & more");
  // Frame 1 (after the first rectangle) holds the marker, the box and the keys.
  test::MovieBuilder withTexts = FramesMovie(1, {}, {});
  test::Rec first = test::rec::Rectangle(0x10, 10, 10, 140, 100), second = test::rec::Rectangle(0x20, 10, 10, 140, 100);
  // The first rectangle's delay opens frame 1, and the second one, added after the keys, opens
  // frame 2. That gives the 3 frames checked below.
  withTexts.Add(first.Delay(40));
  withTexts.Add(test::rec::Bookmark(stored));
  withTexts.Add(test::rec::Text(1, stored, 20, 30, 100, 40));
  // A space gets its own pair of key codes; every other character gets the same pair. That is why
  // each non-space row shows "Scan: 30".
  for (char16_t c : keys) withTexts.Add(test::rec::KeyPress(c, 0, 0, c == u' ' ? 0x20 : 0x41, c == u' ' ? 57 : 30));
  withTexts.Add(second.Delay(40));
  auto f = test::OpenForEditing(WriteMovie(withTexts));
  ASSERT_EQ(f->nTotalFrames, 3);
  ASSERT_TRUE(f->Document()->GetFrame(1)->HasFlag(engine::FRAME_MARKER));
  f->ShowFrame(1, false);

  // Status panel 1 shows the marker converted back from the stored form.
  EXPECT_EQ(f->StatusText(1).toStdString(), " Marker: " + utf8);
  // Status panel 2 lists the frame's key presses separated by spaces, with the space key written
  // as [Space].
  EXPECT_EQ(f->StatusText(2).toStdString(),
            "C a f \u00e9 [Space] \u201c q u o t e d \u201d [Space] \u20ac 5 [Space] & [Space] m o r e");

  // The menu shows the '&' itself, not a shortcut.
  f->FillMarkersMenu();
  for (const char* item : {"Marker01", "DelMarker01"}) {
    // The icon text keeps the single '&'. The item text doubles it, because Qt reads a single '&'
    // in an action's text as a shortcut marker.
    EXPECT_EQ(f->Item(item)->iconText().toStdString(), utf8) << item;
    EXPECT_EQ(f->Item(item)->text().toStdString(), "Caf\u00e9 \u201cquoted\u201d \u20ac5 && more") << item;
  }

  // The frame bar's tooltip over the marked frame.
  int x = 0;
  while (x < f->TimeLineImage->width() && f->FrameFromX(x) != 1) ++x;
  // The scan stops at the first x the timeline maps to frame 1.
  ASSERT_EQ(f->FrameFromX(x), 1);
  QMouseEvent move(QEvent::MouseMove, QPointF(x, 5), f->TimeLineImage->mapToGlobal(QPointF(x, 5)), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  // The handler is called directly with a built move event; no real mouse is involved.
  f->TimeLineMouseMove(&move);
  // The tooltip shows the marker as UTF-8, not the stored bytes.
  EXPECT_EQ(f->TimeLineImage->toolTip().toStdString(), utf8);

  // The Event List quotes the first 14 characters.
  f->Item("EventsList1")->trigger();
  ASSERT_TRUE(f->EventsForm);
  std::vector<std::string> rows;
  for (int r = 0; r < f->EventsForm->EventsGrid->rowCount(); ++r)
    rows.push_back(f->EventsForm->EventsGrid->item(r, 2)->text().toStdString());
  // Quotes stop after 14 characters, then "...". Counting C-a-f-é, space, the open quote,
  // "quoted", the close quote and a space gives 14.
  for (const char* want : {"Bookmark: \"Caf\u00e9 \u201cquoted\u201d ...\"",
                                  "Text: \"Caf\u00e9 \u201cquoted\u201d ...\"", "Key Press: '\u00e9', Scan: 30",
                                  "Key Press: '\u20ac', Scan: 30"})
    EXPECT_NE(std::find(rows.begin(), rows.end(), want), rows.end()) << want;
  f->EventsForm->close();

  // The marker dialog: shown as written, stored back as Windows-1252.
  const std::string renamed = "Na\u00efve \u2018x\u2019 \u2013 \u20ac";
  std::string shownMarker, shownBox;
  // Any modal window that is not the marker dialog is closed unanswered. The marker dialog's shown
  // text is noted, replaced, and accepted.
  test::WhenModal([&](QWidget* w) {
    auto* form = dynamic_cast<TMarkerForm*>(w);
    if (!form) {
      w->close();
      return;
    }
    shownMarker = form->Edit->text().toStdString();
    form->Edit->setText(QString::fromStdString(renamed));
    form->OK->click();
  });
  // The window was opened without the scripted host, so Add1 on the marked frame 1 shows the real
  // marker dialog.
  f->Item("Add1")->trigger();
  EXPECT_EQ(shownMarker, utf8);
  EXPECT_EQ(std::string(f->Document()->GetFrame(1)->MarkerText()), Utf8ToCp1252(renamed));
  // The expected stored form of the new text, checked as fixed bytes.
  EXPECT_EQ(Utf8ToCp1252(renamed), "Na\xefve \x91x\x92 \x96 \x80");

  // The text box dialog likewise.
  test::WhenModal([&](QWidget* w) {
    auto* form = dynamic_cast<TTextPropsForm*>(w);
    if (!form) {
      w->close();
      return;
    }
    shownBox = form->Memo->toPlainText().toStdString();
    form->Memo->setPlainText(QString::fromStdString(renamed));
    form->OK->click();
  });
  // EditText1 opens the real text-box dialog for frame 1's box.
  f->Item("EditText1")->trigger();
  EXPECT_EQ(shownBox, utf8);
  const engine::ActionRecord* box = f->Document()->Doc().GetFrameTextBox(1);
  ASSERT_NE(box, nullptr);
  // The body is stored as Windows-1252, like the marker.
  EXPECT_EQ(box->GetString(act::Text::Body), Utf8ToCp1252(renamed));
  f->Document()->Doc().fModified = false;
}

// Movie records hold Windows-1252 texts only. What a dialog would lose is
// refused at OK: a message names the first such character, the dialog stays
// open with the text as typed and that character selected.
struct Typed {
  std::string text;      // typed into the box
  std::string refused;   // the character named, "" when the text is taken
  // The refused character's code point in "U+" form, as the message names it.
  std::string codePoint;
};
struct DialogSeen {
  // Whether the dialog was still visible after OK, which means OK was refused.
  bool open = false;
  // The box's text, its selected part and the dialog's caption, read right after OK.
  std::string text, selected, caption;
};

// The exact message the window shows for a refused character.
std::string CannotKeep(const Typed& t) {
  return "The character \"" + t.refused + "\" (" + t.codePoint +
         ") cannot be kept in the movie: movies hold only Western European (Windows-1252) characters.";
}

// Runs `command`; in its dialog types each text in turn into the box `box`
// picks, presses OK and notes what the dialog shows then; presses Cancel
// when the last one was refused.
template <class Form, class Box>
std::vector<DialogSeen> TypeAndOk(const std::function<void()>& command, const std::vector<Typed>& typed,
                                  Box* (*box)(Form*)) {
  std::vector<DialogSeen> seen;
  test::WhenModal([&](QWidget* w) {
    // Only a widget of type Form is answered; any other modal window is closed.
    auto* form = dynamic_cast<Form*>(w);
    if (!form) {
      w->close();
      return;
    }
    // if constexpr drops this branch for the marker dialog, so TMarkerForm needs no SetPosition or
    // SetBoxSize.
    if constexpr (std::is_same_v<Form, TTextPropsForm>) {
      // A box the small test movie shows whole.
      form->SetPosition(10, 10);
      form->SetBoxSize(60, 30);
    }
    for (const Typed& t : typed) {
      Box* b = box(form);
      DialogSeen s;
      // Line edits and text edits set and read text through different calls, so the branch is
      // chosen at compile time.
      if constexpr (std::is_same_v<Box, QLineEdit>) {
        b->setText(QString::fromStdString(t.text));
        form->OK->click();
        s.text = b->text().toStdString();
        s.selected = b->selectedText().toStdString();
      } else {
        b->setPlainText(QString::fromStdString(t.text));
        form->OK->click();
        s.text = b->toPlainText().toStdString();
        // A QTextEdit's selection is read through its text cursor.
        s.selected = b->textCursor().selectedText().toStdString();
      }
      // Still visible means OK refused the text and kept the dialog open.
      s.open = form->isVisible();
      s.caption = form->windowTitle().toStdString();
      seen.push_back(s);
      // A closed dialog took the text, so any texts left over are not typed.
      if (!s.open) return;
    }
    // Every text was refused, so Cancel closes the dialog without a change.
    form->Cancel->click();
  });
  // The command opens the dialog modally; WhenModal's callback fills `seen` while it is open, and
  // `seen` is returned after the command ends.
  command();
  return seen;
}

// Box pickers are passed as plain function pointers, so TypeAndOk can deduce Form and Box from
// them.
QLineEdit* MarkerBox(TMarkerForm* f) { return f->Edit; }
QTextEdit* TextBoxBody(TTextPropsForm* f) { return f->Memo; }

TEST_F(EditWindowTest, TextTheMovieCannotHoldIsRefusedAtOk) {
  const std::string path = WriteMovie(test::TestMovie());
  // Opened without the scripted host, so the real dialogs and their OK checks run.
  auto f = test::OpenForEditing(path);
  ASSERT_EQ(f->nTotalFrames, 12);
  f->ShowFrame(2, false);
  const size_t actions = f->Document()->Doc().Player->GetMovie()->actions().size();
  struct Case {
    bool marker;
    // In each case the characters before `refused` are all kept. In the first case é, €, the
    // quotes and the dash pass, and П is the first one named.
    Typed typed;
    const char* caption;
  } cases[] = {
      {true, {"Caf\u00e9 \u20ac5 \u201cquoted\u201d \u2013 \u041f\u0440\u0438\u0432\u0435\u0442 \u65e5\u672c", "\u041f", "U+041F"},
       "Edit Marker"},
      {true, {"smile \U0001F600", "\U0001F600", "U+1F600"}, "Edit Marker"},
      {false, {"Note: \u041f\u0440\u0438\u0432\u0435\u0442 \u03a9mega", "\u041f", "U+041F"}, "Insert Text"},
      {false, {"\u03a9mega", "\u03a9", "U+03A9"}, "Insert Text"},
      {false, {"two\nlines \u00bd \u2122 \u00df \u0433", "\u0433", "U+0433"}, "Insert Text"},
  };
  for (const auto& c : cases) {
    // Each failure below names the text that was typed.
    SCOPED_TRACE(c.typed.text);
    // Counted before the command, so exactly one new message is expected.
    const size_t before = boxes_.Count();
    const auto seen = c.marker ? TypeAndOk<TMarkerForm, QLineEdit>([&] { f->Item("Add1")->trigger(); }, {c.typed},
                                                                   &MarkerBox)
                               : TypeAndOk<TTextPropsForm, QTextEdit>([&] { f->Item("InsertText1")->trigger(); },
                                                                      {c.typed}, &TextBoxBody);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].open) << "the dialog stays open";
    EXPECT_EQ(seen[0].text, c.typed.text) << "the text stays as typed";
    EXPECT_EQ(seen[0].selected, c.typed.refused);
    ASSERT_EQ(boxes_.Count(), before + 1);
    const ui::MessageBoxRequest box = boxes_.Boxes().back();
    EXPECT_EQ(box.text, CannotKeep(c.typed));
    EXPECT_EQ(box.caption, seen[0].caption) << "the dialog's own caption";
    // rfind with start 0 checks that the caption begins with the expected words.
    EXPECT_EQ(box.caption.rfind(c.caption, 0), 0u);
    EXPECT_EQ(box.icon, ui::Icon::Warning);
    // Nothing reached the movie.
    EXPECT_FALSE(f->Document()->GetFrame(2)->HasFlag(engine::FRAME_MARKER));
    EXPECT_FALSE(f->Document()->GetFrame(2)->HasFlag(engine::FRAME_TEXT));
    EXPECT_EQ(f->Document()->Doc().Player->GetMovie()->actions().size(), actions);
    // No record was added and nothing is marked modified.
    EXPECT_FALSE(f->Document()->Doc().fModified);
  }
  // The font name is stored too.
  const Typed font{"Noto \u65e5\u672c", "\u65e5", "U+65E5"};
  DialogSeen seen;
  test::WhenModal([&](QWidget* w) {
    auto* form = dynamic_cast<TTextPropsForm*>(w);
    if (!form) {
      w->close();
      return;
    }
    form->SetPosition(10, 10);
    form->SetBoxSize(60, 30);
    form->Memo->setPlainText("Caf\u00e9");
    // setEditText puts the name in the combo box's edit field, as if typed.
    form->FontName->setEditText(QString::fromStdString(font.text));
    form->OK->click();
    seen.open = form->isVisible();
    seen.text = form->FontName->currentText().toStdString();
    // The selection is read from the combo box's own line edit.
    seen.selected = form->FontName->lineEdit()->selectedText().toStdString();
    form->Cancel->click();
  });
  f->Item("InsertText1")->trigger();
  EXPECT_TRUE(seen.open);
  EXPECT_EQ(seen.text, font.text);
  EXPECT_EQ(seen.selected, font.refused);
  EXPECT_EQ(boxes_.Texts().back(), CannotKeep(font));
  EXPECT_FALSE(f->Document()->GetFrame(2)->HasFlag(engine::FRAME_TEXT));
  EXPECT_FALSE(f->Document()->Doc().fModified);
}

TEST_F(EditWindowTest, PropertiesTheMovieCannotHoldAreRefusedAtOk) {
  const std::string path = WriteMovie(test::TestMovie());
  auto f = test::OpenForEditing(path);
  ASSERT_EQ(f->nTotalFrames, 12);
  const size_t actions = f->Document()->Doc().Player->GetMovie()->actions().size();
  struct Case {
    int field;  // title, recorded by, notes
    Typed typed;
  } cases[] = {
      {0, {"\u041f\u0440\u0438\u0432\u0435\u0442", "\u041f", "U+041F"}},
      {1, {"Ann \u03a9mega", "\u03a9", "U+03A9"}},
      {2, {"Caf\u00e9 \u20ac\n\u65e5\u672c", "\u65e5", "U+65E5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed.text);
    DialogSeen seen;
    test::WhenModal([&](QWidget* w) {
      auto* d = dynamic_cast<TPropertiesForm*>(w);
      if (!d) {
        w->close();
        return;
      }
      // Field 2 is the multi-line notes; 0 and 1 are the title and "recorded by" line edits.
      if (c.field == 2) {
        d->mNotes->setPlainText(QString::fromStdString(c.typed.text));
      } else {
        (c.field == 0 ? d->edtTitle : d->edtRecordedBy)->setText(QString::fromStdString(c.typed.text));
      }
      d->OK->click();
      seen.open = d->isVisible();
      seen.text = c.field == 2 ? d->mNotes->toPlainText().toStdString()
                               : (c.field == 0 ? d->edtTitle : d->edtRecordedBy)->text().toStdString();
      // Cancel, since OK was refused and the dialog is still open.
      d->Cancel->click();
    });
    const size_t before = boxes_.Count();
    // Properties1Click runs the properties dialog modally, which WhenModal answers.
    f->Properties1Click();
    EXPECT_TRUE(seen.open);
    EXPECT_EQ(seen.text, c.typed.text);
    ASSERT_EQ(boxes_.Count(), before + 1);
    EXPECT_EQ(boxes_.Boxes().back().text, CannotKeep(c.typed));
    // The message takes the properties dialog's caption.
    EXPECT_EQ(boxes_.Boxes().back().caption, "Properties");
    // The record list keeps its size, so a refused OK stores no author record.
    EXPECT_EQ(f->Document()->Doc().Player->GetMovie()->actions().size(), actions) << "no author record added";
    EXPECT_FALSE(f->Document()->Doc().fModified);
  }
}

// Western European characters keep working: after a refusal the text put
// right is taken, and marker, text box and title come back from the saved
// movie as typed.
TEST_F(EditWindowTest, WindowsCharactersSurviveSaveAndReopen) {
  // Its own file name, so this movie does not share a path with the other tests.
  const std::string path = WriteMovie(test::TestMovie(), "western.qxr");
  auto f = test::OpenForEditing(path);
  ASSERT_EQ(f->nTotalFrames, 12);
  f->ShowFrame(2, false);
  const std::string western = "Caf\u00e9 \u20ac5 \u201cquoted\u201d \u2013 \u00bd \u2122 \u00df";
  // The expected stored form of `western`, compared as fixed bytes.
  const std::string stored = "Caf\xe9 \x80" "5 \x93quoted\x94 \x96 \xbd \x99 \xdf";
  // The first try adds a Cyrillic letter and is refused. The second is the Western text alone,
  // which must be taken.
  const Typed wrong{western + " \u041f", "\u041f", "U+041F"}, right{western, "", ""};

  // Two entries come back: refused and still open, then taken and closed.
  auto marker = TypeAndOk<TMarkerForm, QLineEdit>([&] { f->Item("Add1")->trigger(); }, {wrong, right}, &MarkerBox);
  ASSERT_EQ(marker.size(), 2u);
  EXPECT_TRUE(marker[0].open);
  EXPECT_FALSE(marker[1].open);
  auto text = TypeAndOk<TTextPropsForm, QTextEdit>([&] { f->Item("InsertText1")->trigger(); }, {wrong, right},
                                                   &TextBoxBody);
  ASSERT_EQ(text.size(), 2u);
  EXPECT_TRUE(text[0].open);
  EXPECT_FALSE(text[1].open);
  // The title is typed once and accepted, so no Cancel follows.
  test::WhenModal([&](QWidget* w) {
    auto* d = dynamic_cast<TPropertiesForm*>(w);
    if (!d) {
      w->close();
      return;
    }
    d->edtTitle->setText(QString::fromStdString(western));
    d->OK->click();
  });
  f->Properties1Click();
  // Exactly two refusals, one from each dialog; the properties produced none.
  EXPECT_EQ(boxes_.Texts(), std::vector<std::string>({CannotKeep(wrong), CannotKeep(wrong)}));
  ASSERT_TRUE(f->Document()->Doc().fModified);
  // SaveFile writes to the opened path without the window's menu.
  ASSERT_TRUE(f->Document()->Doc().SaveFile());
  f.reset();

  MkPlayer again(nullptr, nullptr);
  ASSERT_TRUE(again.OpenFile(path, false));
  // Read back through the frame manager, without a window.
  engine::ZoFrameManager* fm = again.Player->GetFrameManager();
  const char* markerText = fm->GetFrame(2)->MarkerText();
  ASSERT_NE(markerText, nullptr);
  EXPECT_EQ(std::string(markerText), stored);
  const engine::ActionRecord* box = fm->GetFrameTextBox(2);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->GetString(act::Text::Body), stored);
  const engine::ActionRecord* author = nullptr;
  // The last author record in the movie is the one checked.
  for (auto& a : again.Player->GetMovie()->actions())
    if (a->Type() == engine::kAuthorInfo) author = a.get();
  ASSERT_NE(author, nullptr);
  EXPECT_EQ(author->GetString(act::AuthorInfo::Title), stored);
  // Converting the stored bytes back gives the text as typed.
  EXPECT_EQ(Cp1252ToUtf8(stored), western);
}

TEST_F(EditWindowTest, TextBoxCommands) {
  const std::string path = WriteMovie(test::TestMovie());
  auto f = Open(path);
  MkPlayer& doc = f->Document()->Doc();
  // The text box of frame 8 is seen in later frames but belongs to frame 8.
  f->ShowFrame(2, false);
  // The answer fills a box at 20, 30, 50 × 20 and accepts.
  host_.textAnswers = {[](TextBoxValues& v) {
    v.text = "Added";
    v.left = 20, v.top = 30, v.width = 50, v.height = 20;
    return true;
  }};
  f->Item("InsertText1")->trigger();
  ASSERT_TRUE(f->Document()->GetFrame(2)->HasFlag(engine::FRAME_TEXT));
  const engine::ActionRecord* box = doc.GetFrameTextBox(2);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->GetString(act::Text::Body), "Added");
  // With a box on frame 2, Edit is enabled and Insert is disabled.
  EXPECT_TRUE(f->Item("EditText1")->isEnabled());
  EXPECT_FALSE(f->Item("InsertText1")->isEnabled());

  // A second add on the same frame does nothing.
  f->AddTextBox(false);
  EXPECT_EQ(host_.textDialogs, 1);

  // The timeline menu's text item edits in edit mode only.
  f->nMenuFrame = 2;
  host_.textAnswers = {[](TextBoxValues& v) {
    v.text = "Edited";
    return true;
  }};
  // The answer changes only the text, so the box keeps its rectangle.
  f->Text2Click();
  EXPECT_EQ(doc.GetFrameTextBox(2)->GetString(act::Text::Body), "Edited");
  f->Mode = kPlayerMode;
  // In player mode the menu item does nothing: no dialog and no answer taken.
  f->Text2Click();
  EXPECT_EQ(host_.textDialogs, 2) << "not in player mode";
  f->Mode = kEditMode;

  // Yes answers the delete confirmation.
  boxes_.Answer(ui::Answer::Yes);
  f->Item("DeleteTextBtn")->trigger();
  EXPECT_EQ(boxes_.Texts().back(), "Do you really want to delete the text box?");
  EXPECT_FALSE(f->Document()->GetFrame(2)->HasFlag(engine::FRAME_TEXT));
}

// ------------------------------------------------------------ on the picture

TEST_F(EditWindowTest, ClippingRectangleDraggedAndSaved) {
  const std::string path = WriteMovie(test::TestMovie());
  auto f = Open(path);
  MkPlayer& doc = f->Document()->Doc();
  // The rectangle is 100 × 80 with its top-left at (20, 10).
  doc.SetClippingRect(100, 80, 20, 10);  // 20..120 x 10..90
  f->Item("SetClippingRectangle1")->trigger();
  // The command turns on the outline, and the window shows its exit hint.
  ASSERT_TRUE(f->Document()->GetPlayer()->DrawClippingRect());
  EXPECT_EQ(f->StatusText(0), "Press any key to exit...");
  // The screen coordinates below equal movie coordinates only at 100 %.
  ASSERT_EQ(f->PictureScale(), 1.0f);

  // Hover on the left edge, press, drag past the right edge, release.
  f->ShowPathMouseMove(Qt::NoButton, Qt::NoModifier, 21, 50);
  // x = 21 is 1 pixel inside the left edge at 20, within the tolerance of 5, so it is zone 1.
  EXPECT_EQ(f->nClipZone, 1);
  EXPECT_EQ(f->PlayPanel->cursor().shape(), Qt::SizeHorCursor);
  f->ShowPathMouseDown(Qt::LeftButton, false, 21, 50);
  EXPECT_TRUE(f->fClipRectDrag);
  // A right click while dragging opens no menu.
  f->ShowPathMouseDown(Qt::RightButton, false, 21, 50);
  EXPECT_FALSE(f->MainPopupMenu->isVisible());
  // Dragged to 150, past the right edge at 120. The left edge stops at 120 − 10 = 110.
  f->ShowPathMouseMove(Qt::LeftButton, Qt::NoModifier, 150, 50);
  engine::TRect c = doc.GetClippingRect();
  EXPECT_EQ(c.left, 110) << "stops 10 pixels before the right edge";
  EXPECT_EQ(c.right, 120);
  // Cleared here to show that the release, not the move, marks the change.
  doc.fModified = false;
  f->ShowPathMouseUp();
  EXPECT_FALSE(f->fClipRectDrag);
  EXPECT_TRUE(doc.fModified) << "a drag ends by marking the movie modified";

  // The bottom-right corner, pressed exactly on the edge.
  f->ShowPathMouseMove(Qt::NoButton, Qt::NoModifier, 120, 90);
  // A point exactly on both the right and bottom edges is the bottom-right corner.
  EXPECT_EQ(f->nClipZone, 6);
  f->ShowPathMouseDown(Qt::LeftButton, false, 120, 90);
  EXPECT_TRUE(f->fClipRectDrag) << "edges are inside";
  // The corner follows the mouse, giving right 140 and bottom 100.
  f->ShowPathMouseMove(Qt::LeftButton, Qt::NoModifier, 140, 100);
  f->ShowPathMouseUp();
  c = doc.GetClippingRect();
  EXPECT_EQ(c.right, 140);
  EXPECT_EQ(c.bottom, 100);

  // Any key ends the placement.
  EXPECT_TRUE(Key(*f, Qt::Key_A));
  EXPECT_FALSE(f->Document()->GetPlayer()->DrawClippingRect());
  EXPECT_EQ(f->StatusText(0), "");

  // The dragged rectangle is saved and read back as 110..140 × 10..100.
  f->Item("Save1")->trigger();
  f.reset();
  MkPlayer again(nullptr, nullptr);
  ASSERT_TRUE(again.OpenFile(path, false));
  const engine::TRect saved = again.GetClippingRect();
  EXPECT_EQ(saved.left, 110);
  EXPECT_EQ(saved.top, 10);
  EXPECT_EQ(saved.right, 140);
  EXPECT_EQ(saved.bottom, 100);
  EXPECT_TRUE(again.CloseFile());
}

TEST_F(EditWindowTest, ClippingToleranceAtTwoHundredPercent) {
  auto f = Open(WriteMovie(test::TestMovie()));
  MkPlayer& doc = f->Document()->Doc();
  // A 60 × 60 rectangle at (20, 20) covers 40..160 on screen at 200 %.
  doc.SetClippingRect(60, 60, 20, 20);  // screen 40..160 at 200 %
  // Both the window's and the document's scale are set.
  f->Scale = 2.0f;
  f->Document()->SetScale(2.0f);
  f->SetClippingRect1Click();
  // R = 40 + 120 - 2 = 158; tolerance 10.
  struct Case {
    // The tolerance at 2.0 is 10. x = 50 is 10 inside the left edge at 40, giving zone 1, while 51
    // is inside. On the right the edge is taken at 158, so 148 is zone 2 and 147 is inside.
    int x, y, zone;
  } cases[] = {{50, 100, 1}, {51, 100, 0}, {148, 100, 2}, {147, 100, 0}, {100, 50, 3}, {100, 148, 4}};
  for (const auto& c : cases) {
    // ClippingMouseMove returns true for any point it claims, the inside included.
    EXPECT_TRUE(f->ClippingMouseMove(c.x, c.y));
    EXPECT_EQ(f->nClipZone, c.zone) << c.x << "," << c.y;
  }
  // x = 30 is 10 left of the edge at 40, which is outside the tolerance on that side, so the point
  // is outside. The zone is reset to 0.
  EXPECT_FALSE(f->ClippingMouseMove(30, 100)) << "outside";
  EXPECT_EQ(f->nClipZone, 0);
}

TEST_F(EditWindowTest, TextBoxDraggedByCornerAndTip) {
  const std::string path = WriteMovie(test::TestMovie());
  auto f = Open(path);
  MkPlayer& doc = f->Document()->Doc();
  // The box of frame 8: 10, 10, 60 x 30; give it a callout to (120, 90).
  f->ShowFrame(8, false);
  // FindFrameAction also returns the record's index, which the hover later reports as nHitAction.
  int action = -1;
  engine::ActionRecord* r = doc.FindFrameAction(8, engine::kText, &action);
  ASSERT_NE(r, nullptr);
  {
    r->Set(act::Text::Callout, 1);
    r->Set(act::Text::TipX, 120);
    r->Set(act::Text::TipY, 90);
    // With no border the tolerance is 5 and the least width is 1.
    r->Set(act::Text::Border, 0);
    // CalculateCallout is run on the changed record before any hover tests it.
    doc.CalculateCallout(*r);
  }

  // Hover with a button held: arrow, zone kept.
  f->nTextBoxZone = 4;
  f->ShowPathMouseMove(Qt::LeftButton, Qt::NoModifier, 69, 39);
  EXPECT_EQ(f->PlayPanel->cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(f->nTextBoxZone, 4);

  // The bottom-right corner dragged 20 right and 10 down.
  f->ShowPathMouseMove(Qt::NoButton, Qt::NoModifier, 69, 39);
  // The box is 60 × 30 at (10, 10), so (69, 39) lies within 5 of both its right and bottom edges.
  EXPECT_EQ(f->nTextBoxZone, 6);
  EXPECT_EQ(f->nHitAction, action);
  f->ShowPathMouseDown(Qt::LeftButton, false, 69, 39);
  EXPECT_TRUE(f->fTextBoxDrag);
  // The drag is 20 right and 10 down: width 60 → 80, height 30 → 40, and the left stays at 10.
  f->ShowPathMouseMove(Qt::LeftButton, Qt::NoModifier, 89, 49);
  f->ShowPathMouseUp();
  EXPECT_FALSE(f->fTextBoxDrag);
  EXPECT_EQ(r->Get(act::Text::Left), 10);
  EXPECT_EQ(r->Get(act::Text::Width), 80);
  EXPECT_EQ(r->Get(act::Text::Height), 40);

  // The left edge dragged right stops at the least width (1 without a border).
  f->ShowPathMouseMove(Qt::NoButton, Qt::NoModifier, 10, 30);
  EXPECT_EQ(f->nTextBoxZone, 1);
  f->ShowPathMouseDown(Qt::LeftButton, false, 10, 30);
  // The left edge dragged to 150 stops at the least width of 1. The right edge is at 10 + 80 = 90,
  // so the left becomes 89.
  f->ShowPathMouseMove(Qt::LeftButton, Qt::NoModifier, 150, 30);
  f->ShowPathMouseUp();
  EXPECT_EQ(r->Get(act::Text::Left), 89);
  EXPECT_EQ(r->Get(act::Text::Width), 1);
  // Back to a usable box through the document's clamp.
  doc.SetTextBoxRect(action, 80, 40, 10, 10);

  // The tip: grabbed near it and moved; the box stays.
  f->ShowPathMouseMove(Qt::NoButton, Qt::NoModifier, 118, 88);
  EXPECT_EQ(f->nTextBoxZone, 9);
  f->ShowPathMouseDown(Qt::LeftButton, false, 118, 88);
  // The tip moves by the mouse's delta, 20 and 10, so the 2-pixel grip offset is kept: (120, 90) →
  // (140, 100).
  f->ShowPathMouseMove(Qt::LeftButton, Qt::NoModifier, 138, 98);
  f->ShowPathMouseUp();
  EXPECT_EQ(r->Get(act::Text::TipX), 140);
  EXPECT_EQ(r->Get(act::Text::TipY), 100);
  EXPECT_EQ(r->Get(act::Text::Left), 10);
  EXPECT_EQ(r->Get(act::Text::Top), 10);

  // A move takes the tip along, held to the screen.
  f->ShowPathMouseMove(Qt::NoButton, Qt::NoModifier, 40, 30);
  EXPECT_EQ(f->nTextBoxZone, 0);
  f->ShowPathMouseDown(Qt::LeftButton, false, 40, 30);
  // The move is 30 right and 10 down. The box goes to (40, 20) and the tip to (170, 110); x is
  // held to the movie width.
  f->ShowPathMouseMove(Qt::LeftButton, Qt::NoModifier, 70, 40);
  f->ShowPathMouseUp();
  EXPECT_EQ(r->Get(act::Text::Left), 40);
  EXPECT_EQ(r->Get(act::Text::Top), 20);
  EXPECT_EQ(r->Get(act::Text::TipX), test::kMovieW) << "170 held to the screen";
  EXPECT_EQ(r->Get(act::Text::TipY), 110);

  // Saved and read back, the last text record keeps the moved box and the held tip.
  f->Item("Save1")->trigger();
  f.reset();
  MkPlayer again(nullptr, nullptr);
  ASSERT_TRUE(again.OpenFile(path, false));
  const engine::ActionRecord* s = nullptr;
  for (const auto& a : again.Player->GetMovie()->actions())
    if (a->Type() == engine::kText) s = a.get();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Get(act::Text::Left), 40);
  EXPECT_EQ(s->Get(act::Text::Width), 80);
  EXPECT_EQ(s->Get(act::Text::TipX), test::kMovieW);
  EXPECT_TRUE(again.CloseFile());
}

// The box's record is changed while the drawing threads compose the
// frames that show it (run under ASan; the threads are held for each change).
TEST_F(EditWindowTest, DragsWhileTheDrawingThreadsCompose) {
  auto f = Open(WriteMovie(test::TestMovie()));
  MkPlayer& doc = f->Document()->Doc();
  f->ShowFrame(8, false);
  int action = -1;
  engine::ActionRecord* r = doc.FindFrameAction(8, engine::kText, &action);
  ASSERT_NE(r, nullptr);
  // A 40 × 30 box at (10, 10), with room to move both ways.
  doc.SetTextBoxRect(action, 40, 30, 10, 10);
  for (int round = 0; round < 150; ++round) {
    // Frames 8 to 11 each show the box, so some rounds drag it from a frame it does not belong to.
    f->ShowFrame(8 + round % 4, false);  // frames 9..11 show the box too
    const int left = r->Get(act::Text::Left), top = r->Get(act::Text::Top);
    // (left + 20, top + 15) is the middle of the 40 × 30 box, so it is zone 0.
    f->ShowPathMouseMove(Qt::NoButton, Qt::NoModifier, left + 20, top + 15);
    ASSERT_EQ(f->nTextBoxZone, 0) << round;
    f->ShowPathMouseDown(Qt::LeftButton, false, left + 20, top + 15);
    // Alternate rounds move by +7 and −7, so the box swings between two places and stays on
    // screen.
    const int dx = round % 2 ? -7 : 7;
    f->ShowPathMouseMove(Qt::LeftButton, Qt::NoModifier, left + 20 + dx, top + 15 + dx);
    f->ShowPathMouseUp();
    ASSERT_EQ(r->Get(act::Text::Left), left + dx) << round;
    // Lets paints run between changes, so drawing and dragging interleave.
    QCoreApplication::processEvents();  // paints
  }
  // 150 moves leave the width untouched.
  EXPECT_EQ(r->Get(act::Text::Width), 40);
}

TEST_F(EditWindowTest, DoubleClickOpensTheBoxOnlyInItsOwnFrame) {
  auto f = Open(WriteMovie(test::TestMovie()));
  // Frame 9 shows the box of frame 8: the double click goes to frame 8.
  f->ShowFrame(9, false);
  // The fourth argument marks a double click. (30, 20) is inside frame 8's box, shown in frame 9:
  // the click jumps to frame 8 and opens no dialog.
  f->ShowPathMouseDown(Qt::LeftButton, true, 30, 20);
  EXPECT_EQ(f->nCurrentFrame, 8);
  EXPECT_EQ(host_.textDialogs, 0);
  // In its own frame the dialog opens.
  f->ShowPathMouseDown(Qt::LeftButton, true, 30, 20);
  EXPECT_EQ(host_.textDialogs, 1);
  // Nowhere near a box: nothing.
  f->ShowPathMouseDown(Qt::LeftButton, true, 150, 110);
  EXPECT_EQ(host_.textDialogs, 1);
  // A double click away from any box starts no drag.
  EXPECT_FALSE(f->fTextBoxDrag);
}

TEST_F(EditWindowTest, PauseGraphicsPlacedInsideThePanel) {
  auto f = Open(WriteMovie(test::TestMovie()));
  MkPlayer& doc = f->Document()->Doc();
  // The document holds a pause picture before any file is chosen.
  ASSERT_FALSE(doc.PauseBitmap.empty()) << "the built-in picture";
  doc.nPauseImageX = 10;
  doc.nPauseImageY = 10;
  f->Item("PausePosition1")->trigger();
  ASSERT_TRUE(f->Document()->GetPlayer()->DrawPauseImage());
  EXPECT_EQ(f->StatusText(0), "Press any key to exit...");
  // (15, 15) is on the picture placed at (10, 10).
  f->ShowPathMouseMove(Qt::NoButton, Qt::NoModifier, 15, 15);
  EXPECT_EQ(f->PlayPanel->cursor().shape(), Qt::PointingHandCursor);
  f->ShowPathMouseDown(Qt::LeftButton, false, 15, 15);
  ASSERT_TRUE(f->fPauseImageDrag);
  // Far beyond the panel: held inside it.
  f->ShowPathMouseMove(Qt::LeftButton, Qt::NoModifier, 1000, 1000);
  EXPECT_EQ(doc.nPauseImageX, f->PlayPanel->width() - doc.PauseBitmap.width());
  EXPECT_EQ(doc.nPauseImageY, f->PlayPanel->height() - doc.PauseBitmap.height());
  // A key while dragging does not end the placement.
  EXPECT_FALSE(Key(*f, Qt::Key_A) && !f->Document()->GetPlayer()->DrawPauseImage());
  f->ShowPathMouseUp();
  // The release marks the movie modified.
  EXPECT_TRUE(doc.fModified);
  // After the drag, a key ends the placement.
  EXPECT_TRUE(Key(*f, Qt::Key_A));
  EXPECT_FALSE(f->Document()->GetPlayer()->DrawPauseImage());

  // The default picture comes back only on Yes.
  boxes_.Answer(ui::Answer::No);
  f->Item("DefaultPauseGraphics1")->trigger();
  ASSERT_FALSE(boxes_.Boxes().empty());
  // Answered No: only the question's text and caption are checked.
  EXPECT_EQ(boxes_.Boxes().back().text, "This will reset your pause graphics to default.\nDo you want to continue?");
  EXPECT_EQ(boxes_.Boxes().back().caption, "Set Default Pause Graphics");
}

TEST_F(EditWindowTest, PlayClippedAsksAboutTextBoxesUntilToldNotTo) {
  auto f = Open(WriteMovie(test::TestMovie()));
  MkPlayer& doc = f->Document()->Doc();
  // A 60 × 60 rectangle at (80, 50), covering 80..140 × 50..110. The box at (10, 10) lies outside
  // it.
  doc.SetClippingRect(60, 60, 80, 50);  // the box at 10,10 lies outside
  int asked = 0;
  // The question with "Don't ask again" ticked and No.
  auto* t = new QTimer;
  t->setInterval(20);
  QObject::connect(t, &QTimer::timeout, [t, &asked] {
    qx::windows::TZoDialog* d = qx::windows::ZoDialog();
    if (d && d->isVisible()) {
      ++asked;
      EXPECT_EQ(d->windowTitle(), "Play In Clipping Rectangle");
      EXPECT_EQ(d->mmText->toPlainText().toStdString(),
                "Some text boxes will be outside the clipping rectangle.\nWould you like Quellix to move them so "
                "they are not hidden?");
      // The tick, then No: the box is not moved and the question is not asked again.
      d->cbxDontShowAgain->setChecked(true);
      d->btnNo->click();
      t->stop();
      t->deleteLater();
    }
  });
  t->start();
  f->Item("PlayClippedBtn")->trigger();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(f->Item("PlayClippedItem")->isChecked());
  EXPECT_TRUE(f->Item("PlayClippedBtn")->isChecked());
  EXPECT_TRUE(f->Document()->GetPlayer()->PlayClipped());
  // While playing clipped, the movie width is the rectangle's width, 60.
  EXPECT_EQ(f->nMovieWidth, 60);
  // The stored value after the tick and No, which the later trigger relies on.
  EXPECT_EQ(f->nTextBoxesDialogMode, 2);
  EXPECT_TRUE(doc.TextBoxesOutside(80, 50, 140, 110)) << "not moved";
  // Mouse points move into the full picture: the panel's 0,0 is 80,50.
  f->SetClippingRect1Click();  // the outline switches playing clipped off
  EXPECT_FALSE(f->Item("PlayClippedItem")->isChecked());
  EXPECT_FALSE(f->Document()->GetPlayer()->PlayClipped());
  EXPECT_EQ(f->nMovieWidth, test::kMovieW);
  // The second call ends the outline again.
  f->SetClippingRect1Click();
  // Again: never asked, never moved.
  f->Item("PlayClippedItem")->trigger();
  // Played clipped again: no question, and the boxes stay outside.
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(doc.TextBoxesOutside(80, 50, 140, 110));
  // A second trigger turns clipped play off.
  f->Item("PlayClippedItem")->trigger();
  EXPECT_FALSE(f->Item("PlayClippedItem")->isChecked());
}

TEST_F(EditWindowTest, SplitAtTheEventListsRowElseHalfWay) {
  auto f = Open(WriteMovie(test::TestMovie()));
  MkPlayer& doc = f->Document()->Doc();
  // Frame 0 holds three records; the list's row 3 is its third one.
  ASSERT_EQ(doc.GetFrame(0)->nEndAction - doc.GetFrame(0)->nFirstAction, 3);
  f->ShowFrame(0, false);
  // EventListRow stands in for the Event List's selected row: row 3 is the third record.
  f->EventListRow = [] { return 3; };
  boxes_.Answer(ui::Answer::Yes);
  f->Item("SplitFrame2")->trigger();
  ASSERT_EQ(f->nTotalFrames, 13);
  EXPECT_EQ(doc.GetFrame(0)->nEndAction, doc.GetActionIndex(1, 0));
  // Frame 0 keeps its first two records, 0 and 1.
  EXPECT_EQ(doc.GetFrame(0)->nEndAction, 2) << "split before the frame's third record";
  EXPECT_EQ(f->nCurrentFrame, 1);
  // The list hidden: the frame manager splits half way (odd half first).
  f->EventListRow = [] { return -1; };
  // The split above added a frame, so the movie's frame 3 is now frame 4.
  f->ShowFrame(4, false);  // the movie's frame 3: a rectangle and a marker
  ASSERT_EQ(doc.GetFrame(4)->nEndAction - doc.GetFrame(4)->nFirstAction, 2);
  boxes_.Answer(ui::Answer::Yes);
  const int first = doc.GetFrame(4)->nFirstAction;
  f->SplitFrame1Click();
  EXPECT_EQ(f->nTotalFrames, 14);
  // Two records split one and one, so frame 4 ends after its first record.
  EXPECT_EQ(doc.GetFrame(4)->nEndAction, first + 1);
  EXPECT_EQ(f->nCurrentFrame, 5);
}

TEST_F(EditWindowTest, ClippingMadePermanentAfterAsking) {
  const std::string path = WriteMovie(test::TestMovie());
  auto f = Open(path);
  MkPlayer& doc = f->Document()->Doc();
  // Clipping 100 × 80 at (20, 10), then the outline is turned on.
  doc.SetClippingRect(100, 80, 20, 10);
  f->SetClippingRect1Click();
  boxes_.Answer(ui::Answer::No);
  f->Item("MakeClippingPermanent1")->trigger();
  ASSERT_FALSE(boxes_.Boxes().empty());
  EXPECT_EQ(boxes_.Boxes().back().text,
            "This will change the movie dimensions permanently. Do you want to continue?");
  EXPECT_EQ(boxes_.Boxes().back().caption, "Make Clipping Permanent");
  EXPECT_EQ(boxes_.Boxes().back().icon, ui::Icon::Warning);
  // Answered No: the movie keeps its full width and the outline stays on.
  EXPECT_EQ(doc.nScreenWidth, test::kMovieW) << "No changes nothing";
  EXPECT_TRUE(f->Document()->GetPlayer()->DrawClippingRect());

  boxes_.Answer(ui::Answer::Yes);
  f->Item("MakeClippingPermanent1")->trigger();
  // Answered Yes: the movie takes the rectangle's size, 100 × 80, and the outline and clipped play
  // go off.
  EXPECT_FALSE(f->Document()->GetPlayer()->DrawClippingRect()) << "the outline goes off";
  EXPECT_EQ(f->nMovieWidth, 100);
  EXPECT_EQ(f->nMovieHeight, 80);
  EXPECT_FALSE(f->Item("PlayClippedItem")->isChecked());
  // Frames may be removed, so only agreement between the window and the document is checked.
  EXPECT_EQ(f->nTotalFrames, f->Document()->GetNumFrames()) << "pictures wholly outside may go";
  EXPECT_EQ(f->StatusText(3).toStdString(), f->MovieLengthText());
  // The new size is saved and read back as 100 × 80.
  f->Item("Save1")->trigger();
  f.reset();
  MkPlayer again(nullptr, nullptr);
  ASSERT_TRUE(again.OpenFile(path, false));
  EXPECT_EQ(again.nScreenWidth, 100);
  EXPECT_EQ(again.nScreenHeight, 80);
  EXPECT_TRUE(again.CloseFile());
}

TEST_F(EditWindowTest, PauseGraphicsFromABitmapFile) {
  auto f = Open(WriteMovie(test::TestMovie()));
  MkPlayer& doc = f->Document()->Doc();
  const std::string bmp = test::TestPath("pause.bmp");
  // A 24 × 16 green picture saved as BMP for the file dialog to return.
  QImage img(24, 16, QImage::Format_RGB32);
  img.fill(0x00FF00);
  ASSERT_TRUE(img.save(QString::fromStdString(bmp), "BMP"));
  // The first file dialog is cancelled, and the movie stays unmodified.
  boxes_.CancelFile();
  f->Item("PauseGraphics1")->trigger();
  EXPECT_FALSE(doc.fModified) << "cancelled";
  boxes_.AnswerFile(bmp);
  f->Item("PauseGraphics1")->trigger();
  // Both file dialogs are recorded, the cancelled one included.
  ASSERT_EQ(boxes_.FileDialogs().size(), 2u);
  // The filter is written as description, "|", pattern.
  EXPECT_EQ(boxes_.FileDialogs().back().filter, "Bitmaps (*.bmp)|*.bmp");
  EXPECT_TRUE(boxes_.FileDialogs().back().fileMustExist);
  EXPECT_EQ(doc.PauseBitmap.width(), 24);
  EXPECT_EQ(doc.PauseBitmap.height(), 16);
  EXPECT_TRUE(doc.fModified);
  // Reset to the built-in picture on Yes.
  boxes_.Answer(ui::Answer::Yes);
  f->Item("DefaultPauseGraphics1")->trigger();
  // Yes restores the built-in picture, 40 pixels wide.
  EXPECT_EQ(doc.PauseBitmap.width(), 40);
}

TEST_F(EditWindowTest, RightClickOpensThePictureMenuUnlessDragging) {
  auto f = Open(WriteMovie(test::TestMovie()));
  f->ShowPathMouseDown(Qt::RightButton, false, 30, 30);
  // PumpUntil runs events until the menu shows.
  EXPECT_TRUE(test::PumpUntil([&] { return f->MainPopupMenu->isVisible(); }));
  f->MainPopupMenu->hide();
  // The flag is set by hand as if a pause-picture drag were on.
  f->fPauseImageDrag = true;
  f->ShowPathMouseDown(Qt::RightButton, false, 30, 30);
  // Events are run once, so a menu that was going to show would have shown.
  QCoreApplication::processEvents();
  EXPECT_FALSE(f->MainPopupMenu->isVisible());
}

TEST_F(EditWindowTest, MouseReleaseWhileWaitingResumesAndEndsNoDrag) {
  auto f = Open(WriteMovie(test::TestMovie()));
  // Turns on pausing at markers, so the play stops and waits for the user.
  f->Item("PauseOnMarkers1")->trigger();
  f->PlayerCommand(1);
  // Waits up to 30 seconds for the play to reach a marker and wait.
  ASSERT_TRUE(test::PumpUntil([&] { return f->fWaitForUser; }, 30000));
  // Set by hand as if a drag had started before the play.
  f->fTextBoxDrag = true;  // as a drag begun before the play
  f->Document()->Doc().fModified = false;
  f->ShowPathMouseUp();
  EXPECT_FALSE(f->fWaitForUser) << "the release resumes the movie";
  // While waiting, the release only resumes the movie: the drag flag stays set and nothing is
  // marked modified.
  EXPECT_TRUE(f->fTextBoxDrag) << "and ends no drag";
  EXPECT_FALSE(f->Document()->Doc().fModified);
  // Once playing has fully stopped, a second release ends the drag.
  ASSERT_TRUE(test::PumpUntil([&] { return !f->fPlay && !f->Document()->IsPlaying(); }, 30000));
  f->ShowPathMouseUp();
  EXPECT_FALSE(f->fTextBoxDrag);
}

}  // namespace
}  // namespace qx::editor
