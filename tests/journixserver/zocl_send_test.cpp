// The report mail and the outside reporter. Mails land in the drop folder
// and are read back with Python's email package; zips are checked by unzip.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "journixserver/hooks.h"
#include "journixserver/internal_log.h"
#include "journixserver/settings.h"
#include "journixserver/zocl.h"
#include "platform/registry/registry.h"
#include "tests/support/mail_program.h"
#include "tests/support/message_capture.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

using qx::test::MessageCapture;
using qx::test::ReadFile;
using qx::test::RunCapture;
using qx::test::TestPath;
using qx::test::WriteFile;

namespace {

// Prints the headers that matter and saves every attachment under `out`.
const char* kReader = R"(import email, email.policy, os, sys
m = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.default)
print('To:', m['To'])
print('From:', m['From'] or '')
print('Subject:', m['Subject'])
print('Show:', m['X-Show-Before-Send'])
print('Body:', m.get_body(('plain',)).get_content().replace('\r\n', '|').replace('\n', '|'))
for part in m.iter_attachments():
    name = part.get_filename()
    data = part.get_content()
    open(os.path.join(sys.argv[2], name), 'wb').write(data)
    print('Attachment:', name)
)";

// One parsed mail: the header lines printed by the reader script, keyed by name, plus the
// attachment names in the order they appear in the mail.
struct Mail {
  std::map<std::string, std::string> headers;
  std::vector<std::string> attachments;
  std::string dir;  // where the attachments were saved
};

std::vector<std::string> DroppedMails() {
  std::vector<std::string> out;
  // QX_MAIL_DROP names the folder that mails are dropped into; sorting makes the listing order
  // repeatable.
  for (const auto& e : std::filesystem::directory_iterator(getenv("QX_MAIL_DROP"))) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

Mail ReadMail(const std::string& file) {
  // The counter gives each call its own folder, so one mail's attachments never overwrite
  // another's.
  static int n = 0;
  Mail m;
  m.dir = TestPath("mail" + std::to_string(++n));
  std::filesystem::create_directories(m.dir);
  const std::string script = TestPath("reader.py");
  WriteFile(script, kReader);
  std::string out;
  EXPECT_EQ(RunCapture("python3 '" + script + "' '" + file + "' '" + m.dir + "'", &out), 0) << out;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    auto colon = line.find(": ");
    if (colon == std::string::npos) continue;
    const std::string k = line.substr(0, colon), v = line.substr(colon + 2);
    // Attachment lines may repeat and are all collected; any other key keeps its last value.
    if (k == "Attachment") m.attachments.push_back(v);
    else m.headers[k] = v;
  }
  return m;
}

class ReportMail : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = TestPath("apps");
    std::filesystem::create_directories(app_);
    // The session folder path ends in a separator, because names are appended to it directly.
    sessions_ = jx::GetSessionDir();
    std::filesystem::create_directories(sessions_ + "Tool");
    ASSERT_TRUE(WriteFile(sessions_ + "Tool/Session.txt", "session one\r\n"));
    // A 100000-byte log gives the zip a sizeable entry, and its round trip is compared byte for
    // byte.
    ASSERT_TRUE(WriteFile(sessions_ + "Tool/Session_T2.txt", std::string(100000, 'x')));
    ASSERT_TRUE(WriteFile(app_ + "/setup.log", "setup log"));
    ASSERT_TRUE(WriteFile(app_ + "/ZoBR-Tool.xml",
                          "<BugReportInfo AppName=\"Tool\"><EMailAddress>help@example.com</EMailAddress>"
                          "<Subject>Problem with Tool</Subject><Body>Line 1\nLine 2</Body>"
                          "<Files><File Name=\"setup.log\"/></Files></BugReportInfo>"));
  }
  void TearDown() override {
    // SilentErrors is static, so it is reset here for the tests that expect boxes.
    ZoCL::SilentErrors = false;
  }
  ZoCL::BugReportSettings Read() {
    ZoCL::BugReportSettings r;
    EXPECT_TRUE(ZoCL::ReadSettings(app_ + "/Tool", r));
    return r;
  }
  std::string app_, sessions_;
};

