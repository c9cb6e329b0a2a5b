#pragma once
// Handing a mail to the desktop's mail program: subject, text, one
// recipient, an optional sender and file attachments. The program is
// xdg-email; with QX_MAIL_DROP set the mail is written instead as an
// RFC 5322 file with MIME attachments into that folder (tests, headless
// machines). Results use the Simple MAPI codes the callers report.
#include <string>
#include <vector>

#include "platform/common/error.h"

namespace qx::mail {

enum Result : int {
  kSuccess = 0,
  kUserAbort = 1,
  kFailure = 2,
  kDiskFull = 4,
  kAttachmentNotFound = 11,
  kAttachmentOpenFailure = 12,
  kUnknownRecipient = 14,
};

struct Attachment {
  std::string path;  // full path of the file
  std::string name;  // file name shown in the mail
};

struct Message {
  std::string to;    // empty: no recipient, the user adds one
  std::string from;  // empty: the mail program's own sender
  std::string subject;
  std::string body;
  std::vector<Attachment> attachments;
};

// The text of a mail result code: the cause of the failure.
std::string ResultText(int code);

// The drop folder ($QX_MAIL_DROP), "" when mails go to the mail program.
std::string DropFolder();

// The desktop's handler of mailto: links, as xdg-mime names it.
struct MailtoHandler {
  std::string desktopId;  // "thunderbird.desktop"; "" when none is set
  std::string entry;      // the entry's file, "" when none was found
  bool mailProgram = false;
};
// A handler is a mail program when its entry is found and its Categories
// name Email and not WebBrowser: xdg-email hands a mail to whatever takes
// mailto:, and a web browser would take it and drop its attachments.
MailtoHandler FindMailtoHandler();
// True when a mail can be handed on: a drop folder is set, or xdg-email is
// on PATH and a mail program takes mailto:. `program` receives xdg-email's
// path ("" for the drop folder); `err`, when none can, the reason for the user.
[[nodiscard]] bool MailProgramInstalled(std::string* program = nullptr, Error* err = nullptr);
// The reason MailProgramInstalled gives when no mail program is set up.
inline constexpr const char* kNoMailProgram = "No mail program is set up to send e-mail.";
// True when the text can stand as an address: local part, "@", domain,
// printable, no blank, no line break.
[[nodiscard]] bool ResolveAddress(const std::string& address);
// Hands the message on. With `showFirst` the mail program shows the
// message before it goes (the drop file records the request). The mail
// program gets copies of the attachments in a folder of their own among
// the user's documents ("Quellix Report <date> <time>"), which outlive us
// for it to read when the user sends. `kept` receives the drop file's
// path, or that folder ("" without attachments).
[[nodiscard]] int Send(const Message& msg, bool showFirst, std::string* kept = nullptr);

// Offers to keep a report package that could not be sent: a save dialog
// (titled `title`, starting in the documents folder with the package's
// name) and a copy of the package where the user answered. The saved
// file's path, or "" when the user cancelled or the copy failed (then
// `err` says why).
[[nodiscard]] std::string SaveReportPackage(const std::string& package, const std::string& title,
                                            Error* err = nullptr);

// Where a report package that was not sent is kept without asking: the
// name SaveReportPackage proposes, in the documents folder, with " (2)",
// " (3)"... added when that name is taken.
std::string KeptReportPath(const std::string& package);
// Copies the package to KeptReportPath (or the next free name, should that
// be taken meanwhile), never over an existing file. The kept file's path,
// or "" when the copy failed (then `err` says why).
[[nodiscard]] std::string KeepReportPackage(const std::string& package, Error* err = nullptr);

}  // namespace qx::mail
