#pragma once
// SIGTERM, SIGINT and SIGHUP as requests to end: the handler only writes
// the signal's number into a pipe (a self-pipe); a thread of our own reads
// it and calls back, so the program ends through its main loop the way its
// Exit command does, with no work inside the handler. One at a time.
#include <functional>
#include <thread>

namespace qx::process {

class StopSignals {
 public:
  // onStop(signal) runs on the watcher's thread, once per signal.
  explicit StopSignals(std::function<void(int)> onStop);
  // Puts back the handlers found.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  bool Installed() const { return installed_; }

 private:
  std::function<void(int)> onStop_;
  bool installed_ = false;
  std::thread thread_;
};

}  // namespace qx::process
