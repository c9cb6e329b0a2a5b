// The recorder's tray menu beyond its fixed items: the recent movies and
// their submenus by mode, the player and bug reporter started with their
// arguments, Save As, Delete, the send-report pattern and the weekly update
// check on a fake wall clock. Runs in recorder_app_tests (offscreen Qt).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include "diagnostics/journix_client.h"
#include "diagnostics/log.h"
#include "diagnostics/update/wizard/updatecheck.h"
#include "diagnostics/update/wizard/updaterform.h"
#include "platform/common/paths.h"
#include "platform/registry/registry.h"
#include "platform/timer/wallclock.h"
#include "platform/ui/ui.h"
#include "recorder/app/mainform.h"
#include "recorder/app/options.h"
#include "recorder/report/sendreport_form.h"
#include "tests/recorder/recorder_fixture.h"
#include "tests/recorder/recording_driver.h"
#include "tests/support/message_capture.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/recorder/quiet_recorder.h"
#include "tests/support/test_env.h"

namespace qx::recorder {
namespace {

using test::ReadFile;
using test::TestPath;
using test::WriteFile;

bool Exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// A stand-in program that writes its arguments (one per line) and its
// working folder to <its path>.args once it has them all.
void WriteRecordingProgram(const std::string& path) {
  ASSERT_TRUE(WriteFile(path,
                        "#!/bin/sh\n"
                        "out=\"$0.args\"\n"
                        "{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$out.tmp\"\n"
                        "mv \"$out.tmp\" \"$out\"\n"));
  ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
}

// The arguments a stand-in got (after its working folder), waited for.
std::vector<std::string> ArgsOf(const std::string& program, std::string* dir = nullptr) {
  const std::string out = program + ".args";
  if (!test::PumpUntil([&] { return Exists(out); })) return {"<not started>"};
  std::vector<std::string> lines;
  std::string line;
  for (char c : ReadFile(out)) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  std::filesystem::remove(out);
  if (lines.empty()) return {};
  if (dir) *dir = lines[0];
  return {lines.begin() + 1, lines.end()};
}

// The visible items of a menu: texts, "|" for separators.
std::vector<std::string> Items(QMenu* m) {
  std::vector<std::string> out;
  for (QAction* a : m->actions()) {
    if (!a->isVisible()) continue;
    out.push_back(a->isSeparator() ? "|" : a->text().toStdString());
  }
  return out;
}

QMenu* MovieMenu(TMainForm& f, const std::string& caption) {
  for (QAction* a : f.TrayMenu()->actions())
    if (a->menu() && a->text().toStdString() == caption && a->data().toInt() != 0) return a->menu();
  return nullptr;
}

class TrayMenu : public test::QuietRecorder {
 protected:
  void SetUp() override {
    QuietRecorder::SetUp();
    std::filesystem::create_directories(TestPath("movies"));
    std::filesystem::create_directories(TestPath("prog"));
  }
  std::string Movie(const std::string& name, const std::string& bytes = "movie bytes") {
    const std::string p = TestPath("movies/" + name);
    EXPECT_TRUE(WriteFile(p, bytes));
    return p;
  }
};

// The menu by mode and by what lies beside the program.
TEST_F(TrayMenu, RecentMoviesAndTheirSubmenus) {
  const std::string a = Movie("a.qxr"), b = Movie("b & c.qxr"), gone = TestPath("movies/gone.qxr");
  Movie("a.swf", "flash");
  const std::vector<std::string> fixedStandard = {
      "Clear List...", "Delete All...", "|", "Record...", "Record New (Untitled.qxr)", "Options...", "Play...",
      "|", "Pause", "Add Bookmark...", "Stop", "|", "Problem Reporting", "|", "Help...", "|",
      "Check for updates...", "|", "About...", "Exit"};
  const std::vector<std::string> fullSubmenu = {
      "Play", "Edit", "|", "Play Flash", "Convert To Flash...", "Convert To AVI...", "|", "Re-record",
      "Remove from menu...", "Save As...", "Delete...", "|", "Explore..."};
  struct Case {
    const char* what;
    const char* mode;
    std::vector<std::string> files;
    const char* besideProgram;  // a program file put in the program's folder, or ""
    std::vector<std::string> top;
    bool edit;
  } cases[] = {
      {"player present", "standard", {a, gone, b}, "quellix-player", {"a.qxr", "b && c.qxr", "|"}, true},
      {"recorder's old name present", "standard", {a, b}, "quellix-recorder", {"a.qxr", "b && c.qxr", "|"}, true},
      {"neither", "standard", {a, b}, "", {"a.qxr", "b && c.qxr", "|"}, false},
      {"empty list", "standard", {}, "", {}, false},
      {"all vanished", "standard", {gone}, "", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setenv("QX_RECORDER_MODE", c.mode, 1);
    std::filesystem::remove_all(TestPath("prog"));
    std::filesystem::create_directories(TestPath("prog"));
    if (*c.besideProgram) WriteRecordingProgram(TestPath(std::string("prog/") + c.besideProgram));
    TMainForm f;
    f.ProgramFolder = TestPath("prog");
    f.FFiles = c.files;
    for (int opening = 0; opening < 2; ++opening) {  // built again, not twice
      f.mSystrayPopup();
      std::vector<std::string> expected = c.top;
      if (c.top.empty()) {
        // No movies: no separator, "Clear List..." and "Delete All..." hidden.
        expected.assign(fixedStandard.begin() + 2, fixedStandard.end());
      } else {
        expected.insert(expected.end(), fixedStandard.begin(), fixedStandard.end());
      }
      EXPECT_EQ(Items(f.TrayMenu()), expected);
    }
    EXPECT_TRUE(std::find(f.FFiles.begin(), f.FFiles.end(), gone) == f.FFiles.end());
    if (c.top.empty()) continue;
    QMenu* first = MovieMenu(f, "a.qxr");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->menuAction()->toolTip().toStdString(), a);
    std::vector<std::string> sub = fullSubmenu;
    if (!c.edit) sub.erase(sub.begin() + 1);
    EXPECT_EQ(Items(first), sub);
    // No Flash file beside the second movie: no "Play Flash".
    std::vector<std::string> second = sub;
    second.erase(std::find(second.begin(), second.end(), "Play Flash"));
    ASSERT_NE(MovieMenu(f, "b && c.qxr"), nullptr);
    EXPECT_EQ(Items(MovieMenu(f, "b && c.qxr")), second);
  }

  // Support mode: no movie items even with a list; "Send Report..." shown.
  setenv("QX_RECORDER_MODE", "support", 1);
  TMainForm f;
  f.FFiles = {a, b};
  f.mSystrayPopup();
  EXPECT_EQ(Items(f.TrayMenu()),
            (std::vector<std::string>{"|", "Send Report...", "Record...", "Options...", "|", "Pause", "Stop", "|",
                                      "|", "Help...", "|", "Check for updates...", "|", "About...", "Exit"}));
}

// The player gets its switch and the movie as two arguments, whatever the
// name holds; the bug reporter gets "-n", "-a" and the movie and runs in its
// own folder.
TEST_F(TrayMenu, PlayerAndReporterArguments) {
  const std::string movie = Movie("we \"said\" it's $HOME; ok.qxr");
  WriteRecordingProgram(TestPath("prog/quellix-player"));
  const std::string reporter = TestPath("reporter dir/zobr");
  std::filesystem::create_directories(TestPath("reporter dir"));
  WriteRecordingProgram(reporter);
  {
    reg::Key k;
    ASSERT_EQ(reg::Key::Open(reg::Hive::LocalMachine, "Software\\Corvane\\Zo Bug Reporter", k, true), reg::Status::Ok);
    ASSERT_EQ(k.SetString("Installation Path", reporter), reg::Status::Ok);
  }
  TMainForm f;
  f.ProgramFolder = TestPath("prog");
  f.FFiles = {movie};
  const std::string player = TestPath("prog/quellix-player");
  struct Case {
    void (TMainForm::*click)(int);
    std::vector<std::string> args;
  } cases[] = {
      {&TMainForm::OnPlayClick, {movie}},
      {&TMainForm::OnEditClick, {"/e", movie}},
      {&TMainForm::OnConvertToFlashClick, {"/f", movie}},
      {&TMainForm::OnConvertToAVIClick, {"/v", movie}},
  };
  for (const Case& c : cases) {
    (f.*c.click)(1);
    EXPECT_EQ(ArgsOf(player), c.args);
  }
  // Tag 0 is a fixed item: nothing starts.
  f.OnEditClick(0);
  f.OnPlayClick(0);

  // "Play..." with a movie: played; the Edit item is offered.
  {
    test::MessageCapture boxes;
    boxes.AnswerFile(movie);
    f.miPlayClick();
    EXPECT_EQ(ArgsOf(player), std::vector<std::string>{movie});
  }

  f.mSystrayPopup();
  QMenu* sub = MovieMenu(f, "we \"said\" it's $HOME; ok.qxr");
  ASSERT_NE(sub, nullptr);
  QAction* attach = nullptr;
  for (QAction* a : sub->actions())
    if (a->text() == "Attach to new bug report...") attach = a;
  ASSERT_NE(attach, nullptr);
  attach->trigger();
  std::string dir;
  EXPECT_EQ(ArgsOf(reporter, &dir), (std::vector<std::string>{"-n", "-a", movie}));
  EXPECT_EQ(dir, TestPath("reporter dir"));

  // A reporter that cannot be started, or that another user could have
  // changed, is not offered, and a click from an older menu says so and
  // starts nothing.
  const std::string open = TestPath("open");
  std::filesystem::create_directories(open);
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  const std::string planted = open + "/reporter";
  WriteRecordingProgram(planted);
  std::filesystem::create_symlink(planted, TestPath("reporter-link"));
  for (const std::string& path : {TestPath("reporter dir/missing"), planted, TestPath("reporter-link")}) {
    SCOPED_TRACE(path);
    test::MessageCapture boxes;
    f.FReporterPath = path;
    f.mSystrayPopup();
    sub = MovieMenu(f, "we \"said\" it's $HOME; ok.qxr");
    ASSERT_NE(sub, nullptr);
    for (QAction* a : sub->actions()) EXPECT_NE(a->text(), "Attach to new bug report...");
    f.OnLaunchBugReporterClick(1);
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, "Could not start Zo Bug Reporter.");
    EXPECT_EQ(boxes.Boxes()[0].caption, "Error");
  }
  EXPECT_FALSE(Exists(planted + ".args"));
  EXPECT_FALSE(Exists(TestPath("reporter-link.args")));
}

// Files for other programs go to the desktop's opener, one argument each;
// a Flash movie without a program for it falls back to its HTML page.
TEST_F(TrayMenu, DesktopOpensFlashPagesAndFolders) {
  const std::string bin = TestPath("bin");
  std::filesystem::create_directories(bin);
  WriteRecordingProgram(bin + "/xdg-open");
  ASSERT_TRUE(WriteFile(bin + "/xdg-mime",
                        "#!/bin/sh\n"
                        "case \"$2\" in\n"
                        "  filetype) echo application/x-shockwave-flash ;;\n"
                        "  default) cat \"$(dirname \"$0\")/default-app\" 2>/dev/null ;;\n"
                        "esac\n"));
  ASSERT_EQ(::chmod((bin + "/xdg-mime").c_str(), 0755), 0);
  const std::string oldPath = getenv("PATH");
  setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
  const std::string opener = bin + "/xdg-open";
  const std::string movie = Movie("my movie.qxr"), swf = Movie("my movie.swf", "flash");
  const std::string flashText =
      "Could not play the selected Flash file.\n Macromedia Flash may not be installed or file not found.";
  const std::string swfText =
      "There is no program set in the desktop's file associations to play .swf files, and Quellix cannot "
      "find an HTML file that displays the file you have selected. The movie cannot be played by Quellix.";
  TMainForm f;
  f.FFiles = {movie};
  test::MessageCapture boxes;
  struct Case {
    const char* what;
    bool program;
    const char* page;  // an HTML file beside the Flash file, or ""
    std::function<void()> click;
    std::string opened;  // "" when a message says it cannot
    std::string message;
  } cases[] = {
      {"Play Flash with a program", true, "", [&] { f.OnPlayFlashClick(1); }, swf, ""},
      {"Play Flash, page", false, ".html", [&] { f.OnPlayFlashClick(1); }, TestPath("movies/my movie.html"), ""},
      {"Play Flash, nothing", false, ".htm", [&] { f.OnPlayFlashClick(1); }, "", flashText},
      {"Play... swf with a program", true, "", [&] { boxes.AnswerFile(swf); f.miPlayClick(); }, swf, ""},
      {"Play... swf, .htm page", false, ".htm", [&] { boxes.AnswerFile(swf); f.miPlayClick(); },
       TestPath("movies/my movie.htm"), ""},
      {"Play... swf, nothing", false, "", [&] { boxes.AnswerFile(swf); f.miPlayClick(); }, "", swfText},
      {"Play... avi", false, "", [&] { boxes.AnswerFile(TestPath("movies/x y.AVI")); f.miPlayClick(); },
       TestPath("movies/x y.AVI"), ""},
      {"Explore", false, "", [&] { f.OnExploreClick(1); }, TestPath("movies"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(bin + "/default-app");
    std::filesystem::remove(TestPath("movies/my movie.html"));
    std::filesystem::remove(TestPath("movies/my movie.htm"));
    if (c.program) { ASSERT_TRUE(WriteFile(bin + "/default-app", "ruffle.desktop\n")); }
    if (*c.page) { ASSERT_TRUE(WriteFile(TestPath(std::string("movies/my movie") + c.page), "<html/>")); }
    const size_t before = boxes.Count();
    c.click();
    if (!c.opened.empty()) {
      EXPECT_EQ(ArgsOf(opener), std::vector<std::string>{c.opened});
      EXPECT_EQ(boxes.Count(), before);
    } else {
      ASSERT_EQ(boxes.Count(), before + 1);
      EXPECT_EQ(boxes.Boxes().back().text, c.message);
      EXPECT_EQ(boxes.Boxes().back().caption, "Error");
      EXPECT_FALSE(Exists(opener + ".args"));
    }
  }
  setenv("PATH", oldPath.c_str(), 1);
}

// The desktop's answer on a file type can take seconds (xdg-mime on a
// busy desktop): the windows go on answering while it is asked.
TEST_F(TrayMenu, WindowsAnswerWhileTheDesktopIsAskedForAProgram) {
  const std::string bin = TestPath("slow-bin");
  std::filesystem::create_directories(bin);
  WriteRecordingProgram(bin + "/xdg-open");
  ASSERT_TRUE(WriteFile(bin + "/xdg-mime", "#!/bin/sh\nsleep 2\n[ \"$2\" = filetype ] && echo application/x-shockwave-flash\n"));
  ASSERT_EQ(::chmod((bin + "/xdg-mime").c_str(), 0755), 0);
  const std::string oldPath = getenv("PATH");
  setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
  const std::string movie = Movie("slow movie.qxr");
  (void)Movie("slow movie.swf", "flash");
  ASSERT_TRUE(WriteFile(TestPath("movies/slow movie.html"), "<html/>"));
  TMainForm f;
  f.FFiles = {movie};
  using Clock = std::chrono::steady_clock;
  auto last = Clock::now();
  std::chrono::milliseconds worst{0};
  auto mark = [&] {
    const auto now = Clock::now();
    worst = std::max(worst, std::chrono::duration_cast<std::chrono::milliseconds>(now - last));
    last = now;
  };
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, mark);
  tick.start(50);
  last = Clock::now();
  f.OnPlayFlashClick(1);
  mark();
  tick.stop();
  setenv("PATH", oldPath.c_str(), 1);
  // No program for Flash (after 4 s of asking): its page opens.
  EXPECT_EQ(ArgsOf(bin + "/xdg-open"), std::vector<std::string>{TestPath("movies/slow movie.html")});
  // Each question holds the answer 2 s, the two 4 s; a loaded machine may
  // pause some hundred ms.
  EXPECT_LT(worst.count(), 2000);
}

// A desktop opener that cannot be started leaves a line with the reason.
TEST_F(TrayMenu, OpenerThatCannotStartIsLogged) {
  {
    reg::Key k;
    ASSERT_EQ(reg::Key::Open(reg::Hive::LocalMachine, CZoJournixClient::kServerKey, k, true), reg::Status::Ok);
    ASSERT_EQ(k.SetDword("Disable Journix", 1), reg::Status::Ok);
  }
  const std::string logFile = paths::StateHome() + "/" + paths::ProgramFileName() + "_log.txt";
  LogInfo("opener test starts");
  if (ReadFile(logFile).find("opener test starts") == std::string::npos)
    GTEST_SKIP() << "the log client was made before this test (run it on its own, as ctest does)";
  std::filesystem::create_directories(TestPath("no programs"));
  const std::string oldPath = getenv("PATH");
  setenv("PATH", TestPath("no programs").c_str(), 1);
  TMainForm f;
  f.FFiles = {Movie("m.qxr")};
  f.OnExploreClick(1);
  setenv("PATH", oldPath.c_str(), 1);
  EXPECT_NE(ReadFile(logFile).find("could not start xdg-open for " + TestPath("movies") + ": No such file or directory"),
            std::string::npos)
      << ReadFile(logFile);
}

// Save As copies (an existing file replaced), onto the movie itself keeps
// its bytes, and a failure says so and keeps the entry.
TEST_F(TrayMenu, SaveAs) {
  std::string bytes(300000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 + i / 251);
  const std::string movie = Movie("m.qxr", bytes);
  TMainForm f;
  f.FFiles = {movie};
  test::MessageCapture boxes;

  boxes.AnswerFile(movie);
  f.OnSaveAsClick(1);
  EXPECT_EQ(ReadFile(movie), bytes);
  EXPECT_EQ(f.FFiles, std::vector<std::string>{movie});
  ASSERT_EQ(boxes.FileDialogs().size(), 1u);
  EXPECT_EQ(boxes.FileDialogs()[0].title, "Save As");
  EXPECT_EQ(boxes.FileDialogs()[0].filter, "Quellix Movie (*.qxr)|*.qxr");
  EXPECT_TRUE(boxes.FileDialogs()[0].save);

  const std::string other = Movie("other.qxr", "older and longer content than nothing");
  boxes.AnswerFile(TestPath("movies/other"));  // the extension is added
  f.OnSaveAsClick(1);
  EXPECT_EQ(ReadFile(other), bytes);
  EXPECT_EQ(ReadFile(movie), bytes);
  EXPECT_EQ(f.FFiles, std::vector<std::string>{other});
  // Nothing but the two movies (and the Flash-less rest) in the folder.
  size_t n = 0;
  for (auto& e : std::filesystem::directory_iterator(TestPath("movies"))) n += e.is_regular_file();
  EXPECT_EQ(n, 2u);

  boxes.AnswerFile(TestPath("no such folder/x.qxr"));
  f.OnSaveAsClick(1);
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].text, "Save operation did not succeed.\ncannot create a file beside " +
                                       TestPath("no such folder/x.qxr") + ": No such file or directory");
  EXPECT_EQ(boxes.Boxes()[0].caption, "Error");
  EXPECT_EQ(f.FFiles, std::vector<std::string>{other});
}

