// The PC information, full variant: "Information about this PC.xml".
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <pugixml.hpp>
#include <sstream>

#include "journixserver/zocl.h"
#include "journixserver/zocl_log.h"
#include "platform/common/files.h"
#include "platform/common/text.h"
#include "platform/registry/registry.h"
#include "platform/sysinfo/sysinfo.h"

namespace ZoCL {
namespace {

// Guards g_collectingHook, which SetCollectingWindowHook writes and GenerateMachineXML reads.
std::mutex g_hookMu;
std::function<void(bool)> g_collectingHook;

// Registry values with more data than this many bytes are written as an error entry instead of
// their text.
constexpr size_t kMaxValueData = 10000;
// Registry value names longer than this are written as an error entry.
constexpr size_t kMaxName = 259;
// Bounds how deep PutKeyContents descends below a configured key; a subkey at this depth is
// written as an error instead of being opened.
constexpr int kMaxKeyDepth = 512;

// Checks only the lead-byte and continuation-byte patterns: a byte below 0x80 stands alone,
// 110xxxxx takes one continuation byte, 1110xxxx two and 11110xxx three, each of the form
// 10xxxxxx. Any other lead byte fails.
bool ValidUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    // For a multi-byte lead, the sequence fails when its last continuation byte would lie at or
    // past the end. For example, a two-byte lead as the final byte has i + 1 == size. For a single
    // byte the added 1 keeps the test false.
    if (n < 0 || i + static_cast<size_t>(n) >= s.size() + (n == 0 ? 1 : 0)) return false;
    for (int k = 1; k <= n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += static_cast<size_t>(n) + 1;
  }
  return true;
}

// Text as XML 1.0 can carry it: UTF-8 (8-bit text of another code page is
// taken as Windows-1252), control characters other than tab and line ends
// as '?'.
std::string XmlText(const std::string& in) {
  // Text that fails the check is taken as Windows-1252 and converted whole, so one stray byte
  // re-reads the entire string.
  std::string s = ValidUtf8(in) ? in : qx::Cp1252ToUtf8(in);
  for (char& c : s) {
    const unsigned char u = static_cast<unsigned char>(c);
    // XML 1.0 cannot carry these characters, so each becomes '?' after the conversion; the
    // conversion's output keeps the bytes below 0x20 as they were.
    if (u < 0x20 && c != '\t' && c != '\n' && c != '\r') c = '?';
  }
  return s;
}

// Appends a child element named `name` whose text is `value` made XML-safe.
void Text(pugi::xml_node parent, const char* name, const std::string& value) {
  parent.append_child(name).text() = XmlText(value).c_str();
}

// Appends an attribute carrying `value` made XML-safe.
void Attr(pugi::xml_node e, const char* name, const std::string& value) {
  e.append_attribute(name) = XmlText(value).c_str();
}

std::string U64(uint64_t v) { return std::to_string(v); }

// Writes the values of the open `key` as KeyValue children of `e`, then, when `recursive`, one Key
// child per subkey, filled by recursion with `depth` + 1. `subkey` is the path used in error
// texts. A value that cannot be read, or is too long in name or data, still gets a KeyValue entry
// carrying an Error attribute.
void PutKeyContents(pugi::xml_node e, qx::reg::Key& key, int hive, const std::string& subkey, bool recursive,
                    int depth) {
  std::vector<std::string> names;
  if (key.EnumValues(names) == qx::reg::Status::Ok) {
    for (const auto& n : names) {
      qx::reg::Value v;
      pugi::xml_node kv = e.append_child("KeyValue");
      // The size test on the name comes first, so an over-long name is never passed to Get.
      if (n.size() > kMaxName || key.Get(n, v) != qx::reg::Status::Ok || v.data.size() > kMaxValueData) {
        Attr(kv, "Name", e.attribute("Name").value());
        Attr(kv, "Error", "Registry key <" + subkey + "> value <" + n + "> cannot be retrieved, ");
        continue;
      }
      Attr(kv, "Name", n);
      Attr(kv, "Type", qx::reg::TypeName(v.type));
      // The value's text form becomes the element text, with its type name beside it.
      kv.text() = XmlText(qx::reg::ValueText(v)).c_str();
    }
  }
  // Without recursion only the key's own values are listed.
  if (!recursive) return;
  std::vector<std::string> subs;
  if (key.EnumSubKeys(subs) != qx::reg::Status::Ok) {
    Attr(e, "Error", "Registry key <" + subkey + "> subkey cannot be retrieved, ");
    return;
  }
  for (const auto& x : subs) {
    // Builds the path for error texts; under an empty subkey, the root's own children, the child
    // name stands alone.
    const std::string path = subkey.empty() ? x : subkey + "\\" + x;
    pugi::xml_node child = e.append_child("Key");
    Attr(child, "Name", x);
    qx::reg::Key sub;
    if (depth >= kMaxKeyDepth || key.OpenSubKey(x, sub) != qx::reg::Status::Ok) {
      Attr(e, "Error", "Registry key <" + path + "> subkey cannot be retrieved, ");
      continue;
    }
    PutKeyContents(child, sub, hive, path, true, depth + 1);
  }
}

// Splits `k` at each '\' into nested Key elements, one per path part, and opens the registry only
// at the last part. For example, "HKEY_CURRENT_USER\Software\X" gives Key HKEY_CURRENT_USER > Key
// Software > Key X, and only X is filled. `root` and `subkey` pass down unchanged.
void PutRegistryKey(pugi::xml_node parent, const std::string& k, bool recursive, const RegistryRoot& root,
                    const std::string& subkey) {
  const auto slash = k.find('\\');
  if (slash != std::string::npos) {
    pugi::xml_node e = parent.append_child("Key");
    Attr(e, "Name", k.substr(0, slash));
    PutRegistryKey(e, k.substr(slash + 1), recursive, root, subkey);
    return;
  }
  pugi::xml_node e = parent.append_child("Key");
  Attr(e, "Name", k);
  qx::reg::Key key;
  // Only hive 0 and 1 can be opened; a root of hive 2 always gets the "cannot be open" error
  // without an attempt.
  if (root.hive > 1 ||
      qx::reg::Key::Open(root.hive == 0 ? qx::reg::Hive::CurrentUser : qx::reg::Hive::LocalMachine, subkey, key) !=
          qx::reg::Status::Ok) {
    Attr(e, "Error", "Registry key <" + subkey + "> cannot be open, ");
    return;
  }
  PutKeyContents(e, key, root.hive, subkey, recursive, 0);
}

const char* const kMandatory[] = {
    "user32.dll",   "kernel32.dll", "gdi32.dll",    "shdocvw.dll",  "shdoclc.dll",  "shell32.dll", "wininet.dll",
    "url.dll",      "urlmon.dll",   "shfolder.dll", "shlwapi.dll",  "advapi32.dll", "advpack.dll", "atl.dll",
    "atl70.dll",    "atl71.dll",    "comctl32.dll", "comctl32.ocx", "comdlg32.dll", "Comdlg32.ocx", "crypt32.dll",
    "d3d8.dll",     "ddraw.dll",    "ddrawex.dll",  "dplay.dll",    "dinput.dll",   "mapi32.dll",  "mfc40.dll",
    "mfc40u.dll",   "mfc42.dll",    "mfc70.dll",    "MFC71.dll",    "msimg32.dll",  "msxml.dll",   "msxml2.dll",
    "msxml2r.dll",  "msxml3.dll",   "msxml3r.dll",  "msxmlr.dll",   "odbc32.dll",   "ole32.dll",   "oleaut32.dll",
    "opengl32.dll", "riched20.dll", "riched32.dll", "wsock32.dll",  "winsock.dll"};
const char* const kAssociated[] = {"iexplore.exe", "winword.exe", "excel.exe",
                                   "powerpnt.exe", "outlook.exe", "msaccess.exe"};

}  // namespace

