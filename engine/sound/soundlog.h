#pragma once
// Log lines of the sound classes. They go to the diagnostics client when it
// is built into the program; without it they are dropped.
#if __has_include("diagnostics/log.h")
#include "diagnostics/log.h"
#else
namespace qx::sound_log_detail {
[[gnu::format(printf, 1, 2)]] inline void Drop(const char*, ...) {}
}  // namespace qx::sound_log_detail
#ifndef LogInfo
#define LogInfo ::qx::sound_log_detail::Drop
#define LogWarning ::qx::sound_log_detail::Drop
#define LogError ::qx::sound_log_detail::Drop
#endif
#endif
