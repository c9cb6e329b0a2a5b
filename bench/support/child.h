#pragma once
// Figures of a fresh process, as a user pays them once (an open, a load, a
// start): wall time from fork to exit, CPU time (user + system) and peak
// resident memory of that process alone, and what it printed. Runs of the
// same work are summed up as min / median / max.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace qx::bench {

// User + system seconds of a getrusage/wait4 figure.
inline double CpuSeconds(const rusage& r) {
  return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// User + system seconds so far of this process (RUSAGE_SELF), of its
// children waited for (RUSAGE_CHILDREN) or of the calling thread.
inline double CpuSeconds(int who) {
  rusage r{};
  ::getrusage(who, &r);
  return CpuSeconds(r);
}

// A figure of /proc/<pid>/status (this process's without a pid) in KB:
// VmHWM (peak resident memory) or VmRSS; -1 when it cannot be read.
inline long StatusKB(const char* key, pid_t pid = 0) {
  const std::string file = pid > 0 ? "/proc/" + std::to_string(pid) + "/status" : "/proc/self/status";
  std::FILE* f = std::fopen(file.c_str(), "r");
  if (!f) return -1;
  char line[256];
  long kb = -1;
  const std::string format = std::string(key) + ": %ld kB";
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, format.c_str(), &kb) == 1) break;
  std::fclose(f);
  return kb;
}

// The same figure of this process in MB; -1 when it cannot be read.
inline double StatusMB(const char* key) {
  const long kb = StatusKB(key);
  return kb < 0 ? -1 : double(kb) / 1024.0;
}

struct ChildRun {
  bool ok = false;
  double wall = 0, cpu = 0, peakMB = 0;
  std::string out;  // its standard output
};

// Runs argv[0] with the arguments (no shell); stdout is kept (or goes to
// `stdoutFile`), stderr and stdin are the caller's (stdin from `input` when
// it is given). A stdinFd given is closed here.
// With stdinFd >= 0, stdin is that descriptor (a pipe from another child).
inline ChildRun RunChild(const std::vector<std::string>& argv, const std::string& input = "",
                         const std::string& stdoutFile = "", int stdinFd = -1) {
  ChildRun r;
  int pipeFd[2];
  if (::pipe(pipeFd) != 0) return r;
  // Started through /usr/bin/time where it is installed, whose figure is
  // the command's own: a process keeps the peak of the memory it had
  // before its exec, which for a fork of this program is this program's.
  std::vector<std::string> full;
  char peakFile[] = "/tmp/qx-bench-peak-XXXXXX";
  const int peakFd = ::access("/usr/bin/time", X_OK) == 0 ? ::mkstemp(peakFile) : -1;
  if (peakFd >= 0) {
    ::close(peakFd);
    full = {"/usr/bin/time", "-o", peakFile, "-f", "%M"};
  }
  full.insert(full.end(), argv.begin(), argv.end());
  std::vector<char*> args;
  for (const std::string& a : full) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::fflush(nullptr);  // the child would write out what is buffered here
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (stdinFd >= 0) ::dup2(stdinFd, 0);
    if (!input.empty()) {
      std::FILE* in = std::freopen(input.c_str(), "rb", stdin);
      if (!in) _exit(126);
    }
    if (!stdoutFile.empty()) {
      std::FILE* out = std::freopen(stdoutFile.c_str(), "wb", stdout);
      if (!out) _exit(126);
    } else {
      ::dup2(pipeFd[1], 1);
    }
    ::close(pipeFd[0]);
    ::close(pipeFd[1]);
    ::execvp(args[0], args.data());
    _exit(127);
  }
  ::close(pipeFd[1]);
  if (stdinFd >= 0) ::close(stdinFd);
  if (pid < 0) {
    ::close(pipeFd[0]);
    return r;
  }
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(pipeFd[0], buf, sizeof buf);
    if (n <= 0) break;
    r.out.append(buf, static_cast<size_t>(n));
  }
  ::close(pipeFd[0]);
  int status = 0;
  rusage ru{};
  if (::wait4(pid, &status, 0, &ru) != pid) return r;
  r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.cpu = CpuSeconds(ru);
  r.peakMB = double(ru.ru_maxrss) / 1024.0;
  if (peakFd >= 0) {
    // time's own figure: the command's peak alone, in KB.
    if (std::FILE* f = std::fopen(peakFile, "r")) {
      char line[128];
      long kb = -1;
      while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "%ld", &kb) == 1) break;
      if (kb >= 0) r.peakMB = double(kb) / 1024.0;
      std::fclose(f);
    }
    ::unlink(peakFile);
  }
  r.ok = WIFEXITED(status);
  if (r.ok) r.ok = WEXITSTATUS(status) == 0 || (argv[0] == "gzip" && WEXITSTATUS(status) == 2);
  return r;
}

struct Spread {
  double min = 0, median = 0, max = 0;
};

inline Spread SpreadOf(std::vector<double> v) {
  Spread s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.min = v.front();
  s.max = v.back();
  s.median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  return s;
}

inline std::string Text(const Spread& s, const char* format = "%.3f") {
  char a[32], b[32], c[32];
  std::snprintf(a, sizeof a, format, s.min);
  std::snprintf(b, sizeof b, format, s.median);
  std::snprintf(c, sizeof c, format, s.max);
  return std::string(a) + " / " + b + " / " + c;
}

// The machine's load average over the last minute, for the record.
inline double LoadAverage() {
  double l[1] = {0};
  return ::getloadavg(l, 1) == 1 ? l[0] : -1;
}

}  // namespace qx::bench
