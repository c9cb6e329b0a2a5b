// The mail layer's drop files, read back by Python's email package.
#include "platform/mail/mail.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "platform/ui/ui.h"
#include "tests/support/mail_program.h"
#include "tests/support/test_env.h"

namespace qx::test {
namespace {

TEST(Mail, DropFileCarriesNonAsciiTextsAndExactBytes) {
  std::string bytes;
  // Every byte value 0 to 255, doubled to 512 bytes, so any change to binary content shows.
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  bytes += bytes;
  ASSERT_TRUE(WriteFile(TestPath("data.bin"), bytes));
  ASSERT_TRUE(WriteFile(TestPath("empty"), ""));
  mail::Message m;
  m.to = "support@example.com";
  m.from = "me@example.org";
  // The expected Subject has two spaces where CR LF stood, so each of the two characters becomes a
  // space. No Bcc header appears.
  m.subject = "Grüße\r\nBcc: evil@example.com";  // a line break never starts a header
  m.body = "Zeile 1\nZeile 2 ✓\n";
  // Display names differ from the file paths and carry non-ASCII letters and quotes. The empty
  // file checks a zero-length attachment.
  m.attachments = {{TestPath("data.bin"), "Daten ä \"1\".bin"}, {TestPath("empty"), "empty"}};
  std::string file;
  // File receives the drop file's path. Here Send is passed true, and the drop file's
  // X-Show-Before-Send header reads yes.
  ASSERT_EQ(mail::Send(m, true, &file), mail::kSuccess);
  const std::string script = TestPath("read.py");
  ASSERT_TRUE(WriteFile(script, R"(import email, email.policy, sys
m = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.default)
print(repr(m['To']), repr(m['From']), repr(m['Subject']), repr(m['Bcc']), m['X-Show-Before-Send'])
print(repr(m.get_body(('plain',)).get_content()))
for p in m.iter_attachments():
    d = p.get_content()
    print(repr(p.get_filename()), len(d), d == open(sys.argv[2], 'rb').read() if len(d) else 'empty')
)"));
  std::string out;
  // The script gets the drop file and data.bin. For each attachment it prints the name, the length
  // and whether the bytes equal data.bin, or "empty" for no bytes.
  ASSERT_EQ(RunCapture("python3 '" + script + "' '" + file + "' '" + TestPath("data.bin") + "'", &out), 0) << out;
  EXPECT_EQ(out,
            "'support@example.com' 'me@example.org' 'Grüße  Bcc: evil@example.com' None yes\n"
            "'Zeile 1\\r\\nZeile 2 ✓\\r\\n'\n"  // text lines end in CR LF
            "'Daten ä \"1\".bin' 512 True\n"
            "'empty' 0 empty\n");
}

TEST(Mail, MissingAttachmentAndAddresses) {
  mail::Message m;
  m.to = "a@b.c";
  m.attachments = {{TestPath("none"), "none"}};
  // A missing attachment file is reported as its own result.
  EXPECT_EQ(mail::Send(m, false), mail::kAttachmentNotFound);
  struct Case {
    const char* address;
    bool ok;
  };
  // Accepted are one local part, one "@" and a dotted domain. An empty part, a space, a second
  // "@", a line break or angle brackets are each refused.
  const Case cases[] = {{"a@b.c", true},        {"first.last+tag@example.co.uk", true}, {"", false},
                        {"plain", false},       {"@b.c", false},                        {"a@", false},
                        {"a b@c.d", false},     {"a@b.c\r\nBcc: x@y", false},           {"a@b@c", false},
                        {"<a@b.c>", false}};
  for (const Case& c : cases) EXPECT_EQ(mail::ResolveAddress(c.address), c.ok) << c.address;
}

// xdg-email hands a mail to whatever takes mailto:, a web browser too,
// which drops the attachments. Only a mail program counts, and without one
// nothing is started.
TEST(Mail, OnlyAMailProgramTakesTheMail) {
  const std::string calls = TestPath("calls"), bin = RecordingMailAndBrowserPrograms(calls);
  const std::string path = getenv("PATH"), drop = getenv("QX_MAIL_DROP");
  // The recording programs come first on PATH, and calls collects the command line they receive.
  setenv("PATH", (bin + ":" + path).c_str(), 1);
  // Without QX_MAIL_DROP, Send does not write a drop file as in the first test.
  unsetenv("QX_MAIL_DROP");
  unsetenv("XDG_CURRENT_DESKTOP");
  // Points XDG_DATA_DIRS at a test path so only the entries written under XDG_DATA_HOME can match.
  setenv("XDG_DATA_DIRS", TestPath("system").c_str(), 1);  // nothing of the machine's own
  const std::string apps = std::string(getenv("XDG_DATA_HOME")) + "/applications";
  std::filesystem::create_directories(apps + "/kde");
  // Every entry has an action section claiming Email. The cases show that only the main section's
  // Categories decide.
  auto entry = [&](const std::string& file, const std::string& categories) {
    ASSERT_TRUE(WriteFile(apps + "/" + file, "[Desktop Entry]\nType=Application\nName=X\nExec=true %u\n"
                                             "Categories=" + categories + "\n[Desktop Action x]\nCategories=Email;\n"));
  };
  entry("browser.desktop", "Network;WebBrowser;");
  // Listing WebBrowser besides Email still disqualifies an entry.
  entry("suite.desktop", "Network;Email;WebBrowser;");
  entry("mail.desktop", "Network;Email;");
  // In a subfolder, this entry's id is "kde-mail.desktop", which the last case names.
  entry("kde/mail.desktop", "Qt;Network;Email;");
  entry("viewer.desktop", "Office;");
  struct Case {
    const char* handler;  // "" none
    bool mailProgram;
  } cases[] = {{"", false},
               {"browser.desktop", false},
               {"suite.desktop", false},
               {"viewer.desktop", false},
               {"mail.desktop", true},
               {"kde-mail.desktop", true}};
  mail::Message m;
  m.to = "support@example.com";
  m.subject = "s";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.handler);
    std::filesystem::remove(calls);
    // Sets this case's default mailto handler; an empty handler leaves none.
    ASSERT_TRUE(WriteFile(std::string(getenv("XDG_CONFIG_HOME")) + "/mimeapps.list",
                          std::string("[Default Applications]\nx-scheme-handler/mailto=") + c.handler + "\n"));
    EXPECT_EQ(mail::FindMailtoHandler().mailProgram, c.mailProgram);
    Error why;
    EXPECT_EQ(mail::MailProgramInstalled(nullptr, &why), c.mailProgram);
    EXPECT_EQ(why.Message(), c.mailProgram ? "" : "No mail program is set up to send e-mail.");
    EXPECT_EQ(mail::Send(m, true), c.mailProgram ? mail::kSuccess : mail::kFailure);
    // Only a mail program is started. The double space is where the empty body argument goes.
    EXPECT_EQ(ReadFile(calls), c.mailProgram ? "xdg-email --utf8 --subject s --body  support@example.com\n" : "");
  }
  setenv("PATH", path.c_str(), 1);
  setenv("QX_MAIL_DROP", drop.c_str(), 1);
  unsetenv("XDG_DATA_DIRS");
}

