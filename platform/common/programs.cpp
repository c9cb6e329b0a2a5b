/*
 * Maps Windows program and library file names to the Linux file names that replace them, using one
 * fixed table searched linearly in either direction; a name not in the table comes back unchanged.
 */
#include "platform/common/programs.h"

#include "platform/common/text.h"

namespace qx::programs {
namespace {
struct Entry {
  const char* windows;
  const char* linux;
};
constexpr Entry kTable[] = {
    {"Quellix Player.exe", "quellix-player"},
    {"MkEditor.exe", "quellix-player"},
    {"Quellix Recorder.exe", "quellix-recorder"},
    {"MkRecorder.exe", "quellix-recorder"},
    {"JournixServer.exe", "journix-server"},
    {"QX_Launcher.exe", "qx-launcher"},
    {"QuellixInstall.dll", "libQuellixInstall.so"},
    {"JournixInstaller.dll", "libJournixInstaller.so"},
    {"FlaDll.dll", "libFlaDll.so"},
    {"lame_enc.dll", "libmp3lame.so.0"},
};
}  // namespace

// The first matching row wins, and the case of the given name does not matter.
std::string LinuxFileName(std::string_view windowsName) {
  for (const auto& e : kTable)
    if (EqualsNoCase(windowsName, e.windows)) return e.linux;
  return std::string(windowsName);
}

// Unlike LinuxFileName, this match is exact and case-sensitive. Where two Windows names share one
// Linux name, the row listed first is returned, so quellix-player gives Quellix Player.exe.
std::string WindowsFileName(std::string_view linuxName) {
  for (const auto& e : kTable)
    if (linuxName == e.linux) return e.windows;
  return std::string(linuxName);
}

}  // namespace qx::programs
