/*
 * Reads the program's bug-report XML configuration and sends the values of every registry key
 * listed there, one record per value, through the logging client. LogStoreRegistryValuesCfg opens
 * the file with OpenXMLCfgFile, which finds it with FindXMLCfgFile. XMLCfgFile then scans each
 * `<key .../>` element and passes its name and recursive attributes to LogStoreRegistryValues.
 * That function resolves the root hive and walks the key with LogKey. Nothing is sent when there
 * is no client, when the program's logging is off or when the whole system is disabled. Each
 * failure is logged and skipped, and none of them ends the scan.
 */
#include "diagnostics/registry_logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "diagnostics/journix_client.h"
#include "diagnostics/log.h"
#include "platform/common/files.h"
#include "platform/common/text.h"

using qx::reg::Hive;
using qx::reg::Key;
using qx::reg::Status;

namespace {

// Key paths are cut to this length, and value names longer than it are refused without being read.
constexpr size_t kMaxKeyPath = 259;
constexpr size_t kMaxValueName = 259;
// Values whose data is longer than this are logged as an error (EMSGSIZE) instead of being sent.
constexpr size_t kMaxValueData = 10000;
// The walk starts at depth 0 and stops descending when depth + 1 reaches 512, so the deepest key
// it logs is at depth 511.
constexpr int kMaxDepth = 512;  // a deeper tree (or a loop of links) ends there

// An error code of 0 is replaced by EIO, so the message never ends with the text for success.
void ErrorWithSystemText(const std::string& message, int err) {
  LogError("%s -- %s", message.c_str(), std::strerror(err ? err : EIO));
}

// When known is false, LogKey does not try to open anything and reports the key as not found
// (ENOENT).
struct Root {
  bool known = false;  // a root this system keeps (HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE)
  Hive hive = Hive::CurrentUser;
};

// Opens the key, sends each value as a registry record and then, if recursive, descends into the
// subkeys. A key that cannot be opened only ends its own branch; its siblings are still logged.
void LogKey(CZoJournixClient* c, const Root& root, const std::string& rootName, const std::string& key,
            bool recursive, int depth) {
  Key k;
  Status s = root.known ? Key::Open(root.hive, key, k) : Status::NotFound;
  if (s != Status::Ok) {
    ErrorWithSystemText("LogStoreRegistryValues -- registry key <" + key + "> cannot be open, ",
                        s == Status::AccessDenied ? EACCES : ENOENT);
    return;
  }
  std::vector<std::string> names;
  k.EnumValues(names);
  for (const auto& n : names) {
    qx::reg::Value v;
    // An over-long name is treated like a wrong type, so it maps to EMSGSIZE just as oversized
    // data does. Any other failed lookup maps to ENOENT.
    Status vs = n.size() > kMaxValueName ? Status::WrongType : k.Get(n, v);
    if (vs != Status::Ok || v.data.size() > kMaxValueData) {
      ErrorWithSystemText("LogStoreRegistryValues -- registry key <" + key + "> value <" + n + "> cannot be retrieved, ",
                          vs == Status::Ok || vs == Status::WrongType ? EMSGSIZE : ENOENT);
      continue;
    }
    auto rec = c->NewRegistryRecord(rootName, key, v.type, n, qx::reg::ValueText(v));
    if (!rec.empty()) (void)c->Write(rec, true);  // a record with no room is lost
  }
  if (!recursive) return;
  std::vector<std::string> subs;
  if (k.EnumSubKeys(subs) != Status::Ok) {
    ErrorWithSystemText("LogStoreRegistryValues -- registry key <" + key + "> subkey cannot be retrieved, ", EIO);
    return;
  }
  for (const auto& x : subs) {
    // The check runs on the first subkey, so at the limit a single error is logged and none of the
    // subkeys is entered.
    if (depth + 1 >= kMaxDepth) {
      ErrorWithSystemText("LogStoreRegistryValues -- registry key <" + key + "> subkey cannot be retrieved, ", ELOOP);
      break;
    }
    // At the root level the key is empty, so the subkey name stands alone and the path gets no
    // leading backslash.
    LogKey(c, root, rootName, key.empty() ? x : key + "\\" + x, true, depth + 1);
  }
}

// Value of attribute `attr` ("name") inside [start, end) of the element.
std::string AttributeValue(const std::string& text, const std::string& lower, size_t start, size_t end,
                           const std::string& attr) {
  // The attribute is matched in `lower`, so any case works, but the value is copied from `text`.
  // Positions are shared between the two strings, so they must have the same length.
  const std::string needle = attr + "=\"";
  const size_t p = lower.find(needle, start);
  // A match beyond `end` belongs to a later element, so the attribute counts as absent here.
  if (p == std::string::npos || p >= end) return {};
  const size_t v = p + needle.size();
  size_t q = v;
  for (; q < text.size(); ++q) {
    // The value closes at a quote that is not preceded by a backslash and is followed by a space
    // or '/'. For example, in `name="Software\X" recursive="no"/>`, the quote after X is followed
    // by a space, so the value is Software\X.
    if (text[q] != '"' || (q > v && text[q - 1] == '\\')) continue;
    if (q + 1 < text.size() && (text[q + 1] == ' ' || text[q + 1] == '/')) break;
  }
  if (q >= end) {
    // None inside the element: a value ending in '\' (a key path with its
    // trailing backslash) closes at the element's last quote.
    q = text.rfind('"', end - 1);
    // If there is no quote after the value start, the value runs to the element's `/>`.
    if (q == std::string::npos || q < v) q = end;
  }
  std::string value = text.substr(v, q - v);
  if (value.size() > kMaxKeyPath) value.resize(kMaxKeyPath);
  return value;
}

}  // namespace