// Delete, Remove from menu, Delete All and Clear List: their questions and
// what each answer leaves on disk and in the list.
TEST_F(TrayMenu, DeleteRemoveAndClear) {
  const std::string a = Movie("demo12.qxr"), b = Movie("b.qxr");
  Movie("demo12.qxr.tsc", "t");
  Movie("demo12.swf", "flash");
  Movie("b.qxr.tsc", "t");
  Movie("b.swf", "flash");
  TMainForm f;
  f.FFiles = {a, b};
  test::MessageCapture boxes;

  // Delete: Yes for the movie, No for its Flash file; the entry stays.
  boxes.Answer(ui::Answer::Yes);
  boxes.Answer(ui::Answer::No);
  f.OnDeleteClick(1);
  ASSERT_EQ(boxes.Count(), 2u);
  EXPECT_EQ(boxes.Boxes()[0].text, "Delete file '" + a + "'?");
  EXPECT_EQ(boxes.Boxes()[0].caption, "Warning");
  EXPECT_EQ(boxes.Boxes()[0].icon, ui::Icon::Question);
  EXPECT_EQ(boxes.Boxes()[0].buttons, ui::Buttons::YesNo);
  EXPECT_EQ(boxes.Boxes()[1].text, "Delete file '" + TestPath("movies/demo12.swf") + "'?");
  EXPECT_FALSE(Exists(a));
  EXPECT_FALSE(Exists(a + ".tsc"));
  EXPECT_TRUE(Exists(TestPath("movies/demo12.swf")));
  EXPECT_EQ(f.FFiles.size(), 2u);
  f.mSystrayPopup();  // gone at the next opening
  EXPECT_EQ(f.FFiles, std::vector<std::string>{b});

  // Remove from menu: No keeps, Yes removes the entry, not the file.
  boxes.Answer(ui::Answer::No);
  f.OnRemoveClick(1);
  EXPECT_EQ(boxes.Boxes().back().text, "Remove file '" + b + "' from list?");
  EXPECT_EQ(f.FFiles.size(), 1u);
  boxes.Answer(ui::Answer::Yes);
  f.OnRemoveClick(1);
  EXPECT_TRUE(f.FFiles.empty());
  EXPECT_TRUE(Exists(b));

  // Delete All: every movie of the menu with its side files; numbering
  // restarts from "RecordFileName" without its digits.
  f.FFiles = {b};
  f.opt.RecordFileName = TestPath("movies/demo12.qxr");
  f.mSystrayPopup();
  boxes.Answer(ui::Answer::Yes);
  f.Action("miDeleteAll")->trigger();
  EXPECT_EQ(boxes.Boxes().back().text, "Delete all movies and flash files?");
  EXPECT_EQ(boxes.Boxes().back().caption, "Delete All");
  EXPECT_FALSE(Exists(b));
  EXPECT_FALSE(Exists(b + ".tsc"));
  EXPECT_FALSE(Exists(TestPath("movies/b.swf")));
  EXPECT_FALSE(f.Action("miDeleteAll")->isVisible());
  EXPECT_EQ(f.opt.RecordFileName, TestPath("movies/demo.qxr"));

  // Clear List after the proposal existed: demo1.
  Movie("demo.qxr");
  f.FFiles = {TestPath("movies/demo.qxr")};
  f.opt.RecordFileName = TestPath("movies/demo12.qxr");
  boxes.Answer(ui::Answer::Yes);
  f.Action("miRemoveAll")->trigger();
  EXPECT_EQ(boxes.Boxes().back().text, "Remove all movies from the list?");
  EXPECT_EQ(boxes.Boxes().back().caption, "Clear List");
  EXPECT_TRUE(f.FFiles.empty());
  EXPECT_EQ(f.opt.RecordFileName, TestPath("movies/demo1.qxr"));
}