// A mail program reads its attachments when the user sends, which may be
// long after the sender ended and its temporary folder went: it is handed
// copies in a dated folder among the documents, under the names the mail
// shows. A mail that did not go leaves no copies behind.
TEST(Mail, AttachmentsHandedToAMailProgramOutliveTheirSender) {
  const std::string bin = TestPath("kept-bin"), args = TestPath("kept-args"), docs = std::string(getenv("HOME")) + "/Documents";
  std::filesystem::create_directories(bin);
  std::filesystem::create_directories(TestPath("gone"));
  // The fake xdg-email writes its arguments one per line to args and exits with the code in
  // kept-rc, so each run's outcome can be chosen.
  ASSERT_TRUE(WriteFile(bin + "/xdg-email", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + args + "'\nexit $(cat '" +
                                                TestPath("kept-rc") + "')\n"));
  chmod((bin + "/xdg-email").c_str(), 0755);
  const std::string path = getenv("PATH"), drop = getenv("QX_MAIL_DROP");
  // PATH holds only the fake's folder and the system folders.
  setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
  unsetenv("QX_MAIL_DROP");
  SetMailtoHandler("Network;Email;");
  auto reports = [&] {
    std::vector<std::string> out;
    // Lists the report folders among the documents.
    if (std::filesystem::exists(docs))
      for (const auto& e : std::filesystem::directory_iterator(docs))
        if (e.path().filename().string().rfind("Quellix Report ", 0) == 0) out.push_back(e.path().string());
    return out;
  };
  mail::Message m;
  m.subject = "Report";
  // The last two attachments share a display name. Their copies become "... this PC.xml" and "...
  // this PC (2).xml".
  m.attachments = {{TestPath("gone/LogFiles.zip"), "LogFiles.zip"},
                   {TestPath("gone/info.xml"), "Information about this PC.xml"},
                   {TestPath("gone/other/info.xml"), "Information about this PC.xml"}};
  std::filesystem::create_directories(TestPath("gone/other"));
  // The length 8 keeps the embedded NUL byte in the content.
  ASSERT_TRUE(WriteFile(m.attachments[0].path, std::string("PK\3\4\0zip", 8)));
  ASSERT_TRUE(WriteFile(m.attachments[1].path, "<pc/>"));
  ASSERT_TRUE(WriteFile(m.attachments[2].path, "<pc2/>"));

  // Not handed on (xdg-email's "file not found", a failure): no copies stay.
  for (const char* rc : {"2", "4"}) {
    ASSERT_TRUE(WriteFile(TestPath("kept-rc"), rc));
    std::string kept = "x";
    EXPECT_NE(mail::Send(m, true, &kept), mail::kSuccess) << rc;
    EXPECT_EQ(kept, "");
    EXPECT_EQ(reports(), std::vector<std::string>{}) << rc;
  }

  ASSERT_TRUE(WriteFile(TestPath("kept-rc"), "0"));
  std::string kept;
  ASSERT_EQ(mail::Send(m, true, &kept), mail::kSuccess);
  // Removing the originals shows that the mail program is handed the copies.
  std::filesystem::remove_all(TestPath("gone"));  // the sender's temporary folder goes
  ASSERT_EQ(reports(), std::vector<std::string>{kept});
  const std::string name = std::filesystem::path(kept).filename().string();
  // "Quellix Report 2026-12-15 03-27-09"
  EXPECT_EQ(name.size(), 34u) << name;
  EXPECT_EQ(std::count(name.begin(), name.end(), '-'), 4) << name;
  // The empty body still takes an argument, which shows as an empty line. Each attachment comes
  // from the kept folder under its shown name.
  EXPECT_EQ(ReadFile(args), "--utf8\n--subject\nReport\n--body\n\n--attach\n" + kept + "/LogFiles.zip\n--attach\n" +
                                kept + "/Information about this PC.xml\n--attach\n" + kept +
                                "/Information about this PC (2).xml\n");
  EXPECT_EQ(ReadFile(kept + "/LogFiles.zip"), std::string("PK\3\4\0zip", 8));
  EXPECT_EQ(ReadFile(kept + "/Information about this PC.xml"), "<pc/>");
  EXPECT_EQ(ReadFile(kept + "/Information about this PC (2).xml"), "<pc2/>");
  // A second report in the same second gets a folder of its own.
  mail::Message again;
  again.subject = "x";
  again.attachments = {{kept + "/LogFiles.zip", "LogFiles.zip"}};
  // Sent from inside the first report's folder, in the same second; a second folder must appear.
  ASSERT_EQ(mail::Send(again, true, &kept), mail::kSuccess);
  EXPECT_EQ(reports().size(), 2u);
  EXPECT_TRUE(std::filesystem::exists(kept + "/LogFiles.zip"));
  setenv("PATH", path.c_str(), 1);
  setenv("QX_MAIL_DROP", drop.c_str(), 1);
  unsetenv("XDG_DATA_DIRS");
}

