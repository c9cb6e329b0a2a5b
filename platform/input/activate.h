#pragma once
// Bringing another program's window to the front on the X server.
#include <sys/types.h>

namespace qx::input {

// Raises and activates the mapped top-level windows whose _NET_WM_PID is
// `pid` (through the window manager's _NET_ACTIVE_WINDOW when one runs).
// False when there is no display or the process shows no window.
[[nodiscard]] bool ActivateWindowsOf(pid_t pid);

}  // namespace qx::input
