#pragma once
// The session folder as a whole: header readers, session lists, report
// selection, the disk quota and the clean-up of old files.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "journixserver/server_channel.h"

namespace jx {

struct SessionDesc {
  std::string path;
  int64_t key = 0;  // creation time, ns
  std::string program;
  uint32_t msgs = 0;
  bool live = false;
  std::string start, desc, thread, module;
};
// Newest first.
using SessionList = std::vector<SessionDesc>;

[[nodiscard]] bool GetFileAppNameDir(const std::string& path, std::string& program, std::string& folder);
[[nodiscard]] bool GetFileModuleNameDir(const std::string& path, std::string& module, std::string& folder);
[[nodiscard]] bool GetFileAppProjectName(const std::string& path, std::string& project);
[[nodiscard]] bool GetFileStartTime(const std::string& path, MicroTime& start);
[[nodiscard]] bool GetFileDesc(const std::string& path, SessionDesc& out);
// True when a running client is writing this file's session.
bool IsLiveSessionFile(const std::string& path);

void AddFileToList(SessionList& list, SessionDesc desc);
// Lists the session files under `folder` that pass the filter (see GetSessionFiles).
void ScanSessionDir(const std::string& folder, SessionList& list, bool withDesc, const std::string& name,
                    const std::string& dirName, int option, bool project);
std::string GetSessionListText(const SessionDesc& d);

// The files a report takes under the "Report" and "Limit Report By Size"
// settings: option 0 by program (and folder), 1 by module, or by project.
std::vector<std::string> GetSessionFiles(const std::string& sessionFolder, const std::string& name,
                                         const std::string& folder, int option, bool project);

uint64_t GetFolderSize(const std::string& folder);
bool IsWithinQuota(uint64_t total);
// The regular file with the oldest last-write time under `folder` (links
// are never followed). False when there is none.
[[nodiscard]] bool FindOldestFile(const std::string& folder, std::string& path, uint64_t& size, int64_t& mtimeNs);
// A file the clean-up had to leave where it is.
struct KeptFile {
  std::string path;
  uint64_t size = 0;
  int error = 0;  // errno of the failed deletion; 0 for a live session
};
// Deletes the oldest files: in age mode those older than the age limit,
// else until the folder total fits the quota. A file inUse says is live,
// or one that cannot be deleted, is skipped and the next oldest tried.
// Returns the files it skipped.
std::vector<KeptFile> FreeDiskSpace(bool ageMode, const std::function<bool(const std::string&)>& inUse = {});
[[nodiscard]] bool CreateDirectoryPath(const std::string& path);

}  // namespace jx
