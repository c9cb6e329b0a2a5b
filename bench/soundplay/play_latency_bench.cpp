// Starts a private PulseAudio daemon with a null sink, records the sink's
// monitor and measures, from the call that starts playing to the first
// non-silent sample in the monitor: TSoundPlayer::Play on a loaded file,
// LoadFile + Play, and paplay of the same file. The monitor's own delay is
// in every figure alike. Median of the runs; figures in ms.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/must.h"
#include "engine/sound/soundplayer.h"

// Passed to posix_spawnp so children get the PULSE_SERVER, HOME and other variables that main sets
// with setenv.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Starts args[0], looked up on PATH, with the current environment; a non-negative stdinFd or
// stdoutFd becomes the child's 0 or 1 by dup2 in the child only. Returns -1 when the spawn fails.
pid_t Spawn(std::vector<std::string> args, int stdinFd = -1, int stdoutFd = -1) {
  std::vector<char*> argv;
  // These pointers point into the by-value args, which outlives the posix_spawnp call.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (stdinFd >= 0) posix_spawn_file_actions_adddup2(&fa, stdinFd, 0);
  if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&fa, stdoutFd, 1);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Sends SIGTERM and waits, so no zombie is left. Pids of 0 or -1 are skipped because kill would
// then signal a whole process group or every process.
void End(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int st;
  waitpid(pid, &st, 0);
}

