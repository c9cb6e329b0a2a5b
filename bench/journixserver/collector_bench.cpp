// Lines per second and loss of the session collector (the channel drained
// into session files), beside rsyslog (imuxsock on a private socket, omfile)
// fed the same lines at the same offered rates in the same run. Writers are
// processes that never block: our clients write with wait (the oldest
// records give way when the ring is full), rsyslog's writers send without
// waiting and count a full socket as a lost line.
//
// The first table offers fixed rates; the second finds, for 1, 4 and 8
// writers, the highest offered rate of a ladder at which nothing is lost
// (each step one run of the given seconds), for both.
//
// usage: collector_bench [seconds per run, default 10] [ladder]
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/journix_layout.h"
#include "diagnostics/log.h"
#include "journixserver/core.h"
#include "journixserver/server_channel.h"
#include "journixserver/session_file.h"
#include "journixserver/settings.h"
#include "platform/common/bytes.h"
#include "platform/registry/registry.h"

// The environment points at a fresh folder per run before any client is made.
extern "C" const bool qx_log_client_at_first_call = true;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string FreshEnv(const std::string& name) {
  char tmpl[] = "/tmp/jxbench-XXXXXX";
  std::string d = mkdtemp(tmpl);
  for (const char* sub : {"reg", "run", "state", "tmp"}) fs::create_directories(d + "/" + sub);
  setenv("QX_REGISTRY_ROOT", (d + "/reg").c_str(), 1);
  setenv("QX_RUNTIME_DIR", (d + "/run").c_str(), 1);
  setenv("XDG_STATE_HOME", (d + "/state").c_str(), 1);
  setenv("TMPDIR", (d + "/tmp").c_str(), 1);
  return d;
}

// Runs `writers` processes that each offer rate/writers lines a second for
// `secs` seconds through `send`; returns their pids.
template <class Send>
std::vector<pid_t> StartWriters(int writers, long rate, int secs, Send send) {
  std::vector<pid_t> pids;
  for (int w = 0; w < writers; ++w) {
    pid_t pid = fork();
    if (pid == 0) {
      const long perWriter = rate / writers;
      const auto start = Clock::now();
      long sent = 0;
      const long total = perWriter * secs;
      while (sent < total) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const long due = std::min(total, static_cast<long>(elapsed * perWriter) + 1);
        while (sent < due) send(w, sent++);
        if (sent < total) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      _exit(0);
    }
    pids.push_back(pid);
  }
  return pids;
}

struct Result {
  double linesPerSec = 0;
  long lost = 0;
};

