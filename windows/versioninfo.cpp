/*
 * Returns the build's file version for index 3, and an empty string otherwise.
 */
#include "windows/versioninfo.h"

namespace qx::windows {

std::string TZoVersionInfo::GeTZoVersionInfo(int index) {
  if (index == 3) return QX_FILE_VERSION;
  return {};
}

}  // namespace qx::windows