TEST_F(ReportMail, ZippedLogFilesAndPCInformation) {
  ZoCL::BugReportSettings r = Read();
  // Clearing Files leaves only the log files, so the zipped mail carries LogFiles.zip and the PC
  // information.
  r.Files.clear();
  r.LogFiles = {sessions_ + "Tool/Session.txt", sessions_ + "Tool/Session_T2.txt"};
  MessageCapture boxes;
  ASSERT_TRUE(ZoCL::SendBugReport(nullptr, r, ZoCL::kZipAttachments));
  // A successful send leaves result 0, no error text and the send-active flag cleared.
  EXPECT_EQ(ZoCL::LastMapiResult.load(), 0);
  EXPECT_EQ(ZoCL::LastMapiErrorText(), "");
  EXPECT_FALSE(ZoCL::MapiSendActive.load());
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].text, "Your message is sent successfully.");
  EXPECT_EQ(boxes.Boxes()[0].caption, "Information");
  const auto mails = DroppedMails();
  ASSERT_EQ(mails.size(), 1u);
  Mail m = ReadMail(mails[0]);
  EXPECT_EQ(m.headers["To"], "help@example.com");
  EXPECT_EQ(m.headers["Subject"], "Problem with Tool");
  EXPECT_EQ(m.headers["Body"], "Line 1|Line 2");
  EXPECT_EQ(m.attachments, (std::vector<std::string>{"LogFiles.zip", "Information about this PC.xml"}));
  std::string out;
  EXPECT_EQ(RunCapture("unzip -t '" + m.dir + "/LogFiles.zip'", &out), 0) << out;
  EXPECT_EQ(RunCapture("unzip -Z1 '" + m.dir + "/LogFiles.zip'", &out), 0) << out;
  // Entries keep their path below the session folder, such as Tool/Session.txt, not the full path.
  EXPECT_EQ(out, "Tool/Session.txt\nTool/Session_T2.txt\n");
  EXPECT_EQ(RunCapture("cd '" + m.dir + "' && unzip -q LogFiles.zip", &out), 0) << out;
  EXPECT_EQ(ReadFile(m.dir + "/Tool/Session_T2.txt"), ReadFile(sessions_ + "Tool/Session_T2.txt"));
  EXPECT_EQ(RunCapture("xmllint --noout '" + m.dir + "/Information about this PC.xml'", &out), 0) << out;
  ZoCL::FreeSettings(r);
}

TEST_F(ReportMail, FlagsChooseTheAttachments) {
  struct Case {
    uint32_t flags;
    std::vector<std::string> attachments;
    const char* show;
  };
  // The flags alone pick the attachments. 0 attaches the configured file and the log file as they
  // are, and kZipAttachments packs them into LogAttachments.zip and LogFiles.zip. kNoPCInfo drops
  // the PC XML, and kShowBeforeSend turns the Show header to yes.
  const Case cases[] = {
      {0, {"setup.log", "Session.txt", "Information about this PC.xml"}, "no"},
      {ZoCL::kZipAttachments, {"LogAttachments.zip", "LogFiles.zip", "Information about this PC.xml"}, "no"},
      {ZoCL::kNoPCInfo, {"setup.log", "Session.txt"}, "no"},
      {ZoCL::kNoPCInfo | ZoCL::kZipAttachments | ZoCL::kShowBeforeSend, {"LogAttachments.zip", "LogFiles.zip"}, "yes"},
  };
  ZoCL::SilentErrors = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    // The drop folder is emptied each round, so exactly one new mail is read.
    for (const auto& f : DroppedMails()) std::filesystem::remove(f);
    ZoCL::BugReportSettings r = Read();
    r.LogFiles = {sessions_ + "Tool/Session.txt"};
    ASSERT_TRUE(ZoCL::SendBugReport(nullptr, r, c.flags));
    const auto mails = DroppedMails();
    ASSERT_EQ(mails.size(), 1u);
    Mail m = ReadMail(mails[0]);
    EXPECT_EQ(m.attachments, c.attachments);
    EXPECT_EQ(m.headers["Show"], c.show);
    for (const auto& a : m.attachments)
      if (a == "setup.log") { EXPECT_EQ(ReadFile(m.dir + "/" + a), "setup log"); }
    ZoCL::FreeSettings(r);
  }
}

