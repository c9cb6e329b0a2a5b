// The bug-report configuration file: finding, reading and re-writing it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "journixserver/zocl.h"
#include "tests/support/message_capture.h"
#include "tests/support/test_env.h"

using qx::test::MessageCapture;
using qx::test::ReadFile;
using qx::test::TestPath;
using qx::test::WriteFile;

namespace {

// Creates the "apps" folder under the test area if it is missing and returns its path; the tests
// use it as the folder of the program whose configuration is looked up.
std::string App() {
  std::filesystem::create_directories(TestPath("apps"));
  return TestPath("apps");
}

// Returns an empty string when getcwd fails, for example on a path longer than the 4096-byte
// buffer. The tests compare the result before and after ReadSettings to check that the reader
// leaves the working folder as it found it.
std::string Cwd() {
  char buf[4096];
  return getcwd(buf, sizeof buf) ? buf : "";
}

// Builds a configuration document: the XML declaration, then a BugReportInfo root carrying
// rootAttrs around body. Passing "" as rootAttrs gives a root with no AppName, e.g.
// Config("<Subject>s</Subject>", "") yields "<BugReportInfo><Subject>s</Subject></BugReportInfo>".
std::string Config(const std::string& body, const std::string& rootAttrs = " AppName=\"Tool\"") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<BugReportInfo" + rootAttrs + ">" + body + "</BugReportInfo>\n";
}

TEST(ZoCLSettings, FindsTheThreeNamesInOrder) {
  const std::string dir = App();
  std::string found;
  // Nothing there: the third candidate is left in the result.
  EXPECT_FALSE(ZoCL::FindZoBRInfoXML(dir, "Tool.exe", found));
  EXPECT_EQ(found, dir + "/ZoBR-Tool.exe.xml");
  ASSERT_TRUE(WriteFile(dir + "/ZoBR-Tool.exe.xml", "x"));
  ASSERT_TRUE(ZoCL::FindZoBRInfoXML(dir, "Tool.exe", found));
  EXPECT_EQ(found, dir + "/ZoBR-Tool.exe.xml");
  ASSERT_TRUE(WriteFile(dir + "/ZoBR-Tool.xml", "x"));
  // A folder given with a trailing slash must still produce a single separator in the found path.
  ASSERT_TRUE(ZoCL::FindZoBRInfoXML(dir + "/", "Tool.exe", found));  // no second '/'
  EXPECT_EQ(found, dir + "/ZoBR-Tool.xml");
  ASSERT_TRUE(WriteFile(dir + "/BugReportInfo.xml", "x"));
  ASSERT_TRUE(ZoCL::FindZoBRInfoXML(dir, "Tool.exe", found));
  EXPECT_EQ(found, dir + "/BugReportInfo.xml");
  // A name without extension: the second candidate is the third one.
  ASSERT_TRUE(WriteFile(dir + "/ZoBR-prog.xml", "x"));
  // BugReportInfo.xml is removed so that it cannot outrank ZoBR-prog.xml. For a name without an
  // extension, the dropped-extension candidate and the full-name candidate are both ZoBR-prog.xml.
  std::filesystem::remove(dir + "/BugReportInfo.xml");
  ASSERT_TRUE(ZoCL::FindZoBRInfoXML(dir, "prog", found));
  EXPECT_EQ(found, dir + "/ZoBR-prog.xml");
}

