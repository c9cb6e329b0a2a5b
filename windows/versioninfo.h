#pragma once
// TZoVersionInfo: the running program's version resource, here the version
// the build stamps in ("1.0.0.0": major, minor, release, build).
#include <string>

namespace qx::windows {

class TZoVersionInfo {
 public:
  // Index 3 is the file version; other indexes are not kept here ("").
  static std::string GeTZoVersionInfo(int index);
};

}  // namespace qx::windows
