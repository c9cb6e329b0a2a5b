#pragma once
// A private session bus for a test, and a stand-in for the desktop's
// notification service on it that notes each notification it is given.
#include <sys/types.h>

#include <string>
#include <vector>

namespace qx::test {

// dbus-daemon on a socket of its own; Address() is what
// DBUS_SESSION_BUS_ADDRESS would hold. Stopped with the object.
class SessionBus {
 public:
  SessionBus();
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;
  bool Running() const { return pid_ > 0; }
  const std::string& Address() const { return address_; }

 private:
  std::string dir_, address_;
  pid_t pid_ = -1;
};

struct Notification {
  std::string app, icon, summary, body;
  int timeoutMs = 0;
};

// org.freedesktop.Notifications on the bus; `capabilities` is what it
// says it can do ("body", "body-markup", ...).
class NotificationService {
 public:
  enum class Behaviour { Answers, Silent, Refuses };  // Refuses: each Notify gets an error
  explicit NotificationService(const std::string& busAddress,
                               const std::vector<std::string>& capabilities = {"body"},
                               Behaviour behaviour = Behaviour::Answers);
  ~NotificationService();
  NotificationService(const NotificationService&) = delete;
  NotificationService& operator=(const NotificationService&) = delete;
  // True once it owns the service's name.
  bool Running() const { return ready_; }
  // Every notification so far, in the order given.
  std::vector<Notification> Notifications() const;
  // How often it was asked what it can do.
  size_t CapabilityQueries() const;

 private:
  std::string record_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace qx::test
