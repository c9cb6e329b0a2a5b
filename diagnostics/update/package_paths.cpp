/*
 * Turns entries from update lists into file paths, either where an entry is installed or where it
 * lies inside an unpacked package. An entry is "%macro%rest" or a plain relative path. SplitMacro
 * separates the macro; MacroFolder or MacroPackageFolder supplies the folder; CleanRelative checks
 * and normalizes the rest. ResolveTargetPath and ResolvePackagePath join these results, and
 * LoadLines reads the text lists that hold the entries.
 */
#include "diagnostics/update/package_paths.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/common/paths.h"
#include "platform/common/text.h"

namespace qx::update {
namespace {

struct MacroRow {
  const char* name;
  const char* packageFolder;
};
// The folder names used inside a package for each macro. Matching is case-insensitive; any macro
// not in this table has no package folder.
constexpr MacroRow kMacros[] = {
    {"apppath", "AppPath"},           {"commonfiles", "Common Files"},
    {"appdata", "Application Data"},  {"commappdata", "Common Application Data"},
    {"desktop", "Desktop"},           {"localappdata", "Local Application Data"},
    {"startup", "Startup"},           {"personal", "Personal"},
    {"system", "System"},
};

// A value that is unset, empty or relative gives the fallback.
std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v == '/' ? std::string(v) : fallback;
}

// The first folder of $XDG_DATA_DIRS: data shared by every user.
std::string CommonDataDir() {
  const char* v = std::getenv("XDG_DATA_DIRS");
  // Only the text before the first ':' is used. An empty or relative first entry falls back to
  // /usr/local/share.
  std::string s = v && *v ? v : "/usr/local/share";
  s = s.substr(0, s.find(':'));
  return s.empty() || s[0] != '/' ? "/usr/local/share" : s;
}

// Trailing slashes are dropped, but "/" is kept as it is.
std::string Trimmed(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

// "%appdata%cfg/a.ini" gives "appdata" and "cfg/a.ini". "%%x" finds its closing '%' at index 1, so
// the name is empty and the result is false. "%abc" has no closing '%' and gives "abc" with an
// empty rest.
bool SplitMacro(const std::string& entry, std::string* name, std::string* rest) {
  if (entry.empty() || entry[0] != '%') return false;
  const size_t end = entry.find('%', 1);
  *name = entry.substr(1, end == std::string::npos ? std::string::npos : end - 1);
  *rest = end == std::string::npos ? std::string() : entry.substr(end + 1);
  return !name->empty();
}

std::string MacroFolder(const std::string& macro, const std::string& appFolder) {
  // Matching is case-insensitive. "system", "commonfiles" and any unknown macro reach the final
  // else and give "". The application folder is returned without creating it.
  const std::string m = ToLowerAscii(macro);
  std::string dir;
  if (m == "apppath") return Trimmed(appFolder);
  if (m == "appdata") dir = paths::ConfigHome();
  else if (m == "localappdata") dir = paths::DataHome();
  else if (m == "commappdata") dir = CommonDataDir();
  else if (m == "desktop") dir = EnvOr("XDG_DESKTOP_DIR", paths::Join(paths::HomeDir(), "Desktop"));
  else if (m == "personal") dir = EnvOr("XDG_DOCUMENTS_DIR", paths::Join(paths::HomeDir(), "Documents"));
  else if (m == "startup") dir = paths::Join(paths::ConfigHome(), "autostart");
  else return "";
  // The folder is created with mode 0755 when missing; if that fails, the macro gives "".
  if (!paths::MakeDirs(dir, 0755)) return "";
  return Trimmed(dir);
}

std::string MacroPackageFolder(const std::string& macro) {
  for (const MacroRow& r : kMacros)
    if (EqualsNoCase(macro, r.name)) return r.packageFolder;
  return "";
}

// "\\a\\.\\b//c/" gives "a/b/c": separators become '/', leading ones go, and empty parts and "."
// parts are dropped. A ".." part, or a part with ':', refuses the whole rest. A rest with no name
// left, such as "/" or ".", is refused too.
bool CleanRelative(const std::string& rest, std::string* out) {
  std::string s = rest;
  for (char& c : s)
    if (c == '\\') c = '/';
  size_t i = 0;
  while (i < s.size() && s[i] == '/') ++i;
  s.erase(0, i);
  if (s.empty()) return false;
  std::string clean;
  std::stringstream parts(s);
  std::string part;
  while (std::getline(parts, part, '/')) {
    if (part.empty() || part == ".") continue;
    if (part == ".." || part.find(':') != std::string::npos || part.find('\0') != std::string::npos) return false;
    if (!clean.empty()) clean += '/';
    clean += part;
  }
  if (clean.empty()) return false;
  *out = clean;
  return true;
}

// Macro entries go to the macro's folder; plain entries go to the application folder. With
// appFolder "/opt/qx/" and entry "%%bin\\x", the rest is "bin\\x" and the result is
// "/opt/qx/bin/x". Joining at a root folder avoids a leading "//".
bool ResolveTargetPath(const std::string& appFolder, const std::string& entry, std::string* out) {
  if (entry.empty()) {
    out->clear();
    return true;
  }
  std::string name, rest, folder;
  if (SplitMacro(entry, &name, &rest)) {
    folder = MacroFolder(name, appFolder);
  } else {
    // A plain entry: relative to the application folder ("%%x" too).
    rest = entry.rfind("%%", 0) == 0 ? entry.substr(2) : entry;
    if (!rest.empty() && (rest[0] == '/' || rest[0] == '\\')) return false;
    folder = Trimmed(appFolder);
  }
  std::string rel;
  if (folder.empty() || !CleanRelative(rest, &rel)) return false;
  *out = folder == "/" ? "/" + rel : folder + "/" + rel;
  return true;
}

// A macro entry lies in that macro's package folder. "%appdata%cfg/a.ini" under the base
// "/t/~ZoQuellix" gives "/t/~ZoQuellix/Application Data/cfg/a.ini". A plain entry lies directly
// under the base folder.
bool ResolvePackagePath(const std::string& baseFolder, const std::string& entry, std::string* out) {
  if (entry.empty()) {
    out->clear();
    return true;
  }
  std::string name, rest, sub;
  if (SplitMacro(entry, &name, &rest)) {
    sub = MacroPackageFolder(name);
    if (sub.empty()) return false;
  } else {
    rest = entry.rfind("%%", 0) == 0 ? entry.substr(2) : entry;
    if (!rest.empty() && (rest[0] == '/' || rest[0] == '\\')) return false;
  }
  std::string rel;
  if (!CleanRelative(rest, &rel)) return false;
  std::string p = Trimmed(baseFolder);
  if (!sub.empty()) p += "/" + sub;
  *out = p + "/" + rel;
  return true;
}

// lines is cleared only after the file has opened, so a missing file leaves the caller's vector as
// it was. A last line without LF is kept. Only bad() counts as failure, because the eof and fail
// flags are set when the file ends normally.
bool LoadLines(const std::string& path, std::vector<std::string>* lines) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  lines->clear();
  std::string line;
  while (std::getline(f, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines->push_back(line);
  }
  return !f.bad();
}

}  // namespace qx::update
