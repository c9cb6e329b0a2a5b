#pragma once
// The capture clock: the performance counter (the platform's monotonic
// clock in ns) and the ms clock derived from it. Conversions go through
// 128-bit intermediates.
#include <cstdint>
#include <functional>

namespace qx::recorder {

// Reads the counter frequency once for the program.
void InitCounterFrequency();
[[nodiscard]] int64_t CounterFrequency();  // ticks per second
[[nodiscard]] int64_t TicksPerMs();
int64_t GetCounterTicks();
// The counter in ms, cut to 32 bits: the ms clock of the capture.
uint32_t GetTickMs();
// Counter ticks -> ms and -> microseconds.
[[nodiscard]] int64_t TicksToMs(int64_t ticks);
[[nodiscard]] int64_t TicksToUs(int64_t ticks);

// What "processing window messages" means for this program: the recorder's
// main loop installs its pump here. Without one a wait only sleeps.
void SetMessagePump(std::function<void()> pump);
void ProcessMessages();
// Keeps processing messages until that many ms of the ms clock passed.
void WaitWithMessages(int64_t ms);

}  // namespace qx::recorder