// Re-record goes to the listed movie (its folder cannot be made here, and
// the message names it) and leaves the proposal for the next recording as it
// was.
TEST_F(TrayMenu, ReRecordKeepsTheProposal) {
  setenv("QX_ZOCAP", "none", 1);
  const std::string listed = "/proc/qx-none/sub/listed.qxr", current = Movie("Untitled7.qxr");
  TMainForm f;
  f.FFiles = {listed};
  f.opt.RecordFileName = current;
  const std::string before = f.GetNextFileName(false);
  const int32_t counter = f.FFileCounter;
  test::MessageCapture boxes;
  f.OnReRecordClick(1);
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].text.rfind("Unable to create folder \"/proc/qx-none/sub\"", 0), 0u) << boxes.Boxes()[0].text;
  EXPECT_EQ(f.opt.RecordFileName, current);
  EXPECT_EQ(f.FMovieFileName, current);
  EXPECT_EQ(f.FFileCounter, counter);
  EXPECT_EQ(f.GetNextFileName(false), before);
  EXPECT_EQ(before, TestPath("movies/Untitled8.qxr"));
  unsetenv("QX_ZOCAP");
}

// Re-record from the menu: the recording runs inside the item's handler; the
// menu opened again meanwhile shows the movie disabled and stops it; the
// listed movie is recorded anew and the proposal is back.
TEST_F(TrayMenu, ReRecordFromTheMenuRecordsTheListedMovie) {
  const std::string script = TestPath("capture.script");
  WriteFile(script,
            "screen 320 240\n"
            "draw 0 0 320 240 FFFFFF\n"
            "wait 50\n"
            "fill 10 10 50 50 FF0000\n");
  setenv("QX_ZOCAP", ("script:" + script).c_str(), 1);
  const std::string movie = Movie("old take.qxr", "not a movie yet");
  const std::string current = TestPath("movies/Untitled.qxr");
  TMainForm f;
  f.FFiles = {movie};
  f.opt.RecordFileName = current;
  f.mSystrayPopup();
  QAction* reRecord = nullptr;
  for (QAction* a : MovieMenu(f, "old take.qxr")->actions())
    if (a->text() == "Re-record") reRecord = a;
  ASSERT_NE(reRecord, nullptr);
  test::RecordingDriver driver(f, [&](int phase) {
    if (phase == 0) {
      f.mSystrayPopup();
      f.mSystrayPopup();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QMenu* sub = MovieMenu(f, "old take.qxr");
      ASSERT_NE(sub, nullptr);
      EXPECT_FALSE(sub->menuAction()->isEnabled());
      return;
    }
    f.Action("miStop")->trigger();
  });
  reRecord->trigger();
  driver.Stop();
  EXPECT_GE(driver.Phases(), 2);
  EXPECT_FALSE(f.FRecording);
  const test::MovieParts m = test::ReadMovie(movie);
  EXPECT_TRUE(m.ok) << m.why;
  EXPECT_EQ(f.opt.RecordFileName, current);
  EXPECT_EQ(f.FFiles.back(), movie);
  unsetenv("QX_ZOCAP");
}

