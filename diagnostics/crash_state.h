#pragma once
// Whether the calling thread is inside the crash handler. Kept apart from
// the channel so that the event-log reports below it can ask too.

namespace journix {
// True on a thread that is inside the crash handler: nothing may allocate,
// report or wait without limit there.
[[nodiscard]] bool InCrashHandler();
void SetInCrashHandler(bool on);
}  // namespace journix
