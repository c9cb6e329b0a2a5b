/*
 * Drives the update wizard end to end against scripted local HTTP servers. A SOAP answer built
 * with UpdateAnswer decides whether a newer package exists, and a second server hands out the
 * package. Each test clicks the wizard's buttons and reads its heading, description and buttons.
 * The Wizard helper builds a program folder with one listed file and wires the form to its own
 * params, app list and startup flag, and Next waits until the background worker is idle before a
 * test reads anything. Message boxes go through MessageCapture or a handler, so no test blocks on
 * a dialog.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "diagnostics/update/package.h"
#include "diagnostics/update/wizard/updaterform.h"
#include "platform/common/paths.h"
#include "platform/kernel/kernel.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/message_capture.h"
#include "tests/support/test_env.h"
#include "tests/support/update/scripted_http.h"

using namespace qx::update;
using qx::test::PumpUntil;
using qx::test::ReadFile;
using qx::test::TestPath;
using qx::test::UpdateAnswer;
using qx::test::WriteFile;

namespace {

// Encodes bytes as standard base64 with '=' padding, the form in which the CRC element carries the
// package's SHA-256. An empty vector gives an empty string, since neither the loop nor the padding
// branches run.
std::string Base64(const std::vector<uint8_t>& b) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Runs while three bytes remain; e.g. "Man" (0x4D 0x61 0x6E) packs to 0x4D616E, whose four 6-bit
  // slices from bit 18 down are 19, 22, 5, 46, giving "TWFu".
  for (; i + 2 < b.size(); i += 3) {
    const uint32_t v = (b[i] << 16) | (b[i + 1] << 8) | b[i + 2];
    for (int k = 18; k >= 0; k -= 6) out += t[(v >> k) & 63];
  }
  // One byte left gives two characters and "==": 0x4D becomes 0x4D0000, whose slices 19 and 16
  // give "TQ", so the result is "TQ==".
  if (b.size() - i == 1) {
    const uint32_t v = b[i] << 16;
    out += t[(v >> 18) & 63];
    out += t[(v >> 12) & 63];
    out += "==";
  } else if (b.size() - i == 2) {
    // Two leftover bytes give three characters and a single '='.
    const uint32_t v = (b[i] << 16) | (b[i + 1] << 8);
    out += t[(v >> 18) & 63];
    out += t[(v >> 12) & 63];
    out += t[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// A package zip made by Python's zipfile.
void MakePackage(const std::string& zip) {
  // The zip holds basedir.txt naming the "files" subfolder, newfiles.txt listing the player, and a
  // launcherfiles.txt inside that folder naming qx-launcher, all with CRLF line ends like the
  // fileslist.txt the Wizard writes.
  const std::string py =
      "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\n"
      "z.writestr('basedir.txt','files\\r\\n')\nz.writestr('newfiles.txt','quellix-player\\r\\n')\n"
      "z.writestr('files/quellix-player','new player')\n"
      "z.writestr('files/launcherfiles.txt','qx-launcher\\r\\n')\n"
      "z.writestr('files/qx-launcher','new launcher')\nz.close()\n";
  // The script is written into the test folder and run with python3, which must be on the PATH;
  // the zip's path is its only argument.
  WriteFile(TestPath("mk.py"), py);
  ASSERT_EQ(qx::test::RunCapture("python3 " + TestPath("mk.py") + " " + zip), 0);
}

// The window's picture, kept in $QX_SHOT_DIR when that is set (to be looked at).
void Shot(QWidget* w, const std::string& name) {
  // An unset or empty QX_SHOT_DIR saves nothing, so ordinary runs write no pictures.
  if (const char* d = getenv("QX_SHOT_DIR"); d && *d) w->grab().save(QString::fromStdString(std::string(d) + "/" + name + ".png"));
}

// One wizard on screen, with a program folder whose single listed file "quellix-player" holds "old
// player", so the check reports it as existing and an install can be seen not to overwrite it.
struct Wizard {
  std::unique_ptr<TUpdaterForm> form = std::make_unique<TUpdaterForm>();
  // params, apps and weekly are handed to the form by pointer in the constructor, so the form
  // writes its results (launcher params, the startup choice) straight into these fields for the
  // test to read.
  LauncherParams params;
  AppIdList apps;
  // The startup checkbox starts checked because this is true; clicking it clears this flag through
  // the pointer.
  bool weekly = true;
  // The same folder for every Wizard in a process; each constructor rewrites both files, so one
  // case's changes don't reach the next.
  std::string programDir = TestPath("program");
  Wizard(const std::string& url) {
    EXPECT_TRUE(qx::paths::MakeDirs(programDir, 0700));
    WriteFile(programDir + "/fileslist.txt", "quellix-player\r\n");
    WriteFile(programDir + "/quellix-player", "old player");
    form->Product = "Quellix";
    form->Version = "1.0.0.0";
    form->ServiceUrl = url;
    form->LauncherFile = "QX_Launcher.exe";
    form->Params = &params;
    form->Apps = &apps;
    form->CheckOnStartup = &weekly;
    form->ProgramFolder = programDir;
    form->show();
  }
  std::string Heading() const { return form->lbHeading->text().toStdString(); }
  std::string Descr() const { return form->lbDescr->text().toStdString(); }
  // The worker runs the check and the download off the UI thread, so the form is read only once it
  // has stopped.
  bool Idle() const { return !form->WorkerRunning(); }
  void Next() {
    form->btnNext->click();
    // Both must hold: the worker has stopped, and the heading no longer ends in "...", the form of
    // a page still in progress. The wait lasts up to 60000 ms, and a timeout fails the test at
    // this point.
    ASSERT_TRUE(PumpUntil([&] { return Idle() && !form->lbHeading->text().endsWith("..."); }, 60000));
  }
};

}  // namespace

// A service answer with no newer version ends on a closing page: Next is disabled and Cancel reads
// Close. Closing then asks no question and sets no install.
TEST(UpdateWizard, UpToDateClosesWithoutQuestion) {
  qx::test::ScriptedHttp http;
  ASSERT_TRUE(http.Running());
  http.SetSoap("s", UpdateAnswer("<HasNew>false</HasNew><Status>0</Status>"));
  Wizard w(http.Url("/soap/s"));
  EXPECT_TRUE(w.form->cbCheckOnStartup->isChecked());
  // Clicking the box before the check shows that the form writes the choice through CheckOnStartup
  // at once.
  w.form->cbCheckOnStartup->click();
  EXPECT_FALSE(w.weekly);
  w.Next();
  EXPECT_EQ(w.Heading(), "Check Complete");
  EXPECT_EQ(w.Descr(),
            "Your installation of Quellix is up to date.\nThere are no newer versions available for download at this time.");
  EXPECT_EQ(w.form->btnCancel->text().toStdString(), "Close");
  EXPECT_FALSE(w.form->btnNext->isEnabled());
  Shot(w.form.get(), "wizard-uptodate");
  // The request named the installed file with its check sum.
  EXPECT_NE(http.LastBody().find("<FileName>quellix-player</FileName><Exists>true</Exists>"), std::string::npos);
  // Captures from here on, so only boxes raised by the closing click are counted.
  qx::test::MessageCapture boxes;
  w.form->btnCancel->click();
  // Closing may be queued, so the event loop runs until the form is hidden.
  EXPECT_TRUE(PumpUntil([&] { return !w.form->isVisible(); }));
  EXPECT_EQ(boxes.Count(), 0u);
  EXPECT_FALSE(w.form->fInstall);
}

// Three ways the check can fail, each ending on a finished page with Close as the only way out.
TEST(UpdateWizard, CheckFailures) {
  qx::test::ScriptedHttp http;
  ASSERT_TRUE(http.Running());
  http.SetSoap("status", UpdateAnswer("<HasNew>false</HasNew><Status>3</Status>"));
  // A SOAP Fault sent with HTTP status 500 gives a different text from a non-zero Status in a
  // normal answer.
  http.SetSoap("fault", "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
                        "<soap:Fault><faultstring>x</faultstring></soap:Fault></soap:Body></soap:Envelope>", 500);
  struct Case {
    const char* path;
    bool list;
    const char* heading;
    const char* descrStart;
  } cases[] = {
      {"/soap/status", true, "Error during check", "An error has occured."},
      {"/soap/fault", true, "Error during check", "The check could not be completed due to an error."},
      {"/soap/status", false, "Error - Could not open filelist", "Your copy of Quellix may have been changed"},
  };
  for (const Case& c : cases) {
    // Each case builds a fresh Wizard whose constructor rewrites fileslist.txt, so the deletion in
    // one case leaves the others unaffected.
    Wizard w(http.Url(c.path));
    // Without fileslist.txt the wizard reports the missing file list rather than a service error,
    // even though the service URL is valid.
    if (!c.list) ::unlink((w.programDir + "/fileslist.txt").c_str());
    w.Next();
    EXPECT_EQ(w.Heading(), c.heading) << c.path;
    // rfind at position 0 is a prefix test: only the start of the description is fixed.
    EXPECT_EQ(w.Descr().rfind(c.descrStart, 0), 0u) << w.Descr();
    EXPECT_EQ(w.form->btnCancel->text().toStdString(), "Close");
    EXPECT_TRUE(w.form->fFinished);
  }
}

// The whole path: the check, a download over plain http, the SHA-256 comparison, unpacking, the
// question about a running application, and the hand-over to the launcher.
TEST(UpdateWizard, DownloadCheckAndInstall) {
  // The service runs with TLS and the file server without it, so the checksum from the TLS side is
  // what vouches for the plain download.
  qx::test::ScriptedHttp service(/*tls=*/true);
  qx::test::ScriptedHttp files;
  ASSERT_TRUE(service.Running());
  ASSERT_TRUE(files.Running());
  MakePackage(files.Files() + "/p.zip");
  const std::vector<uint8_t> sha = FileSha256(files.Files() + "/p.zip");
  // The package comes over plain http: its SHA-256 from the https service vouches for it.
  service.SetSoap("s", UpdateAnswer("<HasNew>true</HasNew><URL>" + files.Url("/file/p.zip") + "</URL><CRC>" + Base64(sha) +
                              "</CRC><Status>0</Status>"));
  Wizard w(service.Url("/soap/s"));
  // Holding a named mutex of this name makes the recorder look running; apps[0] gives the same
  // name as its second field, so the wizard asks for the recorder to be closed before installing.
  auto mutex = qx::kernel::NamedMutex::Create("Quellix Recorder Running");
  w.apps[0] = {"Quellix Recorder", "Quellix Recorder Running", "Quellix Recorder.exe"};
  w.Next();
  ASSERT_EQ(w.Heading(), "Check Complete") << w.Descr();
  EXPECT_EQ(w.form->btnNext->text().toStdString(), "Download");
  w.Next();
  ASSERT_EQ(w.Heading(), "Download Complete") << w.Descr();
  // The Install label arrives after the heading has changed, so a second wait is needed.
  ASSERT_TRUE(PumpUntil([&] { return w.form->btnNext->text() == "Install"; }));
  EXPECT_FALSE(w.form->PB->isVisible());
  Shot(w.form.get(), "wizard-downloaded");
  // The folder the package was unpacked into; RemoveExtractFolder deletes it at the end of the
  // test.
  const std::string folder = w.form->ExtractFolder;
  EXPECT_EQ(ReadFile(folder + "/files/quellix-player"), "new player");
  // The recorder runs; the user closes it and answers OK.
  std::vector<std::string> texts;
  // The handler releases the mutex before answering Ok, as a user closing the recorder would, so
  // the wizard finds it gone and goes on. The handler is cleared right after the click, so no
  // later box reaches it.
  qx::ui::SetMessageBoxHandler([&](const qx::ui::MessageBoxRequest& r) {
    texts.push_back(r.caption + ": " + r.text);
    mutex.reset();
    return qx::ui::Answer::Ok;
  });
  w.form->btnNext->click();
  qx::ui::SetMessageBoxHandler({});
  // One box only: after OK the recorder no longer runs, so the question is not asked again.
  EXPECT_EQ(texts, std::vector<std::string>{
                       "Information: Before completing the update, you must close these applications:\r\n\r\n"
                       "    - Quellix Recorder\r\n\n\r\n\rClick 'Cancel' if you do not want to update Quellix at "
                       "this time."});
  EXPECT_TRUE(w.form->fInstall);
  EXPECT_FALSE(w.form->isVisible());
  EXPECT_EQ(w.params.LauncherFile, "QX_Launcher.exe");
  EXPECT_EQ(w.params.UpdateFolder, folder);
  // IsOwnPackageFolder accepts the folder that the wizard handed to the launcher through params.
  EXPECT_TRUE(IsOwnPackageFolder(folder));
  // The launcher's own files are next to the program before it starts.
  EXPECT_EQ(ReadFile(w.programDir + "/qx-launcher"), "new launcher");
  // The player itself is still the old one; only the launcher's files were copied next to the
  // program.
  EXPECT_EQ(ReadFile(w.programDir + "/quellix-player"), "old player");
  RemoveExtractFolder(folder);
}

