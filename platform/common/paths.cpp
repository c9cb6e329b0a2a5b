#include "platform/common/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>

namespace qx::paths {
namespace {
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : std::string();
}
}  // namespace

std::string HomeDir() {
  std::string h = Env("HOME");
  if (!h.empty()) return h;
  if (passwd* pw = getpwuid(getuid())) return pw->pw_dir;
  return "/tmp";
}

std::string ConfigHome() {
  std::string v = Env("XDG_CONFIG_HOME");
  return v.empty() ? HomeDir() + "/.config" : v;
}

std::string StateHome() {
  std::string v = Env("XDG_STATE_HOME");
  return v.empty() ? HomeDir() + "/.local/state" : v;
}

std::string DataHome() {
  std::string v = Env("XDG_DATA_HOME");
  return v.empty() ? HomeDir() + "/.local/share" : v;
}

std::string RegistryRoot() {
  std::string v = Env("QX_REGISTRY_ROOT");
  return v.empty() ? ConfigHome() + "/Corvane/registry" : v;
}

std::string RuntimeDir() {
  std::string d = Env("QX_RUNTIME_DIR");
  if (d.empty()) {
    std::string x = Env("XDG_RUNTIME_DIR");
    d = x.empty() ? "/tmp/corvane-" + std::to_string(getuid()) : x + "/corvane";
  }
  MakeDirs(d, 0700);
  return d;
}

std::string PrivateTempDir() {
  static std::mutex mu;
  static std::string base, dir;
  std::lock_guard<std::mutex> lock(mu);
  std::string tmp = Env("TMPDIR");
  if (tmp.empty()) tmp = "/tmp";
  struct stat st {};
  if (dir.empty() || base != tmp || stat(dir.c_str(), &st) != 0) {
    MakeDirs(tmp, 0700);
    std::string pattern = tmp + "/quellix-XXXXXX";
    if (mkdtemp(pattern.data())) {
      dir = pattern;
      base = tmp;
    } else {
      dir = tmp;  // last resort: the shared folder itself
      base = tmp;
    }
  }
  return dir;
}

std::string ProgramPath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

std::string ProgramDir() {
  std::string p = ProgramPath();
  auto pos = p.rfind('/');
  return pos == std::string::npos ? std::string(".") : p.substr(0, pos);
}

std::string ProgramFileName() { return BaseName(ProgramPath()); }

bool MakeDirs(const std::string& path, unsigned mode) {
  if (path.empty()) return false;
  std::string cur;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    cur = path.substr(0, j);
    if (!cur.empty() && mkdir(cur.c_str(), mode) != 0 && errno != EEXIST) return false;
    i = j + 1;
  }
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Join(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  bool sa = a.back() == '/', sb = b.front() == '/';
  if (sa && sb) return a + b.substr(1);
  if (sa || sb) return a + b;
  return a + "/" + b;
}

std::string BaseName(const std::string& path) {
  auto pos = path.find_last_of("/\\");
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string Extension(const std::string& path) {
  std::string b = BaseName(path);
  auto pos = b.rfind('.');
  return pos == std::string::npos ? std::string() : b.substr(pos);
}

}  // namespace qx::paths
