#pragma once
// The logging set-up library: what a product's installer calls to prepare
// the registry for the logging system without running it. Strings are
// 8-bit, integers 32-bit; results are Win32 error codes (0 success).
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define JX_EXPORT __attribute__((visibility("default")))

JX_EXPORT void AddAppToProject(const char* projectName, const char* clientName);
JX_EXPORT void CreateThisPCInfo(const char* fileName);
JX_EXPORT void SetClientRegistryLoggingAtStartup(const char* clientName, int32_t enable);
JX_EXPORT void SetClientSettings(const char* clientName, int32_t autostartServer, int32_t enableLogging,
                                 int32_t sendReportPerModule, int32_t sessionPerModule, int32_t sessionPerThread,
                                 const char* applicationPath, int32_t unused);
JX_EXPORT void SetDotNETOptionsVisible(int32_t visible);
JX_EXPORT int32_t SetInstallationPath(const char* path);
JX_EXPORT int32_t SetInternalLogging(int32_t enabled);
JX_EXPORT int32_t SetTimesyncOptions(int32_t overwrite, int32_t enableTimesync, int32_t timesyncSilent,
                                     int32_t timesyncImportant, int32_t timesyncCorrectPCClock);

#ifdef __cplusplus
}
#endif
