#include "platform/mail/mail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <map>
#include <vector>

#include "platform/common/files.h"
#include "platform/common/paths.h"
#include "platform/common/text.h"
#include "platform/process/process.h"
#include "platform/ui/ui.h"

namespace qx::mail {
namespace {

bool IsAscii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

std::string Base64(const std::string& in, bool wrap) {
  static const char* tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve(in.size() * 4 / 3 + in.size() / 38 + 8);
  size_t line = 0;
  for (size_t i = 0; i < in.size(); i += 3) {
    uint32_t v = static_cast<uint8_t>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<uint8_t>(in[i + 1]) << 8;
    if (i + 2 < in.size()) v |= static_cast<uint8_t>(in[i + 2]);
    out += tbl[(v >> 18) & 63];
    out += tbl[(v >> 12) & 63];
    out += i + 1 < in.size() ? tbl[(v >> 6) & 63] : '=';
    out += i + 2 < in.size() ? tbl[v & 63] : '=';
    line += 4;
    if (wrap && line >= 76) {
      out += "\r\n";
      line = 0;
    }
  }
  if (wrap && line) out += "\r\n";
  return out;
}

// A header text: as it is when plain ASCII, else an RFC 2047 word. Line
// breaks never reach the header.
std::string HeaderText(std::string s) {
  for (char& c : s)
    if (c == '\r' || c == '\n') c = ' ';
  if (IsAscii(s)) return s;
  return "=?utf-8?b?" + Base64(s, false) + "?=";
}

// A file name parameter: quoted when plain ASCII, else RFC 2231.
std::string FileNameParam(const std::string& name) {
  bool plain = IsAscii(name);
  for (char c : name)
    if (c == '"' || c == '\\' || c == '\r' || c == '\n' || static_cast<unsigned char>(c) < 0x20) plain = false;
  if (plain) return "filename=\"" + name + "\"";
  return "filename*=utf-8''" +
         PercentEncode(name, [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '-' || c == '_'; });
}

[[nodiscard]] bool ReadWhole(const std::string& path, std::string& out, int& code) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    code = errno == ENOENT ? kAttachmentNotFound : kAttachmentOpenFailure;
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    code = kAttachmentOpenFailure;
    return false;
  }
  out.clear();
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      code = kAttachmentOpenFailure;
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

std::string CrLf(const std::string& s) {
  std::string out;
  out.reserve(s.size() + s.size() / 40);
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') continue;
    if (s[i] == '\n') out += "\r\n";
    else out += s[i];
  }
  return out;
}

int Drop(const std::string& folder, const Message& m, bool showFirst, std::string* dropped) {
  static std::atomic<unsigned> counter{0};
  const unsigned n = counter.fetch_add(1);
  const std::time_t now = std::time(nullptr);
  std::tm tmv{};
  ::localtime_r(&now, &tmv);
  const long off = tmv.tm_gmtoff / 60;
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Day and month names in English whatever the locale says.
  char datec[80];
  std::snprintf(datec, sizeof datec, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", days[tmv.tm_wday], tmv.tm_mday,
                months[tmv.tm_mon], tmv.tm_year + 1900, tmv.tm_hour, tmv.tm_min, tmv.tm_sec, off < 0 ? '-' : '+',
                std::labs(off) / 60, std::labs(off) % 60);
  char boundary[80];
  std::snprintf(boundary, sizeof boundary, "=_qx_%ld_%d_%u", static_cast<long>(now), static_cast<int>(::getpid()), n);

  std::string out;
  if (!m.from.empty()) out += "From: " + HeaderText(m.from) + "\r\n";
  if (!m.to.empty()) out += "To: " + HeaderText(m.to) + "\r\n";
  out += "Subject: " + HeaderText(m.subject) + "\r\n";
  out += std::string("Date: ") + datec + "\r\n";
  out += std::string("X-Show-Before-Send: ") + (showFirst ? "yes" : "no") + "\r\n";
  out += "MIME-Version: 1.0\r\n";
  out += std::string("Content-Type: multipart/mixed; boundary=\"") + boundary + "\"\r\n\r\n";
  out += std::string("--") + boundary + "\r\n";
  out += "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  out += Base64(CrLf(m.body), true);
  for (const Attachment& a : m.attachments) {
    std::string data;
    int code = kSuccess;
    if (!ReadWhole(a.path, data, code)) return code;
    out += std::string("--") + boundary + "\r\n";
    out += "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n";
    out += "Content-Disposition: attachment; " + FileNameParam(a.name) + "\r\n\r\n";
    out += Base64(data, true);
  }
  out += std::string("--") + boundary + "--\r\n";

  char name[128];
  std::snprintf(name, sizeof name, "/mail-%ld-%d-%u.eml", static_cast<long>(now), static_cast<int>(::getpid()), n);
  const std::string path = folder + name;
  if (!ReplaceFileContents(path, out.data(), out.size(), FileMode::kPrivate)) return kFailure;
  if (dropped) *dropped = path;
  return kSuccess;
}

