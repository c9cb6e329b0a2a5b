// The report mail, its attachments and the outside reporter.
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "journixserver/hooks.h"
#include "journixserver/internal_log.h"
#include "journixserver/settings.h"
#include "journixserver/zocl.h"
#include "journixserver/zocl_log.h"
#include "platform/common/files.h"
#include "platform/common/paths.h"
#include "platform/mail/mail.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/registry/shared_names.h"
#include "platform/ui/ui.h"

namespace ZoCL {

// True for the span of a send in SimpleMAPIClientProcessing, from after the mail program check
// until that function returns.
std::atomic<bool> MapiSendActive{false};
// Result code of the last send. It is written together with the error text, under g_stateMu, by
// SetLastMapiError.
std::atomic<int32_t> LastMapiResult{0};

namespace {

// Guards the last error text and the mail program path; callers always get copies of both.
std::mutex g_stateMu;
std::string g_lastMapiErrorText;
std::string g_mapiDllPath;

// Cap on attachments per mail. Matched files beyond it are logged and left out.
constexpr size_t kMaxAttachments = 128;

// Guard object: the constructor sets MapiSendActive and the destructor clears it, so every return
// after it, early failures included, resets the flag.
struct ActiveFlag {
  ActiveFlag() { MapiSendActive = true; }
  ~ActiveFlag() { MapiSendActive = false; }
};

// The mail program's lookup and the hand-over wait on other programs: they
// run as waiting work (off the window's thread). A program ending first
// leaves them unanswered: no mail program, a failed send.
bool MailProgramFound(std::string* program, qx::Error* why) {
  // Held through a shared_ptr so the work item's writes land in live memory even if it finishes
  // after this function has returned.
  struct Answer {
    std::atomic<bool> done{false};
    bool found = false;
    std::string program;
    qx::Error why;
  };
  auto a = std::make_shared<Answer>();
  jx::RunWaitingWork([a] {
    a->found = qx::mail::MailProgramInstalled(&a->program, &a->why);
    a->done = true;
  });
  // done still false means the work did not complete, and the caller sees kNoMailProgram.
  if (!a->done) return qx::SetError(why, qx::mail::kNoMailProgram);
  if (program) *program = a->program;
  if (why) *why = a->why;
  // The out-parameters are filled only when the work completed.
  return a->found;
}

int HandMailOn(const qx::mail::Message& msg, bool show, std::string* kept) {
  struct Answer {
    std::atomic<bool> done{false};
    // Starts as kFailure so an unfinished hand-over reads as a failure.
    int code = qx::mail::kFailure;
    std::string kept;
  };
  auto a = std::make_shared<Answer>();
  // msg is captured by value, so the work item holds its own message.
  jx::RunWaitingWork([a, msg, show] {
    a->code = qx::mail::Send(msg, show, &a->kept);
    a->done = true;
  });
  if (!a->done) return qx::mail::kFailure;
  if (kept) *kept = a->kept;
  return a->code;
}

}  // namespace

// The copy is taken under the lock, so the caller never sees text half-replaced by a concurrent
// SetLastMapiError.
std::string LastMapiErrorText() {
  std::lock_guard<std::mutex> lock(g_stateMu);
  return g_lastMapiErrorText;
}

// Code and text change together under one lock, so LastMapiErrorText returns the text set with the
// last code.
void SetLastMapiError(int32_t code, const std::string& text) {
  std::lock_guard<std::mutex> lock(g_stateMu);
  LastMapiResult = code;
  g_lastMapiErrorText = text;
}

std::string MapiDllPath() {
  std::lock_guard<std::mutex> lock(g_stateMu);
  return g_mapiDllPath;
}

std::string MapiErrorText(int32_t code) { return qx::mail::ResultText(code); }

// Looks up the mail program and stores its path for MapiDllPath. When none is found it returns
// false and the stored path keeps its earlier value.
bool CheckMAPIInstalled() {
  ZOCL_INFO("Enter");
  std::string program;
  qx::Error why;
  if (!MailProgramFound(&program, &why)) {
    ZOCL_WARNING("%s", why.Message().c_str());
    ZOCL_ERROR("Exit with false: Can't open MAIL_CLIENT registry key");
    return false;
  }
  // An empty program name with success means mail goes to the drop folder, whose path is stored
  // instead.
  if (program.empty()) program = qx::mail::DropFolder();
  {
    std::lock_guard<std::mutex> lock(g_stateMu);
    // Truncated to kPathCap - 1 characters.
    g_mapiDllPath = program.substr(0, kPathCap - 1);
  }
  ZOCL_INFO("Exit with true: MAPIDll=%s", program.c_str());
  return true;
}

// Reads the installation path value under the current user's key for the product. Any failure to
// open or read gives "".
std::string GetProductInstallationPath(const std::string& product) {
  qx::reg::Key key;
  if (qx::reg::Key::Open(qx::reg::Hive::CurrentUser, "Software\\Corvane\\" + product, key) != qx::reg::Status::Ok)
    return {};
  std::string path;
  if (key.GetString(qx::reg::names::kInstallationPath, path) != qx::reg::Status::Ok) return {};
  // The value can carry NUL characters; everything from the first one on is dropped.
  auto nul = path.find('\0');
  if (nul != std::string::npos) path.resize(nul);
  // Capped at kTextCap - 1 characters.
  if (path.size() >= kTextCap) path.resize(kTextCap - 1);
  return path;
}

namespace {
// The outside reporter's program when it is registered and may be started
// now, else "" (and why, when it is registered, in the log).
std::string ReporterProgram() {
  const std::string path = GetProductInstallationPath("Zo Bug Reporter");
  if (path.empty()) return {};
  qx::Error why;
  // An empty result means the path did not pass TrustedProgram's check; the reason goes to the
  // log.
  std::string program = qx::paths::TrustedProgram(path, &why);
  if (program.empty()) JX_WARNING("The reporter %s is not started: %s", path.c_str(), why.Message().c_str());
  return program;
}
}  // namespace

// Installed here means registered and startable now, not just registered.
bool IsZoBRInstalled() { return !ReporterProgram().empty(); }

// Writes the settings to a new temporary file, then starts the reporter detached with arguments
// naming that file. Returns false when no reporter program is available or it cannot be started.
bool LaunchZoBR(const BugReportSettings& r) {
  std::string temp;
  // temp is empty on entry, so WriteSettings creates a new temporary file and puts its name in
  // temp.
  if (!WriteSettings(temp, r)) {
    JX_WARNING("The report settings could not be written to <%s>", temp.c_str());
    temp.clear();  // the reporter then starts with its defaults
  }
  const std::string program = ReporterProgram();
  if (program.empty()) return false;
  // The same arguments as the reporter's command line, as a vector.
  std::vector<std::string> argv{program, "-n"};
  // -x is passed only when the settings file was written.
  if (!temp.empty()) argv.insert(argv.end(), {"-x", temp});
  if (!r.AppName.empty()) argv.insert(argv.end(), {"-a", r.AppName});
  if (!r.AppPath.empty()) {
    std::string exe = r.AppPath;
    // AppPath gets a trailing '/' so -p names the program inside it: "/opt/app" and "app.bin" give
    // "/opt/app/app.bin".
    if (exe.back() != '/') exe += '/';
    argv.insert(argv.end(), {"-p", exe + r.AppExe});
  }
  qx::process::StartOptions opts;
  const std::string own = GetProductInstallationPath(r.AppName);
  // The working directory is the folder part of the application's own registered installation
  // path, when there is one.
  if (!own.empty()) opts.workingDir = ExtractFolder(own);
  opts.detached = true;
  const pid_t pid = qx::process::Start(argv, opts);
  // errno here is whatever Start left; its text is shown in a box with a question icon.
  if (pid < 0) {
    qx::ui::MessageBoxRequest req;
    req.text = std::strerror(errno);
    req.caption = "ZoBR Client Library - LaunchZoBR";
    req.icon = qx::ui::Icon::Question;
    req.owner = OwnerWindow.load();
    qx::ui::MessageBox(req);
    return false;
  }
  // After a successful start, the caller is blocked for one second before this returns.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  return true;
}

// Turns a libzip error code into its message through a temporary zip_error_t, which is released
// before returning.
std::string ZipErrorText(int code) {
  zip_error_t ze;
  zip_error_init_with_code(&ze, code);
  std::string text = zip_error_strerror(&ze);
  zip_error_fini(&ze);
  return text;
}

// Zips the regular files among files into name inside the private temp folder. Returns the archive
// path, or "" if the archive cannot be created or written. Missing or non-regular files are
// skipped without a log line.
std::string ZipFilesToTemp(const std::string& name, const std::vector<std::string>& files) {
  qx::Error dirErr;
  const std::string dir = qx::paths::PrivateTempDir(&dirErr);
  if (dir.empty()) {
    ZOCL_ERROR("No temporary folder for %s: %s", name.c_str(), dirErr.Message().c_str());
    return {};
  }
  const std::string path = qx::paths::Join(dir, name);
  int err = 0;
  // ZIP_TRUNCATE replaces an archive left by an earlier call with the same name.
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) {
    ZOCL_ERROR("Cannot create %s: %s", path.c_str(), ZipErrorText(err).c_str());
    return {};
  }
  // Entry names: relative to the session folder for session files, the file
  // name for others; never absolute, never twice the same.
  std::string sessions = jx::GetSessionDir();
  if (!sessions.empty() && sessions.back() != '/') sessions += '/';
  std::map<std::string, int> used;
  size_t added = 0;
  for (std::string f : files) {
    // Each name is cut to kPathCap characters before it is used.
    if (f.size() > kPathCap) f.resize(kPathCap);
    struct stat st {};
    if (::stat(f.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // With sessions "/var/s/", "/var/s/a/b.log" becomes entry "a/b.log", while "/tmp/x.log"
    // becomes "x.log".
    std::string entry = !sessions.empty() && f.rfind(sessions, 0) == 0 ? f.substr(sessions.size()) : ExtractFileName(f);
    std::string unique = entry;
    // Numbering starts at 2 and rises until a free name is found: a second "x.log" becomes "x
    // (2).log" and a third "x (3).log". A name like ".cfg" counts as having no extension and
    // becomes ".cfg (2)".
    for (int n = 2; used.count(unique); ++n) {
      const auto dot = entry.find_last_of('.');
      const auto slash = entry.find_last_of('/');
      // The dot must come after the last slash, so a dot in a folder name is not taken as an
      // extension.
      const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash) && dot > 0;
      unique = hasExt ? entry.substr(0, dot) + " (" + std::to_string(n) + ")" + entry.substr(dot)
                      : entry + " (" + std::to_string(n) + ")";
    }
    // libzip reads the file's data when the archive is closed, not here.
    zip_source_t* src = zip_source_file(z, f.c_str(), 0, -1);
    if (!src) continue;
    const zip_int64_t index = zip_file_add(z, unique.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      // After a failed add the source still belongs to this code and must be freed; after a
      // successful add the archive owns it.
      zip_source_free(src);
      continue;
    }
    // zlib's default level (libzip's own default is the slowest, 9).
    zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6);
    // Only names actually added are reserved, so a failed add does not shift the numbering of
    // later files.
    used[unique] = 1;
    ++added;
  }
  // File data is read and compressed at this point. A failure discards the archive and returns "".
  if (zip_close(z) != 0) {
    ZOCL_ERROR("Cannot write %s: %s", path.c_str(), zip_strerror(z));
    zip_discard(z);
    return {};
  }
  if (added == 0) {
    // libzip writes nothing for an empty archive; the mail still names one.
    static const unsigned char kEmptyZip[22] = {0x50, 0x4b, 0x05, 0x06};
    qx::Error writeErr;
    // Written as a scratch file, replacing whatever zip_close left at that path.
    if (!qx::ReplaceFileContents(path, kEmptyZip, sizeof kEmptyZip, qx::FileMode::kScratch, &writeErr)) {
      ZOCL_ERROR("Cannot write %s: %s", path.c_str(), writeErr.Message().c_str());
      return {};
    }
  }
  return path;
}