class FakeWall : public timer::WallClock {
 public:
  int64_t now = 1'700'000'000'000'000'000;
  int64_t NowUtcNs() override { return now; }
  bool SetUtcNs(int64_t ns) override {
    now = ns;
    return true;
  }
};
constexpr int64_t kHourNs = 3'600'000'000'000;

// Support mode names by user and minute: the second recording of a minute
// gets "-1"; "Send Report..." lists the user's movies up to the first "-".
TEST_F(TrayMenu, SupportNamesAndReportPattern) {
  const char* tz = getenv("TZ");
  const std::string oldTz = tz ? tz : "";
  setenv("TZ", "UTC", 1);
  tzset();
  FakeWall wall;
  wall.now = 1046873220LL * 1'000'000'000;  // 2003-03-05 14:07 UTC
  timer::SetWallClock(&wall);
  setenv("QX_RECORDER_MODE", "support", 1);
  {
    TMainForm f;
    f.FUserName = "anna-maria";
    f.opt.RecordFileName = TestPath("movies/x.qxr");
    const std::string first = f.GetNextFileName(false);
    EXPECT_EQ(first, TestPath("movies/anna-maria-5-3-2003-14-07.qxr"));
    Movie("anna-maria-5-3-2003-14-07.qxr");
    EXPECT_EQ(f.GetNextFileName(false), TestPath("movies/anna-maria-5-3-2003-14-07-1.qxr"));
    EXPECT_EQ(f.SendReportPattern(), TestPath("movies/anna*.qxr"));
  }
  timer::SetWallClock(nullptr);
  if (tz) setenv("TZ", oldTz.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

// "Send Report..." (and the send-report hot key) opens the window on the
// user's movies: names up to the first "-" of the user name; "Review" plays
// the chosen one.
TEST_F(TrayMenu, SendReportListsTheUsersMovies) {
  setenv("QX_RECORDER_MODE", "support", 1);
  WriteRecordingProgram(TestPath("prog/quellix-player"));
  TMainForm f;
  f.ProgramFolder = TestPath("prog");
  f.FUserName = "anna-maria";
  f.opt.RecordFileName = TestPath("movies/x.qxr");
  test::MessageCapture boxes;
  f.Action("miSendReport1")->trigger();
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].text, "There is no report to send");

  const std::string mine = Movie("anna-1-2-2003-10-00.qxr");
  Movie("bob-1-2-2003-10-00.qxr");
  Movie("anna-notes.txt");
  std::vector<std::string> listed;
  ui::SetDialogHandler([&](const std::string& name, void* dialog) -> std::optional<int> {
    if (name != "TSendReport") return std::nullopt;
    auto* w = static_cast<TSendReport*>(dialog);
    for (int r = 0; r < w->gridFiles->rowCount(); ++r)
      for (int c = 0; c < w->gridFiles->columnCount(); ++c)
        if (w->gridFiles->isColumnHidden(c) && w->gridFiles->item(r, c))
          listed.push_back(w->gridFiles->item(r, c)->text().toStdString());
    w->gridFiles->selectRow(0);
    w->btnReviewClick();
    return QDialog::Rejected;
  });
  f.OnHotKey(2);
  ui::SetDialogHandler({});
  EXPECT_EQ(listed, std::vector<std::string>{mine});
  EXPECT_EQ(ArgsOf(TestPath("prog/quellix-player")), std::vector<std::string>{mine});
}