// Removes a folder of kept attachments with the copies in it.
void RemoveKept(const std::string& dir) {
  if (dir.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// A mail program reads its attachments when the user sends, which may be
// after we ended and took our temporary folder with us: it gets copies in
// a folder of their own among the user's documents, named by the date,
// which stays until the user removes it. Each copy bears the name the mail
// shows. On failure nothing is left behind.
int KeepAttachments(std::vector<Attachment>& attachments, std::string* folder) {
  if (attachments.empty()) return kSuccess;
  for (const Attachment& a : attachments)
    if (::access(a.path.c_str(), R_OK) != 0) return errno == ENOENT ? kAttachmentNotFound : kAttachmentOpenFailure;
  const std::string docs = paths::DocumentsDir();
  if (!paths::MakeDirs(docs, 0755)) return kFailure;
  const std::time_t now = std::time(nullptr);
  std::tm tmv{};
  ::localtime_r(&now, &tmv);
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "Quellix Report %Y-%m-%d %H-%M-%S", &tmv);
  std::string dir;
  for (int n = 1;; ++n) {
    dir = paths::Join(docs, n == 1 ? std::string(stamp) : std::string(stamp) + " (" + std::to_string(n) + ")");
    if (::mkdir(dir.c_str(), 0700) == 0) break;
    if (errno != EEXIST || n >= 100) return errno == ENOSPC ? kDiskFull : kFailure;
  }
  std::vector<Attachment> kept;
  for (const Attachment& a : attachments) {
    std::string name = a.name.find('/') == std::string::npos ? a.name : paths::BaseName(a.name);
    if (name.empty() || name == "." || name == "..") name = paths::BaseName(a.path);
    const std::string ext = paths::Extension(name);
    const std::string stem = name.substr(0, name.size() - ext.size());
    std::string path = paths::Join(dir, name);
    for (int n = 2; FileExists(path); ++n) path = paths::Join(dir, stem + " (" + std::to_string(n) + ")" + ext);
    Error copyErr;
    if (!CopyFileReplacing(a.path, path, &copyErr)) {
      const int code = copyErr.sysErrno == ENOSPC ? kDiskFull : kAttachmentOpenFailure;
      RemoveKept(dir);
      return code;
    }
    kept.push_back({path, paths::BaseName(path)});
  }
  attachments = std::move(kept);
  if (folder) *folder = dir;
  return kSuccess;
}

}  // namespace

std::string ResultText(int code) {
  static const std::map<int, const char*> texts = {
      {1, "The user canceled one of the dialog boxes."},
      {2, "One or more unspecified errors occurred."},
      {3, "There was no default logon, and the user failed to log on successfully when the logon dialog box was "
          "displayed."},
      {4, "Disk is full."},
      {5, "There was insufficient memory to proceed."},
      {6, "Access denied."},
      {8, "There were too many MAPI sessions."},
      {9, "There were too many file attachments."},
      {10, "There were too many recipients."},
      {11, "The specified attachment was not found."},
      {12, "The specified attachment could not be opened."},
      {14, "A recipient did not appear in the address list."},
      {15, "The type of a recipient was not MAPI_TO, MAPI_CC, or MAPI_BCC."},
      {16, "No messages."},
      {18, "The text in the message was too large."},
      {19, "Invalid session."},
      {20, "The type is not supported."},
      {21, "A recipient matched more than one of the recipient descriptor structures and MAPI_DIALOG was not set."},
      {23, "Network failure."},
      {25, "One or more recipients were invalid or did not resolve to any address."},
  };
  auto it = texts.find(code);
  return it != texts.end() ? it->second : "Unknown mail error.";
}

