// "fileslist.txt" beside the program, as the check step reads it into the
// request: entries that would name a file outside their folder are sent as
// missing, and every entry goes into the request as text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "diagnostics/update/package_paths.h"
#include "diagnostics/update/soap_client.h"
#include "tests/fuzz/fuzz_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string program = [] {
    const std::string p = qx::fuzz::FreshFolder("program");
    qx::fuzz::WriteInput("program/quellix-player", std::string("\x7f" "ELF", 4));
    return p;
  }();
  const std::string list = qx::fuzz::WriteInput("program/fileslist.txt", data, size);
  std::vector<std::string> lines;
  if (!qx::update::LoadLines(list, &lines)) __builtin_trap();
  qx::update::ArrayOfFileDetails files;
  qx::update::BuildClientFiles(program, lines, &files);
  if (files.size() != lines.size()) __builtin_trap();
  const std::string request = qx::update::BuildCheckForUpdateEnvelope("1.0.0", "Quellix", "user", files);
  if (request.empty()) __builtin_trap();
  return 0;
}