// Reads the monitor and notes when sound (any sample beyond +-64) arrives.
class Monitor {
 public:
  // parec writes the monitor as raw 48 kHz stereo s16le into a pipe. The parent closes its write
  // end so that read returns end-of-file once parec exits, which is what ends the reader thread.
  Monitor() {
    int fds[2];
    if (pipe(fds) != 0) std::exit(1);
    pid_ = Spawn({"parec", "-d", "test_sink.monitor", "--raw", "--format=s16le", "--rate=48000",
                  "--channels=2", "--latency-msec=5"},
                 -1, fds[1]);
    close(fds[1]);
    fd_ = fds[0];
    reader_ = std::thread([this] {
      // 480 frames of 2 channels is 960 samples, 10 ms at 48 kHz; a read asks for 1920 bytes.
      std::vector<int16_t> buf(480 * 2);
      while (true) {
        ssize_t n = read(fd_, buf.data(), buf.size() * 2);
        if (n <= 0) break;
        auto now = Clock::now();
        // n / 2 turns bytes into samples, so a short read checks only the filled part. The time
        // taken is the block's arrival, so resolution is one read.
        bool loud = std::any_of(buf.begin(), buf.begin() + n / 2, [](int16_t s) { return s > 64 || s < -64; });
        std::lock_guard<std::mutex> l(mu_);
        // Only the first loud block after Arm is kept; the rest of the same tone leaves at_ alone.
        if (loud && armed_ && !seen_) {
          seen_ = true;
          at_ = now;
        }
        // The newest silent block's time, which WaitQuiet reads.
        if (!loud) quiet_ = now;
      }
    });
  }
  // Ending parec makes read return 0 so the thread leaves its loop; the join comes before close so
  // the thread never reads a closed descriptor.
  ~Monitor() {
    End(pid_);
    reader_.join();
    close(fd_);
  }
  // Call it before taking t0 and starting playback; it clears the last run's seen_.
  void Arm() {
    std::lock_guard<std::mutex> l(mu_);
    armed_ = true;
    seen_ = false;
  }
  // ms from t0 to the first loud block, or -1 after 10 s.
  double WaitSound(Clock::time_point t0) {
    auto deadline = Clock::now() + std::chrono::seconds(10);
    // Polling every 1 ms only decides when this returns; the figure comes from at_, the block's
    // arrival.
    while (Clock::now() < deadline) {
      {
        std::lock_guard<std::mutex> l(mu_);
        if (seen_) {
          armed_ = false;
          return std::chrono::duration<double, std::milli>(at_ - t0).count();
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return -1;
  }
  // Waits until the monitor has been silent for 300 ms.
  void WaitQuiet() {
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::lock_guard<std::mutex> l(mu_);
      // Done when a silent block came within the last 50 ms and the run's recorded sound began
      // over 300 ms ago. After 10 s it returns anyway.
      if (Clock::now() - quiet_ < std::chrono::milliseconds(50) && Clock::now() - at_ > std::chrono::milliseconds(300))
        return;
    }
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::thread reader_;
  std::mutex mu_;
  bool armed_ = false, seen_ = false;
  Clock::time_point at_{}, quiet_{};
};

// Takes the upper middle for an even count: {3,1,2,4} sorts to 1,2,3,4 and gives 3. Timed-out runs
// (-1) sort first.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // A non-number gives 0 runs, and then every median is -1.
  int runs = argc > 1 ? std::atoi(argv[1]) : 15;
  char tmpl[] = "/tmp/qxplaybench-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::string pulse = dir + "/pulse";
  mkdir(pulse.c_str(), 0700);
  mkdir((pulse + "/home").c_str(), 0700);
  // A private home, runtime and config directory keep the daemon and its clients off any user
  // PulseAudio state.
  setenv("HOME", (pulse + "/home").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", pulse.c_str(), 1);
  setenv("PULSE_RUNTIME_PATH", pulse.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (pulse + "/home/.config").c_str(), 1);
  unsetenv("DISPLAY");
  // The daemon runs in the foreground so End can stop it by pid. The null sink matches parec's 48
  // kHz stereo.
  pid_t daemon = Spawn({"pulseaudio", "--daemonize=no", "--system=false", "--exit-idle-time=-1", "--disallow-exit",
                        "-n", "--use-pid-file=no", "--log-target=file:" + pulse + "/pulse.log",
                        "--load=module-native-protocol-unix auth-anonymous=1 socket=" + pulse + "/native",
                        "--load=module-null-sink sink_name=test_sink rate=48000 channels=2",
                        "--load=module-always-sink"});
  // From here on, every client connects to this daemon's socket.
  setenv("PULSE_SERVER", ("unix:" + pulse + "/native").c_str(), 1);
  setenv("QX_AUDIO_OUTPUT", "pulse", 1);
  // Up to 200 tries 50 ms apart, about 10 s; the bench goes on even if pactl never succeeds.
  for (int i = 0; i < 200 && std::system("pactl info >/dev/null 2>&1") != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // A desktop's card is busy; an idle null sink sleeps in 2 s blocks.
  int zero = open("/dev/zero", O_RDONLY);
  // pacat plays silence from /dev/zero nonstop so the sink keeps running, and the 2.5 s wait
  // outlasts one 2 s idle block.
  pid_t awake = Spawn({"pacat", "--playback", "--raw", "--latency-msec=20"}, zero);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));

  std::string wav = dir + "/tone.wav";
  // A 0.3 s 440 Hz tone in the sink's own rate and channel count.
  std::system(("sox -n -r 48000 -c 2 -b 16 '" + wav + "' synth 0.3 sine 440").c_str());
  std::vector<double> play, loadPlay, paplay;
  {
    Monitor mon;
    // Gives parec time to start delivering before the first run.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (int i = 0; i < runs; ++i) {
      // Loading happens before Arm and t0, so this figure is Play alone.
      qx::sound::TSoundPlayer p;
      if (!p.LoadFile(wav, 1)) return 1;
      mon.Arm();
      auto t0 = Clock::now();
      qx::bench::Must(p.Play(), "Play");
      play.push_back(mon.WaitSound(t0));
      mon.WaitQuiet();

      mon.Arm();
      t0 = Clock::now();
      // Here construction and loading fall inside the timed span.
      qx::sound::TSoundPlayer q;
      qx::bench::Must(q.LoadFile(wav, 1), "LoadFile");
      qx::bench::Must(q.Play(), "Play");
      loadPlay.push_back(mon.WaitSound(t0));
      mon.WaitQuiet();

      mon.Arm();
      t0 = Clock::now();
      // This span includes starting the paplay process.
      pid_t pa = Spawn({"paplay", "--latency-msec=20", wav});
      paplay.push_back(mon.WaitSound(t0));
      int st;
      // paplay is reaped before the wait for silence.
      waitpid(pa, &st, 0);
      mon.WaitQuiet();
    }
  }
  std::printf("start-to-first-sample on a PulseAudio null sink, median of %d runs (ms)\n", runs);
  std::printf("  TSoundPlayer::Play (file loaded)   %7.1f\n", Median(play));
  std::printf("  TSoundPlayer LoadFile + Play       %7.1f\n", Median(loadPlay));
  std::printf("  paplay --latency-msec=20           %7.1f\n", Median(paplay));
  End(awake);
  End(daemon);
  close(zero);
  std::system(("rm -rf '" + dir + "'").c_str());
  return 0;
}
