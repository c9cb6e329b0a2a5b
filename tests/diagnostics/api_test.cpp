// The log API as a program uses it. Each case runs the program side in a
// forked child, so that the child makes its own process-wide client from
// the test's registry and runtime folder, and ends as a program would.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <stdexcept>
#include <thread>

#include "diagnostics/exception_filter.h"
#include "diagnostics/log.h"
#include "platform/common/bytes.h"
#include "platform/common/paths.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/thread/thread.h"
#include "tests/diagnostics/channel_fixture.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

using namespace journix;
using qx::reg::Hive;
using qx::reg::Key;
using qx::reg::Status;

namespace {

// Runs fn in a child that then exits normally (atexit handlers run, as at
// the end of a program). Returns the wait status.
int InChild(const std::function<void()>& fn) {
  pid_t pid = fork();
  if (pid == 0) {
    // The child ends with std::exit so atexit handlers run, and it never returns into the test
    // body.
    fn();
    std::exit(0);
  }
  int status = 0;
  // Blocks until the child ends; callers decode the status with WIFEXITED or WIFSIGNALED.
  waitpid(pid, &status, 0);
  return status;
}

// A child as a plain program would crash: no sanitizer handler underneath,
// no core file.
int CrashingChild(const std::function<void()>& fn) {
  return InChild([&] {
    // No core file for the crash. Any inherited filter is removed and the fault signals are reset
    // to the default action before fn runs, so the child dies by the signal the test checks.
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    RemoveJournixExceptionFilter();
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) signal(sig, SIG_DFL);
    fn();
  });
}

Key ClientKey() {
  Key k;
  // The client key named after this program's file, the key the child's client reads. A failed
  // open fails the test, but the key is still returned.
  EXPECT_EQ(Key::Open(Hive::LocalMachine,
                      std::string(CZoJournixClient::kClientsKey) + "\\" + qx::paths::ProgramFileName(), k, true),
            Status::Ok);
  return k;
}

void SetServer(const char* name, uint32_t v) {
  Key k;
  // ASSERT here leaves only this helper; the calling test goes on.
  ASSERT_EQ(Key::Open(Hive::LocalMachine, CZoJournixClient::kServerKey, k, true), Status::Ok);
  ASSERT_EQ(k.SetDword(name, v), Status::Ok);
}

// The file the log API appends to while the logging system is disabled.
std::string FallbackFile() { return qx::paths::StateHome() + "/" + qx::paths::ProgramFileName() + "_log.txt"; }

TEST(LogApi, LinesReachTheChannel) {
  TestChannel ch;
  ASSERT_TRUE(ch.OpenChannel());
  int st = InChild([] {
    LogThreadName("MainThread");
    LogInfo("%s::%s Exit with result=%d", "TMainForm", "Open1Click", 3);
    LogWarning("warn %c", 'w');
    LogError("err");
    std::string longLine(2000, 'x');
    LogInfo("%s", longLine.c_str());
  });
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  auto recs = ch.Drain();
  ASSERT_EQ(recs.size(), 6u);
  // One record per call in call order: the thread name first, and last the close record written
  // when the child exits.
  const uint32_t types[] = {7, 1, 2, 3, 1, 6};
  for (size_t i = 0; i < recs.size(); ++i) EXPECT_EQ(U32(recs[i], rec::kType), types[i]) << i;
  EXPECT_EQ(RecordText(recs[1]), "TMainForm::Open1Click Exit with result=3");
  EXPECT_EQ(RecordText(recs[2]), "warn w");
  // The 2000-character line is cut to 1024 characters; its total size is the 48-byte header plus
  // those characters and a terminating zero.
  EXPECT_EQ(RecordText(recs[4]), std::string(1024, 'x'));
  EXPECT_EQ(U32(recs[4], rec::kTotalSize), 48u + 1025u);
  const uint32_t tid = U32(recs[0], rec::kThread);
  for (auto& r : recs) EXPECT_EQ(U32(r, rec::kThread), tid);
  // All records share the child's single thread id, and slot 0's thread table maps that id to the
  // name LogThreadName gave.
  EXPECT_EQ(ThreadNameInTable(ch.ThreadTable(0), U32(ch.SlotField(0, slot::kThreadUsed)), tid), "MainThread");
  EXPECT_EQ(U32(ch.SlotField(0, slot::kState)), 0u) << "close record taken out";
  // While the channel is open, nothing goes to the fallback file.
  EXPECT_FALSE(qx::test::ReadFile(FallbackFile()).size());
}

