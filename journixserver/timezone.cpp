#include "journixserver/timezone.h"

#include <ctime>

namespace jx {
namespace {

int WeekOfMonth(const tm& t) {
  const int w = (t.tm_mday - 1) / 7 + 1;
  // The last such weekday of the month is week 5, as the rules write it.
  tm next = t;
  next.tm_mday += 7;
  time_t tt = timegm(&next);
  tm n{};
  gmtime_r(&tt, &n);
  return n.tm_mon != t.tm_mon ? 5 : w;
}

}  // namespace

TimeZoneSnapshot TakeTimeZone() {
  TimeZoneSnapshot z;
  tzset();
  z.ok = true;
  const time_t now = time(nullptr);
  tm lt{};
  localtime_r(&now, &lt);
  // Find this year's changes of daylight saving time, hour by hour.
  tm jan{};
  jan.tm_year = lt.tm_year;
  jan.tm_mday = 1;
  jan.tm_isdst = -1;
  const time_t start = mktime(&jan);
  long stdOff = 0, dstOff = 0;
  bool haveStd = false, haveDst = false;
  int prev = -1;
  for (time_t t = start; t < start + 366 * 86400; t += 3600) {
    tm x{};
    localtime_r(&t, &x);
    if (x.tm_isdst > 0) {
      dstOff = x.tm_gmtoff;
      haveDst = true;
    } else {
      stdOff = x.tm_gmtoff;
      haveStd = true;
    }
    if (prev >= 0 && x.tm_isdst != prev) {
      // The change in the local time of the old offset, as the rules give it.
      tm before{};
      time_t b = t - 3600;
      localtime_r(&b, &before);
      time_t localWall = t + before.tm_gmtoff;
      tm w{};
      gmtime_r(&localWall, &w);
      int* d = x.tm_isdst > 0 ? z.dl : z.st;
      d[0] = w.tm_wday;
      d[1] = WeekOfMonth(w);
      d[2] = w.tm_mon + 1;
      d[3] = w.tm_hour;
      d[4] = w.tm_min;
    }
    prev = x.tm_isdst > 0 ? 1 : 0;
  }
  if (!haveStd) stdOff = dstOff;
  z.bias = static_cast<int>(-stdOff / 60);
  z.stbias = 0;
  z.dlbias = haveDst ? static_cast<int>(-(dstOff - stdOff) / 60) : 0;
  z.id = haveDst ? (lt.tm_isdst > 0 ? 2 : 1) : 0;
  z.stname = std::string(tzname[0] ? tzname[0] : "").substr(0, 32);
  z.dlname = std::string(tzname[1] ? tzname[1] : "").substr(0, 32);
  return z;
}

}  // namespace jx
