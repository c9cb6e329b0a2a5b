#include "platform/common/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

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

std::string DocumentsDir() {
  // XDG_DOCUMENTS_DIR of user-dirs.dirs, else ~/Documents.
  std::ifstream in(Join(ConfigHome(), "user-dirs.dirs"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("XDG_DOCUMENTS_DIR=", 0) != 0) continue;
    std::string v = line.substr(18);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    if (v.rfind("$HOME", 0) == 0) v = HomeDir() + v.substr(5);
    if (!v.empty() && v[0] == '/') return v;
  }
  const std::string home = HomeDir();
  return home.empty() ? std::string() : Join(home, "Documents");
}

std::string RegistryRoot() {
  std::string v = Env("QX_REGISTRY_ROOT");
  return v.empty() ? ConfigHome() + "/Corvane/registry" : v;
}

bool UsePrivateDir(const std::string& dir, Error* err) {
  auto refuse = [&](const std::string& text) {
    return SetError(err, "The folder " + dir + " " + text + "; it is not used. Remove it and start again.");
  };
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return refuse("cannot be created: " + std::string(strerror(errno)));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return refuse("cannot be examined: " + std::string(strerror(errno)));
  if (S_ISLNK(st.st_mode)) return refuse("is a link");
  if (!S_ISDIR(st.st_mode)) return refuse("is not a folder");
  if (st.st_uid != getuid()) return refuse("belongs to user " + std::to_string(st.st_uid));
  if (st.st_mode & 077) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return refuse(std::string("is open to other users (mode ") + mode + ")");
  }
  return true;
}

namespace {
// Whether `gid` is the private group of `user` (see OnlyOwnerCanChange).
bool IsPrivateGroup(gid_t gid, uid_t user) {
  std::vector<char> buf(1 << 16);
  passwd pw {};
  passwd* pwFound = nullptr;
  if (getpwuid_r(user, &pw, buf.data(), buf.size() / 2, &pwFound) != 0 || !pwFound || pw.pw_gid != gid) return false;
  group gr {};
  group* grFound = nullptr;
  char* grBuf = buf.data() + buf.size() / 2;
  if (getgrgid_r(gid, &gr, grBuf, buf.size() / 2, &grFound) != 0 || !grFound) return false;
  if (std::strcmp(gr.gr_name, pw.pw_name) != 0) return false;
  for (char** m = gr.gr_mem; m && *m; ++m)
    if (std::strcmp(*m, pw.pw_name) != 0) return false;
  return true;
}
}  // namespace

bool OnlyOwnerCanChange(const std::string& path, Error* why, uid_t user) {
  if (path.empty() || path[0] != '/') return SetError(why, path + " is not a full path");
  char real[PATH_MAX];
  if (!::realpath(path.c_str(), real)) return SetError(why, path + " cannot be resolved", errno);
  if (path != real) return SetError(why, path + " goes through a link");
  for (std::string p = path;;) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return SetError(why, p + " cannot be examined", errno);
    if (st.st_uid != user && st.st_uid != 0)
      return SetError(why, p + " belongs to user " + std::to_string(st.st_uid));
    // Whoever may write a sticky folder can only add or remove their own
    // entries, and the entry below was checked to be ours or root's.
    const bool stickyFolder = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) && p != path;
    if (!stickyFolder) {
      if (st.st_mode & S_IWOTH) return SetError(why, p + " may be changed by other users");
      if ((st.st_mode & S_IWGRP) && !IsPrivateGroup(st.st_gid, user))
        return SetError(why, p + " may be changed by the members of group " + std::to_string(st.st_gid));
    }
    if (p == "/") return true;
    const size_t slash = p.find_last_of('/');
    p = slash == 0 ? "/" : p.substr(0, slash);
  }
}

std::string TrustedProgram(const std::string& path, Error* why, uid_t user) {
  if (path.empty() || path[0] != '/') {
    SetError(why, path.empty() ? std::string("no program is named") : path + " is not a full path");
    return {};
  }
  char real[PATH_MAX];
  if (!::realpath(path.c_str(), real)) {
    SetError(why, path + " cannot be resolved", errno);
    return {};
  }
  const std::string resolved = real;
  struct stat st {};
  if (::stat(real, &st) != 0) {
    SetError(why, resolved + " cannot be examined", errno);
    return {};
  }
  if (!S_ISREG(st.st_mode)) {
    SetError(why, resolved + " is not a regular file");
    return {};
  }
  if (!(st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) || ::access(real, X_OK) != 0) {
    SetError(why, resolved + " is not executable");
    return {};
  }
  if (!OnlyOwnerCanChange(resolved, why, user)) return {};
  return resolved;
}

namespace {
// The runtime folder, or "" with the reason why it is not used.
std::string RuntimeDirOrWhy(Error* err) {
  std::string d = Env("QX_RUNTIME_DIR");
  if (!d.empty()) {
    // The caller's own choice: a folder that cannot be made fails where it is used.
    (void)MakeDirs(d, 0700);
    return d;
  }
  std::string x = Env("XDG_RUNTIME_DIR");
  if (!x.empty()) {
    // The session's folder should be private, but one open to others (seen
    // misconfigured) would let anyone plant our folder in it first.
    d = x + "/corvane";
    if (UsePrivateDir(d, err)) return d;
    return {};
  }
  // In the shared temporary folder anyone may have made the name first.
  d = "/tmp/corvane-" + std::to_string(getuid());
  if (UsePrivateDir(d, err)) return d;
  return {};
}
}  // namespace