// A program that forks: the child gets a slot of its own and its end
// closes only that slot.
TEST(LogApi, ForkedChildKeepsItsParentsSlot) {
  TestChannel ch;
  ASSERT_TRUE(ch.OpenChannel());
  // The parent's client holds slot 0. The first child takes slot 1 for its line, and its close
  // record closes slot 1 alone; the second child logs nothing and adds no record.
  LogInfo("parent");
  InChild([] { LogInfo("child"); });
  InChild([] {});
  LogInfo("parent again");
  auto recs = ch.Drain();
  ASSERT_EQ(recs.size(), 4u);
  EXPECT_EQ(RecordText(recs[0]), "parent");
  EXPECT_EQ(U32(recs[0], rec::kSlot), 0u);
  EXPECT_EQ(RecordText(recs[1]), "child");
  EXPECT_EQ(U32(recs[1], rec::kSlot), 1u);
  EXPECT_NE(U32(recs[1], rec::kThread), U32(recs[0], rec::kThread));
  EXPECT_EQ(U32(recs[2], rec::kType), static_cast<uint32_t>(kClosed));
  EXPECT_EQ(U32(recs[2], rec::kSlot), 1u);
  EXPECT_EQ(RecordText(recs[3]), "parent again");
  // Slot 0 is still open and still this process's.
  EXPECT_EQ(U32(ch.SlotField(0, slot::kState)), 1u);
  EXPECT_EQ(U32(ch.SlotField(0, slot::kPid)), static_cast<uint32_t>(getpid()));
}

TEST(LogApi, DisabledSystemAppendsToFallbackFile) {
  // With the system disabled, each line is appended to the existing file with CRLF, the thread
  // name is not written, and an exception becomes a fixed line. No shared mapping is created.
  SetServer("Disable Journix", 1);
  qx::test::WriteFile(FallbackFile(), "old\r\n");
  int st = InChild([] {
    LogInfo("first %d", 1);
    LogError("second");
    LogThreadName("ignored");
    ExceptionRecord e;
    e.code = kExceptionAccessViolation;
    LogException(&e);
  });
  ASSERT_TRUE(WIFEXITED(st)) << st;
  EXPECT_EQ(qx::test::ReadFile(FallbackFile()), "old\r\nfirst 1\r\nsecond\r\nException occured\r\n");
  EXPECT_FALSE(qx::kernel::NamedObjectExists(kMappingName));
}

TEST(LogApi, FallbackFileIsNotFollowedThroughALink) {
  SetServer("Disable Journix", 1);
  ASSERT_TRUE(qx::paths::MakeDirs(qx::paths::StateHome()));
  const std::string target = qx::test::TestPath("elsewhere.txt");
  qx::test::WriteFile(target, "");
  // The fallback file is a symbolic link to another file, and the line must not reach the link's
  // target.
  ASSERT_EQ(symlink(target.c_str(), FallbackFile().c_str()), 0);
  InChild([] { LogInfo("through a link"); });
  EXPECT_EQ(qx::test::ReadFile(target), "");
}

TEST(LogApi, LoggingOffWritesNothingAnywhere) {
  ASSERT_EQ(ClientKey().SetDword("Enable Logging", 0), Status::Ok);
  // With logging off for this client, both a disabled and an enabled system write no fallback file
  // and create no mapping.
  for (uint32_t disabled : {1u, 0u}) {
    SetServer("Disable Journix", disabled);
    InChild([] {
      LogInfo("dropped");
      LogThreadName("dropped");
    });
    EXPECT_FALSE(qx::test::ReadFile(FallbackFile()).size()) << disabled;
    EXPECT_FALSE(qx::kernel::NamedObjectExists(kMappingName));
  }
}

