// The bug-report configuration file: finding, reading, re-writing.
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <pugixml.hpp>
#include <sstream>

#include "journixserver/zocl.h"
#include "journixserver/zocl_log.h"
#include "platform/common/files.h"
#include "platform/common/text.h"
#include "platform/ui/ui.h"

namespace ZoCL {

// When set, no error or success boxes are shown; failures are still logged and returned.
std::atomic<bool> SilentErrors{false};
// Owner window for every message box in this library; each send entry point sets it.
std::atomic<void*> OwnerWindow{nullptr};

namespace {

// Guards g_config; every reader and writer of the loaded configuration takes it.
std::mutex g_configMu;
// The last configuration parsed by ReadSettings. It is kept even when its root is not
// BugReportInfo, and it is null after FreeSettings or a failed parse.
std::unique_ptr<pugi::xml_document> g_config;  // the loaded configuration

bool IsSep(char c) { return c == '/' || c == '\\'; }

// Truncates to cap - 1 characters, leaving room as if for a terminator; cap must be nonzero.
std::string Cut(std::string s, size_t cap) {
  if (s.size() >= cap) s.resize(cap - 1);
  return s;
}

// An empty path never counts as a folder.
bool IsDir(const std::string& p) {
  struct stat st {};
  return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// No separator is added when folder already ends in '/' or '\'.
std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (IsSep(folder.back())) return folder + name;
  return folder + "/" + name;
}

// Files of the configuration written on Windows use '\'.
std::string Slashes(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

void ErrorBox(const std::string& text, const char* function) {
  qx::ui::MessageBoxRequest req;
  req.text = text;
  req.caption = std::string("ZoBR Client Library - ") + function;
  req.owner = OwnerWindow.load();
  qx::ui::MessageBox(req);
}

// Children of `e` named exactly `name`, attribute Name unquoted.
std::vector<std::string> NamesOf(pugi::xml_node e, const char* child) {
  std::vector<std::string> out;
  for (pugi::xml_node c = e.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && std::strcmp(c.name(), child) == 0)
      out.push_back(Unquote(c.attribute("Name").value()));
  return out;
}

// File entries of a list: a bare name lies in the program's folder.
std::vector<std::string> ReadFileList(pugi::xml_node e, const std::string& folder, size_t cap) {
  // cap 0 means no limit. Otherwise names are counted as if joined with one separator each, and
  // reading stops at the first one that would reach cap. With cap 10, "a/bbbb" (6) fits, but a
  // following "cc" would add 1 + 2 to reach 9, and "ccc" would reach 10 and stop the list.
  std::vector<std::string> out;
  size_t joined = 0;
  for (std::string n : NamesOf(e, "File")) {
    // A name containing either kind of slash is used as given after '\' becomes '/'; a bare name
    // goes into folder.
    const bool hasFolder = n.find_first_of("/\\") != std::string::npos;
    std::string path = hasFolder ? Slashes(n) : Join(folder, n);
    path = Cut(path, kPathCap);
    const size_t add = (out.empty() ? 0 : 1) + path.size();
    if (cap && joined + add >= cap) break;  // the stored list's field is full
    joined += add;
    out.push_back(std::move(path));
  }
  return out;
}

}  // namespace

// Returns "" when there is no separator, and the separator itself for a root-level path: "/x"
// gives "/", "a/b/c" gives "a/b".
std::string ExtractFolder(const std::string& path) {
  auto pos = path.find_last_of("/\\");
  if (pos == std::string::npos) return {};
  if (pos == 0) return path.substr(0, 1);
  return path.substr(0, pos);
}

std::string ExtractFileName(const std::string& path) {
  auto pos = path.find_last_of("/\\");
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string Unquote(const std::string& s) {
  // The size > 2 test leaves "\"\"" and a lone quote unchanged.
  if (s.size() > 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
  return s;
}

std::string QuoteIfSpaced(const std::string& s) {
  if (s.find(' ') == std::string::npos) return s;
  // Text that is already quoted is unquoted first, so quotes are never doubled.
  return "\"" + Unquote(s) + "\"";
}

// Builds an absolute path from name. A relative name resolves against folder, and a relative or
// empty folder resolves against the current directory. "." and ".." are collapsed as text only,
// without following links. An empty name gives "".
std::string GetFullPathIn(const std::string& folder, const std::string& name) {
  if (name.empty()) return {};
  std::string p = Slashes(name);
  if (p[0] != '/') {
    std::string base = Slashes(folder);
    if (base.empty() || base[0] != '/') {
      char cwd[4096];
      // If getcwd fails, for example because the path is longer than the buffer, the result is "".
      if (!::getcwd(cwd, sizeof cwd)) return {};
      base = base.empty() ? std::string(cwd) : Join(cwd, base);
    }
    p = Join(base, p);
  }
  // "." and ".." resolved by name, as a full-path service does.
  std::vector<std::string> parts;
  std::stringstream in(p);
  std::string part;
  while (std::getline(in, part, '/')) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // ".." at the root stays at the root: "/a/../../b" gives "/b".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (const auto& x : parts) out += "/" + x;
  if (out.empty()) out = "/";
  // A trailing slash on the input is kept: "/a/b/" stays "/a/b/".
  if (p.size() > 1 && p.back() == '/' && out != "/") out += "/";
  return out;
}

// A file name part containing * or ? is a pattern over one folder. Otherwise the path is returned
// only if it names a regular file. Matches come back sorted by name, regular files only.
std::vector<std::string> FindFiles(const std::string& path) {
  std::vector<std::string> out;
  const std::string folder = ExtractFolder(path), pattern = ExtractFileName(path);
  if (pattern.empty()) return out;
  if (pattern.find_first_of("*?") == std::string::npos) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) out.push_back(path);
    return out;
  }
  DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!d) return out;
  std::vector<std::string> names;
  while (auto* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    // With FNM_PERIOD a leading dot must be matched explicitly, so "*" skips hidden files.
    if (::fnmatch(pattern.c_str(), e->d_name, FNM_PERIOD) == 0) names.push_back(e->d_name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    // With no folder part, the names stay relative to the current directory.
    const std::string full = folder.empty() ? n : Join(folder, n);
    struct stat st {};
    if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode)) out.push_back(full);
  }
  return out;
}

