#pragma once
// One QApplication per test program, and waits that keep its loop going.
#include <functional>
#include <string>

namespace jxtest {

bool PumpUntil(const std::function<bool()>& pred, int timeoutMs = 20000);
void PumpFor(int ms);
// The X display of the program's own Xvfb (empty when headless).
const std::string& XDisplay();

}  // namespace jxtest
