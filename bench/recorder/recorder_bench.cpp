// The recorder on a private Xvfb (1280 x 800) beside ffmpeg's x11grab at 25
// frames per second into lossless libx264rgb (-qp 0 -preset ultrafast), in
// the same run, on the same replayed workloads: typing into an xterm, a
// scrolling xterm, a window dragged about, an idle screen, ffplay showing
// testsrc 320x240. Each workload first runs unrecorded, which gives the X
// server's own work; then for each recorder: its CPU seconds per minute,
// the X server's extra CPU seconds per minute, megabytes per minute, and
// the ratios ours / x264rgb (total CPU is the recorder's plus the X
// server's extra).
//
//   recorder_bench [seconds per run, default 20] [only the workloads whose name has this]
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/child.h"
#include "recorder/core/zocapturer.h"
#include "tests/support/x11/x_server.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using qx::bench::CpuSeconds;

std::string g_dir;
std::string g_display;

pid_t Spawn(const std::string& cmd) {
  pid_t pid = 0;
  const char* argv[] = {"sh", "-c", cmd.c_str(), nullptr};
  posix_spawnattr_t a;
  posix_spawnattr_init(&a);
  posix_spawnattr_setpgroup(&a, 0);  // its own group, so that a stop takes its children too
  posix_spawnattr_setflags(&a, POSIX_SPAWN_SETPGROUP);
  if (posix_spawn(&pid, "/bin/sh", nullptr, &a, const_cast<char**>(argv), environ) != 0) pid = -1;
  posix_spawnattr_destroy(&a);
  return pid;
}

void StopGroup(pid_t pid) {
  if (pid <= 0) return;
  kill(-pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// CPU seconds a process has used so far (user + system).
double ProcCpu(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(f)), {});
  auto p = s.rfind(')');
  if (p == std::string::npos) return 0;
  std::istringstream in(s.substr(p + 2));
  std::string field;
  unsigned long long ut = 0, st = 0;
  for (int i = 3; i <= 15; ++i) {
    in >> field;
    if (i == 14) ut = std::stoull(field);
    if (i == 15) st = std::stoull(field);
  }
  return double(ut + st) / sysconf(_SC_CLK_TCK);
}

long long FileSize(const std::string& f) {
  struct stat st{};
  return stat(f.c_str(), &st) == 0 ? st.st_size : -1;
}

struct Result {
  double cpu = 0;   // the recorder, seconds
  double xcpu = 0;  // the X server, seconds
  long long bytes = 0;
};

// The workload alone: the X server's own work.
Result RunNone(pid_t xvfb, int seconds) {
  Result r;
  const double x0 = ProcCpu(xvfb);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  r.xcpu = ProcCpu(xvfb) - x0;
  return r;
}

Result RunOurs(pid_t xvfb, int seconds, const std::string& out) {
  Result r;
  qx::recorder::ZoCapturer c;
  if (qx::Error err; !c.Init(&err)) {
    std::fprintf(stderr, "recorder: %s\n", err.Message().c_str());
    std::exit(1);
  }
  const double x0 = ProcCpu(xvfb), s0 = CpuSeconds(RUSAGE_SELF);
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  // The loop sleeps as in the program, here on a condition with the run's end.
  std::mutex mu;
  std::condition_variable cv;
  bool woken = false;
  qx::recorder::RecordingOptions o;
  o.waitMessages = [&](int ms) {
    std::unique_lock<std::mutex> l(mu);
    cv.wait_until(l, std::min(Clock::now() + std::chrono::milliseconds(ms), end), [&] { return woken; });
    woken = false;
  };
  o.wakeMessages = [&] {
    {
      std::lock_guard<std::mutex> l(mu);
      woken = true;
    }
    cv.notify_all();
  };
  o.movieName = out;
  o.messagePump = [&] {
    if (c.Started() && Clock::now() >= end) c.Stop(true);
  };
  o.gzMode = "wb4f";
  o.removeDuplicates = true;
  c.Start(std::move(o));
  c.Done();
  r.xcpu = ProcCpu(xvfb) - x0;
  r.cpu = CpuSeconds(RUSAGE_SELF) - s0;
  r.bytes = FileSize(out);
  if (!c.LastError().Empty()) std::fprintf(stderr, "recorder: %s\n", c.LastError().Message().c_str());
  return r;
}