void LastErrorMessage(const std::string& name, const std::string& path, int sysErrno) {
  qx::ui::MessageBoxRequest req;
  // An errno of 0 is shown with EIO's text.
  req.text = std::string(std::strerror(sysErrno ? sysErrno : EIO)) + ".\n" + name + " - " + path;
  req.caption = "ZoBR Client Library - LastErrorMessage";
  req.owner = OwnerWindow.load();
  qx::ui::MessageBox(req);
}

// Tries three names in the folder, in order, and returns true at the first that exists. Either
// way, result holds the last path tried.
bool FindZoBRInfoXML(const std::string& folder, const std::string& exe, std::string& result) {
  ZOCL_INFO("Enter with ApplicationPath=<%s>, ApplicationExe=<%s>", folder.c_str(), exe.c_str());
  std::string stem = "ZoBR-" + exe;
  auto dot = stem.find_last_of('.');
  // "app.bin" gives the candidates "ZoBR-app.xml" and then "ZoBR-app.bin.xml".
  if (dot != std::string::npos && dot >= 5) stem.resize(dot);
  const std::string names[3] = {"BugReportInfo.xml", stem + ".xml", "ZoBR-" + exe + ".xml"};
  for (int i = 0; i < 3; ++i) {
    result = Cut(Join(folder, names[i]), kPathCap);
    struct stat st {};
    // Any existing entry counts at this point; ReadSettings rejects a non-regular file later.
    if (::stat(result.c_str(), &st) == 0) return true;
    if (i < 2)
      ZOCL_WARNING("Attempt %d: ZoBRInfoXML <%s> cannot be found", i + 1, result.c_str());
    else
      ZOCL_ERROR("Attempt 3: ZoBRInfoXML <%s> cannot be found", result.c_str());
  }
  return false;
}

