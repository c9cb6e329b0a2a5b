/*
 * Exercises named mutexes, events and shared memory across threads and forked processes, and the
 * runtime folder that holds them. The local Child helper forks and runs a body in the child. The
 * child reports over a pipe once it holds what it made, so the parent probes only after that
 * point. Its destructor kills and reaps any started child not yet collected. The tests check the
 * lock results (Signaled, Timeout, Abandoned) and that an object ends with its last holder, even
 * one killed by SIGKILL. They also check that any name maps to private files, and that a planted
 * or linked runtime folder is refused.
 */
#include "platform/kernel/kernel.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "platform/common/paths.h"
#include "tests/support/test_env.h"

using namespace qx::kernel;

namespace {

// A forked child running `body`; its result is the exit code. It tells the
// parent it is ready through a pipe (Ready()).
class Child {
 public:
  // The pipe is made before fork so both processes share it. Afterwards the child keeps only the
  // write end and the parent only the read end, so a child that exits without calling Ready closes
  // the last write end. WaitReady then reads end of file instead of blocking.
  explicit Child(const std::function<int(Child&)>& body) {
    if (pipe(fds_) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      ::close(fds_[0]);
      // The body's return value becomes the child's exit status. _exit skips the atexit handlers
      // and static destructors inherited from the parent's test run.
      int code = body(*this);
      _exit(code);
    }
    ::close(fds_[1]);
  }
  // Only a started child (pid_ > 0) that nobody collected is killed and waited for. This way no
  // paused child or zombie outlives its test.
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    ::close(fds_[0]);
  }
  // The write's result is discarded; the (void)! form silences the unused-result warning.
  void Ready() {
    char c = 1;
    (void)!::write(fds_[1], &c, 1);
  }
  // True only when a byte arrived. It is false when the child ended without Ready, because read
  // then returns 0.
  bool WaitReady() {
    char c;
    return ::read(fds_[0], &c, 1) == 1;
  }
  // Goes through Reap so reaped_ is set and the destructor does not signal a pid that is already
  // gone.
  void Kill() {
    kill(pid_, SIGKILL);
    Reap();
  }
  // Blocks until the child ends. A normal exit gives its status, and a death by signal gives 128
  // plus the signal number, e.g. SIGKILL (9) gives 137.
  int Reap() {
    int st = 0;
    waitpid(pid_, &st, 0);
    reaped_ = true;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  // Polls with WNOHANG every 5 ms, ms / 5 times: 50 gives 10 polls, and anything under 5 gives
  // none and returns false at once. On exit the code is kept for code().
  bool ExitedWithin(int ms) {
    for (int i = 0; i < ms / 5; ++i) {
      int st = 0;
      pid_t r = waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        reaped_ = true;
        code_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  int code() const { return code_; }
  pid_t pid() const { return pid_; }

 private:
  // Index 0 is the read end and 1 the write end. After construction each process has closed the
  // end it does not use.
  int fds_[2];
  pid_t pid_ = -1;
  bool reaped_ = false;
  // Stays -1 until ExitedWithin sees the child end; Reap returns its code without storing it.
  int code_ = -1;
};

}  // namespace

TEST(Kernel, MutexOfAKilledOwnerIsAbandonedAndUsable) {
  bool existed = true;
  // Made unowned under a "Global\\" prefix. Name() drops the prefix, and the child's bare name
  // reaches the same object.
  auto m = NamedMutex::Create("Global\\Quellix Player Running", false, &existed);
  ASSERT_TRUE(m);
  EXPECT_FALSE(existed);
  EXPECT_EQ(m->Name(), "Quellix Player Running");
  // The child is the creating owner and then locks twice more, so it holds the mutex three times
  // when killed. The kill must still free it entirely.
  Child c([](Child& self) {
    bool ex = false;
    auto cm = NamedMutex::Create("Quellix Player Running", true, &ex);
    if (!cm || !ex) return 2;
    if (cm->Lock() != WaitResult::Signaled) return 3;
    if (cm->Lock() != WaitResult::Signaled) return 4;  // recursive
    self.Ready();
    pause();
    return 0;
  });
  ASSERT_TRUE(c.WaitReady());
  // Both a zero and a 30 ms wait time out while the child holds the mutex.
  EXPECT_EQ(m->Lock(0), WaitResult::Timeout);
  EXPECT_EQ(m->Lock(30), WaitResult::Timeout);
  c.Kill();
  // A wait that finds the owner dead reports Abandoned yet grants ownership, which is why the next
  // Unlock succeeds. 2000 ms leaves time for the death to be noticed.
  EXPECT_EQ(m->Lock(2000), WaitResult::Abandoned);
  EXPECT_TRUE(m->Unlock());
  EXPECT_EQ(m->Lock(0), WaitResult::Signaled);
  EXPECT_TRUE(m->Unlock());
  EXPECT_FALSE(m->Unlock());  // not the owner any more
}

TEST(Kernel, MutexIsRecursiveForItsOwnerAndTimesOutForOthers) {
  // Created as owner (held once); the Lock below makes the count two. The lambdas below run on
  // fresh threads because ownership belongs to a thread, and this thread's own lock would just
  // recurse.
  auto m = NamedMutex::Create("Local\\Rec", true);
  ASSERT_TRUE(m);  // initial owner: held once
  EXPECT_EQ(m->Lock(), WaitResult::Signaled);
  auto other = NamedMutex::Open("Rec");
  ASSERT_TRUE(other);
  WaitResult r1 = WaitResult::Failed, r2 = WaitResult::Failed;
  auto t0 = std::chrono::steady_clock::now();
  std::thread([&] { r1 = other->Lock(60); }).join();
  auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(r1, WaitResult::Timeout);
  // A 60 ms timeout is checked against 55 ms to allow for clock granularity.
  EXPECT_GE(waited, std::chrono::milliseconds(55));
  EXPECT_TRUE(m->Unlock());
  std::thread([&] { r1 = other->Lock(0); }).join();
  // One Unlock of two still leaves this thread as owner.
  EXPECT_EQ(r1, WaitResult::Timeout);  // still held once
  EXPECT_TRUE(m->Unlock());
  std::thread([&] {
    r1 = other->Lock(0);
    EXPECT_TRUE(other->Unlock());
  }).join();
  EXPECT_EQ(r1, WaitResult::Signaled);
  // A thread that ends holding it abandons it, as on Windows.
  std::thread([&] { r1 = other->Lock(); }).join();
  // The helper thread ended while owning the mutex. The main thread's wait therefore gets
  // Abandoned and becomes owner, which the final Unlock confirms.
  r2 = m->Lock(1000);
  EXPECT_EQ(r1, WaitResult::Signaled);
  EXPECT_EQ(r2, WaitResult::Abandoned);
  EXPECT_TRUE(m->Unlock());
}

TEST(Kernel, ExistenceEndsWithTheLastHolderEvenAfterACrash) {
  const char* name = "Quellix Recorder Running";
  EXPECT_FALSE(NamedObjectExists(name));
  // Open never creates: a name nobody made fails.
  EXPECT_FALSE(NamedMutex::Open(name));
  {
    auto m = NamedMutex::Create(name);
    ASSERT_TRUE(m);
    EXPECT_TRUE(NamedObjectExists(name));
    // The "Global\\" prefix names the same object as the bare name.
    EXPECT_TRUE(NamedObjectExists(std::string("Global\\") + name));
    auto second = NamedMutex::Open(name);
    ASSERT_TRUE(second);
    // Dropping the creator's handle leaves the object alive while any other handle remains.
    m.reset();
    EXPECT_TRUE(NamedObjectExists(name));  // the second handle still holds it
  }
  EXPECT_FALSE(NamedObjectExists(name));

  // The only holder is killed: the object is gone, and the next creator gets
  // a fresh one (not the dead owner's locked mutex).
  std::string map = std::string(name) + " Map";
  // The child holds the mutex locked and has written 7 into fresh shared memory. Both names must
  // vanish when it is killed.
  Child c([&](Child& self) {
    auto m = NamedMutex::Create(name);
    auto s = SharedMemory::Create(map, 64);
    if (!m || !s || m->Lock() != WaitResult::Signaled) return 2;
    s->Data()[0] = 7;
    self.Ready();
    pause();
    return 0;
  });
  ASSERT_TRUE(c.WaitReady());
  EXPECT_TRUE(NamedObjectExists(name));
  EXPECT_TRUE(NamedObjectExists(map));
  c.Kill();
  EXPECT_FALSE(NamedObjectExists(name));
  // Neither name can be opened after the kill, because the killed child was their only holder.
  EXPECT_FALSE(NamedMutex::Open(name));
  EXPECT_FALSE(SharedMemory::Open(map));
  bool existed = true;
  // The next creator gets a new mutex (existed false) that is unlocked, and memory that is
  // zero-filled.
  auto m = NamedMutex::Create(name, false, &existed);
  ASSERT_TRUE(m);
  EXPECT_FALSE(existed);
  EXPECT_EQ(m->Lock(0), WaitResult::Signaled);
  EXPECT_TRUE(m->Unlock());
  auto s = SharedMemory::Create(map, 64, &existed);
  ASSERT_TRUE(s);
  EXPECT_FALSE(existed);
  // The dead child's 7 is not visible, because the memory is new.
  EXPECT_EQ(s->Data()[0], 0);
}

TEST(Kernel, ManualEventReleasesEveryWaiterAcrossProcesses) {
  // Manual-reset, initially unset. The children open it by the bare name.
  auto e = NamedEvent::Create("Global\\ZoStop", true, false);
  ASSERT_TRUE(e);
  auto waiter = [](Child& self) {
    auto ce = NamedEvent::Open("ZoStop");
    if (!ce) return 2;
    self.Ready();
    return ce->Wait(10000) == WaitResult::Signaled ? 0 : 3;
  };
  Child a(waiter), b(waiter);
  ASSERT_TRUE(a.WaitReady());
  ASSERT_TRUE(b.WaitReady());
  // Fifty quiet milliseconds show that Wait blocks while the event is unset.
  EXPECT_FALSE(a.ExitedWithin(50));
  e->Set();
  e->Reset();  // a pulse still releases those already waiting
  EXPECT_TRUE(a.ExitedWithin(5000));
  EXPECT_TRUE(b.ExitedWithin(5000));
  EXPECT_EQ(a.code(), 0);
  EXPECT_EQ(b.code(), 0);

  // The pulse left the event reset, so a zero wait times out.
  EXPECT_EQ(e->Wait(0), WaitResult::Timeout);
  e->Set();
  EXPECT_EQ(e->Wait(0), WaitResult::Signaled);
  EXPECT_EQ(e->Wait(0), WaitResult::Signaled);  // stays set
  e->Reset();
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(e->Wait(40), WaitResult::Timeout);
  // A 40 ms wait is checked against 38 ms to allow for timer rounding.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(38));
}

TEST(Kernel, AutoResetEventReleasesOneWaiterPerSet) {
  bool existed = true;
  // Auto-reset and initially set: the first zero wait consumes the signal.
  auto e = NamedEvent::Create("ZoWake", false, true, &existed);
  ASSERT_TRUE(e);
  EXPECT_FALSE(existed);
  EXPECT_EQ(e->Wait(0), WaitResult::Signaled);  // initial state, then reset
  EXPECT_EQ(e->Wait(0), WaitResult::Timeout);
  e->Set();
  e->Set();  // no waiter: stays set once, does not count
  EXPECT_EQ(e->Wait(0), WaitResult::Signaled);
  EXPECT_EQ(e->Wait(0), WaitResult::Timeout);

  auto waiter = [](Child& self) {
    bool ex = false;
    // The manual-reset and initial-state arguments are overridden by the existing event: existed
    // is true and it still behaves as auto-reset.
    auto ce = NamedEvent::Create("ZoWake", true, true, &ex);  // the existing one wins
    if (!ce || !ex) return 2;
    self.Ready();
    return ce->Wait(10000) == WaitResult::Signaled ? 0 : 3;
  };
  Child a(waiter), b(waiter);
  ASSERT_TRUE(a.WaitReady());
  ASSERT_TRUE(b.WaitReady());
  // Ready comes before Wait in each child. This pause gives both time to block before the Set.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  e->Set();
  bool aFirst = false;
  // Polls a and b in turn, 5 ms each, for up to about 10 s, to learn which one the single Set
  // released.
  for (int i = 0; i < 1000; ++i) {
    if (a.ExitedWithin(5)) {
      aFirst = true;
      break;
    }
    if (b.ExitedWithin(5)) break;
  }
  Child& other = aFirst ? b : a;
  EXPECT_EQ((aFirst ? a : b).code(), 0);
  // The second child stays blocked for 100 ms and the parent's zero wait also times out. Together
  // these show that the Set was consumed by exactly one waiter.
  EXPECT_FALSE(other.ExitedWithin(100));  // one Set, one waiter
  EXPECT_EQ(e->Wait(0), WaitResult::Timeout);
  e->Set();
  EXPECT_TRUE(other.ExitedWithin(5000));
  EXPECT_EQ(other.code(), 0);
}

TEST(Kernel, SharedMemoryWrittenByOneProcessIsReadByAnother) {
  bool existed = true;
  // A new region is zero-filled and has exactly the size asked for.
  auto s = SharedMemory::Create("ZoJournixRegMMF_V2", 5000, &existed);
  ASSERT_TRUE(s);
  EXPECT_FALSE(existed);
  ASSERT_EQ(s->Size(), 5000u);
  for (size_t i = 0; i < s->Size(); ++i) ASSERT_EQ(s->Data()[i], 0) << i;
  Child c([](Child&) {
    // The "Global\\" prefix reaches the same region; the child writes each byte's index times 7.
    auto cs = SharedMemory::Open("Global\\ZoJournixRegMMF_V2");
    if (!cs || cs->Size() != 5000) return 2;
    // The cast wraps modulo 256, e.g. index 40 gives 280 - 256 = 24.
    for (size_t i = 0; i < cs->Size(); ++i) cs->Data()[i] = static_cast<uint8_t>(i * 7);
    return 0;
  });
  ASSERT_EQ(c.Reap(), 0);
  for (size_t i = 0; i < s->Size(); ++i) ASSERT_EQ(s->Data()[i], static_cast<uint8_t>(i * 7));
  // Asking an existing region for more than its size fails. Asking for less succeeds and maps the
  // existing data.
  EXPECT_FALSE(SharedMemory::Create("ZoJournixRegMMF_V2", 5001));  // bigger than it is
  auto again = SharedMemory::Create("ZoJournixRegMMF_V2", 100, &existed);
  ASSERT_TRUE(again);
  EXPECT_TRUE(existed);
  // Index 3 holds 3 * 7 = 21, written by the child.
  EXPECT_EQ(again->Data()[3], 21);
}

TEST(Kernel, NamesAreSanitisedAndObjectsPrivate) {
  // Holds a slash, a space, backslashes, dots, a percent sign and the single byte 0xE9. In the
  // encoded form seen below, each such byte becomes % plus its hex value and "%" itself becomes
  // "%25". So the literal "%2F" turns into "%252F" and cannot collide with an encoded slash.
  std::string weird = "a/b c\\..\\..%2F\xE9";
  auto shmNames = [] {
    std::set<std::string> out;
    for (auto& e : std::filesystem::directory_iterator("/dev/shm")) {
      std::string n = e.path().filename().string();
      // Keeps only /dev/shm entries carrying this encoded name, so objects from other tests are
      // ignored. A before-and-after comparison isolates the new entry.
      if (n.find("a%2Fb%20c%5C..%5C..%252F%E9") != std::string::npos) out.insert(n);
    }
    return out;
  };
  std::set<std::string> before = shmNames();
  auto m = NamedMutex::Create(weird);
  ASSERT_TRUE(m);
  // One name, one object, as on Windows: another kind under it fails.
  EXPECT_FALSE(SharedMemory::Create(weird, 16));
  EXPECT_FALSE(NamedEvent::Create(weird, true, false));
  EXPECT_FALSE(NamedEvent::Open(weird));
  auto s = NamedMutex::Open(weird);
  ASSERT_TRUE(s);
  EXPECT_TRUE(NamedObjectExists(weird));
  // Lookup matches the whole name; a prefix of it is not found.
  EXPECT_FALSE(NamedObjectExists("a"));
  std::string run = qx::paths::RuntimeDir();
  struct stat st {};
  ASSERT_EQ(stat(run.c_str(), &st), 0);
  // The runtime folder must be 0700, and every entry in it must be a regular 0600 file with no
  // subfolders.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  int files = 0;
  for (auto& e : std::filesystem::recursive_directory_iterator(run)) {
    ASSERT_TRUE(e.is_regular_file()) << e.path();  // nothing made outside or below
    ASSERT_EQ(stat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << e.path();
    ++files;
  }
  EXPECT_EQ(files, 2);  // the guard and one lock file for the name
  std::vector<std::string> made;
  for (const std::string& n : shmNames())
    if (!before.count(n)) made.push_back(n);
  // Two handles to one mutex make a single /dev/shm entry. It must belong to us, be 0600, and
  // carry "qx.<uid>." so different users' names never meet.
  ASSERT_EQ(made.size(), 1u);
  for (const std::string& n : made) {
    ASSERT_EQ(stat(("/dev/shm/" + n).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, getuid());
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(n.find("qx." + std::to_string(getuid()) + "."), std::string::npos) << n;
  }
  m.reset();
  s.reset();
  // Once both handles go, the name no longer exists, and its shared memory entry and lock file are
  // removed.
  EXPECT_FALSE(NamedObjectExists(weird));
  for (const std::string& n : made) EXPECT_FALSE(std::filesystem::exists("/dev/shm/" + n));
  EXPECT_FALSE(std::filesystem::exists(run + "/kobj.a%2Fb%20c%5C..%5C..%252F%E9.lock"));
}

TEST(Kernel, RuntimeFoldersDoNotShareObjects) {
  auto m = NamedMutex::Create("Same Name");
  ASSERT_TRUE(m);
  std::string other = qx::test::TestPath("run2");
  // Requires QX_RUNTIME_DIR to be set by the test environment; a null getenv result would not make
  // a valid std::string.
  std::string saved = getenv("QX_RUNTIME_DIR");
  setenv("QX_RUNTIME_DIR", other.c_str(), 1);
  bool existed = true;
  auto m2 = NamedMutex::Create("Same Name", false, &existed);
  EXPECT_TRUE(m2);
  // The same name under another runtime folder is a different object, so existed is false.
  EXPECT_FALSE(existed);
  m2.reset();
  setenv("QX_RUNTIME_DIR", saved.c_str(), 1);
  // Checked after restoring the variable: the first mutex is still found in its own folder.
  EXPECT_TRUE(NamedObjectExists("Same Name"));
}

// In a session runtime folder open to everyone (misconfigured, but seen),
// another user may have made our "corvane" folder first, or planted links
// in it. Such a folder is refused with the reason, and no object is made
// through a link: the file a link names stays as it was.
TEST(Kernel, PlantedCorvaneFolderAndLinksAreRefused) {
  // Only root can lchown the planted folder to another user.
  if (getuid() != 0) GTEST_SKIP() << "needs root to plant another user's folder";
  const std::string xdg = qx::test::TestPath("open-xdg");
  ASSERT_TRUE(qx::paths::MakeDirs(xdg, 0700));
  // Made world-writable to mirror the session folder described above.
  ASSERT_EQ(chmod(xdg.c_str(), 0777), 0);
  const std::string dir = xdg + "/corvane", victim = qx::test::TestPath("victim"),
                    elsewhere = qx::test::TestPath("elsewhere");
  ASSERT_TRUE(qx::paths::MakeDirs(elsewhere, 0700));
  const std::string saved = getenv("QX_RUNTIME_DIR");
  // With QX_RUNTIME_DIR unset, the runtime folder is derived from XDG_RUNTIME_DIR as its "corvane"
  // subfolder.
  unsetenv("QX_RUNTIME_DIR");
  setenv("XDG_RUNTIME_DIR", xdg.c_str(), 1);
  // A uid from 40000 to 59999 picked by pid, used only as an owner other than ourselves.
  const uid_t other = 40000 + static_cast<uid_t>(getpid() % 20000);
  // Plants the guard file as a link to victim, which never exists. If any object were made through
  // the link, victim would appear.
  auto guardLink = [&] { ASSERT_EQ(symlink(victim.c_str(), (dir + "/kernel.guard").c_str()), 0); };
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::string reason;  // "" : the folder is used
  } cases[] = {
      {"another user's folder with a link", [&] {
         ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
         guardLink();
         ASSERT_EQ(lchown(dir.c_str(), other, other), 0);
       }, "belongs to user " + std::to_string(other)},
      {"a link to a folder", [&] { ASSERT_EQ(symlink(elsewhere.c_str(), dir.c_str()), 0); }, "is a link"},
      {"open to others", [&] {
         ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
         ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
       }, "is open to other users (mode 0777)"},
      {"own folder with a link", [&] {
         ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
         guardLink();
       }, ""},
  };
  // Each case starts from a removed folder and plants its own state. An empty reason means the
  // folder is accepted with no problem reported.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    c.plant();
    if (c.reason.empty()) {
      EXPECT_EQ(qx::paths::RuntimeDir(), dir);
      EXPECT_EQ(qx::paths::RuntimeDirProblem(), "");
    } else {
      EXPECT_EQ(qx::paths::RuntimeDir(), "");
      EXPECT_EQ(qx::paths::RuntimeDirProblem(),
                "The folder " + dir + " " + c.reason + "; it is not used. Remove it and start again.");
    }
    // Create fails in every case. In the refused folders there is no runtime folder, and in our
    // own folder the planted guard link is not followed.
    EXPECT_FALSE(NamedMutex::Create("Planted"));
    EXPECT_FALSE(std::filesystem::exists(victim));
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  // A fresh folder of our own is made private and used.
  auto m = NamedMutex::Create("Planted");
  EXPECT_TRUE(m);
  struct stat st {};
  // lstat examines the folder itself, not a link target. The 07777 mask also rules out setuid,
  // setgid and sticky bits.
  ASSERT_EQ(lstat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  m.reset();
  // Restores QX_RUNTIME_DIR for the tests that follow; XDG_RUNTIME_DIR stays as set here.
  setenv("QX_RUNTIME_DIR", saved.c_str(), 1);
}
