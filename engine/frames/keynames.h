#pragma once
// Names of keyboard keys as the player shows them for recorded key presses:
// one table of English key names (US layout), looked up by scan code and the
// extended-key flag, then by virtual-key code. Left and right modifier keys
// share one name.
#include <cstdint>
#include <string>

namespace qx::engine {

// The name of a key; empty when the key is unknown.
std::string ZoKeyName(uint32_t virtualKey, uint32_t scanCode, bool extended);

}  // namespace qx::engine