// Builds the attachment paths in this order: Files (zipped or resolved), then LogFiles (zipped or
// resolved), then the PC information file. Relative entries resolve against AppPath.
std::vector<std::string> BuildAttachmentList(const BugReportSettings& r, const std::string* pcInfo, bool zip) {
  std::vector<std::string> out;
  auto resolved = [&](const std::vector<std::string>& list) {
    std::vector<std::string> v;
    for (const auto& e : list) v.push_back(GetFullPathIn(r.AppPath, e));
    return v;
  };
  auto zipped = [&](const char* name, const std::vector<std::string>& list) {
    std::vector<std::string> files;
    // A resolved entry may be a wildcard pattern, which FindFiles expands to the matching regular
    // files.
    for (const auto& e : resolved(list))
      for (const auto& f : FindFiles(e)) files.push_back(f);
    return ZipFilesToTemp(name, files);
  };
  // Without zipping, entries are passed on unexpanded; SimpleMAPIClientProcessing expands the
  // patterns later.
  if (zip && !r.Files.empty()) {
    // If zipping fails, the whole group is dropped from the list, leaving only a log entry.
    std::string z = zipped("LogAttachments.zip", r.Files);
    if (!z.empty()) out.push_back(z);
  } else {
    for (const auto& e : resolved(r.Files)) out.push_back(e);
  }
  if (zip && !r.LogFiles.empty()) {
    std::string z = zipped("LogFiles.zip", r.LogFiles);
    if (!z.empty()) out.push_back(z);
  } else {
    for (const auto& e : resolved(r.LogFiles)) out.push_back(e);
  }
  if (pcInfo && !pcInfo->empty()) {
    // An empty folder makes a relative pcInfo resolve against the current directory.
    std::string full = GetFullPathIn("", *pcInfo);
    if (!full.empty()) out.push_back(full);
  }
  return out;
}

