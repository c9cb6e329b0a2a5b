/*
 * Checks the platform file helpers against a scratch folder: atomic replacement of a file's
 * contents (the mode it ends with, what is left when nothing is committed, replacing through a
 * symbolic link), the private temporary folder a process owns and how the next start clears
 * folders of dead processes and old unlocked ones, and the stamp that tells whether a file changed
 * on disk. The small helpers at the top stat paths without following links and restore the umask
 * at scope end. The temp-folder tests run a child program and read the folder it reports from a
 * file, so a child must finish writing that report before the checks run.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/common/files.h"
#include "platform/common/paths.h"
#include "platform/process/process.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

namespace {

using qx::test::ReadFile;
using qx::test::TestPath;
using qx::test::WriteFile;

// Masks with 07777 so only the permission bits are compared. A failed stat gives 0xFFFF, which is
// above 07777 and so cannot equal any expected mode.
unsigned ModeOf(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFFu;
}

// Uses lstat, so a symbolic link counts as existing even when its target is gone.
bool Exists(const std::string& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// Names in a folder, sorted.
std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> out;
  for (auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// umask returns the previous mask, which the destructor puts back so later tests see the mask they
// started with.
struct ScopedUmask {
  mode_t old;
  explicit ScopedUmask(mode_t m) : old(::umask(m)) {}
  ~ScopedUmask() { ::umask(old); }
};

TEST(AtomicFile, ReplacedFileKeepsItsModeAndNewFileGetsTheUmask) {
  // The expected 0640 for a new file is 0666 with the 027 bits cleared.
  ScopedUmask um(027);
  const std::string dir = TestPath("d");
  std::filesystem::create_directory(dir);
  const std::string old = dir + "/movie.tse", fresh = dir + "/new.tse";
  ASSERT_TRUE(WriteFile(old, "old"));
  ASSERT_EQ(::chmod(old.c_str(), 0604), 0);

  qx::Error err;
  // The existing 0604 survives even though umask 027 would clear its other-read bit.
  EXPECT_TRUE(qx::ReplaceFileContents(old, "new bytes", 9, qx::FileMode::kKeepOrUmask, &err)) << err.Message();
  EXPECT_EQ(ReadFile(old), "new bytes");
  EXPECT_EQ(ModeOf(old), 0604u);
  EXPECT_TRUE(qx::ReplaceFileContents(fresh, "x", 1));
  EXPECT_EQ(ModeOf(fresh), 0640u);
  // Registry and runtime files are the user's own whatever was there.
  EXPECT_TRUE(qx::ReplaceFileContents(old, "p", 1, qx::FileMode::kPrivate));
  EXPECT_EQ(ModeOf(old), 0600u);
  // Only the two targets remain, so no temporary file was left beside them.
  EXPECT_EQ(Listing(dir), (std::vector<std::string>{"movie.tse", "new.tse"}));
}

TEST(AtomicFile, UncommittedOrFailedLeavesTheTargetAlone) {
  const std::string target = TestPath("a.qxr");
  ASSERT_TRUE(WriteFile(target, "keep me"));
  {
    qx::AtomicFile f(target);
    ASSERT_TRUE(f.IsOpen());
    EXPECT_TRUE(Exists(f.Path()));
    EXPECT_TRUE(f.Write("half", 4));
  }
  EXPECT_EQ(ReadFile(target), "keep me");
  {
    qx::AtomicFile f(target);
    ASSERT_TRUE(f.Write("gone", 4));
    // After Discard, Commit has nothing to move into place and fails.
    f.Discard();
    qx::Error err;
    EXPECT_FALSE(f.Commit(&err));
  }
  EXPECT_EQ(ReadFile(target), "keep me");
  // rfind with position 0 tests for a prefix, so no leftover name beginning with "a.qxr." may
  // remain.
  for (auto& name : Listing(qx::test::TestDir())) EXPECT_EQ(name.rfind("a.qxr.", 0), std::string::npos) << name;

  // A folder that is not there: no file, and the reason says why.
  qx::Error err;
  qx::AtomicFile none(TestPath("no/such/file"), qx::FileMode::kKeepOrUmask, &err);
  EXPECT_FALSE(none.IsOpen());
  EXPECT_EQ(err.sysErrno, ENOENT);
  EXPECT_EQ(err.Message(), "cannot create a file beside " + TestPath("no/such/file") + ": No such file or directory");
  qx::Error err2;
  // Commit on a file that never opened still fails and fills in the error.
  EXPECT_FALSE(none.Commit(&err2));
  EXPECT_FALSE(err2.Empty());
}

TEST(AtomicFile, ThroughALinkTheFileIsReplacedAndTheLinkStays) {
  std::filesystem::create_directory(TestPath("real"));
  const std::string real = TestPath("real/m.qxr"), link = TestPath("link.qxr");
  ASSERT_TRUE(WriteFile(real, "old"));
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  ASSERT_TRUE(qx::ReplaceFileContents(link, "new", 3));
  struct stat st {};
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadFile(real), "new");
  // The real folder holds only m.qxr, so the replacement was written beside the link's target and
  // left nothing behind there.
  EXPECT_EQ(Listing(TestPath("real")), std::vector<std::string>{"m.qxr"});
}

// ---------------------------------------------------------------- temp folder

// Starts the child program in `mode` and returns the folder it reports.
std::string StartChild(const char* mode, const std::string& report, pid_t& pid) {
  ::unlink(report.c_str());
  pid = qx::process::Start({QX_TEMPDIR_CHILD, mode, report});
  if (pid <= 0) return {};
  // The report was unlinked before the start, so a file left by an earlier run cannot end the wait
  // early. An empty string means the start failed or the report never appeared.
  if (!qx::test::WaitUntil([&] { return Exists(report); })) return {};
  return ReadFile(report);
}

TEST(PrivateTempDir, RemovedAtExitAndAfterItsProcessDied) {
  const std::string tmp = TestPath("tmp");
  pid_t normal = 0, live = 0, killed = 0, next = 0;

  const std::string normalDir = StartChild("exit", TestPath("r1"), normal);
  // A prefix test: the folder must sit in the test's tmp folder and begin with "quellix-".
  ASSERT_EQ(normalDir.rfind(tmp + "/quellix-", 0), 0u) << normalDir;
  EXPECT_EQ(qx::process::Wait(normal, 30000), 0);
  EXPECT_FALSE(Exists(normalDir)) << "a normal exit removes the folder";

  const std::string liveDir = StartChild("wait", TestPath("r2"), live);
  const std::string killedDir = StartChild("wait", TestPath("r3"), killed);
  ASSERT_FALSE(liveDir.empty());
  ASSERT_FALSE(killedDir.empty());
  ASSERT_EQ(::kill(killed, SIGKILL), 0);
  // A death by signal is reported as 128 plus the signal number, 137 for SIGKILL.
  EXPECT_EQ(qx::process::Wait(killed, 30000), 128 + SIGKILL);
  EXPECT_TRUE(Exists(killedDir + "/work.bin")) << "a killed process leaves its folder";

  // Folders of older programs carry no lock: taken once nobody touched
  // them for a day.
  const std::string oldUnowned = tmp + "/quellix-old000", newUnowned = tmp + "/quellix-new000";
  std::filesystem::create_directory(oldUnowned);
  std::filesystem::create_directory(newUnowned);
  // The access and modification times both go back two days, past the one-day limit. newUnowned
  // keeps the current time and must survive.
  struct timeval twoDaysAgo[2] = {{::time(nullptr) - 2 * 86400, 0}, {::time(nullptr) - 2 * 86400, 0}};
  ASSERT_EQ(::utimes(oldUnowned.c_str(), twoDaysAgo), 0);

  // Starting another child runs the cleanup; the checks below come after it exits.
  const std::string nextDir = StartChild("exit", TestPath("r4"), next);
  EXPECT_EQ(qx::process::Wait(next, 30000), 0);
  EXPECT_FALSE(nextDir.empty());
  EXPECT_FALSE(Exists(killedDir)) << "the next start removes a dead process's folder";
  EXPECT_TRUE(Exists(liveDir + "/work.bin")) << "a live process's folder is never touched";
  EXPECT_FALSE(Exists(oldUnowned));
  EXPECT_TRUE(Exists(newUnowned));

  ::kill(live, SIGKILL);
  (void)qx::process::Wait(live, 30000);  // reaps the killed child
}

TEST(PrivateTempDir, FailsWithAReasonInsteadOfUsingTheSharedFolder) {
  const std::string notADir = TestPath("plain-file");
  ASSERT_TRUE(WriteFile(notADir, ""));
  const std::string saved = std::getenv("TMPDIR");
  ::setenv("TMPDIR", notADir.c_str(), 1);
  qx::Error err;
  EXPECT_EQ(qx::paths::PrivateTempDir(&err), "");
  ::setenv("TMPDIR", saved.c_str(), 1);
  EXPECT_EQ(err.what, "cannot create the temporary folder " + notADir);
  EXPECT_NE(err.sysErrno, 0);
  // Usable again once $TMPDIR is.
  const std::string dir = qx::paths::PrivateTempDir();
  EXPECT_EQ(dir.rfind(saved + "/quellix-", 0), 0u) << dir;
  // The .lock file is what marks a folder as owned; older folders lack it and are judged by their
  // age.
  EXPECT_TRUE(Exists(dir + "/.lock"));
}

}  // namespace

namespace {

// Every way a file can change under a document shows in its stamp; looking
// at it again, or through a link, does not.
TEST(FileStamp, EveryChangeShowsAndNothingElse) {
  const std::string f = TestPath("movie.qxr");
  // Removes whatever is at f first, which may be the symbolic link made by an earlier case, then
  // writes the 13-byte "first version".
  auto fresh = [&] {
    std::filesystem::remove(f);
    EXPECT_TRUE(WriteFile(f, "first version"));
    return qx::StampOf(f);
  };
  auto setMtime = [&](time_t sec) {
    const timespec times[2] = {{sec, 0}, {sec, 0}};
    return ::utimensat(AT_FDCWD, f.c_str(), times, 0) == 0;
  };
  struct Case {
    const char* what;
    std::function<void()> change;
    bool differs;
  } cases[] = {
      {"nothing", [] {}, false},
      {"read", [&] { ReadFile(f); }, false},
      {"seen through a link",
       [&] {
         std::filesystem::rename(f, f + ".real");
         std::filesystem::create_symlink(f + ".real", f);
       },
       false},
      {"rewritten longer", [&] { WriteFile(f, "second, longer version"); }, true},
      {"rewritten to the same size at another time",
       [&] { ASSERT_TRUE(WriteFile(f, "other version") && setMtime(1000000000)); }, true},
      {"replaced by a rename",
       [&] {
         // The same bytes and size as before, yet the stamp must change because a different file
         // now sits at the path.
         WriteFile(f + ".new", "first version");
         std::filesystem::rename(f + ".new", f);
       },
       true},
      {"removed", [&] { std::filesystem::remove(f); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the target left by the link case so each case starts from a single plain file.
    std::filesystem::remove(f + ".real");
    const qx::FileStamp before = fresh();
    ASSERT_TRUE(before.exists);
    EXPECT_EQ(before.size, 13);
    c.change();
    EXPECT_EQ(qx::StampOf(f) != before, c.differs);
  }
  std::filesystem::remove(f);
  EXPECT_FALSE(qx::StampOf(f).exists);
  std::filesystem::create_directory(f);
  // A folder at the path must not report as an existing file.
  EXPECT_FALSE(qx::StampOf(f).exists) << "a folder is no file";
}

}  // namespace