// One file covers every field. Quoted values lose their quotes, element names match regardless of
// case ("reporturl" after a comment), every ReportURL is kept in file order, and entities such as
// &amp; and &quot; are decoded before paths are resolved.
TEST(ZoCLSettings, ReadsEveryField) {
  const std::string dir = App();
  std::filesystem::create_directories(dir + "/forms");
  ASSERT_TRUE(WriteFile(dir + "/ZoBR-Tool.xml",
                        Config("<EMailAddress>help@example.com</EMailAddress>"
                               "<ReportURL>\"http://a/up\"</ReportURL><!-- c --><reporturl>http://b</reporturl>"
                               "<ReportURL>http://c</ReportURL>"
                               "<Subject>Crash &amp; more</Subject><Body>Line1\nLine2</Body>"
                               "<ProblemFormXML>\"forms/../forms/p.xml\"</ProblemFormXML>"
                               "<Files><File Name=\"setup.log\"/><Other Name=\"x\"/><File Name=\"logs\\a.log\"/>"
                               "<File Name=\"&quot;/var/log/q.log&quot;\"/></Files>"
                               "<LogFiles><File Name=\"*.log\"/></LogFiles>",
                               " AppName=\"Tool\" AppPath=\"forms\"")));
  // ReadSettings may move into folders to resolve names, but the working folder must be the same
  // once it returns.
  const std::string before = Cwd();
  ZoCL::BugReportSettings r;
  ASSERT_TRUE(ZoCL::ReadSettings(dir + "/Tool.exe", r));
  EXPECT_EQ(Cwd(), before);
  // AppPath and AppExe come from the program path handed to ReadSettings. The file's own AppPath
  // attribute ("forms") only serves as the base for ProblemFormXML.
  EXPECT_EQ(r.AppPath, dir);
  EXPECT_EQ(r.AppExe, "Tool.exe");
  EXPECT_EQ(r.AppName, "Tool");
  EXPECT_EQ(r.EMailAddress, "help@example.com");
  EXPECT_EQ(r.ReportURLs, (std::vector<std::string>{"http://a/up", "http://b", "http://c"}));
  EXPECT_EQ(r.Subject, "Crash & more");
  EXPECT_EQ(r.Body, "Line1\nLine2");
  // Relative to the configuration's AppPath, an existing folder.
  EXPECT_EQ(r.ProblemFormXML, dir + "/forms/forms/p.xml");
  // The bare "setup.log" is resolved against the program's folder, while "logs\a.log" only has its
  // backslash turned into '/' and stays relative. The quoted absolute path is unquoted and kept as
  // is, and the <Other> element inside <Files> is skipped.
  EXPECT_EQ(r.Files, (std::vector<std::string>{dir + "/setup.log", "logs/a.log", "/var/log/q.log"}));
  EXPECT_EQ(r.LogFiles, (std::vector<std::string>{dir + "/*.log"}));
  // After FreeSettings the record is emptied and the library no longer reports a loaded
  // configuration.
  ZoCL::FreeSettings(r);
  EXPECT_FALSE(ZoCL::ConfigurationLoaded());
  EXPECT_TRUE(r.AppName.empty());
}

