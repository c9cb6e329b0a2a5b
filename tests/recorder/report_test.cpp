// Report packages: the PC information checked by xmllint, packages by
// unzip and zipinfo, mails read back from the drop folder by Python's
// email package, and the send-report window driven as a user would.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <fcntl.h>
#include <time.h>

#include <QApplication>
#include <QPushButton>
#include <QTableWidget>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "windows/zohtmlhelp.h"
#include "platform/common/paths.h"
#include "platform/mail/mail.h"
#include "platform/pcinfo/usersystem.h"
#include "platform/sysinfo/sysinfo.h"
#include "platform/ui/ui.h"
#include "recorder/report/report.h"
#include "recorder/report/sendreport.h"
#include "recorder/report/sendreport_form.h"
#include "tests/support/engine/movie_builder.h"
#include "tests/support/mail_program.h"
#include "tests/support/message_capture.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

namespace qx::recorder {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::RunCapture;
using test::TestPath;
using test::WriteFile;

// Registers the Qt application as a global test environment while static objects are built; the
// pointer is kept only for that registration, hence the unused marker.
[[maybe_unused]] ::testing::Environment* const g_app =
    test::AddQtApp({.name = "recorder_report_tests", .quitOnLastWindowClosed = false, .serveSynchronize = false});

// Wraps a string in single quotes for the shell, so each path or XPath expression reaches the
// command as one literal argument whatever spaces, quotes or dollar signs it holds.
std::string Quote(const std::string& s) {
  std::string out = "'";
  // An embedded quote closes the quoted run, adds an escaped quote and reopens it, so it's becomes
  // 'it'\''s'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Returns xmllint's standard output and ignores its exit code; results keep xmllint's trailing
// newline, which is why the expected values below end in \n.
std::string XPath(const std::string& file, const std::string& expr) {
  std::string out;
  RunCapture("xmllint --xpath " + Quote(expr) + " " + Quote(file), &out);
  return out;
}

// A movie of the given length (the sum of its delays).
void WriteMovie(const std::string& path, uint32_t lengthMs) {
  test::MovieBuilder m;
  m.Add(test::rec::MovieDescription(64, 48));
  // The description record carries no delay, so the single delay becomes the movie's length:
  // WriteMovie(p, 7120) is later listed as 07.12s.
  m.Add(test::rec::CursorPosition(1, 2).Delay(lengthMs));
  ASSERT_TRUE(m.WriteQXR(path));
}

// Names of the folder's entries with their bytes.
std::map<std::string, std::string> FolderContents(const std::string& dir) {
  std::map<std::string, std::string> out;
  // Keyed by file name in a sorted map, so two snapshots compare equal only when the folder holds
  // the same names with the same bytes; subfolders are not descended into.
  for (const auto& e : fs::directory_iterator(dir)) out[e.path().filename().string()] = ReadFile(e.path().string());
  return out;
}

std::vector<std::string> DropFiles() {
  std::vector<std::string> out;
  // Lists, in directory order, the folder named by QX_MAIL_DROP, where mails are written as files
  // when that variable is set; callers only expect no file or exactly one.
  for (const auto& e : fs::directory_iterator(getenv("QX_MAIL_DROP"))) out.push_back(e.path().string());
  return out;
}

// What is left in the private temporary folder besides its lock file.
std::vector<std::string> TempLeftovers() {
  std::vector<std::string> out;
  // Only entries whose names start with report- count (rfind at position 0 is a prefix test), so
  // other files in that folder never fail a test.
  const std::string temp = paths::PrivateTempDir();
  for (const auto& e : fs::directory_iterator(temp))
    if (e.path().filename().string().rfind("report-", 0) == 0) out.push_back(e.path().string());
  return out;
}

// The parts of a drop file as Python's email package reads them: the
// header fields, the text, each attachment saved into `saveDir`.
std::string ReadMail(const std::string& file, const std::string& saveDir) {
  const std::string script = TestPath("readmail.py");
  // The script is rewritten on each call; it prints the header fields, the plain body through repr
  // so CR and LF show as \r and \n, and one line per saved attachment. A missing To field prints
  // None.
  WriteFile(script, R"(import email, email.policy, os, sys
m = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.default)
print('To:', m['To'])
print('Subject:', m['Subject'])
print('Body:', repr(m.get_body(('plain',)).get_content()))
for p in m.iter_attachments():
    open(os.path.join(sys.argv[2], p.get_filename()), 'wb').write(p.get_content())
    print('Attachment:', p.get_filename())
)");
  std::string out;
  // A failing script is reported with its output, but the output is returned either way for the
  // caller's comparison.
  EXPECT_EQ(RunCapture("python3 " + Quote(script) + " " + Quote(file) + " " + Quote(saveDir), &out), 0) << out;
  return out;
}

// System values fed to GenerateMachineXML through SetUserSystemSource: the texts hold XML markup
// characters, quotes, non-ASCII letters, a stray byte and a control character, and the two drives
// differ only in their root.
pcinfo::UserSystemValues DoubleValues() {
  pcinfo::UserSystemValues v;
  v.locale = {{"iLanguage", "040C"},        {"sEngLanguage", "Français <&> \"ü\""},
              {"iCountry", "33"},           {"sEngCountry", std::string("Fran\xE7") + "e\x01 日本"},
              {"sShortDate", "%d/%m/%Y"},   {"sTimeFormat", "%H:%M:%S"},
              {"iCalendarType", "1"},       {"iOptionalCalendar", "0"}};
  v.timeBias = -60;
  v.dateTime = "5/3/2003 9:7:30";
  v.haveOs = true;
  v.osMajor = 6;
  v.osMinor = 1;
  v.osBuild = 0;
  v.osCSDVersion = "Debian GNU/Linux 12 (bookworm)";
  v.memory.physTotal = 17179869184ull;
  v.memory.physAvail = 8589934592ull;
  sysinfo::FixedDrive d;
  // A root with a space, an angle bracket and a non-ASCII letter shows whether the DiskName
  // attribute is escaped and read back unchanged.
  d.root = "/mnt/Lösung <1>";
  d.sectorsPerCluster = 8;
  d.bytesPerSector = 512;
  d.freeClusters = 10;
  d.totalClusters = 20;
  // Both drives are copies of d, so their cluster counts match; only the second root is changed
  // below.
  v.drives = {d, d};
  v.drives[1].root = "/";
  return v;
}

class Report : public ::testing::Test {
 protected:
  // Passes empty values to both hooks after each test, so a source or dialog handler installed by
  // one test does not carry into the next.
  void TearDown() override {
    pcinfo::SetUserSystemSource({});
    ui::SetDialogHandler({});
  }
};

TEST_F(Report, MachineXmlOfThisPcIsWellFormedInItsOrder) {
  const std::string xml = TestPath("Information about this PC.xml");
  ASSERT_TRUE(WriteFile(xml, std::string(100000, 'x')));  // replaced, not appended to
  ASSERT_TRUE(GenerateMachineXML(xml));
  std::string out;
  ASSERT_EQ(RunCapture("xmllint --noout " + Quote(xml), &out), 0) << out;
  const std::string text = ReadFile(xml);
  // rfind at position 0 only matches at the start, so this checks that the two declarations and
  // the root element open the file in this exact order.
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<?xml-stylesheet type=\"text/xsl\" href=\"review.xsl\"?>\n<PCInfo ",
                       0),
            0u)
      << text.substr(0, 200);
  EXPECT_EQ(XPath(xml, "concat(/PCInfo/@InfoFileName, '|', /PCInfo/@Application, '|', "
                       "/PCInfo/UserSystem/MachineType)"),
            "Information about this PC.xml|Quellix Recorder|PC\n");

  // The children in their order (locale elements only where the locale
  // has them).
  std::vector<std::string> names;
  // xmllint prints the count followed by a newline; stoi stops at it.
  const int count = std::stoi(XPath(xml, "count(/PCInfo/UserSystem/*)"));
  for (int i = 1; i <= count; ++i) {
    std::string n = XPath(xml, "name(/PCInfo/UserSystem/*[" + std::to_string(i) + "])");
    // The name() result ends in a newline, which is cut before comparing.
    names.push_back(n.substr(0, n.size() - 1));
  }
  std::vector<std::string> expected = {"MachineType"};
  // Locale elements are expected in this fixed order, each only when LocaleSettings reports it, so
  // a machine whose locale lacks a field still matches.
  for (const char* n : {"iLanguage", "sEngLanguage", "iCountry", "sEngCountry", "sShortDate", "sTimeFormat",
                        "iCalendarType", "iOptionalCalendar"})
    for (const auto& [name, value] : sysinfo::LocaleSettings())
      if (name == n) expected.push_back(n);
  for (const char* n : {"TimeBias", "DateTime", "OsMajorVersion", "OsMinorVersion", "OsBuild", "OsPlatform",
                        "OsCSDVersion", "PhysicalMemory", "PhysicalMemoryAvailable", "PageFile", "PageFileAvailable",
                        "Virtual", "VirtualAvailable", "DiskDrives"})
    expected.push_back(n);
  EXPECT_EQ(names, expected);

  // One drive per local block device mounted whole, as findmnt sees them,
  // in mount order.
  std::string mounts;
  // findmnt prints device number, source, root within the file system and target; awk keeps /dev
  // sources mounted from their root, first per device; the loop drops loop and sr devices and
  // those flagged removable, checking the parent device when a partition has no flag; printf %b
  // turns findmnt's escapes such as \x20 back into characters.
  ASSERT_EQ(RunCapture("findmnt -rn -o MAJ:MIN,SOURCE,FSROOT,TARGET | awk '$2 ~ \"^/dev/\" && $3 == \"/\" && "
                       "!seen[$1]++ {print $1, $4}' | while read d t; do "
                       "n=$(basename \"$(readlink /sys/dev/block/$d)\"); case $n in loop*|sr*) continue;; esac; "
                       "r=$(cat /sys/dev/block/$d/removable 2>/dev/null || cat /sys/dev/block/$d/../removable "
                       "2>/dev/null); [ \"$r\" = 1 ] && continue; printf '%b\\n' \"$t\"; done",
                       &mounts),
            0);
  std::string drives;
  // Each string() result ends in a newline, so the joined names line up with the one-per-line list
  // printed by the shell.
  const int driveCount = std::stoi(XPath(xml, "count(//DiskDrives/DiskDrive)"));
  for (int i = 1; i <= driveCount; ++i)
    drives += XPath(xml, "string(//DiskDrive[" + std::to_string(i) + "]/@DiskName)");
  EXPECT_EQ(drives, mounts);
  std::string release;
  // The first dot-separated field of the kernel release, such as 6 from 6.1.0, with its newline
  // kept to match xmllint's.
  RunCapture("uname -r | cut -d. -f1", &release);
  EXPECT_EQ(XPath(xml, "string(//OsMajorVersion)"), release);
}

