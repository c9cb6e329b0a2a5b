#pragma once
// Windows program and library file names as stored in settings, packages and
// command lines, mapped to the Linux deliverables that take their place.
#include <string>
#include <string_view>

namespace qx::programs {

// "Quellix Player.exe" -> "quellix-player"; unknown names come back as given.
// Compared without regard to case.
std::string LinuxFileName(std::string_view windowsName);
// The reverse, for names a peer expects in its own form; unknown -> as given.
std::string WindowsFileName(std::string_view linuxName);

}  // namespace qx::programs
