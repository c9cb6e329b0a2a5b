#include "diagnostics/log.h"

// Lines are dropped until the channel is in place.
void LogInfoV(const char*, va_list) {}
void LogWarningV(const char*, va_list) {}
void LogErrorV(const char*, va_list) {}
void LogInfo(const char*, ...) {}
void LogWarning(const char*, ...) {}
void LogError(const char*, ...) {}
void LogThreadName(const char*, ...) {}
void LogException(const ExceptionRecord*) {}
int GetWindowsVersion() { return 0; }
bool IsLoggingEnabled() { return true; }
int SetLoggingEnabled(bool) { return 0; }
bool RunReportWizard(int) { return false; }
