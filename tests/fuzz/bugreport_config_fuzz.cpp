// A program's bug-report configuration ("BugReportInfo.xml" beside it) as
// the report path reads it, with the keys and modules it asks for, and the
// settings written back out for the outside reporter.
#include <cstddef>
#include <cstdint>
#include <string>

#include "journixserver/zocl.h"
#include "tests/fuzz/fuzz_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string program = [] {
    ZoCL::SilentErrors = true;
    qx::fuzz::FreshFolder("app");
    return qx::fuzz::Dir() + "/app/Quellix Recorder";
  }();
  qx::fuzz::WriteInput("app/BugReportInfo.xml", data, size);
  ZoCL::BugReportSettings r;
  if (ZoCL::ReadSettings(program, r)) {
    for (const auto& [name, recursive] : ZoCL::LoadedRegKeys()) {
      ZoCL::RegistryRoot root;
      std::string subkey;
      (void)ZoCL::ParseRegistryPath(name, root, subkey);
    }
    ZoCL::LoadedRequestedModules();
    std::string out = qx::fuzz::Dir() + "/settings.txt";
    (void)ZoCL::WriteSettings(out, r);
  }
  ZoCL::FreeSettings(r);
  return 0;
}
