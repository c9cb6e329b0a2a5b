#pragma once
// This machine's time zone as session headers write it: biases in minutes
// west of UTC and this year's changes of daylight saving time.
#include <string>

namespace jx {

struct TimeZoneSnapshot {
  bool ok = false;
  int id = 0, bias = 0, stbias = 0, dlbias = 0;
  std::string stname, dlname;
  int st[5] = {}, dl[5] = {};  // day of week, week of month, month, hour, minute
};

// Reads the zone now (the collector takes it once when it starts).
TimeZoneSnapshot TakeTimeZone();

}  // namespace jx
