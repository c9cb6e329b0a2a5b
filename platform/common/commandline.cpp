#include "platform/common/commandline.h"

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

}  // namespace qx::cmdline
