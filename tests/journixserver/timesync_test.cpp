// Time synchronisation against chrony on loopback (a real SNTP peer) and
// a scripted responder whose bad replies must all be refused.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "diagnostics/journix_layout.h"
#include "journixserver/core.h"
#include "journixserver/hooks.h"
#include "journixserver/settings.h"
#include "journixserver/timesync.h"
#include "platform/process/process.h"
#include "platform/timer/clock_watch.h"
#include "platform/timer/wallclock.h"
#include "tests/journixserver/server_fixture.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

using namespace jxtest;

namespace {

uint16_t FreeUdpPort() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// chronyd on 127.0.0.1 that never touches the system clock, its own clock
// moved by `shift` through libfaketime.
class Chrony {
 public:
  explicit Chrony(const char* shift) {
    port = FreeUdpPort();
    const std::string d = qx::test::TestPath("chrony");
    std::filesystem::create_directories(d);
    const std::string conf = d + "/chrony.conf";
    qx::test::WriteFile(conf, "port " + std::to_string(port) +
                                  "\nbindaddress 127.0.0.1\nallow 127.0.0.1\nlocal stratum 8\ncmdport 0\nbindcmdaddress /\n"
                                  "driftfile " + d + "/chrony.drift\npidfile " + d + "/chronyd.pid\n");
    qx::process::StartOptions o;
    o.extraEnv = {"LD_PRELOAD=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1", std::string("FAKETIME=") + shift,
                  "FAKETIME_DONT_FAKE_MONOTONIC=1"};
    pid = qx::process::Start({"/usr/sbin/chronyd", "-x", "-d", "-u", "root", "-f", conf}, o);
    // Ready once it answers.
    ready = pid > 0 && qx::test::WaitUntil(
                           [&] {
                             CSNTPClient c;
                             c.timeoutMs = 300;
                             NtpServerResponse r;
                             return c.GetServerTime(Server(), r) == kTsOk;
                           },
                           20000);
  }
  ~Chrony() { Stop(pid); }
  std::string Server() const { return "127.0.0.1:" + std::to_string(port); }
  pid_t pid = -1;
  uint16_t port = 0;
  bool ready = false;
};

// The PC clock as the server sees it: the real one moved by `shift`; a
// set moves the shift (or is refused).
class FakeWallClock : public qx::timer::WallClock {
 public:
  int64_t NowUtcNs() override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    const int64_t real = int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
    return (frozen ? frozenAt : real) + shift.load();
  }
  // Stops the clock where it is: a busy machine cannot then step past the
  // one-second window that tells the server's own change from a user's.
  void Freeze() {
    frozenAt = NowUtcNs() - shift.load();
    frozen = true;
  }
  std::atomic<bool> frozen{false};
  int64_t frozenAt = 0;
  bool SetUtcNs(int64_t ns) override {
    ++sets;
    if (refuse) {
      errno = EPERM;
      return false;
    }
    shift += ns - NowUtcNs();
    return true;
  }
  std::atomic<int64_t> shift{0};
  std::atomic<int> sets{0};
  bool refuse = false;
};

struct ScopedWallClock {
  explicit ScopedWallClock(qx::timer::WallClock* c) { qx::timer::SetWallClock(c); }
  ~ScopedWallClock() { qx::timer::SetWallClock(nullptr); }
};

TEST(Timesync, ChronyAheadGivesTheOffset) {
  Chrony chrony("+3.5s");
  ASSERT_TRUE(chrony.ready);
  CSNTPClient c;
  NtpServerResponse r;
  ASSERT_EQ(c.GetServerTime(chrony.Server(), r), kTsOk);
  EXPECT_NEAR(r.offsetSeconds, 3.5, 0.1);
  EXPECT_EQ(r.stratum, 8);  // its "local stratum 8"
}

