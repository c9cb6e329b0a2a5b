#pragma once
// Watches the session folder while the Sessions window is open: a thread
// rescans the whole folder on every change (inotify on each folder) and at
// least once a second, so LIVE marks follow the clients, and hands each new
// list to the window.
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "journixserver/sessions.h"

namespace jx {

// The session folder's files with their descriptions, newest first.
SessionList BuildSessionList(const std::string& folder);

class SessionsWatch {
 public:
  // Called on the watch thread with each rebuilt list.
  using Listener = std::function<void(SessionList)>;
  ~SessionsWatch();
  // Starts the thread on `folder`; the first list is built by the caller.
  [[nodiscard]] bool Start(const std::string& folder, Listener listener);
  // Ends the thread after its current pass and waits for it.
  void Stop();
  bool Running() const { return thread_.joinable(); }

 private:
  void RefreshSessionDir();
  std::string folder_;
  Listener listener_;
  std::thread thread_;
  int stopFd_ = -1;
};

}  // namespace jx
