#pragma once
// The loss of the X server: Xlib ends the process from whichever thread
// first reads the broken connection. Our connections instead note the loss
// here (from any thread) and go on with a dead connection, whose calls then
// fail; the program learns of it once, through the handler it set, and ends
// from its main loop.
#include <functional>

namespace qx::xconn {

// Any thread; the handler runs on it, once.
void NoteLoss();
[[nodiscard]] bool Lost();
// The program's handler (empty: none). It only hands over to the main loop.
void OnLoss(std::function<void()> handler);

}  // namespace qx::xconn