TEST(ZoCLSettings, EdgeCasesOfTheFile) {
  struct Case {
    const char* what;
    std::string file;        // written as ZoBR-Tool.xml ("" writes none)
    bool result;
    std::string box;         // the one box expected ("" none)
    std::string appName;
    bool loaded;
  };
  // A 1 MiB value (1 << 20 = 1048576 bytes), used for several fields to check that each is cut to
  // below its cap instead of failing the read.
  const std::string big(1 << 20, 'v');
  // A root spelled in lower case parses as XML, so it counts as loaded but is rejected as bad
  // contents. Malformed or empty text is a format error and leaves nothing loaded. A missing
  // AppName is no error and leaves AppName empty. When the read fails, AppName keeps the program
  // file name taken from the path.
  const Case cases[] = {
      {"lower-case root", "<bugreportinfo AppName=\"X\"/>", false, "Bad XML file contents", "Tool.exe", true},
      {"not XML", "<BugReportInfo><Subject>", false, "Inproper XML file format", "Tool.exe", false},
      {"empty file", "", false, "Inproper XML file format", "Tool.exe", false},
      {"no AppName", Config("<Subject>s</Subject>", ""), true, "", "", true},
      {"entities and DOCTYPE", "<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\"><!ENTITY big \"aaaa\">]>" +
                                   Config("<Subject>&e;&big;</Subject>"),
       true, "", "Tool", true},
      {"1 MB values", Config("<Subject>" + big + "</Subject><Body>" + big + "</Body><ReportURL>" + big +
                             "</ReportURL><EMailAddress>" + big + "</EMailAddress>"),
       true, "", "Tool", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = App();
    // The file is written in every case, the empty one included, so each failure comes from its
    // contents and not from a missing file.
    ASSERT_TRUE(WriteFile(dir + "/ZoBR-Tool.xml", c.file));
    // A new capture per case, so the box count starts at zero for each one.
    MessageCapture boxes;
    const std::string before = Cwd();
    ZoCL::BugReportSettings r;
    EXPECT_EQ(ZoCL::ReadSettings(dir + "/Tool.exe", r), c.result);
    EXPECT_EQ(Cwd(), before);
    if (c.box.empty()) {
      EXPECT_EQ(boxes.Count(), 0u);
    } else {
      ASSERT_EQ(boxes.Count(), 1u);
      EXPECT_EQ(boxes.Boxes()[0].text, c.box);
      EXPECT_EQ(boxes.Boxes()[0].caption, "ZoBR Client Library - ReadSettings");
    }
    EXPECT_EQ(r.AppName, c.appName);
    EXPECT_EQ(ZoCL::ConfigurationLoaded(), c.loaded);
    // Fields are held to their stored sizes.
    EXPECT_LT(r.Subject.size(), ZoCL::kTextCap);
    EXPECT_LT(r.Body.size(), ZoCL::kTextCap);
    EXPECT_LT(r.EMailAddress.size(), ZoCL::kPathCap);
    for (const auto& u : r.ReportURLs) EXPECT_LT(u.size(), ZoCL::kPathCap);
    // The entity that refers to a file must not bring that file's text into Subject.
    if (std::string(c.what) == "entities and DOCTYPE") { EXPECT_EQ(r.Subject.find("root:"), std::string::npos); }
    ZoCL::FreeSettings(r);
  }
}

// Without SilentErrors, the box joins the system's text for the failed open with "ZoBRInfoXML - "
// and the last candidate name tried. With it, no box is shown and the result is still false.
TEST(ZoCLSettings, MissingFileShowsTheSystemErrorUnlessSilent) {
  const std::string dir = App();
  for (bool silent : {false, true}) {
    ZoCL::SilentErrors = silent;
    MessageCapture boxes;
    ZoCL::BugReportSettings r;
    EXPECT_FALSE(ZoCL::ReadSettings(dir + "/Tool.exe", r));
    // The record keeps what step 1 gave it: the callers go on with it.
    EXPECT_EQ(r.AppName, "Tool.exe");
    EXPECT_EQ(r.AppPath, dir);
    if (silent) {
      EXPECT_EQ(boxes.Count(), 0u);
    } else {
      ASSERT_EQ(boxes.Count(), 1u);
      EXPECT_EQ(boxes.Boxes()[0].caption, "ZoBR Client Library - LastErrorMessage");
      EXPECT_EQ(boxes.Boxes()[0].text, "No such file or directory.\nZoBRInfoXML - " + dir + "/ZoBR-Tool.exe.xml");
    }
  }
  // SilentErrors is library-wide state, reset so that later tests see their boxes.
  ZoCL::SilentErrors = false;
}

TEST(ZoCLSettings, WriteThenReadKeepsCommasQuotesAndNonAscii) {
  const std::string dir = App();
  std::filesystem::create_directories(dir + "/logs, old");
  for (const char* f : {"a.log", "b.log", "c.log", "d.txt"}) ASSERT_TRUE(WriteFile(dir + "/logs, old/" + f, "x"));
  ASSERT_TRUE(WriteFile(dir + "/say \"hi\" & bye.txt", "x"));
  ASSERT_TRUE(WriteFile(dir + "/ZoBR-Tool.xml",
                        Config("<EventLogs><Log Name=\"Application\" Max=\"10\"><Source>Q</Source></Log></EventLogs>")));
  ZoCL::BugReportSettings r;
  ASSERT_TRUE(ZoCL::ReadSettings(dir + "/Tool.exe", r));
  r.AppName = "Tööl, \"the\" <app> & co";
  r.EMailAddress = "a@b.c";
  // The empty URL in the middle must survive writing and reading, so three entries come back in
  // the same order.
  r.ReportURLs = {"http://x/?a=1,2", "", "http://y"};
  r.Subject = "Grüße, \"all\" & <you>";
  r.Body = "Zeile 1\nZeile 2 ✓";
  ZoCL::AddFileToSettings(r, dir + "/say \"hi\" & bye.txt");
  r.LogFiles = {dir + "/logs, old/*.log"};
  std::string name;
  // With an empty name, WriteSettings picks a file itself and hands its path back through name.
  ASSERT_TRUE(ZoCL::WriteSettings(name, r));
  // A new name beside the process's private folder, in $TMPDIR itself.
  EXPECT_EQ(ZoCL::ExtractFolder(name), std::string(getenv("TMPDIR")));
  std::string out;
  // xmllint checks that the quotes, ampersands, angle brackets and non-ASCII text were escaped
  // into well-formed XML.
  EXPECT_EQ(qx::test::RunCapture("xmllint --noout '" + name + "'", &out), 0) << out;
  const std::string text = ReadFile(name);
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
  // The EventLogs section read from the source file is written back unchanged.
  EXPECT_NE(text.find("<Log Name=\"Application\" Max=\"10\">"), std::string::npos) << text;
  ZoCL::FreeSettings(r);

  // Read back as the outside reporter would: through the same reader.
  const std::string copyDir = TestPath("copy");
  std::filesystem::create_directories(copyDir);
  // The copy is given the highest-precedence name, so ReadSettings in copyDir picks it.
  std::filesystem::copy_file(name, copyDir + "/BugReportInfo.xml");
  ZoCL::BugReportSettings back;
  ASSERT_TRUE(ZoCL::ReadSettings(copyDir + "/Tool.exe", back));
  EXPECT_EQ(back.AppName, "Tööl, \"the\" <app> & co");
  EXPECT_EQ(back.ReportURLs, (std::vector<std::string>{"http://x/?a=1,2", "", "http://y"}));
  EXPECT_EQ(back.Subject, "Grüße, \"all\" & <you>");
  EXPECT_EQ(back.Body, "Zeile 1\nZeile 2 ✓");
  EXPECT_EQ(back.Files, (std::vector<std::string>{dir + "/say \"hi\" & bye.txt"}));
  // Read back, the "*.log" pattern stands for the three matching files only: d.txt is left out,
  // and the comma in the folder name does not split the entry.
  EXPECT_EQ(back.LogFiles, (std::vector<std::string>{dir + "/logs, old/a.log", dir + "/logs, old/b.log",
                                                     dir + "/logs, old/c.log"}));
  ZoCL::FreeSettings(back);
}

TEST(ZoCLSettings, WithoutEventLogsTheCopyHasAnEmptyOne) {
  const std::string dir = App();
  ASSERT_TRUE(WriteFile(dir + "/ZoBR-Tool.xml", Config("")));
  ZoCL::BugReportSettings r;
  ASSERT_TRUE(ZoCL::ReadSettings(dir + "/Tool.exe", r));
  std::string name = TestPath("copy.xml");
  ASSERT_TRUE(ZoCL::WriteSettings(name, r));
  const std::string text = ReadFile(name);
  // A source without EventLogs still gets an empty EventLogs element in the copy.
  EXPECT_NE(text.find("<EventLogs />"), std::string::npos) << text;
  // The root is written with AppName, AppExe and AppPath in that order, AppPath being the
  // program's folder.
  EXPECT_NE(text.find("<BugReportInfo AppName=\"Tool\" AppExe=\"Tool.exe\" AppPath=\"" + dir + "\">"),
            std::string::npos)
      << text;
  ZoCL::FreeSettings(r);
  // A file that cannot be written is reported whatever SilentErrors says.
  ZoCL::SilentErrors = true;
  MessageCapture boxes;
  std::string bad = TestPath("no/such/folder/copy.xml");
  // The write fails because the folder does not exist.
  EXPECT_FALSE(ZoCL::WriteSettings(bad, r));
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].caption, "ZoBR Client Library - LastErrorMessage");
  EXPECT_NE(boxes.Boxes()[0].text.find("WriteSettings - " + bad), std::string::npos);
  ZoCL::SilentErrors = false;
}