// Replaces the hook under the lock; an empty function turns the calls off.
void SetCollectingWindowHook(std::function<void(bool)> hook) {
  std::lock_guard<std::mutex> lock(g_hookMu);
  g_collectingHook = std::move(hook);
}

std::string GetFileVersionString(const std::string& path) {
  // The stat comes first, so a missing file and a file without version data give the same text.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "Version info cannot be retrieved";
  auto v = qx::sysinfo::FileVersion(path);
  if (!v) return "Version info cannot be retrieved";
  char buf[64];
  // Formats the four version parts, for example 1.2.3.4.
  std::snprintf(buf, sizeof buf, "%d.%d.%d.%d", (*v)[0], (*v)[1], (*v)[2], (*v)[3]);
  return buf;
}

std::string GetFileSizeString(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "File size cannot be retrieved";
  // The size goes through uint32_t before it is printed.
  return std::to_string(static_cast<long>(static_cast<uint32_t>(st.st_size)));
}

// Always succeeds for a non-empty path and always sets both `root` and `subkey`. "\Software\X"
// gives hive 0 and "Software\X". "hklm\Software" matches case-blindly and gives hive 1, name
// "HKEY_LOCAL_MACHINE" and "Software". "HKEY_USERS" alone gives hive 2 and "". A path whose first
// part is no known root is taken whole under HKEY_CURRENT_USER.
bool ParseRegistryPath(const std::string& keyPath, RegistryRoot& root, std::string& subkey) {
  if (keyPath.empty()) return false;
  static const char* const roots[] = {"HKEY_CLASSES_ROOT",     "HKEY_CURRENT_CONFIG",      "HKEY_CURRENT_USER",
                                      "HKEY_LOCAL_MACHINE",    "HKEY_USERS",               "HKEY_PERFORMANCE_DATA",
                                      "HKEY_PERFORMANCE_TEXT", "HKEY_PERFORMANCE_NLSTEXT", "HKEY_DYN_DATA"};
  if (keyPath[0] == '\\') {
    root = {0, "HKEY_CURRENT_USER"};
    subkey = keyPath.substr(1);
    return true;
  }
  const auto slash = keyPath.find('\\');
  const std::string first = keyPath.substr(0, slash);
  // The stored name is the table's spelling, not the caller's, so later Key elements carry
  // upper-case root names.
  for (const char* r : roots) {
    if (!qx::EqualsNoCase(first, r)) continue;
    root.name = r;
    root.hive = qx::EqualsNoCase(r, "HKEY_CURRENT_USER") ? 0 : qx::EqualsNoCase(r, "HKEY_LOCAL_MACHINE") ? 1 : 2;
    subkey = slash == std::string::npos ? "" : keyPath.substr(slash + 1);
    return true;
  }
  root = {0, "HKEY_CURRENT_USER"};
  subkey = keyPath;
  return true;
}