// Resets r and derives AppPath, AppExe and AppName from programPath. Then it finds, reads and
// parses the configuration, replacing g_config. On failure, r keeps those three derived fields and
// the defaults.
bool ReadSettings(const std::string& programPath, BugReportSettings& r) {
  ZOCL_INFO("Enter");
  r = BugReportSettings{};
  r.AppPath = Cut(ExtractFolder(programPath), kPathCap);
  r.AppExe = Cut(ExtractFileName(programPath), kPathCap);
  r.AppName = Cut(r.AppExe, kTextCap);
  std::string file;
  if (!FindZoBRInfoXML(r.AppPath, r.AppExe, file)) {
    // ENOENT is shown along with the last candidate path.
    if (!SilentErrors) LastErrorMessage("ZoBRInfoXML", file, ENOENT);
    return false;
  }
  auto fail = [&](int err) {
    if (!SilentErrors) LastErrorMessage("ZoBRInfoXML", file, err);
    return false;
  };
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    ZOCL_ERROR("ZoBRInfoXML <%s> cannot be open", file.c_str());
    return fail(err);
  }
  ZOCL_INFO("ZoBRInfoXML <%s> is successfully open", file.c_str());
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // When fstat succeeds on a non-regular file, errno is unchanged; EISDIR is reported if it is
    // 0.
    int err = errno ? errno : EISDIR;
    ZOCL_ERROR("ZoBRInfoXML <%s> cannot be read file size", file.c_str());
    ::close(fd);
    return fail(err);
  }
  const long size = static_cast<long>(st.st_size);
  std::string bytes(static_cast<size_t>(size), '\0');
  // An empty file skips the read, and its parse then fails below because it has no root element.
  if (size > 0 && !qx::PReadAll(fd, bytes.data(), bytes.size(), 0)) {
    int err = errno ? errno : EIO;
    ZOCL_ERROR("ZoBRInfoXML <%s> cannot read %ld bytes", file.c_str(), size);
    ::close(fd);
    return fail(err);
  }
  ZOCL_INFO("ZoBRInfoXML <%s> succesfully read %ld bytes from %ld", file.c_str(), size, size);
  ::close(fd);

  std::lock_guard<std::mutex> lock(g_configMu);
  // The old configuration is dropped before parsing, so a failed parse leaves none loaded.
  g_config.reset();
  auto doc = std::make_unique<pugi::xml_document>();
  // No DOCTYPE processing: entities beyond the five of XML stay unexpanded.
  pugi::xml_parse_result res = doc->load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!res) {
    ZOCL_ERROR("Inproper XML file <%s> format", file.c_str());
    ErrorBox("Inproper XML file format", "ReadSettings");
    return false;
  }
  // Stored before the root check below, so LoadedRegKeys and LoadedRequestedModules check the root
  // name themselves.
  g_config = std::move(doc);
  pugi::xml_node root = g_config->document_element();
  if (std::strcmp(root.name(), "BugReportInfo") != 0) {
    ZOCL_ERROR("Bad XML file <%s> contents", file.c_str());
    ErrorBox("Bad XML file contents", "ReadSettings");
    return false;
  }
  // Relative names resolve against the configuration's AppPath when it is
  // a folder, else the program's folder; the current directory stays.
  std::string base = Slashes(root.attribute("AppPath").value());
  if (!base.empty() && base[0] != '/') base = GetFullPathIn(r.AppPath, base);
  // A relative AppPath is taken against the program folder. Anything that is not an existing
  // folder falls back to the program folder.
  if (!IsDir(base)) base = r.AppPath;

  // A missing AppName attribute gives an empty AppName, replacing the default derived from the exe
  // name.
  r.AppName = Cut(root.attribute("AppName").value(), kTextCap);
  r.EMailAddress = Cut(root.child("EMailAddress").text().get(), kPathCap);
  size_t joined = 0;
  for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling()) {
    // Every ReportURL element is taken in order, with its name matched case-insensitively.
    if (c.type() != pugi::node_element || !qx::EqualsNoCase(c.name(), "ReportURL")) continue;
    std::string v = Cut(Unquote(c.text().get()), kPathCap);
    const size_t add = (r.ReportURLs.empty() ? 0 : 1) + v.size();
    // Each URL plus one separator must keep the joined length below kReportURLsCap. A rejected URL
    // does not stop later, shorter ones.
    if (joined + add < kReportURLsCap) {
      joined += add;
      r.ReportURLs.push_back(std::move(v));
    } else {
      ZOCL_INFO("Maximum ReportURL summary length exceeded .The URL <%s> rejected", v.c_str());
    }
  }
  r.Subject = Cut(root.child("Subject").text().get(), kTextCap);
  r.Body = Cut(root.child("Body").text().get(), kTextCap);
  r.ProblemFormXML = Cut(GetFullPathIn(base, Unquote(root.child("ProblemFormXML").text().get())), kPathCap);
  // Files have no joined-length limit, while LogFiles are held to kLogFilesCap.
  r.Files = ReadFileList(root.child("Files"), r.AppPath, 0);
  r.LogFiles = ReadFileList(root.child("LogFiles"), r.AppPath, kLogFilesCap);
  ZOCL_INFO("Exit with true");
  return true;
}

// Clears both the caller's settings and the shared configuration; the Loaded* readers return
// nothing until ReadSettings succeeds again.
void FreeSettings(BugReportSettings& r) {
  r = BugReportSettings{};
  std::lock_guard<std::mutex> lock(g_configMu);
  g_config.reset();
}