// Cuts the path to 259 characters and drops a trailing backslash. The first segment picks the
// root. A leading backslash means HKEY_CURRENT_USER with the rest of the path as the key.
// HKEY_LOCAL_MACHINE is opened in its own hive. The other listed roots are marked as not known, so
// "HKEY_USERS\X" logs a failure to open. A first segment that is not in the list keeps the whole
// path as a key under HKEY_CURRENT_USER.
void LogStoreRegistryValues(const std::string& keyPath, bool recursive) {
  CZoJournixClient* c = TheJournixClient();
  if (!c || !c->LoggingEnabled() || c->SystemDisabled()) return;
  static const char* const roots[] = {"HKEY_CLASSES_ROOT",     "HKEY_CURRENT_CONFIG",      "HKEY_CURRENT_USER",
                                      "HKEY_LOCAL_MACHINE",    "HKEY_USERS",               "HKEY_PERFORMANCE_DATA",
                                      "HKEY_PERFORMANCE_TEXT", "HKEY_PERFORMANCE_NLSTEXT", "HKEY_DYN_DATA"};
  std::string path = keyPath.substr(0, kMaxKeyPath);
  if (!path.empty() && path.back() == '\\') path.pop_back();
  Root root{true, Hive::CurrentUser};
  std::string rootName = "HKEY_CURRENT_USER", key = path;
  if (!path.empty() && path[0] == '\\') {
    key = path.substr(1);
  } else if (auto slash = path.find('\\'); slash != std::string::npos) {
    const std::string first = path.substr(0, slash);
    for (const char* r : roots) {
      if (!qx::EqualsNoCase(first, r)) continue;
      // The record carries the root as it is spelled in the path, not as it is spelled in the
      // list.
      rootName = first;
      key = path.substr(slash + 1);
      if (qx::EqualsNoCase(r, "HKEY_LOCAL_MACHINE")) root.hive = Hive::LocalMachine;
      else if (!qx::EqualsNoCase(r, "HKEY_CURRENT_USER")) root.known = false;
      break;
    }
  }
  LogKey(c, root, rootName, key, recursive, 0);
}

