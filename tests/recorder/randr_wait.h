#pragma once
// Runs a command that changes the screen's mode and waits (up to 20 s)
// until the X server has told its clients: the server sends the change
// notice some time after the request returns, to every client in one
// pass, so once this connection has it, every other client has it too.
#include <functional>
#include <string>

namespace qx::test {

bool ChangeModeAndWaitForNotice(const std::string& display, const std::function<bool()>& change);

}  // namespace qx::test