// The weekly check: 6 d 23 h after the last one nothing; 7 d after it the
// wizard one second later, its date stored; installing ends the recorder
// and starts the launcher only when the window goes.
TEST_F(TrayMenu, WeeklyUpdateCheck) {
  FakeWall wall;
  timer::SetWallClock(&wall);
  struct Case {
    int64_t sinceNs;
    bool weekly;
    bool runs;
  } cases[] = {
      {7 * 24 * kHourNs - kHourNs, true, false},
      {7 * 24 * kHourNs, true, true},
      {30 * 24 * kHourNs, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sinceNs);
    double checkedAt = 0;
    {
      TMainForm f;
      f.opt.CheckOnStartup = c.weekly;
      const int64_t now = wall.now;
      wall.now -= c.sinceNs;
      f.opt.LastCheckedDate = update::NowDateTime();
      wall.now = now;
      std::vector<std::string> calls;
      f.UpdateCheck->RunWizard = [&](const std::string& product, const std::string& version, const std::string&,
                                     const std::string& launcher, const std::string&, update::LauncherParams*,
                                     const update::AppIdList* apps, bool* flag) {
        calls.push_back(product + "|" + version + "|" + launcher + "|" + (*apps)[0].Title + "|" +
                        (*apps)[0].MutexName + "|" + (*apps)[0].ExeName + "|" + (*apps)[1].Title);
        *flag = false;  // switched off in the wizard
        return false;
      };
      const auto start = std::chrono::steady_clock::now();
      f.ScheduleUpdateCheck();
      EXPECT_EQ(f.UpdateCheck->tCheckOnStartup->isActive(), c.runs);
      if (!c.runs) continue;
      ASSERT_TRUE(test::PumpUntil([&] { return !calls.empty(); }));
      EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(950));
      EXPECT_EQ(calls, std::vector<std::string>{"Quellix|" + f.GetUpdateVersion() +
                                                "|QX_Launcher.exe|Quellix Player|Quellix Player Running|Quellix "
                                                "Player.exe|"});
      EXPECT_NEAR(f.opt.LastCheckedDate, update::NowDateTime(), 1e-9);
      checkedAt = f.opt.LastCheckedDate;
      // Switched off: no further automatic check.
      f.ScheduleUpdateCheck();
      EXPECT_FALSE(f.UpdateCheck->tCheckOnStartup->isActive());
    }
    // The date went to the registry with the other options.
    RecorderOptions stored;
    LoadOptions(stored);
    EXPECT_EQ(stored.LastCheckedDate, checkedAt);
    EXPECT_FALSE(stored.CheckOnStartup);
  }

  // The command while a wizard is open: no second one.
  {
    TMainForm f;
    int runs = 0;
    f.UpdateCheck->RunWizard = [&](auto&&...) { return ++runs, false; };
    auto open = std::make_unique<update::TUpdaterForm>();
    f.CheckForUpdates();
    EXPECT_EQ(runs, 0);
    open.reset();
    f.CheckForUpdates();
    EXPECT_EQ(runs, 1);
  }

  std::vector<std::string> started;
  {
    TMainForm f;
    f.UpdateCheck->RunWizard = [](const std::string&, const std::string&, const std::string&, const std::string&,
                                  const std::string&, update::LauncherParams* p, const update::AppIdList*, bool*) {
      *p = {"QX_Launcher.exe", "/tmp/pkg/~ZoQuellix"};
      return true;
    };
    f.UpdateCheck->StartLauncher = [&](const update::LauncherParams& p) {
      started.push_back(p.LauncherFile + "|" + p.UpdateFolder);
      return true;
    };
    f.FFiles = {Movie("kept.qxr")};
    f.Action("Checkforupdates1")->trigger();
    EXPECT_TRUE(started.empty());
    // Ending: the recent list was written as Exit writes it.
    std::string files;
    reg::Key k;
    ASSERT_EQ(reg::Key::Open(reg::Hive::CurrentUser, kRecorderKey, k), reg::Status::Ok);
    EXPECT_EQ(k.GetString("Files", files), reg::Status::Ok);
    EXPECT_EQ(files, TestPath("movies/kept.qxr") + "\r\n");
  }
  EXPECT_EQ(started, std::vector<std::string>{"QX_Launcher.exe|/tmp/pkg/~ZoQuellix"});
  timer::SetWallClock(nullptr);
}

