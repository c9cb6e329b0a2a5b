// What every program answers on its command line before it opens a window:
// --help, --version and an unknown switch work without an X display, and a
// program that needs one says which display failed instead of aborting.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "tests/support/test_env.h"

using qx::test::ReadFile;
using qx::test::RunCapture;
using qx::test::TestPath;

namespace {

struct Outcome {
  int rc;
  std::string out, err;
};

// The program with no display of any kind; env is put before it, `input`
// is its standard input.
Outcome RunProgram(const std::string& exe, const std::string& args, const std::string& env = "",
                   const std::optional<std::string>& input = std::nullopt) {
  const std::string out = TestPath("out.txt"), err = TestPath("err.txt"), in = TestPath("in.txt");
  if (input) qx::test::WriteFile(in, *input);
  // A program that waits for windows nobody can see would hang the test.
  const int rc = RunCapture("{ timeout -k 5 60 env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + env + " '" + exe + "' " + args +
                            " >'" + out + "' 2>'" + err + "' <'" + (input ? in : std::string("/dev/null")) + "'; }");
  return {rc, ReadFile(out), ReadFile(err)};
}

struct Program {
  const char* exe;
  const char* version;           // the --version line
  std::vector<const char*> own;  // the program's own switches, each a usage line of its own
};

const std::vector<Program>& Programs() {
  static const std::vector<Program> p = {
      {QX_PLAYER_EXE, "Quellix Player 1.0.0.0\n", {"<movie_name>", "/e <movie_name>", "/f <movie_name>",
                                                   "/v <movie_name>", "/? or /help"}},
      {QX_RECORDER_EXE, "Quellix Recorder 1.0.0.0\n", {"-r", "-o"}},
      {QX_SERVER_EXE, "Journix Server 1.0.0.0\n", {"-x", "-a <program>", "-m <module>", "-ce <program>"}},
      {QX_LAUNCHER_EXE, "Quellix Launcher 1.0.0.0\n", {"app2launch <name>", "-update <folder>", "-pid <pid>",
                                                       "-AppPath <program>"}},
  };
  return p;
}

std::string FileName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

// --help and --version on stdout, an unknown switch on stderr with exit 2;
// none of them needs a display or leaves a process behind.
TEST(ProgramCommandLine, HelpVersionAndUnknownSwitch) {
  for (const auto& p : Programs()) {
    const std::string name = FileName(p.exe);
    SCOPED_TRACE(name);
    const Outcome help = RunProgram(p.exe, "--help");
    EXPECT_EQ(help.rc, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind("Usage: " + name + " ", 0), 0u) << help.out;
    for (const std::string sw : {"--help", "--version"}) EXPECT_NE(help.out.find("\n  " + sw + " "), std::string::npos) << sw;
    for (const std::string sw : p.own) EXPECT_NE(help.out.find("\n  " + sw + " "), std::string::npos) << sw;
    // What a script reads from the status of the programs started for one job.
    if (p.exe == std::string(QX_PLAYER_EXE) || p.exe == std::string(QX_RECORDER_EXE)) {
      EXPECT_NE(help.out.find("\nExit status: 0 done; 1 "), std::string::npos) << help.out;
    }

    // After other arguments too, as users add it to a command they tried;
    // in a new home, neither answer leaves anything behind (no settings,
    // no logs, no runtime files).
    const std::string home = TestPath(name + "-home"), run = TestPath(name + "-run"), tmp = TestPath(name + "-tmp");
    for (const auto& d : {home, run, tmp}) std::filesystem::create_directories(d);
    const std::string newHome = "-u QX_REGISTRY_ROOT -u XDG_CONFIG_HOME -u XDG_STATE_HOME -u XDG_DATA_HOME "
                                "-u XDG_CACHE_HOME HOME='" + home + "' XDG_RUNTIME_DIR='" + run + "' TMPDIR='" + tmp + "'";
    const Outcome version = RunProgram(p.exe, "/e x.qxr --version", newHome);
    EXPECT_EQ(version.rc, 0);
    EXPECT_EQ(version.out, p.version);
    EXPECT_EQ(version.err, "");
    EXPECT_EQ(RunProgram(p.exe, "--help", newHome).out, help.out);
    for (const auto& d : {home, run, tmp}) {
      std::vector<std::string> left;
      for (const auto& e : std::filesystem::recursive_directory_iterator(d)) left.push_back(e.path().string());
      EXPECT_EQ(left, std::vector<std::string>{}) << d;
    }

    const Outcome unknown = RunProgram(p.exe, "--verbose");
    EXPECT_EQ(unknown.rc, 2);
    EXPECT_EQ(unknown.out, "");
    EXPECT_EQ(unknown.err, name + ": unknown switch --verbose\n" + help.out);
  }
}

// The player, the launcher and the logging server without an X display say
// so, naming it, and end with status 1; the player's own syntax switch, an
// unattended export and the server's report switches included (all open
// windows).
TEST(ProgramCommandLine, NoDisplayIsSaid) {
  struct Case {
    const char* exe;
    const char* title;
    const char* args;
    const char* env;
    const char* why;
  };
  const std::vector<Case> cases = {
      {QX_PLAYER_EXE, "Quellix Player", "/?", "", "No X display could be opened: DISPLAY is not set."},
      {QX_PLAYER_EXE, "Quellix Player", "/v movie.qxr", "", "No X display could be opened: DISPLAY is not set."},
      {QX_PLAYER_EXE, "Quellix Player", "movie.qxr", "DISPLAY=:987", "No X display could be opened: \":987\"."},
      {QX_PLAYER_EXE, "Quellix Player", "/?", "QT_QPA_PLATFORM=xcb WAYLAND_DISPLAY=wayland-7",
       "No X display could be opened: DISPLAY is not set."},
      {QX_LAUNCHER_EXE, "Quellix Launcher", "", "", "No X display could be opened: DISPLAY is not set."},
      {QX_SERVER_EXE, "Journix Server", "", "", "No X display could be opened: DISPLAY is not set."},
      {QX_SERVER_EXE, "Journix Server", "-x", "", "No X display could be opened: DISPLAY is not set."},
      {QX_SERVER_EXE, "Journix Server", "-m x", "", "No X display could be opened: DISPLAY is not set."},
      {QX_SERVER_EXE, "Journix Server", "-A x", "", "No X display could be opened: DISPLAY is not set."},
      {QX_SERVER_EXE, "Journix Server", "-m x", "DISPLAY=:987", "No X display could be opened: \":987\"."},
      {QX_LAUNCHER_EXE, "Quellix Launcher", "app2launch recorder", "DISPLAY=:987",
       "No X display could be opened: \":987\"."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.env) + " " + FileName(c.exe) + " " + c.args);
    const Outcome r = RunProgram(c.exe, c.args, c.env);
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string(c.title) + ": " + c.why + "\n");
  }
}