// Each source that yields nothing leaves its element out, except the fixed texts, the host and
// user names, the directory and the memory figures, which are always written.
void GetOSInfo(pugi::xml_node root) {
  pugi::xml_node e = root.append_child("OSInfo");
  const auto os = qx::sysinfo::GetOsInfo();
  if (!os.prettyName.empty() || !os.sysname.empty()) Text(e, "OSName", os.prettyName.empty() ? os.sysname : os.prettyName);
  if (!os.release.empty()) Text(e, "OSVersion", os.sysname + " " + os.release + " (" + os.version + ")\n");
  Text(e, "TimeBias", std::to_string(qx::sysinfo::TimeBiasMinutes()));
  Text(e, "ComputerName", qx::sysinfo::HostName());
  Text(e, "UserName", qx::sysinfo::UserName());
  Text(e, "WindowsDirectory", "/");
  {
    // Where the system's libraries lie: the folder of the C library.
    Dl_info info{};
    std::string sys;
    // dladdr on getpid reports the shared object that holds it; when that fails, SystemDirectory
    // is written empty.
    if (::dladdr(reinterpret_cast<void*>(&::getpid), &info) && info.dli_fname) sys = ExtractFolder(info.dli_fname);
    Text(e, "SystemDirectory", sys);
  }
  const auto cpu = qx::sysinfo::GetCpuInfo();
  // The processor line is written only when model, vendor and clock rate are all known.
  if (cpu.hasModel && cpu.hasVendor && cpu.hasMhz) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "%s %s ~%ldMHz", cpu.model.c_str(), cpu.vendor.c_str(), cpu.mhz);
    Text(e, "Processor", buf);
  }
  // Reads the first line, at most 259 characters, of a DMI attribute file and trims trailing
  // newlines and spaces. A missing or unreadable file gives "", which drops the element. The "e"
  // mode is glibc's close-on-exec flag.
  auto dmi = [](const char* file) {
    std::string s;
    if (FILE* f = std::fopen((std::string("/sys/class/dmi/id/") + file).c_str(), "re")) {
      char buf[260] = {};
      if (std::fgets(buf, sizeof buf, f)) s = buf;
      std::fclose(f);
    }
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
  };
  if (auto b = dmi("bios_version"); !b.empty()) Text(e, "SystemBiosVersion", b);
  if (auto v = dmi("sys_vendor"); !v.empty()) Text(e, "OEMName", v);
  if (auto p = dmi("product_name"); !p.empty()) Text(e, "OEMProduct", p);
  const auto m = qx::sysinfo::GetMemoryFigures();
  Text(e, "PhysicalMemory", U64(m.physTotal));
  Text(e, "PhysicalMemoryAvailable", U64(m.physAvail));
  Text(e, "PageFile", U64(m.commitTotal));
  Text(e, "PageFileAvailable", U64(m.commitAvail));
  Text(e, "Virtual", U64(m.virtTotal));
  Text(e, "VirtualAvailable", U64(m.virtAvail));
}

