#pragma once
// The bug-report library: a client program's bug-report configuration, the
// PC information, the report mail with its attachments and the hand-over
// to the outside reporter. Every internal-log line carries the module
// "ZoCL.cpp" and the function as "ZoCL::<name>".
//
// One report at a time: the loaded configuration and the send state are
// process-wide, as the callers (Sessions window, direct report path,
// report wizard) expect.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pugi {
class xml_node;
class xml_document;
}  // namespace pugi

namespace ZoCL {

// Field sizes of the stored forms (characters including the terminator);
// longer values are cut.
constexpr size_t kPathCap = 260;
constexpr size_t kTextCap = 10240;
constexpr size_t kReportURLsCap = 20480;
constexpr size_t kLogFilesCap = 10240;

// The report settings of one client program.
struct BugReportSettings {
  std::string AppPath;      // folder of the program
  std::string AppExe;       // file name of the program
  std::string AppName;      // the configuration's AppName
  std::string EMailAddress;
  std::vector<std::string> ReportURLs;
  std::string ProblemFormXML;  // full path
  std::string Subject;
  std::string Body;
  std::vector<std::string> Files;     // full paths (a file name part may hold * and ?)
  std::vector<std::string> LogFiles;  // the same
  std::string Originator;
};

// Process-wide values.
extern std::atomic<bool> SilentErrors;     // no system-error boxes from ReadSettings, no mail boxes
extern std::atomic<void*> OwnerWindow;     // owner of every box
extern std::atomic<bool> MapiSendActive;   // a mail is being handed to the mail program
extern std::atomic<int32_t> LastMapiResult;  // 0 sent, else the mail result code
std::string LastMapiErrorText();
void SetLastMapiError(int32_t code, const std::string& text);
std::string MapiDllPath();  // the mail program found by CheckMAPIInstalled
// The text of a mail result code: the cause of the failure.
std::string MapiErrorText(int32_t code);

// Configuration file.
[[nodiscard]] bool FindZoBRInfoXML(const std::string& folder, const std::string& exe, std::string& result);
[[nodiscard]] bool ReadSettings(const std::string& programPath, BugReportSettings& r);
void FreeSettings(BugReportSettings& r);
void AddFileToSettings(BugReportSettings& r, const std::string& path);
// An empty `fileName` receives a new temporary file's name.
[[nodiscard]] bool WriteSettings(std::string& fileName, const BugReportSettings& r);
// Whether a configuration is loaded, and a copy of one of its top-level
// elements' children (EventLogs, RegKeys, RequestInfo) for the writers.
[[nodiscard]] bool ConfigurationLoaded();
// The "Key" entries of RegKeys (Name, Recursive) and the "Module" names of
// RequestInfo, unquoted, in document order.
std::vector<std::pair<std::string, std::string>> LoadedRegKeys();
std::vector<std::string> LoadedRequestedModules();

// Helpers shared by the parts of the library.
std::string ExtractFolder(const std::string& path);
std::string ExtractFileName(const std::string& path);
std::string Unquote(const std::string& s);
std::string QuoteIfSpaced(const std::string& s);
// `name` relative to `folder` (absolute names stay), normalised; "" for "".
std::string GetFullPathIn(const std::string& folder, const std::string& name);
// Files (not folders) matching a path whose file-name part may hold * and
// ?, sorted by name; a plain path gives itself when it is a file.
std::vector<std::string> FindFiles(const std::string& path);
void LastErrorMessage(const std::string& name, const std::string& path, int sysErrno);

// PC information, full variant.
[[nodiscard]] bool GenerateMachineXML(const std::string& fileName, const std::string& programPath, const std::string& appName);
void GetOSInfo(pugi::xml_node root);
void GetLocaleSettingsInfo(pugi::xml_node root);
void GetDeviceInfo(pugi::xml_node root);
void GetServicesInfo(pugi::xml_node root);
void GetModulesInfo(pugi::xml_node root);
void GetNetworksInfo(pugi::xml_node root);
void GetUserSystemInfo(pugi::xml_node root);
void GetMandatoryModulesInfo(pugi::xml_node root);
void GetRequestedModulesInfo(pugi::xml_node root);
void GatherRegistrySettings(pugi::xml_node root);
void PutModuleVersionInfo(pugi::xml_node parent, const std::string& elementName, const std::string& fileName);
struct RegistryRoot {
  int hive = -1;  // 0 HKEY_CURRENT_USER, 1 HKEY_LOCAL_MACHINE, 2 a root this system has not
  std::string name;
};
// Root and subkey of a configured key path; false for an empty path.
[[nodiscard]] bool ParseRegistryPath(const std::string& keyPath, RegistryRoot& root, std::string& subkey);
std::string GetFileVersionString(const std::string& path);
std::string GetFileSizeString(const std::string& path);
// Called with true before the collection and false after it; the server's
// window layer shows "Please wait. Collecting PC Information..." meanwhile.
void SetCollectingWindowHook(std::function<void(bool)> hook);

// Text rendering of a PC-information file (UTF-8, CR LF).
void ConvertPCInfoXMLToText(const std::string& xmlPath, const std::string& textPath);
std::string FormatPCInfoValue(const std::string& value, const std::string& name);
std::string GetPCInfoLabel(const std::string& name);

// Sending.
enum SendFlags : uint32_t {
  kSendToReporter = 0x01,
  kZipAttachments = 0x04,
  kNoPCInfo = 0x08,
  kShowBeforeSend = 0x10,
};
// True when the report went out: mailed, or handed to the outside reporter.
[[nodiscard]] bool SendBugReport(void* owner, BugReportSettings& r, uint32_t flags);
[[nodiscard]] bool SendMail(void* owner, const std::string& defaultFolder, std::string& recipient, std::string& subject,
              std::string& body, const std::vector<std::string>& attachments, const std::string* originator,
              bool show);
[[nodiscard]] bool SimpleMAPIClientProcessing(void* owner, const std::string& defaultFolder, const std::string& recipient,
                                const std::string& subject, const std::string& body,
                                const std::vector<std::string>& attachments, const std::string* originator,
                                bool show);
[[nodiscard]] bool CheckMAPIInstalled();
std::vector<std::string> BuildAttachmentList(const BugReportSettings& r, const std::string* pcInfo, bool zip);
// Makes `name` in the temporary folder from the files; "" when it could not be made.
[[nodiscard]] std::string ZipFilesToTemp(const std::string& name, const std::vector<std::string>& files);
// libzip's text for the error code zip_open gave.
[[nodiscard]] std::string ZipErrorText(int code);
[[nodiscard]] bool LaunchZoBR(const BugReportSettings& r);
bool IsZoBRInstalled();
std::string GetProductInstallationPath(const std::string& product);
// The recipient of a configuration that names none.
constexpr const char* kSupportAddress = "support@corvane.com";

}  // namespace ZoCL