// Packages the wizard must refuse. Each case ends on Download Error with its exact text, the whole
// description visible, no extraction folder, and no temporary folder left behind.
TEST(UpdateWizard, DownloadFailures) {
  qx::test::ScriptedHttp service(true);
  qx::test::ScriptedHttp files;
  ASSERT_TRUE(service.Running());
  ASSERT_TRUE(files.Running());
  MakePackage(files.Files() + "/p.zip");
  std::vector<uint8_t> bad = FileSha256(files.Files() + "/p.zip");
  // Flipping one bit of the first hash byte gives a checksum that can't match the package.
  bad[0] ^= 1;
  service.SetSoap("corrupt", UpdateAnswer("<HasNew>true</HasNew><URL>" + files.Url("/file/p.zip") + "</URL><CRC>" +
                                    Base64(bad) + "</CRC><Status>0</Status>"));
  service.SetSoap("nocrc", UpdateAnswer("<HasNew>true</HasNew><URL>" + files.Url("/file/p.zip") + "</URL><Status>0</Status>"));
  // The /status/404 URL answers with HTTP 404, and that status appears after the slash in the
  // error code.
  service.SetSoap("missing", UpdateAnswer("<HasNew>true</HasNew><URL>" + files.Url("/status/404") + "</URL><CRC>" +
                                    Base64(bad) + "</CRC><Status>0</Status>"));
  // Over https too, a package without a checksum is never used.
  MakePackage(service.Files() + "/p.zip");
  service.SetSoap("nocrc-https",
                  UpdateAnswer("<HasNew>true</HasNew><URL>" + service.Url("/file/p.zip") + "</URL><Status>0</Status>"));
  // The /huge/ path gives a size of 5000000000 bytes, above the 1073741824-byte limit in the
  // expected text, so the package is refused by its size.
  service.SetSoap("huge", UpdateAnswer("<HasNew>true</HasNew><URL>" + files.Url("/huge/5000000000") + "</URL><CRC>" +
                                 Base64(bad) + "</CRC><Status>0</Status>"));
  // A package with the right checksum that would fill the disk: 40 MB of zeros in 40 KB.
  const std::string bomb = files.Files() + "/bomb.zip";
  // bytes(40000000) is forty million zeros, which deflate to a small file; its checksum is
  // correct, so only the unpack-size limit can stop it.
  WriteFile(TestPath("bomb.py"), "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n"
                                 "z.writestr('basedir.txt','files')\nz.writestr('files/x',bytes(40000000))\nz.close()\n");
  ASSERT_EQ(qx::test::RunCapture("python3 " + TestPath("bomb.py") + " " + bomb), 0);
  service.SetSoap("bomb", UpdateAnswer("<HasNew>true</HasNew><URL>" + files.Url("/file/bomb.zip") + "</URL><CRC>" +
                                 Base64(FileSha256(bomb)) + "</CRC><Status>0</Status>"));
  // The shared start of the texts for a bad package and for a failed transfer; each case appends
  // its own detail.
  const std::string corrupt =
      "The downloaded file was incomplete or corrupted.\n\nTry the automatic update process again later.";
  const std::string comms =
      "There was an error in communications with Corvane's server during download.\n\nThis is probably due to a bad "
      "internet connection. Try the automatic update process again later.\n\n";
  // The bomb's expected text takes the zip's size from the file itself, because the compressed
  // size is not fixed in advance.
  struct Case {
    const char* soap;
    std::string descr;
  } cases[] = {
      {"corrupt", corrupt + "\n\nThe package does not match its SHA-256 checksum."},
      {"nocrc", corrupt + "\n\nThe update service gave no checksum for the package."},
      {"nocrc-https", corrupt + "\n\nThe update service gave no checksum for the package."},
      {"missing", comms + " (error code=31/404)"},
      {"huge", comms + " (error code=29/23)\n\nThe package is too large (5000000000 bytes; at most 1073741824 are "
                       "accepted)."},
      {"bomb", corrupt + "\n\nThe package would unpack to more than 1048576 bytes, over 20 times its size of " +
                   std::to_string(std::filesystem::file_size(bomb)) + " bytes: it is not unpacked."},
  };
  // Each case starts a fresh Wizard against its own SOAP path and clicks twice: once to check,
  // once to download.
  for (const Case& c : cases) {
    const std::string tmp = TestPath("tmp");
    Wizard w(service.Url(std::string("/soap/") + c.soap));
    w.Next();
    ASSERT_EQ(w.Heading(), "Check Complete") << c.soap;
    w.Next();
    EXPECT_EQ(w.Heading(), "Download Error") << c.soap;
    EXPECT_EQ(w.Descr(), c.descr) << c.soap;
    // All of it shows: the label is as high as its wrapped text, and the
    // page grew to keep it above the progress bar and the buttons.
    QLabel* d = w.form->lbDescr;
    EXPECT_GE(d->height(), d->heightForWidth(d->width())) << c.soap;
    EXPECT_LE(d->geometry().bottom(), w.form->PB->y()) << c.soap;
    EXPECT_LE(w.form->btnCancel->geometry().bottom(), w.form->height()) << c.soap;
    // Only the case with the longest text is saved as a picture.
    if (std::string(c.soap) == "huge") Shot(w.form.get(), "update-wizard-download-error");
    EXPECT_TRUE(w.form->ExtractFolder.empty());
    std::string out;
    // The listing goes into out; no qx-update- entry in it means the failed download left no
    // temporary folder in tmp.
    qx::test::RunCapture("ls " + tmp, &out);
    EXPECT_EQ(out.find("qx-update-"), std::string::npos) << out;
  }
}

