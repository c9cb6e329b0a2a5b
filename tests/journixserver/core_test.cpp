// The collector in-process: session file names, hostile client strings,
// escaping, the closing-tag check, quota and age clean-up, a failing write.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "diagnostics/journix_layout.h"
#include "journixserver/core.h"
#include "journixserver/hooks.h"
#include "journixserver/record_lines.h"
#include "journixserver/session_file.h"
#include "journixserver/sessions.h"
#include "journixserver/settings.h"
#include "platform/common/text.h"
#include "tests/journixserver/server_fixture.h"
#include "tests/support/test_env.h"

using namespace jxtest;
using namespace journix;
namespace fs = std::filesystem;

namespace {

class CoreTest : public ::testing::Test {
 protected:
  // Seeds the state every test starts from. "Enable Timesync" is set to 0 before the registry keys
  // are set up and the core is started. The balloon handler is replaced so each warning text lands
  // in `balloons` instead of being shown. Both stop flags are cleared. FolderTotal is seeded with
  // what is already on disk, so quota checks start from the real size of the folder.
  void SetUp() override {
    SetUserDword("Enable Timesync", 0);
    jx::InitCoreRegistryKeys(nullptr);
    dir = SessionDir();
    fs::create_directories(dir);
    // The handler keeps only the text and reports success, so tests can count balloons and compare
    // their exact wording.
    jx::SetBalloonHandler([this](const std::string&, const std::string& text, jx::BalloonIcon, int, bool) {
      balloons.push_back(text);
      return true;
    });
    ASSERT_TRUE(jx::InitServerCore({1, 2, 3, 4}, nullptr, nullptr, false));
    jx::LoggingStopped() = false;
    jx::WarningShown() = false;
    jx::FolderTotal() = jx::GetFolderSize(dir);
  }
  void TearDown() override {
    jx::ShutdownServerCore();
    jx::SetBalloonHandler({});
    // The folder goes with the test: its total must not hold the next one's collector over the quota.
    jx::FolderTotal() = 0;
  }
  // Runs one collector pass over what the writers have queued. Files and flags are only checked
  // after this call, so every write a test makes is followed by a Drain before its assertions.
  void Drain() { jx::ProcessJournixMessages(); }
  // Writes one line as a fresh client of `slot` and collects it.
  void LogAs(uint32_t slot, const std::string& program, const std::string& text = "hello") {
    SlotWriter w;
    ASSERT_TRUE(w.Claim(slot, program));
    ASSERT_TRUE(w.Text(kInfo, text));
    Drain();
  }
  // Creates `size` bytes of 'x' under the session folder, with its parent folders. A non-zero
  // `ageDays` moves both access and modification time back by ageDays * 86400 seconds; for
  // example, 3 days is 259200 seconds earlier. AT_SYMLINK_NOFOLLOW makes it touch a link itself,
  // not its target.
  void MakeFile(const std::string& rel, size_t size = 10, int ageDays = 0) {
    const std::string p = dir + rel;
    fs::create_directories(fs::path(p).parent_path());
    qx::test::WriteFile(p, std::string(size, 'x'));
    if (ageDays) {
      timespec t[2];
      clock_gettime(CLOCK_REALTIME, &t[0]);
      t[0].tv_sec -= ageDays * 86400;
      t[1] = t[0];
      utimensat(AT_FDCWD, p.c_str(), t, AT_SYMLINK_NOFOLLOW);
    }
  }
  // The session folder. Paths are built as dir + "Tail/Session.txt", so it ends with a separator.
  std::string dir;
  std::vector<std::string> balloons;
};

// Each case starts from an empty folder holding only the listed files, logs one line as a new
// client, and expects exactly one new file with the expected name. With subFolders 1 the name is
// Program/SessionN.txt; with 0 it is Program_SN.txt in the folder itself. The extension is dropped
// from the program name.
TEST_F(CoreTest, SessionFileNames) {
  std::vector<std::string> many{"Busy/Session.txt"};
  // Session.txt plus Session1 to Session300 are all taken, so the counter has to climb past 300
  // and land on 301.
  for (int i = 1; i <= 300; ++i) many.push_back("Busy/Session" + std::to_string(i) + ".txt");
  struct Case {
    uint32_t subFolders;
    std::string program;
    std::vector<std::string> existing;
    std::string expected;
  } cases[] = {
      {1, "Editor.exe", {}, "Editor/Session.txt"},
      {1, "Editor.exe", {"Editor/Session.txt", "Editor/Session1_Main.txt"}, "Editor/Session2.txt"},
      {0, "Editor.exe", {}, "Editor_S.txt"},
      // 1 is free, but "Editor_S1*" still matches Editor_S10.txt.
      {0, "Editor.exe", {"Editor_S.txt", "Editor_S10.txt"}, "Editor_S2.txt"},
      {1, "a.b.exe", {}, "a.b/Session.txt"},
      {1, "noext", {}, "noext/Session.txt"},
      // Glob characters in a folder name do not confuse the counter search.
      {0, "we*ird.exe", {"weird_S.txt"}, "weird_S1.txt"},
      // Only ".txt" files take a name.
      {1, "Editor.exe", {"Editor/Session.log", "Editor/Session1.txt.bak"}, "Editor/Session.txt"},
      {1, "Busy.exe", many, "Busy/Session301.txt"},
  };
  // A fresh slot for each case, so no case continues the previous case's session.
  uint32_t slot = 0;
  for (const auto& c : cases) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const auto& e : c.existing) MakeFile(e);
    jx::Settings().subFolderForEachProgram = c.subFolders;
    LogAs(slot++, c.program);
    // Every file in the folder is compared as a set, so the check also fails if an existing file
    // is renamed or removed, or if a second file appears.
    std::set<std::string> now;
    for (const auto& f : FilesBelow(dir)) now.insert(f);
    std::set<std::string> want(c.existing.begin(), c.existing.end());
    want.insert(c.expected);
    EXPECT_EQ(now, want) << c.program;
  }
}