Result RunCollector(int writers, long rate, int secs) {
  const std::string d = FreshEnv("ours");
  qx::reg::Key k;
  qx::reg::Key::Open(qx::reg::Hive::CurrentUser, jx::kServerKey, k, true);
  k.SetDword("Enable Timesync", 0);
  k.SetDword("Space for logging (MB)", 1'000'000);
  jx::InitCoreRegistryKeys(nullptr);
  // The writers must not start a server of their own from it.
  qx::reg::Key m;
  qx::reg::Key::Open(qx::reg::Hive::LocalMachine, jx::kServerKey, m, true);
  m.Delete("Installation Path");
  if (!jx::InitServerCore({1, 0, 0, 0}, nullptr, nullptr)) return {};
  const auto start = Clock::now();
  auto pids = StartWriters(writers, rate, secs, [](int, long i) { LogInfo("bench line %ld of the collector", i); });
  for (pid_t p : pids) waitpid(p, nullptr, 0);
  // Until the ring is empty.
  CZoJournixServer* srv = jx::ServerChannel();
  for (;;) {
    auto rh = srv->RingHeader();
    if (journix::LoadShared32(rh.data() + journix::ring::kWrite) == journix::LoadShared32(rh.data() + journix::ring::kRead))
      break;
    jx::WakeCollector();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  jx::WakeCollector();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the record in hand
  const double secsTaken = std::chrono::duration<double>(Clock::now() - start).count() - 0.3;
  jx::ShutdownServerCore();
  // Lines of the writers, and the losses the sessions report ("Journix
  // Server: <n> lines of <program> lost ...").
  long collected = 0, reported = 0;
  std::error_code ec;
  for (auto& e : fs::recursive_directory_iterator(jx::GetSessionDir(), ec)) {
    if (!e.is_regular_file()) continue;
    std::ifstream f(e.path());
    std::string line;
    while (std::getline(f, line)) {
      if (line.rfind("<msg ", 0) != 0) continue;
      const auto loss = line.find(">Journix Server: ");
      if (loss == std::string::npos) {
        ++collected;
      } else {
        reported += std::atol(line.c_str() + loss + 17);
      }
    }
  }
  const long missing = rate / writers * writers * secs - collected;
  if (reported != missing) std::fprintf(stderr, "  %ld lines missing, %ld reported lost\n", missing, reported);
  fs::remove_all(d);
  const long offered = rate / writers * writers * secs;
  return {collected / secsTaken, offered - collected};
}

Result RunRsyslog(int writers, long rate, int secs) {
  const std::string d = FreshEnv("rsyslog");
  const std::string sock = d + "/log.sock", out = d + "/messages.log", conf = d + "/rsyslog.conf";
  std::ofstream(conf) << "global(workDirectory=\"" << d << "\")\n"
                      << "module(load=\"imuxsock\" SysSock.Use=\"off\")\n"
                      << "input(type=\"imuxsock\" Socket=\"" << sock
                      << "\" CreatePath=\"on\" UseSpecialParser=\"off\" RateLimit.Interval=\"0\")\n"
                      << "*.* action(type=\"omfile\" file=\"" << out << "\")\n";
  pid_t rs = fork();
  if (rs == 0) {
    execlp("rsyslogd", "rsyslogd", "-n", "-f", conf.c_str(), "-i", (d + "/rsyslogd.pid").c_str(), (char*)nullptr);
    _exit(127);
  }
  for (int i = 0; i < 500 && !fs::exists(sock); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto start = Clock::now();
  // Each writer counts what the socket refused in a file of its own.
  auto pids = StartWriters(writers, rate, secs, [&](int w, long i) {
    static int fd = -1;
    static long refused = 0;
    static sockaddr_un addr{};
    if (fd < 0) {
      fd = socket(AF_UNIX, SOCK_DGRAM, 0);
      addr.sun_family = AF_UNIX;
      std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
      std::atexit([] {});
    }
    char msg[128];
    const int n = std::snprintf(msg, sizeof msg, "<134>bench: bench line %ld of the collector", i);
    if (sendto(fd, msg, static_cast<size_t>(n), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) ++refused;
    if (i + 1 == rate / writers * secs) std::ofstream(sock + ".refused." + std::to_string(w)) << refused;
  });
  for (pid_t p : pids) waitpid(p, nullptr, 0);
  const long offered = rate / writers * writers * secs;
  long refused = 0;
  for (int w = 0; w < writers; ++w) {
    std::ifstream f(sock + ".refused." + std::to_string(w));
    long r = 0;
    f >> r;
    refused += r;
  }
  // Until rsyslog has written what it took.
  auto count = [&] {
    std::ifstream f(out);
    long n = 0;
    std::string l;
    while (std::getline(f, l)) ++n;
    return n;
  };
  long seen = -1, last = -2;
  auto lastChange = Clock::now();
  for (;;) {
    seen = count();
    if (seen >= offered - refused) break;
    if (seen != last) {
      last = seen;
      lastChange = Clock::now();
    } else if (Clock::now() - lastChange > std::chrono::milliseconds(500)) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const double secsTaken = std::chrono::duration<double>(Clock::now() - start).count();
  kill(rs, SIGTERM);
  waitpid(rs, nullptr, 0);
  fs::remove_all(d);
  return {seen / secsTaken, offered - seen};
}

}  // namespace

int main(int argc, char** argv) {
  const int secs = argc > 1 ? std::atoi(argv[1]) : 10;
  if (argc > 2 && std::string(argv[2]) == "ladder") {
    // Lines/s without loss: the highest step of the ladder with none lost.
    const long ladder[] = {10'000, 25'000, 50'000, 100'000, 150'000, 200'000, 300'000, 400'000, 600'000};
    std::printf("%-8s | %-28s | %-28s\n", "writers", "collector: no loss up to /s", "rsyslog: no loss up to /s");
    for (int writers : {1, 4, 8}) {
      long ours = 0, theirs = 0;
      bool oursDone = false, theirsDone = false;
      for (long rate : ladder) {
        if (!oursDone) {
          const Result r = RunCollector(writers, rate, secs);
          std::fprintf(stderr, "collector %d writers %ld/s: %.0f lines/s, %ld lost\n", writers, rate, r.linesPerSec, r.lost);
          if (r.lost == 0) ours = rate; else oursDone = true;
        }
        if (!theirsDone) {
          const Result r = RunRsyslog(writers, rate, secs);
          std::fprintf(stderr, "rsyslog %d writers %ld/s: %.0f lines/s, %ld lost\n", writers, rate, r.linesPerSec, r.lost);
          if (r.lost == 0) theirs = rate; else theirsDone = true;
        }
        if (oursDone && theirsDone) break;
      }
      std::printf("%-8d | %28ld | %28ld\n", writers, ours, theirs);
      std::fflush(stdout);
    }
    return 0;
  }
  std::printf("%-8s %-10s | %-24s | %-24s\n", "writers", "offered/s", "collector lines/s, lost", "rsyslog lines/s, lost");
  for (int writers : {1, 4, 8}) {
    for (long rate : {10'000L, 100'000L, 1'000'000L}) {
      const Result ours = RunCollector(writers, rate, secs);
      const Result theirs = RunRsyslog(writers, rate, secs);
      std::printf("%-8d %-10ld | %12.0f %10ld | %12.0f %10ld\n", writers, rate, ours.linesPerSec, ours.lost,
                  theirs.linesPerSec, theirs.lost);
      std::fflush(stdout);
    }
  }
  return 0;
}
