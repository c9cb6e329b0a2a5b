/*
 * Starts programs from an argument vector without a shell, waits for them, captures their standard
 * output, and inspects /proc for running processes. Start and RunForOutput prepare the child the
 * same way. ResolveProgram finds the executable in the parent, and BuildEnv merges extra variables
 * into the inherited environment. Pointers then turns both string vectors into the null-terminated
 * arrays exec needs. Attached children go through posix_spawn with their signal state reset.
 * Detached ones go through a double fork in StartDetached. Wait reaps a child with or without a
 * time limit, using a pidfd when the kernel offers one.
 */
#include "platform/process/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

extern char** environ;

namespace qx::process {

namespace {
// The child starts with default signal handling and an empty mask.
void InitChildAttributes(posix_spawnattr_t* attr) {
  posix_spawnattr_init(attr);
  sigset_t all, none;
  // A signal the parent ignores would stay ignored in the child across exec, and the blocked mask
  // is inherited too, so both are reset for the spawned program.
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(attr, &all);
  posix_spawnattr_setsigmask(attr, &none);
  posix_spawnattr_setflags(attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

// The program to run: a name without '/' is looked up on PATH here, in the
// parent, so the child only has to call execve.
std::string ResolveProgram(const std::string& prog) {
  // An empty name, or any name holding '/' such as "./tool", is used as it stands. Only a bare
  // name is searched, and empty PATH entries count as the current folder.
  if (prog.empty() || prog.find('/') != std::string::npos) return prog;
  std::string found = FindOnPath(prog, true);
  return found.empty() ? prog : found;  // execve reports ENOENT
}

// Every inherited variable named in `extra` is dropped, then `extra` is appended in its own order.
// For example, with LANG=C inherited and extra {"LANG=de_DE"}, only LANG=de_DE remains, at the
// end. A name is the text before the first '=', or the whole entry when there is no '='.
std::vector<std::string> BuildEnv(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string cur(*e);
    std::string name = cur.substr(0, cur.find('='));
    bool replaced = false;
    for (const std::string& x : extra)
      if (x.substr(0, x.find('=')) == name) replaced = true;
    if (!replaced) env.push_back(cur);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// The pointers point into the strings of `v` and stay valid only while `v` lives unchanged, so
// callers keep both string vectors alive through the spawn.
std::vector<char*> Pointers(std::vector<std::string>& v) {
  std::vector<char*> p;
  for (std::string& s : v) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// Writes all n bytes, retrying after signals; returns false on an error or on a write that makes
// no progress.
[[nodiscard]] bool WriteFull(int fd, const void* p, size_t n) {
  const char* c = static_cast<const char*>(p);
  while (n > 0) {
    ssize_t w = ::write(fd, c, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    c += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Stops at n bytes, end of file or an error, and returns the count read, so the caller can tell a
// whole message from a short one.
[[nodiscard]] ssize_t ReadFull(int fd, void* p, size_t n) {
  char* c = static_cast<char*>(p);
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, c + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

// A detached program runs as a grandchild in its own session, so that it is
// never our zombie. The middle child reports the grandchild's pid, then the
// grandchild reports an exec failure, both through a close-on-exec pipe.
pid_t StartDetached(const std::string& prog, char** argv, char** envp, const std::string& dir) {
  // A program that cannot run is known without two forks of this process
  // (each copies its page tables, and the parent then copies every page it
  // writes).
  if (::access(prog.c_str(), X_OK) != 0) return -1;
  int fds[2];
  // Close-on-exec is how success shows: a successful execve closes the grandchild's write end
  // without a message. The parent's read then ends once no child holds that end any more.
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  pid_t mid = ::fork();
  if (mid < 0) {
    int e = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    errno = e;
    return -1;
  }
  if (mid == 0) {
    // Only async-signal-safe calls from here on.
    ::close(fds[0]);
    ::setsid();
    // The grandchild is reparented when the middle child exits, so this process never has to reap
    // it.
    pid_t grand = ::fork();
    if (grand != 0) {
      // The first message holds the grandchild's pid, or a negative pid together with fork's
      // errno.
      int32_t msg[2] = {static_cast<int32_t>(grand), grand < 0 ? errno : 0};
      (void)WriteFull(fds[1], msg, sizeof msg);  // a short message reads as a failed start
      ::_exit(0);
    }
    int err = 0;
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) err = errno;
    if (err == 0) {
      ::execve(prog.c_str(), argv, envp);
      err = errno;
    }
    int32_t msg[2] = {-1, err};
    (void)WriteFull(fds[1], msg, sizeof msg);  // nothing more to do before the exit
    ::_exit(127);
  }
  ::close(fds[1]);
  int st = 0;
  // Reaping the middle child, which exits right after its message, leaves no zombie behind.
  while (::waitpid(mid, &st, 0) < 0 && errno == EINTR) {
  }
  int32_t first[2] = {-1, EIO};
  int32_t second[2] = {0, 0};
  ssize_t n1 = ReadFull(fds[0], first, sizeof first);
  // A second message is read only after a good first one. After a successful exec the grandchild
  // sends nothing, so the read returns 0 bytes at end of file.
  ssize_t n2 = n1 == sizeof first && first[0] > 0 ? ReadFull(fds[0], second, sizeof second) : 0;
  ::close(fds[0]);
  // No whole first message, or a failed second fork, is a failure. errno comes from the message
  // when there is one, otherwise it is EIO.
  if (n1 != sizeof first || first[0] <= 0) {
    errno = n1 == sizeof first && first[1] ? first[1] : EIO;
    return -1;
  }
  if (n2 == sizeof second) {  // the grandchild could not exec
    errno = second[1] ? second[1] : EIO;
    return -1;
  }
  return static_cast<pid_t>(first[0]);
}

// For example, a child killed by SIGKILL gives 137. A stopped or continued child gives nothing.
std::optional<int> Decode(int st) {
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return std::nullopt;
}

// Returns a descriptor that becomes readable when the process ends. Where the system call number
// is not defined at build time, it returns -1 with ENOSYS and Wait falls back to polling.
[[nodiscard]] int PidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  errno = ENOSYS;
  return -1;
#endif
}

std::string WithoutLineEnds(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace

// Walks the colon-separated entries, including a trailing empty one. With PATH "/bin:", the loop
// sees "/bin", then "" at the end, which becomes "." only with withCurrent. An unset or empty PATH
// uses the fixed list. A candidate must be a regular file that this process may execute.
std::string FindOnPath(const std::string& prog, bool withCurrent) {
  const char* path = std::getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t i = 0;
  while (i <= dirs.size()) {
    size_t j = dirs.find(':', i);
    if (j == std::string::npos) j = dirs.size();
    std::string dir = dirs.substr(i, j - i);
    i = j + 1;
    if (dir.empty()) {
      if (!withCurrent) continue;
      dir = ".";
    }
    std::string cand = dir + "/" + prog;
    struct stat st {};
    if (::stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(cand.c_str(), X_OK) == 0) return cand;
  }
  return {};
}

pid_t Start(const std::vector<std::string>& argvIn, const StartOptions& opts) {
  if (argvIn.empty() || argvIn[0].empty()) {
    errno = EINVAL;
    return -1;
  }
  std::string prog = ResolveProgram(argvIn[0]);
  std::vector<std::string> args = argvIn;
  std::vector<std::string> env = BuildEnv(opts.extraEnv);
  std::vector<char*> argv = Pointers(args);
  std::vector<char*> envp = Pointers(env);
  // The detached path gets the same arrays; they point into args and env, which live until this
  // call returns.
  if (opts.detached) return StartDetached(prog, argv.data(), envp.data(), opts.workingDir);

  // posix_spawn reports a failed exec (or chdir) to us as its result.
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!opts.workingDir.empty()) posix_spawn_file_actions_addchdir_np(&fa, opts.workingDir.c_str());
  posix_spawnattr_t attr;
  InitChildAttributes(&attr);
  pid_t pid = -1;
  int r = posix_spawn(&pid, prog.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawn returns its error number instead of setting errno, so it is copied into errno
  // here.
  if (r != 0) {
    errno = r;
    return -1;
  }
  return pid;
}

std::optional<int> Wait(pid_t pid, int timeoutMs) {
  if (pid <= 0) return std::nullopt;
  int st = 0;
  // A negative timeout blocks in waitpid, retrying only after signals.
  if (timeoutMs < 0) {
    for (;;) {
      pid_t r = ::waitpid(pid, &st, 0);
      if (r == pid) return Decode(st);
      if (r < 0 && errno == EINTR) continue;
      return std::nullopt;
    }
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int pfd = PidfdOpen(pid);
  for (;;) {
    // WNOHANG is checked first, so a child that has already ended is answered at once, even with a
    // timeout of 0.
    pid_t r = ::waitpid(pid, &st, WNOHANG);
    if (r == pid) {
      if (pfd >= 0) ::close(pfd);
      return Decode(st);
    }
    if (r < 0 && errno != EINTR) break;  // not our child
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) break;
    // With a pidfd, poll wakes when the child ends or the time runs out. Without one, the loop
    // rechecks at most every 5 ms.
    if (pfd >= 0) {
      pollfd p{pfd, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 5)));
    }
  }
  if (pfd >= 0) ::close(pfd);
  return std::nullopt;
}

std::optional<std::string> RunForOutput(const std::vector<std::string>& argvIn, int timeoutMs) {
  if (argvIn.empty() || argvIn[0].empty()) return std::nullopt;
  int fds[2];
  // Close-on-exec keeps the pipe out of the child except for the copy dup2'ed onto its standard
  // output. The reads below therefore end when that output is closed.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  std::string prog = ResolveProgram(argvIn[0]);
  std::vector<std::string> args = argvIn;
  std::vector<std::string> env = BuildEnv({});
  std::vector<char*> argv = Pointers(args);
  std::vector<char*> envp = Pointers(env);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawnattr_t attr;
  InitChildAttributes(&attr);
  pid_t pid = -1;
  const int r = posix_spawn(&pid, prog.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (r != 0) {
    ::close(fds[0]);
    return std::nullopt;
  }
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool timedOut = false;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    if (ready < 0 && errno != EINTR) break;
    // A poll interrupted by a signal, or one that timed out, goes round again; the deadline check
    // at the top ends the loop.
    if (ready <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  if (timedOut) ::kill(pid, SIGKILL);
  // After a time-out, the killed child is reaped with no limit. Otherwise the child gets up to
  // another full timeoutMs to exit after closing its output.
  const auto status = Wait(pid, timedOut ? -1 : std::max(0, timeoutMs));
  // Both an empty status and any code other than 0 compare unequal to 0, so either one fails the
  // run.
  if (timedOut || status != 0) {
    if (!status) {
      ::kill(pid, SIGKILL);
      (void)Wait(pid, -1);  // reaps the killed child; the run has failed already
    }
    return std::nullopt;
  }
  return out;
}

pid_t OwnPid() { return ::getpid(); }

// kill with signal 0 only tests whether the process exists. EPERM means it exists but belongs to
// another user, so it still counts as alive.
bool IsAlive(pid_t pid) {
  if (pid <= 0) return false;
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  // A zombie has ended; only its exit status is left.
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(f, stat)) return true;
  auto close = stat.rfind(')');  // the name may hold spaces and ')'
  if (close == std::string::npos || close + 2 >= stat.size()) return true;
  // For the line "42 (a) b) S 1 ...", the last ')' is found and the letter two places after it is
  // 'S'. A missing or short line counts as alive.
  char state = stat[close + 2];
  return state != 'Z' && state != 'X';
}

std::vector<ProcessInfo> ListProcesses() {
  std::vector<ProcessInfo> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    const char* n = e->d_name;
    // Only entries made of digits and not starting with 0 are processes.
    if (*n < '1' || *n > '9' || std::strspn(n, "0123456789") != std::strlen(n)) continue;
    ProcessInfo info;
    info.pid = static_cast<pid_t>(std::strtol(n, nullptr, 10));
    std::string base = std::string("/proc/") + n;
    char buf[PATH_MAX];
    // One byte of room is kept and the returned length is used instead of a terminator. A failed
    // readlink, which is common for other users' processes, leaves exe empty.
    ssize_t len = ::readlink((base + "/exe").c_str(), buf, sizeof buf - 1);
    if (len > 0) {
      info.exe.assign(buf, static_cast<size_t>(len));
      // The link of an executable removed from disk ends in " (deleted)"; that suffix is dropped.
      const std::string deleted = " (deleted)";
      if (info.exe.size() > deleted.size() &&
          info.exe.compare(info.exe.size() - deleted.size(), deleted.size(), deleted) == 0)
        info.exe.resize(info.exe.size() - deleted.size());
    }
    std::ifstream comm(base + "/comm");
    if (!comm) continue;  // ended meanwhile
    std::getline(comm, info.name);
    info.name = WithoutLineEnds(info.name);
    out.push_back(std::move(info));
  }
  ::closedir(d);
  return out;
}

}  // namespace qx::process
