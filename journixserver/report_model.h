#pragma once
// The problem-report wizard's model: the registered client programs
// (grouped into projects), the session files of the chosen one with their
// marks, the time intervals of the log-file page, and the list of files
// that goes into the report. One wizard at a time, so the state is
// process-wide. No widgets here: the pages live in journixserver/ui.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "journixserver/internal_log.h"
#include "journixserver/zocl.h"
#include "platform/common/error.h"

// Internal-log lines of the wizard carry the module "UserModeUI".
#define UM_INFO(...) ::jx::InternalLogInfo("UserModeUI", __LINE__, __func__, __VA_ARGS__)
#define UM_WARNING(...) ::jx::InternalLogWarning("UserModeUI", __LINE__, __func__, __VA_ARGS__)
#define UM_ERROR(...) ::jx::InternalLogError("UserModeUI", __LINE__, __func__, __VA_ARGS__)

namespace jx {

struct CustomerApp {
  bool configFound = false;  // found from the client key's "Application Path"
  std::string configPath;    // the bug-report configuration; "" when unknown
  bool projectMember = false;
  std::string reportPath;  // application folder + project (or key) name
  std::string exePath;     // application folder + key name
  std::string clientKey;
  std::string displayName;  // the key name cut at ".exe"
  std::vector<CustomerApp*> members;
};

struct ClientLog {
  std::string exePath, sessionPath, displayName;
  int64_t start = 0;  // local time, 100 ns since 1601
  uint64_t size = 0;
  bool marked = false;
  CustomerApp* owner = nullptr;
};

// Interval lengths in 100-ns units.
constexpr int64_t kDayFt = 864'000'000'000;
constexpr int64_t kLastHourFt = 36'000'000'000;
constexpr int64_t kTodayFt = kDayFt;
constexpr int64_t kTodayAndYesterdayFt = 2 * kDayFt;
constexpr int64_t kLastWeekFt = 7 * kDayFt;

struct ReportWizardState {
  std::string namedProgram;
  std::string displayName;
  int current = 0;          // index into apps
  int intervalChoice = -1;  // -1 none, 0 hour, 1 today, 2 today and yesterday, 3 week, 4 other
  std::vector<std::unique_ptr<CustomerApp>> apps;
  std::vector<ClientLog> logs;  // newest first
  bool loggingEnabled = false;
  std::vector<std::string> reportFiles;
  ZoCL::BugReportSettings settings;
  std::string userName;  // taken with the session folder
  // Of the last send: the report zip ("" when none was made), whether the
  // mail was tried, and why the report did not go (for the outcome page).
  std::string reportPackage;
  bool mailTried = false;
  std::string failureCause;
  std::string reportAddress;  // the program's report address, for a saved report
  CustomerApp* Current() { return current >= 0 && current < static_cast<int>(apps.size()) ? apps[current].get() : nullptr; }
};
ReportWizardState& Wizard();

void BuildCustomerAppList();
void FreeCustomerAppList();
void InitClientLogsList();
void FreeClientLogsList();
bool IsReportInfoAvailable();
std::string GetApplicationPath(const std::string* sessionPath, bool project);

// The local time now as a file time (from the replaceable wall clock).
[[nodiscard]] int64_t LocalFileTimeNow();
[[nodiscard]] bool TimeBelongToInterval(int64_t start, int64_t interval);

// Index 0..3: the hour, today, today and yesterday, the week.
void SelectIntervalLogfiles(int choice);
void CalculateIntervalLogfiles(int choice, int& count, uint32_t& kb);
void SelectedFilesSize(int& count, uint64_t& size);
void CalculateZippedLogfilesSize(int& count, uint64_t& size);
// Count and KB of the marked files as the page shows them (zip size when
// "Zip Log Session Files" is on).
void MarkedFilesCaption(int& count, uint32_t& kb);

void CollectReportFiles();
void FreeReportFileList();

// "Today - 10:02:03", "Yesterday - 10 minutes ago", ...
std::string RecordingTimeText(int64_t start);
// Copies a session file into the temporary folder and opens the copy with
// the desktop's viewer; false when that cannot start.
[[nodiscard]] bool OpenReviewCopy(const std::string& sessionPath, qx::Error* err = nullptr);

}  // namespace jx