// Without its private temporary folder the package is not fetched at all,
// least of all into the current folder.
TEST(UpdateWizard, DownloadWithoutTemporaryFolder) {
  qx::test::ScriptedHttp service(true);
  ASSERT_TRUE(service.Running());
  MakePackage(service.Files() + "/p.zip");
  service.SetSoap("s", UpdateAnswer("<HasNew>true</HasNew><URL>" + service.Url("/file/p.zip") + "</URL><CRC>" +
                                    Base64(FileSha256(service.Files() + "/p.zip")) + "</CRC><Status>0</Status>"));
  Wizard w(service.Url("/soap/s"));
  w.Next();
  ASSERT_EQ(w.Heading(), "Check Complete") << w.Descr();
  // TMPDIR must be set when this test starts; its value is kept so it can be put back.
  const std::string saved = getenv("TMPDIR");
  const std::string notADir = TestPath("not-a-folder");
  // An empty file at this path makes creating a folder under it fail with "Not a directory", the
  // words the expected text ends with.
  WriteFile(notADir, "");
  // TMPDIR changes only after the check has passed, so only the download step meets the bad
  // folder.
  setenv("TMPDIR", notADir.c_str(), 1);
  w.Next();
  // Restored straight after the step and before the checks, so later tests in the process see the
  // original value.
  setenv("TMPDIR", saved.c_str(), 1);
  EXPECT_EQ(w.Heading(), "Download Error");
  EXPECT_EQ(w.Descr(),
            "There was an error in communications with Corvane's server during download.\n\nThis is probably due to "
            "a bad internet connection. Try the automatic update process again later.\n\n (error code=25/0)\n\n"
            "cannot create the temporary folder " + notADir + ": Not a directory");
  EXPECT_TRUE(w.form->ExtractFolder.empty());
}