TEST(LogApi, SetLoggingEnabledTakesEffectAtNextStart) {
  TestChannel ch;
  ASSERT_TRUE(ch.OpenChannel());
  int st = InChild([] {
    LogInfo("before");
    const bool wasOn = IsLoggingEnabled();
    // The stored setting changes, and IsLoggingEnabled reports it at once, but the running client
    // keeps sending: "after" still arrives. Exit codes 3 and 4 tell which check failed.
    if (SetLoggingEnabled(false) != 0) std::_Exit(3);
    if (!wasOn || IsLoggingEnabled()) std::_Exit(4);
    LogInfo("after");
  });
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  EXPECT_EQ(ch.Drain().size(), 3u);  // both lines and the close record
  uint32_t v = 9;
  EXPECT_EQ(ClientKey().GetDword("Enable Logging", v), Status::Ok);
  EXPECT_EQ(v, 0u);
  // A new process reads the stored 0 and sends nothing, not even a close record.
  InChild([] { LogInfo("next start"); });
  EXPECT_TRUE(ch.Drain().empty());
}

// The server program stand-in records its arguments.
std::string FakeServer() {
  const std::string path = qx::test::TestPath("server/journix-server");
  EXPECT_TRUE(qx::paths::MakeDirs(qx::test::TestPath("server")));
  // The script writes each argument followed by '|' to its own path plus ".args". The installation
  // path is then pointed at it.
  qx::test::WriteFile(path, "#!/bin/sh\nprintf '%s|' \"$@\" > \"$0.args\"\n");
  chmod(path.c_str(), 0700);
  Key k;
  EXPECT_EQ(Key::Open(Hive::LocalMachine, CZoJournixClient::kServerKey, k, true), Status::Ok);
  EXPECT_EQ(k.SetString("Installation Path", path), Status::Ok);
  return path;
}

std::string WaitForFile(const std::string& path) {
  std::string s;
  // Polls until the file has content or WaitUntil gives up, returning whatever was last read.
  qx::test::WaitUntil([&] { return !(s = qx::test::ReadFile(path)).empty(); }, 5000);
  return s;
}

TEST(LogApi, RunReportWizardPicksSwitchAndPath) {
  const std::string server = FakeServer();
  const std::string me = qx::paths::ProgramPath();
  // Argument 0 with the per-module setting off passes -a and the program path; with it on, -m;
  // argument 7 passes the path alone.
  ASSERT_TRUE(RunReportWizard(0));
  EXPECT_EQ(WaitForFile(server + ".args"), "-a|" + me + "|");
  // The args file is removed so the next wait sees only the next run's output.
  unlink((server + ".args").c_str());
  ASSERT_EQ(ClientKey().SetDword("Send Report Per Module", 1), Status::Ok);
  ASSERT_TRUE(RunReportWizard(0));
  EXPECT_EQ(WaitForFile(server + ".args"), "-m|" + me + "|") << "the client is linked into the program";
  unlink((server + ".args").c_str());
  ASSERT_TRUE(RunReportWizard(7));
  EXPECT_EQ(WaitForFile(server + ".args"), me + "|");
}