Result RunFfmpeg(pid_t xvfb, int seconds, const std::string& codec, const std::string& out) {
  Result r;
  std::string cmd = "exec ffmpeg -loglevel error -y -f x11grab -framerate 25 -video_size 1280x800 -i " + g_display +
                    " -t " + std::to_string(seconds) + " -c:v " + codec + " '" + out + "'";
  const double x0 = ProcCpu(xvfb);
  pid_t pid = Spawn(cmd);
  int status = 0;
  rusage u{};
  wait4(pid, &status, 0, &u);
  r.xcpu = ProcCpu(xvfb) - x0;
  r.cpu = u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  r.bytes = FileSize(out);
  return r;
}

struct Workload {
  const char* name;
  std::string setup;   // started once, kept for the three runs
  std::string driver;  // runs during each recording
};

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
  const std::string only = argc > 2 ? argv[2] : "";
  char tmpl[] = "/tmp/recorder-bench-XXXXXX";
  g_dir = mkdtemp(tmpl);
  qx::test::XServer x({.width = 1280, .height = 800, .setDisplay = true});
  if (!x.Ok()) {
    std::fprintf(stderr, "Xvfb did not start: %s\n", x.Error().c_str());
    return 1;
  }
  g_display = x.Display();
  const pid_t xvfb = x.ServerPid();
  setenv("QX_ZOCAP", "x11", 1);
  std::printf("Xvfb 1280x800 on %s, %d s per run, figures per minute\n\n", g_display.c_str(), seconds);
  std::printf("| workload | ours CPU s | ours X extra s | ours MB | x264rgb CPU s | x264rgb X extra s | x264rgb MB | "
              "total CPU ours/x264 | X extra ours/x264 | size ours/x264 |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
  std::fflush(stdout);

  const std::string xterm = "exec xterm -geometry 100x40+40+40 -bg white -fg black";
  std::vector<Workload> loads = {
      {"typing", xterm,
       "xdotool mousemove 300 300; while :; do xdotool type --delay 70 'the quick brown fox jumps over the lazy dog '; done"},
      {"scrolling",
       "exec xterm -geometry 100x40+40+40 -bg white -fg black -e sh -c 'i=0; while :; do i=$((i+1)); echo \"line $i of a "
       "terminal that scrolls\"; sleep 0.04; done'",
       ""},
      {"dragging a window", "exec xterm -geometry 80x24+40+40 -bg white -fg black",
       "W=$(xdotool search --onlyvisible --class xterm | head -1); while :; do for x in $(seq 0 8 600); do xdotool "
       "windowmove $W $x $((x / 3 + 40)); sleep 0.04; done; done"},
      {"idle", xterm, ""},
      {"ffplay testsrc 320x240",
       "exec ffplay -loglevel quiet -an -noborder -left 200 -top 150 -f lavfi -i testsrc=size=320x240:rate=25", ""},
  };
  for (auto& w : loads) {
    if (std::string(w.name).find(only) == std::string::npos) continue;
    pid_t setup = Spawn(w.setup);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    Result res[3];  // none, ours, x264rgb
    for (int k = 0; k < 3; ++k) {
      pid_t driver = w.driver.empty() ? -1 : Spawn(w.driver);
      std::string out = g_dir + "/out" + std::to_string(k) + (k == 2 ? ".mkv" : ".qxr");
      if (k == 0) res[k] = RunNone(xvfb, seconds);
      else if (k == 1) res[k] = RunOurs(xvfb, seconds, out);
      else res[k] = RunFfmpeg(xvfb, seconds, "libx264rgb -qp 0 -preset ultrafast", out);
      StopGroup(driver);
      unlink(out.c_str());
    }
    StopGroup(setup);
    const double per = 60.0 / seconds;
    auto mb = [&](const Result& r) { return r.bytes * per / 1e6; };
    auto cpu = [&](const Result& r) { return r.cpu * per; };
    auto extra = [&](const Result& r) { return std::max(0.0, r.xcpu - res[0].xcpu) * per; };
    auto total = [&](const Result& r) { return cpu(r) + extra(r); };
    std::printf("| %s | %.2f | %.2f | %.3f | %.2f | %.2f | %.2f | %.2f | %.2f | %.4f |\n", w.name, cpu(res[1]),
                extra(res[1]), mb(res[1]), cpu(res[2]), extra(res[2]), mb(res[2]), total(res[1]) / total(res[2]),
                extra(res[1]) / std::max(extra(res[2]), 1e-9), mb(res[1]) / mb(res[2]));
    std::fflush(stdout);
  }
  x.Stop();
  rmdir(g_dir.c_str());
  return 0;
}