// Cancelling during a download asks for confirmation. Answered Yes, it stops the worker, hides the
// wizard, and leaves no install and no temporary folder.
TEST(UpdateWizard, QuitDuringDownload) {
  qx::test::ScriptedHttp service(true);
  qx::test::ScriptedHttp files;
  ASSERT_TRUE(service.Running());
  ASSERT_TRUE(files.Running());
  // 1638400 bytes (16384 × 100) served through /slow/, so the transfer lasts long enough to be
  // interrupted.
  WriteFile(files.Files() + "/big.zip", std::string(16384 * 100, 'x'));
  service.SetSoap("s", UpdateAnswer("<HasNew>true</HasNew><URL>" + files.Url("/slow/big.zip") +
                              "</URL><CRC>AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=</CRC><Status>0</Status>"));
  Wizard w(service.Url("/soap/s"));
  w.Next();
  ASSERT_EQ(w.Heading(), "Check Complete");
  // Clicked directly rather than through Next, which would wait for the download to finish.
  w.form->btnNext->click();
  // A progress value above zero shows that bytes have arrived, so the cancel lands mid-download.
  ASSERT_TRUE(PumpUntil([&] { return w.form->PB->value() > 0; }, 30000));
  Shot(w.form.get(), "wizard-downloading");
  qx::test::MessageCapture boxes;
  boxes.Answer(qx::ui::Answer::Yes);
  w.form->btnCancel->click();
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Are you sure you want to quit the automatic update wizard?"});
  // Checked straight after the click without pumping events: the worker has already stopped when
  // click returns.
  EXPECT_FALSE(w.form->WorkerRunning());
  EXPECT_FALSE(w.form->isVisible());
  EXPECT_FALSE(w.form->fInstall);
  std::string out;
  qx::test::RunCapture("ls " + TestPath("tmp"), &out);
  EXPECT_EQ(out.find("qx-update-"), std::string::npos) << out;
}

// Starting the launcher from a folder that lacks it returns false and shows an Error box.
TEST(UpdateWizard, StartUpdateLauncherWithoutLauncher) {
  qx::test::MessageCapture boxes;
  EXPECT_FALSE(StartUpdateLauncher({"QX_Launcher.exe", TestPath("x")}));
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Couldn't find startup file."});
  EXPECT_EQ(boxes.Boxes()[0].caption, "Error");
}