TEST_F(Report, TimeBiasFollowsTheZone) {
  const char* old = getenv("TZ");
  const std::string saved = old ? old : "";
  struct Zone {
    const char* tz;
    const char* bias;
  };
  // The bias is the minutes added to local time to reach UTC: Tokyo at UTC+9 gives -540, Caracas
  // at UTC-4 gives 240.
  for (const Zone z : {Zone{"Asia/Tokyo", "-540\n"}, Zone{"UTC", "0\n"}, Zone{"America/Caracas", "240\n"}}) {
    setenv("TZ", z.tz, 1);
    // tzset makes the C library take up the changed TZ before the XML is generated.
    tzset();
    const std::string xml = TestPath("tz.xml");
    ASSERT_TRUE(GenerateMachineXML(xml));
    EXPECT_EQ(XPath(xml, "string(/PCInfo/UserSystem/TimeBias)"), z.bias) << z.tz;
  }
  // Restores TZ as it was, removing it when it was unset, so later tests run in the original zone.
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

// A locale in another codeset (compiled by localedef into the test's
// folder): its texts arrive as UTF-8.
TEST_F(Report, MachineXmlConvertsTheLocalesTexts) {
  std::string out;
  // Compiles the Japanese locale with the EUC-JP charmap into the test's folder, so the system
  // need not have it installed.
  ASSERT_EQ(RunCapture("localedef -i ja_JP -f EUC-JP " + Quote(TestPath("ja_JP.EUC-JP")), &out), 0) << out;
  const char* names[] = {"LOCPATH", "LC_ALL", "LANG"};
  std::map<std::string, std::optional<std::string>> saved;
  // Keeps each variable's old value, or nullopt when unset, so the restore loop can tell setting
  // back from removing.
  for (const char* n : names) saved[n] = getenv(n) ? std::optional<std::string>(getenv(n)) : std::nullopt;
  setenv("LOCPATH", test::TestDir().c_str(), 1);
  // LC_ALL would override LANG, so it is removed and LANG chooses the locale loaded from LOCPATH.
  unsetenv("LC_ALL");
  setenv("LANG", "ja_JP.EUC-JP", 1);
  const std::string xml = TestPath("pc.xml");
  const bool written = GenerateMachineXML(xml);
  // The environment is restored before any assertion, since a failing ASSERT returns from the test
  // at once and would leave the locale settings in place.
  for (const auto& [n, v] : saved)
    if (v) setenv(n.c_str(), v->c_str(), 1);
    else unsetenv(n.c_str());
  ASSERT_TRUE(written);
  ASSERT_EQ(RunCapture("xmllint --noout " + Quote(xml), &out), 0) << out;
  // The date format holds non-ASCII characters, so matching them here as UTF-8 shows the EUC-JP
  // texts were converted.
  EXPECT_EQ(XPath(xml, "concat(//iLanguage, '|', //sEngLanguage, '|', //iCountry, '|', //sEngCountry, '|', "
                       "//sShortDate, '|', //iCalendarType, '|', //iOptionalCalendar)"),
            "0411|Japanese|81|Japan|%Y年%m月%d日|1|3\n");
}

TEST_F(Report, MachineXmlCarriesAnyTextAsRealUtf8) {
  pcinfo::SetUserSystemSource(DoubleValues);
  const std::string xml = TestPath("pc.xml");
  ASSERT_TRUE(GenerateMachineXML(xml));
  std::string out;
  ASSERT_EQ(RunCapture("xmllint --noout " + Quote(xml), &out), 0) << out << ReadFile(xml);
  // Markup characters and quotes come back unchanged after parsing, so they were escaped when
  // written.
  EXPECT_EQ(XPath(xml, "string(//sEngLanguage)"), "Français <&> \"ü\"\n");
  // A stray Latin-1 byte becomes U+FFFD; a control character XML cannot
  // hold is left out.
  EXPECT_EQ(XPath(xml, "string(//sEngCountry)"), "Fran\xEF\xBF\xBD" "e 日本\n");
  EXPECT_EQ(XPath(xml, "concat(count(//DiskDrive), '|', //DiskDrive[1]/@DiskName, '|', "
                       "//DiskDrive[1]/@SectorsPerCluster, '|', //DiskDrive[1]/@TotalNumberOfClusters, '|', "
                       "//DiskDrive[2]/@DiskName)"),
            "2|/mnt/Lösung <1>|8|20|/\n");
  // The time bias, date, OS text and memory are passed through as given, the memory as a plain
  // decimal byte count.
  EXPECT_EQ(XPath(xml, "concat(//TimeBias, '|', //DateTime, '|', //OsCSDVersion, '|', //PhysicalMemory)"),
            "-60|5/3/2003 9:7:30|Debian GNU/Linux 12 (bookworm)|17179869184\n");

  // No OS version: the elements from OsMajorVersion on are left out.
  pcinfo::SetUserSystemSource([] {
    // The same values with haveOs cleared, to see which elements depend on it.
    auto v = DoubleValues();
    v.haveOs = false;
    return v;
  });
  ASSERT_TRUE(GenerateMachineXML(xml));
  // The counts read 0, 0 and 1: OsMajorVersion and DiskDrives are gone while DateTime, which comes
  // before them, stays.
  EXPECT_EQ(XPath(xml, "concat(count(//OsMajorVersion), count(//DiskDrives), count(//DateTime))"), "001\n");

  // A file in a folder that does not exist cannot be written, and the result is false.
  EXPECT_FALSE(GenerateMachineXML(TestPath("missing/pc.xml")));
}

TEST_F(Report, PackageHoldsMovieInformationAndStylesheetAndTouchesNothingBeside) {
  fs::create_directories(TestPath("movies"));
  const std::string movie = TestPath("movies/a.qxr");
  WriteMovie(movie, 1234);
  // Files of the names the package once used beside the movie stay as
  // they are.
  ASSERT_TRUE(WriteFile(TestPath("movies/a.qxz"), "the user's own"));
  ASSERT_TRUE(WriteFile(TestPath("movies/Information about this PC.xml"), "mine too"));
  // Snapshot of names and bytes, compared after making the package and again after deleting a file
  // of the package's name.
  const auto before = FolderContents(TestPath("movies"));

  const std::string package = MakeReportPackage(movie);
  ASSERT_NE(package, movie);
  EXPECT_EQ(paths::BaseName(package), "a.qxz");
  // The package is made in the private temporary folder, not beside the movie.
  EXPECT_EQ(package.rfind(paths::PrivateTempDir() + "/", 0), 0u) << package;
  EXPECT_EQ(FolderContents(TestPath("movies")), before);

  std::string out;
  ASSERT_EQ(RunCapture("unzip -t " + Quote(package), &out), 0) << out;
  ASSERT_EQ(RunCapture("zipinfo -1 " + Quote(package), &out), 0) << out;
  EXPECT_EQ(out, "a.qxr\nInformation about this PC.xml\nreview.xsl\n");
  // zipinfo shows defN for each deflated member, so a count of 3 means every member is compressed.
  ASSERT_EQ(RunCapture("zipinfo " + Quote(package) + " | grep -c ' defN '", &out), 0) << out;
  EXPECT_EQ(out, "3\n");
  fs::create_directories(TestPath("x"));
  ASSERT_EQ(RunCapture("cd " + Quote(TestPath("x")) + " && unzip -q " + Quote(package), &out), 0) << out;
  EXPECT_EQ(RunCapture("cmp " + Quote(movie) + " " + Quote(TestPath("x/a.qxr")), &out), 0) << out;
  EXPECT_EQ(RunCapture("xmllint --noout " + Quote(TestPath("x/Information about this PC.xml")), &out), 0) << out;
  // The stylesheet is copied byte for byte from the program's folder.
  EXPECT_EQ(ReadFile(TestPath("x/review.xsl")), ReadFile(paths::ProgramDir() + "/review.xsl"));
  // The information file went with the package only.
  EXPECT_FALSE(fs::exists(fs::path(package).parent_path() / "Information about this PC.xml"));

  // Deleting the package also has to leave no report- entry behind in the temporary folder.
  DeleteReportPackage(package);
  EXPECT_TRUE(TempLeftovers().empty());
  // Only its own packages are deleted.
  DeleteReportPackage(TestPath("movies/a.qxz"));
  // A path outside the temporary folder is not deleted, so the user's file of the same name
  // survives.
  EXPECT_EQ(FolderContents(TestPath("movies")), before);
}

TEST_F(Report, NoCompletePackageSendsTheMovieAlone) {
  // No movie member: no package, nothing left behind.
  const std::string gone = TestPath("gone.qxr");
  // An unreadable movie returns the input path unchanged, and no report- entry remains in the
  // temporary folder.
  EXPECT_EQ(MakeReportPackage(gone), gone);
  EXPECT_TRUE(TempLeftovers().empty());

  // No PC information (no temporary folder to write it in).
  const std::string movie = TestPath("b.qxr");
  WriteMovie(movie, 10);
  ASSERT_TRUE(WriteFile(TestPath("file"), ""));
  // TMPDIR points below a regular file, so no temporary folder can be made and the movie path is
  // returned instead of a package.
  setenv("TMPDIR", TestPath("file/tmp").c_str(), 1);
  EXPECT_EQ(MakeReportPackage(movie), movie);
}

TEST_F(Report, MovieLengthFromTheTail) {
  test::MovieBuilder m;
  m.Add(test::rec::MovieDescription(64, 48));
  m.Add(test::rec::CursorPosition(1, 2).Delay(3723040));
  std::string qxr = m.QXR();
  std::string noMdzo = qxr;
  // Overwrites the four bytes starting 24 bytes before the end; with them gone the length reads 0.
  noMdzo.replace(noMdzo.size() - 24, 4, "XXXX");
  std::string noElzo = qxr;  // the length needs only "MDZO"
  // Overwrites the last four bytes; the length is still found.
  noElzo.replace(noElzo.size() - 4, 4, "XXXX");
  struct Case {
    const char* name;
    std::string bytes;
    int64_t ms;
  };
  // A file whose first ten bytes are replaced, or one cut to 20 bytes, gives 0 rather than an
  // error.
  const Case cases[] = {{"movie", qxr, 3723040},
                        {"no MDZO", noMdzo, 0},
                        {"no ELZO", noElzo, 3723040},
                        {"not gzip", "plain text" + qxr.substr(10), 0},
                        {"short", qxr.substr(0, 20), 0}};
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteFile(TestPath("m.qxr"), c.bytes));
    EXPECT_EQ(GetMovieLength(TestPath("m.qxr")), c.ms) << c.name;
  }
  // A missing file also yields 0.
  EXPECT_EQ(GetMovieLength(TestPath("missing.qxr")), 0);

  struct Text {
    int64_t ms;
    const char* text;
  };
  // Units appear only when needed and hundredths are cut, not rounded: 3723040 ms is 3600000 +
  // 120000 + 3040, so 1h 02m 03.04s; 59999 ms shows 59.99s; hours are not capped, so 360000000 ms
  // gives 100h.
  for (const Text t : {Text{3723040, "1h 02m 03.04s"}, Text{3600000, "1h 00m 00.00s"}, Text{300000, "05m 00.00s"},
                       Text{7120, "07.12s"}, Text{59999, "59.99s"}, Text{0, "00.00s"}, Text{360000000, "100h 00m 00.00s"}})
    EXPECT_EQ(FormatMovieLength(t.ms), t.text) << t.ms;
}