// Added as given; WriteSettings resolves it against AppPath.
void AddFileToSettings(BugReportSettings& r, const std::string& path) { r.Files.push_back(path); }

bool ConfigurationLoaded() {
  std::lock_guard<std::mutex> lock(g_configMu);
  return g_config != nullptr;
}

// Each Key child of RegKeys gives a (Name, Recursive) pair, both unquoted; only Name is capped.
std::vector<std::pair<std::string, std::string>> LoadedRegKeys() {
  std::vector<std::pair<std::string, std::string>> out;
  std::lock_guard<std::mutex> lock(g_configMu);
  if (!g_config) return out;
  pugi::xml_node root = g_config->document_element();
  if (std::strcmp(root.name(), "BugReportInfo") != 0) return out;
  for (pugi::xml_node c = root.child("RegKeys").first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && std::strcmp(c.name(), "Key") == 0)
      out.emplace_back(Cut(Unquote(c.attribute("Name").value()), kPathCap),
                       Unquote(c.attribute("Recursive").value()));
  return out;
}

// Names of the Module children of RequestInfo, each cut to kPathCap - 1 characters.
std::vector<std::string> LoadedRequestedModules() {
  std::lock_guard<std::mutex> lock(g_configMu);
  if (!g_config) return {};
  pugi::xml_node root = g_config->document_element();
  if (std::strcmp(root.name(), "BugReportInfo") != 0) return {};
  auto names = NamesOf(root.child("RequestInfo"), "Module");
  for (auto& n : names) n = Cut(n, kPathCap);
  return names;
}

// With an empty fileName, first creates a new unique temporary file and returns its name through
// fileName. Then it writes r as a BugReportInfo document, with EventLogs copied from the loaded
// configuration when there is one.
bool WriteSettings(std::string& fileName, const BugReportSettings& r) {
  if (fileName.empty()) {
    // Beside, not inside, this process's private temporary folder: the
    // outside reporter reads it after a short-lived server has gone.
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/BugXXXXXX.tmp";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back(0);
    // The suffix length 4 keeps ".tmp" while the six X's are filled in. The descriptor is closed
    // at once because the file is rewritten by name below.
    int fd = ::mkstemps(buf.data(), 4);
    if (fd < 0) return false;
    ::close(fd);
    fileName = buf.data();
  }
  pugi::xml_document doc;
  auto decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  pugi::xml_node root = doc.append_child("BugReportInfo");
  root.append_attribute("AppName") = r.AppName.c_str();
  root.append_attribute("AppExe") = r.AppExe.c_str();
  root.append_attribute("AppPath") = r.AppPath.c_str();
  root.append_child("EMailAddress").text() = r.EMailAddress.c_str();
  for (const auto& u : r.ReportURLs) root.append_child("ReportURL").text() = u.c_str();
  root.append_child("Subject").text() = r.Subject.c_str();
  root.append_child("Body").text() = r.Body.c_str();
  root.append_child("ProblemFormXML").text() = r.ProblemFormXML.c_str();
  {
    std::lock_guard<std::mutex> lock(g_configMu);
    pugi::xml_node ev;
    if (g_config) ev = g_config->document_element().child("EventLogs");
    // append_copy copies the node into doc, so the lock is needed only while copying.
    if (ev) root.append_copy(ev);
    else root.append_child("EventLogs");
  }
  auto files = [&](const char* name, const std::vector<std::string>& list) {
    pugi::xml_node e = root.append_child(name);
    for (const auto& entry : list) {
      // Entries are resolved and expanded, so the written file lists matching regular files rather
      // than patterns; an entry that matches nothing is left out.
      const std::string full = GetFullPathIn(r.AppPath, entry);
      for (const auto& f : FindFiles(full)) e.append_child("File").append_attribute("Name") = f.c_str();
    }
  };
  files("Files", r.Files);
  files("LogFiles", r.LogFiles);
  std::ostringstream out;
  // Written as UTF-8, indented two spaces per level.
  doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
  const std::string text = out.str();
  qx::Error err;
  // On failure, a box with the system error is shown and false is returned; fileName still names
  // the temporary file created above.
  if (!qx::ReplaceFileContents(fileName, text.data(), text.size(), qx::FileMode::kPrivate, &err)) {
    LastErrorMessage("WriteSettings", fileName, err.sysErrno);
    return false;
  }
  return true;
}

}  // namespace ZoCL
