/*
 * Writes the server's trace file. Opening truncates the file, writes a column header and then
 * publishes the descriptor through an atomic. Each writer checks the descriptor, waits up to five
 * seconds for the mutex, composes one line in a stack buffer and writes it. Closing swaps the
 * descriptor to -1 and then takes the mutex, so a writer holding it finishes before the file
 * closes. The mutex is made on the first open and kept.
 */
#include "journixserver/internal_log.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/common/paths.h"

namespace jx {
namespace {

constexpr const char* kLogName = "journixserver.log";
constexpr size_t kLineCap = 2048;

std::atomic<int> g_fd{-1};
std::timed_mutex* g_mu = nullptr;  // made when the log opens

int OpenTruncated(const std::string& path) {
  // O_TRUNC empties a previous run's log, O_NOFOLLOW refuses a symbolic link as the last path
  // part, and mode 0600 limits the file to its owner.
  return open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
}

void WriteLine(int fd, const char* text, size_t n) {
  while (n) {
    ssize_t k = write(fd, text, n);
    if (k <= 0) return;  // a failed write of the trace is ignored
    text += k;
    n -= static_cast<size_t>(k);
  }
}

}  // namespace

bool OpenInternalLog(bool enabled, std::string& folder) {
  if (!enabled) return false;
  if (!g_mu) g_mu = new std::timed_mutex;
  std::string path = folder + kLogName;
  int fd = OpenTruncated(path);
  if (fd < 0) {
    path = qx::paths::Join(qx::paths::PrivateTempDir(), kLogName);
    fd = OpenTruncated(path);
    if (fd < 0) return false;
  }
  folder = path;
  char head[256];
  int n = std::snprintf(head, sizeof head, "%12s %6s %-20s %-50s %s\r\n", "TIME", "LINE", "MODULE", "FUNCTION", "MESSAGE");
  WriteLine(fd, head, static_cast<size_t>(n));
  // Stored with release after g_mu exists, so a writer that sees the descriptor through its
  // acquire load also sees the mutex.
  g_fd.store(fd, std::memory_order_release);
  return true;
}

void CloseInternalLog() {
  int fd = g_fd.exchange(-1);
  if (fd >= 0) {
    std::lock_guard<std::timed_mutex> lock(*g_mu);  // a writer may be half-way
    close(fd);
  }
}

void WriteInternalLog(const char* file, int line, const char* function, int kind, const char* fmt, va_list ap) {
  if (g_fd.load(std::memory_order_acquire) < 0) return;
  // Each line is composed in the caller's own buffer, so a writer that
  // missed the mutex still writes a whole line of its own.
  std::unique_lock<std::timed_mutex> lock(*g_mu, std::defer_lock);
  const bool held = lock.try_lock_for(std::chrono::milliseconds(5000));
  // Read again under the lock, because a close may have swapped it to -1 meanwhile.
  const int fd = g_fd.load(std::memory_order_acquire);
  if (fd < 0) return;
  const char* kindText = kind == 0 ? "Info:" : kind == 1 ? "Warning:" : kind == 2 ? "Error:" : "";
  const char* module = std::strrchr(file, '/');
  module = module ? module + 1 : file;
  // Takes the part after the last '/' or '\': src/a\b.cpp gives b.cpp.
  if (const char* b = std::strrchr(module, '\\')) module = b + 1;
  timeval tv{};
  gettimeofday(&tv, nullptr);
  tm lt{};
  localtime_r(&tv.tv_sec, &lt);
  char buf[kLineCap + 2];
  // The prefix is formatted on its own: names are data, never a format.
  int n = std::snprintf(buf, kLineCap, "%02d:%02d:%02d.%03d %6d %-20s %-50s %-8s ", lt.tm_hour, lt.tm_min, lt.tm_sec,
                        static_cast<int>(tv.tv_usec / 1000), line, module, function, kindText);
  // snprintf returns the untruncated length; clamping it to kLineCap - 1 leaves vsnprintf at least
  // one byte, and the two extra bytes of buf always hold the CR LF.
  size_t len = n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), kLineCap - 1);
  int m = std::vsnprintf(buf + len, kLineCap - len, fmt, ap);
  if (m > 0) len = std::min(kLineCap - 1, len + static_cast<size_t>(m));
  buf[len++] = '\r';
  buf[len++] = '\n';
  WriteLine(fd, buf, len);
  (void)held;
}

#define JX_FORWARD(kind)          \
  va_list ap;                     \
  va_start(ap, fmt);              \
  WriteInternalLog(file, line, function, kind, fmt, ap); \
  va_end(ap)

void InternalLogInfo(const char* file, int line, const char* function, const char* fmt, ...) {
  // A relaxed test skips va_start while the log is closed; WriteInternalLog tests again with
  // acquire.
  if (g_fd.load(std::memory_order_relaxed) < 0) return;
  JX_FORWARD(0);
}
void InternalLogWarning(const char* file, int line, const char* function, const char* fmt, ...) {
  if (g_fd.load(std::memory_order_relaxed) < 0) return;
  JX_FORWARD(1);
}
void InternalLogError(const char* file, int line, const char* function, const char* fmt, ...) {
  if (g_fd.load(std::memory_order_relaxed) < 0) return;
  JX_FORWARD(2);
}

}  // namespace jx
