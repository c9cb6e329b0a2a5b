// Report packages, the mail hand-over and the small helpers of the
// send-report window.
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diagnostics/log.h"
#include "engine/format/qxrfile.h"
#include "platform/common/files.h"
#include "platform/common/paths.h"
#include "platform/mail/mail.h"
#include "platform/ui/ui.h"
#include "recorder/report/report.h"

namespace qx::recorder {
namespace {

constexpr const char* kPackageFolderPrefix = "report-";

// Returns everything before the last "/", or an empty string when there is none. For "/a" it also
// gives an empty string.
std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Adds a file under its name alone, deflated at zlib's default level
// (libzip's own default is the slowest, best one).
[[nodiscard]] bool AddMember(zip_t* za, const std::string& file, const std::string& name) {
  // Start 0 and length -1 take the whole file. libzip reads file sources only when the archive is
  // closed, so the source file must still exist at zip_close.
  zip_source_t* src = zip_source_file(za, file.c_str(), 0, -1);
  if (!src) return false;
  const zip_int64_t index = zip_file_add(za, name.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_GUESS);
  // Only a successful zip_file_add takes over the source, so on failure it is freed here.
  if (index < 0) {
    zip_source_free(src);
    return false;
  }
  return zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6) == 0;
}

}  // namespace