// A named server that others could change counts as none named: the one
// beside the program is looked for instead (there is none here).
TEST(LogApi, RunReportWizardStartsNoServerOthersCanChange) {
  const std::string good = FakeServer();
  const std::string open = qx::test::TestPath("open");
  ASSERT_TRUE(qx::paths::MakeDirs(open + "/sub"));
  // A folder anyone may write holds a script that would write "ran". It is named three ways:
  // directly, through a link in the user's own server folder, and by a path relative to the test
  // folder.
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);
  const std::string planted = open + "/journix-server";
  qx::test::WriteFile(planted, "#!/bin/sh\necho ran > \"$0.args\"\n");
  ASSERT_EQ(chmod(planted.c_str(), 0755), 0);
  ASSERT_EQ(symlink(planted.c_str(), qx::test::TestPath("server/link").c_str()), 0);
  Key k;
  ASSERT_EQ(Key::Open(Hive::LocalMachine, CZoJournixClient::kServerKey, k, true), Status::Ok);
  const std::string cwd = std::filesystem::current_path();
  for (const std::string& named : {planted, qx::test::TestPath("server/link"), std::string("open/journix-server")}) {
    SCOPED_TRACE(named);
    ASSERT_EQ(k.SetString("Installation Path", named), Status::Ok);
    // The relative name resolves against the working directory, so the directory is changed for
    // the call and restored after.
    ASSERT_EQ(chdir(qx::test::TestDir().c_str()), 0);
    EXPECT_FALSE(RunReportWizard(1));
    ASSERT_EQ(chdir(cwd.c_str()), 0);
  }
  // The user's own server still starts, and the planted one never did.
  ASSERT_EQ(k.SetString("Installation Path", good), Status::Ok);
  ASSERT_TRUE(RunReportWizard(1));
  EXPECT_EQ(WaitForFile(good + ".args"), "-a|" + qx::paths::ProgramPath() + "|");
  // An empty result means the planted script never wrote its file.
  EXPECT_EQ(qx::test::ReadFile(planted + ".args"), "");
}

TEST(LogApi, RunReportWizardWithoutServer) {
  // No "Installation Path": the server is looked for beside the program,
  // where there is none.
  EXPECT_FALSE(RunReportWizard(1));
}

// --------------------------------------------------------------- crashes

std::vector<std::vector<uint8_t>> ExceptionRecords(TestChannel& ch) {
  std::vector<std::vector<uint8_t>> out;
  // Only exception records are kept; lines and close records are dropped.
  for (auto& r : ch.Drain())
    if (U32(r, rec::kType) == kException) out.push_back(r);
  return out;
}

TEST(LogApi, SegfaultLeavesRecordAndStillKills) {
  TestChannel ch;
  ASSERT_TRUE(ch.OpenChannel());
  int st = CrashingChild([] {
    LogInfo("ready");
    // The write goes to 0x10 so the address field can be checked against it; volatile keeps the
    // store from being removed.
    volatile uintptr_t at = 0x10;
    *reinterpret_cast<volatile int*>(at) = 1;
  });
  ASSERT_TRUE(WIFSIGNALED(st)) << st;
  EXPECT_EQ(WTERMSIG(st), SIGSEGV);
  auto recs = ExceptionRecords(ch);
  ASSERT_EQ(recs.size(), 1u);
  auto& r = recs[0];
  // The record carries no text: both sizes and the text offset equal the 72-byte header.
  EXPECT_EQ(U32(r, rec::kTotalSize), 72u);
  EXPECT_EQ(U32(r, rec::kHeaderSize), 72u);
  EXPECT_EQ(U32(r, rec::kText), 72u);
  EXPECT_EQ(U32(r, 48), 0xC0000005u);
  EXPECT_NE(U32(r, 56), 0u) << "faulting instruction";
  EXPECT_EQ(U32(r, 60), 1u) << "a write";
  EXPECT_EQ(U32(r, 64), 0x10u);
}

TEST(LogApi, ReadFaultAndDivisionByZero) {
  TestChannel ch;
  ASSERT_TRUE(ch.OpenChannel());
  int st = CrashingChild([] {
    LogInfo("ready");
    volatile uintptr_t at = 0x20;
    // A read, so the access field must be 0.
    volatile int v = *reinterpret_cast<volatile int*>(at);
    (void)v;
  });
  EXPECT_EQ(WTERMSIG(st), SIGSEGV);
  auto recs = ExceptionRecords(ch);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(U32(recs[0], 60), 0u) << "a read";
  EXPECT_EQ(U32(recs[0], 64), 0x20u);

  st = CrashingChild([] {
    LogInfo("ready");
    // Divides 7 by zero in assembly, so the compiler cannot fold or drop it and the CPU raises
    // SIGFPE. No address is reported.
    asm volatile("xor %%ecx, %%ecx\n\tmov $7, %%eax\n\tcltd\n\tidivl %%ecx" ::: "eax", "ecx", "edx");
  });
  EXPECT_EQ(WTERMSIG(st), SIGFPE);
  recs = ExceptionRecords(ch);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(U32(recs[0], 48), 0xC0000094u);
  EXPECT_EQ(U32(recs[0], 60), 0u);
  EXPECT_EQ(U32(recs[0], 64), 0u);
}

