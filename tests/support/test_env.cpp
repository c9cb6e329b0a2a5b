/*
 * A gtest listener gives each test its own temporary folder. At test start it makes a fresh folder
 * under QX_TEST_BASE or the system temp folder and points the registry, runtime, temp, home and
 * XDG variables at subfolders of it. At test end it clears the UI handlers and removes the folder
 * unless QX_KEEP_TEST_DIRS is set. main appends this listener, so TestDir and TestPath have
 * meaning only while a test runs. The other helpers run shell commands through popen and wait for
 * a started server to publish its port.
 */
#include "tests/support/test_env.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/process/process.h"
#include "platform/ui/ui.h"
#include "tests/support/wait.h"

namespace qx::test {
namespace {
std::string g_dir;

class EnvListener : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override {
    // Taken once: later tests see TMPDIR pointing into an earlier test's folder.
    static const std::string root = [] {
      const char* base = getenv("QX_TEST_BASE");
      return std::string(base && *base ? base : std::filesystem::temp_directory_path().string());
    }();
    std::string pattern = root + "/qxtest-XXXXXX";
    if (!mkdtemp(pattern.data())) {
      std::perror("mkdtemp");
      std::abort();
    }
    g_dir = pattern;
    auto sub = [](const char* n) {
      std::string p = g_dir + "/" + n;
      std::filesystem::create_directories(p);
      // Owner-only access, since runtime folders such as XDG_RUNTIME_DIR are expected to be
      // private to the user.
      std::filesystem::permissions(p, std::filesystem::perms::owner_all);
      return p;
    };
    setenv("QX_REGISTRY_ROOT", sub("registry").c_str(), 1);
    setenv("QX_RUNTIME_DIR", sub("run").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", sub("xdg-run").c_str(), 1);
    // No desktop session's bus: a test that wants one starts its own.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("TMPDIR", sub("tmp").c_str(), 1);
    setenv("HOME", sub("home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", sub("home/.config").c_str(), 1);
    setenv("XDG_STATE_HOME", sub("home/.local/state").c_str(), 1);
    setenv("XDG_DATA_HOME", sub("home/.local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", sub("home/.cache").c_str(), 1);
    setenv("QX_MAIL_DROP", sub("maildrop").c_str(), 1);
    // No program opens the update wizard by itself in a test.
    setenv("QX_NO_UPDATE_CHECK", "1", 1);
    // Left alone when already set, so a QtApp environment's xcb choice, made before the tests,
    // survives.
    if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  void OnTestEnd(const ::testing::TestInfo& info) override {
    // Clears handlers a test left installed, so they cannot answer a later test's boxes or
    // dialogs.
    qx::ui::SetMessageBoxHandler({});
    qx::ui::SetFileDialogHandler({});
    const char* keep = getenv("QX_KEEP_TEST_DIRS");
    if (!(keep && *keep) && !g_dir.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(g_dir, ec);
    } else if (!g_dir.empty()) {
      std::fprintf(stderr, "test folder kept: %s\n", g_dir.c_str());
    }
  }
};
}  // namespace

const std::string& TestDir() { return g_dir; }

std::string TestPath(const std::string& name) { return g_dir + "/" + name; }

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

int RunCapture(const std::string& cmd, std::string* output) {
  // The pipe reads stdout only, so stderr is redirected into it.
  std::string full = cmd + " 2>&1";
  FILE* p = popen(full.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  std::string out;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  if (output) *output = out;
  // A command killed by a signal reports 128 plus the signal number, as shells do: SIGKILL (9)
  // gives 137. A popen failure gives -1.
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

bool HaveProgram(const std::string& name) {
  return RunCapture("command -v '" + name + "' >/dev/null") == 0;
}

bool MakeLocalCertificate(const std::string& dir, std::string* cert, std::string* key) {
  *cert = dir + "/cert.pem";
  *key = dir + "/key.pem";
  // Only openssl's exit status decides the result; its output is discarded.
  return RunCapture("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                    "-addext subjectAltName=IP:127.0.0.1 -keyout " + *key + " -out " + *cert + " 2>&1") == 0;
}

int StartLocalServer(const std::vector<std::string>& argv, const std::string& stateDir, int* port) {
  *port = 0;
  const int pid = process::Start(argv);
  if (pid <= 0) return -1;
  std::string p;
  // Polls the port file until it is non-empty, for up to 20 s. On timeout the pid is still
  // returned with *port left at 0, so the caller owns the process either way.
  if (WaitUntil([&] { return !(p = ReadFile(stateDir + "/port")).empty(); }, 20000)) *port = std::stoi(p);
  return pid;
}

}  // namespace qx::test

// Each test has its own registry and runtime folder, set only once the test
// starts: a logging client made before main would use the user's own.
extern "C" const bool qx_log_client_at_first_call = true;

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new qx::test::EnvListener);
  return RUN_ALL_TESTS();
}