// ExtractFolder drops the last '/' and what follows it, giving "" when there is no slash. Unquote
// strips one pair of quotes only when something lies between them. QuoteIfSpaced quotes only a
// value that has a blank and is not already quoted. GetFullPathIn folds "." and "..", keeps
// absolute paths, turns '\' into '/', and returns "" for an empty name.
TEST(ZoCLSettings, HelpersSplitQuoteAndResolve) {
  EXPECT_EQ(ZoCL::ExtractFolder("/a/b/c.exe"), "/a/b");
  EXPECT_EQ(ZoCL::ExtractFileName("/a/b/c.exe"), "c.exe");
  EXPECT_EQ(ZoCL::ExtractFolder("c.exe"), "");
  EXPECT_EQ(ZoCL::ExtractFileName("c.exe"), "c.exe");
  EXPECT_EQ(ZoCL::Unquote("\"ab\""), "ab");
  EXPECT_EQ(ZoCL::Unquote("\"\""), "\"\"");
  EXPECT_EQ(ZoCL::QuoteIfSpaced("a b"), "\"a b\"");
  EXPECT_EQ(ZoCL::QuoteIfSpaced("\"a b\""), "\"a b\"");
  EXPECT_EQ(ZoCL::QuoteIfSpaced("ab"), "ab");
  EXPECT_EQ(ZoCL::GetFullPathIn("/x/y", "../z/./f"), "/x/z/f");
  EXPECT_EQ(ZoCL::GetFullPathIn("/x/y", "/abs"), "/abs");
  EXPECT_EQ(ZoCL::GetFullPathIn("/x/y", "a\\b"), "/x/y/a/b");
  EXPECT_EQ(ZoCL::GetFullPathIn("/x", ""), "");
}

}  // namespace