// The server's logging switch without a display (none, or one that cannot
// be opened) asks its question on the terminal and turns logging over only
// on "y" or "yes"; anything else, an empty line or no input leaves it.
TEST(ProgramCommandLine, ServerLoggingSwitchAsksOnTheTerminal) {
  auto enabled = [] {
    qx::reg::Key k;
    uint32_t v = 1;
    if (qx::reg::Key::Open(qx::reg::Hive::LocalMachine, "Software\\Corvane\\Journix Server\\Clients\\editor", k,
                           false) == qx::reg::Status::Ok)
      k.GetDword("Enable Logging", v);
    return v != 0;
  };
  struct Case {
    std::optional<std::string> input;
    const char* env;
    bool toggles;
  } cases[] = {
      {"n\n", "", false},   {"y\n", "", true},     {"n\n", "", false}, {"\n", "", false},
      {std::nullopt, "", false}, {"YES\n", "", true}, {" y \n", "", true}, {"yes please\n", "", false},
      {"x\n", "DISPLAY=:987", false}, {"y\n", "DISPLAY=:987 QT_QPA_PLATFORM=xcb", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.env) + " input " + (c.input ? *c.input : "none"));
    const bool before = enabled();
    const Outcome r = RunProgram(QX_SERVER_EXE, "-ce /opt/app/editor", c.env, c.input);
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.out, "");
    const std::string now = before ? "ON" : "OFF", other = before ? "OFF" : "ON";
    EXPECT_NE(r.err.find("[Journix Enable/Disable Logging] Diagnostic logging for editor is currently " + now +
                         ".\nDo you want to turn " + other + " logging for editor ? [y/N] "),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("No X display"), std::string::npos) << r.err;
    EXPECT_EQ(enabled(), c.toggles ? !before : before);
  }
}

