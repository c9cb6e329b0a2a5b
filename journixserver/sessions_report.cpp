/*
 * Splits session files chosen in the Sessions window into reports and names the program each
 * report goes under. ReadReportFileInfo fills one entry from the file's header and the program's
 * client settings. GroupReportFiles compares later entries with each group's first entry through
 * FitsReport, and ReportProgramPath is built from that first entry.
 */
#include "journixserver/sessions_report.h"

#include <strings.h>

#include "journixserver/sessions.h"
#include "journixserver/settings.h"

namespace jx {
namespace {
// Case-insensitive comparison, used for every field match below.
bool Same(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }
}  // namespace

ReportFileInfo ReadReportFileInfo(const std::string& path) {
  ReportFileInfo f;
  f.path = path;
  // A field the session file lacks stays empty.
  (void)GetFileAppNameDir(path, f.program, f.folder);
  (void)GetFileAppProjectName(path, f.project);
  ClientSettings cs;
  // Module and module folder are read only when the program sends reports per module; otherwise
  // they stay empty.
  if (GetClientSettings(f.program, cs) && cs.sendReportPerModule) {
    f.perModule = true;
    (void)GetFileModuleNameDir(path, f.module, f.moduleDir);  // a field it lacks stays empty
  }
  return f;
}

bool FitsReport(const ReportFileInfo& first, const ReportFileInfo& f) {
  if (!first.project.empty()) return Same(first.project, f.project);
  if (!Same(first.program, f.program) || !Same(first.folder, f.folder)) return false;
  // Without per-module data both module fields are empty and match, so program and folder decide.
  // A file whose program equals the first file's module also fits.
  return (Same(first.module, f.module) && Same(first.moduleDir, f.moduleDir)) || Same(f.program, first.module);
}

std::string ReportProgramPath(const ReportFileInfo& first) {
  if (!first.project.empty()) return first.folder + "/" + first.project;
  if (first.perModule && !first.module.empty()) return first.moduleDir + "/" + first.module;
  return first.folder + "/" + first.program;
}

std::vector<std::vector<size_t>> GroupReportFiles(const std::vector<ReportFileInfo>& files, bool separate) {
  std::vector<std::vector<size_t>> groups;
  if (files.empty()) return groups;
  if (!separate) {
    groups.emplace_back();
    for (size_t i = 0; i < files.size(); ++i) groups.back().push_back(i);
    return groups;
  }
  std::vector<bool> sent(files.size(), false);
  // Each unsent file opens a group and takes every later unsent file that fits it, keeping order:
  // files A, B, A give {0, 2} and {1}.
  for (size_t i = 0; i < files.size(); ++i) {
    if (sent[i]) continue;
    groups.push_back({i});
    sent[i] = true;
    for (size_t j = i + 1; j < files.size(); ++j)
      if (!sent[j] && FitsReport(files[i], files[j])) {
        groups.back().push_back(j);
        sent[j] = true;
      }
  }
  return groups;
}

}  // namespace jx
