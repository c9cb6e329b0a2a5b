// Windows and messages between programs over Unix-domain sockets.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/common/paths.h"
#include "platform/winmsg/winmsg.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

using namespace qx::winmsg;

namespace {

// Fields are atomic because the handler writes them on whichever thread pumps messages while the
// test thread reads them, as when WaitUntil polls count.
struct Seen {
  std::atomic<int> count{0};
  std::atomic<uint32_t> msg{0};
  std::atomic<pid_t> pid{0};
  std::atomic<uid_t> uid{99999};
};

// The handler captures s by reference, so s must outlive the window, and its reply is answer + w +
// l: Recorder(s, 1000) sent w = 5 and l = 7 answers 1012.
Handler Recorder(Seen& s, intptr_t answer) {
  return [&s, answer](uint32_t msg, uintptr_t w, intptr_t l, const Peer& from) -> intptr_t {
    s.msg = msg;
    s.pid = from.pid;
    s.uid = from.uid;
    ++s.count;
    return answer + static_cast<intptr_t>(w) + l;
  };
}

// An empty class or title matches any, so listing by the shared title finds both windows and
// FindWindow by class alone finds CLASSA.
TEST(WinMsg, WindowsShareATitleAndAreFoundByClass) {
  Seen a, b;
  auto wa = Window::Create("CLASSA", "Same Title", Recorder(a, 0));
  auto wb = Window::Create("CLASSB", "Same Title", Recorder(b, 0));
  ASSERT_TRUE(wa && wb);
  EXPECT_NE(wa->Endpoint(), wb->Endpoint());
  EXPECT_EQ(EnumWindows("", "Same Title").size(), 2u);
  auto fa = FindWindow("CLASSA", "");
  ASSERT_TRUE(fa);
  EXPECT_EQ(fa->endpoint, wa->Endpoint());
  EXPECT_EQ(fa->title, "Same Title");
  EXPECT_EQ(fa->pid, getpid());
  EXPECT_EQ(fa->uid, getuid());
  EXPECT_FALSE(FindWindow("CLASSA", "Other"));
  // Destroying the window takes it out of the listing.
  wb.reset();
  EXPECT_EQ(EnumWindows("", "Same Title").size(), 1u);
}

TEST(WinMsg, SendAndPostFromAnotherProcess) {
  Seen s;
  auto w = Window::Create("PEERTEST", "Peer", Recorder(s, 1000));
  ASSERT_TRUE(w);
  // The child uses _exit with a distinct code per failed step, so the parent's exit-status check
  // tells which step failed without the child running the test framework's exit handlers.
  const pid_t child = fork();
  if (child == 0) {
    auto ref = FindWindow("PEERTEST", "Peer");
    if (!ref) _exit(10);
    Peer receiver;
    auto r = SendMessage(*ref, 1028, 5, 7, 5000, &receiver);
    if (!r || *r != 1012) _exit(11);
    // The window lives in the parent, so the answering peer is the child's parent.
    if (receiver.pid != getppid()) _exit(12);
    if (!PostMessage(*ref, 1029, 0, 0)) _exit(13);
    _exit(0);
  }
  // The messages reach the handler on the thread that pumps.
  qx::test::WaitUntil([&] { return s.count >= 2; }, 20000, [] { (void)PumpMessages(50); });  // no quit is posted here
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The send blocks until its reply, so the post is handled second and leaves 1029 as the last
  // message; the peer identity recorded is the child's.
  EXPECT_EQ(s.count.load(), 2);
  EXPECT_EQ(s.msg.load(), 1029u);
  EXPECT_EQ(s.pid.load(), child);
  EXPECT_EQ(s.uid.load(), getuid());
}

TEST(WinMsg, SendTimesOutWhenNobodyPumps) {
  Seen s;
  auto w = Window::Create("SLOW", "Slow", Recorder(s, 0));
  ASSERT_TRUE(w);
  // The parent sits in waitpid and never pumps, so the child's 300 ms send must give up empty,
  // checked within a loose 250 to 5000 ms window.
  const pid_t child = fork();
  if (child == 0) {
    auto ref = FindWindow("SLOW", "");
    if (!ref) _exit(10);
    const auto t0 = std::chrono::steady_clock::now();
    auto r = SendMessage(*ref, 1, 0, 0, 300);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    _exit(!r && ms >= 250 && ms < 5000 ? 0 : 11);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  (void)PumpMessages(0);  // the late message is still handled, its answer dropped
}

// The sender thread's message is served by RunMessageLoop on this thread: the reply is 1 + 1 + 1 =
// 3, then PostQuitMessage(5) ends the loop with 5.
TEST(WinMsg, InProcessSendAndQuit) {
  Seen s;
  auto w = Window::Create("LOCAL", "Local", Recorder(s, 1));
  ASSERT_TRUE(w);
  std::thread sender([&] {
    auto r = SendMessage(w->Ref(), 7, 1, 1, 5000);
    EXPECT_EQ(r, std::optional<intptr_t>(3));
    PostQuitMessage(5);
  });
  EXPECT_EQ(RunMessageLoop(), 5);
  sender.join();
  // A sender in the same process reports this process's pid.
  EXPECT_EQ(s.pid.load(), getpid());
}

TEST(WinMsg, StaleSocketsAreRemoved) {
  const std::string dir = qx::paths::RuntimeDir() + "/winmsg";
  std::filesystem::create_directories(dir);
  // A socket left by a process that is gone (pid far beyond pid_max).
  const std::string stale = dir + "/2147483000-1.sock";
  // Binding creates the socket file and closing leaves it behind, which is the leftover
  // EnumWindows must delete.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strcpy(a.sun_path, stale.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  close(fd);
  // Windows of earlier tests were destroyed at the end of their scope, so an empty listing shows
  // the stale entry was not counted.
  EXPECT_TRUE(EnumWindows().empty());
  EXPECT_FALSE(std::filesystem::exists(stale));
}

}  // namespace
