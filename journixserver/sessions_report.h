#pragma once
// Reports from the Sessions window: which selected session files go into
// one report (one project, or one program and module), and the program
// path a report is sent under.
#include <string>
#include <vector>

namespace jx {

struct ReportFileInfo {
  std::string path, program, folder, project, module, moduleDir;
  bool perModule = false;  // the program's "Send Report Per Module"
};
ReportFileInfo ReadReportFileInfo(const std::string& path);
// Whether `f` belongs in the report that `first` starts.
bool FitsReport(const ReportFileInfo& first, const ReportFileInfo& f);
// The report's program path: folder + "/" + project, module or program.
std::string ReportProgramPath(const ReportFileInfo& first);
// Groups of indices: one per report when `separate`, else all in one.
std::vector<std::vector<size_t>> GroupReportFiles(const std::vector<ReportFileInfo>& files, bool separate);

}  // namespace jx