TEST_F(ReportMail, EmptyFieldsGetTheirDefaultsAndKeepThem) {
  ZoCL::SilentErrors = true;
  // Other has no configuration file, so the fields start empty; the result of ReadSettings is
  // ignored.
  ZoCL::BugReportSettings r;
  (void)ZoCL::ReadSettings(app_ + "/Other", r);  // no configuration: the defaults
  r.Originator = "me@example.org";
  ASSERT_TRUE(ZoCL::SendBugReport(nullptr, r, ZoCL::kNoPCInfo));
  // SendBugReport writes the defaults back into the settings it was given, not only into the mail.
  EXPECT_EQ(r.Subject, "Empty Subject...");
  EXPECT_EQ(r.Body, "Empty Message Body...");
  EXPECT_EQ(r.EMailAddress, ZoCL::kSupportAddress);
  Mail m = ReadMail(DroppedMails().at(0));
  EXPECT_EQ(m.headers["Subject"], "Empty Subject...");
  EXPECT_EQ(m.headers["Body"], "Empty Message Body...");
  EXPECT_EQ(m.headers["To"], ZoCL::kSupportAddress);
  EXPECT_EQ(m.headers["From"], "me@example.org");
  EXPECT_TRUE(m.attachments.empty());
}

TEST_F(ReportMail, FailuresSetTheResultAndShowTheirText) {
  struct Case {
    const char* what;
    std::string to, originator;
    bool noMailProgram;
    int32_t code;
    const char* text;
  };
  // With no mail program at all the code is 2. A recipient that is not an address, or an
  // originator holding a line break, gives 14, and nothing is dropped.
  const Case cases[] = {
      {"no mail program", "a@b.c", "", true, 2, "One or more unspecified errors occurred."},
      {"bad recipient", "not an address", "", false, 14, "A recipient did not appear in the address list."},
      {"bad originator", "a@b.c", "me\r\nBcc: x@y.z", false, 14,
       "A recipient did not appear in the address list."},
  };
  const std::string drop = getenv("QX_MAIL_DROP"), path = getenv("PATH");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the stored result, so each case shows only its own code.
    ZoCL::SetLastMapiError(0, "");
    if (c.noMailProgram) {
      unsetenv("QX_MAIL_DROP");
      setenv("PATH", TestPath("emptybin").c_str(), 1);
    }
    MessageCapture boxes;
    ZoCL::BugReportSettings r = Read();
    r.EMailAddress = c.to;
    r.Originator = c.originator;
    EXPECT_FALSE(ZoCL::SendBugReport(nullptr, r, ZoCL::kNoPCInfo));
    // The environment is restored before any ASSERT, so a failing case cannot leave later tests
    // without a mail program.
    setenv("QX_MAIL_DROP", drop.c_str(), 1);
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(ZoCL::LastMapiResult.load(), c.code);
    EXPECT_EQ(ZoCL::LastMapiErrorText(), c.text);
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, c.text);
    EXPECT_EQ(boxes.Boxes()[0].caption, "ZoBR Client Library - SendMail");
    EXPECT_TRUE(DroppedMails().empty());
    ZoCL::FreeSettings(r);
  }
  // Known codes have their own text, and any other code falls back to the unknown-error text.
  EXPECT_EQ(ZoCL::MapiErrorText(8), "There were too many MAPI sessions.");
  EXPECT_EQ(ZoCL::MapiErrorText(7), "Unknown mail error.");
}