// Returns the whole path when it has no "/", and an empty string when the path ends in "/".
std::string FileNameOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string MakeReportPackage(const std::string& movieFile) {
  LogInfo("%s %s", QX_FUNC, movieFile.c_str());
  Error tempErr;
  const std::string temp = paths::PrivateTempDir(&tempErr);
  if (temp.empty()) {
    LogError("%s Exit, no temporary folder (%s): the movie goes without a package", QX_FUNC, tempErr.Message().c_str());
    return movieFile;
  }
  // A folder of its own: the package carries the movie's name, and two
  // movies of one name from different folders must not meet.
  std::string folder = paths::Join(temp, std::string(kPackageFolderPrefix) + "XXXXXX");
  // mkdtemp replaces the "XXXXXX" in place, which is why it is given the string's own writable
  // buffer.
  if (!::mkdtemp(folder.data())) {
    LogError("%s Exit, cannot create a folder in %s: %s", QX_FUNC, temp.c_str(), std::strerror(errno));
    return movieFile;
  }
  const std::string xml = paths::Join(folder, kPCInfoFileName);
  if (!GenerateMachineXML(xml)) {
    ::unlink(xml.c_str());
    ::rmdir(folder.c_str());
    LogError("%s Exit, no PC information: the movie goes without a package", QX_FUNC);
    return movieFile;
  }
  const std::string movieName = FileNameOf(movieFile);
  // Drops the last four characters, so "talk.qxr" becomes "talk.qxz". A name of four characters or
  // fewer is kept whole, so "a.qx" becomes "a.qx.qxz".
  const std::string stem = movieName.size() > 4 ? movieName.substr(0, movieName.size() - 4) : movieName;
  const std::string package = paths::Join(folder, stem + ".qxz");
  const std::string xsl = paths::Join(paths::ProgramDir(), "review.xsl");

  int err = 0;
  zip_t* za = zip_open(package.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  bool ok = za != nullptr;
  // The && stops at the first failure, so the PC information is not added when the movie could not
  // be.
  if (ok) ok = AddMember(za, movieFile, movieName) && AddMember(za, xml, kPCInfoFileName);
  if (ok && FileExists(xsl)) ok = AddMember(za, xsl, "review.xsl");
  // A successful zip_close writes and frees the archive. When it fails, za stays open and is
  // discarded below.
  if (ok && zip_close(za) != 0) {
    LogError("%s cannot close %s: %s", QX_FUNC, package.c_str(), zip_strerror(za));
    ok = false;
  }
  if (!ok) {
    // A package without its movie, or one left half-written, is no report.
    if (za) zip_discard(za);
    ::unlink(package.c_str());
    ::unlink(xml.c_str());
    ::rmdir(folder.c_str());
    LogError("%s Exit, the package could not be made: the movie goes without one", QX_FUNC);
    return movieFile;
  }
  ::unlink(xml.c_str());
  LogInfo("%s Exit, %s", QX_FUNC, package.c_str());
  return package;
}

// Three checks must all hold: the package's folder sits directly in the private temporary folder,
// its name starts with "report-", and the file ends in ".qxz". rmdir removes that folder only if
// nothing else is left in it.
void DeleteReportPackage(const std::string& packageFile) {
  const std::string folder = FolderOf(packageFile);
  const std::string temp = paths::PrivateTempDir();
  // Only what MakeReportPackage made: a ".qxz" in one of its folders.
  if (temp.empty() || FolderOf(folder) != temp ||
      FileNameOf(folder).rfind(kPackageFolderPrefix, 0) != 0 || paths::Extension(packageFile) != ".qxz")
    return;
  ::unlink(packageFile.c_str());
  ::rmdir(folder.c_str());
}

int64_t GetMovieLength(const std::string& movieFile) {
  if (!engine::IsGzipFile(movieFile)) return 0;
  engine::QXRTail tail;
  (void)engine::ReadQXRTail(movieFile, tail);  // the length needs "MDZO" only
  if (!tail.HasMDZO()) return 0;
  const uint64_t ms = tail.MovieLength();
  // Lengths beyond INT64_MAX are clamped rather than wrapped to a negative value.
  return ms > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(ms);
}

// Hundredths are truncated, not rounded. For 3723045 ms: h=1, rest 123045, m=2, rest 3045, s=3,
// c=4, which gives "1h 02m 03.04s". Hours and minutes are left out while they are zero.
std::string FormatMovieLength(int64_t ms) {
  if (ms < 0) ms = 0;
  const int64_t h = ms / 3600000;
  int64_t rest = ms % 3600000;
  const int m = static_cast<int>(rest / 60000);
  rest %= 60000;
  const int s = static_cast<int>(rest / 1000);
  const int c = static_cast<int>(rest % 1000 / 10);
  std::string out;
  char buf[32];
  if (h > 0) out += std::to_string(h) + "h ";
  if (h > 0 || m > 0) {
    std::snprintf(buf, sizeof buf, "%02dm ", m);
    out += buf;
  }
  std::snprintf(buf, sizeof buf, "%02d.%02ds", s, c);
  return out + buf;
}

// "/" alone, and the current directory, succeed at once. Otherwise each prefix ending at a "/"
// after the first character is made in turn, so "/data/rep" becomes "/data/rep/" and creates
// "/data" and then "/data/rep". An existing directory is accepted; an existing non-directory
// fails.
bool MakeFolders(std::string& path) {
  if (path.empty() || path.back() != '/') path += '/';
  if (path.size() == 1) return true;
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) && (path == std::string(cwd) + "/" || path == cwd)) return true;
  for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
    if (path[pos - 1] == '/') continue;  // "//"
    const std::string dir = path.substr(0, pos);
    if (::mkdir(dir.c_str(), 0777) == 0) continue;
    struct stat st {};
    if (errno == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    LogError("%s cannot create %s: %s", QX_FUNC, dir.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

// When the dialog is cancelled, `path` keeps its proposed value.
bool SelectFolder(void* owner, const std::string& title, std::string& path) {
  ui::FileDialogRequest r;
  r.folder = true;
  r.title = title;
  r.initialDir = path;
  r.owner = owner;
  auto res = ui::FileDialog(r);
  if (!res) return false;
  path = res->fileName;
  return true;
}

bool CheckMAPIInstalled() {
  std::string program;
  if (!mail::MailProgramInstalled(&program)) {
    LogInfo("%s Exit with false, no mail program takes mailto: (or no xdg-email)", QX_FUNC);
    return false;
  }
  // An empty program name means mail goes to the drop folder, so that folder is logged instead.
  LogInfo("%s Exit with true (%s)", QX_FUNC, program.empty() ? mail::DropFolder().c_str() : program.c_str());
  return true;
}

bool SendFilesViaMAPI(void* owner, const std::vector<std::string>* files, const std::string& address,
                      const std::string& subject, const std::string& noteText, bool& sent, Error* err) {
  // Cleared first so that every failure path leaves `sent` false.
  sent = false;
  if (!CheckMAPIInstalled()) {
    LogError("%s Exit with false, failed CheckMAPIInstalled()", QX_FUNC);
    return SetError(err, mail::kNoMailProgram);
  }
  mail::Message msg;
  msg.to = address;
  msg.subject = subject;
  msg.body = noteText;
  if (files)
    for (const std::string& f : *files) msg.attachments.push_back({f, FileNameOf(f)});
  // The mail program shows the message; once it runs the mail counts as
  // sent (it cannot tell us more).
  std::string kept;
  const int code = mail::Send(msg, true, &kept);
  // A user abort still counts as success, with `sent` false; any other code is a failure.
  if (code == mail::kSuccess || code == mail::kUserAbort) {
    sent = code == mail::kSuccess;
    if (!kept.empty()) LogInfo("%s the attachments are kept in %s", QX_FUNC, kept.c_str());
    LogInfo("%s Exit with true, sent=%d", QX_FUNC, sent ? 1 : 0);
    return true;
  }
  LogError("%s Exit with false, %s", QX_FUNC, mail::ResultText(code).c_str());
  return SetError(err, mail::ResultText(code));
}

}  // namespace qx::recorder
