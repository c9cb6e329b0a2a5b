#pragma once
// Internal-log lines of the bug-report library: its files are one module,
// kZoclModule, whichever file a line comes from; the function is
// "ZoCL::<name>" (QX_FUNC keeps the namespace ZoCL in the name).
#include "diagnostics/function_name.h"
#include "journixserver/internal_log.h"

namespace jx {
inline constexpr char kZoclModule[] = "ZoCL.cpp";
}  // namespace jx

#define ZOCL_INFO(...) ::jx::InternalLogInfo(::jx::kZoclModule, __LINE__, QX_FUNC, __VA_ARGS__)
#define ZOCL_WARNING(...) ::jx::InternalLogWarning(::jx::kZoclModule, __LINE__, QX_FUNC, __VA_ARGS__)
#define ZOCL_ERROR(...) ::jx::InternalLogError(::jx::kZoclModule, __LINE__, QX_FUNC, __VA_ARGS__)