// Client-supplied program, thread and module names that try to leave the folder, are empty, are
// 4096 bytes long, or hold control characters. Each one is logged under both layouts. Files
// already under the test directory are recorded first, so only files this test creates are
// checked.
TEST_F(CoreTest, HostileNamesStayInsideTheSessionFolder) {
  const std::string before = qx::test::TestDir();
  std::set<std::string> old;
  for (const auto& f : FilesBelow(before)) old.insert(f);
  const std::string names[] = {"../../x", "a/b", "", "..", "*", std::string(4096, 'A'), "c\x01t\x1fl\x7f", "\\..\\..\\w",
                               "...hidden"};
  uint32_t slot = 0;
  for (uint32_t sub : {1u, 0u}) {
    jx::Settings().subFolderForEachProgram = sub;
    for (const auto& n : names) {
      SlotWriter w;
      // slot++ % 20 reuses each slot; every SlotWriter claims anew.
      ASSERT_TRUE(w.Claim(slot++ % 20, n, "/x", true, true));
      w.NameThread(77, "../../thread");
      w.AddModule("../../mod", "/m", 0x1000);
      ASSERT_TRUE(w.Text(kInfo, "hi", 77));
      Drain();
    }
  }
  // No hostile name may stop logging; each one still gets a session.
  EXPECT_FALSE(jx::LoggingStopped());
  int inside = 0;
  for (const auto& f : FilesBelow(before)) {
    if (old.count(f)) continue;
    const std::string full = before + "/" + f;
    // Every new file has to lie under the session folder: its full path starts with dir.
    EXPECT_EQ(full.rfind(dir, 0), 0u) << full;
    // A path may contain ".." only where it holds "...hidden". In that case both sides are the
    // same find and the check passes; in every other case no ".." may appear.
    EXPECT_EQ(f.find(".."), f.rfind("...hidden") == std::string::npos ? std::string::npos : f.find("..")) << f;
    ++inside;
  }
  // At least two new files, so the checks in the loop have something to look at.
  EXPECT_GE(inside, 2);
  for (const auto& f : FilesBelow(dir)) {
    EXPECT_EQ(f.find('\x01'), std::string::npos) << f;
    // Each path part stays within 255 bytes even for the 4096-byte name, a common file system
    // limit on a single name.
    EXPECT_LE(fs::path(f).filename().string().size(), 255u);
  }
}

// Quotes, angle brackets, ampersands and an apostrophe go into the program name, the folder and a
// thread name. The message holds a control byte, invalid UTF-8, a valid two-byte character, a
// newline and a tab.
TEST_F(CoreTest, EscapedValuesAreWellFormedAndReadBack) {
  SlotWriter w;
  ASSERT_TRUE(w.Claim(3, "Ed\"it<or>&'.exe", "/opt/\"q\"&<d>"));
  w.NameThread(5, "th\"read");
  ASSERT_TRUE(w.Text(kInfo, std::string("ctl\x01 bad\xff\xfe utf8 \xc3\xa9 line\nbreak\ttab"), 5));
  // A kThreadNamed record with empty text makes the collector write the thread line for thread 5
  // under its name.
  ASSERT_TRUE(w.Text(kThreadNamed, "", 5));
  Drain();
  const auto files = FilesBelow(dir);
  ASSERT_EQ(files.size(), 1u);
  const std::string path = dir + files[0];
  std::string out;
  // xmllint --noout exits 0 only if the whole file is well-formed XML. Its output is shown if the
  // check fails.
  fs::copy_file(path, qx::test::TestPath("check.xml"));
  EXPECT_EQ(qx::test::RunCapture("xmllint --noout " + qx::test::TestPath("check.xml"), &out), 0) << out;
  std::string app, folder;
  // Reading the header back undoes the escaping and yields the exact strings the client claimed
  // with.
  ASSERT_TRUE(jx::GetFileAppNameDir(path, app, folder));
  EXPECT_EQ(app, "Ed\"it<or>&'.exe");
  EXPECT_EQ(folder, "/opt/\"q\"&<d>");
  const auto lines = CrLfLines(qx::test::ReadFile(path));
  bool found = false;
  for (const auto& l : lines)
    if (l.rfind("<msg ", 0) == 0) {
      found = true;
      // \x01 and each invalid byte (\xff, \xfe) become one U+FFFD apiece (EF BF BD), the valid
      // \xc3\xa9 stays, the newline becomes &#10; and the tab becomes &#9;.
      EXPECT_NE(l.find(">ctl\xEF\xBF\xBD bad\xEF\xBF\xBD\xEF\xBF\xBD utf8 \xc3\xa9 line&#10;break&#9;tab</msg>"), std::string::npos) << l;
    }
  EXPECT_TRUE(found);
  // The quote in the thread name is written as &quot;.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "<thread id=\"0x00000005\" name=\"th&quot;read\" />"), lines.end());
}