// Resolves the attachments, checks the recipient and the optional originator, then hands the
// message to the mail program. Every exit goes through finish, which records the result code and
// text and shows a box unless SilentErrors is set.
bool SimpleMAPIClientProcessing(void* owner, const std::string& defaultFolder, const std::string& recipient,
                                const std::string& subject, const std::string& body,
                                const std::vector<std::string>& attachments, const std::string* originator,
                                bool show) {
  ZOCL_INFO("Enter");
  int32_t code = 0;
  // finish reads code when it is called, so code must be set before each failing return.
  auto finish = [&](bool ok) {
    if (ok) {
      SetLastMapiError(0, "");
      if (!SilentErrors) {
        qx::ui::MessageBoxRequest req;
        req.text = "Your message is sent successfully.";
        req.caption = "Information";
        req.icon = qx::ui::Icon::Information;
        req.owner = OwnerWindow.load();
        qx::ui::MessageBox(req);
      }
    } else {
      const std::string text = MapiErrorText(code);
      SetLastMapiError(code, text);
      if (!SilentErrors) {
        qx::ui::MessageBoxRequest req;
        req.text = text;
        req.caption = "ZoBR Client Library - SendMail";
        req.owner = OwnerWindow.load();
        qx::ui::MessageBox(req);
      }
    }
    ZOCL_INFO("Exit");
    return ok;
  };
  std::string program;
  qx::Error noMail;
  if (!MailProgramFound(&program, &noMail)) {
    // No mail program: a failure, not a stale success.
    ZOCL_ERROR("MAPI Logon failed, res=%ld", 2L);
    ZOCL_ERROR("%s", noMail.Message().c_str());
    code = qx::mail::kFailure;
    return finish(false);
  }
  ZOCL_INFO("MAPIDll (%s) functions are registered",
            program.empty() ? qx::mail::DropFolder().c_str() : program.c_str());
  ActiveFlag active;

  qx::mail::Message msg;
  for (const auto& entry : attachments) {
    // Each entry is cut to kTextCap characters; an entry without a folder part is taken as
    // relative to defaultFolder.
    std::string e = entry.substr(0, kTextCap);
    if (ExtractFolder(e).empty()) e = GetFullPathIn(defaultFolder, e);
    // Patterns are expanded here. An entry that matches no regular file adds nothing and is not
    // reported.
    for (const auto& f : FindFiles(e)) {
      if (msg.attachments.size() >= kMaxAttachments) {
        ZOCL_WARNING("Attachment <%s> left out: %zu attachments at most", f.c_str(),
                     kMaxAttachments);
        // continue rather than break, so each extra file gets its own log line.
        continue;
      }
      msg.attachments.push_back({f, ExtractFileName(f)});
    }
  }
  // A recipient that does not resolve is reported as kUnknownRecipient, and nothing is sent.
  if (!qx::mail::ResolveAddress(recipient)) {
    code = qx::mail::kUnknownRecipient;
    ZOCL_ERROR("MAPI ResolveName failed, res=%ld", static_cast<long>(code));
    return finish(false);
  }
  ZOCL_INFO("MAPI ResolveName succeeded, res=0, Address=%s, Name=%s",
            recipient.c_str(), recipient.c_str());
  msg.to = recipient;
  // A null originator leaves msg.from as constructed.
  if (originator) {
    if (!qx::mail::ResolveAddress(*originator)) {
      code = qx::mail::kUnknownRecipient;
      ZOCL_ERROR("MAPI originator ResolveName failed, res=%ld",
                 static_cast<long>(code));
      return finish(false);
    }
    ZOCL_INFO("MAPI ResolveName for originator succeeded, res=0, OrigAddress=%s, Name=%s",
              originator->c_str(), originator->c_str());
    msg.from = *originator;
  }
  msg.subject = subject;
  msg.body = body;
  std::string kept;
  // Zero means sent. Any other code, including kFailure from an unfinished hand-over, goes to
  // finish(false).
  code = HandMailOn(msg, show, &kept);
  if (code != 0) {
    ZOCL_ERROR("MAPI SendMail failed, res=%ld", static_cast<long>(code));
    return finish(false);
  }
  ZOCL_INFO("MAPI SendMail succeeded, res=0");
  // kept names the place where the mail program kept the attachments, when it reports one.
  if (!kept.empty()) ZOCL_INFO("The attachments are kept in <%s>", kept.c_str());
  return finish(true);
}