TEST_F(Report, MakeFoldersAndSelectFolder) {
  std::string path = TestPath("reports/user");
  ASSERT_TRUE(MakeFolders(path));
  // MakeFolders takes the path by reference and appends the trailing slash.
  EXPECT_EQ(path, TestPath("reports/user/"));
  EXPECT_TRUE(fs::is_directory(path));
  ASSERT_TRUE(MakeFolders(path));  // there already
  EXPECT_EQ(path, TestPath("reports/user/"));
  ASSERT_TRUE(WriteFile(TestPath("file"), ""));
  std::string under = TestPath("file/user");
  // Fails when a regular file stands where a folder on the path is needed.
  EXPECT_FALSE(MakeFolders(under));

  test::MessageCapture capture;
  // The captured folder dialog returns this path instead of waiting for a user.
  capture.AnswerFile("/srv/reports");
  std::string chosen = "/start";
  // chosen is both the dialog's initial folder and where its answer is written.
  EXPECT_TRUE(SelectFolder(nullptr, "Pick", chosen));
  EXPECT_EQ(chosen, "/srv/reports");
  ASSERT_EQ(capture.FileDialogs().size(), 1u);
  EXPECT_TRUE(capture.FileDialogs()[0].folder);
  EXPECT_EQ(capture.FileDialogs()[0].title, "Pick");
  EXPECT_EQ(capture.FileDialogs()[0].initialDir, "/start");
  capture.CancelFile();
  // After a cancel the result is false and chosen keeps its earlier value.
  EXPECT_FALSE(SelectFolder(nullptr, "Pick", chosen));
  EXPECT_EQ(chosen, "/srv/reports");
}