// "id" appears inside app's escaped value, but the lookup takes only whole attribute names, so it
// finds id="0x00000010". "d" matches neither "dir" nor "id" and fails. The value comes back
// unescaped (&quot; gives a quote). XmlAttributeName turns the space and colon into '_'. It puts
// '_' before a name found in the space-separated list, before a leading digit, and before "xmlns".
// SafeFileNamePart cuts its result to 100 bytes.
TEST(SessionText, AttributeLookupTakesWholeNamesOnly) {
  const std::string line = "<header app=\"id=&quot;x\" dir=\"d\" id=\"0x00000010\" pname=\"\" />";
  std::string v;
  ASSERT_TRUE(jx::GetAttributeValue(line, "id", v));
  EXPECT_EQ(v, "0x00000010");
  ASSERT_TRUE(jx::GetAttributeValue(line, "app", v));
  EXPECT_EQ(v, "id=\"x");
  EXPECT_FALSE(jx::GetAttributeValue(line, "d", v));
  EXPECT_EQ(jx::XmlAttributeName("bad name:x", "th md ty ti"), "bad_name_x");
  EXPECT_EQ(jx::XmlAttributeName("ti", "th md ty ti"), "_ti");
  EXPECT_EQ(jx::XmlAttributeName("9", ""), "_9");
  EXPECT_EQ(jx::XmlAttributeName("xmlns", ""), "_xmlns");
  EXPECT_EQ(jx::SafeFileNamePart("..a/b\\c*?[]\x01" + std::string(200, 'z')).size(), 100u);
}

// After each message the file ends with "</logsession>\r\n". Cutting its last 3 bytes removes
// ">\r\n", so the closing tag no longer ends the file.
TEST_F(CoreTest, FileWithoutClosingTagStartsANewSession) {
  SlotWriter w;
  ASSERT_TRUE(w.Claim(1, "Tail.exe"));
  ASSERT_TRUE(w.Text(kInfo, "one"));
  Drain();
  const std::string first = dir + "Tail/Session.txt";
  std::string bytes = qx::test::ReadFile(first);
  bytes.resize(bytes.size() - 3);  // a crash cut it short
  qx::test::WriteFile(first, bytes);
  ASSERT_TRUE(w.Text(kInfo, "two"));
  Drain();
  // The collector leaves the cut file as it was, byte for byte, and opens Session1.txt instead.
  EXPECT_EQ(qx::test::ReadFile(first), bytes);
  const std::string second = qx::test::ReadFile(dir + "Tail/Session1.txt");
  // The new file closes again right after the message, so a crash loses at most the line being
  // written.
  EXPECT_NE(second.find(">two</msg>\r\n</logsession>\r\n"), std::string::npos);
}

TEST_F(CoreTest, RepeatIndexAndTimes) {
  SlotWriter w;
  ASSERT_TRUE(w.Claim(2, "Rep.exe"));
  // 3 h + 25 h + 61.000001 s, in microseconds, makes 28 h 01 min 01.000001 s. The hours are
  // printed as 28, not wrapped at a day.
  const uint64_t t = 3ull * 3600000000ull + 25ull * 3600000000ull + 61000001ull;  // past a day, not reduced
  ASSERT_TRUE(w.Text(kInfo, "a", 1, t));
  ASSERT_TRUE(w.Text(kInfo, "b", 1, t));
  Drain();
  const auto lines = CrLfLines(qx::test::ReadFile(dir + "Rep/Session.txt"));
  std::vector<std::string> tis;
  for (const auto& l : lines)
    if (l.rfind("<msg ", 0) == 0) tis.push_back(Attr(l, "ti"));
  // Both lines share one time. The last three digits of ti count repeats of that time: 000 for the
  // first line, 001 for the second.
  EXPECT_EQ(tis, (std::vector<std::string>{"28:01:01.000001000", "28:01:01.000001001"}));
}

