#pragma once
// A system-wide hot key: the key is grabbed on the X server's root window
// in every lock-modifier variant (Caps Lock, Num Lock), on a connection of
// its own; and the process of the window the user works in.
#include <sys/types.h>

#include <cstdint>
#include <memory>

namespace qx::input {

// Modifier flags of a hot key, as the hot-key setting stores them.
enum : uint32_t { kHotShift = 1, kHotControl = 2, kHotAlt = 4, kHotExt = 8 };

class HotKey {
 public:
  HotKey();
  ~HotKey();
  HotKey(const HotKey&) = delete;
  HotKey& operator=(const HotKey&) = delete;

  // Grabs virtual key `vk` with the modifiers. False when there is no
  // display, the key has no keysym here, or another client holds it.
  [[nodiscard]] bool Register(uint32_t vk, uint32_t modifiers);
  void Unregister();
  // The connection's descriptor, to watch for readability (-1 when none).
  int Fd() const;
  // Reads what arrived; true when the hot key was pressed.
  [[nodiscard]] bool TakePress();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The process of the window that has the keyboard: _NET_ACTIVE_WINDOW,
// else the focus window, else the top-level window under the pointer;
// its _NET_WM_PID (0 when none is known).
pid_t ForegroundPid();

}  // namespace qx::input
