// The Event List's rows as the document makes them, and the deletion of
// selected records, checked in memory and in the saved movie.
#include <gtest/gtest.h>

#include "editor/document/mkplayer.h"
#include "engine/format/actions.h"
#include "engine/frames/zoframemanager.h"
#include "engine/movie/zomovie.h"
#include "tests/support/engine/movie_builder.h"
#include "tests/support/message_capture.h"
#include "tests/support/test_env.h"

using namespace qx::editor;
using namespace qx::engine;
using qx::test::MovieBuilder;
using qx::test::Rec;
namespace rec = qx::test::rec;

namespace {

std::string TextOf(const Rec& r) {
  const auto& b = r.bytes;
  return MkPlayer::EventText(ActionRecord::FromBytes({reinterpret_cast<const uint8_t*>(b.data()), b.size()}));
}

TEST(EventText, EveryRecordType) {
  const std::u16string hi = u"Hi";
  struct Case {
    Rec r;
    const char* text;
  } cases[] = {
      {rec::CursorPosition(10, 20), "Cursor Position (10,20)"},
      {rec::CursorShape(1, 2, 0, 8, 8, 0), "Cursor Shape"},
      {rec::ScreenImage(5, 6, 100, 50), "Screen Image (5,6) - (100,50)"},
      {rec::ScreenImage(7, 8, 30, 40, 0, 0, 0, 32), "Screen Image Ex (7,8) - (30,40)"},
      {rec::MovieDescription(640, 480), "Movie Description"},
      {rec::Message("Hello"), "Message: \"Hello\""},
      {rec::OutputFrame(640, 480, 1, 2), "Output Frame (1,2) - (640,480)"},
      {rec::EditorInformation(640, 480), "Editor Information"},
      {rec::Bookmark("Chapter one"), "Bookmark: \"Chapter one\""},
      {rec::Text(1, "Hello", 10, 10, 60, 30), "Text: \"Hello\""},
      {rec::RemoveText(1), "Remove Text"},
      {rec::Rectangle(0xFF, 30, 40, 5, 6), "Rectangle (5,6) - (30,40)"},
      {rec::Line(0, 1, 2, 3, 4), "Line (1,2) - (3,4)"},
      {rec::Point(0, 7, 8), "Point (7,8)"},
      {rec::RemovedCursorShape(3, 4, 0, 0, 0, 0), "RemovedCursorShape (3,4)"},
      {rec::AuthorInfo("t", "b", "n"), "Author Info"},
      {rec::TextOut(hi, 10, 10, 0, 0), "TextOut: \"Hi\""},
      {rec::ShiftImage(1, 2, 10, 20, 50, 80), "Shift Image (1,2) - (40,60)"},
      {rec::MouseClick(513, 0, 0), "Left Mouse Down"},
      {rec::MouseClick(516, 0, 0), "Right Mouse Down"},
      {rec::MouseClick(521, 0, 0), "Middle Mouse DblClick"},
      {rec::MouseClick(512, 0, 0), "Mouse Click"},
      {rec::PauseGraphics("p.bmp", "", 0, 0), "Pause Graphics"},
      {rec::Sound("beep.wav", 0, 0), "Sound \"beep.wav\""},
      {rec::ClippingRect(1, 2, 300, 200), "Clipping Rect (1,2) - (300,200)"},
      {rec::KeyPress('a', 0, 0, 'A', 30), "Key Press: 'a', Scan: 30"},
      {rec::KeyPress(0xE9, 0, 0, 0, 18), "Key Press: '\xE9', Scan: 18"},  // the 8-bit form of e acute
      {rec::HideCursor(), "Hide Cursor"},
      {rec::ShowCursor(), "Show Cursor"},
      {rec::Group(3, "g"), "Other (13)"},
      {rec::Raw(99, 48), "Other (99)"},
      {rec::Point(0, -5, -1), "Point (-5,-1)"},
  };
  for (const auto& c : cases) EXPECT_EQ(TextOf(c.r), c.text) << c.r.Type();
}

// Quoted texts are cut to 14 characters and a cut is marked.
TEST(EventText, QuotedTextsAreCutAndMarked) {
  EXPECT_EQ(TextOf(rec::Message("ABCDEFGHIJKLMN")), "Message: \"ABCDEFGHIJKLMN\"");
  EXPECT_EQ(TextOf(rec::Message("ABCDEFGHIJKLMNO")), "Message: \"ABCDEFGHIJKLMN...\"");
  EXPECT_EQ(TextOf(rec::Text(1, "Try it yourself, it is easy", 0, 0, 9, 9)), "Text: \"Try it yoursel...\"");
  EXPECT_EQ(TextOf(rec::Sound("a-long-sound-file-name.wav", 0, 0)), "Sound \"a-long-sound-file-name.wav\"");
  EXPECT_EQ(TextOf(rec::Message("")), "Message: \"\"");
}

// The counts and sizes come from the file: every text is read within its
// field and within the bytes the record really has.
TEST(EventText, TextsStayInsideTheRecord) {
  std::u16string full(300, u'x');
  full.replace(0, 5, u"Start");
  Rec over = rec::TextOut(full, 0, 0, 0, 0);
  over.I32(40, 301);
  EXPECT_EQ(TextOf(over), "TextOut: \"Startxxxxxxxxx...\"");
  Rec negative = rec::TextOut(u"Secret", 0, 0, 0, 0);
  negative.I32(40, -1);
  EXPECT_EQ(TextOf(negative), "TextOut: \"\"");
  Rec huge = rec::TextOut(u"abc", 0, 0, 0, 0);
  huge.I32(40, 0x7FFFFFFF);
  EXPECT_EQ(TextOf(huge).substr(0, 13), "TextOut: \"abc");

  // Records shorter than their type: the text ends where the bytes end.
  Rec shortOut = rec::TextOut(u"abcdef", 0, 0, 0, 0);
  shortOut.I32(40, 300);
  shortOut.bytes.resize(44 + 2 * 3);
  shortOut.SizeField(static_cast<int32_t>(shortOut.bytes.size()));
  EXPECT_EQ(TextOf(shortOut), "TextOut: \"abc\"");
  Rec msg = rec::Message("0123456789");
  msg.bytes.resize(44);  // four characters, no terminator
  EXPECT_EQ(TextOf(msg), "Message: \"0123\"");
  Rec point = rec::Point(0, 7, 8);
  point.bytes.resize(48);  // y is cut off: read as 0
  EXPECT_EQ(TextOf(point), "Point (7,0)");
  Rec bookmark = rec::Bookmark(std::string(200, 'B'));  // fills its field, no terminator
  EXPECT_EQ(TextOf(bookmark), "Bookmark: \"BBBBBBBBBBBBBB...\"");
}

TEST(EventText, TimeFormat) {
  struct {
    int64_t ms;
    const char* text;
  } cases[] = {{0, "0:00.000"}, {999, "0:00.999"}, {65432, "1:05.432"}, {59999, "0:59.999"},
               {60000, "1:00.000"}, {3600000 + 7, "60:00.007"}};
  for (const auto& c : cases) EXPECT_EQ(MkPlayer::ActionTimeText(c.ms), c.text) << c.ms;
}

// Frame 0: a picture (frames begin after it). Frame 1: Rectangle A, Author Info (kept by the movie), Rectangle B,
// Line C, Point D. Frame 2: a cursor shape, Rectangle E, Rectangle F.
MovieBuilder DeletionMovie() {
  MovieBuilder m;
  m.Add(rec::MovieDescription(16, 12));
  m.AddImage(rec::ScreenImage(0, 0), qx::test::Image{16, 12, std::vector<uint32_t>(16 * 12, 0xFF336699u)}, false);
  m.Add(rec::CursorPosition(1, 1));
  m.Add(rec::Rectangle(0x10, 10, 10, 1, 1).Delay(40));
  m.Add(rec::AuthorInfo("title", "by", "notes"));
  m.Add(rec::Rectangle(0x20, 20, 20, 2, 2));
  m.Add(rec::Line(0, 3, 3, 30, 30));
  m.Add(rec::Point(0, 4, 4));
  Rec& cursor = m.AddCursor(1, 1, "", qx::test::MakeBmp(4, 4, 32, std::vector<uint32_t>(16, 0xFF00FF00u)), true);
  cursor.Delay(40);
  m.Add(rec::Rectangle(0x30, 30, 30, 5, 5));
  m.Add(rec::Rectangle(0x40, 40, 40, 6, 6));
  m.Add(rec::Rectangle(0x50, 10, 10, 7, 7).Delay(40));
  return m;
}

std::vector<std::string> FrameTexts(MkPlayer& doc, int frame) {
  std::vector<std::string> out;
  const ZOFRAME_INFO* fi = doc.GetFrame(frame);
  for (int n = 0; fi && n < fi->NumActions(); ++n) out.push_back(doc.GetEventText(frame, n));
  return out;
}

TEST(EventDeletion, KeptRecordsAreNotCountedAndRowsGoLowestFirst) {
  qx::test::MessageCapture boxes;
  const std::string file = qx::test::TestPath("del.qxr");
  ASSERT_TRUE(DeletionMovie().WriteQXR(file));
  MkPlayer doc(nullptr, nullptr);
  ASSERT_TRUE(doc.OpenFile(file, false));
  const std::vector<std::string> frame1 = {"Rectangle (1,1) - (10,10)", "Author Info", "Rectangle (2,2) - (20,20)",
                                           "Line (3,3) - (30,30)", "Point (4,4)"};
  ASSERT_EQ(FrameTexts(doc, 1), frame1);
  const int a = doc.GetActionIndex(1, 0);
  // Selected as the user clicked them: Point D, Author Info, Rectangle B.
  EXPECT_EQ(doc.DeleteEventActions(1, {a + 4, a + 1, a + 2}), 2);
  EXPECT_EQ(FrameTexts(doc, 1),
            (std::vector<std::string>{"Rectangle (1,1) - (10,10)", "Author Info", "Line (3,3) - (30,30)"}));
  EXPECT_TRUE(doc.fModified);

  // A cursor shape stays as a removed shape: the next index is still right.
  const int c = doc.GetActionIndex(2, 0);
  ASSERT_EQ(FrameTexts(doc, 2).size(), 3u);
  EXPECT_EQ(doc.DeleteEventActions(2, {c, c + 2}), 1);
  EXPECT_EQ(FrameTexts(doc, 2), (std::vector<std::string>{"RemovedCursorShape (1,1)", "Rectangle (5,5) - (30,30)"}));

  // The saved movie holds what the list showed.
  ASSERT_TRUE(doc.SaveFile());
  MkPlayer again(nullptr, nullptr);
  ASSERT_TRUE(again.OpenFile(file, false));
  EXPECT_EQ(FrameTexts(again, 1),
            (std::vector<std::string>{"Rectangle (1,1) - (10,10)", "Author Info", "Line (3,3) - (30,30)"}));
  EXPECT_EQ(FrameTexts(again, 2), (std::vector<std::string>{"RemovedCursorShape (1,1)", "Rectangle (5,5) - (30,30)"}));
  EXPECT_TRUE(boxes.Texts().empty());
}

}  // namespace