// Each case puts a 2 MB session aged 3 days into the folder, plus a link to a file outside it.
// With whenExceeded 1 and quota 0, the old file is deleted, but the live session still exceeds 0
// MB, so logging stops after "one". With whenExceeded 2 and quota 1, the 2 MB already exceed it,
// so logging stops before any Quota file is made.
TEST_F(CoreTest, QuotaAndAge) {
  struct Case {
    const char* name;
    uint32_t quotaMB, whenExceeded, warning;
    bool stopped;
    int balloons;
  } cases[] = {
      // Logging that stops is told once, whatever "Display warning message" says.
      {"delete, quota 0", 0, 1, 0, true, 1},
      {"stop logging with warning", 1, 2, 1, true, 1},
      {"stop logging silently", 1, 2, 0, true, 1},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    balloons.clear();
    jx::LoggingStopped() = false;
    jx::WarningShown() = false;
    MakeFile("Old/Session.txt", 2 * 1048576, 3);
    const std::string outside = qx::test::TestPath("outside.txt");
    qx::test::WriteFile(outside, "keep");
    fs::create_symlink(outside, dir + "link.txt");
    // The total is recomputed after the files and the link are made, so the collector sees the
    // folder as it now is.
    jx::FolderTotal() = jx::GetFolderSize(dir);
    jx::Settings().spaceForLoggingMB = c.quotaMB;
    jx::Settings().whenExceeded = c.whenExceeded;
    jx::Settings().displayWarningMessage = c.warning;
    SlotWriter w;
    ASSERT_TRUE(w.Claim(4, "Quota.exe"));
    ASSERT_TRUE(w.Text(kInfo, "one"));
    Drain();
    ASSERT_TRUE(w.Text(kInfo, "two"));
    Drain();
    EXPECT_EQ(jx::LoggingStopped().load(), c.stopped) << c.name;
    EXPECT_EQ(static_cast<int>(balloons.size()), c.balloons) << c.name;
    // Stopped by the clean-up, it names what holds the space: the live session.
    const std::string live = dir + "Quota/Session.txt";
    // The size of the live session is rounded up to whole KB: 300 bytes gives (300 + 1023) / 1024
    // = 1 KB.
    const std::string what =
        c.whenExceeded == 1
            ? "The sessions take more than the 0 MB of \"Space for logging\", and what holds the space cannot be "
              "deleted: the live session " + live + " (" + std::to_string((fs::file_size(live) + 1023) / 1024) +
              " KB). Raise it in Options, then confirm Options with OK to log again."
            : "The sessions take more than the " + std::to_string(c.quotaMB) +
              " MB of \"Space for logging\". Delete sessions, or raise it in Options, then confirm Options with OK "
              "to log again.";
    // The balloon is a fixed two-line heading followed by the same reason that
    // LoggingStoppedReason returns.
    if (c.balloons) { EXPECT_EQ(balloons[0], "No enough disk space for logging\nLogging stopped\n" + what) << c.name; }
    EXPECT_EQ(jx::LoggingStoppedReason(), what) << c.name;
    // Links are never followed nor deleted.
    EXPECT_EQ(qx::test::ReadFile(outside), "keep") << c.name;
    EXPECT_TRUE(fs::is_symlink(dir + "link.txt")) << c.name;
    if (c.whenExceeded == 1) {
      EXPECT_FALSE(fs::exists(dir + "Old/Session.txt")) << c.name;
      // Quota 0: the old file goes; the live session stays and nothing more fits.
      const std::string now = qx::test::ReadFile(dir + "Quota/Session.txt");
      EXPECT_NE(now.find(">one</msg>"), std::string::npos) << c.name;
      EXPECT_EQ(now.find(">two</msg>"), std::string::npos) << c.name;
    } else {
      EXPECT_TRUE(fs::exists(dir + "Old/Session.txt")) << c.name;
      EXPECT_FALSE(fs::exists(dir + "Quota")) << c.name;
    }
    // The link is removed before the next case makes it again.
    fs::remove(dir + "link.txt");
  }
}

// The clean-up never deletes the session of a client still connected: it
// skips it and goes on with the next oldest, so logging goes on while
// anything deletable is left. Then logging stops, and says what holds the
// space and, without a tray icon, where Options are.
TEST_F(CoreTest, LiveSessionIsSkippedByTheCleanUp) {
  // A 100 MB quota lets the first line through before the quota is lowered.
  jx::Settings().spaceForLoggingMB = 100;
  jx::Settings().whenExceeded = 1;
  jx::Settings().displayWarningMessage = 0;
  SlotWriter w;
  ASSERT_TRUE(w.Claim(4, "Live.exe", "/opt/app", true));
  // With thread 1000 named Main, the live file is named Session_Main.txt.
  w.NameThread(1000, "Main");
  ASSERT_TRUE(w.Text(kInfo, "one"));
  Drain();
  const std::string live = dir + "Live/Session_Main.txt";
  ASSERT_TRUE(fs::exists(live));
  // Older than the finished session beside it (a clock set back, files copied in).
  timespec t[2];
  clock_gettime(CLOCK_REALTIME, &t[0]);
  t[0].tv_sec -= 2 * 86400;
  t[1] = t[0];
  ASSERT_EQ(utimensat(AT_FDCWD, live.c_str(), t, 0), 0);
  // 1 MB plus 1 byte is over a 1 MB quota on its own. Deleting it brings the folder back under, so
  // "two" is written and logging goes on.
  MakeFile("Finished/Session.txt", 1048576 + 1, 1);
  jx::FolderTotal() = jx::GetFolderSize(dir);
  jx::Settings().spaceForLoggingMB = 1;
  ASSERT_TRUE(w.Text(kInfo, "two"));
  Drain();
  EXPECT_EQ(FilesBelow(dir), (std::vector<std::string>{"Live/Session_Main.txt"}));
  EXPECT_FALSE(jx::LoggingStopped().load());
  EXPECT_NE(qx::test::ReadFile(live).find(">two</msg>"), std::string::npos);
  // The running total follows both the deletion and the write and matches the disk exactly.
  EXPECT_EQ(jx::FolderTotal().load(), jx::GetFolderSize(dir));

  // Older and newer files around the live one all go; the live one alone
  // is over the quota: logging stops, and the message names it.
  MakeFile("Old/Session.txt", 1048576, 3);
  MakeFile("Live/Session1.txt", 10, 4);  // an earlier run of the program
  MakeFile("Newer/Session.txt", 10, 1);
  jx::FolderTotal() = jx::GetFolderSize(dir);
  jx::Settings().spaceForLoggingMB = 0;
  // This text is placed in parentheses after "Raise it in Options", as `why` below shows. It is
  // cleared again so later messages do not carry it.
  jx::SetOptionsWay("open \"Journix Log Server\" from the menu, then Menu > Options");
  ASSERT_TRUE(w.Text(kInfo, "three"));
  Drain();
  jx::SetOptionsWay("");
  EXPECT_EQ(FilesBelow(dir), (std::vector<std::string>{"Live/Session_Main.txt"}));
  const std::string text = qx::test::ReadFile(live);
  EXPECT_EQ(text.find(">three</msg>"), std::string::npos);
  EXPECT_TRUE(jx::LoggingStopped().load());
  const std::string why =
      "The sessions take more than the 0 MB of \"Space for logging\", and what holds the space cannot be deleted: "
      "the live session " + live + " (" + std::to_string((fs::file_size(live) + 1023) / 1024) + " KB). Raise it in Options (open \"Journix Log Server\" from the menu, then "
      "Menu > Options), then confirm Options with OK to log again.";
  EXPECT_EQ(jx::LoggingStoppedReason(), why);
  ASSERT_EQ(balloons.size(), 1u);
  EXPECT_EQ(balloons[0], "No enough disk space for logging\nLogging stopped\n" + why);

  // The age clean-up alike: the live file is skipped, older and newer
  // files past the age limit go, younger ones stay.
  jx::LoggingStopped() = false;
  MakeFile("Old/Session.txt", 10, 3);
  MakeFile("Older/Session.txt", 10, 5);
  MakeFile("Young/Session.txt", 10, 0);
  // Writing "three" was refused, but "two" refreshed the time, so the live file is back-dated
  // again. It is past the 1-day limit, and only the predicate keeps it.
  ASSERT_EQ(utimensat(AT_FDCWD, live.c_str(), t, 0), 0);  // written since
  jx::Settings().deleteOlderThanDays = 1;
  // With true, the age limit decides: Young stays even though the quota is 0. The predicate marks
  // the live path. The returned list holds files that qualified but were not deleted, so Young,
  // which did not qualify, is not in it.
  const auto kept = jx::FreeDiskSpace(true, [&](const std::string& p) { return p == live; });
  EXPECT_EQ(FilesBelow(dir), (std::vector<std::string>{"Live/Session_Main.txt", "Young/Session.txt"}));
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].path, live);
}

