// Editing on the picture with a real mouse: the main window on its own X
// server, xdotool moving and pressing the pointer. A text box is resized by
// its corner and its callout tip moved, the clipping rectangle's edge is
// dragged, a double click opens the box's dialog; screenshots before and
// after, and the saved movie holds what was dragged.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTextEdit>
#include <QTimer>
#include <chrono>
#include <memory>
#include <thread>

#include "editor/dialogs/textpropsform.h"
#include "editor/mainform/mainform.h"
#include "editor/mainform/playerdocument.h"
#include "engine/format/actions.h"
#include "engine/frames/zoframemanager.h"
#include "engine/render/callout.h"
#include "platform/process/process.h"
#include "platform/thread/thread.h"
#include "tests/support/engine/movie_builder.h"
#include "tests/support/message_capture.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/test_env.h"

namespace qx::editor {
namespace {

namespace act = engine::act;

[[maybe_unused]] ::testing::Environment* const g_env =
    test::AddQtApp({.name = "editor_edit_x11_tests", .server = test::XServerOptions{.width = 1024, .height = 768}});

int X(const std::string& args) {
  return test::RunCapture("DISPLAY=" + test::QtAppDisplay() + " xdotool " + args);
}

QImage Screenshot(const std::string& name) {
  const std::string png = test::TestPath(name);
  if (test::RunCapture("DISPLAY=" + test::QtAppDisplay() + " import -window root " + png) != 0) return {};
  if (const char* keep = getenv("QX_SHOT_DIR")) test::RunCapture("cp " + png + " " + keep + "/");
  return QImage(QString::fromStdString(png)).convertToFormat(QImage::Format_RGB32);
}

constexpr int kW = 320, kH = 240;

// One frame of grey with a white text box (red border) at 40, 40, 100 x 50
// whose callout points to (220, 180).
test::MovieBuilder BoxMovie() {
  test::MovieBuilder m;
  m.Add(test::rec::MovieDescription(kW, kH));
  test::Image img{kW, kH, std::vector<uint32_t>(size_t(kW) * kH, 0xFF808080u)};
  m.AddImage(test::rec::ScreenImage(0, 0), img, true);
  m.Add(test::rec::CursorPosition(5, 5));
  const engine::CalloutPoints base = engine::CalloutBasePoints(40, 40, 100, 50, 220, 180);
  m.Add(test::rec::Text(1, "Drag me", 40, 40, 100, 50)
            .U32(2108, 0x000000)
            .U32(2112, 0xFFFFFF)
            .U32(2116, 0x0000FF)
            .I8(2196, 1)
            .I8(2197, 1)
            .I32(2484, 600000)
            .I8(3016, 1)
            .I32(3020, 220)
            .I32(3024, 180)
            .I32(3028, base.x1)
            .I32(3032, base.y1)
            .I32(3036, base.x2)
            .I32(3040, base.y2));
  test::Rec r = test::rec::Rectangle(0x00404040u, 4, 4, 300, 220);
  r.Delay(40);
  m.Add(r);
  return m;
}

TEST(EditOnThePicture, DragsWithTheRealMouse) {
  if (test::QtAppDisplay().empty()) GTEST_SKIP() << "no X server";
  if (!test::HaveProgram("xdotool") || !test::HaveProgram("import")) GTEST_SKIP() << "xdotool and imagemagick needed";
  test::MessageCapture boxes;
  const std::string movie = test::TestPath("box.qxr");
  ASSERT_TRUE(BoxMovie().WriteQXR(movie));

  TMainForm f({"/usr/bin/quellix-player", "/e", movie});
  f.show();
  ASSERT_TRUE(test::PumpUntil([&] { return f.nTotalFrames > 0 && f.PlayPanel->isVisible(); }));
  MkPlayer& doc = f.Document()->Doc();
  engine::ActionRecord* box = doc.FindFrameAction(0, engine::kText);
  ASSERT_NE(box, nullptr);
  ASSERT_EQ(f.PictureScale(), 1.0f);
  // The panel's origin on the screen, once the window has settled.
  QPoint o;
  ASSERT_TRUE(test::PumpUntil([&] {
    o = f.PlayPanel->mapToGlobal(QPoint(0, 0));
    return o.x() > 0 || o.y() > 0;
  }));
  auto at = [&](int x, int y) { return std::to_string(o.x() + x) + " " + std::to_string(o.y() + y); };
  auto panelPixel = [&](const QImage& shot, int x, int y) { return shot.pixel(o.x() + x, o.y() + y) & 0xFFFFFF; };
  QImage before;
  ASSERT_TRUE(test::PumpUntil([&] {
    before = Screenshot("edit-before.png");
    return !before.isNull() && panelPixel(before, 60, 60) == 0xFFFFFF;
  })) << "the white box is on the screen";
  EXPECT_EQ(panelPixel(before, 160, 110), 0x808080u) << "outside the box";

  // The bottom-right corner, 40 right and 30 down.
  ASSERT_EQ(X("mousemove " + at(139, 89)), 0);
  ASSERT_TRUE(test::PumpUntil([&] { return f.nTextBoxZone == 6; })) << f.nTextBoxZone;
  EXPECT_EQ(f.PlayPanel->cursor().shape(), Qt::SizeFDiagCursor);
  ASSERT_EQ(X("mousedown 1"), 0);
  ASSERT_TRUE(test::PumpUntil([&] { return f.fTextBoxDrag; }));
  ASSERT_EQ(X("mousemove " + at(159, 104)), 0);
  ASSERT_EQ(X("mousemove " + at(179, 119)), 0);
  ASSERT_TRUE(test::PumpUntil([&] { return box->Get(act::Text::Width) == 140; })) << box->Get(act::Text::Width);
  ASSERT_EQ(X("mouseup 1"), 0);
  ASSERT_TRUE(test::PumpUntil([&] { return !f.fTextBoxDrag; }));
  EXPECT_EQ(box->Get(act::Text::Left), 40);
  EXPECT_EQ(box->Get(act::Text::Top), 40);
  EXPECT_EQ(box->Get(act::Text::Height), 80);
  EXPECT_TRUE(doc.fModified);

  // The callout's tip, from (220, 180) to (260, 200), grabbed 2 pixels
  // toward the box.
  ASSERT_EQ(X("mousemove " + at(218, 178)), 0);
  ASSERT_TRUE(test::PumpUntil([&] { return f.nTextBoxZone == 9; })) << f.nTextBoxZone;
  ASSERT_EQ(X("mousedown 1"), 0);
  ASSERT_TRUE(test::PumpUntil([&] { return f.fTextBoxDrag; }));
  ASSERT_EQ(X("mousemove " + at(238, 188)), 0);
  ASSERT_EQ(X("mousemove " + at(258, 198)), 0);
  ASSERT_TRUE(test::PumpUntil([&] { return box->Get(act::Text::TipX) == 260; })) << box->Get(act::Text::TipX);
  ASSERT_EQ(X("mouseup 1"), 0);
  ASSERT_TRUE(test::PumpUntil([&] { return !f.fTextBoxDrag; }));
  EXPECT_EQ(box->Get(act::Text::TipY), 200);
  EXPECT_EQ(box->Get(act::Text::Width), 140) << "the box keeps its size";
  QImage afterBox;
  ASSERT_TRUE(test::PumpUntil([&] {
    afterBox = Screenshot("edit-box-dragged.png");
    return !afterBox.isNull() && panelPixel(afterBox, 160, 110) == 0xFFFFFF;
  })) << "the grown box covers what was grey";

  // The clipping rectangle (a movie without one gets the middle half,
  // 80..240 x 60..180): its right edge from 240 to 200.
  f.Item("SetClippingRectangle1")->trigger();
  ASSERT_TRUE(f.Document()->GetPlayer()->DrawClippingRect());
  ASSERT_EQ(doc.GetClippingRect().right, 240);
  ASSERT_EQ(X("mousemove " + at(238, 120)), 0);
  ASSERT_TRUE(test::PumpUntil([&] { return f.nClipZone == 2; })) << f.nClipZone;
  ASSERT_EQ(X("mousedown 1"), 0);
  ASSERT_TRUE(test::PumpUntil([&] { return f.fClipRectDrag; }));
  ASSERT_EQ(X("mousemove " + at(250, 120)), 0);
  ASSERT_EQ(X("mousemove " + at(198, 120)), 0);
  ASSERT_TRUE(test::PumpUntil([&] { return doc.GetClippingRect().right == 200; })) << doc.GetClippingRect().right;
  ASSERT_EQ(X("mouseup 1"), 0);
  ASSERT_TRUE(test::PumpUntil([&] { return !f.fClipRectDrag; }));
  Screenshot("edit-clipping-dragged.png");
  // Any key ends the placement.
  ASSERT_EQ(X("key a"), 0);
  ASSERT_TRUE(test::PumpUntil([&] { return !f.Document()->GetPlayer()->DrawClippingRect(); }));

  // Playing inside the rectangle shows only its inside: the panel's origin
  // is the movie's (80, 60), in the box; (195, 65) lies right of the box.
  f.nTextBoxesDialogMode = 2;  // the box stays where it is, no question
  f.Item("PlayClippedBtn")->trigger();
  ASSERT_TRUE(f.Document()->GetPlayer()->PlayClipped());
  ASSERT_TRUE(test::PumpUntil([&] { return f.PlayPanel->width() == 120 && f.PlayPanel->height() == 120; }))
      << f.PlayPanel->width() << "x" << f.PlayPanel->height();
  QImage clipped;
  ASSERT_TRUE(test::PumpUntil([&] {
    o = f.PlayPanel->mapToGlobal(QPoint(0, 0));
    clipped = Screenshot("edit-play-clipped.png");
    return !clipped.isNull() && panelPixel(clipped, 10, 10) == 0xFFFFFF && panelPixel(clipped, 115, 5) == 0x808080;
  })) << "the inside of the rectangle at the panel's origin";
  f.Item("PlayClippedItem")->trigger();
  ASSERT_FALSE(f.Document()->GetPlayer()->PlayClipped());
  ASSERT_TRUE(test::PumpUntil([&] {
    o = f.PlayPanel->mapToGlobal(QPoint(0, 0));
    return f.PlayPanel->width() == kW;
  }));

  // A double click on the box opens its dialog; the shot is taken once the
  // dialog is drawn where the root window was black.
  std::string dialogName;
  bool shot = false;
  QElapsedTimer shown;
  auto* t = new QTimer;
  t->setInterval(50);
  QObject::connect(t, &QTimer::timeout, [&, t] {
    QWidget* w = QApplication::activeModalWidget();
    if (!w || !w->isVisible()) return;
    if (!shown.isValid()) shown.start();
    const QRect g = w->frameGeometry();
    const QImage img = Screenshot("edit-dialog.png");
    const QPoint probe(g.right() - 10, g.center().y());
    shot = !img.isNull() && img.rect().contains(probe) && (img.pixel(probe) & 0xFFFFFF) != 0;
    if (!shot && shown.elapsed() < 30000) return;
    t->stop();
    t->deleteLater();
    dialogName = w->objectName().toStdString();
    static_cast<QDialog*>(w)->reject();
  });
  t->start();
  ASSERT_EQ(X("mousemove " + at(70, 60)), 0);
  ASSERT_TRUE(test::PumpUntil([&] { return f.nTextBoxZone == 0 && f.nHitAction >= 0; }));
  ASSERT_EQ(X("click --repeat 2 --delay 80 1"), 0);
  ASSERT_TRUE(test::PumpUntil([&] { return !dialogName.empty(); })) << "no dialog";
  EXPECT_EQ(dialogName, "TextPropsForm");
  EXPECT_TRUE(shot);
  EXPECT_FALSE(f.fTextBoxDrag);

  // Saved: the file holds the new rectangle and the dragged box.
  f.Item("Save1")->trigger();
  ASSERT_FALSE(doc.fModified);
  MkPlayer again(nullptr, nullptr);
  ASSERT_TRUE(again.OpenFile(movie, false));
  const engine::TRect c = again.GetClippingRect();
  EXPECT_EQ(c.left, 80);
  EXPECT_EQ(c.top, 60);
  EXPECT_EQ(c.right, 200);
  EXPECT_EQ(c.bottom, 180);
  const engine::ActionRecord* saved = again.FindFrameAction(0, engine::kText);
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(saved->Get(act::Text::Width), 140);
  EXPECT_EQ(saved->Get(act::Text::Height), 80);
  EXPECT_EQ(saved->Get(act::Text::TipX), 260);
  EXPECT_EQ(saved->Get(act::Text::TipY), 200);
  EXPECT_TRUE(again.CloseFile());
}

// Twelve frames of grey; the last one holds a text box "Hello".
test::MovieBuilder KeysMovie() {
  test::MovieBuilder m;
  m.Add(test::rec::MovieDescription(kW, kH));
  m.AddImage(test::rec::ScreenImage(0, 0), test::Image{kW, kH, std::vector<uint32_t>(size_t(kW) * kH, 0xFF808080u)},
             true);
  m.Add(test::rec::CursorPosition(5, 5));
  for (int i = 1; i < 12; ++i) {
    test::Rec r = test::rec::Rectangle(0x00101010u * uint32_t(i), 4, 4, 100, 80);
    r.Delay(40);
    m.Add(r);
  }
  m.Add(test::rec::Text(1, "Hello", 10, 10, 60, 30));
  return m;
}

// The command dialogs open with the keyboard in their field and its text
// selected: what the user types replaces the value, Return takes it.
TEST(DialogKeys, TypedValuesGoIntoTheField) {
  if (test::QtAppDisplay().empty()) GTEST_SKIP() << "no X server";
  if (!test::HaveProgram("xdotool")) GTEST_SKIP() << "xdotool needed";
  test::MessageCapture boxes;
  const std::string movie = test::TestPath("keys.qxr");
  ASSERT_TRUE(KeysMovie().WriteQXR(movie));
  TMainForm f({"/usr/bin/quellix-player", "/e", movie});
  f.show();
  ASSERT_TRUE(test::PumpUntil([&] { return f.nTotalFrames == 12 && f.PlayPanel->isVisible(); }));
  f.activateWindow();
  ASSERT_TRUE(test::PumpUntil([&] { return f.isActiveWindow(); }));

  // Types into whatever modal dialog opens, then runs `then` on it.
  auto typeInto = [&](const char* name, const std::string& keys, std::function<void(QDialog*)> then) {
    auto done = std::make_shared<bool>(false);
    auto* t = new QTimer;
    t->setInterval(50);
    QObject::connect(t, &QTimer::timeout, [t, name, keys, then, done] {
      auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (!d || !d->isActiveWindow() || d->objectName() != name) return;
      t->stop();
      t->deleteLater();
      X("type --delay 30 '" + keys + "'");
      // The typed keys arrive before this runs.
      QTimer::singleShot(300, d, [done, d, then] {
        then(d);
        *done = true;
      });
    });
    t->start();
    return [done] { return *done; };
  };

  // Ctrl+G, 7, Return: frame 7.
  auto gotoDone = typeInto("GotoForm", "7", [](QDialog*) { X("key Return"); });
  ASSERT_EQ(X("key ctrl+g"), 0);
  ASSERT_TRUE(test::PumpUntil([&] { return gotoDone() && !QApplication::activeModalWidget(); }));
  EXPECT_EQ(f.nCurrentFrame, 7);

  // Set Frame Rate, 10, Return, Yes to the question: 10 frames per second.
  boxes.Answer(ui::Answer::Yes);
  auto rateDone = typeInto("RecreateForm", "10", [](QDialog*) { X("key Return"); });
  QTimer::singleShot(0, &f, [&] { f.Item("SetFrameRate1")->trigger(); });
  ASSERT_TRUE(test::PumpUntil([&] { return rateDone() && !QApplication::activeModalWidget(); }));
  EXPECT_EQ(f.nFramesPerSec, 10);

  // Edit Text on the text box: the typed text replaces "Hello".
  f.ShowFrame(f.nTotalFrames - 1, false);
  ASSERT_TRUE(f.Item("EditText1")->isEnabled());
  std::string memo;
  auto textDone = typeInto("TextPropsForm", "Typed", [&memo](QDialog* d) {
    memo = static_cast<TTextPropsForm*>(d)->Memo->toPlainText().toStdString();
    d->reject();
  });
  QTimer::singleShot(0, &f, [&] { f.Item("EditText1")->trigger(); });
  ASSERT_TRUE(test::PumpUntil([&] { return textDone() && !QApplication::activeModalWidget(); }));
  EXPECT_EQ(memo, "Typed");
}

}  // namespace
}  // namespace qx::editor

// The X platform's session bus connection keeps a buffer past exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
