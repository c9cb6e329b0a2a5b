#pragma once
// Windows and messages between programs. A top-level window that other
// programs address by class and title listens on a Unix-domain socket of
// its own in the runtime folder ("winmsg/<pid>-<serial>.sock"), so several
// windows may share a title. Finding and enumerating ask each live socket
// for its class and title; stale sockets (their process ended) are removed.
//
// Messages reach the window's handler on the thread that pumps its
// messages (RunMessageLoop / PumpMessages), or through the dispatcher set
// with SetDispatcher (the Qt programs post them into their event loop).
// Every message carries its sender's pid and uid (SO_PEERCRED); handlers
// decide whom they obey. Nothing here needs Qt.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qx::winmsg {

constexpr uint32_t WM_CLOSE = 0x0010;
constexpr uint32_t WM_TIMECHANGE = 0x001E;
constexpr uint32_t WM_USER = 0x0400;

struct Peer {
  pid_t pid = 0;
  uid_t uid = 0;
};

// A window as another process sees it.
struct WindowRef {
  std::string endpoint;  // socket path
  pid_t pid = 0;         // the owner, as the socket reports it
  uid_t uid = 0;
  std::string className;
  std::string title;
};

using Handler = std::function<intptr_t(uint32_t msg, uintptr_t wParam, intptr_t lParam, const Peer& from)>;

class Window {
 public:
  // Starts listening; nullptr (errno set) when the socket cannot be made.
  [[nodiscard]] static std::unique_ptr<Window> Create(const std::string& className, const std::string& title, Handler handler);
  ~Window();  // stops listening and removes the socket
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  WindowRef Ref() const;
  const std::string& Endpoint() const;

  struct Impl;
 private:
  explicit Window(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Finds a window by class and/or title (an empty string matches any).
// Only windows of live processes are found.
[[nodiscard]] std::optional<WindowRef> FindWindow(const std::string& className, const std::string& title);
std::vector<WindowRef> EnumWindows(const std::string& className = {}, const std::string& title = {});

// Sends a message and waits at most timeoutMs for the handler's result.
// nullopt when the window is gone, refused or did not answer in time. The
// receiving end's pid and uid are put into `receiver` (when given).
[[nodiscard]] std::optional<intptr_t> SendMessage(const WindowRef& to, uint32_t msg, uintptr_t wParam, intptr_t lParam,
                                    uint32_t timeoutMs, Peer* receiver = nullptr);
// Queues a message without waiting for it to be handled. True when the
// window took it.
[[nodiscard]] bool PostMessage(const WindowRef& to, uint32_t msg, uintptr_t wParam, intptr_t lParam);

// The message loop of the calling thread: handles the messages of every
// window of this process until PostQuitMessage; returns its code.
[[nodiscard]] int RunMessageLoop();
// Handles what is queued, waiting at most timeoutMs for the first message.
// Returns false once a quit was posted.
[[nodiscard]] bool PumpMessages(int timeoutMs);
void PostQuitMessage(int code);

// Delivers each message through `post` (for an event loop of another kind)
// instead of the queue; an empty function restores the queue.
void SetDispatcher(std::function<void(std::function<void()>)> post);

}  // namespace qx::winmsg
