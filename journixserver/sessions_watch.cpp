/*
 * Keeps a session list current from a background thread. Start opens an eventfd and runs
 * RefreshSessionDir. That thread watches the folder tree with inotify and wakes on a change or
 * after one second. Each time, it rebuilds the whole list and hands it to the listener on that
 * thread. Stop writes the eventfd and joins, so no listener call follows Stop's return.
 */
#include "journixserver/sessions_watch.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "journixserver/internal_log.h"

namespace jx {
namespace {

constexpr uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                             IN_ATTRIB | IN_DELETE_SELF | IN_ONLYDIR;

// Watches `folder` and every folder below it (links are not followed).
void WatchTree(int fd, const std::string& folder) {
  // IN_ONLYDIR refuses a path that is not a folder. Adding a folder that is already watched only
  // updates its watch, so each pass can call this again.
  if (inotify_add_watch(fd, folder.c_str(), kEvents) < 0) return;
  DIR* d = opendir(folder.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    const std::string p = folder + (folder.back() == '/' ? "" : "/") + e->d_name;
    struct stat st {};
    if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) WatchTree(fd, p);
  }
  closedir(d);
}

}  // namespace

SessionList BuildSessionList(const std::string& folder) {
  SessionList list;
  ScanSessionDir(folder, list, true, "", "", 0, false);
  return list;
}

SessionsWatch::~SessionsWatch() { Stop(); }

bool SessionsWatch::Start(const std::string& folder, Listener listener) {
  JX_INFO("Starting sessions watch");
  // A running watch is stopped and joined before the fields it reads are replaced.
  Stop();
  folder_ = folder;
  listener_ = std::move(listener);
  stopFd_ = eventfd(0, EFD_CLOEXEC);
  if (stopFd_ < 0) return false;
  thread_ = std::thread([this] { RefreshSessionDir(); });
  return true;
}

void SessionsWatch::Stop() {
  if (!thread_.joinable()) return;
  JX_INFO("Stopping sessions watch");
  const uint64_t one = 1;
  if (write(stopFd_, &one, sizeof one) < 0) JX_ERROR("Unable to signal the watch: %s", std::strerror(errno));
  thread_.join();
  close(stopFd_);
  stopFd_ = -1;
}

void SessionsWatch::RefreshSessionDir() {
  JX_INFO("Enter");
  const int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) {
    JX_ERROR("FindFirstChangeNotification failed");
    return;
  }
  WatchTree(fd, folder_);
  char events[16384];
  for (;;) {
    pollfd p[2] = {{stopFd_, POLLIN, 0}, {fd, POLLIN, 0}};
    const int r = poll(p, 2, 1000);
    // An interrupted wait just goes round again, and a stop signal wins over pending changes.
    if (r < 0 && errno != EINTR) break;
    if (p[0].revents) break;
    // Change or time-out: drain the events, then rebuild the list.
    while (read(fd, events, sizeof events) > 0) {
    }
    WatchTree(fd, folder_);  // folders made since the last pass
    listener_(BuildSessionList(folder_));
    pollfd s{stopFd_, POLLIN, 0};
    // Waiting up to 100 ms for a stop here also spaces rebuilds at least that far apart.
    if (poll(&s, 1, 100) > 0) break;
  }
  close(fd);
  JX_INFO("Exit");
}

}  // namespace jx
