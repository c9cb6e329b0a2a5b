// "Vorel!Launcher.cfg" beside the launcher: any text gives settings or
// keeps the defaults.
#include <cstddef>
#include <cstdint>
#include <string>

#include "launcher/config.h"
#include "tests/fuzz/fuzz_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string folder = qx::fuzz::FreshFolder("launcher");
  static qx::launcher::TAppCmdLine cmd({"qx-launcher"});
  qx::fuzz::WriteInput(std::string("launcher/") + qx::launcher::kConfigFileName, data, size);
  qx::launcher::TConfig config(cmd, folder);
  if (config.ProgramToStart.rfind(folder + "/", 0) != 0) __builtin_trap();
  return 0;
}
