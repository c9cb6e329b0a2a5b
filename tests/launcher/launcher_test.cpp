/*
 * Tests the launcher's command-line lookup, its configuration file and choice of program to start,
 * reading a program's version, applying an update package, replacing a file in one step, and the
 * launch thread's check on the program it starts. Packages are built in the wizard's layout:
 * basedir.txt naming a base folder of files, newfiles.txt, optional removedfiles.txt and
 * launcherfiles.txt. ApplyUpdates receives -update, -pid and -apppath, and the boxes it shows are
 * captured and compared. Several tests change process-wide state (working folder, wait slice,
 * message-box handler, registry value) and restore it or depend on it being set first.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <thread>

#include "diagnostics/update/package.h"
#include "launcher/applier.h"
#include "launcher/cmdline.h"
#include "launcher/config.h"
#include "diagnostics/journix_client.h"
#include "diagnostics/log.h"
#include "launcher/launchthread.h"
#include "platform/common/paths.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/thread/thread.h"
#include "tests/support/message_capture.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

using namespace qx::launcher;
using qx::test::ReadFile;
using qx::test::TestPath;
using qx::test::WriteFile;

namespace {

// An ASSERT in a void helper returns only from the helper, so a failed MakeDirs does not end the
// calling test by itself.
void MakeDir(const std::string& p) { ASSERT_TRUE(qx::paths::MakeDirs(p, 0700)) << p; }

// lstat makes a symlink count as existing even when its target is gone.
bool Exists(const std::string& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// A package folder as the wizard leaves it: "<tmp>/qx-update-x/~ZoQuellix".
struct Package {
  std::string dir;
  // Every Package uses the same fixed path. A new one in a loop therefore rebuilds a folder that
  // the previous ApplyUpdates is expected to have deleted. basedir.txt names the base folder with
  // a CRLF line end.
  explicit Package(const std::string& base = "files") {
    dir = TestPath("tmp/qx-update-t/~ZoQuellix");
    MakeDir(dir + "/" + base);
    WriteFile(dir + "/basedir.txt", base + "\r\n");
  }
  // rel uses '/' separators, and its parent folders are created before the file is written.
  void File(const std::string& rel, const std::string& content) {
    const std::string p = dir + "/" + rel;
    EXPECT_TRUE(qx::paths::MakeDirs(p.substr(0, p.rfind('/')), 0700));
    WriteFile(p, content);
  }
};

// The application folder with its program.
std::string AppDir() {
  const std::string app = TestPath("app");
  EXPECT_TRUE(qx::paths::MakeDirs(app, 0700));
  return app;
}

// The program path passed with -apppath also names the application folder, which is its parent.
std::vector<std::string> UpdateArgs(const std::string& pkg, const std::string& pid, const std::string& app) {
  return {"-update", pkg, "-pid", pid, "-apppath", app + "/quellix-player"};
}

// A pid that has certainly ended.
std::string EndedPid() {
  // The process is started and reaped, so the pid names a process that no longer runs and
  // ApplyUpdates has nothing to wait for.
  const pid_t p = qx::process::Start({"/bin/true"});
  (void)qx::process::Wait(p);  // ended and reaped is all that is needed
  return std::to_string(p);
}

}  // namespace

// Options match regardless of case, but only as whole arguments ("-upd" is not "-update"). The
// value is the next argument taken whole, blanks included, and a trailing option with nothing
// after it has the value "".
TEST(LauncherCmdLine, Options) {
  TAppCmdLine c({"-UPDATE", "/tmp/a b/~ZoQuellix", "-pid", "42", "app2launch", "recorder", "-updatex", "no",
                 "-apppath"});
  struct Case {
    const char* option;
    const char* value;
  } cases[] = {
      {"-update", "/tmp/a b/~ZoQuellix"},  // capitals, a value with blanks taken whole
      {"-pid", "42"},
      {"app2launch", "recorder"},
      {"-AppPath", ""},  // ends the line: no value
      {"-upd", ""},       // a prefix is not the option
      {"-updatex", "no"},
  };
  for (const Case& k : cases) EXPECT_EQ(c.GetOptionValue(k.option), k.value) << k.option;
  // An option written inside another's value is not an option.
  TAppCmdLine q({"-update", "x -pid 7", "-apppath", "/a/quellix-player"});
  // "x -pid 7" is a single argument, the value of -update, so no -pid option is found in it.
  EXPECT_EQ(q.GetOptionValue("-pid"), "");
  EXPECT_EQ(q.GetOptionValue("-AppPath"), "/a/quellix-player");
}

TEST(LauncherConfig, FileAndChoice) {
  const std::string dir = TestPath("launcher");
  MakeDir(dir);
  struct Case {
    const char* file;  // nullptr: no file
    int delay;
    const char* email;
  } cases[] = {
      {nullptr, 5000, ""},
      {"splash screen = 3\r\ne-mail address= a@b.c \r\nftp server=f\r\napplication to launch = other\r\n", 3000,
       "a@b.c"},
      {"Splash Screen=abc\r\n", 5000, ""},
      {"splash screen=2x\r\nno equals here\r\nunknown=1\r\n", 5000, ""},
      // Numbers out of range count as no number: none overflows in ms.
      {"Splash Screen=2147484\r\n", 5000, ""},
      {"Splash Screen=99999999999999999999\r\n", 5000, ""},
      {"Splash Screen=-1\r\n", 5000, ""},
      {"Splash Screen=3601\r\n", 5000, ""},
      {"Splash Screen=3600\r\n", 3600000, ""},
      {"Splash Screen=0\r\n", 0, ""},
  };
  for (const Case& k : cases) {
    ::unlink((dir + "/" + kConfigFileName).c_str());
    // Each case starts with no file, so values from an earlier case cannot carry over.
    if (k.file) WriteFile(dir + "/" + kConfigFileName, k.file);
    TConfig c(TAppCmdLine({}), dir);
    // The delay is the splash-screen number of seconds times 1000: 3 gives 3000, 0 gives 0, and
    // 3600 gives 3600000, the largest kept. Text that is not a plain number in that range falls
    // back to 5000.
    EXPECT_EQ(c.StartDelay, k.delay) << (k.file ? k.file : "none");
    EXPECT_EQ(c.EmailAddress, k.email);
    // "application to launch" never decides.
    EXPECT_EQ(c.ProgramToStart, dir + "/quellix-player");
  }
  // The app2launch value matches regardless of case: "recorder" picks quellix-recorder, and any
  // other value picks the player.
  EXPECT_EQ(TConfig(TAppCmdLine({"app2launch", "RECORDER"}), dir).ProgramToStart, dir + "/quellix-recorder");
  EXPECT_EQ(TConfig(TAppCmdLine({"app2launch", "other"}), dir).ProgramToStart, dir + "/quellix-player");
  // After an update the -AppPath program, whatever app2launch says.
  WriteFile(AppDir() + "/quellix-player", "x");
  // The file is written first so that it exists; the third constructor argument, the -AppPath
  // program, then outranks app2launch.
  EXPECT_EQ(TConfig(TAppCmdLine({"app2launch", "recorder"}), dir, TestPath("app/quellix-player")).ProgramToStart,
            TestPath("app/quellix-player"));
  // A program planted in the current folder is never the one started.
  const std::string planted = TestPath("cwd");
  MakeDir(planted);
  WriteFile(planted + "/quellix-player", "planted");
  char old[4096];
  ASSERT_TRUE(getcwd(old, sizeof old));
  // The working folder is changed only around the one construction and restored before any
  // expectation, so a failed check cannot leave later tests in the planted folder.
  ASSERT_EQ(chdir(planted.c_str()), 0);
  const std::string chosen = TConfig(TAppCmdLine({}), dir).ProgramToStart;
  ASSERT_EQ(chdir(old), 0);
  EXPECT_EQ(chosen, dir + "/quellix-player");
}

// Only a regular file of a configuration's size is read: a link to a
// device, a FIFO or a huge file leaves the defaults, and returns at once.
TEST(LauncherConfig, RefusesWhatIsNotASmallRegularFile) {
  const std::string dir = TestPath("launcher-cfg");
  MakeDir(dir);
  const std::string cfg = dir + "/" + kConfigFileName;
  const std::string real = TestPath("real.cfg");
  WriteFile(real, "splash screen=2\n");
  const std::string huge = TestPath("huge.cfg");
  // More than 200 KB of padding follows a valid line, so a reader that ignored the size limit
  // would set the delay to 3000.
  WriteFile(huge, "splash screen=3\n" + std::string(200 * 1024, '#') + "\n");
  struct Case {
    const char* what;
    std::function<void()> plant;
    int delay;
  } cases[] = {
      {"link to /dev/zero", [&] { ASSERT_EQ(symlink("/dev/zero", cfg.c_str()), 0); }, 5000},
      {"fifo", [&] { ASSERT_EQ(mkfifo(cfg.c_str(), 0600), 0); }, 5000},
      {"folder", [&] { MakeDir(cfg); }, 5000},
      {"200 KB file", [&] { ASSERT_EQ(symlink(huge.c_str(), cfg.c_str()), 0); }, 5000},
      {"link to a small file", [&] { ASSERT_EQ(symlink(real.c_str(), cfg.c_str()), 0); }, 2000},
  };
  for (const Case& k : cases) {
    ::unlink(cfg.c_str());
    ::rmdir(cfg.c_str());
    // The remove calls just before this clear whatever the previous case planted: unlink takes a
    // link or FIFO, and rmdir takes the empty folder.
    k.plant();
    TConfig c(TAppCmdLine({}), dir);
    EXPECT_EQ(c.StartDelay, k.delay) << k.what;
    EXPECT_EQ(c.ProgramToStart, dir + "/quellix-player") << k.what;
  }
}

TEST(LauncherConfig, VersionFromTheProgram) {
  // Our programs carry their version in a ".qxver" section.
  const std::string prog = TestPath("prog");
  WriteFile(TestPath("v.txt"), std::string("1.4.0.7\0", 8));
  std::string out;
  ASSERT_EQ(qx::test::RunCapture("objcopy --add-section .qxver=" + TestPath("v.txt") + " /bin/true " + prog, &out), 0)
      << out;
  // Only the first three parts of the stored version are shown.
  EXPECT_EQ(ProgramVersionText(prog), "1.4.0");
  EXPECT_EQ(ProgramVersionText("/bin/true"), "");
  EXPECT_EQ(ProgramVersionText(TestPath("none")), "");
  // The player as built: what the launcher's window shows under its name.
  EXPECT_EQ(ProgramVersionText(QX_PLAYER), "1.0.0");
}

TEST(LauncherApply, CopiesRemovesAndDeletesThePackage) {
  const std::string app = AppDir();
  WriteFile(app + "/quellix-player", "old player");
  ::chmod((app + "/quellix-player").c_str(), 0751);
  WriteFile(app + "/obsolete.dat", "old");
  WriteFile(app + "/qx-launcher", "launcher as copied by the wizard");
  Package p;
  // Entries are relative to the base folder. "%apppath%\sub\deep\new.dat" is taken from
  // files/AppPath/sub/deep and copied under the application folder, with backslashes as
  // separators. The blank line is ignored.
  p.File("newfiles.txt", "quellix-player\r\n%apppath%\\sub\\deep\\new.dat\r\nqx-launcher\r\n\r\n");
  p.File("removedfiles.txt", "obsolete.dat\r\nnot-there.dat\r\n");
  p.File("files/launcherfiles.txt", "QX-LAUNCHER\r\n");
  p.File("files/quellix-player", "new player");
  p.File("files/AppPath/sub/deep/new.dat", "new data");
  p.File("files/qx-launcher", "launcher from the package");
  qx::test::MessageCapture boxes;
  // ApplyUpdates returns the program to start afterwards, here the -apppath program.
  const std::string appPath = ApplyUpdates(TAppCmdLine(UpdateArgs(p.dir, EndedPid(), app)), app + "/quellix-player");
  EXPECT_EQ(appPath, app + "/quellix-player");
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{});
  EXPECT_EQ(ReadFile(app + "/quellix-player"), "new player");
  struct stat st {};
  ASSERT_EQ(::stat((app + "/quellix-player").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0751u);  // the mode stays
  EXPECT_EQ(ReadFile(app + "/sub/deep/new.dat"), "new data");
  // qx-launcher is listed in newfiles.txt but also in launcherfiles.txt (the case differs), and it
  // is left as it was.
  EXPECT_EQ(ReadFile(app + "/qx-launcher"), "launcher as copied by the wizard");
  EXPECT_FALSE(Exists(app + "/obsolete.dat"));
  // Both the package folder and its qx-update-t parent are removed.
  EXPECT_FALSE(Exists(p.dir));
  EXPECT_FALSE(Exists(TestPath("tmp/qx-update-t")));
}

TEST(LauncherApply, RefusedPackages) {
  struct Case {
    const char* what;
    const char* basedir;
    const char* newfiles;
    const char* removed;  // nullptr: none
    const char* box;
  } cases[] = {
      {"dotdot", "files", "ok.dat\r\n..\\..\\evil.dat\r\n", nullptr,
       "Invalid entry in the update package: ..\\..\\evil.dat"},
      {"unknown macro", "files", "ok.dat\r\n%unknown%/tmp/evil.dat\r\n", nullptr,
       "Invalid entry in the update package: %unknown%/tmp/evil.dat"},
      {"system", "files", "ok.dat\r\n%system%\\evil.so\r\n", nullptr,
       "Invalid entry in the update package: %system%\\evil.so"},
      {"absolute", "files", "ok.dat\r\n/etc/evil\r\n", nullptr, "Invalid entry in the update package: /etc/evil"},
      {"removal outside", "files", "ok.dat\r\n", "..\\victim.dat\r\n",
       "Invalid entry in the update package: ..\\victim.dat"},
      {"basedir outside", "..", "ok.dat\r\n", nullptr, "Invalid update package: .."},
      {"no basedir line", "", "ok.dat\r\n", nullptr, "Invalid 'basedir' variable."},
  };
  // The valid ok.dat entry comes first, yet stays unapplied in every case, so all entries are
  // checked before anything is copied. The package folder is still deleted.
  for (const Case& k : cases) {
    const std::string app = AppDir();
    WriteFile(app + "/ok.dat", "old");
    WriteFile(TestPath("victim.dat"), "victim");
    Package p;
    // Overwrites the basedir.txt written by Package; an empty one gives no basedir line at all.
    WriteFile(p.dir + "/basedir.txt", k.basedir);
    p.File("newfiles.txt", k.newfiles);
    if (k.removed) p.File("removedfiles.txt", k.removed);
    p.File("files/ok.dat", "new");
    qx::test::MessageCapture boxes;
    ApplyUpdates(TAppCmdLine(UpdateArgs(p.dir, EndedPid(), app)), app + "/quellix-player");
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{k.box}) << k.what;
    EXPECT_EQ(ReadFile(app + "/ok.dat"), "old") << k.what;  // nothing of the package applied
    EXPECT_EQ(ReadFile(TestPath("victim.dat")), "victim") << k.what;
    EXPECT_FALSE(Exists(p.dir)) << k.what;
  }
}

TEST(LauncherApply, BadArgumentsAndForeignFolders) {
  const std::string app = AppDir();
  WriteFile(app + "/ok.dat", "old");
  {
    Package p;
    p.File("newfiles.txt", "ok.dat\r\n");
    p.File("files/ok.dat", "new");
    // A non-number, zero, an empty value and a negative value are each refused with the same
    // message.
    for (const char* pid : {"abc", "0", "", "-5"}) {
      // Rebuilds the package at the same fixed path, which the previous round deleted.
      Package again;
      again.File("newfiles.txt", "ok.dat\r\n");
      qx::test::MessageCapture boxes;
      std::vector<std::string> args = UpdateArgs(p.dir, pid, app);
      ApplyUpdates(TAppCmdLine(args), "");
      EXPECT_EQ(boxes.Texts(), std::vector<std::string>{std::string("Invalid process ID - ") + pid});
      EXPECT_EQ(ReadFile(app + "/ok.dat"), "old");
      EXPECT_FALSE(Exists(p.dir)) << pid;  // still deleted
    }
  }
  // A folder that is not a package the wizard made: left untouched.
  const std::string foreign = TestPath("Documents");
  MakeDir(foreign);
  WriteFile(foreign + "/precious.txt", "keep");
  {
    qx::test::MessageCapture boxes;
    ApplyUpdates(TAppCmdLine(UpdateArgs(foreign, EndedPid(), app)), "");
    // Without basedir.txt the folder is not taken as a package and is not deleted.
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Invalid update package. 'Basedir.txt' is missing."});
    EXPECT_EQ(ReadFile(foreign + "/precious.txt"), "keep");
  }
  {
    qx::test::MessageCapture boxes;
    // The package folder is missing, and that is what the box reports.
    ApplyUpdates(TAppCmdLine(UpdateArgs(TestPath("nothere"), "1", app)), "");
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Couldn't find update directory '" + TestPath("nothere") + "'"});
  }
  {
    Package p;
    p.File("newfiles.txt", "ok.dat\r\n");
    qx::test::MessageCapture boxes;
    ApplyUpdates(TAppCmdLine({"-update", p.dir, "-pid", "1", "-apppath", TestPath("nodir/quellix-player")}), "");
    // The folder in the message is the -apppath folder with a trailing '/'.
    EXPECT_EQ(boxes.Texts(),
              std::vector<std::string>{"Application directory '" + TestPath("nodir") + "/' doesn't exist."});
  }
}

// A package folder handed over on the command line that someone else could
// have made or filled (a "~ZoQuellix" planted in the temporary folder) is
// refused with the reason: nothing of it is applied, and it is left alone.
TEST(LauncherApply, PackageFolderOthersCouldWriteIsRefused) {
  const std::string app = AppDir();
  struct Case {
    const char* what;
    std::function<std::string(const std::string&)> plant;  // the folder to hand over
    std::string reason;
  };
  std::vector<Case> cases = {
      {"open to all", [](const std::string& d) { ::chmod(d.c_str(), 0777); return d; },
       "other users may write to it (mode 0777)"},
      {"group may write", [](const std::string& d) { ::chmod(d.c_str(), 0770); return d; },
       "other users may write to it (mode 0770)"},
      {"link", [](const std::string& d) {
         const std::string l = TestPath("tmp/~ZoQuellix");
         EXPECT_EQ(::symlink(d.c_str(), l.c_str()), 0);
         return l;
       }, "it is a link"},
  };
  // chown to another user needs root, so this case is added only when the test runs as root.
  if (::getuid() == 0)
    cases.push_back({"nobody's", [](const std::string& d) {
                       EXPECT_EQ(::chown(d.c_str(), 65534, 65534), 0);
                       ::chmod(d.c_str(), 0777);
                       return d;
                     }, "it belongs to user 65534"});
  for (const Case& c : cases) {
    WriteFile(app + "/ok.dat", "old");
    Package p;
    p.File("newfiles.txt", "ok.dat\r\n");
    p.File("files/ok.dat", "planted");
    // The path handed over can differ from p.dir: for the link case it is the link.
    const std::string handed = c.plant(p.dir);
    qx::test::MessageCapture boxes;
    ApplyUpdates(TAppCmdLine(UpdateArgs(handed, EndedPid(), app)), app + "/quellix-player");
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Couldn't use update directory '" + handed + "': " + c.reason + "."})
        << c.what;
    EXPECT_EQ(ReadFile(app + "/ok.dat"), "old") << c.what;
    // The planted file is still there, so nothing inside the folder was touched.
    EXPECT_EQ(ReadFile(p.dir + "/files/ok.dat"), "planted") << c.what;
    ::unlink(TestPath("tmp/~ZoQuellix").c_str());
    // Clears the package tree by hand, since a refused folder is not deleted.
    std::filesystem::remove_all(TestPath("tmp/qx-update-t"));
  }
}

TEST(LauncherApply, WaitsForTheCallerAndAsksAgain) {
  // Shortens each wait for the caller to 300 ms so the two rounds of questions finish quickly; it
  // is reset to 0 afterwards.
  SetWaitSliceMsForTest(300);
  const std::string app = AppDir();
  WriteFile(app + "/ok.dat", "old");
  Package p;
  p.File("newfiles.txt", "ok.dat\r\n");
  p.File("files/ok.dat", "new");
  const pid_t caller = qx::process::Start({"/bin/sleep", "30"});
  qx::test::MessageCapture boxes;
  boxes.Answer(qx::ui::Answer::Yes);
  boxes.Answer(qx::ui::Answer::No);
  // The caller is still running (sleep 30), so ApplyUpdates asks twice. The queued Yes waits
  // again, and No goes ahead without waiting longer.
  ApplyUpdates(TAppCmdLine(UpdateArgs(p.dir, std::to_string(caller), app)), "");
  ::kill(caller, SIGKILL);
  (void)qx::process::Wait(caller);  // reaps the killed child
  SetWaitSliceMsForTest(0);
  const std::string q = "Application has not been terminated.\r\nWait for another 5 seconds?";
  EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{q, q}));
  EXPECT_EQ(ReadFile(app + "/ok.dat"), "new");  // No: the copy goes ahead
}

// An exception that stops the update half way: the log names the entry in
// hand and the exception, a box says the update did not finish (never
// "Finished"), and the package folder is deleted all the same.
TEST(LauncherApply, AnUpdateStoppedByAnExceptionIsReported) {
  {
    qx::reg::Key k;
    ASSERT_EQ(qx::reg::Key::Open(qx::reg::Hive::LocalMachine, CZoJournixClient::kServerKey, k, true),
              qx::reg::Status::Ok);
    ASSERT_EQ(k.SetDword("Disable Journix", 1), qx::reg::Status::Ok);
  }
  // The log file is the program's file name plus "_log.txt" in the state folder.
  const std::string logFile = qx::paths::StateHome() + "/" + qx::paths::ProgramFileName() + "_log.txt";
  LogInfo("update test starts");
  // The line just logged must already be in the file; otherwise the log went elsewhere and the log
  // checks below would mean nothing.
  if (ReadFile(logFile).find("update test starts") == std::string::npos)
    GTEST_SKIP() << "the log client was made before this test (run it on its own, as ctest does)";

  const std::string app = AppDir();
  WriteFile(app + "/a.dat", "old a");
  // A plain file named "sub" stands where the package needs a folder, so creating the folder fails
  // and a box is shown.
  WriteFile(app + "/sub", "a file where the package wants a folder");
  WriteFile(app + "/c.dat", "old c");
  Package p;
  p.File("newfiles.txt", "a.dat\r\nsub\\b.dat\r\nc.dat\r\n");
  p.File("files/a.dat", "new a");
  p.File("files/sub/b.dat", "new b");
  p.File("files/c.dat", "new c");
  // Anything DoUpdate calls may throw; here the box about the folder does.
  std::vector<std::string> texts;
  qx::ui::MessageBoxHandler old = qx::ui::SetMessageBoxHandler([&](const qx::ui::MessageBoxRequest& r) {
    texts.push_back(r.text);
    // Throwing from the box handler stops DoUpdate while 'sub\b.dat' is the entry in hand.
    if (r.text.rfind("Couldn't create a destination directory", 0) == 0) throw std::runtime_error("no memory left");
    return qx::ui::Answer::Ok;
  });
  ApplyUpdates(TAppCmdLine(UpdateArgs(p.dir, EndedPid(), app)), app + "/quellix-player");
  qx::ui::SetMessageBoxHandler(old);

  EXPECT_EQ(texts, (std::vector<std::string>{
                       "Couldn't create a destination directory '" + app + "/sub'.",
                       "The update did not finish: some files may be new and others old.\nIt stopped while applying "
                       "'sub\\b.dat': std::runtime_error: no memory left."}));
  // a.dat was copied before the stop and c.dat after it was never reached, so the update is left
  // half applied.
  EXPECT_EQ(ReadFile(app + "/a.dat"), "new a");
  EXPECT_EQ(ReadFile(app + "/c.dat"), "old c");
  EXPECT_FALSE(Exists(p.dir));
  EXPECT_FALSE(Exists(TestPath("tmp/qx-update-t")));
  const std::string log = ReadFile(logFile);
  EXPECT_NE(log.find("DoUpdate stopped while applying 'sub\\b.dat': std::runtime_error: no memory left\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Applying updates... did not finish\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Finished"), std::string::npos) << log;
  EXPECT_EQ(log.find("DoUpdate finished"), std::string::npos) << log;
}

TEST(LauncherApply, ReaderSeesWholeOldOrWholeNew) {
  const std::string dir = AppDir();
  const std::string a(300000, 'a'), b(200000, 'b');
  WriteFile(dir + "/src-a", a);
  WriteFile(dir + "/src-b", b);
  WriteFile(dir + "/target", a);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0}, reads{0};
  std::thread reader([&] {
    while (!stop) {
      const std::string s = ReadFile(dir + "/target");
      if (s != a && s != b) ++torn;
      ++reads;
    }
  });
  // Replacements alternate, starting with src-b at i = 0 and ending with src-a at i = 39, while
  // the reader checks that every read sees one whole content.
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(qx::update::ReplaceFile(dir + (i % 2 ? "/src-a" : "/src-b"), dir + "/target"));
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_GT(reads.load(), 0);
  // A failed copy keeps the old file.
  EXPECT_FALSE(qx::update::ReplaceFile(dir + "/missing", dir + "/target"));
  EXPECT_TRUE(ReadFile(dir + "/target") == a);  // the last copy was of src-a
}

// The program to start again comes from the command line: one that another
// user could change counts as missing and is not run; the user's own is.
TEST(LauncherStart, ProgramOthersCouldChangeCountsAsMissing) {
  unsetenv("DISPLAY");
  const std::string ran = TestPath("ran");
  // Each script appends its own $0 to ran, so the file shows which programs actually ran.
  auto program = [&](const std::string& path) {
    EXPECT_TRUE(WriteFile(path, "#!/bin/sh\necho \"$0\" >> " + ran + "\n"));
    EXPECT_EQ(::chmod(path.c_str(), 0755), 0);
    return path;
  };
  const std::string open = TestPath("open");
  ASSERT_TRUE(qx::paths::MakeDirs(open));
  // A folder that everyone can write to makes any program inside it count as changeable by others.
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  const std::string planted = program(open + "/quellix-player");
  // The link reaches the planted program through a path outside the open folder, and it must still
  // count as missing.
  std::filesystem::create_symlink(planted, TestPath("player-link"));
  ASSERT_TRUE(qx::paths::MakeDirs(TestPath("own"), 0755));
  const std::string own = program(TestPath("own/quellix-player"));
  struct Case {
    std::string program;
    std::vector<int> codes;
  } cases[] = {
      {planted, {kFileMissing, kLaunchDone}},
      {TestPath("player-link"), {kFileMissing, kLaunchDone}},
      {"quellix-player", {kFileMissing, kLaunchDone}},
      {own, {kLaunchDone}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    std::vector<int> codes;  // main thread only
    LaunchThread t(c.program, [&](int code) { codes.push_back(code); });
    t.Start();
    ASSERT_TRUE(qx::test::WaitUntil([&] { return !codes.empty() && codes.back() == kLaunchDone; }, 30000,
                                    [] { qx::thread::DrainSynchronizeQueue(); }));
    t.WaitFor();
    EXPECT_EQ(codes, c.codes);
  }
  EXPECT_TRUE(qx::test::WaitUntil([&] { return !ReadFile(ran).empty(); }, 30000));
  // Only the user's own program ran.
  EXPECT_EQ(ReadFile(ran), own + "\n");
}
