#pragma once
// A private PulseAudio daemon for one test: started in the test's own
// folder with a null sink ("test_sink") and an anonymous socket, stopped by
// its pid. The process's PULSE_SERVER points at it while it runs.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_env.h"

extern char** environ;

namespace qx::test {

class PulseServer {
 public:
  PulseServer() = default;
  ~PulseServer() { Stop(); }
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // Starts the daemon and waits (up to 10 s) until it answers.
  bool Start() {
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
      if (RunCapture("pactl info >/dev/null 2>&1") == 0) return KeepAwake(env);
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

}  // namespace qx::test