// A package that could not go is saved where the dialog answers, starting
// in the documents folder under the package's own name.
TEST(Mail, SavingAReportPackage) {
  ASSERT_TRUE(WriteFile(TestPath("r.zip"), "PK package"));
  std::vector<ui::FileDialogRequest> asked;
  std::string answer = TestPath("kept/saved.zip");
  std::filesystem::create_directories(TestPath("kept"));
  // The dialog is replaced by a lambda that records each request and answers with answer, or
  // cancels when it is empty. The old handler is restored at the end.
  auto old = ui::SetFileDialogHandler([&](const ui::FileDialogRequest& r) -> std::optional<ui::FileDialogResult> {
    asked.push_back(r);
    if (answer.empty()) return std::nullopt;
    return ui::FileDialogResult{answer, 1};
  });
  // The package is copied to the chosen path, and that path is returned.
  EXPECT_EQ(mail::SaveReportPackage(TestPath("r.zip"), "Save Report"), TestPath("kept/saved.zip"));
  EXPECT_EQ(ReadFile(TestPath("kept/saved.zip")), "PK package");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked[0].save);
  EXPECT_EQ(asked[0].title, "Save Report");
  // The dialog opens in the documents folder, proposing the package's file name.
  EXPECT_EQ(asked[0].initialDir, std::string(getenv("HOME")) + "/Documents");
  EXPECT_EQ(asked[0].fileName, "r.zip");
  // Cancelled, and a folder that cannot take it.
  answer.clear();
  // A cancelled dialog returns an empty path.
  EXPECT_EQ(mail::SaveReportPackage(TestPath("r.zip"), "Save Report"), "");
  answer = TestPath("no such folder/saved.zip");
  Error error;
  EXPECT_EQ(mail::SaveReportPackage(TestPath("r.zip"), "Save Report", &error), "");
  // Saving into a missing folder also returns empty. The error message starts with the chosen path
  // and ": ".
  EXPECT_EQ(error.Message().rfind(answer + ": ", 0), 0u) << error.Message();
  ui::SetFileDialogHandler(old);
}

}  // namespace
}  // namespace qx::test
