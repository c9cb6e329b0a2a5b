#pragma once
// The server's own trace, "journixserver.log", written only in diagnostic
// mode. While it is closed every call returns after one test.
#include <cstdarg>
#include <string>

namespace jx {

// Opens "<folder>journixserver.log" (folder ends in '/'), else the same name
// in the temporary folder. `folder` receives the opened path. False when
// not enabled or nothing could be opened.
[[nodiscard]] bool OpenInternalLog(bool enabled, std::string& folder);
void CloseInternalLog();

void WriteInternalLog(const char* file, int line, const char* function, int kind, const char* fmt, va_list ap)
    __attribute__((format(printf, 5, 0)));
void InternalLogInfo(const char* file, int line, const char* function, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
void InternalLogWarning(const char* file, int line, const char* function, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
void InternalLogError(const char* file, int line, const char* function, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

}  // namespace jx

#define JX_INFO(...) ::jx::InternalLogInfo(__FILE__, __LINE__, __func__, __VA_ARGS__)
#define JX_WARNING(...) ::jx::InternalLogWarning(__FILE__, __LINE__, __func__, __VA_ARGS__)
#define JX_ERROR(...) ::jx::InternalLogError(__FILE__, __LINE__, __func__, __VA_ARGS__)
