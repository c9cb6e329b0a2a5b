#pragma once
// A private PulseAudio daemon for one test: started in the test's own
// folder with a null sink ("test_sink") and an anonymous socket, stopped by
// its pid. The process's PULSE_SERVER points at it while it runs.
// SilentPulseServer: a socket that takes connections and never answers.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_env.h"
#include "tests/support/wait.h"

extern char** environ;

namespace qx::test {

class PulseServer {
 public:
  PulseServer() = default;
  ~PulseServer() { Stop(); }
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // Starts the daemon and waits (up to 10 s) until it answers. keepAwake:
  // see KeepAwake; without it the server is as a desktop's whose one
  // stream plays at its default latency (record streams start late).
  bool Start(bool keepAwake = true) {
    dir_ = TestPath("pulse");
    mkdir(dir_.c_str(), 0700);
    mkdir((dir_ + "/home").c_str(), 0700);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string v = *e;
      if (v.rfind("DISPLAY=", 0) == 0 || v.rfind("HOME=", 0) == 0 || v.rfind("XDG_RUNTIME_DIR=", 0) == 0 ||
          v.rfind("PULSE_", 0) == 0 || v.rfind("XDG_CONFIG_HOME=", 0) == 0)
        continue;
      env.push_back(v);
    }
    env.push_back("HOME=" + dir_ + "/home");
    env.push_back("XDG_RUNTIME_DIR=" + dir_);
    env.push_back("PULSE_RUNTIME_PATH=" + dir_);
    env.push_back("XDG_CONFIG_HOME=" + dir_ + "/home/.config");
    // Real-time priority, as a desktop's sound server gets it: the sink's
    // clock keeps the wall clock's time however busy the machine is (where
    // the priority is not granted the server runs without it).
    std::vector<std::string> args = {
        "pulseaudio", "--daemonize=no", "--system=false", "--exit-idle-time=-1", "--disallow-exit", "-n",
        "--realtime=yes", "--high-priority=yes",
        "--use-pid-file=no", "--log-target=file:" + dir_ + "/pulse.log",
        "--load=module-native-protocol-unix auth-anonymous=1 socket=" + dir_ + "/native",
        "--load=module-null-sink sink_name=test_sink rate=48000 channels=2", "--load=module-always-sink"};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawnp(&pid_, "pulseaudio", nullptr, nullptr, argv.data(), envp.data()) != 0) {
      pid_ = -1;
      return false;
    }
    server_ = "unix:" + dir_ + "/native";
    setenv("PULSE_SERVER", server_.c_str(), 1);
    setenv("PULSE_COOKIE", (dir_ + "/cookie").c_str(), 1);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (RunCapture("pactl info >/dev/null 2>&1") == 0) return !keepAwake || KeepAwake(env);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // An idle null sink renders in 2 s blocks, so a new stream waits for the
  // next block and its timing settles only after it. A stream of silence at
  // 20 ms latency keeps the sink as busy as a desktop's sound card.
  bool KeepAwake(std::vector<std::string> env) {
    env.push_back("PULSE_SERVER=" + server_);
    std::vector<std::string> args = {"pacat", "--playback", "--raw", "--latency-msec=20",
                                     "--client-name=keep-awake"};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/zero", O_RDONLY, 0);
    int rc = posix_spawnp(&awake_, "pacat", &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
      awake_ = -1;
      return false;
    }
    // Two sink blocks at most until the sink runs at the short latency.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    return true;
  }

  // Ends the daemon at once (as a crash would) and reaps it.
  void Kill() { End(SIGKILL); }
  void Stop() { End(SIGTERM); }
  pid_t Pid() const { return pid_; }
  const std::string& Server() const { return server_; }

 private:
  void End(int sig) {
    if (sig != SIGKILL) Reap(awake_, SIGTERM);
    Reap(pid_, sig);
    Reap(awake_, SIGTERM);
  }
  static void Reap(pid_t& pid, int sig) {
    if (pid <= 0) return;
    kill(pid, sig);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid = -1;
  }

  std::string dir_, server_;
  pid_t pid_ = -1;
  pid_t awake_ = -1;
};

// A sound server that accepts every client and never says a word, as a hung
// one does. PULSE_SERVER (and PULSE_COOKIE) point at it while it lives.
class SilentPulseServer {
 public:
  SilentPulseServer() = default;
  ~SilentPulseServer() { Stop(); }
  SilentPulseServer(const SilentPulseServer&) = delete;
  SilentPulseServer& operator=(const SilentPulseServer&) = delete;

  bool Start() {
    const std::string dir = TestPath("silent-pulse");
    mkdir(dir.c_str(), 0700);
    const std::string path = dir + "/native";
    unlink(path.c_str());
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (path.size() >= sizeof a.sun_path) return false;
    path.copy(a.sun_path, path.size());
    listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_, 8) != 0 ||
        pipe2(wake_, O_CLOEXEC) != 0)
      return false;
    Keep("PULSE_SERVER", "unix:" + path);
    Keep("PULSE_COOKIE", dir + "/cookie");
    thread_ = std::thread([this] { Serve(); });
    return true;
  }

  // Clients that connected, and those of them that hung up since.
  int Accepted() {
    std::lock_guard<std::mutex> lock(mu_);
    return accepted_;
  }
  int Closed() {
    std::lock_guard<std::mutex> lock(mu_);
    return closed_;
  }
  bool WaitAccepted(int n, int timeoutMs) { return WaitUntil([&] { return Accepted() >= n; }, timeoutMs); }

  void Stop() {
    if (thread_.joinable()) {
      char c = 0;
      (void)!write(wake_[1], &c, 1);
      thread_.join();
    }
    for (int* fd : {&listen_, &wake_[0], &wake_[1]})
      if (*fd >= 0) close(*fd), *fd = -1;
    for (auto& [name, value, had] : saved_) {
      if (had) setenv(name.c_str(), value.c_str(), 1);
      else unsetenv(name.c_str());
    }
    saved_.clear();
  }

 private:
  struct Saved {
    std::string name, value;
    bool had;
  };
  void Keep(const char* name, const std::string& value) {
    const char* old = getenv(name);
    saved_.push_back({name, old ? old : "", old != nullptr});
    setenv(name, value.c_str(), 1);
  }

  // Reads and drops what clients send; counts their connects and hang-ups.
  void Serve() {
    std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listen_, POLLIN, 0}};
    for (;;) {
      if (poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents) break;
      if (fds[1].revents & POLLIN) {
        int c = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) {
          fds.push_back({c, POLLIN, 0});
          std::lock_guard<std::mutex> lock(mu_);
          ++accepted_;
        }
      }
      for (size_t i = 2; i < fds.size();) {
        char buf[4096];
        if (fds[i].revents && read(fds[i].fd, buf, sizeof buf) <= 0) {
          close(fds[i].fd);
          fds.erase(fds.begin() + static_cast<ptrdiff_t>(i));
          std::lock_guard<std::mutex> lock(mu_);
          ++closed_;
        } else {
          ++i;
        }
      }
    }
    for (size_t i = 2; i < fds.size(); ++i) close(fds[i].fd);
  }

  int listen_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::vector<Saved> saved_;
  std::mutex mu_;
  int accepted_ = 0, closed_ = 0;  // guarded by mu_
};

}  // namespace qx::test
