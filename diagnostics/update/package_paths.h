#pragma once
// Entries of update package lists and of "fileslist.txt": "%macro%rest" or a
// path relative to the application folder. Macros name the user's folders
// (XDG); "system" and "commonfiles" have no place here and are refused, as
// are unknown macros, "..", absolute rests and empty names: an entry must
// land inside the folder it names.
#include <string>
#include <vector>

namespace qx::update {

// Splits "%name%rest"; false when the entry has no macro (no leading "%",
// or "%%"). An unterminated macro takes the whole text after the "%".
[[nodiscard]] bool SplitMacro(const std::string& entry, std::string* name, std::string* rest);
// The destination folder of a macro ("" when it has none here); made when
// missing, as the shell's lookup did. appFolder answers "apppath".
std::string MacroFolder(const std::string& macro, const std::string& appFolder);
// The folder of a macro inside the package ("AppPath", "Application Data",
// ...); "" for an unknown macro.
std::string MacroPackageFolder(const std::string& macro);
// Checks a relative rest and returns it with '/' separators and without
// leading separators; false for "..", a drive, an empty name.
[[nodiscard]] bool CleanRelative(const std::string& rest, std::string* out);

// The destination of an entry. An empty entry gives true and "". False
// (out untouched) when the entry is refused.
[[nodiscard]] bool ResolveTargetPath(const std::string& appFolder, const std::string& entry, std::string* out);
// The source of an entry below the package's base folder.
[[nodiscard]] bool ResolvePackagePath(const std::string& baseFolder, const std::string& entry, std::string* out);

// Reads a text list: lines split at LF, CR stripped; a missing or
// unreadable file gives false.
[[nodiscard]] bool LoadLines(const std::string& path, std::vector<std::string>* lines);

}  // namespace qx::update
