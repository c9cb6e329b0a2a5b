#pragma once
// Helpers of the recorder tests: a private PulseAudio server with a null
// sink (started in the test's folder, stopped by its pid), environment
// switches, and sample reads of the recorded files.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/process.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

namespace qx::sound::testing {

// Sets an environment variable for the scope of one test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old, had_ = true;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_) setenv(name_.c_str(), old_.c_str(), 1);
    else unsetenv(name_.c_str());
  }

 private:
  std::string name_, old_;
  bool had_ = false;
};

inline std::string Which(const std::string& program) {
  std::string out;
  if (qx::test::RunCapture("command -v " + program, &out) != 0) return {};
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// pulseaudio without a sound card: one null sink "test_sink" whose monitor
// is the default source. PULSE_SERVER points at it while it lives.
class PulseServer {
 public:
  bool Start() {
    const std::string exe = Which("pulseaudio");
    if (exe.empty()) return false;
    dir_ = qx::test::TestPath("pulse");
    mkdir(dir_.c_str(), 0700);
    mkdir((dir_ + "/home").c_str(), 0700);
    qx::process::StartOptions o;
    o.extraEnv = {"HOME=" + dir_ + "/home", "XDG_RUNTIME_DIR=" + dir_, "PULSE_RUNTIME_PATH=" + dir_,
                  "XDG_CONFIG_HOME=" + dir_ + "/home/.config", "DISPLAY="};
    pid_ = qx::process::Start(
        {exe, "--daemonize=no", "--system=false", "--exit-idle-time=-1", "--disallow-exit", "-n",
         "--use-pid-file=no", "--log-target=file:" + dir_ + "/log.txt",
         "--load=module-native-protocol-unix auth-anonymous=1 socket=" + dir_ + "/native",
         "--load=module-null-sink sink_name=test_sink rate=48000 channels=2",
         "--load=module-always-sink"},
        o);
    if (pid_ <= 0) return false;
    server_ = std::make_unique<ScopedEnv>("PULSE_SERVER", ("unix:" + dir_ + "/native").c_str());
    cookie_ = std::make_unique<ScopedEnv>("PULSE_COOKIE", (dir_ + "/cookie").c_str());
    if (!test::WaitUntil([] { return qx::test::RunCapture("pactl info") == 0; }, 15000)) return false;
    return qx::test::RunCapture("pactl set-default-source test_sink.monitor") == 0;
  }
  // Ends the server at once, as a crash would.
  void Kill() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      (void)qx::process::Wait(pid_, 10000);  // reaps it; a killed server has no status to check
      pid_ = 0;
    }
  }
  ~PulseServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      if (!qx::process::Wait(pid_, 10000)) Kill();
    }
  }

 private:
  std::string dir_;
  pid_t pid_ = 0;
  std::unique_ptr<ScopedEnv> server_, cookie_;
};

// The 16-bit samples of a canonical WAVE file (44-byte header).
inline std::vector<int16_t> Samples16Of(const std::string& bytes) {
  std::vector<int16_t> v;
  if (bytes.size() < 44) return v;
  v.resize((bytes.size() - 44) / 2);
  std::memcpy(v.data(), bytes.data() + 44, v.size() * 2);
  return v;
}

}  // namespace qx::sound::testing