TEST(Timesync, NextSessionFileCarriesTheOffset) {
  Chrony chrony("+3.5s");
  ASSERT_TRUE(chrony.ready);
  SetUserDword("Enable Timesync", 1);
  jx::InitCoreRegistryKeys(nullptr);
  CTimesyncServer ts;
  ts.AddTimeServer(chrony.Server());
  ASSERT_TRUE(jx::InitServerCore({1, 0, 0, 0}, &ts, nullptr, false));
  SlotWriter w;
  ASSERT_TRUE(w.Claim(0, "Synced.exe"));
  ASSERT_TRUE(w.Text(journix::kInfo, "hello"));
  jx::ProcessJournixMessages();
  jx::ShutdownServerCore();
  std::string offset;
  for (const auto& l : CrLfLines(qx::test::ReadFile(SessionDir() + "Synced/Session.txt")))
    if (l.rfind("<timeoffset ", 0) == 0) offset = Attr(l, "offset");
  ASSERT_FALSE(offset.empty());
  EXPECT_NEAR(std::stoll(offset), 3'500'000, 100'000);
}

TEST(Timesync, CorrectingTheClockMovesItOnce) {
  Chrony chrony("+3.5s");
  ASSERT_TRUE(chrony.ready);
  FakeWallClock clock;
  clock.Freeze();
  ScopedWallClock scoped(&clock);
  CTimesyncServer ts;
  ts.AddTimeServer(chrony.Server());
  ts.SetFlags(false, true);
  ts.Connect();
  EXPECT_EQ(ts.WaitSyncResult(), 0);
  EXPECT_NEAR(clock.shift.load() / 1e9, 3.5, 0.1);
  int64_t off = -1;
  EXPECT_TRUE(ts.GetTimeOffset(off));
  EXPECT_EQ(off, 0);
  // The clock change the server made itself asks for nothing more...
  ts.Resync();
  EXPECT_TRUE(ts.TimeGot());
  EXPECT_EQ(ts.RequestCount(), 1);
  // ...a user moving the clock by an hour does.
  clock.shift += 3600ll * 1'000'000'000;
  ts.Resync();
  // (The new request may be answered before a look at TimeGot: the count
  // below tells that it was made.)
  EXPECT_EQ(ts.WaitSyncResult(), 0);
  EXPECT_EQ(ts.RequestCount(), 2);
  EXPECT_NEAR(clock.shift.load() / 1e9, 3.5, 0.1);
}

// A set of the PC clock, as the clock watch reports it, makes a new
// comparison with the time server.
TEST(Timesync, ClockChangeNoticeResyncs) {
  Chrony chrony("+2s");
  ASSERT_TRUE(chrony.ready);
  FakeWallClock clock;
  clock.Freeze();
  ScopedWallClock scoped(&clock);
  CTimesyncServer ts;
  ts.AddTimeServer(chrony.Server());
  ts.SetFlags(false, true);
  ts.Connect();
  ASSERT_EQ(ts.WaitSyncResult(), 0);
  ASSERT_EQ(ts.RequestCount(), 1);
  qx::timer::ClockChangeWatch watch([&] { ts.Resync(); });
  clock.shift += 3600ll * 1'000'000'000;  // the user moves the clock an hour
  watch.Notify();                          // stands in for the kernel's notice
  qx::test::WaitUntil([&] { return ts.RequestCount() == 2 && ts.TimeGot(); });
  EXPECT_EQ(ts.RequestCount(), 2);
  EXPECT_NEAR(clock.shift.load() / 1e9, 2.0, 0.5);  // set back to the server's time
}

TEST(Timesync, RefusedClockSetIsAnError) {
  Chrony chrony("+3.5s");
  ASSERT_TRUE(chrony.ready);
  FakeWallClock clock;
  clock.refuse = true;
  ScopedWallClock scoped(&clock);
  CTimesyncServer ts;
  ts.AddTimeServer(chrony.Server());
  ts.SetFlags(false, true);
  ts.Connect();
  EXPECT_EQ(ts.WaitSyncResult(), kTsSetClock);
  EXPECT_EQ(ts.ErrorText(), "Timesync server: Unable to set the PC clock");
  EXPECT_FALSE(ts.TimeGot());
  EXPECT_EQ(clock.sets.load(), 1);
}

TEST(Timesync, ListAndNameErrors) {
  CTimesyncServer empty;
  empty.Connect();
  EXPECT_EQ(empty.WaitSyncResult(), kTsNoServer);
  EXPECT_EQ(empty.ErrorText(), "Timesync server: No SNTP server defined");
  int64_t off;
  EXPECT_FALSE(empty.GetTimeOffset(off));

  CTimesyncServer bad;
  bad.AddTimeServer("127.0.0.1:99999");
  bad.Connect();
  EXPECT_EQ(bad.WaitSyncResult(), kTsConnect);
  EXPECT_EQ(bad.ErrorText(), "Timesync server: Unable to connect SNTP server \"127.0.0.1:99999\"");
}

// Offline, every program start starts a server that fails to synchronise:
// the failure is logged each time, but shown as a balloon once a day.
TEST(Timesync, OfflineFailureIsShownOnceADay) {
  jx::InitCoreRegistryKeys(nullptr);
  std::vector<std::string> balloons;
  jx::SetBalloonHandler([&](const std::string&, const std::string& text, jx::BalloonIcon, int, bool) {
    balloons.push_back(text);
    return true;
  });
  FakeWallClock wall;
  ScopedWallClock scope(&wall);
  const std::string text = "Timesync server: Unable to connect SNTP server \"127.0.0.1:99999\"";
  auto run = [&](bool silent) {  // one server's run: a new synchroniser, the registry as left
    CTimesyncServer ts;
    ts.AddTimeServer("127.0.0.1:99999");
    ts.Connect();
    EXPECT_EQ(ts.WaitSyncResult(), kTsConnect);
    jx::ReportTimesyncFailure(ts.ErrorText(), silent);
  };
  for (int i = 0; i < 8; ++i) run(false);
  EXPECT_EQ(balloons, std::vector<std::string>{text});
  wall.shift = 23LL * 3600 * 1'000'000'000;
  run(false);
  EXPECT_EQ(balloons.size(), 1u);
  wall.shift = 25LL * 3600 * 1'000'000'000;
  run(true);  // "Timesync Silent": never
  EXPECT_EQ(balloons.size(), 1u);
  run(false);
  EXPECT_EQ(balloons, (std::vector<std::string>{text, text}));
  jx::SetBalloonHandler({});
}

// Answers one request with a reply made by `make` from the request; with
// `otherSocket` the reply comes from another port.
class Responder {
 public:
  using Maker = std::function<std::vector<uint8_t>(const uint8_t* request)>;
  Responder(Maker make, bool otherSocket = false) : make_(std::move(make)) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    other_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    bind(other_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    thread_ = std::thread([this, otherSocket] {
      uint8_t req[128];
      sockaddr_in from{};
      socklen_t fl = sizeof from;
      const ssize_t n = recvfrom(fd_, req, sizeof req, 0, reinterpret_cast<sockaddr*>(&from), &fl);
      if (n <= 0) return;
      request.assign(req, req + n);
      auto reply = make_(req);
      sendto(otherSocket ? other_ : fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), fl);
    });
  }
  ~Responder() {
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
    close(other_);
  }
  std::string Server() const { return "127.0.0.1:" + std::to_string(port); }
  uint16_t port = 0;
  std::vector<uint8_t> request;

 private:
  Maker make_;
  int fd_ = -1, other_ = -1;
  std::thread thread_;
};

