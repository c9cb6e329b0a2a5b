/*
 * Supplies the recorder's timing: a nanosecond counter read from the platform clock, conversions
 * of its ticks to ms and µs, and a 32-bit ms clock. It also holds one replaceable message pump
 * that ProcessMessages calls and WaitWithMessages runs between 5 ms sleeps.
 */
#include "recorder/core/zoclock.h"

#include <atomic>
#include <mutex>

#include "platform/timer/clock.h"

namespace qx::recorder {

namespace {
std::atomic<int64_t> g_frequency{0};
std::mutex g_pumpMu;
std::function<void()> g_pump;
}  // namespace

void InitCounterFrequency() { g_frequency.store(1'000'000'000LL); }
int64_t CounterFrequency() {
  int64_t f = g_frequency.load();
  // Before InitCounterFrequency runs, the stored 0 falls back to 1e9, so the conversions never
  // divide by zero.
  return f ? f : 1'000'000'000LL;
}
int64_t TicksPerMs() { return CounterFrequency() / 1000; }
int64_t GetCounterTicks() { return timer::GetClock().NowNs(); }
int64_t TicksToMs(int64_t ticks) { return timer::MulDiv64(ticks, 1000, CounterFrequency()); }
int64_t TicksToUs(int64_t ticks) { return timer::MulDiv64(ticks, 1'000'000, CounterFrequency()); }
uint32_t GetTickMs() { return static_cast<uint32_t>(TicksToMs(GetCounterTicks())); }

void SetMessagePump(std::function<void()> pump) {
  std::lock_guard<std::mutex> l(g_pumpMu);
  g_pump = std::move(pump);
}

void ProcessMessages() {
  std::function<void()> p;
  {
    std::lock_guard<std::mutex> l(g_pumpMu);
    // The pump is copied under the lock and called outside it, so a pump that calls SetMessagePump
    // does not block on the non-recursive mutex.
    p = g_pump;
  }
  if (p) p();
}

void WaitWithMessages(int64_t ms) {
  const uint32_t start = GetTickMs();
  // The difference is taken in uint32_t so the 32-bit ms wrap does no harm: with start 4294967290
  // and now 4, the elapsed time is 10.
  while (static_cast<int64_t>(static_cast<uint32_t>(GetTickMs() - start)) < ms) {
    ProcessMessages();
    auto& c = timer::GetClock();
    c.SleepUntilNs(c.NowNs() + 5'000'000);
  }
}

}  // namespace qx::recorder