// Logging and problem reports: the texts the user sees.
TEST_F(TrayMenu, LoggingCommands) {
  TMainForm f;
  test::MessageCapture boxes;
  QAction* logging = f.Action("EnableJournix1");
  const bool was = logging->isChecked();
  const bool reportEnabled = f.Action("ReportProblem1")->isEnabled();
  logging->trigger();
  EXPECT_NE(logging->isChecked(), was);
  EXPECT_EQ(::IsLoggingEnabled(), !was);  // stored for the next start
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].text, "This change will only take effect when you restart the application.");
  EXPECT_EQ(boxes.Boxes()[0].caption, "Enable Journix");
  EXPECT_EQ(boxes.Boxes()[0].icon, ui::Icon::Warning);
  EXPECT_EQ(f.Action("ReportProblem1")->isEnabled(), reportEnabled);  // set only at start
}

// Without a tray the recorder's own window stands for the icon: its "Menu"
// opens every command of the tray menu, and a command chosen there is the
// tray's, doing what the tray's does.
TEST_F(TrayMenu, OwnWindowHasEveryTrayCommand) {
  const std::string a = Movie("a.qxr");
  TMainForm f;
  f.FFiles = {a};
  QWidget* window = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "TrayWindow") window = w;
  ASSERT_NE(window, nullptr) << "offscreen has no tray: the window stands in";
  auto* button = window->findChild<QPushButton*>("btnMenu");
  ASSERT_NE(button, nullptr);
  QMenu* menu = button->menu();
  ASSERT_NE(menu, nullptr);
  emit menu->aboutToShow();  // as it opens: the recent movies are built

  std::function<void(QMenu*, std::set<std::string>&)> names = [&](QMenu* m, std::set<std::string>& out) {
    for (QAction* act : m->actions()) {
      if (!act->objectName().isEmpty()) out.insert(act->objectName().toStdString());
      if (act->menu()) names(act->menu(), out);
    }
  };
  std::set<std::string> own, tray;
  names(menu, own);
  names(f.TrayMenu(), tray);
  EXPECT_EQ(own, tray);
  for (const char* n : {"miRecord", "miRecordNew", "ShowOptions1", "miPlay", "miPause", "miAddBookmark", "miStop",
                        "ProblemReporting1", "EnableJournix1", "ReportProblem1", "Help1", "Checkforupdates1", "About1",
                        "Exit1", "miRemoveAll", "miDeleteAll", "miSendReport1"})
    EXPECT_EQ(own.count(n), 1u) << n;
  EXPECT_EQ(Items(menu), Items(f.TrayMenu()));
  EXPECT_EQ(Items(menu).front(), "a.qxr");

  // "Clear List..." chosen in the window asks as the tray's does, and Yes
  // empties the list.
  test::MessageCapture boxes;
  boxes.Answer(ui::Answer::Yes);
  QAction* clear = nullptr;
  for (QAction* act : menu->actions())
    if (act->objectName() == "miRemoveAll") clear = act;
  ASSERT_NE(clear, nullptr);
  ASSERT_TRUE(clear->isVisible() && clear->isEnabled());
  clear->trigger();
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Remove all movies from the list?"});
  EXPECT_TRUE(f.FFiles.empty());
}

}  // namespace
}  // namespace qx::recorder
