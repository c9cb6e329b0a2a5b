#pragma once
// Registry-value logging: the keys listed in the RegKeys section of the
// program's bug-report configuration are sent value by value, as
// registry-value records, into the program's session. Runs once when the
// client starts with "Enable Registry Logging at Startup" set.
#include <string>

#include "platform/registry/registry.h"

// Logs the keys of the configuration file (the argument has no effect).
void LogStoreRegistryValuesCfg(int unused = 0);
// Logs one key ("HKEY_LOCAL_MACHINE\Software\X", "\Software\X", ...).
void LogStoreRegistryValues(const std::string& keyPath, bool recursive);
// The configuration beside the program; false when there is none.
[[nodiscard]] bool FindXMLCfgFile(std::string& path);
// Opens it for reading; the caller closes `fd`.
[[nodiscard]] bool OpenXMLCfgFile(int& fd, std::string& path);
// Reads the file and logs every key listed in it.
[[nodiscard]] bool XMLCfgFile(int fd);