TEST_F(ReportMail, HandsTheMailToXdgEmail) {
  // A stand-in xdg-email that records its arguments, one per line.
  const std::string bin = TestPath("bin");
  std::filesystem::create_directories(bin);
  const std::string args = TestPath("xdg-args");
  // The script writes each argument on its own line and exits with XDG_FAKE_RC, or 0 when that is
  // unset.
  ASSERT_TRUE(WriteFile(bin + "/xdg-email", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + args +
                                                "'\nexit ${XDG_FAKE_RC:-0}\n"));
  chmod((bin + "/xdg-email").c_str(), 0755);
  const std::string drop = getenv("QX_MAIL_DROP"), path = getenv("PATH");
  unsetenv("QX_MAIL_DROP");
  // With bin first in PATH and the drop folder unset, this script is the xdg-email that
  // MapiDllPath reports.
  setenv("PATH", (bin + ":" + path).c_str(), 1);
  // Only with a mail program taking mailto: (not a browser).
  qx::test::SetMailtoHandler("Network;WebBrowser;");
  EXPECT_FALSE(ZoCL::CheckMAPIInstalled());
  qx::test::SetMailtoHandler("Network;Email;");
  EXPECT_TRUE(ZoCL::CheckMAPIInstalled());
  EXPECT_EQ(ZoCL::MapiDllPath(), bin + "/xdg-email");
  ZoCL::SilentErrors = true;
  ZoCL::BugReportSettings r = Read();
  const bool ok = ZoCL::SendBugReport(nullptr, r, ZoCL::kNoPCInfo);
  const std::string sentArgs = ReadFile(args);
  // A nonzero exit from xdg-email makes the send fail with code 2.
  setenv("XDG_FAKE_RC", "3", 1);
  const bool failed = ZoCL::SendBugReport(nullptr, r, ZoCL::kNoPCInfo);
  const int32_t code = ZoCL::LastMapiResult;
  unsetenv("XDG_FAKE_RC");
  unsetenv("XDG_DATA_DIRS");
  setenv("QX_MAIL_DROP", drop.c_str(), 1);
  setenv("PATH", path.c_str(), 1);
  EXPECT_TRUE(ok);
  EXPECT_FALSE(failed);
  EXPECT_EQ(code, 2);
  // The mail program reads a copy that outlives the server; the mail that
  // failed left none.
  std::vector<std::string> kept;
  // Only the successful send leaves a copy folder under ~/Documents with the checked prefix, and
  // that folder holds the attached files.
  for (const auto& e : std::filesystem::directory_iterator(std::string(getenv("HOME")) + "/Documents"))
    kept.push_back(e.path().string());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].rfind(std::string(getenv("HOME")) + "/Documents/Quellix Report ", 0), 0u) << kept[0];
  // The arguments go as --utf8, --subject, --body, one --attach per file pointing into the kept
  // copy, and the recipient last. The body's line break survives inside a single argument.
  EXPECT_EQ(sentArgs, "--utf8\n--subject\nProblem with Tool\n--body\nLine 1\nLine 2\n--attach\n" + kept[0] +
                          "/setup.log\nhelp@example.com\n");
  EXPECT_EQ(ReadFile(kept[0] + "/setup.log"), ReadFile(app_ + "/setup.log"));
  ZoCL::FreeSettings(r);
}

bool WaitForFile(const std::string& path) {
  return qx::test::WaitUntil([&] { return !ReadFile(path).empty(); });
}