std::string DropFolder() {
  const char* d = std::getenv("QX_MAIL_DROP");
  return d && *d ? d : "";
}

MailtoHandler FindMailtoHandler() {
  MailtoHandler h;
  const std::string xdgMime = process::FindOnPath("xdg-mime", false);
  if (xdgMime.empty()) return h;
  const auto out = process::RunForOutput({xdgMime, "query", "default", "x-scheme-handler/mailto"}, 10000);
  if (!out) return h;
  std::string id = *out;
  while (!id.empty() && (id.back() == '\n' || id.back() == '\r' || id.back() == ' ')) id.pop_back();
  // One desktop id, nothing that could leave the applications folders.
  if (id.empty() || id.find('/') != std::string::npos || id.find('\n') != std::string::npos || id[0] == '.') return h;
  h.desktopId = id;
  std::vector<std::string> dirs{paths::DataHome()};
  const char* sys = std::getenv("XDG_DATA_DIRS");
  std::string list = sys && *sys ? sys : "/usr/local/share:/usr/share";
  for (size_t i = 0; i <= list.size();) {
    size_t j = list.find(':', i);
    if (j == std::string::npos) j = list.size();
    if (j > i) dirs.push_back(list.substr(i, j - i));
    i = j + 1;
  }
  // "vendor-app.desktop" may also stand as "vendor/app.desktop".
  std::vector<std::string> names{id};
  for (size_t dash = id.find('-'); dash != std::string::npos; dash = id.find('-', dash + 1))
    names.push_back(id.substr(0, dash) + "/" + id.substr(dash + 1));
  for (const auto& dir : dirs) {
    for (const auto& n : names) {
      const std::string f = dir + "/applications/" + n;
      struct stat st {};
      if (::stat(f.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        h.entry = f;
        break;
      }
    }
    if (!h.entry.empty()) break;
  }
  if (h.entry.empty()) return h;
  std::string text;
  int code = 0;
  if (!ReadWhole(h.entry, text, code)) return h;
  bool inEntry = false, email = false, browser = false, hidden = false;
  size_t from = 0;
  while (from < text.size()) {
    size_t to = text.find('\n', from);
    if (to == std::string::npos) to = text.size();
    std::string line = text.substr(from, to - from);
    from = to + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[') {
      inEntry = line == "[Desktop Entry]";
      continue;
    }
    if (!inEntry) continue;
    if (line.rfind("Hidden=", 0) == 0) hidden = line.substr(7) == "true";
    if (line.rfind("Categories=", 0) != 0) continue;
    const std::string cats = line.substr(11);
    for (size_t i = 0; i < cats.size();) {
      size_t j = cats.find(';', i);
      if (j == std::string::npos) j = cats.size();
      const std::string c = cats.substr(i, j - i);
      email = email || c == "Email";
      browser = browser || c == "WebBrowser";
      i = j + 1;
    }
  }
  h.mailProgram = email && !browser && !hidden;
  return h;
}

bool MailProgramInstalled(std::string* program, Error* err) {
  if (program) program->clear();
  if (!DropFolder().empty()) return true;
  const std::string p = process::FindOnPath("xdg-email", false);
  if (p.empty() || !FindMailtoHandler().mailProgram) {
    return SetError(err, kNoMailProgram);
  }
  if (program) *program = p;
  return true;
}

std::string SaveReportPackage(const std::string& package, const std::string& title, Error* err) {
  ui::FileDialogRequest r;
  r.save = true;
  r.title = title;
  r.initialDir = paths::DocumentsDir();
  r.fileName = paths::BaseName(package);
  const std::string ext = paths::Extension(package);
  if (!ext.empty()) {
    r.defaultExt = ext.substr(1);
    r.filter = "Report Packages (*" + ext + ")|*" + ext + "|All Files (*.*)|*.*";
  }
  r.overwritePrompt = true;
  const auto answer = ui::FileDialog(r);
  if (!answer || answer->fileName.empty()) return {};
  Error copyErr;
  if (!CopyFileReplacing(package, answer->fileName, &copyErr)) {
    SetError(err, answer->fileName, copyErr.sysErrno);
    return {};
  }
  return answer->fileName;
}

namespace {
// The n-th name of a kept package: "name.zip", "name (2).zip", ...
std::string KeptName(const std::string& package, int n) {
  const std::string name = paths::BaseName(package), ext = paths::Extension(name);
  if (n == 1) return paths::Join(paths::DocumentsDir(), name);
  return paths::Join(paths::DocumentsDir(), name.substr(0, name.size() - ext.size()) + " (" + std::to_string(n) + ")" + ext);
}

bool Taken(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

constexpr int kMaxKeptNames = 1000;
}  // namespace

std::string KeptReportPath(const std::string& package) {
  for (int n = 1; n < kMaxKeptNames; ++n)
    if (const std::string p = KeptName(package, n); !Taken(p)) return p;
  return KeptName(package, kMaxKeptNames);
}

std::string KeepReportPackage(const std::string& package, Error* err) {
  const std::string docs = paths::DocumentsDir();
  if (!paths::MakeDirs(docs, 0755)) {
    SetError(err, "cannot create " + docs, errno);
    return {};
  }
  const int in = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    SetError(err, "cannot read " + package, errno);
    return {};
  }
  // A whole copy beside the target, then given the first free name by a
  // link, which never replaces a file.
  AtomicFile copy(KeptReportPath(package), FileMode::kKeepOrUmask, err);
  char buf[65536];
  ssize_t n = 0;
  bool ok = copy.IsOpen();
  while (ok && (n = ::read(in, buf, sizeof buf)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = SetError(err, "cannot read " + package, errno);
    } else {
      ok = copy.Write(buf, static_cast<size_t>(n), err);
    }
  }
  ::close(in);
  if (ok && ::fsync(copy.Fd()) != 0) ok = SetError(err, "cannot write " + copy.Path(), errno);
  if (!ok) return {};
  for (int i = 1; i <= kMaxKeptNames; ++i) {
    const std::string to = KeptName(package, i);
    if (Taken(to)) continue;
    // A folder that has no hard links takes a rename that refuses to replace.
    int r = ::link(copy.Path().c_str(), to.c_str());
    if (r != 0 && errno != EEXIST) r = ::renameat2(AT_FDCWD, copy.Path().c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (r == 0) {
      copy.Discard();
      (void)SyncDir(docs);  // the copy itself is on disk; the name follows with the folder's next flush at worst
      return to;
    }
    if (errno != EEXIST) {
      SetError(err, "cannot create " + to, errno);
      return {};
    }
  }
  SetError(err, "cannot create " + KeptName(package, 1), EEXIST);
  return {};
}

bool ResolveAddress(const std::string& address) {
  const size_t at = address.find('@');
  if (at == std::string::npos || at == 0 || at + 1 >= address.size()) return false;
  if (address.find('@', at + 1) != std::string::npos) return false;
  for (unsigned char c : address)
    if (c <= ' ' || c == 0x7f || c == '<' || c == '>' || c == ',' || c == '"') return false;
  return true;
}

int Send(const Message& msg, bool showFirst, std::string* kept) {
  if (kept) kept->clear();
  const std::string drop = DropFolder();
  if (!drop.empty()) return Drop(drop, msg, showFirst, kept);
  std::string prog;
  if (!MailProgramInstalled(&prog)) return kFailure;
  // An address that begins with '-' would be read as an option.
  if (!msg.to.empty() && msg.to[0] == '-') return kUnknownRecipient;
  std::vector<Attachment> attachments = msg.attachments;
  std::string folder;
  if (const int code = KeepAttachments(attachments, &folder); code != kSuccess) return code;
  std::vector<std::string> argv{prog, "--utf8", "--subject", msg.subject, "--body", msg.body};
  for (const Attachment& a : attachments) {
    argv.push_back("--attach");
    argv.push_back(a.path);
  }
  if (!msg.to.empty()) argv.push_back(msg.to);
  int code = kFailure;
  const pid_t pid = qx::process::Start(argv);
  const auto rc = pid < 0 ? std::nullopt : qx::process::Wait(pid, -1);
  if (rc) {
    switch (*rc) {
      case 0: code = kSuccess; break;
      case 2: code = kAttachmentNotFound; break;
      case 5: code = kAttachmentOpenFailure; break;  // no permission to read a file
      default: code = kFailure; break;
    }
  }
  // Copies of a mail that did not go would only be clutter.
  if (code != kSuccess) RemoveKept(folder);
  else if (kept) *kept = folder;
  return code;
}

}  // namespace qx::mail