TEST_F(Report, MailDropCarriesRecipientTextAndPackage) {
  const std::string movie = TestPath("c.qxr");
  WriteMovie(movie, 500);
  const std::string package = MakeReportPackage(movie);
  bool sent = false;
  const std::vector<std::string> files{package};
  // With QX_MAIL_DROP set the mail is written as a file to that folder, where Python reads it
  // back.
  ASSERT_TRUE(SendFilesViaMAPI(nullptr, &files, "support@example.com", "Crash in step 3", "Line 1\nLine 2", sent));
  EXPECT_TRUE(sent);
  auto drops = DropFiles();
  ASSERT_EQ(drops.size(), 1u);
  fs::create_directories(TestPath("att"));
  // The body's LF arrives as CRLF, and the attachment keeps the package's file name.
  EXPECT_EQ(ReadMail(drops[0], TestPath("att")),
            "To: support@example.com\nSubject: Crash in step 3\nBody: 'Line 1\\r\\nLine 2'\nAttachment: c.qxz\n");
  std::string out;
  EXPECT_EQ(RunCapture("unzip -t " + Quote(TestPath("att/c.qxz")), &out), 0) << out;

  // No address: a mail without recipient, for the user to add one.
  fs::remove(drops[0]);
  // No files and an empty address are accepted.
  ASSERT_TRUE(SendFilesViaMAPI(nullptr, nullptr, "", "S", "N", sent));
  drops = DropFiles();
  ASSERT_EQ(drops.size(), 1u);
  EXPECT_EQ(ReadMail(drops[0], TestPath("att")), "To: None\nSubject: S\nBody: 'N'\n");
  // The raw mail has no To line at all, not an empty one.
  EXPECT_EQ(ReadFile(drops[0]).find("To:"), std::string::npos);

  // A missing attachment fails and says nothing is sent.
  const std::vector<std::string> missing{TestPath("none.qxz")};
  // sent is still true from the previous call here, so its false value shows the flag is cleared
  // on failure.
  EXPECT_FALSE(SendFilesViaMAPI(nullptr, &missing, "a@b.c", "S", "N", sent));
  EXPECT_FALSE(sent);
}

