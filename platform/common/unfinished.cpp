/*
 * Keeps, for each process, a record file listing paths of files still being written, so a later
 * start can delete the ones a killed process left behind. Start first clears any record in the
 * folder whose lock it can take, then creates and locks this process's own <pid>.files. Note and
 * Forget change the list in memory under the mutex and rewrite the whole file each time. The flock
 * held for the life of the process is what marks a record as live.
 */
#include "platform/common/unfinished.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "platform/common/files.h"
#include "platform/common/paths.h"

namespace qx::unfinished {

namespace {

constexpr char kSuffix[] = ".files";

struct Record {
  std::mutex mu;
  int fd = -1;
  std::string file;
  std::vector<std::string> paths;
  // A normal end has nothing left to name.
  ~Record() {
    // A record that still lists paths is kept at exit, and closing it releases the lock, so the
    // next Start removes those files.
    if (fd < 0) return;
    if (paths.empty()) ::unlink(file.c_str());
    ::close(fd);
  }
};

Record& Own() {
  static Record r;
  return r;
}

bool EndsWith(const std::string& s, const char* end) {
  const std::string e = end;
  return s.size() >= e.size() && s.compare(s.size() - e.size(), e.size(), e) == 0;
}

// "<target>.XXXXXX": the name AtomicFile gives its new file.
bool LooksUnfinished(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // Needs a '.' seventh from the end followed by six alphanumerics. For example, movie.dat.a1B2c3
  // matches and movie.dat does not.
  if (name.size() < 8 || name[name.size() - 7] != '.') return false;
  return std::all_of(name.end() - 6, name.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}

std::string ReadAll(int fd) {
  std::string s;
  char buf[4096];
  // pread from explicit offsets reads the whole file wherever the descriptor's position stands,
  // stopping at end of file or at the first error.
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n <= 0) break;
    s.append(buf, static_cast<size_t>(n));
    at += n;
  }
  return s;
}

// Whole lines only: a record cut by a kill ends in a partial one.
std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> out;
  for (size_t p = 0; p < s.size();) {
    const size_t nl = s.find('\n', p);
    if (nl == std::string::npos) break;
    // Empty lines are dropped.
    if (nl > p) out.push_back(s.substr(p, nl - p));
    p = nl + 1;
  }
  return out;
}

void Rewrite(Record& r) {
  std::string text;
  for (const auto& p : r.paths) text += p + "\n";
  // Truncates before writing from offset 0, so a shorter list leaves no old tail behind.
  if (::ftruncate(r.fd, 0) != 0) return;
  // A record left short names fewer leftovers; nobody here could do better.
  (void)PWriteAll(r.fd, text.data(), text.size(), 0);
}

void RemoveLeftOvers(const std::string& folder, std::vector<std::string>* removed) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  const uid_t uid = ::getuid();
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (!EndsWith(name, kSuffix)) continue;
    const std::string record = folder + "/" + name;
    const int fd = ::open(record.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat rs {};
    // Its owner still runs, or it is no record of ours.
    if (::fstat(fd, &rs) != 0 || !S_ISREG(rs.st_mode) || rs.st_uid != uid || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      continue;
    }
    // A listed path is removed only if it is absolute, named like a new file, still a regular file
    // rather than a link, and owned by this user.
    for (const std::string& path : Lines(ReadAll(fd))) {
      struct stat st {};
      if (path.empty() || path[0] != '/' || !LooksUnfinished(path)) continue;
      if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != uid) continue;
      if (::unlink(path.c_str()) == 0 && removed) removed->push_back(path);
    }
    ::unlink(record.c_str());
    ::close(fd);
  }
  ::closedir(d);
}

}  // namespace

std::string DefaultFolder() { return paths::StateHome() + "/quellix/unfinished"; }

std::vector<std::string> Start(const std::string& folder) {
  std::vector<std::string> removed;
  if (!paths::MakeDirs(folder, 0700)) return removed;
  RemoveLeftOvers(folder, &removed);
  Record& r = Own();
  std::lock_guard<std::mutex> lock(r.mu);
  // A second Start still sweeps leftovers but keeps the record that is already open.
  if (r.fd >= 0) return removed;
  // Locked under another name first, so no other start ever finds it
  // unlocked and takes it for an ended process's.
  const std::string pid = std::to_string(::getpid());
  const std::string staging = folder + "/" + pid + ".new";
  const int fd = ::open(staging.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return removed;
  // If locking or renaming fails, no record is kept, and Note and Forget then do nothing.
  if (::flock(fd, LOCK_EX) != 0 || ::rename(staging.c_str(), (folder + "/" + pid + kSuffix).c_str()) != 0) {
    ::unlink(staging.c_str());
    ::close(fd);
    return removed;
  }
  r.fd = fd;
  r.file = folder + "/" + pid + kSuffix;
  return removed;
}

void Note(const std::string& path) {
  Record& r = Own();
  std::lock_guard<std::mutex> lock(r.mu);
  if (r.fd < 0) return;
  // RemoveLeftOvers skips relative paths, so a relative path is made absolute against the current
  // directory at the time of noting.
  if (!path.empty() && path[0] != '/') {
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd)) return;
    r.paths.push_back(std::string(cwd) + "/" + path);
  } else {
    r.paths.push_back(path);
  }
  Rewrite(r);
}

void Forget(const std::string& path) {
  Record& r = Own();
  std::lock_guard<std::mutex> lock(r.mu);
  if (r.fd < 0) return;
  auto it = std::find_if(r.paths.begin(), r.paths.end(), [&](const std::string& p) {
    // Only the first match is removed. A relative path also matches a stored absolute path that
    // ends in "/" plus it.
    return p == path || (path[0] != '/' && EndsWith(p, ("/" + path).c_str()));
  });
  if (it == r.paths.end()) return;
  r.paths.erase(it);
  Rewrite(r);
}

}  // namespace qx::unfinished