// Tries three names in the program folder, in order, and the first regular file wins. The stem
// drops only the last extension, so "app.bin" gives BugReportInfo.xml, then ZoBR-app.xml, then
// ZoBR-app.bin.xml. On failure, `path` holds the last name tried, and that name is logged.
bool FindXMLCfgFile(std::string& path) {
  CZoJournixClient* c = TheJournixClient();
  if (!c) return false;
  const std::string folder = c->ProgramFolder(), exe = c->ProgramFile();
  std::string stem = exe;
  if (auto dot = stem.find_last_of('.'); dot != std::string::npos) stem.resize(dot);
  const std::string names[3] = {"BugReportInfo.xml", "ZoBR-" + stem + ".xml", "ZoBR-" + exe + ".xml"};
  for (const auto& n : names) {
    // Adds a separator only when the folder does not already end in one.
    path = folder.empty() || folder.back() == '/' ? folder + n : folder + "/" + n;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return true;
  }
  LogError("XMLCfgFile <%s> cannot be found", path.c_str());
  return false;
}

bool OpenXMLCfgFile(int& fd, std::string& path) {
  if (!FindXMLCfgFile(path)) return false;
  fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ErrorWithSystemText("XMLCfgFile <" + path + "> cannot be open", errno);
    return false;
  }
  return true;
}

// Reads the whole file at offset 0, using the size reported by fstat. It returns false only when
// the size or the contents cannot be read. A missing section or a missing closing tag is logged as
// information and the result is still true.
bool XMLCfgFile(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ErrorWithSystemText("XMLCfgFile: Cannot read file size", errno);
    return false;
  }
  std::string text(static_cast<size_t>(st.st_size), '\0');
  if (!text.empty() && !qx::PReadAll(fd, text.data(), text.size(), 0)) {
    LogError("XMLCfgFile: cannot read from file %ld bytes -- %s", static_cast<long>(st.st_size),
             std::strerror(errno ? errno : EIO));
    return false;
  }
  // Tags match in any case; values come from the file's own text.
  const std::string lower = qx::ToLowerAscii(text);
  const size_t section = lower.find("<regkeys>");
  // The scan starts at the first `<key ` after `<regkeys>`. The closing tag is only checked for
  // its presence.
  size_t key = section == std::string::npos ? std::string::npos : lower.find("<key ", section);
  if (key == std::string::npos) {
    LogInfo("RegKeys section or any keys are not found");
    return true;
  }
  if (lower.find("</regkeys>", section) == std::string::npos) {
    LogInfo("Bad XML config file format");
    return true;
  }
  while (key != std::string::npos) {
    // Each element ends at the first `/>` after its start, and both attributes must lie before
    // that point.
    const size_t end = lower.find("/>", key);
    if (end == std::string::npos) break;  // an element that never ends ends the scan
    const std::string name = AttributeValue(text, lower, key, end, "name");
    const std::string rec = AttributeValue(text, lower, key, end, "recursive");
    if (name.empty()) {
      LogError("Invalid registry key description: Name is missed");
    } else {
      // An absent recursive attribute means recursive, and so do "yes" and "true" in any case. Any
      // other value logs only the key itself.
      const bool recursive = rec.empty() || qx::EqualsNoCase(rec, "yes") || qx::EqualsNoCase(rec, "true");
      LogStoreRegistryValues(name, recursive);
    }
    // The search resumes after this element's `/>`, so each element is handled once.
    key = lower.find("<key ", end + 2);
  }
  return true;
}

// The descriptor opened by OpenXMLCfgFile is closed here once the scan ends.
void LogStoreRegistryValuesCfg(int) {
  int fd = -1;
  std::string path;
  if (!OpenXMLCfgFile(fd, path)) {
    LogWarning("%s -- XML configuration file not found", QX_FUNC);
    return;
  }
  (void)XMLCfgFile(fd);  // logs its own failure
  ::close(fd);
}