// Fills an empty recipient, subject or body in the caller's own strings, so the caller sees the
// defaults afterwards, then sends.
bool SendMail(void* owner, const std::string& defaultFolder, std::string& recipient, std::string& subject,
              std::string& body, const std::vector<std::string>& attachments, const std::string* originator,
              bool show) {
  // OwnerWindow is shared, so every later message box uses the owner from the most recent call.
  OwnerWindow = owner;
  if (show) ZOCL_INFO("Enter -- show before send");
  else ZOCL_INFO("Enter -- don't show before send");
  if (recipient.empty()) recipient = kSupportAddress;
  if (subject.empty()) subject = "Empty Subject...";
  if (body.empty()) body = "Empty Message Body...";
  (void)CheckMAPIInstalled();  // logs its failure; MapiDllPath then keeps its earlier value
  const bool ok =
      SimpleMAPIClientProcessing(owner, defaultFolder, recipient, subject, body, attachments, originator, show);
  ZOCL_INFO("Exit");
  return ok;
}

// Writes the PC information to a temporary XML file unless kNoPCInfo is set, then either starts
// the reporter or mails the attachments directly.
bool SendBugReport(void* owner, BugReportSettings& r, uint32_t flags) {
  OwnerWindow = owner;
  const std::string originator = r.Originator;
  std::string pcInfo;
  if (!(flags & kNoPCInfo)) {
    qx::Error dirErr;
    const std::string dir = qx::paths::PrivateTempDir(&dirErr);
    if (!dir.empty()) {
      // If GenerateMachineXML fails, pcInfo is cleared so no PC information is attached.
      pcInfo = qx::paths::Join(dir, "Information about this PC.xml");
      if (!GenerateMachineXML(pcInfo, qx::paths::Join(r.AppPath, r.AppExe), r.AppName)) pcInfo.clear();
    } else {
      ZOCL_WARNING("No temporary folder for the PC information: %s", dirErr.Message().c_str());
    }
  }
  // kSendToReporter takes precedence over the mail flags.
  if (flags & kSendToReporter) return LaunchZoBR(r);
  const std::vector<std::string> list = BuildAttachmentList(r, pcInfo.empty() ? nullptr : &pcInfo,
                                                            (flags & kZipAttachments) != 0);
  // SendMail may fill r.EMailAddress, r.Subject and r.Body with its defaults.
  return SendMail(owner, r.AppPath, r.EMailAddress, r.Subject, r.Body, list,
                  originator.empty() ? nullptr : &originator, (flags & kShowBeforeSend) != 0);
}

}  // namespace ZoCL

