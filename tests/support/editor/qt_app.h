#pragma once
// One QApplication for a whole editor test program (made before the first
// test, destroyed after the last), plus waits that keep the event loop going.
#include <functional>

namespace qx::test {

// Processes events until pred() holds or timeoutMs passes; returns pred().
bool PumpUntil(const std::function<bool()>& pred, int timeoutMs = 10000);
// Processes events for about ms milliseconds (for "nothing more happens" checks).
void PumpFor(int ms);

}  // namespace qx::test