// A runtime folder, or an entry in it, that is not the user's own is never
// used: the program says on standard error (no display here) what was
// refused, that logging is off for this run and where its lines go, and
// its lines are in that fallback file; the file a planted link names stays
// untouched.
TEST(ProgramCommandLine, RefusedRuntimeObjectsKeepTheLines) {
  namespace fs = std::filesystem;
  const std::string victim = TestPath("victim"), elsewhere = TestPath("elsewhere");
  fs::create_directories(elsewhere);
  struct Case {
    const char* what;
    std::function<void(const std::string& corvane)> plant;
    std::function<std::string(const std::string& corvane)> refusal;
  } cases[] = {
      {"a link in place of a file", [&](const std::string& d) {
         fs::create_directories(d);
         fs::permissions(d, fs::perms::owner_all);
         fs::create_symlink(victim, d + "/kernel.guard");
       }, [](const std::string& d) { return "The file " + d + "/kernel.guard is a link"; }},
      {"a link in place of the folder", [&](const std::string& d) { fs::create_symlink(elsewhere, d); },
       [](const std::string& d) { return "The folder " + d + " is a link"; }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string xdg = TestPath("xdg-" + std::to_string(n)), state = TestPath("state-" + std::to_string(n++));
    fs::create_directories(xdg);
    fs::permissions(xdg, fs::perms::owner_all);
    c.plant(xdg + "/corvane");
    const Outcome r = RunProgram(QX_RECORDER_EXE, "", "-u QX_RUNTIME_DIR XDG_RUNTIME_DIR='" + xdg + "' XDG_STATE_HOME='" + state + "'");
    EXPECT_EQ(r.rc, 1);
    const std::string fallback = state + "/quellix-recorder_log.txt";
    EXPECT_NE(r.err.find("[Journix Server] " + c.refusal(xdg + "/corvane") +
                         "; it is not used. Remove it and start again.\nLogging is off for this run; its lines are "
                         "written to " + fallback + ".\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Quellix Recorder: No X display could be opened: DISPLAY is not set.\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(ReadFile(fallback), "main No X display could be opened: DISPLAY is not set.\r\n");
    EXPECT_FALSE(fs::exists(victim));
    EXPECT_TRUE(fs::is_empty(elsewhere));
  }
}

// The fallback file refused too (a link in its place): the message says
// that this run's lines are not kept, and why; the link's target is never
// made.
TEST(ProgramCommandLine, ARefusedFallbackFileIsNamedAsLosingTheLines) {
  namespace fs = std::filesystem;
  const std::string xdg = TestPath("xdg"), state = TestPath("state"), victim = TestPath("victim");
  fs::create_directories(xdg);
  fs::permissions(xdg, fs::perms::owner_all);
  fs::create_symlink(TestPath("elsewhere"), xdg + "/corvane");
  fs::create_directories(state);
  const std::string fallback = state + "/quellix-recorder_log.txt";
  fs::create_symlink(victim, fallback);
  const Outcome r =
      RunProgram(QX_RECORDER_EXE, "", "-u QX_RUNTIME_DIR XDG_RUNTIME_DIR='" + xdg + "' XDG_STATE_HOME='" + state + "'");
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.err.find("[Journix Server] The folder " + xdg +
                       "/corvane is a link; it is not used. Remove it and start again.\nLogging is off for this run "
                       "and its lines are not kept: " + fallback + " is a link.\n"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(victim));
}