// The desktop's mail program: a stand-in xdg-email that records its
// arguments one per line and ends with the given code.
TEST_F(Report, MailProgramGetsOneArgumentPerFieldAndItsCodesMapped) {
  // Without the drop folder the mail is handed to the xdg-email found on PATH.
  unsetenv("QX_MAIL_DROP");
  fs::create_directories(TestPath("bin"));
  const std::string args = TestPath("args");
  const std::string program = TestPath("bin/xdg-email");
  const char* oldPath = getenv("PATH");
  const std::string savedPath = oldPath ? oldPath : "";
  // The stand-in first; the desktop's own tools behind it find it as the
  // mail program's hand-over.
  setenv("PATH", (TestPath("bin") + ":/usr/bin:/bin").c_str(), 1);
  test::SetMailtoHandler("Network;Email;");
  const std::string movie = TestPath("it's a \"movie\".qxr");
  WriteMovie(movie, 10);
  struct Case {
    int exit;
    bool ok, sent;
  };
  // Exit code 0 succeeds; each other code tried maps to failure with nothing sent.
  for (const Case c : {Case{0, true, true}, Case{2, false, false}, Case{5, false, false}, Case{4, false, false}}) {
    ASSERT_TRUE(WriteFile(program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + Quote(args) +
                                       "\nexit " + std::to_string(c.exit) + "\n"));
    // The script has to be executable to be run from PATH.
    fs::permissions(program, fs::perms::owner_all);
    ASSERT_TRUE(CheckMAPIInstalled());
    // Starts as the opposite of the expected value, so the check proves the call sets it.
    bool sent = !c.sent;
    const std::vector<std::string> files{movie};
    // The recipient with a space and the subject with shell syntax must reach the program as
    // single literal arguments.
    EXPECT_EQ(SendFilesViaMAPI(nullptr, &files, "a b@c.d", "Sub; $(x)", "Body 'q'", sent), c.ok) << c.exit;
    EXPECT_EQ(sent, c.sent) << c.exit;
    // The mail program reads a copy kept among the documents, there only
    // when the mail went.
    const std::string head = "--utf8\n--subject\nSub; $(x)\n--body\nBody 'q'\n--attach\n";
    // The attachment is passed as a copy in a folder under the home Documents folder, whose name
    // begins with a fixed prefix.
    const std::string got = ReadFile(args), kept = std::string(getenv("HOME")) + "/Documents/Quellix Report ";
    ASSERT_EQ(got.substr(0, head.size() + kept.size()), head + kept) << got;
    // The copy's path runs from the end of the fixed head to the next newline.
    const std::string copy = got.substr(head.size(), got.find('\n', head.size()) - head.size());
    // After the path only the recipient follows, as the last argument.
    EXPECT_EQ(got.substr(head.size() + copy.size()), "\na b@c.d\n");
    // The copy keeps the movie's name, quotes included.
    EXPECT_EQ(fs::path(copy).filename().string(), "it's a \"movie\".qxr");
    EXPECT_EQ(fs::exists(copy), c.ok) << c.exit;
    if (c.ok) {
      EXPECT_EQ(ReadFile(copy), ReadFile(movie));
      // The copy's folder is removed so the next case starts clean.
      fs::remove_all(fs::path(copy).parent_path());
    }
  }
  // This version writes all arguments with one printf and exits 0.
  ASSERT_TRUE(WriteFile(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + Quote(args) + "\n"));
  bool sent = false;
  ASSERT_TRUE(SendFilesViaMAPI(nullptr, nullptr, "", "S", "N", sent));
  EXPECT_EQ(ReadFile(args), "--utf8\n--subject\nS\n--body\nN\n");  // no recipient at all

  // A web browser that takes mailto: is no mail program; nor is a missing xdg-email.
  test::SetMailtoHandler("Network;WebBrowser;");
  EXPECT_FALSE(CheckMAPIInstalled());
  test::SetMailtoHandler("Network;Email;");
  // PATH holds only the test's folder, so once the script is removed no xdg-email is found.
  setenv("PATH", TestPath("bin").c_str(), 1);
  fs::remove(program);
  EXPECT_FALSE(CheckMAPIInstalled());
  EXPECT_FALSE(SendFilesViaMAPI(nullptr, nullptr, "a@b.c", "S", "N", sent));
  setenv("PATH", savedPath.c_str(), 1);

  struct Text {
    int code;
    const char* text;
  };
  // A code without a text of its own, such as 7, gets the generic message.
  for (const Text t : {Text{1, "The user canceled one of the dialog boxes."},
                       Text{11, "The specified attachment was not found."},
                       Text{25, "One or more recipients were invalid or did not resolve to any address."},
                       Text{7, "Unknown mail error."}})
    EXPECT_EQ(mail::ResultText(t.code), t.text);
}