void GetLocaleSettingsInfo(pugi::xml_node root) {
  pugi::xml_node e = root.append_child("LocaleInfo");
  // One element per setting, named by the setting itself; values are cut to 200 characters.
  for (const auto& [name, value] : qx::sysinfo::LocaleSettings()) Text(e, name.c_str(), value.substr(0, 200));
}

void GetDeviceInfo(pugi::xml_node root) {
  pugi::xml_node e = root.append_child("Devices");
  int i = 0;
  for (const auto& d : qx::sysinfo::Devices()) {
    pugi::xml_node x = e.append_child("Device");
    Attr(x, "Class", d.bus);
    // The product text is preferred to the device name; every text field is cut to 260 characters.
    Attr(x, "Description", (d.product.empty() ? d.name : d.product).substr(0, 260));
    if (!d.vendor.empty()) Attr(x, "Mfg", d.vendor.substr(0, 260));
    if (!d.driver.empty()) Attr(x, "Service", d.driver.substr(0, 260));
    Attr(x, "LocationInformation", d.name.substr(0, 260));
    Attr(x, "EnumeratorName", d.bus);
    ZOCL_INFO("%d, Description=<%s>", i++, d.name.c_str());
  }
}

void GetServicesInfo(pugi::xml_node root) {
  pugi::xml_node e = root.append_child("Services");
  for (const auto& s : qx::sysinfo::Services()) {
    pugi::xml_node x = e.append_child("Service");
    Attr(x, "Name", s.name);
    Attr(x, "DisplayName", s.description);
    Attr(x, "Status", s.running ? "The service is running" : "The service is not running");
  }
}

void GetModulesInfo(pugi::xml_node root) {
  pugi::xml_node e = root.append_child("Modules");
  // One look at each file per call: many processes map the same libraries.
  std::map<std::string, std::pair<std::string, std::string>> seen;
  for (const auto& p : qx::sysinfo::ProcessesWithModules()) {
    pugi::xml_node x = e.append_child("Process");
    Attr(x, "ID", std::to_string(static_cast<long>(p.pid)));
    Attr(x, "Name", p.name);
    for (const auto& m : p.modules) {
      auto it = seen.find(m);
      // The first sight of a path reads its version and size; later processes mapping the same
      // path reuse the cached pair.
      if (it == seen.end()) it = seen.emplace(m, std::make_pair(GetFileVersionString(m), GetFileSizeString(m))).first;
      pugi::xml_node y = x.append_child("Module");
      Attr(y, "Name", ExtractFileName(m));
      Attr(y, "Version", it->second.first);
      Attr(y, "Size", it->second.second);
    }
  }
}