// A file that cannot be deleted (here on a read-only file system) is
// skipped like a live session: the next oldest goes, and when nothing
// deletable is left the stop names the file and why it stays.
TEST_F(CoreTest, FileThatCannotBeDeletedIsSkipped) {
  const std::string held = dir + "Held";
  fs::create_directories(held);
  std::string why;
  if (qx::test::RunCapture("mount -t tmpfs -o size=1m tmpfs '" + held + "' 2>&1", &why) != 0)
    GTEST_SKIP() << "no file system of its own: " << why;
  struct Unmount {
    std::string at;
    ~Unmount() { qx::test::RunCapture("umount -l '" + at + "'"); }
  } unmount{held};
  // The file is written while the mount is still writable, then the mount is remounted read-only,
  // so deleting it fails with EROFS.
  MakeFile("Held/Session.txt", 10, 5);
  ASSERT_EQ(qx::test::RunCapture("mount -o remount,ro '" + held + "' 2>&1", &why), 0) << why;
  MakeFile("Old/Session.txt", 2 * 1048576, 3);
  jx::FolderTotal() = jx::GetFolderSize(dir);
  jx::Settings().spaceForLoggingMB = 1;
  // Held is 5 days old, so it is the oldest file. It cannot be deleted, so it is returned with its
  // errno, and the clean-up goes on to delete Old instead.
  const auto kept = jx::FreeDiskSpace(false);
  EXPECT_EQ(FilesBelow(dir), (std::vector<std::string>{"Held/Session.txt"}));
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].path, held + "/Session.txt");
  EXPECT_EQ(kept[0].error, EROFS);
  // Through the collector: logging stops once only that file is left.
  jx::Settings().spaceForLoggingMB = 0;
  jx::Settings().whenExceeded = 1;
  // With quota 0 and only Held left, logging stops and no Tool session remains. The reason names
  // Held, rounds its 10 bytes up to 1 KB, and adds the text of EROFS.
  LogAs(2, "Tool.exe", "one");
  EXPECT_TRUE(jx::LoggingStopped().load());
  EXPECT_EQ(FilesBelow(dir), (std::vector<std::string>{"Held/Session.txt"}));
  EXPECT_EQ(jx::LoggingStoppedReason(),
            "The sessions take more than the 0 MB of \"Space for logging\", and what holds the space cannot be "
            "deleted: " + held + "/Session.txt (1 KB, Read-only file system). Raise it in Options, then confirm "
            "Options with OK to log again.");
}

