// Lines per second of LogInfo through the logging channel, with one and two
// writer processes and a reader process copying the records out, beside:
// the limit (memcpy of the same bytes into a 5,000,000-byte ring under one
// uncontended mutex), spdlog's async file logger with the same formatting,
// and syslog(3) into a local rsyslog writing a file.
//
// usage: log_bench [lines per writer] [channel]
//   lines default 1,000,000 (syslog gets a quarter); "channel" runs only ours.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/ratio.h"
#include "diagnostics/journix_base.h"
#include "diagnostics/log.h"
#include "platform/common/bytes.h"

namespace {

using Clock = std::chrono::steady_clock;

// Monotonic nanoseconds used for per-call latency, while throughput uses steady_clock; for example
// tv_sec 2 and tv_nsec 500 give 2,000,000,500.
int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// One printed row: linesPerSec is every writer's lines over wall seconds, and lost is lines sent
// minus lines counted at the far end (always 0 for the limit).
struct Result {
  const char* name;
  int writers;
  double linesPerSec;
  int64_t p99Ns;
  long long lost;
};

// What every writer reports back: its p99 call latency.
struct Shared {
  // Each writer stores into the slot of its index; the benchmark starts at most two writers.
  std::atomic<int64_t> p99[8];
  // ready counts children that finished set-up; go is raised by the caller only after StartWriters
  // returns, so every writer starts its timed loop together.
  std::atomic<int> ready;
  std::atomic<int> go;
};

Shared* MapShared() {
  // MAP_SHARED with MAP_ANONYMOUS keeps the mapping shared across fork, so the children's stores
  // into p99 reach the parent; placement new zero-initialises the atomics.
  void* p = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  return new (p) Shared{};
}

// Reorders lat in place with nth_element rather than sorting it; with 1,000,000 samples k is
// 990,000, the 990,001st smallest value. An empty vector gives 0.
int64_t P99(std::vector<int32_t>& lat) {
  if (lat.empty()) return 0;
  size_t k = lat.size() * 99 / 100;
  std::nth_element(lat.begin(), lat.begin() + static_cast<long>(k), lat.end());
  return lat[k];
}

// Runs `writers` child processes doing fn(writerIndex, latencies); they
// start together. Returns when all have ended.
template <class Fn>
std::vector<pid_t> StartWriters(Shared* sh, int writers, long lines, Fn fn) {
  // Shared is reused by every multi-process run, so both counters are reset before forking.
  sh->ready = 0;
  sh->go = 0;
  std::vector<pid_t> kids;
  for (int w = 0; w < writers; ++w) {
    pid_t pid = fork();
    if (pid == 0) {
      std::vector<int32_t> lat;
      lat.reserve(static_cast<size_t>(lines));
      // The lambda treats i < 0 as its set-up call and returns early.
      fn(w, -1, lat);  // set-up outside the timing
      sh->ready.fetch_add(1);
      while (!sh->go.load()) sched_yield();
      for (long i = 0; i < lines; ++i) {
        const int64_t t0 = NowNs();
        fn(w, i, lat);
        // Clamped to INT32_MAX (about 2.1 s) so that a stalled call still fits the int32 sample.
        lat.push_back(static_cast<int32_t>(std::min<int64_t>(NowNs() - t0, INT32_MAX)));
      }
      sh->p99[w] = P99(lat);
      // _exit skips atexit handlers and stdio flushing, so the child does not flush a copy of the
      // parent's buffered output a second time.
      _exit(0);
    }
    kids.push_back(pid);
  }
  while (sh->ready.load() < writers) sched_yield();
  // Returns once every child has raised ready but before any has begun its timed loop; the caller
  // raises go and polls AllEnded to learn when they finish.
  return kids;
}

// Reaps without blocking; a reaped pid is set to 0 so later passes skip it, and the result is true
// only when every child has been reaped.
bool AllEnded(std::vector<pid_t>& kids) {
  bool all = true;
  for (pid_t& p : kids) {
    if (p <= 0) continue;
    int st;
    if (waitpid(p, &st, WNOHANG) == p) {
      p = 0;
    } else {
      all = false;
    }
  }
  return all;
}

int64_t MaxP99(Shared* sh, int writers) {
  int64_t m = 0;
  for (int w = 0; w < writers; ++w) m = std::max(m, sh->p99[w].load());
  return m;
}

// ------------------------------------------------------------- LogInfo

class Reader : public CZoJournixBase {
 public:
  // Stores Open's outcome in the base's opened_ as well as returning it.
  bool OpenChannel() { return opened_ = Open(); }
};

Result BenchChannel(Shared* sh, int writers, long lines) {
  Reader reader;
  if (!reader.OpenChannel()) {
    std::fprintf(stderr, "cannot open the channel\n");
    std::exit(1);
  }
  // The writers are child processes, while the reader stays in this process.
  auto kids = StartWriters(sh, writers, lines, [](int, long i, std::vector<int32_t>&) {
    if (i < 0) {
      LogThreadName("BenchThread");  // registration outside the timing
      return;
    }
    // Formats a fresh record each call, with the loop index as the result value.
    LogInfo("%s::%s Exit with result=%d", "TMainForm", "Open1Click", static_cast<int>(i));
  });
  // The reader copies every record out, as the server's collector does.
  std::vector<uint8_t> rec;
  // Only records whose first four little-endian bytes equal journix::kInfo are counted, so the
  // thread-name registration is not taken for a line.
  long long lines_read = 0;
  const auto t0 = Clock::now();
  sh->go = 1;
  bool ended = false;
  for (;;) {
    // While records arrive, the loop keeps draining without yielding.
    if (reader.Read(&rec, true, nullptr)) {
      lines_read += qx::LoadLE<uint32_t>(rec.data()) == journix::kInfo;
      continue;
    }
    // The loop breaks only when a Read fails after ended was already true, so records written just
    // before the last child exited are still drained.
    if (ended) break;
    ended = AllEnded(kids);  // one more pass empties what they left
    sched_yield();
  }
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  // For example, 2 writers × 1,000,000 lines gives a total of 2,000,000; reading 1,999,990 info
  // records reports 10 lost.
  const long long total = static_cast<long long>(writers) * lines;
  // The rate covers the time from go until the reader has drained the channel, not just until the
  // writers return.
  return {"LogInfo -> channel -> reader", writers, total / secs, MaxP99(sh, writers), total - lines_read};
}

// ------------------------------------------------------------- the limit

Result BenchLimit(long lines) {
  std::vector<uint8_t> ringBuf(5'000'000, 1);  // pages touched before timing
  char text[128];
  int n = std::snprintf(text, sizeof text, "%s::%s Exit with result=%d", "TMainForm", "Open1Click", 123456);
  // Zeroed 48-byte header, then the text, then a terminating zero; the text is 45 bytes, so a
  // record is 94 bytes.
  const size_t recSize = 48 + static_cast<size_t>(n) + 1;
  std::vector<uint8_t> rec(recSize, 0);
  std::memcpy(rec.data() + 48, text, static_cast<size_t>(n));
  pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
  size_t w = 0;
  std::vector<int32_t> lat;
  lat.reserve(static_cast<size_t>(lines));
  const auto t0 = Clock::now();
  for (long i = 0; i < lines; ++i) {
    const int64_t c0 = NowNs();
    pthread_mutex_lock(&mu);
    // Wraps to the start when the next record would not fit; with 94-byte records that happens
    // after 53,191 records.
    if (w + recSize > ringBuf.size()) w = 0;
    std::memcpy(ringBuf.data() + w, rec.data(), recSize);
    w += recSize;
    pthread_mutex_unlock(&mu);
    lat.push_back(static_cast<int32_t>(NowNs() - c0));
  }
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  // The volatile read makes the ring's contents used, so the copies cannot be dropped as dead
  // stores.
  volatile uint8_t sink = ringBuf[w / 2];
  (void)sink;
  return {"limit: memcpy into ring under mutex", 1, lines / secs, P99(lat), 0};
}

// ------------------------------------------------------------- spdlog

Result BenchSpdlog(const std::string& dir, int writers, long lines) {
  const std::string file = dir + "/spdlog-" + std::to_string(writers) + ".log";
  // A queue of 8192 messages and one worker thread; under spdlog's default blocking policy,
  // writers wait when the queue is full.
  spdlog::init_thread_pool(8192, 1);
  // Truncating means lines from an earlier run cannot inflate the count.
  auto logger = spdlog::create_async<spdlog::sinks::basic_file_sink_mt>("bench", file, true);
  // A bare message per line keeps the output comparable and makes one file line per record.
  logger->set_pattern("%v");
  std::vector<std::vector<int32_t>> lat(static_cast<size_t>(writers));
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < writers; ++t)
    threads.emplace_back([&, t] {
      auto& l = lat[static_cast<size_t>(t)];
      l.reserve(static_cast<size_t>(lines));
      while (!go.load()) std::this_thread::yield();
      for (long i = 0; i < lines; ++i) {
        const int64_t c0 = NowNs();
        logger->info("{}::{} Exit with result={}", "TMainForm", "Open1Click", static_cast<int>(i));
        l.push_back(static_cast<int32_t>(std::min<int64_t>(NowNs() - c0, INT32_MAX)));
      }
    });
  // The timing includes flush and shutdown, so the rate is of lines in the file, not of lines
  // queued.
  const auto t0 = Clock::now();
  go = true;
  for (auto& t : threads) t.join();
  logger->flush();
  spdlog::shutdown();  // waits for the queue to drain
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  long long written = 0;
  std::ifstream f(file);
  std::string line;
  while (std::getline(f, line)) ++written;
  int64_t p99 = 0;
  for (auto& l : lat) p99 = std::max(p99, P99(l));
  const long long total = static_cast<long long>(writers) * lines;
  return {"spdlog async file logger", writers, total / secs, p99, total - written};
}

