// A program of its own that carries the logging client, as the player and
// the recorder do: "crash" writes to address 0x10 before any log line,
// "quiet" ends without logging, "log" writes one line and ends.
#include <cstdint>
#include <cstring>

#include "diagnostics/log.h"

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "";
  if (std::strcmp(mode, "crash") == 0) {
    volatile uintptr_t at = 0x10;
    *reinterpret_cast<volatile int*>(at) = 1;
  }
  if (std::strcmp(mode, "log") == 0) LogInfo("probe %s", mode);
  return 0;
}