int64_t BirthNs(const std::string& path) {
  struct statx sx {};
  // Returns -1 when statx fails or the file system reports no creation time, otherwise the
  // creation time in nanoseconds since the epoch.
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &sx) != 0 || !(sx.stx_mask & STATX_BTIME)) return -1;
  return int64_t(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec;
}

// Waits until a file made now gets a later creation time than `path` (the
// file system's clock moves in ticks).
void WaitForNextCreationTime(const std::string& path) {
  const int64_t born = BirthNs(path);
  // With no creation time there is nothing to wait for; callers then rely on the change times set
  // by utimes.
  if (born < 0) return;
  const std::string probe = path + ".probe";
  // Each try creates, measures and removes a probe beside the file, until a new file's creation
  // time passes the file's own or WaitUntil's limit of 20000 runs out.
  EXPECT_TRUE(test::WaitUntil([&] {
    WriteFile(probe, "");
    const int64_t now = BirthNs(probe);
    fs::remove(probe);
    return now > born;
  }, 20000)) << "the creation time did not move";
}

// Three movies written oldest first, their names in the other order.
std::vector<std::string> WriteThreeMovies(const std::string& dir) {
  fs::create_directories(dir);
  // Written in this order, so user_c is the oldest but last by name; a list sorted by name would
  // show the reverse.
  const std::vector<std::pair<std::string, uint32_t>> movies = {
      {"user_c.qxr", 3600000}, {"user_b.qxr", 59999}, {"user_a.qxr", 7120}};
  std::vector<std::string> paths;
  // Change times start an hour back and step forward 60 s per movie.
  time_t t = time(nullptr) - 3600;
  for (const auto& [name, ms] : movies) {
    const std::string p = dir + "/" + name;
    WriteMovie(p, ms);
    // Where the file system keeps no creation time the last change stands
    // in: it follows the same order.
    struct timeval tv[2] = {{t, 0}, {t, 0}};
    // Sets both the access and the change time to t.
    utimes(p.c_str(), tv);
    t += 60;
    WaitForNextCreationTime(p);
    paths.push_back(p);
  }
  return paths;
}

TEST_F(Report, WindowListsMoviesOldestFirstWithLengths) {
  const auto movies = WriteThreeMovies(TestPath("rec"));
  fs::create_directories(TestPath("rec/user_dir.qxr"));              // a folder is no movie
  ASSERT_TRUE(WriteFile(TestPath("rec/other_x.qxr"), "not mine"));  // another prefix
  ASSERT_TRUE(WriteFile(TestPath("rec/user_notes.txt"), ""));
  std::vector<std::string> reviewed;
  std::vector<std::string> rows;
  bool reviewEnabledBefore = true, sendEnabledBefore = true;
  int offered = 0;
  ui::SetDialogHandler([&](const std::string& name, void* d) -> std::optional<int> {
    EXPECT_EQ(name, "TSendReport");
    ++offered;
    auto* f = static_cast<TSendReport*>(d);
    EXPECT_EQ(f->windowTitle().toStdString(), "Sending Report");
    // Column 2 holds the full paths and stays hidden.
    EXPECT_TRUE(f->gridFiles->isColumnHidden(2));
    // Each row records its length text, its file name and the number of characters in column 0's
    // text.
    for (int r = 0; r < f->gridFiles->rowCount(); ++r)
      rows.push_back(f->gridFiles->item(r, 1)->text().toStdString() + " " +
                     paths::BaseName(f->gridFiles->item(r, 2)->text().toStdString()) + " " +
                     std::to_string(f->gridFiles->item(r, 0)->text().size()));
    reviewEnabledBefore = f->btnReview->isEnabled();
    sendEnabledBefore = f->btnSend->isEnabled();
    // Row 1 is the middle movie, user_b, which the review callback must receive.
    f->gridFiles->selectRow(1);
    EXPECT_TRUE(f->btnReview->isEnabled());
    EXPECT_TRUE(f->btnSend->isEnabled());
    f->btnReview->click();
    f->btnHelp->click();
    // Asked again while open: the same window comes forward.
    EXPECT_EQ(SendReportWindow(), f);
    // A second call while the window is open must not offer another dialog; offered stays 1.
    ShowSendReport(TestPath("rec/user_*.qxr"), {}, {});
    // With no row selected, Send is disabled again.
    f->gridFiles->clearSelection();
    EXPECT_FALSE(f->btnSend->isEnabled());
    f->btnCancel->click();
    // Returned as after Cancel, so nothing is sent.
    return QDialog::Rejected;
  });
  // A help object with its file and folder set is installed for the window's Help button and
  // removed once the window is gone.
  qx::windows::ZoHtmlHelp help(2);
  help.SetHelpFile(TestPath("QuellixHelp.chm"));
  help.SetHelpFolder("html");
  qx::windows::SetAppHelp(&help);
  ShowSendReport(TestPath("rec/user_*.qxr"), {}, [&](const std::string& m) { reviewed.push_back(m); });
  qx::windows::SetAppHelp(nullptr);
  help.Close();
  // Pressing Help showed exactly one topic.
  EXPECT_EQ(help.ShownTopics(), std::vector<std::string>{"Sending_Reports"});
  EXPECT_EQ(offered, 1);
  // Rows are oldest first, user_c then user_b and user_a, with their formatted lengths; the
  // folder, the other prefix and the text file are left out.
  EXPECT_EQ(rows, (std::vector<std::string>{"1h 00m 00.00s user_c.qxr 16", "59.99s user_b.qxr 16",
                                            "07.12s user_a.qxr 16"}));
  EXPECT_FALSE(reviewEnabledBefore);
  EXPECT_FALSE(sendEnabledBefore);
  EXPECT_EQ(reviewed, std::vector<std::string>{movies[1]});
  // The window is released once the dialog returns.
  EXPECT_EQ(SendReportWindow(), nullptr);
  EXPECT_TRUE(DropFiles().empty());
}