// truncate makes a 5 GiB file that holds no data blocks. Its size is beyond 32 bits, so the total
// has to be 64-bit.
TEST_F(CoreTest, HugeSparseOldestFileIsDeleted) {
  const std::string big = dir + "Big/Session.txt";
  fs::create_directories(dir + "Big");
  {
    std::ofstream f(big);
  }
  ASSERT_EQ(truncate(big.c_str(), 5ll * 1024 * 1024 * 1024), 0);
  timespec t[2];
  clock_gettime(CLOCK_REALTIME, &t[0]);
  t[0].tv_sec -= 86400;
  t[1] = t[0];
  utimensat(AT_FDCWD, big.c_str(), t, 0);
  MakeFile("New/Session.txt", 100);
  jx::FolderTotal() = jx::GetFolderSize(dir);
  // The folder size counts the file's length, not the blocks it uses: 5 GiB + 100.
  EXPECT_EQ(jx::FolderTotal().load(), 5ull * 1024 * 1024 * 1024 + 100);
  jx::Settings().spaceForLoggingMB = 5;
  // At 5 MB the folder is over the quota. The sparse file, back-dated one day, is the oldest and
  // goes first, leaving 100 bytes.
  jx::FreeDiskSpace(false);
  EXPECT_FALSE(fs::exists(big));
  EXPECT_TRUE(fs::exists(dir + "New/Session.txt"));
  EXPECT_EQ(jx::FolderTotal().load(), 100u);
}

// With a 7-day limit, the 10- and 8-day files go and the 1-day file stays. The total drops to its
// 10 bytes.
TEST_F(CoreTest, AgeCleanUpDeletesOnlyOlderFiles) {
  MakeFile("A/Session.txt", 10, 10);
  MakeFile("A/Session1.txt", 10, 1);
  MakeFile("B/Session.txt", 10, 8);
  jx::FolderTotal() = jx::GetFolderSize(dir);
  jx::Settings().deleteOlderThanDays = 7;
  jx::FreeDiskSpace(true);
  EXPECT_EQ(FilesBelow(dir), (std::vector<std::string>{"A/Session1.txt"}));
  EXPECT_EQ(jx::FolderTotal().load(), 10u);
}

TEST_F(CoreTest, FailedWriteStopsLogging) {
  SlotWriter w;
  ASSERT_TRUE(w.Claim(5, "Limit.exe"));
  ASSERT_TRUE(w.Text(kInfo, "first"));
  Drain();
  const std::string path = dir + "Limit/Session.txt";
  const auto size = fs::file_size(path);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit lim = old;
  // With RLIMIT_FSIZE at size + 300, any write past 300 more bytes fails. The 20 lines of 100
  // characters each go well beyond that.
  lim.rlim_cur = size + 300;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
  for (int i = 0; i < 20; ++i) w.Text(kInfo, std::string(100, 'a' + i % 26));
  Drain();
  // The old limit is put back before the checks, so it does not affect anything that follows.
  setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_TRUE(jx::LoggingStopped().load());
  EXPECT_LE(fs::file_size(path), size + 300);
  // The total counts what reached the disk, nothing more.
  EXPECT_EQ(jx::FolderTotal().load(), jx::GetFolderSize(dir));
  // Once logging has stopped, later lines are dropped instead of being appended.
  w.Text(kInfo, "dropped");
  Drain();
  EXPECT_EQ(qx::test::ReadFile(path).find("dropped"), std::string::npos);
}

// Eight writers faster than the collector: the ring gives its oldest lines
// away, and each client's session says how many of its lines are missing,
// where they are missing, and between which times.
TEST_F(CoreTest, LinesLostToAFullRingAreCountedInTheSession) {
  jx::Settings().spaceForLoggingMB = 1000;
  // 8 writers each write 15000 lines of about 56 bytes. The collector drains only every 30 ms, so
  // the ring has to overflow.
  constexpr int kWriters = 8, kLines = 15000;
  std::atomic<int> done{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([w, &done] {
      SlotWriter sw;
      ASSERT_TRUE(sw.Claim(static_cast<uint32_t>(w), "Flood" + std::to_string(w) + ".exe"));
      // One line a millisecond of the client's time: line i at i ms.
      for (int i = 0; i < kLines; ++i)
        ASSERT_TRUE(sw.Text(kInfo, "flood line " + std::to_string(i) + std::string(40, '.'), 100, i * 1000ull));
      ++done;
    });
  }
  // A collector that falls behind: it drains now and then while they write.
  while (done < kWriters) {
    Drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  for (auto& t : writers) t.join();
  Drain();
  long lostInAll = 0;
  for (int w = 0; w < kWriters; ++w) {
    const std::string path = dir + "Flood" + std::to_string(w) + "/Session.txt";
    const std::vector<std::string> lines = CrLfLines(qx::test::ReadFile(path));
    // `next` is the index of the line the session should show next. A loss warning moves it on by
    // n, a kept line by 1.
    long kept = 0, lost = 0, next = 0;
    for (const std::string& l : lines) {
      if (l.rfind("<msg ", 0) != 0) continue;
      // The text starts after the first '>', which closes the msg tag.
      const std::string text = l.substr(l.find('>') + 1);
      if (Attr(l, "ty") == "warning") {
        // Built once and reused for every warning line.
        static const std::regex kLoss(
            R"(Journix Server: (\d+) lines? of (\S+) lost between (\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\.\d{3}) )"
            R"(and (\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\.\d{3}): the logging channel was full</msg>)");
        std::smatch m;
        ASSERT_TRUE(std::regex_match(text, m, kLoss)) << l;
        const long n = std::stol(m[1]);
        EXPECT_EQ(m[2], "Flood" + std::to_string(w) + ".exe");
        // Turns "dd.mm.yyyy hh:mm:ss.mmm" into milliseconds of the day, reading hours, minutes,
        // seconds and milliseconds at offsets 11, 14, 17 and 20.
        auto ms = [](const std::string& t) {  // "dd.mm.yyyy hh:mm:ss.mmm"
          return ((std::stol(t.substr(11, 2)) * 60 + std::stol(t.substr(14, 2))) * 60 + std::stol(t.substr(17, 2))) *
                     1000 + std::stol(t.substr(20, 3));
        };
        // Lines next .. next + n - 1, one a millisecond.
        EXPECT_EQ((ms(m[4]) - ms(m[3]) + 86'400'000) % 86'400'000, n - 1) << l;
        // The warning is stamped with the time of the first lost line. For example, next 61234
        // gives "0:01:01.234000000".
        EXPECT_EQ(Attr(l, "ti"), qx::Format("0:%02ld:%02ld.%03ld000000", next / 60000, next / 1000 % 60, next % 1000))
            << "the time of the first line lost";
        lost += n;
        next += n;
        continue;
      }
      // Every line kept is the next one the client wrote: the count fills the gap exactly.
      EXPECT_EQ(text.substr(0, text.find('.')), "flood line " + std::to_string(next)) << path;
      ++kept;
      ++next;
    }
    // Kept and lost lines together account for every line written, so nothing was lost without
    // being counted.
    EXPECT_EQ(kept + lost, kLines) << path;
    lostInAll += lost;
  }
  // If no writer ever lost a line, nothing above was tested.
  EXPECT_GT(lostInAll, 0) << "the writers never filled the ring";
}

}  // namespace