std::string RuntimeDir() {
  Error err;
  std::string d = RuntimeDirOrWhy(&err);
  if (!d.empty()) return d;
  static std::once_flag told;
  std::call_once(told, [&] {
    const std::string why = err.Message();
    std::fprintf(stderr, "%s\n", why.c_str());
    syslog(LOG_USER | LOG_ERR, "%s", why.c_str());
  });
  return {};
}

std::string RuntimeDirProblem() {
  Error err;
  return RuntimeDirOrWhy(&err).empty() ? err.Message() : std::string();
}

namespace {

constexpr char kTempPrefix[] = "quellix-";
constexpr char kOwnerLock[] = ".lock";
// A folder without an owner lock was made before folders had one, or its
// maker died between making it and locking it; it goes once nobody has
// touched it for this long.
constexpr time_t kUnownedAge = 24 * 60 * 60;

struct PrivateFolder {
  std::string dir;
  int lockFd = -1;
};

// Every private folder this process made (one per $TMPDIR it saw), removed
// at a normal exit by the process that made them, never by a forked child.
struct TempState {
  std::mutex mu;
  pid_t owner = getpid();
  std::vector<PrivateFolder> made;
  std::string base, dir;
  ~TempState() {
    if (getpid() != owner) return;
    for (auto& f : made) {
      std::error_code ec;
      std::filesystem::remove_all(f.dir, ec);
      if (f.lockFd >= 0) close(f.lockFd);
    }
  }
};

TempState& Temp() {
  static TempState s;
  return s;
}

// Removes the private folders under `tmp` whose owner has gone: their lock
// file can be locked (the owner's lock died with it). Only our own
// folders, never through a link.
void RemoveAbandonedFolders(const std::string& tmp, const std::string& keep) {
  DIR* d = opendir(tmp.c_str());
  if (!d) return;
  const uid_t uid = getuid();
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.size() != sizeof kTempPrefix - 1 + 6 || name.rfind(kTempPrefix, 0) != 0) continue;
    std::string dir = tmp + "/" + name;
    if (dir == keep) continue;
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid) continue;
    int fd = open((dir + "/" + kOwnerLock).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    std::error_code ec;
    if (fd >= 0) {
      if (flock(fd, LOCK_EX | LOCK_NB) == 0) std::filesystem::remove_all(dir, ec);
      close(fd);
    } else if (errno == ENOENT && time(nullptr) - st.st_mtime > kUnownedAge) {
      std::filesystem::remove_all(dir, ec);
    }
  }
  closedir(d);
}

// Makes a folder and its owner lock: the lock file is locked under another
// name and only then renamed into place, so no one ever sees the folder's
// lock file unlocked while its owner lives.
bool MakePrivateFolder(const std::string& tmp, PrivateFolder& out, qx::Error* err) {
  std::string pattern = tmp + "/" + kTempPrefix + "XXXXXX";
  if (!mkdtemp(pattern.data())) return qx::SetError(err, "cannot create a temporary folder in " + tmp, errno);
  std::string staging = pattern + "/.lock-new";
  int fd = open(staging.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 || flock(fd, LOCK_EX) != 0 || rename(staging.c_str(), (pattern + "/" + kOwnerLock).c_str()) != 0) {
    int e = errno;
    if (fd >= 0) close(fd);
    std::error_code ec;
    std::filesystem::remove_all(pattern, ec);
    return qx::SetError(err, "cannot lock the temporary folder " + pattern, e);
  }
  std::string pid = std::to_string(getpid()) + "\n";
  [[maybe_unused]] ssize_t w = write(fd, pid.data(), pid.size());  // for people looking; the lock decides
  out.dir = pattern;
  out.lockFd = fd;
  return true;
}

}  // namespace

std::string PrivateTempDir(qx::Error* err) {
  TempState& s = Temp();
  std::lock_guard<std::mutex> lock(s.mu);
  std::string tmp = Env("TMPDIR");
  if (tmp.empty()) tmp = "/tmp";
  struct stat st {};
  if (s.dir.empty() || s.base != tmp || stat(s.dir.c_str(), &st) != 0) {
    // Folders gone with their test or by hand are forgotten.
    std::erase_if(s.made, [](PrivateFolder& f) {
      struct stat fs {};
      if (stat(f.dir.c_str(), &fs) == 0) return false;
      if (f.lockFd >= 0) close(f.lockFd);
      return true;
    });
    if (!MakeDirs(tmp, 0700)) {
      qx::SetError(err, "cannot create the temporary folder " + tmp, errno ? errno : ENOTDIR);
      return {};
    }
    if (s.base != tmp) RemoveAbandonedFolders(tmp, {});
    PrivateFolder f;
    if (!MakePrivateFolder(tmp, f, err)) return {};
    s.made.push_back(f);
    s.dir = f.dir;
    s.base = tmp;
  }
  return s.dir;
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
  if (stat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;  // the caller says why
    return false;
  }
  return true;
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