TEST(LogApi, UncaughtExceptionAndAbort) {
  TestChannel ch;
  ASSERT_TRUE(ch.OpenChannel());
  int st = CrashingChild([] {
    LogInfo("ready");
    // An exception escaping a thread ends in terminate and then SIGABRT; only one record may
    // result.
    std::thread([] { throw std::runtime_error("nobody catches this"); }).join();
  });
  EXPECT_EQ(WTERMSIG(st), SIGABRT);
  auto recs = ExceptionRecords(ch);
  ASSERT_EQ(recs.size(), 1u) << "terminate is logged once, not again as an abort";
  EXPECT_EQ(U32(recs[0], 48), 0xE06D7363u);
  EXPECT_EQ(U32(recs[0], 52), 1u);

  st = CrashingChild([] {
    LogInfo("ready");
    // A plain abort gets a record code of its own.
    std::abort();
  });
  EXPECT_EQ(WTERMSIG(st), SIGABRT);
  recs = ExceptionRecords(ch);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(U32(recs[0], 48), 0x40000015u);
}

TEST(LogApi, FilterLogsChainSkippingUnwinding) {
  TestChannel ch;
  ASSERT_TRUE(ch.OpenChannel());
  InChild([] {
    // A three-record chain is passed straight to the filter. The second is marked as unwinding and
    // is skipped; the third has too few parameters, so its address field stays 0.
    ExceptionRecord third, second, first;
    first.code = 0xC0000005u;
    first.numberParameters = 2;
    first.information[0] = 0;
    first.information[1] = 0x1234;
    first.next = &second;
    second.code = 0xC0000094u;
    second.flags = 2;  // unwinding
    second.next = &third;
    third.code = 0xE06D7363u;
    third.numberParameters = 1;  // too few for the access fields
    JournixExceptionFilter(&first);
  });
  auto recs = ExceptionRecords(ch);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(U32(recs[0], 48), 0xC0000005u);
  EXPECT_EQ(U32(recs[0], 64), 0x1234u);
  EXPECT_EQ(U32(recs[1], 48), 0xE06D7363u);
  EXPECT_EQ(U32(recs[1], 64), 0u);
}

// ------------------------------------------------------------- start-up