// ------------------------------------------------------------- syslog

long long CountLines(const std::string& file) {
  // Re-reads the whole file on every call; a file that does not exist yet counts as 0.
  std::ifstream f(file);
  std::string line;
  long long n = 0;
  while (std::getline(f, line)) ++n;
  return n;
}

// syslog(3) always sends to /dev/log; the writer gets a private /dev whose
// log is the benchmark's rsyslog socket.
bool PointDevLogAt(const std::string& sock) {
  // The mount namespace needs privilege. Making / recursively private stops the tmpfs over /dev
  // from reaching the host, and the tmpfs hides the real /dev only in this process.
  if (unshare(CLONE_NEWNS) != 0) return false;
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  if (mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") != 0) return false;
  return symlink(sock.c_str(), "/dev/log") == 0;
}

// Tries the namespace set-up in a throwaway child, so this process's mounts are unchanged; the
// result is true only if every step succeeded.
bool SyslogPossible(const std::string& sock) {
  pid_t pid = fork();
  if (pid == 0) _exit(PointDevLogAt(sock) ? 0 : 1);
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

Result BenchSyslog(Shared* sh, const std::string& dir, long lines, bool* ran) {
  const std::string sock = dir + "/log.sock", out = dir + "/rsyslog.log", conf = dir + "/rsyslog.conf";
  *ran = false;
  if (!SyslogPossible(sock)) return {"syslog(3) -> rsyslog file", 1, 0, 0, 0};
  // SysSock.Use off leaves the system socket alone, the input listens on the benchmark socket,
  // RateLimit.Interval 0 stops rsyslog dropping bursts, and omfile writes every message to out.
  std::ofstream(conf) << "global(workDirectory=\"" << dir << "\")\n"
                      << "module(load=\"imuxsock\" SysSock.Use=\"off\")\n"
                      << "input(type=\"imuxsock\" Socket=\"" << sock
                      << "\" CreatePath=\"on\" RateLimit.Interval=\"0\")\n"
                      << "*.* action(type=\"omfile\" file=\"" << out << "\")\n";
  pid_t rs = fork();
  if (rs == 0) {
    // -n keeps rsyslogd in the foreground, so rs is the daemon itself and can be killed and
    // reaped; if exec fails the child exits 127.
    execlp("rsyslogd", "rsyslogd", "-n", "-f", conf.c_str(), "-i", (dir + "/rsyslogd.pid").c_str(), (char*)nullptr);
    _exit(127);
  }
  struct stat st {};
  // Waits up to 500 × 10 ms = 5 s for rsyslog to create the socket, then goes on either way.
  for (int i = 0; i < 500 && stat(sock.c_str(), &st) != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto kids = StartWriters(sh, 1, lines, [&](int, long i, std::vector<int32_t>&) {
    if (i < 0) {
      // Each writer enters its own namespace and exits with 2 if it cannot. LOG_NDELAY connects at
      // openlog, so the connection cost stays out of the timed calls.
      if (!PointDevLogAt(sock)) _exit(2);
      openlog("log_bench", LOG_PID | LOG_NDELAY, LOG_USER);
      return;
    }
    syslog(LOG_INFO, "%s::%s Exit with result=%d", "TMainForm", "Open1Click", static_cast<int>(i));
  });
  const auto t0 = Clock::now();
  sh->go = 1;
  while (!AllEnded(kids)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Until rsyslog has written everything (or stops making progress).
  long long seen = 0, last = -1;
  auto idleSince = Clock::now();
  // Polls every 20 ms until every line is in the file, or until the count has not grown for 3 s.
  while (seen < lines) {
    seen = CountLines(out);
    if (seen != last) {
      last = seen;
      idleSince = Clock::now();
    } else if (Clock::now() - idleSince > std::chrono::seconds(3)) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The time includes waiting for rsyslog to finish writing, as the channel case includes the
  // reader's drain.
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  kill(rs, SIGTERM);
  waitpid(rs, nullptr, 0);
  *ran = true;
  return {"syslog(3) -> rsyslog file", 1, lines / secs, MaxP99(sh, 1), lines - seen};
}

void Print(const Result& r) {
  std::printf("%-38s %7d %14.0f %10lld %10lld\n", r.name, r.writers, r.linesPerSec, static_cast<long long>(r.p99Ns),
              r.lost);
}

}  // namespace

// The benchmark's own folders are set in main: no client before that.
extern "C" const bool qx_log_client_at_first_call = true;

int main(int argc, char** argv) {
  // A non-numeric argument gives 0 from atol.
  const long lines = argc > 1 ? std::atol(argv[1]) : 1'000'000;
  char tmpl[] = "/tmp/log_bench-XXXXXX";
  // mkdtemp fills in the X characters of tmpl in place; if it fails, the benchmark uses /tmp.
  const std::string dir = mkdtemp(tmpl) ? tmpl : "/tmp";
  // The channel, its registry and the fallback folder live in the
  // benchmark's own folder, not the user's.
  for (const char* sub : {"run", "registry", "state"}) mkdir((dir + "/" + sub).c_str(), 0700);
  // These are set before the first logging call, so the channel and its registry are created under
  // dir.
  setenv("QX_RUNTIME_DIR", (dir + "/run").c_str(), 1);
  setenv("QX_REGISTRY_ROOT", (dir + "/registry").c_str(), 1);
  setenv("XDG_STATE_HOME", (dir + "/state").c_str(), 1);
  // One shared page serves both the channel runs and the syslog run.
  Shared* sh = MapShared();

  std::printf("%-38s %7s %14s %10s %10s\n", "case", "writers", "lines/s", "p99 ns", "lost");
  Result limit = BenchLimit(lines);
  Print(limit);
  Result ours1 = BenchChannel(sh, 1, lines);
  Print(ours1);
  Result ours2 = BenchChannel(sh, 2, lines);
  Print(ours2);
  if (argc > 2 && std::string(argv[2]) == "channel") return 0;
  Result spd1 = BenchSpdlog(dir, 1, lines);
  Print(spd1);
  Result spd2 = BenchSpdlog(dir, 2, lines);
  Print(spd2);
  bool syslogRan = false;
  // Syslog gets a quarter of the lines but always at least one.
  Result sys = BenchSyslog(sh, dir, std::max(1L, lines / 4), &syslogRan);
  if (syslogRan) {
    Print(sys);
  } else {
    std::printf("%-38s skipped: no private mount namespace for /dev/log\n", sys.name);
  }
  // A ratio above 1 means our channel moved more lines per second than the other case.
  std::printf("\nratios (lines/s): ours/limit %.2f, ours/spdlog %.2f (1 writer) %.2f (2 writers)",
              ours1.linesPerSec / limit.linesPerSec, ours1.linesPerSec / spd1.linesPerSec,
              ours2.linesPerSec / spd2.linesPerSec);
  if (syslogRan) std::printf(", ours/syslog %.1f", ours1.linesPerSec / sys.linesPerSec);
  std::printf("\n");
  // As times per line: the peer's rate over ours.
  qx::bench::PrintRatio("LogInfo, 1 writer (time a line)", "spdlog async, 1 writer", 1 / ours1.linesPerSec,
                        1 / spd1.linesPerSec, 1.0);
  // Passes seconds per line, which are the reciprocals of the rates.
  qx::bench::PrintRatio("LogInfo, 2 writers (time a line)", "spdlog async, 2 writers", 1 / ours2.linesPerSec,
                        1 / spd2.linesPerSec, 1.0);
  std::error_code ec;
  // The error_code overload reports a failed removal in ec instead of throwing.
  std::filesystem::remove_all(dir, ec);
  return 0;
}
