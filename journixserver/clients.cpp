/*
 * Deletes a client's registry keys and finds, measures and deletes its session folders.
 * DeleteClientKeys removes the named key tree under the clients key, then each other client key
 * whose project name matches it without regard to case. ClientSessionFolders maps client names to
 * folders below the session root, SessionFilesSize sums the regular files under them through the
 * recursive Walk, SizeText formats that sum, and DeleteSessionFolder removes a folder's .txt files
 * and then the folder.
 */
#include "journixserver/clients.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "journixserver/internal_log.h"
#include "journixserver/session_file.h"
#include "journixserver/settings.h"
#include "platform/common/text.h"
#include "platform/registry/registry.h"
#include "platform/registry/shared_names.h"

namespace jx {
namespace {

// The names are read in full and the handle closed before recursing, so at most one directory
// handle is open at a time. lstat means a symbolic link is neither followed nor counted, since it
// is neither a directory nor a regular file. A folder that cannot be opened adds nothing.
void Walk(const std::string& folder, const std::function<void(const std::string&, const struct stat&)>& fn) {
  DIR* d = opendir(folder.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  closedir(d);
  for (const auto& n : names) {
    const std::string p = folder + "/" + n;
    struct stat st {};
    if (lstat(p.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) Walk(p, fn);
    else if (S_ISREG(st.st_mode)) fn(p, st);
  }
}

}  // namespace

bool DeleteClientKeys(const std::string& name, std::vector<std::string>& deleted, qx::Error* err) {
  using namespace qx::reg;
  Key clients;
  // When the clients key itself cannot be opened, the reason is ENOENT.
  if (Key::Open(Hive::LocalMachine, kClientsKey, clients) != Status::Ok) return qx::SetError(err, "", ENOENT);
  std::vector<std::string> names;
  // The sub-key names are listed before the named tree is deleted, so the list still contains the
  // named client.
  clients.EnumSubKeys(names);
  const Status s = Key::DeleteTree(Hive::LocalMachine, std::string(kClientsKey) + "\\" + name);
  if (s != Status::Ok) return qx::SetError(err, "", s == Status::NotFound ? ENOENT : EACCES);
  deleted.push_back(name);
  for (const auto& n : names) {
    // The client itself is skipped, because its tree is already gone.
    if (strcasecmp(n.c_str(), name.c_str()) == 0) continue;
    Key k;
    std::string project;
    if (clients.OpenSubKey(n, k) != Status::Ok || k.GetString(qx::reg::names::kProjectName, project) != Status::Ok)
      continue;
    // A stored value may carry a NUL inside it, so only the text before the first NUL is compared.
    project = project.substr(0, project.find('\0'));
    if (strcasecmp(project.c_str(), name.c_str()) != 0) continue;
    if (Key::DeleteTree(Hive::LocalMachine, std::string(kClientsKey) + "\\" + n) == Status::Ok) deleted.push_back(n);
  }
  return true;
}

std::vector<std::string> ClientSessionFolders(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  const std::string root = GetSessionDir();
  for (const auto& n : names) {
    // A name that is empty, a dot entry or that contains a path separator yields no folder. The
    // extension is dropped before cleaning.
    if (n.empty() || n == "." || n == ".." || n.find_first_of("/\\") != std::string::npos) continue;
    const auto dot = n.rfind('.');
    const std::string part = SafeFileNamePart(dot == std::string::npos ? n : n.substr(0, dot));
    if (part.empty()) continue;
    out.push_back(root + part);
  }
  return out;
}

uint64_t SessionFilesSize(const std::vector<std::string>& folders) {
  uint64_t total = 0;
  for (const auto& f : folders)
    Walk(f, [&](const std::string&, const struct stat& st) { total += static_cast<uint64_t>(st.st_size); });
  return total;
}

std::string SizeText(uint64_t bytes) {
  static const char* const kUnits[] = {"bytes", "KB", "MB", "GB", "TB"};
  double v = static_cast<double>(bytes);
  size_t u = 0;
  // The strict comparison keeps 1024 itself in bytes ("1024.00 bytes"), while 1536 becomes "1.50
  // KB". TB is the last unit, however large the value.
  while (v > 1024 && u + 1 < std::size(kUnits)) {
    v /= 1024;
    ++u;
  }
  return qx::Format("%2.2lf %s", v, kUnits[u]);
}

bool DeleteSessionFolder(const std::string& folder, qx::Error* err) {
  DIR* d = opendir(folder.c_str());
  // A folder that cannot be opened counts as already deleted.
  if (!d) return true;
  std::vector<std::string> files;
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n.size() >= 4 && strcasecmp(n.c_str() + n.size() - 4, ".txt") == 0) files.push_back(folder + "/" + n);
  }
  closedir(d);
  for (const auto& f : files) {
    struct stat st {};
    if (lstat(f.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (unlink(f.c_str()) != 0) {
      const int e = errno;
      JX_ERROR("Unable to delete %s: %s", f.c_str(), std::strerror(e));
      return qx::SetError(err, "", e);
    }
  }
  // The rmdir result is ignored, so a folder that still holds other files stays and the call still
  // succeeds.
  rmdir(folder.c_str());
  return true;
}

}  // namespace jx
