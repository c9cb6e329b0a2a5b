/*
 * Gives each fuzz process a private temporary folder and points its environment there, so that no
 * input reaches the user's own files or settings. Dir() sets this up once, on its first call: it
 * makes the folder with mkdtemp, registers its removal at exit, creates subfolders and sets HOME,
 * the XDG variables, TMPDIR, the registry and runtime roots and the mail drop to them. It also
 * installs a message-box handler that answers without a window. WriteInput and FreshFolder call
 * Dir() before building any path, so whichever of them runs first does the setup.
 */
#include "tests/fuzz/fuzz_env.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/ui/ui.h"

// The logging client is made at its first call, after Dir() has moved the
// registry: never from the user's own settings.
extern "C" const bool qx_log_client_at_first_call = true;

namespace qx::fuzz {
namespace {
namespace fs = std::filesystem;

// The folder's path, set once inside Dir() and read by RemoveDir at exit.
std::string g_dir;

// Errors go into ec and are ignored, since nothing can report them at exit.
void RemoveDir() {
  std::error_code ec;
  fs::remove_all(g_dir, ec);
}
}  // namespace

const std::string& Dir() {
  static const bool made = [] {
    const char* t = std::getenv("TMPDIR");
    // Only an absolute TMPDIR is used, else /tmp; mkdtemp replaces the XXXXXX in place, so pattern
    // then holds the new folder's path.
    std::string pattern = std::string(t && *t == '/' ? t : "/tmp") + "/qxfuzz-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
      std::perror("mkdtemp");
      std::abort();
    }
    g_dir = pattern;
    // Registered only after g_dir is set, so that the removal at exit has the path.
    std::atexit(RemoveDir);
    // Each call creates the subfolder and points the variable at it, overwriting any value the
    // process inherited.
    auto sub = [](const char* var, const char* n) {
      const std::string p = g_dir + "/" + n;
      fs::create_directories(p);
      ::setenv(var, p.c_str(), 1);
    };
    sub("QX_REGISTRY_ROOT", "registry");
    sub("QX_RUNTIME_DIR", "run");
    sub("XDG_RUNTIME_DIR", "xdg-run");
    sub("HOME", "home");
    sub("XDG_CONFIG_HOME", "home/.config");
    sub("XDG_STATE_HOME", "home/.local/state");
    sub("XDG_DATA_HOME", "home/.local/share");
    sub("XDG_CACHE_HOME", "home/.cache");
    sub("XDG_DATA_DIRS", "share");
    sub("QX_MAIL_DROP", "maildrop");
    // TMPDIR is redirected last, after the process folder was made in the outer one, so later
    // temporary files land inside the folder and go with it at exit.
    sub("TMPDIR", "tmp");
    ::setenv("QX_NO_UPDATE_CHECK", "1", 1);
    qx::ui::SetMessageBoxHandler([](const qx::ui::MessageBoxRequest& r) {
      using qx::ui::Answer, qx::ui::Buttons;
      switch (r.buttons) {
        case Buttons::Ok: return Answer::Ok;
        case Buttons::YesNo: case Buttons::YesNoCancel: return Answer::No;
        case Buttons::AbortRetryIgnore: return Answer::Abort;
        default: return Answer::Cancel;
      }
    });
    return true;
  }();
  (void)made;
  return g_dir;
}

std::string WriteInput(const std::string& name, const uint8_t* data, size_t size) {
  const std::string path = Dir() + "/" + name;
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return path;
}

std::string WriteInput(const std::string& name, const std::string& bytes) {
  return WriteInput(name, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::string FreshFolder(const std::string& name) {
  const std::string path = Dir() + "/" + name;
  std::error_code ec;
  // Removing first empties a folder left by an earlier input; both steps report errors only
  // through ec.
  fs::remove_all(path, ec);
  fs::create_directories(path, ec);
  return path;
}

}  // namespace qx::fuzz
