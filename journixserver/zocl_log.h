#pragma once
// Internal-log lines of the bug-report library: module "ZoCL.cpp", function
// "ZoCL::<name>".
#include "journixserver/internal_log.h"

#define ZOCL_INFO(fn, ...) ::jx::InternalLogInfo("ZoCL.cpp", __LINE__, "ZoCL::" fn, __VA_ARGS__)
#define ZOCL_WARNING(fn, ...) ::jx::InternalLogWarning("ZoCL.cpp", __LINE__, "ZoCL::" fn, __VA_ARGS__)
#define ZOCL_ERROR(fn, ...) ::jx::InternalLogError("ZoCL.cpp", __LINE__, "ZoCL::" fn, __VA_ARGS__)
