#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "platform/input/input.h"

namespace qx::input {

bool IsShiftDown() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  char keys[32] = {};
  XQueryKeymap(d, keys);
  bool down = false;
  for (KeySym sym : {XK_Shift_L, XK_Shift_R}) {
    const KeyCode code = XKeysymToKeycode(d, sym);
    if (code && (keys[code / 8] & (1 << (code % 8)))) down = true;
  }
  XCloseDisplay(d);
  return down;
}

}  // namespace qx::input