// A good server reply to `req`, then changed by `edit`.
std::vector<uint8_t> Reply(const uint8_t* req, const std::function<void(std::vector<uint8_t>&)>& edit) {
  std::vector<uint8_t> r(48, 0);
  r[0] = (0 << 6) | (4 << 3) | 4;  // LI 0, version 4, server
  r[1] = 2;
  std::memcpy(r.data() + 24, req + 40, 8);  // originate = our transmit
  const auto now = CNtpTimestamp::FromUnixNs(qx::timer::GetWallClock().NowUtcNs() + 2'000'000'000);
  now.Store(r.data() + 32);
  now.Store(r.data() + 40);
  edit(r);
  return r;
}

TEST(Timesync, BadRepliesAreRefused) {
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> edit;
    bool other = false;
    bool accepted = false;
  } cases[] = {
      {"good", [](auto&) {}, false, true},
      {"47 bytes", [](auto& r) { r.resize(47); }},
      {"mode 3", [](auto& r) { r[0] = (r[0] & ~7) | 3; }},
      {"version 2", [](auto& r) { r[0] = (r[0] & ~0x38) | (2 << 3); }},
      {"leap indicator 3", [](auto& r) { r[0] |= 0xC0; }},
      {"stratum 0", [](auto& r) { r[1] = 0; }},
      {"stratum 16", [](auto& r) { r[1] = 16; }},
      {"originate not ours", [](auto& r) { r[31] ^= 1; }},
      {"transmit 0", [](auto& r) { std::memset(r.data() + 40, 0, 8); }},
      {"from another port", [](auto&) {}, true},
  };
  for (const auto& c : cases) {
    Responder resp([&](const uint8_t* req) { return Reply(req, c.edit); }, c.other);
    CSNTPClient client;
    client.timeoutMs = 500;
    NtpServerResponse r;
    qx::Error why;
    const TimesyncError e = client.GetServerTime(resp.Server(), r, 123, &why);
    if (c.accepted) {
      EXPECT_EQ(e, kTsOk) << c.name;
      EXPECT_TRUE(why.Empty()) << c.name;
    } else {
      EXPECT_EQ(e, kTsExchange) << c.name;
      EXPECT_EQ(why.what, "Timesync server: Error occured during connection with server \"" + resp.Server() + "\"")
          << c.name;
      // The connected socket never hears another port: the wait runs out.
      EXPECT_EQ(why.sysErrno, c.other ? ETIMEDOUT : EPROTO) << c.name;
    }
    if (c.accepted) { EXPECT_NEAR(r.offsetSeconds, 2.0, 0.1); }
    ASSERT_EQ(resp.request.size(), 48u) << c.name;
    EXPECT_EQ(resp.request[0], 0x1B);
    EXPECT_TRUE(std::all_of(resp.request.begin() + 1, resp.request.begin() + 40, [](uint8_t b) { return b == 0; }));
  }
}

TEST(Timesync, NtpEraOne) {
  CNtpTimestamp t;
  t.seconds = 16;  // top bit clear: 16 s after 2036-02-07 06:28:16 UTC
  EXPECT_EQ(t.ToUnixNs(), (2085978496ll + 16) * 1'000'000'000);
  const int64_t y2040 = 2208988800ll * 1'000'000'000;  // 2040-01-01
  EXPECT_EQ(CNtpTimestamp::FromUnixNs(y2040).ToUnixNs() / 1000, y2040 / 1000);
  const int64_t now = 1'800'000'000ll * 1'000'000'000 + 123'456'789;
  EXPECT_NEAR(static_cast<double>(CNtpTimestamp::FromUnixNs(now).ToUnixNs() - now), 0, 2);
}

}  // namespace
