// The command line of the player: the syntax request, the unattended
// export, the main window's start and the texts a user sees.
#include <gtest/gtest.h>

#include "editor/mainform/cmdline.h"
#include "editor/mainform/mymain.h"
#include "tests/support/message_capture.h"
#include "tests/support/test_env.h"

namespace qx::editor {
namespace {

using Args = std::vector<std::string>;
// Put first in every argument list, in the place of the program path.
const std::string kExe = "/usr/bin/quellix-player";

// One row per command line: whether it asks for the syntax box, its export switch, its start mode
// and the main window's action. A syntax request is a single argument that starts with "/?" or
// equals "/help" in any case. The edit and export switches count only in lower case, and with no
// arguments the editor opens.
TEST(CommandLine, SwitchTable) {
  struct Case {
    Args args;  // after the program path
    bool syntax;
    char exportSwitch;
    int startMode;
    CmdLineAction::Kind action;
  };
  const CmdLineAction::Kind N = CmdLineAction::Nothing, I = CmdLineAction::Invalid, O = CmdLineAction::Open;
  const Case cases[] = {
      {{}, false, 0, kEditMode, N},
      {{"/?"}, true, 0, kPlayerMode, O},
      {{"/?x"}, true, 0, kPlayerMode, O},
      {{"/help"}, true, 0, kPlayerMode, O},
      {{"/HeLp"}, true, 0, kPlayerMode, O},
      {{"/helpme"}, false, 0, kPlayerMode, O},
      {{"help"}, false, 0, kPlayerMode, O},
      {{"/"}, false, 0, kPlayerMode, O},
      {{"/help", "m.qxr"}, false, 0, kPlayerMode, O},  // two arguments: plays the movie
      {{"m.qxr"}, false, 0, kPlayerMode, O},
      {{"/e", "m.qxr"}, false, 0, kEditMode, O},
      {{"/edit", "m.qxr"}, false, 0, kEditMode, O},
      {{"/E", "m.qxr"}, false, 0, kPlayerMode, O},    // only lower case edits
      {{"/f", "m.qxr"}, false, 'f', kPlayerMode, O},
      {{"/flash", "m.qxr"}, false, 'f', kPlayerMode, O},
      {{"/v", "m.qxr"}, false, 'v', kPlayerMode, O},
      {{"/F", "m.qxr"}, false, 0, kPlayerMode, O},    // upper case: plays
      {{"/V", "m.qxr"}, false, 0, kPlayerMode, O},
      {{"/x", "m.qxr"}, false, 0, kPlayerMode, O},
      {{"m.qxr", "n.qxr"}, false, 0, kPlayerMode, I},  // two arguments without a switch
      {{"/e", "m.qxr", "n.qxr"}, false, 0, kEditMode, I},
      {{"/f", "m.qxr", "x"}, false, 0, kEditMode, I},
  };
  // In the rows with a third argument the line is invalid; in the last row the export switch is
  // dropped and the start mode is edit.
  for (const Case& c : cases) {
    Args a{kExe};
    a.insert(a.end(), c.args.begin(), c.args.end());
    const std::string what = JoinArgs(a);
    EXPECT_EQ(IsSyntaxRequest(a), c.syntax) << what;
    EXPECT_EQ(ExportSwitch(a), c.exportSwitch) << what;
    EXPECT_EQ(StartMode(a), c.startMode) << what;
    const CmdLineAction act = ParseMainWindowCmdLine(a);
    EXPECT_EQ(act.kind, c.action) << what;
    // Open always takes the last argument as the file, in the start mode computed above.
    if (act.kind == O) {
      EXPECT_EQ(act.file, a.back()) << what;
      EXPECT_EQ(act.mode, c.startMode) << what;
    }
  }
}

// The extension is .qxr in any case and must end the whole path; a bare "qxr" with no dot is no
// movie.
TEST(CommandLine, MovieExtensionIgnoresCase) {
  EXPECT_TRUE(IsMovieFileName("a/b/movie.qxr"));
  EXPECT_TRUE(IsMovieFileName("MOVIE.QXR"));
  EXPECT_TRUE(IsMovieFileName("m.QxR"));
  EXPECT_FALSE(IsMovieFileName("report.qxz"));
  EXPECT_FALSE(IsMovieFileName("movie.qxr.bak"));
  EXPECT_FALSE(IsMovieFileName("dir.qxr/movie"));
  EXPECT_FALSE(IsMovieFileName("qxr"));
}

// The splash shows only when the recorder isn't running and this player owns the mutex.
TEST(CommandLine, SplashOnlyInTheFirstPlayerWithoutRecorder) {
  struct Case {
    bool recorderRuns, ownsMutex, splash;
  } cases[] = {{false, true, true}, {false, false, false}, {true, true, false}, {true, false, false}};
  for (const Case& c : cases)
    EXPECT_EQ(SplashWanted(c.recorderRuns, c.ownsMutex), c.splash) << c.recorderRuns << c.ownsMutex;
}

// Each syntax form shows the same single Options box, and MyMain returns 0.
TEST(CommandLine, SyntaxBox) {
  for (const char* sw : {"/?", "/?x", "/HeLp"}) {
    test::MessageCapture boxes;
    EXPECT_EQ(MyMain(Args{kExe, sw}), 0) << sw;
    ASSERT_EQ(boxes.Count(), 1u) << sw;
    const ui::MessageBoxRequest b = boxes.Boxes()[0];
    EXPECT_EQ(b.caption, "Options");
    EXPECT_EQ(b.icon, ui::Icon::Information);
    EXPECT_EQ(b.text,
              "Syntax:\n\nQuellix Player.exe [/opt] <movie_name>\n\n <movie_name>\t - play\n /e <movie_name>\t - "
              "open for edit\n /f <movie_name>\t - export to SWF\n /v <movie_name>\t - export to AVI\n /? /help    "
              "   \t - this help screen");
  }
}

// An unattended export of a file that is no movie fails, with its box last
// and a non-zero exit status.
TEST(CommandLine, UnattendedExportFailsPlainly) {
  // A file with the movie extension but other content, so the export gets past the name check and
  // fails when it opens the file.
  const std::string movie = test::TestPath("MOVIE.QXR");
  ASSERT_TRUE(test::WriteFile(movie, "not really a movie"));
  struct Case {
    Args args;
    std::string caption, text;
  } cases[] = {
      {{kExe, "/f", test::TestPath("report.qxz")}, "Quellix Player", kInvalidFormat},
      {{kExe, "/v", test::TestPath("report.qxz")}, "Quellix Player", kInvalidFormat},
      {{kExe, "/v", movie}, "Quellix Export", "Some error(s) occured during export\nunable to open the movie " + movie},
      {{kExe, "/flash", movie}, "Quellix Export",
       "Some error(s) occured during export\nunable to open the movie " + movie},
      {{kExe, "/f", test::TestPath("missing.qxr")}, "Quellix Export",
       "Some error(s) occured during export\nunable to open the movie " + test::TestPath("missing.qxr")},
  };
  for (const Case& c : cases) {
    test::MessageCapture boxes;
    // A file without the .qxr extension fails under the player's caption with kInvalidFormat. A
    // .qxr name, even a missing file, reaches the export and fails under Quellix Export. Each case
    // exits with 1, and only the last box is compared.
    EXPECT_EQ(MyMain(c.args), 1) << JoinArgs(c.args);
    ASSERT_GE(boxes.Count(), 1u) << JoinArgs(c.args);
    EXPECT_EQ(boxes.Boxes().back().caption, c.caption);
    EXPECT_EQ(boxes.Boxes().back().text, c.text);
    EXPECT_EQ(boxes.Boxes().back().icon, ui::Icon::Error);
  }
}

}  // namespace
}  // namespace qx::editor
