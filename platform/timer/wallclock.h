#pragma once
// The PC's wall clock (UTC) behind an interface: reading it and setting
// it. Tests install a fake so that setting the clock needs no privilege
// and moves nothing outside the test.
#include <cstdint>

namespace qx::timer {

class WallClock {
 public:
  virtual ~WallClock() = default;
  // Nanoseconds since 1970-01-01 00:00 UTC.
  [[nodiscard]] virtual int64_t NowUtcNs() = 0;
  // Sets the clock; false (errno set) when the system refuses.
  [[nodiscard]] virtual bool SetUtcNs(int64_t ns) = 0;
};

WallClock& GetWallClock();
// nullptr restores the real clock; the caller keeps the object alive.
void SetWallClock(WallClock* clock);

}  // namespace qx::timer
