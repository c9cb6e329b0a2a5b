/*
 * Keeps the server's side of the shared logging channel: registering as its one server, taking
 * records out of the ring one by one, and turning the channel's counters into wall-clock times.
 * Reads of records, dropped counts and resyncs all run under the read mutex and need a checked
 * geometry first. Times go through a 100 ns count from 1601: when Frequency() is zero, times come
 * from the wall clock and stored system times; otherwise a counter is placed from the header's
 * base time, base micro and base counter.
 */
#include "journixserver/server_channel.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "diagnostics/event_log.h"
#include "journixserver/internal_log.h"
#include "platform/common/bytes.h"

using namespace journix;

namespace {
// FILETIME-like ticks (100 ns) in one second.
constexpr int64_t kFtPerSecond = 10'000'000;
// Days from 1601-01-01 to 1970-01-01.
constexpr int64_t kEpochDiffSeconds = 11'644'473'600;
}  // namespace

// Counts the year from March so the leap day falls last, then splits it into 400-year eras of
// 146097 days. Example 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080; 4 * 146097
// + 135080 = 719468, minus 719468 gives 0.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Whole seconds since 1601 (days times 86400 plus the time of day plus the 1601-to-1970 offset in
// seconds), then milliseconds at 10,000 ticks and microseconds at 10 ticks each.
int64_t ToFileTime(const MicroTime& t) {
  const int64_t days = DaysFromCivil(t.time.year, t.time.month, t.time.day);
  const int64_t secs = days * 86400 + t.time.hour * 3600 + t.time.minute * 60 + t.time.second + kEpochDiffSeconds;
  return secs * kFtPerSecond + t.time.milliseconds * 10'000 + t.micro * 10;
}