TEST_F(Report, NoMovieOnlySaysSo) {
  fs::create_directories(TestPath("rec"));
  test::MessageCapture capture;
  int offered = 0;
  // Counts any dialog offered; neither a folder without movies nor a missing folder opens one.
  ui::SetDialogHandler([&](const std::string&, void*) -> std::optional<int> { return ++offered; });
  ShowSendReport(TestPath("rec/user_*.qxr"), {}, {});
  ShowSendReport(TestPath("nowhere/user_*.qxr"), {}, {});
  EXPECT_EQ(offered, 0);
  const auto boxes = capture.Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, "There is no report to send");
  EXPECT_EQ(boxes[0].caption, "Sending Report");
  EXPECT_EQ(boxes[0].icon, ui::Icon::Information);
  EXPECT_EQ(boxes[0].owner, nullptr);
}

// Selects the rows and presses Send.
void SendRows(std::vector<int> rowsToSend) {
  // Selects by model index, adding whole rows rather than replacing the selection, so several rows
  // can be sent at once.
  ui::SetDialogHandler([rowsToSend](const std::string&, void* d) -> std::optional<int> {
    auto* f = static_cast<TSendReport*>(d);
    for (int r : rowsToSend)
      f->gridFiles->selectionModel()->select(f->gridFiles->model()->index(r, 0),
                                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
    f->btnSend->click();
    // Returns the form's own result after Send, whatever Send set it to.
    return f->result();
  });
}

TEST_F(Report, MailModeSendsEverySelectedMovieAsPackage) {
  const auto movies = WriteThreeMovies(TestPath("rec"));
  const auto before = FolderContents(TestPath("rec"));
  test::MessageCapture capture;
  SendRows({0, 2});
  ReportingOptions o;
  // Mode 1 mails a package of each selected movie.
  o.Mode = 1;
  o.Address = "help@example.com";
  o.Subject = "Report";
  ShowSendReport(TestPath("rec/user_*.qxr"), o, {});
  EXPECT_EQ(capture.Count(), 0u) << capture.Texts()[0];
  const auto drops = DropFiles();
  ASSERT_EQ(drops.size(), 1u);
  fs::create_directories(TestPath("att"));
  // Attachments follow the selected rows 0 and 2, which are user_c and user_a; the body holds only
  // the placeholder line and a blank line.
  EXPECT_EQ(ReadMail(drops[0], TestPath("att")),
            "To: help@example.com\nSubject: Report\n"
            "Body: '----- Add your report description here -----\\r\\n\\r\\n'\n"
            "Attachment: user_c.qxz\nAttachment: user_a.qxz\n");
  for (const char* p : {"att/user_c.qxz", "att/user_a.qxz"}) {
    std::string out;
    EXPECT_EQ(RunCapture("unzip -t " + Quote(TestPath(p)), &out), 0) << out;
  }
  // The packages are deleted once the mail is written.
  EXPECT_TRUE(TempLeftovers().empty());
  EXPECT_EQ(FolderContents(TestPath("rec")), before);
}

// Without a package (no temporary folder for it) the movie itself goes,
// and stays where it is.
TEST_F(Report, MovieWithoutPackageGoesItselfAndStays) {
  WriteThreeMovies(TestPath("rec"));
  const auto before = FolderContents(TestPath("rec"));
  ASSERT_TRUE(WriteFile(TestPath("file"), ""));
  // No temporary folder can be made, so no package is built.
  setenv("TMPDIR", TestPath("file/tmp").c_str(), 1);
  test::MessageCapture capture;
  SendRows({1});
  ShowSendReport(TestPath("rec/user_*.qxr"), {}, {});
  EXPECT_EQ(capture.Count(), 0u);
  const auto drops = DropFiles();
  ASSERT_EQ(drops.size(), 1u);
  fs::create_directories(TestPath("att"));
  // The movie itself is attached under its own name and with its own bytes.
  EXPECT_NE(ReadMail(drops[0], TestPath("att")).find("\nAttachment: user_b.qxr\n"), std::string::npos);
  EXPECT_EQ(ReadFile(TestPath("att/user_b.qxr")), before.at("user_b.qxr"));
  EXPECT_EQ(FolderContents(TestPath("rec")), before);
}

TEST_F(Report, FolderModeCopiesThenMailsWhereTheFilesAre) {
  const auto movies = WriteThreeMovies(TestPath("rec"));
  const auto before = FolderContents(TestPath("rec"));
  test::MessageCapture capture;
  SendRows({1});
  ReportingOptions o;
  o.Mode = 2;
  o.Address = "";
  o.Subject = "Report";
  o.Folder = TestPath("shared");  // no trailing "/"
  // Reports go into a subfolder named after the user, with a slash added after the given folder.
  const std::string target = TestPath("shared/") + sysinfo::UserName() + "/";
  fs::create_directories(target);
  // An older report of the same name is overwritten; the unzip test below would fail if the old
  // text remained.
  ASSERT_TRUE(WriteFile(target + "user_b.qxz", "an older report"));
  ShowSendReport(TestPath("rec/user_*.qxr"), o, {});
  EXPECT_EQ(capture.Count(), 0u) << capture.Texts()[0];
  const auto drops = DropFiles();
  ASSERT_EQ(drops.size(), 1u);
  // Mode 2 mails no attachment: there is no recipient, and the body names where the package was
  // copied.
  EXPECT_EQ(ReadMail(drops[0], TestPath("att")),
            "To: None\nSubject: Report\n"
            "Body: '----- Add your report description here -----\\r\\n\\r\\n"
            "Movie files associated with this report have been copied to:\\r\\n" +
                target + "user_b.qxz'\n");
  std::string out;
  EXPECT_EQ(RunCapture("unzip -t " + Quote(target + "user_b.qxz"), &out), 0) << out;
  EXPECT_TRUE(TempLeftovers().empty());
  EXPECT_EQ(FolderContents(TestPath("rec")), before);  // copied, never moved
}

TEST_F(Report, FolderModeFailuresSendNothing) {
  WriteThreeMovies(TestPath("rec"));
  const auto before = FolderContents(TestPath("rec"));
  ASSERT_TRUE(WriteFile(TestPath("file"), ""));
  struct Case {
    std::string folder;
    std::string message;
  };
  const std::string target = TestPath("shared/") + sysinfo::UserName() + "/";
  // A folder below a regular file, an empty folder and a relative one each fail with the same
  // message about creating the folder.
  const Case cases[] = {
      {TestPath("file/reports"), "Failed creating reporting folder"},
      {"", "Failed creating reporting folder"},
      {"relative/reports", "Failed creating reporting folder"},
      // A folder where the package should go: the copy fails.
      {TestPath("shared"), "Failed copying file to " + target + "user_a.qxz"},
  };
  // A folder at the place of user_a.qxz makes copying that package fail, though the target folder
  // itself exists.
  fs::create_directories(target + "user_a.qxz");
  for (const Case& c : cases) {
    test::MessageCapture capture;
    SendRows({0, 2});
    ReportingOptions o;
    // Mode 0 goes through the folder copy, so each failure stops before any mail.
    o.Mode = 0;
    o.Address = "help@example.com";
    o.Folder = c.folder;
    ShowSendReport(TestPath("rec/user_*.qxr"), o, {});
    const auto boxes = capture.Boxes();
    ASSERT_EQ(boxes.size(), 1u) << c.folder;
    EXPECT_EQ(boxes[0].text, c.message);
    EXPECT_EQ(boxes[0].caption, "Sending Report");
    EXPECT_EQ(boxes[0].icon, ui::Icon::Error);
    EXPECT_TRUE(DropFiles().empty()) << c.folder;
    // Packages already made before the failure are deleted as well.
    EXPECT_TRUE(TempLeftovers().empty()) << c.folder;
    EXPECT_EQ(FolderContents(TestPath("rec")), before);
  }
}

// A mail that cannot be handed to a mail program (none takes mailto:)
// keeps the package: the box says why and offers to save it, and the save
// dialog's answer gets it whole. No browser or mail program is started.
TEST_F(Report, MailThatCannotGoOffersToKeepThePackage) {
  WriteThreeMovies(TestPath("rec"));
  unsetenv("QX_MAIL_DROP");
  // RecordingMailAndBrowserPrograms returns a folder of programs that write to calls when run, so
  // that file must not exist at the end.
  const std::string calls = TestPath("calls"), bin = test::RecordingMailAndBrowserPrograms(calls);
  const char* oldPath = getenv("PATH");
  const std::string savedPath = oldPath ? oldPath : "";
  setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
  // Only a browser takes mailto:, so there is no mail program to hand the mail to.
  test::SetMailtoHandler("Network;WebBrowser;");
  fs::create_directories(TestPath("kept"));
  const std::string asked =
      "Failed sending report\nNo mail program is set up to send e-mail.\n\nSave the report to send it later?";
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "saved" : "not saved");
    test::MessageCapture capture;
    // Yes or No answers the failure box; the file answer is used only when the save dialog opens.
    capture.Answer(keep ? ui::Answer::Yes : ui::Answer::No);
    capture.AnswerFile(TestPath("kept/my report.qxz"));
    SendRows({0});
    ReportingOptions o;
    o.Mode = 1;
    o.Address = "help@example.com";
    ShowSendReport(TestPath("rec/user_*.qxr"), o, {});
    const auto boxes = capture.Boxes();
    // Saving adds a second box that says where the report went.
    ASSERT_EQ(boxes.size(), keep ? 2u : 1u);
    EXPECT_EQ(boxes[0].text, asked);
    EXPECT_EQ(boxes[0].buttons, ui::Buttons::YesNo);
    EXPECT_EQ(boxes[0].caption, "Sending Report");
    // The temporary package is deleted in both cases, saved or not.
    EXPECT_TRUE(TempLeftovers().empty());
    if (!keep) {
      EXPECT_TRUE(capture.FileDialogs().empty());
      continue;
    }
    ASSERT_EQ(capture.FileDialogs().size(), 1u);
    EXPECT_EQ(capture.FileDialogs()[0].initialDir, std::string(getenv("HOME")) + "/Documents");
    // The save dialog suggests the package name of the selected movie, user_c.
    EXPECT_EQ(capture.FileDialogs()[0].fileName, "user_c.qxz");
    EXPECT_EQ(boxes[1].text, "The report was saved as:\n" + TestPath("kept/my report.qxz") +
                                 "\nA saved report can be sent later by e-mail to help@example.com.");
    std::string out;
    EXPECT_EQ(RunCapture("unzip -tq " + Quote(TestPath("kept/my report.qxz")), &out), 0) << out;
    EXPECT_EQ(RunCapture("zipinfo -1 " + Quote(TestPath("kept/my report.qxz")), &out), 0);
    // The saved file is the whole package with all three members.
    EXPECT_EQ(out, "user_c.qxr\nInformation about this PC.xml\nreview.xsl\n");
  }
  // PATH is restored before the final check.
  setenv("PATH", savedPath.c_str(), 1);
  unsetenv("XDG_DATA_DIRS");
  EXPECT_FALSE(fs::exists(calls)) << ReadFile(calls);
}

}  // namespace
}  // namespace qx::recorder

// glibc keeps the LOCPATH list it splits for each locale it loads from
// there.
extern "C" const char* __lsan_default_suppressions() { return "leak:__argz_add_sep\n"; }