// The bytes of every line the collector makes: a session header, then one
// record of each type.
TEST(SessionLines, HeaderAndEveryRecordByteForByte) {
  // Module and thread tables of 1024 bytes each, with 4-byte little-endian count and used fields.
  // AddModule returns the module's offset in its table, which records later give as moduleOffset
  // or word20.
  std::vector<uint8_t> modules(1024), threads(1024);
  uint8_t modCount[4] = {}, modUsed[4] = {}, thCount[4] = {}, thUsed[4] = {};
  const int64_t ed = AddModule(modules, modCount, modUsed, {0x00400000, 4096, "Ed", "/opt/ed"});
  ASSERT_GE(ed, 0);
  ASSERT_TRUE(NameThreadInTable(threads, thCount, thUsed, 5, "Main"));
  jx::SlotInfo s;
  s.pid = 7;
  s.program = "Ed.exe";
  s.folder = "/opt";
  s.project = "P";
  s.description = "d&";
  s.descPresent = true;
  s.modules = modules;
  s.modulesUsed = qx::LoadLE<uint32_t>(modUsed);
  s.threads = threads;
  s.threadsUsed = qx::LoadLE<uint32_t>(thUsed);

  jx::TimeZoneSnapshot tz;
  tz.ok = true;
  tz.id = 1;
  tz.bias = -60;
  tz.dlbias = -60;
  tz.stname = "CET";
  tz.dlname = "CEST";
  // Each rule prints as "[0].[1].[2] [3]:[4]" with [2], [3] and [4] on two digits: {0,5,10,3,0}
  // gives "0.5.10 03:00" and {0,5,3,2,0} gives "0.5.03 02:00".
  const int st[5] = {0, 5, 10, 3, 0}, dl[5] = {0, 5, 3, 2, 0};
  std::copy(st, st + 5, tz.st);
  std::copy(dl, dl + 5, tz.dl);
  jx::HeaderContext hc;
  hc.version = {1, 2, 3, 4};
  hc.tz = &tz;
  hc.hasOffset = true;
  // 3600002008 is above the signed 32-bit range; it has to be printed in full.
  hc.offset = 3600002008;  // a clock an hour ahead: all 64 bits
  hc.start.time.day = 13;
  hc.start.time.month = 12;
  hc.start.time.year = 2026;
  hc.start.time.hour = 10;
  hc.start.time.second = 5;
  // 7 milliseconds and 8 microseconds print as .007008 in start.
  hc.start.time.milliseconds = 7;
  hc.start.micro = 8;
  jx::FunctionTable functions;
  // The function table belongs to pid 7, the same as the slot, so its entry is listed as a funct
  // line.
  functions.owner = 7;
  ASSERT_TRUE(functions.Add(0x10, "ns.F"));
  EXPECT_EQ(jx::HeaderText(hc, s, functions, "T", "M"),
            "<logsession ver=\"1.2.3.4\">\r\n"
            "<size msgs=\"0000000000\" errs=\"0000000000\" />\r\n"
            "<timezone id=\"1\" bias=\"-60\" stname=\"CET\" stdate=\"0.5.10 03:00\" stbias=\"0\" dlname=\"CEST\" "
            "dldate=\"0.5.03 02:00\" dlbias=\"-60\" />\r\n"
            "<timeoffset offset=\"3600002008\" />\r\n"
            "<header app=\"Ed.exe\" dir=\"/opt\" id=\"0x00000007\" start=\"13.12.2026 10:00:05.007008\" desc=\"d&amp;\" "
            "tname=\"T\" mname=\"M\" pname=\"P\" />\r\n"
            "<thread id=\"0x00000005\" name=\"Main\" />\r\n"
            "<module handle=\"0x00400000\" size=\"4096\" name=\"Ed\" dir=\"/opt/ed\" />\r\n"
            "<funct id=\"0x00000010\" name=\"ns.F\" />\r\n"
            "</logsession>\r\n");
  // Another process's table starts afresh and lists nothing.
  s.pid = 8;
  // When the pid differs from the owner, the table is reset to the new pid with no entries, so no
  // funct line is printed.
  EXPECT_EQ(jx::HeaderText(hc, s, functions, "", "").find("<funct"), std::string::npos);
  EXPECT_EQ(functions.owner, 8u);
  EXPECT_EQ(functions.count, 0u);

  // Every message line carries the thread and module fields. ti2 ends in 002 because of the repeat
  // count of 2; ti0 is used for the types whose ti leaves the repeat out.
  const std::string pre = "th=\"0x00000005\" md=\"0x00400000\" ";
  const std::string ti2 = "ti=\"1:02:03.000001002\"", ti0 = "ti=\"1:02:03.000001000\"";
  struct Case {
    uint32_t type;
    std::function<void(RecordView&)> set;
    std::string line;
    uint32_t msgs, errs;
  };
  // msgs counts info, error, function-enter, warning and registry lines; errs counts only error
  // lines. Thread, process, module and exception lines count in neither. Attribute names are made
  // valid ("ver sion" gives ver_sion) or prefixed ("id", "handle" and "ti" get '_'). The process
  // line takes pid 8, set above.
  const Case cases[] = {
      {kInfo, [](RecordView& v) { v.text = "a<b"; }, "<msg " + pre + "ty=\"info\" " + ti2 + ">a&lt;b</msg>\r\n", 1, 0},
      {kError, [](RecordView& v) { v.text = "e"; }, "<msg " + pre + "ty=\"error\" " + ti2 + ">e</msg>\r\n", 1, 1},
      {kEnter, [](RecordView& v) { v.text = "ns.G"; v.word16 = 3; },
       "<netmsg " + pre + "fn=\"0x00000000\" ind=\"0x00000003\" ty=\"functionenter\" " + ti2 + ">ns.G</msg>\r\n", 1, 0},
      {kThreadNamed, [](RecordView&) {}, "<thread id=\"0x00000005\" name=\"Main\" />\r\n", 0, 0},
      {kProcessAttr, [](RecordView& v) { v.attrName = "ver sion"; v.attrValue = "1<2"; },
       "<process id=\"0x00000008\" ver_sion=\"1&lt;2\" />\r\n", 0, 0},
      {kThreadAttr, [](RecordView& v) { v.word16 = 9; v.attrName = "id"; v.attrValue = "v"; },
       "<thread id=\"0x00000009\" _id=\"v\" />\r\n", 0, 0},
      {kModuleAttr, [&](RecordView& v) { v.word20 = static_cast<uint32_t>(ed); v.attrName = "handle"; v.attrValue = "v"; },
       "<module handle=\"0x00400000\" _handle=\"v\" />\r\n", 0, 0},
      {kWarningAttr, [](RecordView& v) { v.attrName = "ti"; v.attrValue = "x"; v.text = "t"; },
       "<msg " + pre + "ty=\"warning\" " + ti0 + " _ti=\"x\">t</msg>\r\n", 1, 0},
      {kException, [](RecordView& v) { v.words48[0] = 0xC0000005; v.words48[2] = 0x401000; v.words48[3] = 1; v.words48[4] = 0x10; },
       "<exception " + pre + ti0 + " ec=\"0xc0000005\" ef=\"0x00000000\" ea=\"0x00401000\" avw=\"1\" ava=\"0x00000010\">"
       "Access violation at address 0x00401000. Write of address 0x00000010</exception>\r\n", 0, 0},
      {kException, [](RecordView& v) { v.words48[0] = 0xC0000094; v.words48[2] = 0x401000; },
       "<exception " + pre + ti0 + " ec=\"0xc0000094\" ef=\"0x00000000\" ea=\"0x00401000\">"
       "Integer operation division by zero. At address 0x00401000</exception>\r\n", 0, 0},
      {kRegistryValue, [](RecordView& v) { v.rootName = "HKEY_CURRENT_USER"; v.keyPath = "Software\\Q"; v.valueName = "n"; v.words48[0] = 4; v.valueData = "42"; },
       "<msg " + pre + "ty=\"reg\" " + ti0 + ">HKEY_CURRENT_USER\\Software\\Q\\n (REG_DWORD) \\\\ 42</msg>\r\n", 1, 0},
      {kRegistryValue, [](RecordView& v) { v.rootName = "R"; v.keyPath = "K"; v.valueName = "n"; v.words48[0] = 6; },
       "<msg " + pre + "ty=\"reg\" " + ti0 + ">R\\K\\n (Unknown registry value type) \\\\ </msg>\r\n", 1, 0},
  };
  for (const Case& c : cases) {
    TakenRecord r;
    r.view.type = c.type;
    r.view.threadId = 5;
    r.view.moduleOffset = static_cast<uint32_t>(ed);
    // 3723000001 µs is 3723 s plus 1 µs, which prints as 1:02:03.000001.
    r.view.timeStamp = 3'723'000'001ull;  // 1:02:03.000001
    r.repeat = 2;
    c.set(r.view);
    uint32_t msgs = 0, errs = 0;
    // The counters start at 0 in each case, so a case's expected values are what that one record
    // adds.
    EXPECT_EQ(jx::RecordLines(functions, s, r, msgs, errs), c.line) << c.type;
    EXPECT_EQ(msgs, c.msgs) << c.type;
    EXPECT_EQ(errs, c.errs) << c.type;
  }
}
