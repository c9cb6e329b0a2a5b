/*
 * Answers the switches shared by every program, and reads this process's own arguments from /proc.
 * AnswerStandardSwitches makes two passes, so --help or --version anywhere wins over an unknown
 * switch placed before it. AsksHelpOrVersion repeats the first pass's test without printing
 * anything.
 */
#include "platform/common/commandline.h"

#include <fstream>
#include <iterator>

namespace qx::cmdline {

int AnswerStandardSwitches(const std::vector<std::string>& args, const Program& p, FILE* out, FILE* err) {
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help") {
      std::fputs(p.usage, out);
      return 0;
    }
    if (a == "--version") {
      std::fprintf(out, "%s %s\n", p.title, p.version.c_str());
      return 0;
    }
  }
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      std::fprintf(err, "%s: unknown switch %s\n", p.file, a.c_str());
      std::fputs(p.usage, err);
      return 2;
    }
  }
  return -1;
}

bool AsksHelpOrVersion(const std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); ++i)
    if (args[i] == "--help" || args[i] == "--version") return true;
  return false;
}

std::vector<std::string> OwnArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  // The arguments are NUL-separated. For "a\0b\0" this pushes "a" and "b" and then stops at the
  // end, adding no empty trailing argument. An empty file yields no arguments.
  for (size_t from = 0; from < all.size();) {
    const size_t end = all.find('\0', from);
    args.push_back(all.substr(from, end == std::string::npos ? std::string::npos : end - from));
    if (end == std::string::npos) break;
    from = end + 1;
  }
  return args;
}

}  // namespace qx::cmdline