void GetNetworksInfo(pugi::xml_node root) {
  pugi::xml_node e = root.append_child("Networks");
  for (const auto& n : qx::sysinfo::NetworkInterfaces()) {
    pugi::xml_node x = e.append_child("NetworkTransport");
    Attr(x, "Name", n.name);
    Attr(x, "Address", n.address);
    // These two attributes are always "0".
    Attr(x, "QualityOfService", "0");
    Attr(x, "ClientsNo", "0");
  }
}

void GetUserSystemInfo(pugi::xml_node root) {
  pugi::xml_node e = root.append_child("UserSystem");
  Text(e, "MachineType", "PC");
  Text(e, "DateTime", qx::sysinfo::UtcDateTimeText());
  pugi::xml_node drives = e.append_child("DiskDrives");
  for (const auto& d : qx::sysinfo::FixedDrives()) {
    pugi::xml_node x = drives.append_child("DiskDrive");
    Attr(x, "DiskName", d.root);
    Attr(x, "SectorsPerCluster", U64(d.sectorsPerCluster));
    Attr(x, "BytesPerSector", U64(d.bytesPerSector));
    Attr(x, "NumberOfFreeClusters", U64(d.freeClusters));
    Attr(x, "TotalNumberOfClusters", U64(d.totalClusters));
  }
  pugi::xml_node si = e.append_child("SystemInformation");
  const auto os = qx::sysinfo::GetOsInfo();
  // "x86_64" maps to AMD64, and any four-character "i?86" such as "i686" to Intel; every other
  // machine is Unknown.
  const char* arch = os.machine == "x86_64" ? "AMD64" : (os.machine.size() == 4 && os.machine[0] == 'i' &&
                                                         os.machine.compare(2, 2, "86") == 0)
                                                            ? "Intel"
                                                            : "Unknown";
  Attr(si, "ProcessorArchitecture", arch);
  const auto cpu = qx::sysinfo::GetCpuInfo();
  char buf[64];
  // An unknown family, which is negative, prints as 0000; family 6 prints as 0006.
  std::snprintf(buf, sizeof buf, "%04X", cpu.family < 0 ? 0 : cpu.family);
  Attr(si, "ProcessorLevel", buf);
  // Model in the high byte, stepping in the low byte, each 0 when unknown. For example, model 0x9E
  // with stepping 0x0A gives "9E0A".
  std::snprintf(buf, sizeof buf, "%04X",
                ((cpu.modelNumber < 0 ? 0 : cpu.modelNumber) << 8) | (cpu.stepping < 0 ? 0 : cpu.stepping));
  Attr(si, "ProcessorRevision", buf);
  Attr(si, "PageSize", std::to_string(::sysconf(_SC_PAGESIZE)));
  // The default stands when the file cannot be opened or holds no number.
  long minAddr = 0x10000;
  if (FILE* f = std::fopen("/proc/sys/vm/mmap_min_addr", "re")) {
    if (std::fscanf(f, "%ld", &minAddr) != 1) minAddr = 0x10000;
    std::fclose(f);
  }
  std::snprintf(buf, sizeof buf, "%08lX", static_cast<unsigned long>(minAddr));
  Attr(si, "MinAppAddress", buf);
  std::snprintf(buf, sizeof buf, "%08llX", static_cast<unsigned long long>(qx::sysinfo::GetMemoryFigures().virtTotal - 1));
  Attr(si, "MaxAppAddress", buf);
  uint64_t mask = 0;
  Attr(si, "NumberOfProcessors", std::to_string(qx::sysinfo::ProcessorCount(&mask)));
  // Only the low 32 bits of the processor mask are printed.
  std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(mask & 0xFFFFFFFFu));
  Attr(si, "ActiveProcessorMask", buf);
  // Written as an empty element.
  si.append_child("SystemMetrics");
}

