#pragma once
// Internal-log lines of the bug-report library: module "ZoCL.cpp", function
// "ZoCL::<name>" (QX_FUNC keeps the namespace ZoCL in the name).
#include "diagnostics/function_name.h"
#include "journixserver/internal_log.h"

#define ZOCL_INFO(...) ::jx::InternalLogInfo("ZoCL.cpp", __LINE__, QX_FUNC, __VA_ARGS__)
#define ZOCL_WARNING(...) ::jx::InternalLogWarning("ZoCL.cpp", __LINE__, QX_FUNC, __VA_ARGS__)
#define ZOCL_ERROR(...) ::jx::InternalLogError("ZoCL.cpp", __LINE__, QX_FUNC, __VA_ARGS__)