TEST_F(ReportMail, OutsideReporterGetsItsArguments) {
  // With no Installation Path registered, the reporter counts as missing and LaunchZoBR fails
  // without showing a box.
  EXPECT_FALSE(ZoCL::IsZoBRInstalled());
  ZoCL::BugReportSettings r = Read();
  EXPECT_FALSE(ZoCL::LaunchZoBR(r));  // not registered: no message either
  const std::string dir = TestPath("Zo Reporter");
  std::filesystem::create_directories(dir);
  const std::string args = TestPath("reporter-args");
  // The script writes its working folder and then its arguments to a .part file and renames it, so
  // WaitForFile never reads a half-written list.
  ASSERT_TRUE(WriteFile(dir + "/zobr", "#!/bin/sh\n{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '" +
                                           args + ".part' && mv '" + args + ".part' '" + args + "'\n"));
  chmod((dir + "/zobr").c_str(), 0755);
  qx::reg::Key k;
  ASSERT_EQ(qx::reg::Key::Open(qx::reg::Hive::CurrentUser, "Software\\Corvane\\Zo Bug Reporter", k, true),
            qx::reg::Status::Ok);
  ASSERT_EQ(k.SetString("Installation Path", dir + "/zobr"), qx::reg::Status::Ok);
  EXPECT_TRUE(ZoCL::IsZoBRInstalled());
  ASSERT_TRUE(ZoCL::SendBugReport(nullptr, r, ZoCL::kSendToReporter));
  ASSERT_TRUE(WaitForFile(args));
  std::istringstream in(ReadFile(args));
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // Eight lines: the working folder, then -n, -x with the settings copy, -a with the application
  // name, and -p with the application path.
  ASSERT_EQ(lines.size(), 8u) << ReadFile(args);
  const std::string copy = lines[3];
  EXPECT_EQ(lines, (std::vector<std::string>{lines[0], "-n", "-x", copy, "-a", "Tool", "-p", app_ + "/Tool"}));
  // The settings copy is written under TMPDIR as well-formed XML that lists the configured files
  // by absolute path.
  EXPECT_EQ(ZoCL::ExtractFolder(copy), std::string(getenv("TMPDIR")));
  std::string out;
  EXPECT_EQ(RunCapture("xmllint --noout '" + copy + "'", &out), 0) << out;
  EXPECT_NE(ReadFile(copy).find("<File Name=\"" + app_ + "/setup.log\" />"), std::string::npos) << ReadFile(copy);
  // Handing the report to the reporter sends no mail.
  EXPECT_TRUE(DroppedMails().empty());
  ZoCL::FreeSettings(r);
}

// A registered reporter that another user could change counts as none:
// the report is mailed instead, and nothing is started.
TEST_F(ReportMail, OutsideReporterOthersCanChangeCountsAsMissing) {
  // A world-writable folder makes the file inside it changeable by others, whether it is named
  // directly, through a symlink or by a relative path. None of these may count as installed, and
  // none shows a box.
  const std::string open = TestPath("open");
  std::filesystem::create_directories(open);
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);
  ASSERT_TRUE(WriteFile(open + "/zobr", "#!/bin/sh\nexit 0\n"));
  ASSERT_EQ(chmod((open + "/zobr").c_str(), 0755), 0);
  std::filesystem::create_symlink(open + "/zobr", TestPath("zobr-link"));
  qx::reg::Key k;
  ASSERT_EQ(qx::reg::Key::Open(qx::reg::Hive::CurrentUser, "Software\\Corvane\\Zo Bug Reporter", k, true),
            qx::reg::Status::Ok);
  ZoCL::BugReportSettings r = Read();
  MessageCapture boxes;
  for (const std::string& named : {open + "/zobr", TestPath("zobr-link"), std::string("open/zobr")}) {
    SCOPED_TRACE(named);
    ASSERT_EQ(k.SetString("Installation Path", named), qx::reg::Status::Ok);
    EXPECT_FALSE(ZoCL::IsZoBRInstalled());
    EXPECT_FALSE(ZoCL::LaunchZoBR(r));
  }
  EXPECT_EQ(boxes.Count(), 0u);
  // Once the folder is 0755, the same path is accepted again.
  ASSERT_EQ(chmod(open.c_str(), 0755), 0);
  ASSERT_EQ(k.SetString("Installation Path", open + "/zobr"), qx::reg::Status::Ok);
  EXPECT_TRUE(ZoCL::IsZoBRInstalled());
  ZoCL::FreeSettings(r);
}

