// A session file as the log viewer and the session lists read it: the
// header readers, then the viewer's model over the first half of the file
// and again once the rest is appended (reads resume where they stopped),
// every cell, and a filter.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "journixserver/logview.h"
#include "journixserver/sessions.h"
#include "tests/fuzz/fuzz_env.h"

// Keeps the view's reads from being optimised away.
static volatile size_t sink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = qx::fuzz::WriteInput("Session.txt", data, size / 2);
  jx::CLogViewList view({path});
  view.ReloadView();
  {
    std::ofstream f(path, std::ios::binary | std::ios::app);
    f.write(reinterpret_cast<const char*>(data + size / 2), static_cast<std::streamsize>(size - size / 2));
  }
  view.ReloadView();

  jx::SessionDesc desc;
  // Results dropped: only that each read stays in bounds.
  (void)jx::GetFileDesc(path, desc);
  MicroTime start{};
  (void)jx::GetFileStartTime(path, start);
  std::string project, program, folder;
  (void)jx::GetFileAppProjectName(path, project);
  (void)jx::GetFileAppNameDir(path, program, folder);
  (void)jx::GetFileModuleNameDir(path, program, folder);

  size_t total = 0;
  for (int c = 0; c < view.ColumnCount(); ++c) {
    total += view.ColumnName(c).size();
    for (size_t r = 0; r < view.DisplayedRows(); ++r) total += view.CellText(r, c).size();
  }
  jx::ViewFilter filter;
  filter.column = jx::kColText;
  filter.op = jx::FilterOp::Contains;
  filter.value = "a";
  view.ApplyFilter(filter);
  for (size_t r = 0; r < view.DisplayedRows(); ++r) total += view.CellText(r, jx::kColText).size();
  view.ClearFilter();
  sink = total;
  return 0;
}
