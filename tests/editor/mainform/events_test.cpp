// The Event List, the text search, the recorder link, the logging and
// report items, and the movie analysis with its RTF report, headless.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTextEdit>
#include <QTimer>
#include <QWindow>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <csignal>

#include "diagnostics/log.h"
#include "editor/dialogs/soundtracks.h"
#include "editor/mainform/analyse.h"
#include "editor/mainform/analyseform.h"
#include "editor/mainform/eventsform.h"
#include "editor/mainform/mainform.h"
#include "editor/mainform/playerdocument.h"
#include "editor/mainform/textsearchform.h"
#include "engine/format/actions.h"
#include "platform/process/process.h"
#include "platform/winmsg/winmsg.h"
#include "tests/editor/mainform/open_window.h"
#include "tests/editor/mainform/test_movie.h"
#include "tests/support/message_capture.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/when_modal.h"
#include "tests/support/test_env.h"
#include "tests/support/x11/x_server.h"
#include "tests/support/x11/x_windows.h"

namespace qx::editor {
namespace {

using Args = std::vector<std::string>;
using test::MovieBuilder;
using test::Rec;
namespace rec = test::rec;
constexpr int kDeadlineMs = 30000;

test::Image Picture(int w, int h, uint32_t seed) {
  test::Image img{w, h, std::vector<uint32_t>(size_t(w) * h)};
  for (size_t i = 0; i < img.px.size(); ++i) img.px[i] = 0xFF000000u | uint32_t(i * 2654435761u + seed);
  return img;
}

// Frame 0: the picture and the cursor. Frame 1: a rectangle, a text drawn
// by an application, a right click. Frame 2: a key press, the author
// record, a point. Then a pause of three frames, a second text in frame 5
// and a rectangle in frame 6.
MovieBuilder EventsMovie() {
  MovieBuilder m;
  m.Add(rec::MovieDescription(test::kMovieW, test::kMovieH));
  m.AddImage(rec::ScreenImage(0, 0), Picture(test::kMovieW, test::kMovieH, 1), true);
  m.Add(rec::CursorPosition(80, 60));
  m.Add(rec::Rectangle(0x10, 10, 10, 140, 100).Delay(40));
  m.Add(rec::TextOut(u"Hello world", 60, 12, 5, 5));
  m.Add(rec::MouseClick(516, 30, 40));
  m.Add(rec::KeyPress('a', 0, 0, 'A', 30).Delay(40));
  m.Add(rec::AuthorInfo("Title", "Me", "Notes"));
  m.Add(rec::Point(0xFF, 7, 8));
  m.Add(rec::TextOut(u"HELLO again", 60, 12, 5, 5).Delay(120));
  m.Add(rec::Rectangle(0x20, 10, 10, 100, 100).Delay(40));
  return m;
}

class EventsTest : public ::testing::Test {
 protected:
  std::unique_ptr<TMainForm> Open(const MovieBuilder& m, const std::string& name = "movie.qxr") {
    path_ = test::TestPath(name);
    EXPECT_TRUE(m.WriteQXR(path_));
    return test::OpenForEditing(path_);
  }
  static std::vector<std::string> Column(TEventsForm& f, int col) {
    std::vector<std::string> out;
    for (int r = 0; r < f.EventsGrid->rowCount(); ++r) out.push_back(f.EventsGrid->item(r, col)->text().toStdString());
    return out;
  }
  static void Key(QWidget* w, int key) {
    QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
  }
  std::string path_;
  test::MessageCapture boxes_;
};

TEST_F(EventsTest, ListFollowsTheFrame) {
  auto f = Open(EventsMovie());
  ASSERT_GE(f->nTotalFrames, 7);
  QAction* item = f->Item("EventsList1");
  ASSERT_TRUE(item->isEnabled());
  EXPECT_EQ(item->shortcut().toString(), "Ctrl+1");
  f->ShowFrame(1, false);
  item->trigger();
  ASSERT_TRUE(f->EventsForm && f->EventsForm->isVisible());
  EXPECT_TRUE(item->isChecked());
  TEventsForm& e = *f->EventsForm;
  EXPECT_EQ(e.windowTitle(), "Event List");
  EXPECT_EQ(Column(e, 2),
            (std::vector<std::string>{"Rectangle (140,100) - (10,10)", "TextOut: \"Hello world\"", "Right Mouse Down"}));
  EXPECT_EQ(Column(e, 1), (std::vector<std::string>{"0:00.040", "0:00.040", "0:00.040"}));
  const int first = f->Document()->Doc().GetActionIndex(1, 0);
  EXPECT_EQ(Column(e, 0), (std::vector<std::string>{std::to_string(first), std::to_string(first + 1),
                                                    std::to_string(first + 2)}));

  // The main window's frame changes: the list follows.
  f->ShowFrame(2, false);
  EXPECT_EQ(Column(e, 2), (std::vector<std::string>{"Key Press: 'a', Scan: 30", "Author Info", "Point (7,8)"}));
  // A frame inserted for the pause has no records: the list is empty.
  ASSERT_TRUE(f->Document()->GetFrame(3)->IsDummy());
  f->ShowFrame(3, false);
  EXPECT_EQ(e.EventsGrid->rowCount(), 0);

  // Up on the first row goes back past the inserted frames; Down on the
  // last row goes on to the next frame with records.
  f->ShowFrame(5, false);
  EXPECT_EQ(Column(e, 2), std::vector<std::string>{"TextOut: \"HELLO again\""});
  EXPECT_EQ(Column(e, 1), std::vector<std::string>{"0:00.200"});
  e.EventsGrid->setCurrentCell(0, 0);
  Key(e.EventsGrid, Qt::Key_Up);
  EXPECT_EQ(f->nCurrentFrame, 2);
  EXPECT_EQ(e.ShownFrame, 2);
  e.EventsGrid->setCurrentCell(2, 0);
  Key(e.EventsGrid, Qt::Key_Down);
  EXPECT_EQ(f->nCurrentFrame, 5);

  // Closing the window unchecks the item; the item shows it again.
  e.close();
  EXPECT_FALSE(e.isVisible());
  EXPECT_FALSE(item->isChecked());
  f->ShowFrame(1, false);
  item->trigger();
  EXPECT_TRUE(e.isVisible());
  EXPECT_EQ(e.EventsGrid->rowCount(), 3);
}

// Player mode hides the list and edit mode brings it back while its item
// stays checked; a modal box opens above it: meanwhile the list is an
// ordinary window that takes no input, afterwards it is on top again.
TEST_F(EventsTest, ListHidesInPlayerModeAndNeverCoversAModalBox) {
  auto f = Open(EventsMovie());
  ASSERT_GT(f->nTotalFrames, 0);
  QAction* item = f->Item("EventsList1");
  item->trigger();
  ASSERT_TRUE(f->EventsForm && f->EventsForm->isVisible());
  TEventsForm& e = *f->EventsForm;
  f->Item("EditMode1")->trigger();
  ASSERT_EQ(f->Mode, 0);
  EXPECT_FALSE(e.isVisible()) << "the list stays in player mode";
  f->Item("EditMode1")->trigger();
  ASSERT_EQ(f->Mode, 2);
  EXPECT_TRUE(e.isVisible());
  EXPECT_TRUE(item->isChecked());

  ASSERT_TRUE(e.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  bool onTop = true, enabled = true, seen = false;
  test::WhenModal([&](QWidget* box) {
    seen = true;
    onTop = e.windowFlags().testFlag(Qt::WindowStaysOnTopHint) ||
            (e.windowHandle() && e.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
    enabled = e.isEnabled();
    box->close();
  });
  f->SoundTracks()->exec();
  ASSERT_TRUE(seen);
  EXPECT_FALSE(onTop) << "the list stays above the modal box";
  EXPECT_FALSE(enabled);
  ASSERT_TRUE(test::PumpUntil([&] { return e.isEnabled(); }, kDeadlineMs));
  EXPECT_TRUE(e.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(e.isVisible());
}

TEST_F(EventsTest, SelectedRecordsAreDeletedButKeptOnesStay) {
  auto f = Open(EventsMovie());
  f->ShowFrame(2, false);
  f->Item("EventsList1")->trigger();
  TEventsForm& e = *f->EventsForm;
  ASSERT_EQ(e.EventsGrid->rowCount(), 3);
  // Selected from the bottom up: the point, then the key press and the author record.
  e.EventsGrid->selectRow(2);
  e.EventsGrid->setCurrentCell(2, 0, QItemSelectionModel::Select | QItemSelectionModel::Rows);
  e.EventsGrid->setCurrentCell(0, 0, QItemSelectionModel::Select | QItemSelectionModel::Rows);
  e.EventsGrid->setCurrentCell(1, 0, QItemSelectionModel::Select | QItemSelectionModel::Rows);
  ASSERT_EQ(e.EventsGrid->selectionModel()->selectedRows().size(), 3);

  boxes_.Answer(ui::Answer::No);
  e.DeleteAction3->trigger();
  ASSERT_EQ(boxes_.Count(), 1u);
  EXPECT_EQ(boxes_.Boxes()[0].text, "Do you really want to delete action(s)?");
  EXPECT_EQ(boxes_.Boxes()[0].caption, "Delete Action(s)");
  EXPECT_EQ(boxes_.Boxes()[0].icon, ui::Icon::Question);
  EXPECT_EQ(boxes_.Boxes()[0].buttons, ui::Buttons::YesNo);
  EXPECT_EQ(e.EventsGrid->rowCount(), 3);
  EXPECT_FALSE(f->Document()->Doc().fModified);

  boxes_.Answer(ui::Answer::Yes);
  e.DeleteAction3->trigger();
  EXPECT_EQ(Column(e, 2), std::vector<std::string>{"Author Info"});
  EXPECT_EQ(f->nCurrentFrame, 2);
  EXPECT_TRUE(f->Document()->Doc().fModified);
  // The other frames kept their records.
  f->ShowFrame(1, false);
  EXPECT_EQ(e.EventsGrid->rowCount(), 3);
  f->ShowFrame(5, false);
  EXPECT_EQ(Column(e, 2), std::vector<std::string>{"TextOut: \"HELLO again\""});
}

TEST_F(EventsTest, SearchMovesToEachTextAndSaysWhenNoneIsLeft) {
  auto f = Open(EventsMovie());
  f->ShowFrame(0, false);
  std::vector<int> frames;
  test::WhenModal([&](QWidget* w) {
    auto* dlg = qobject_cast<QDialog*>(w);
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(dlg->windowTitle(), "Search for Text");
    auto* edit = dlg->findChild<QLineEdit*>("SearchTextEdit");
    auto* search = dlg->findChild<QPushButton*>("SearchBtn");
    edit->setText("hello");
    search->click();
    frames.push_back(f->nCurrentFrame);
    search->click();  // the dialog stays open for the next place
    frames.push_back(f->nCurrentFrame);
    search->click();
    frames.push_back(f->nCurrentFrame);
    // Return in the edit runs the search.
    f->ShowFrame(0, false);
    edit->setText("AGAIN");
    Key(edit, Qt::Key_Return);
    frames.push_back(f->nCurrentFrame);
    EXPECT_TRUE(dlg->isVisible());
    dlg->findChild<QPushButton*>("CloseBtn")->click();
  });
  f->Item("SearchforText1")->trigger();
  EXPECT_EQ(frames, (std::vector<int>{1, 5, 5, 5}));
  ASSERT_EQ(boxes_.Count(), 1u);
  EXPECT_EQ(boxes_.Boxes()[0].text, "Text not found.");
  EXPECT_EQ(boxes_.Boxes()[0].caption, "Not Found");
  EXPECT_EQ(boxes_.Boxes()[0].icon, ui::Icon::Information);
  EXPECT_EQ(boxes_.Boxes()[0].owner, nullptr);
  EXPECT_FALSE(f->FindNextText("not in the movie"));
  EXPECT_EQ(f->nCurrentFrame, 5);
}

TEST_F(EventsTest, LoggingSwitchAndProblemReport) {
  auto f = Open(EventsMovie());
  QAction* logging = f->Item("EnableJournix1");
  ASSERT_TRUE(logging->isEnabled());
  const bool before = logging->isChecked();
  logging->trigger();
  EXPECT_NE(logging->isChecked(), before);
  EXPECT_EQ(IsLoggingEnabled(), !before);  // stored for the next start
  logging->trigger();
  EXPECT_EQ(logging->isChecked(), before);
  EXPECT_EQ(IsLoggingEnabled(), before);
  ASSERT_EQ(boxes_.Count(), 2u);
  EXPECT_EQ(boxes_.Boxes()[0].text, "This change will only take effect when you restart the application.");
  EXPECT_EQ(boxes_.Boxes()[0].caption, "Enable Journix");
  EXPECT_EQ(boxes_.Boxes()[0].icon, ui::Icon::Warning);

  // No logging server is installed here: the wizard cannot start.
  f->Item("ReportProblem1")->trigger();
  ASSERT_EQ(boxes_.Count(), 3u);
  EXPECT_EQ(boxes_.Boxes()[2].text, "Unable to send a report");
  EXPECT_EQ(boxes_.Boxes()[2].caption, "Report Problem");
  EXPECT_EQ(boxes_.Boxes()[2].icon, ui::Icon::Error);
}

// ------------------------------------------------------------ recorder link

class RecorderLinkTest : public EventsTest {
 protected:
  // A stand-in recorder window from the program at `exe`; its pid.
  pid_t StartStandIn(const std::string& exe, int reply, const std::string& log) {
    process::StartOptions o;
    o.extraEnv = {"QX_STANDIN_REPLY=" + std::to_string(reply), "QX_STANDIN_LOG=" + log};
    const size_t before = winmsg::EnumWindows({}, "Quellix Recorder Options").size();
    const pid_t pid = process::Start({exe}, o);
    EXPECT_GT(pid, 0);
    EXPECT_TRUE(test::PumpUntil(
        [&] { return winmsg::EnumWindows({}, "Quellix Recorder Options").size() > before; }, kDeadlineMs));
    started_.push_back(pid);
    return pid;
  }
  void TearDown() override {
    for (const winmsg::WindowRef& w : winmsg::EnumWindows({}, "Quellix Recorder Options"))
      (void)winmsg::PostMessage(w, winmsg::WM_CLOSE, 0, 0);  // one gone already is waited for below
    for (pid_t p : started_) EXPECT_TRUE(process::Wait(p, kDeadlineMs).has_value());
  }
  static std::string Copy(const std::string& name) {
    const std::string to = test::TestPath(name);
    std::filesystem::copy_file(QX_STANDIN_EXE, to);
    std::filesystem::permissions(to, std::filesystem::perms::owner_all);
    return to;
  }
  static std::string Lines(const std::string& file) {
    std::string s = test::ReadFile(file);
    return s;
  }
  std::vector<pid_t> started_;
};

TEST_F(RecorderLinkTest, TalksOnlyToTheRecorderAndStartsItWhenNoneRuns) {
  auto f = Open(EventsMovie());
  const std::string args = test::TestPath("args.txt");
  setenv("QX_STANDIN_ARGS", args.c_str(), 1);  // the started stand-in writes its arguments here
  f->RecorderPath = QX_STANDIN_EXE;

  // Idle recorder (reply 0): "Record Movie" reaches it and nothing is shown.
  const std::string idleLog = test::TestPath("idle.log");
  StartStandIn(QX_STANDIN_EXE, 0, idleLog);
  f->Item("RecordMovie1")->trigger();
  EXPECT_EQ(Lines(idleLog), "1031\n");
  f->Item("SetRecordingOptions1")->trigger();
  EXPECT_EQ(Lines(idleLog), "1031\n1030\n");
  EXPECT_EQ(boxes_.Count(), 0u);
  TearDown();
  started_.clear();

  // Recording (reply 1): the warning.
  const std::string busyLog = test::TestPath("busy.log");
  StartStandIn(QX_STANDIN_EXE, 1, busyLog);
  f->Item("SetRecordingOptions1")->trigger();
  EXPECT_EQ(Lines(busyLog), "1030\n");
  ASSERT_EQ(boxes_.Count(), 1u);
  EXPECT_EQ(boxes_.Boxes()[0].text, "Recorder is active. Please, stop it first.");
  EXPECT_EQ(boxes_.Boxes()[0].caption, "Quellix Recorder");
  EXPECT_EQ(boxes_.Boxes()[0].icon, ui::Icon::Warning);
  TearDown();
  started_.clear();

  // A window with the recorder's title from another program is not talked
  // to: no recorder runs, so the configured one is started with the switch.
  const std::string otherLog = test::TestPath("other.log");
  StartStandIn(Copy("other-program"), 0, otherLog);
  f->Item("SetRecordingOptions1")->trigger();
  EXPECT_TRUE(test::PumpUntil([&] { return Lines(args) == "-o\n"; }, kDeadlineMs)) << Lines(args);
  f->Item("RecordMovie1")->trigger();
  EXPECT_TRUE(test::PumpUntil([&] { return Lines(args) == "-o\n-r\n"; }, kDeadlineMs)) << Lines(args);
  EXPECT_EQ(Lines(otherLog), "");
  EXPECT_EQ(boxes_.Count(), 1u);

  // A recorder installed under another name is known by the configured path.
  f->RecorderPath = Copy("MyRecorder");
  const std::string renamedLog = test::TestPath("renamed.log");
  StartStandIn(f->RecorderPath, 0, renamedLog);
  f->Item("RecordMovie1")->trigger();
  EXPECT_EQ(Lines(renamedLog), "1031\n");
  EXPECT_EQ(Lines(otherLog), "");
  TearDown();
  started_.clear();

  // No recorder and no path, or a path that is not absolute: nothing happens.
  for (const char* path : {"", "quellix-recorder-standin"}) {
    f->RecorderPath = path;
    f->Item("SetRecordingOptions1")->trigger();
  }
  f->RecorderPath = test::TestPath("missing/recorder");
  f->Item("RecordMovie1")->trigger();
  EXPECT_EQ(boxes_.Count(), 1u);
  EXPECT_EQ(Lines(args), "-o\n-r\n");

  // A recorder that another user could change, also through a link, is not
  // started; the user's own one still is, and only it.
  const std::string open = test::TestPath("open");
  std::filesystem::create_directories(open);
  std::filesystem::permissions(open, std::filesystem::perms::all);
  const std::string planted = open + "/quellix-recorder";
  std::filesystem::copy_file(QX_STANDIN_EXE, planted);
  std::filesystem::permissions(planted, std::filesystem::perms::owner_all);
  std::filesystem::create_symlink(planted, test::TestPath("recorder-link"));
  for (const std::string& path : {planted, test::TestPath("recorder-link")}) {
    f->RecorderPath = path;
    f->Item("RecordMovie1")->trigger();
  }
  f->RecorderPath = QX_STANDIN_EXE;
  f->Item("SetRecordingOptions1")->trigger();
  EXPECT_TRUE(test::PumpUntil([&] { return Lines(args) == "-o\n-r\n-o\n"; }, kDeadlineMs)) << Lines(args);
  EXPECT_EQ(boxes_.Count(), 1u);
  unsetenv("QX_STANDIN_ARGS");
}

// A recorder that is not recording comes to the front of the screen.
TEST_F(RecorderLinkTest, IdleRecorderComesToTheFront) {
  if (!test::HaveProgram("Xvfb")) GTEST_SKIP() << "Xvfb is installed by scripts/install-deps.sh";
  test::XServer x({.width = 800, .height = 600, .setDisplay = true});
  ASSERT_TRUE(x.Ok()) << x.Error();
  const std::string display = x.Display();
  setenv("QX_STANDIN_X11", "1", 1);

  auto f = Open(EventsMovie());
  f->RecorderPath = QX_STANDIN_EXE;
  const pid_t standIn = StartStandIn(QX_STANDIN_EXE, 0, test::TestPath("front.log"));
  // The top-level window at the top of the stacking order, and whose it is.
  auto topPid = [&]() -> long {
    const auto top = test::FindWindows(display, {.onlyVisible = true, .maxDepth = 1});
    return top.empty() ? 0 : top.back().pid;
  };
  EXPECT_TRUE(test::PumpUntil([&] { return topPid() == standIn; }, kDeadlineMs));
  // Another program's window covers it (one with the same title, ignored by the link).
  const pid_t cover = StartStandIn(Copy("other-program"), 0, test::TestPath("cover.log"));
  EXPECT_TRUE(test::PumpUntil([&] { return topPid() == cover; }, kDeadlineMs));
  f->Item("RecordMovie1")->trigger();
  EXPECT_EQ(test::ReadFile(test::TestPath("front.log")), "1031\n");
  EXPECT_TRUE(test::PumpUntil([&] { return topPid() == standIn; }, kDeadlineMs));
  EXPECT_EQ(boxes_.Count(), 0u);

  EXPECT_EQ(test::ReadFile(test::TestPath("cover.log")), "");
  f.reset();
  TearDown();
  started_.clear();
  x.Stop();
  unsetenv("QX_STANDIN_X11");
}

// ------------------------------------------------------------ analysis

TEST(AnalysisFormats, NumbersAsTheReportWritesThem) {
  struct {
    int64_t n;
    const char* text;
  } sizes[] = {{0, "0 bytes"},          {1023, "1023 bytes"},         {1024, "1 KBytes"},
               {1536, "1.5 KBytes"},    {1025, "1.01 KBytes"},        {1048575, "1024 KBytes"},
               {1048576, "1 MBytes"},   {1572864, "1.5 MBytes"},      {1073741823, "1024 MBytes"},
               {1073741824, ""},        {int64_t{5} << 32, ""}};
  for (const auto& c : sizes) EXPECT_EQ(FormatByteSize(c.n), c.text) << c.n;
  EXPECT_EQ(FormatPercent(100.0 / 3), "33.34%");
  EXPECT_EQ(FormatPercent(100.0), "100%");
  EXPECT_EQ(FormatPercent(PercentOf(1, 3) * 3), "100%");
  EXPECT_EQ(FormatPercent(12.5), "12.5%");
  EXPECT_EQ(FormatPercent(PercentOf(7, 0)), "0%");  // a zero total
  struct {
    int64_t n;
    const char* text;
  } counts[] = {{0, "0"}, {999, "999"}, {1000, "1'000"}, {1234567, "1234'567"}, {4294967296, "4294967'296"}};
  for (const auto& c : counts) EXPECT_EQ(FormatThousands(c.n), c.text) << c.n;

  std::string t = "<!A!> and <!A!>, <!B!>";
  ReplacePlaceholder(t, "<!A!>", "C:\\dir\\{x}", true);
  ReplacePlaceholder(t, "<!B!>", "<!B!>\\par", false);  // a value holding its own placeholder
  EXPECT_EQ(t, "C:\\\\dir\\\\\\{x\\} and C:\\\\dir\\\\\\{x\\}, <!B!>\\par");
}

// Counters are 64-bit: image data of several GB adds up.
TEST(AnalysisFormats, CountersHoldAFourGigabyteMovie) {
  MovieAnalysis a;
  for (int i = 0; i < 3; ++i) {
    Rec r = rec::ScreenImage(0, 0, 10, 10, 0, 0, 0xFFFFFFFFu);
    a.Add(engine::ActionRecord::FromBytes({reinterpret_cast<const uint8_t*>(r.bytes.data()), r.bytes.size()}), 0);
  }
  a.dataSize = int64_t{3} * 0xFFFFFFFFu;
  a.version = 0x30002;
  a.Finish();
  EXPECT_EQ(a.rasterBinary, int64_t{3} * 0xFFFFFFFFu);
  EXPECT_EQ(a.raster.count, 3);
  EXPECT_EQ(a.objects, 3);
  EXPECT_EQ(a.movieSize, a.dataSize + a.actionListSize);
  const std::string filled = a.Fill("<!RASTER_BINPER!>|<!VECTOR_PERCENT!>|<!VECTOR_AVERAGE!>|<!SOUND_BINPER!>");
  EXPECT_EQ(filled, "100%|0%|0 bytes|0%");
}

struct Expected {
  std::map<std::string, std::pair<int64_t, int64_t>> cat;  // count, bytes
  int64_t actionList = 0, rasterBin = 0, soundBin = 0, objects = 0;
};

// What the builder wrote, counted from its own records.
Expected CountBuilder(MovieBuilder& m) {
  Expected e;
  auto u32 = [](const Rec& r, size_t off) { return int64_t{r.GetU32(off)}; };
  for (const Rec& r : m.Records()) {
    const int64_t size = static_cast<int64_t>(r.bytes.size());
    ++e.objects;
    e.actionList += size;
    const int t = r.Type();
    auto add = [&](const char* c, int64_t bytes) {
      e.cat[c].first += 1;
      e.cat[c].second += bytes;
    };
    if (t == 15 || t == 16 || t == 17 || t == 22) add("vector", size);
    else if (t == 2) { add("raster", u32(r, 52) + u32(r, 56)); e.rasterBin += u32(r, 52) + u32(r, 56); }
    else if (t == 3) { add("raster", u32(r, 56)); e.rasterBin += u32(r, 56); }
    else if (t == 29 || t == 23 || t == 30 || t == 31 || t == 1) add("user", size);
    else if (t == 21) add("text", size);
    else if (t == 26) { add("sound", size + u32(r, 584)); e.soundBin += u32(r, 584); }
    else if (t == 24 || t == 25) e.actionList += u32(r, 40);
    else if (t != 4) add("system", size);
  }
  return e;
}

// A movie of `frames` frames with every kind of record.
MovieBuilder AnalysisMovie(int frames) {
  MovieBuilder m;
  m.Add(rec::MovieDescription(test::kMovieW, test::kMovieH));
  m.AddImage(rec::ScreenImage(0, 0), Picture(test::kMovieW, test::kMovieH, 1), true);
  m.AddCursor(1, 1, "", test::MakeBmp(4, 4, 32, std::vector<uint32_t>(16, 0xFF00FF00u)), true);
  m.Add(rec::CursorPosition(5, 5));
  m.Add(rec::AuthorInfo("Title", "Me", "Notes"));
  for (int i = 1; i < frames; ++i) {
    m.Add(rec::Rectangle(uint32_t(i), 10, 10, i % 100, 3).Delay(40));
    if (i % 50 == 0) m.AddImage(rec::ScreenImage(i % 100, 10), Picture(40, 30, uint32_t(i)), i % 100 == 0);
    if (i % 7 == 0) m.Add(rec::Line(0, 1, 2, 3, 4));
    if (i % 11 == 0) m.Add(rec::KeyPress('k', 0, 0, 'K', 37));
    if (i % 13 == 0) m.Add(rec::MouseClick(513, 9, 9));
    if (i % 17 == 0) m.Add(rec::TextOut(u"Some text", 40, 12, 1, 1));
    if (i % 19 == 0) m.Add(rec::ShiftImage(0, 1, 0, 0, 20, 20));
    if (i == 30) m.Add(rec::HideCursor());
    if (i == 31) m.Add(rec::ShowCursor());
    if (i == 40) m.Add(rec::Bookmark("Marker"));
  }
  return m;
}

TEST_F(EventsTest, AnalysisCountsWhatTheMovieHolds) {
  MovieBuilder m = AnalysisMovie(120);
  auto f = Open(m);
  MkPlayer& doc = f->Document()->Doc();
  MovieAnalysis a;
  ASSERT_TRUE(a.Run(doc));
  const Expected e = CountBuilder(m);
  ASSERT_EQ(doc.Player->GetMovie()->Count(), e.objects) << "the movie holds what the builder wrote";
  EXPECT_EQ(a.objects, e.objects);
  EXPECT_EQ(a.actionListSize, e.actionList);
  const std::pair<const char*, const AnalysisCategory*> cats[] = {{"vector", &a.vector}, {"user", &a.user},
                                                                  {"text", &a.text},     {"system", &a.system},
                                                                  {"raster", &a.raster}, {"sound", &a.sound}};
  for (const auto& [name, c] : cats) {
    const auto it = e.cat.find(name);
    const std::pair<int64_t, int64_t> want = it == e.cat.end() ? std::pair<int64_t, int64_t>{0, 0} : it->second;
    EXPECT_EQ(c->count, want.first) << name;
    EXPECT_EQ(c->bytes, want.second) << name;
  }
  EXPECT_EQ(a.rasterBinary, e.rasterBin);
  EXPECT_EQ(a.version, 0x30002u);
  EXPECT_EQ(a.dataSize, static_cast<int64_t>(std::filesystem::file_size(doc.GetDataFileName())));
  EXPECT_EQ(a.compressedSize, static_cast<int64_t>(std::filesystem::file_size(path_)));
  EXPECT_EQ(a.movieSize, a.dataSize + a.actionListSize);
  EXPECT_EQ(a.images, 3);  // the full picture and the two 40 x 30 ones (frames 50 and 100)
  EXPECT_NE(a.imageRows.find("2. \\cell 40x30 \\cell"), std::string::npos) << a.imageRows;
  EXPECT_NE(a.imageRows.find("RLE compressed \\cell Frame 100 \\cell \\row"), std::string::npos) << a.imageRows;
  EXPECT_NE(a.imageRows.find("Frame 50 \\cell \\row"), std::string::npos);
}

// The saved report is a real RTF document: a word processor reads the
// figures and the bar graphs (one per 500 frames) from it.
TEST_F(EventsTest, SavedReportOpensInAWordProcessor) {
  if (!test::HaveProgram("soffice") || !test::HaveProgram("pdftotext"))
    GTEST_SKIP() << "LibreOffice and poppler-utils are installed by scripts/install-deps.sh";
  MovieBuilder m = AnalysisMovie(1200);
  auto f = Open(m, "report movie.qxr");
  ASSERT_EQ(f->nTotalFrames, 1200);
  MkPlayer& doc = f->Document()->Doc();
  MovieAnalysis a;
  ASSERT_TRUE(a.Run(doc));

  const std::string rtfFile = test::TestPath("report.rtf");
  test::WhenModal([&](QWidget* w) {
    auto* form = dynamic_cast<TAnalyseForm*>(w);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->windowTitle(), "Analyse Movie");
    const QString shown = form->reAnalysis->toPlainText();
    EXPECT_TRUE(shown.contains("Movie \u2018" + QString::fromStdString(path_) + "\u2019 analysis")) << shown.left(300).toStdString();
    EXPECT_TRUE(shown.contains(QString::fromStdString(FormatThousands(a.objects))));
    boxes_.AnswerFile(rtfFile);
    form->Button1->click();
    form->btnClose->click();
  });
  f->Item("AnalyseMovie1")->trigger();
  ASSERT_EQ(boxes_.FileDialogs().size(), 1u);
  EXPECT_EQ(boxes_.FileDialogs()[0].fileName, "UnnamedAnalise.RTF");
  EXPECT_EQ(boxes_.FileDialogs()[0].filter, "RichText files|*.rtf");
  ASSERT_TRUE(std::filesystem::exists(rtfFile));

  const std::string dir = test::TestDir();
  const std::string cmd = "HOME='" + dir + "' soffice --headless --norestore -env:UserInstallation=file://" + dir +
                          "/lo-profile --convert-to pdf --outdir '" + dir + "' '" + rtfFile + "'";
  std::string out;
  ASSERT_EQ(test::RunCapture(cmd, &out), 0) << out;
  const std::string pdf = test::TestPath("report.pdf");
  ASSERT_TRUE(std::filesystem::exists(pdf)) << out;
  std::string text;
  ASSERT_EQ(test::RunCapture("pdftotext -layout '" + pdf + "' -", &text), 0);
  EXPECT_NE(text.find("report movie.qxr"), std::string::npos) << text;
  EXPECT_NE(text.find("File version: 3.2"), std::string::npos) << text;
  for (const std::string& figure :
       {FormatThousands(a.objects), FormatByteSize(a.movieSize), FormatByteSize(a.actionListSize),
        FormatThousands(a.vector.count), FormatByteSize(a.vector.bytes), FormatThousands(a.user.count),
        FormatThousands(a.text.count), FormatByteSize(a.rasterBinary), std::string("40x30"),
        std::string("RLE compressed"), std::string("Frame 1000")})
    EXPECT_NE(text.find(figure), std::string::npos) << figure << "\n" << text;
  std::string images;
  ASSERT_EQ(test::RunCapture("pdfimages -list '" + pdf + "'", &images), 0);
  int pictures = 0;
  std::istringstream lines(images);
  for (std::string line; std::getline(lines, line);)
    if (line.find("image") != std::string::npos) ++pictures;
  EXPECT_EQ(pictures, 3) << images;
}

// File > Close: the list empties and offers nothing of the movie that went.
TEST_F(EventsTest, CloseEmptiesTheListAndItsCommands) {
  auto f = Open(EventsMovie());
  f->ShowFrame(1, false);
  f->Item("EventsList1")->trigger();
  TEventsForm& e = *f->EventsForm;
  ASSERT_EQ(e.EventsGrid->rowCount(), 3);
  e.EventsGrid->selectRow(0);
  ASSERT_TRUE(e.SplitFrame3->isEnabled());
  ASSERT_TRUE(e.DeleteAction3->isEnabled());
  f->Item("Close1")->trigger();
  ASSERT_FALSE(f->Document()->IsOpen());
  EXPECT_EQ(e.EventsGrid->rowCount(), 0);
  EXPECT_FALSE(e.isVisible());
  EXPECT_FALSE(e.SplitFrame3->isEnabled());
  EXPECT_FALSE(e.DeleteAction3->isEnabled());
  // Its commands do nothing now, even when run.
  e.DeleteAction3Click();
  e.SplitFrame3Click();
  EXPECT_EQ(boxes_.Count(), 0u);
  // The next movie brings the list back, still checked.
  EXPECT_TRUE(f->Item("EventsList1")->isChecked());
  f->OpenFileName = path_;
  f->Open1Click();
  ASSERT_GT(f->nTotalFrames, 0);
  EXPECT_TRUE(e.isVisible());
  f->ShowFrame(1, false);
  EXPECT_EQ(e.EventsGrid->rowCount(), 3);
}

// "Highlight Selected Events" is a check switching the 500 ms timer; a
// selection with an area starts it only while checked; the prompt of the
// picture being composed is painted at once and then emptied.
TEST_F(EventsTest, HighlightSwitchesTheActionRectTimer) {
  auto f = Open(EventsMovie());
  QAction* mark = f->Item("MarkEvents1");
  ASSERT_TRUE(mark->isEnabled());
  EXPECT_EQ(mark->text(), "Highlight Selected Events");
  EXPECT_EQ(mark->shortcut().toString(), "Ctrl+E");
  EXPECT_TRUE(mark->isCheckable());
  EXPECT_EQ(f->ActionRectTimer->interval(), 500);
  EXPECT_FALSE(f->ActionRectTimer->isActive());
  mark->trigger();
  EXPECT_TRUE(mark->isChecked());
  EXPECT_TRUE(f->ActionRectTimer->isActive());
  mark->trigger();
  EXPECT_FALSE(mark->isChecked());
  EXPECT_FALSE(f->ActionRectTimer->isActive());

  // What status panel 0 shows whenever it is painted.
  struct Painted : QObject {
    std::vector<std::string> texts;
    bool eventFilter(QObject* o, QEvent* ev) override {
      if (ev->type() == QEvent::Paint) texts.push_back(static_cast<QLabel*>(o)->text().toStdString());
      return false;
    }
  } painted;
  QLabel* panel0 = f->StatusPanels[0];
  panel0->installEventFilter(&painted);

  f->ShowFrame(1, false);
  f->Item("EventsList1")->trigger();
  TEventsForm& e = *f->EventsForm;
  ASSERT_EQ(e.EventsGrid->rowCount(), 3);
  e.EventsGrid->selectRow(0);  // the rectangle: it has an area
  EXPECT_FALSE(f->ActionRectTimer->isActive()) << "not checked: no timer";
  ASSERT_FALSE(painted.texts.empty());
  EXPECT_EQ(painted.texts.back(), "Calculating image... (create cache for improved perfomance)");
  EXPECT_EQ(panel0->text(), "");
  mark->trigger();
  e.EventsGrid->selectRow(1);
  e.EventsGrid->selectRow(0);
  EXPECT_TRUE(f->ActionRectTimer->isActive());
  // Another frame's list starts without a selection: the timer stops.
  f->ShowFrame(2, false);
  EXPECT_FALSE(f->ActionRectTimer->isActive());
  // With the cache built the prompt is the short one.
  f->fCacheBuilt = true;
  e.EventsGrid->selectRow(0);
  EXPECT_EQ(painted.texts.back(), "Calculating image...");
  e.close();
  EXPECT_FALSE(f->ActionRectTimer->isActive());
  panel0->removeEventFilter(&painted);
}

// Analyse Movie on a changed movie asks its own question; No keeps the
// changes unsaved, so the close still asks for them.
TEST_F(EventsTest, AnalyseAnsweredNoKeepsTheMovieModified) {
  auto f = Open(EventsMovie());
  MkPlayer& doc = f->Document()->Doc();
  doc.fModified = true;
  boxes_.Answer(ui::Answer::No);
  test::WhenModal<QDialog>([](QDialog* d) { d->reject(); });
  f->Item("AnalyseMovie1")->trigger();
  ASSERT_EQ(boxes_.Count(), 1u);
  const ui::MessageBoxRequest q = boxes_.Boxes()[0];
  EXPECT_EQ(q.text,
            "The movie was modified.\r\nYou should save all changes in order to make the correct analysis.\r\nSave movie?");
  EXPECT_EQ(q.caption, "Warning");
  EXPECT_EQ(q.buttons, ui::Buttons::YesNo);
  EXPECT_EQ(q.icon, ui::Icon::Question);
  EXPECT_EQ(q.owner, static_cast<void*>(static_cast<QWidget*>(f.get())));
  EXPECT_TRUE(doc.fModified);
  // The close asks about the changes (and Cancel keeps the window).
  boxes_.Answer(ui::Answer::Cancel);
  EXPECT_FALSE(f->close());
  ASSERT_EQ(boxes_.Count(), 2u);
  EXPECT_EQ(boxes_.Boxes()[1].text, "Do you want to save your changes?");
  EXPECT_TRUE(doc.fModified);
  doc.fModified = false;
}

}  // namespace
}  // namespace qx::editor