// Runs the probe program (its own executable, with the test's registry and
// runtime folder) and returns its exit code, 128 + signal when killed. A
// crash goes through the program's own filter to the default action, as in
// a build without a sanitizer, and leaves no core file.
int RunProbe(const char* mode, pid_t* started = nullptr) {
  // handle_segv=0 is appended to any existing ASAN_OPTIONS, so a sanitizer build leaves SIGSEGV to
  // the probe's own filter.
  std::string asan = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
  qx::process::StartOptions opts;
  opts.extraEnv = {"ASAN_OPTIONS=" + asan + (asan.empty() ? "" : ":") + "handle_segv=0"};
  rlimit old{};
  getrlimit(RLIMIT_CORE, &old);
  // Only the soft core limit is lowered, and only around the start, so the probe inherits 0. The
  // hard limit is kept so the test's own limit can be set back.
  rlimit none{0, old.rlim_max};
  setrlimit(RLIMIT_CORE, &none);
  const pid_t pid = qx::process::Start({QX_STARTUP_PROBE, mode}, opts);
  setrlimit(RLIMIT_CORE, &old);
  if (started) *started = pid;
  if (pid <= 0) return -1;
  // A failed start gives -1, and no result from Wait within 60000 gives -2.
  return qx::process::Wait(pid, 60'000).value_or(-2);
}

TEST(LogApi, CrashBeforeAnyLogLineIsRecorded) {
  TestChannel ch;
  ASSERT_TRUE(ch.OpenChannel());
  pid_t pid = 0;
  // The probe crashes before logging any line, yet its client is already registered: the exception
  // is the only record, and with no close record the slot stays the dead program's.
  ASSERT_EQ(RunProbe("crash", &pid), 128 + SIGSEGV);
  auto recs = ch.Drain();
  ASSERT_EQ(recs.size(), 1u) << "the exception record alone";
  auto& r = recs[0];
  EXPECT_EQ(U32(r, rec::kType), static_cast<uint32_t>(kException));
  EXPECT_EQ(U32(r, rec::kSlot), 0u);
  EXPECT_EQ(U32(r, 48), 0xC0000005u);
  EXPECT_EQ(U32(r, 60), 1u) << "a write";
  EXPECT_EQ(U32(r, 64), 0x10u);
  // The slot was taken at start and is still the dead program's.
  EXPECT_EQ(U32(ch.SlotField(0, slot::kState)), 1u);
  EXPECT_EQ(U32(ch.SlotField(0, slot::kPid)), static_cast<uint32_t>(pid));
  EXPECT_EQ(qx::ReadFixedString(ch.ProgramName(0), 0, 256), "journix_startup_probe");
}

// A program registers before main whether or not it logs, and leaves its
// slot when it ends.
TEST(LogApi, ProgramHoldsItsSlotFromStartToEnd) {
  TestChannel ch;
  ASSERT_TRUE(ch.OpenChannel());
  const struct {
    const char* mode;
    std::vector<uint32_t> types;
  } cases[] = {{"quiet", {6}}, {"log", {1, 6}}};
  for (const auto& c : cases) {
    ASSERT_EQ(RunProbe(c.mode), 0) << c.mode;
    std::vector<uint32_t> types;
    for (auto& r : ch.Drain()) {
      types.push_back(U32(r, rec::kType));
      EXPECT_EQ(U32(r, rec::kSlot), 0u) << c.mode;
    }
    EXPECT_EQ(types, c.types) << c.mode;
    EXPECT_EQ(U32(ch.SlotField(0, slot::kState)), 0u) << c.mode << ": close record taken out";
  }
}

// A worker thread that ends on an exception leaves an error line, from that
// thread, naming its class, its kernel id and the exception; the program
// goes on.
class FailingWorker : public qx::thread::TThread {
 public:
  // Waits for the thread before the object goes away, so Execute never runs on a destroyed worker.
  ~FailingWorker() override { WaitFor(); }

 protected:
  void Execute() override { throw std::runtime_error("disk gone"); }
};

TEST(LogApi, AThreadEndedByAnExceptionLeavesALine) {
  TestChannel ch;
  ASSERT_TRUE(ch.OpenChannel());
  int st = InChild([] {
    LogInfo("ready");
    FailingWorker w;
    w.Start();
    w.WaitFor();
    LogInfo("still running");
  });
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  auto recs = ch.Drain();
  std::vector<std::string> texts;
  uint32_t mainTid = 0;
  for (auto& r : recs) {
    // Keeps the texts of LogInfo and LogError records, types 1 and 3 as in the first test.
    if (U32(r, rec::kType) == 1 || U32(r, rec::kType) == 3) texts.push_back(RecordText(r));
    if (RecordText(r) == "ready") mainTid = U32(r, rec::kThread);
  }
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], "ready");
  EXPECT_EQ(texts[2], "still running");
  // The class name, including its anonymous namespace, is followed by the thread id in
  // parentheses. That id is captured and compared with the record's thread field.
  const std::regex line(R"(Thread \(anonymous namespace\)::FailingWorker \((\d+)\) ended on an exception: )"
                        R"(std::runtime_error: disk gone)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(texts[1], m, line)) << texts[1];
  for (auto& r : recs)
    if (RecordText(r) == texts[1]) {
      EXPECT_EQ(U32(r, rec::kType), 3u);
      EXPECT_EQ(std::to_string(U32(r, rec::kThread)), m[1].str()) << "logged by the thread itself";
      EXPECT_NE(U32(r, rec::kThread), mainTid);
    }
}

}  // namespace