namespace jx {

// Reads the program's bug-report settings, appends the given paths as log files, chooses the flags
// and sends. A failure shows an error box and is logged.
bool SendReport(const std::string& programPath, const std::vector<std::string>& paths, bool direct, int mode,
                void* owner) {
  JX_INFO("Enter");
  ZoCL::BugReportSettings r;
  (void)ZoCL::ReadSettings(programPath, r);  // without a configuration the defaults go
  for (const auto& p : paths) r.LogFiles.push_back(p);
  // When direct is set, the report goes to the reporter if it is installed. Otherwise flags start
  // at 0, which means a mail with PC information and no preview. When direct is not set, mode
  // supplies the flag bits.
  uint32_t flags = direct ? (ZoCL::IsZoBRInstalled() ? uint32_t{ZoCL::kSendToReporter} : 0u) : static_cast<uint32_t>(mode);
  // The zip setting is added on top of either choice.
  if (Settings().zipLogSessionFiles) flags |= ZoCL::kZipAttachments;
  const bool ok = ZoCL::SendBugReport(owner, r, flags);
  // FreeSettings also drops the shared loaded configuration.
  ZoCL::FreeSettings(r);
  if (!ok) {
    qx::ui::MessageBoxRequest req;
    req.text = "Error occured during sending a report";
    req.caption = "Send Report";
    req.icon = qx::ui::Icon::Error;
    req.owner = owner;
    qx::ui::MessageBox(req);
    JX_ERROR("Error occured during sending a report");
  }
  JX_INFO("Exit");
  return ok;
}

}  // namespace jx