TEST_F(ReportMail, SendReportMailsSessionFilesOrSaysItFailed) {
  // With zipLogSessionFiles set, SendReport zips the files even though the flags it is given carry
  // only kShowBeforeSend.
  jx::Settings().zipLogSessionFiles = 1;
  ZoCL::SilentErrors = true;
  MessageCapture boxes;
  ASSERT_TRUE(jx::SendReport(app_ + "/Tool", {sessions_ + "Tool/Session.txt"}, false, ZoCL::kShowBeforeSend));
  EXPECT_EQ(boxes.Count(), 0u);
  Mail m = ReadMail(DroppedMails().at(0));
  EXPECT_EQ(m.attachments,
            (std::vector<std::string>{"LogAttachments.zip", "LogFiles.zip", "Information about this PC.xml"}));
  EXPECT_EQ(m.headers["Show"], "yes");
  std::string out;
  EXPECT_EQ(RunCapture("unzip -Z1 '" + m.dir + "/LogFiles.zip'", &out), 0) << out;
  EXPECT_EQ(out, "Tool/Session.txt\n");

  const std::string path = getenv("PATH"), drop = getenv("QX_MAIL_DROP");
  unsetenv("QX_MAIL_DROP");
  setenv("PATH", TestPath("emptybin").c_str(), 1);
  // With no mail program, this failure shows its own box even though SilentErrors is still set.
  const bool ok = jx::SendReport(app_ + "/Tool", {sessions_ + "Tool/Session.txt"}, true, 0);
  setenv("QX_MAIL_DROP", drop.c_str(), 1);
  setenv("PATH", path.c_str(), 1);
  EXPECT_FALSE(ok);
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].text, "Error occured during sending a report");
  EXPECT_EQ(boxes.Boxes()[0].caption, "Send Report");
  EXPECT_EQ(boxes.Boxes()[0].icon, qx::ui::Icon::Error);
}

TEST_F(ReportMail, ZipEntriesAreRelativeAndUnique) {
  std::filesystem::create_directories(TestPath("other"));
  ASSERT_TRUE(WriteFile(TestPath("other/Session.txt"), "elsewhere"));
  ASSERT_TRUE(WriteFile(TestPath("other/notes"), "n"));
  ASSERT_TRUE(WriteFile(app_ + "/notes", "m"));
  // The file under the session folder keeps Tool/ while the others use their bare names, so
  // Session.txt does not clash with Tool/Session.txt. A repeated name gets " (2)", and the missing
  // file is skipped.
  const std::string zip = ZoCL::ZipFilesToTemp(
      "T.zip", {sessions_ + "Tool/Session.txt", TestPath("other/Session.txt"), TestPath("other/notes"),
                app_ + "/notes", TestPath("missing.txt")});
  ASSERT_FALSE(zip.empty());
  std::string out;
  EXPECT_EQ(RunCapture("unzip -t '" + zip + "'", &out), 0) << out;
  EXPECT_EQ(RunCapture("unzip -Z1 '" + zip + "'", &out), 0) << out;
  EXPECT_EQ(out, "Tool/Session.txt\nSession.txt\nnotes\nnotes (2)\n");
  // Nothing to add: still an archive unzip accepts.
  const std::string empty = ZoCL::ZipFilesToTemp("E.zip", {TestPath("missing.txt")});
  ASSERT_FALSE(empty.empty());
  EXPECT_EQ(RunCapture("python3 -c 'import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).namelist())' '" + empty +
                       "'", &out),
            0)
      << out;
  EXPECT_EQ(out, "[]\n");
}

TEST_F(ReportMail, ZipWithoutTemporaryFolderSaysWhy) {
  std::string folder = TestPath("log") + "/";
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(jx::OpenInternalLog(true, folder));
  const std::string tmp = getenv("TMPDIR");
  ASSERT_TRUE(WriteFile(TestPath("plainfile"), "x"));
  // A regular file as TMPDIR makes creating the temporary folder fail with ENOTDIR; the empty
  // result and the logged reason with its system text are checked.
  setenv("TMPDIR", TestPath("plainfile").c_str(), 1);
  const std::string zip = ZoCL::ZipFilesToTemp("T.zip", {app_ + "/setup.log"});
  setenv("TMPDIR", tmp.c_str(), 1);
  jx::CloseInternalLog();
  EXPECT_EQ(zip, "");
  const std::string log = ReadFile(folder);
  EXPECT_NE(log.find("No temporary folder for T.zip: "), std::string::npos) << log;
  EXPECT_NE(log.find("Not a directory"), std::string::npos) << log;
}

}  // namespace