// gmtime_r does only the calendar split, so no time zone is applied a second time; milliseconds
// and microseconds come from the remainder below one second.
MicroTime FromFileTime(int64_t ft) {
  MicroTime r;
  int64_t secs = ft / kFtPerSecond - kEpochDiffSeconds;
  const int64_t rest = ft % kFtPerSecond;
  time_t tt = static_cast<time_t>(secs);
  tm g{};
  gmtime_r(&tt, &g);  // the value is already local time
  r.time.year = static_cast<uint16_t>(g.tm_year + 1900);
  r.time.month = static_cast<uint16_t>(g.tm_mon + 1);
  r.time.dayOfWeek = static_cast<uint16_t>(g.tm_wday);
  r.time.day = static_cast<uint16_t>(g.tm_mday);
  r.time.hour = static_cast<uint16_t>(g.tm_hour);
  r.time.minute = static_cast<uint16_t>(g.tm_min);
  r.time.second = static_cast<uint16_t>(g.tm_sec);
  r.time.milliseconds = static_cast<uint16_t>(rest / 10'000);
  r.micro = static_cast<uint32_t>((ft / 10) % 1000);
  return r;
}

// opened_ holds the registration's result; a failed registration leaves every record and
// dropped-count call returning false.
CZoJournixServer::CZoJournixServer() { opened_ = RegisterServer(); }

CZoJournixServer::~CZoJournixServer() { Close(); }

// The registration mutex is held only for the check; the result is true only when the area is big
// enough and its registered byte reads zero.
bool CZoJournixServer::RegisterServer() {
  if (!Open()) return false;
  CZoLogMutexLock lock(regMutex_.get(), kRegistrationWaitMs);
  if (!lock.Acquired()) {
    ReportToEventLog("ZoJournixServer", "Timeout occured when waiting for registration mutex", kEventError);
    return false;
  }
  auto a = Area();
  if (a.size() > hdr::kServerRegistered && a[hdr::kServerRegistered] == 0) return true;
  ReportToEventLog("ZoJournixServer", "Journix Server has already been registered", kEventError);
  return false;
}

// The outputs are reset first, so a false return leaves an empty record with no repeat and no
// dropped count.
bool CZoJournixServer::TakeNextRecord(TakenRecord& out) {
  out.bytes.clear();
  out.repeat = 0;
  out.dropped = {};
  if (!opened_ || !mapping_) return false;
  {
    // The record and the count of what was discarded before it, together.
    CZoLogMutexLock lock(readMutex_.get(), AccessWait());
    // NoteWait is given the lock's outcome before the timeout is acted on.
    NoteWait(lock.Acquired());
    if (!lock.Acquired()) return false;
    const journix::Geometry* g = CheckedGeometry();
    if (!g || ReadLocked(*g, &out.bytes, true, &out.repeat) != ReadResult::Taken) return false;
    (void)TakeDroppedLocked(*g, qx::ReadLE<uint32_t>(out.bytes, rec::kSlot), out.dropped);  // false: none, left 0
  }
  out.view = RecordView{};
  // An undecodable record still gets its type, from its first four bytes.
  if (!DecodeRecord(out.bytes, out.view)) out.view.type = qx::ReadLE<uint32_t>(out.bytes, 0);
  return true;
}

// Reads the slot's three dropped fields and zeroes them, so each discard is reported once; the
// caller holds the read mutex.
bool CZoJournixServer::TakeDroppedLocked(const journix::Geometry& g, uint32_t slotIndex, DroppedRecords& out) {
  auto sl = SlotStart(Area(), g, slotIndex);
  if (sl.empty()) return false;
  const uint32_t n = LoadShared32(sl.data() + slot::kDroppedCount);
  if (n == 0) return false;
  // The stored times are the low 32 bits of the counter in ms: within 24
  // days of now, so placed from the counter now.
  const int64_t now = static_cast<int64_t>(CounterMs(CounterNow()));
  // Rebuilds a full ms value from its low 32 bits through the signed gap to now. Example: now
  // 0x1_0000_0010 and low 0xFFFFFFF0 give a gap of -32, so t is now - 32. The result is at least
  // 1, so 0 still means no time.
  auto full = [now](uint32_t low) {
    const int64_t t = now + static_cast<int32_t>(low - static_cast<uint32_t>(now));
    return static_cast<uint64_t>(t < 1 ? 1 : t);
  };
  const uint32_t first = LoadShared32(sl.data() + slot::kDroppedFirstMs);
  const uint32_t last = LoadShared32(sl.data() + slot::kDroppedLastMs);
  out.count = n;
  out.firstMs = first ? full(first) : 0;
  // With no last time stored, the last equals the first.
  out.lastMs = last ? full(last) : out.firstMs;
  StoreShared32(sl.data() + slot::kDroppedCount, 0);
  StoreShared32(sl.data() + slot::kDroppedFirstMs, 0);
  StoreShared32(sl.data() + slot::kDroppedLastMs, 0);
  return true;
}

bool CZoJournixServer::TakeDropped(uint32_t slotIndex, DroppedRecords& out) {
  out = {};
  if (!opened_ || !mapping_) return false;
  CZoLogMutexLock lock(readMutex_.get());
  const journix::Geometry* g = lock.Acquired() ? CheckedGeometry() : nullptr;
  return g && TakeDroppedLocked(*g, slotIndex, out);
}

uint64_t CZoJournixServer::SlotStartMs(uint32_t slotIndex) {
  auto sl = SlotOf(slotIndex);
  if (sl.empty()) return 0;
  return CounterMs(static_cast<int64_t>(qx::LoadLE<uint64_t>(sl.data() + slot::kStartCounter)));
}

// With no counter frequency, the ms value is a tick count: it steps back from now, e.g. now 5000
// and ms 3000 give 2000 ms, or 20,000,000 ticks, earlier. Ms in the future are clamped to now.
MicroTime CZoJournixServer::ClockAtMs(uint64_t ms) {
  const uint64_t f = Frequency();
  if (f == 0) {
    // A tick count: placed back from the wall clock now.
    const uint64_t now = CounterMs(CounterNow());
    MicroTime t{LocalTimeNow(), 0};
    return FromFileTime(ToFileTime(t) - static_cast<int64_t>(now > ms ? now - ms : 0) * 10'000);
  }
  // The product goes through 128 bits, so a large ms times a high frequency cannot overflow before
  // the division.
  return FromCounter(static_cast<int64_t>(static_cast<unsigned __int128>(ms) * f / 1000));
}

MicroTime CZoJournixServer::FromCounter(int64_t counter) {
  auto a = Area();
  MicroTime base;
  base.time = LoadSystemTime(a.data() + hdr::kBaseTime);
  base.micro = qx::LoadLE<uint32_t>(a.data() + hdr::kBaseMicro) % 1000;
  const int64_t baseCounter = static_cast<int64_t>(qx::LoadLE<uint64_t>(a.data() + hdr::kBaseCounter));
  const int64_t freq = static_cast<int64_t>(Frequency());
  // The counter's distance from the base counter, scaled to 100 ns ticks, is added to the base
  // time.
  const int64_t ft = ToFileTime(base) + static_cast<int64_t>(static_cast<__int128>(counter - baseCounter) * kFtPerSecond / freq);
  return FromFileTime(ft);
}

MicroTime CZoJournixServer::SlotStartTime(uint32_t slotIndex) {
  auto sl = SlotOf(slotIndex);
  if (sl.empty()) return {};
  if (Frequency() == 0) {
    MicroTime t;
    t.time = LoadSystemTime(sl.data() + slot::kStartTime);
    return t;
  }
  return FromCounter(static_cast<int64_t>(qx::LoadLE<uint64_t>(sl.data() + slot::kStartCounter)));
}

MicroTime CZoJournixServer::ChannelClock() {
  if (Frequency() == 0) return MicroTime{LocalTimeNow(), 0};
  return FromCounter(CounterNow());
}

// Waits for the PC clock to step to a new millisecond or second, so both clocks are read at a tick
// edge. A new base is taken when any field from year to second differs or the milliseconds differ
// by more than 4.
void CZoJournixServer::ResyncBaseTime() {
  if (!IsOpen() || Frequency() == 0) return;
  CZoLogMutexLock lock(readMutex_.get());
  if (!lock.Acquired() || !CheckedGeometry()) return;
  const SystemTime first = LocalTimeNow();
  SystemTime t;
  for (;;) {
    t = LocalTimeNow();
    if (t.milliseconds != first.milliseconds || t.second != first.second) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const MicroTime c = ChannelClock();
  if (c.time.year != t.year || c.time.month != t.month || c.time.day != t.day || c.time.hour != t.hour ||
      c.time.minute != t.minute || c.time.second != t.second || std::abs(int(c.time.milliseconds) - int(t.milliseconds)) > 4) {
    JX_INFO("Channel clock moved to the PC clock");
    SetBaseTime();
  }
}