// Looks the bare file name up on the search path. Found, the element carries the full path with
// version and size. Not found, it carries the given name and an error.
void PutModuleVersionInfo(pugi::xml_node parent, const std::string& elementName, const std::string& fileName) {
  pugi::xml_node e = parent.append_child(elementName.c_str());
  const std::string found = qx::sysinfo::FindOnSearchPath(fileName);
  if (found.empty()) {
    Attr(e, "Name", fileName);
    Attr(e, "Error", "File cannot be found");
    return;
  }
  Attr(e, "Name", found);
  Attr(e, "Version", GetFileVersionString(found));
  Attr(e, "Size", GetFileSizeString(found));
}

void GetMandatoryModulesInfo(pugi::xml_node root) {
  pugi::xml_node e = root.append_child("MandatoryModules");
  for (const char* m : kMandatory) PutModuleVersionInfo(e, "Module", m);
  // No program associations here to ask.
  for (const char* m : kAssociated) {
    pugi::xml_node x = e.append_child("Module");
    Attr(x, "Name", m);
    Attr(x, "Error", "Executable association cannot be found");
  }
}

void GetRequestedModulesInfo(pugi::xml_node root) {
  pugi::xml_node e = root.append_child("RequestedModules");
  for (const auto& m : LoadedRequestedModules()) PutModuleVersionInfo(e, "Module", m);
}

void GatherRegistrySettings(pugi::xml_node root) {
  pugi::xml_node e = root.append_child("RegKeys");
  for (const auto& [name, rec] : LoadedRegKeys()) {
    // "yes" or "true" in any case turns recursion on; any other text, including an empty one,
    // leaves it off.
    const bool recursive = qx::EqualsNoCase(rec, "yes") || qx::EqualsNoCase(rec, "true");
    RegistryRoot r;
    std::string subkey;
    if (!ParseRegistryPath(name, r, subkey)) continue;
    // A leading '\' names the current user's root.
    const std::string k = name[0] == '\\' ? r.name + name : name;
    PutRegistryKey(e, k, recursive, r, subkey);
  }
  ZOCL_INFO("Exit");
}

bool GenerateMachineXML(const std::string& fileName, const std::string& programPath, const std::string& appName) {
  // The hook is copied under the lock and called outside it, so a hook that calls
  // SetCollectingWindowHook does not block on the mutex.
  std::function<void(bool)> hook;
  {
    std::lock_guard<std::mutex> lock(g_hookMu);
    hook = g_collectingHook;
  }
  if (hook) hook(true);
  // An empty name writes the file under this relative name, in the current directory.
  const std::string path = fileName.empty() ? "Information about this PC.xml" : fileName;
  pugi::xml_document doc;
  auto decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  pugi::xml_node root = doc.append_child("BugReport");
  Attr(root, "InfoFileName", ExtractFileName(path));
  Attr(root, "Application", appName);
  // The program path is written in its normalised full form.
  Text(root, "ApplicationPath", GetFullPathIn("", programPath));
  // The order of these calls fixes the order of the sections in the document.
  GetOSInfo(root);
  GetLocaleSettingsInfo(root);
  GetDeviceInfo(root);
  GetServicesInfo(root);
  GetModulesInfo(root);
  GetNetworksInfo(root);
  GetUserSystemInfo(root);
  GetMandatoryModulesInfo(root);
  GetRequestedModulesInfo(root);
  GatherRegistrySettings(root);
  std::ostringstream out;
  doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
  const std::string text = out.str();
  qx::Error err;
  // Written aside and renamed over: a failed write leaves no cut file.
  const bool ok = qx::ReplaceFileContents(path, text.data(), text.size(), qx::FileMode::kKeepOrUmask, &err);
  if (!ok) LastErrorMessage("GenerateMachineXML", path, err.sysErrno);
  // The hook is told the collection ended whether or not the write succeeded.
  if (hook) hook(false);
  return ok;
}

}  // namespace ZoCL
