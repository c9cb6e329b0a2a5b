// The full PC information: a real XML reader checks it, outside tools give
// the figures it must hold.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "journixserver/zocl.h"
#include "platform/registry/registry.h"
#include "tests/support/message_capture.h"
#include "tests/support/test_env.h"

using qx::reg::Hive;
using qx::reg::Key;
using qx::test::ReadFile;
using qx::test::RunCapture;
using qx::test::TestPath;
using qx::test::WriteFile;

namespace {

// Strips only trailing newlines and spaces, so a tool's output such as hostname's compares equal
// to the XML text; leading whitespace is kept.
std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// One XPath string of the file, read by xmllint.
std::string XPath(const std::string& file, const std::string& expr) {
  std::string out;
  // The expression sits inside double quotes and the file name inside single quotes, so the
  // expressions in these tests use single quotes for their literals; stderr is dropped, so a
  // failing query gives an empty string.
  RunCapture("xmllint --xpath \"" + expr + "\" '" + file + "' 2>/dev/null", &out);
  if (!out.empty() && out.back() == '\n') out.pop_back();  // xmllint ends its answer with one
  return out;
}

// Runs a shell command and returns its trimmed output, the outside figure that each check compares
// the generated XML against.
std::string Tool(const std::string& cmd) {
  std::string out;
  RunCapture(cmd, &out);
  return Trim(out);
}

void Set(Key& k, const std::string& name, uint32_t type, std::vector<uint8_t> data) {
  ASSERT_EQ(k.Set(name, qx::reg::Value{type, std::move(data)}), qx::reg::Status::Ok);
}

// The registry the RegKeys section describes, written with the registry layer.
void RegistryFixture() {
  Key a, sub, m;
  ASSERT_EQ(Key::Open(Hive::CurrentUser, "Software\\Q\\A", a, true), qx::reg::Status::Ok);
  // The type numbers are the ones the cases in RegistryKeysWithEveryType expect to see named;
  // value bin is set with 3 and must come out as REG_BINARY.
  Set(a, "bin", 3, {0x01, 0xab, 0xff});
  Set(a, "multi", 7, {'a', 0, 'b', 0, 0});
  Set(a, "qw", 11, {0x78, 0x56, 0xcd, 0xab, 0x34, 0x12, 0, 0});
  // be holds 00 00 01 02; read most significant byte first, that is 0x0102 = 258, the text the
  // cases expect. dw's bytes must come out as -5, a signed little-endian read.
  Set(a, "be", 5, {0x00, 0x00, 0x01, 0x02});
  Set(a, "dw", 4, {0xfb, 0xff, 0xff, 0xff});
  // The generator must escape '&' and '<' for xmllint to accept the file, and string() gives them
  // back unescaped.
  Set(a, "sz", 1, {'x', ' ', '&', '<', 0});
  // An empty REG_NONE value must still produce a KeyValue element, with empty text.
  Set(a, "none", 0, {});
  ASSERT_EQ(a.OpenSubKey("Sub", sub, true), qx::reg::Status::Ok);
  Set(sub, "inner", 4, {1, 0, 0, 0});
  ASSERT_EQ(Key::Open(Hive::LocalMachine, "Software\\M", m, true), qx::reg::Status::Ok);
  // This value of type 2 holds %HOME%; the test expects the variable to be expanded, giving
  // $HOME/x.
  Set(m, "Path", 2, {'%', 'H', 'O', 'M', 'E', '%', '/', 'x', 0});
}

class MachineXML : public ::testing::Test {
 protected:
  // Each test gets a ZoBR-Tool.xml beside the application path dir_/Tool. It lists five registry
  // keys with differing root spellings and two requested modules, and ReadSettings must load it
  // from that application path.
  void SetUp() override {
    dir_ = TestPath("apps");
    std::filesystem::create_directories(dir_);
    ASSERT_TRUE(WriteFile(dir_ + "/ZoBR-Tool.xml",
                          "<BugReportInfo AppName=\"Tool\"><RegKeys>"
                          "<Key Name=\"HKEY_CURRENT_USER\\Software\\Q\\A\" Recursive=\"YES\"/>"
                          "<Key Name=\"\\Software\\Q\\A\" Recursive=\"no\"/>"
                          "<Key Name=\"HKEY_LOCAL_MACHINE\\Software\\M\"/>"
                          "<Key Name=\"hkey_local_machine\\Software\\Missing\"/>"
                          "<Key Name=\"HKEY_USERS\\.DEFAULT\"/>"
                          "</RegKeys><RequestInfo><Module Name=\"no-such-module.so\"/><Module Name=\"sh\"/>"
                          "</RequestInfo></BugReportInfo>"));
    ASSERT_TRUE(ZoCL::ReadSettings(dir_ + "/Tool", settings_));
    // The output name contains spaces, so every shell command below quotes it.
    file_ = TestPath("Information about this PC.xml");
  }
  void TearDown() override { ZoCL::FreeSettings(settings_); }
  std::string dir_, file_;
  ZoCL::BugReportSettings settings_;
};

TEST_F(MachineXML, WellFormedAndBesideOutsideTools) {
  ASSERT_TRUE(ZoCL::GenerateMachineXML(file_, dir_ + "/Tool", "Tool"));
  std::string out;
  // xmllint --noout exits 0 only for a well-formed file; its messages are printed when the check
  // fails.
  ASSERT_EQ(RunCapture("xmllint --noout '" + file_ + "'", &out), 0) << out;
  // rfind with position 0 can match only at the start, so this checks that the declaration is the
  // file's first bytes.
  EXPECT_EQ(ReadFile(file_).rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
  EXPECT_EQ(XPath(file_, "string(/BugReport/@InfoFileName)"), "Information about this PC.xml");
  EXPECT_EQ(XPath(file_, "string(/BugReport/@Application)"), "Tool");
  EXPECT_EQ(XPath(file_, "string(/BugReport/ApplicationPath)"), dir_ + "/Tool");
  // Sections in their order.
  std::string order;
  // name() of a missing child is empty and XPath positions start at 1, so a short or reordered
  // document changes this string.
  for (int i = 1; i <= 11; ++i) order += XPath(file_, "name(/BugReport/*[" + std::to_string(i) + "])") + " ";
  EXPECT_EQ(order,
            "ApplicationPath OSInfo LocaleInfo Devices Services Modules Networks UserSystem MandatoryModules "
            "RequestedModules RegKeys ");

  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  unsigned long long kb = 0;
  while (meminfo >> key >> kb)
    if (key == "MemTotal:") break;
  // MemTotal is given in kB, so 2048 kB must appear as 2097152 bytes.
  EXPECT_EQ(XPath(file_, "string(/BugReport/OSInfo/PhysicalMemory)"), std::to_string(kb * 1024));
  // NumberOfProcessors must equal nproc's count of the processors available to this process.
  EXPECT_EQ(XPath(file_, "string(//SystemInformation/@NumberOfProcessors)"), Tool("nproc"));
  // OSVersion only has to contain the kernel release, not equal it.
  EXPECT_NE(XPath(file_, "string(/BugReport/OSInfo/OSVersion)").find(Tool("uname -r")), std::string::npos);
  EXPECT_EQ(XPath(file_, "string(/BugReport/OSInfo/ComputerName)"), Tool("hostname"));
  EXPECT_EQ(XPath(file_, "string(/BugReport/OSInfo/UserName)"), Tool("id -un"));
  EXPECT_EQ(XPath(file_, "string(//UserSystem/MachineType)"), "PC");
  // Each fixed drive beside statvfs as stat -f reports it.
  const int drives = std::atoi(XPath(file_, "count(//DiskDrive)").c_str());
  // count() returns its number as text, such as "2", and atoi turns it into the loop bound.
  for (int i = 1; i <= drives; ++i) {
    const std::string d = "(//DiskDrive)[" + std::to_string(i) + "]";
    const std::string root = XPath(file_, "string(" + d + "/@DiskName)");
    // %S is the fundamental block size and %b the total number of data blocks. So sectors per
    // cluster times bytes per sector must equal the block size, for example 8 × 512 = 4096, and
    // TotalNumberOfClusters must equal the block count.
    const std::string statf = Tool("stat -f -c '%S %b' '" + root + "'");
    const long long spc = std::atoll(XPath(file_, "string(" + d + "/@SectorsPerCluster)").c_str());
    const long long bps = std::atoll(XPath(file_, "string(" + d + "/@BytesPerSector)").c_str());
    EXPECT_EQ(std::to_string(spc * bps) + " " + XPath(file_, "string(" + d + "/@TotalNumberOfClusters)"), statf)
        << root;
  }
  // This very process, with the files it has loaded.
  const std::string me = "//Modules/Process[@ID='" + std::to_string(getpid()) + "']";
  // The generator runs inside this test process, so a Process element with this pid must list at
  // least one loaded module.
  EXPECT_NE(XPath(file_, "count(" + me + "/Module)"), "0");
  // The fixed mandatory list is pinned by its length and a few positions; its first entry is
  // expected to be absent here.
  EXPECT_EQ(XPath(file_, "count(//MandatoryModules/Module)"), "53");
  EXPECT_EQ(XPath(file_, "string(//MandatoryModules/Module[1]/@Error)"), "File cannot be found");
  EXPECT_EQ(XPath(file_, "string(//MandatoryModules/Module[48]/@Name)"), "iexplore.exe");
  EXPECT_EQ(XPath(file_, "string(//RequestedModules/Module[1]/@Name)"), "no-such-module.so");
  EXPECT_EQ(XPath(file_, "string(//RequestedModules/Module[1]/@Error)"), "File cannot be found");
  // sh is requested by its bare name and must come out as an absolute path with no Error
  // attribute.
  EXPECT_EQ(XPath(file_, "substring(//RequestedModules/Module[2]/@Name, 1, 1)"), "/");
  EXPECT_EQ(XPath(file_, "count(//RequestedModules/Module[2]/@Error)"), "0");
}

TEST_F(MachineXML, RegistryKeysWithEveryType) {
  RegistryFixture();
  ASSERT_TRUE(ZoCL::GenerateMachineXML(file_, dir_ + "/Tool", "Tool"));
  std::string out;
  ASSERT_EQ(RunCapture("xmllint --noout '" + file_ + "'", &out), 0) << out;
  // Each backslash-separated part becomes a nested Key element. Key[1] together with the name
  // predicate insists that the first listed key is the current-user one.
  const std::string a = "/BugReport/RegKeys/Key[1][@Name='HKEY_CURRENT_USER']/Key[@Name='Software']/Key[@Name='Q']/"
                        "Key[@Name='A']";
  struct Case {
    const char* name;
    const char* type;
    std::string text;
  };
  // multi's NUL-separated strings are joined with a space, and binary data is written as
  // comma-separated hex bytes. qw is the 64-bit value in hex without leading zeros.
  const Case cases[] = {
      {"bin", "REG_BINARY", "01,ab,ff"},     {"multi", "REG_MULTI_SZ", "a b"},
      {"qw", "REG_QWORD", "1234abcd5678"},   {"be", "REG_DWORD_BIG_ENDIAN", "258"},
      {"dw", "REG_DWORD", "-5"},             {"sz", "REG_SZ", "x &<"},
      {"none", "REG_NONE", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string v = a + "/KeyValue[@Name='" + c.name + "']";
    EXPECT_EQ(XPath(file_, "string(" + v + "/@Type)"), c.type);
    EXPECT_EQ(XPath(file_, "string(" + v + ")"), c.text);
  }
  // Values in the registry's order, then the subkey (recursive entry).
  EXPECT_EQ(XPath(file_, "string(" + a + "/KeyValue[1]/@Name)"), "bin");
  // KeyValue[1] being bin shows that values keep the order they were written in. Recursive="YES"
  // is accepted in upper case, so the subkey Sub appears with its value.
  EXPECT_EQ(XPath(file_, "string(" + a + "/Key[@Name='Sub']/KeyValue[@Name='inner'])"), "1");
  // The same key, not recursive, through a path that begins with '\'.
  const std::string b = "/BugReport/RegKeys/Key[2][@Name='HKEY_CURRENT_USER']/Key/Key/Key[@Name='A']";
  // Recursive="no" lists the seven values of A but none of its subkeys.
  EXPECT_EQ(XPath(file_, "count(" + b + "/KeyValue)"), "7");
  EXPECT_EQ(XPath(file_, "count(" + b + "/Key)"), "0");
  EXPECT_EQ(XPath(file_, "string(/BugReport/RegKeys/Key[3]/Key/Key[@Name='M']/KeyValue[@Name='Path'])"),
            std::string(getenv("HOME")) + "/x");
  // A lowercase root name is still recognised. A key that cannot be opened gets an Error attribute
  // whose text ends in a comma and a space.
  EXPECT_EQ(XPath(file_, "string(/BugReport/RegKeys/Key[4]/Key/Key[@Name='Missing']/@Error)"),
            "Registry key <Software\\Missing> cannot be open, ");
  // The fixture never creates HKEY_USERS\.DEFAULT, so it gives the same kind of error under its
  // root.
  EXPECT_EQ(XPath(file_, "string(/BugReport/RegKeys/Key[5]/Key[@Name='.DEFAULT']/@Error)"),
            "Registry key <.DEFAULT> cannot be open, ");
}

TEST_F(MachineXML, WithoutConfigurationTheSectionsAreEmpty) {
  // With the settings freed and an application path that has no configuration, both configurable
  // sections are still written, but empty.
  ZoCL::FreeSettings(settings_);
  ASSERT_TRUE(ZoCL::GenerateMachineXML(file_, "/opt/x/prog", "App"));
  EXPECT_EQ(XPath(file_, "count(//RequestedModules/*)"), "0");
  EXPECT_EQ(XPath(file_, "count(//RegKeys/*)"), "0");
}

TEST_F(MachineXML, AFailedWriteLeavesTheOldFileAndSaysSo) {
  ASSERT_TRUE(WriteFile(file_, "old"));
  qx::test::MessageCapture boxes;
  // The missing directory makes the write fail, and the old file at file_ is left as it was.
  const std::string bad = TestPath("missing/PC.xml");
  EXPECT_FALSE(ZoCL::GenerateMachineXML(bad, dir_ + "/Tool", "Tool"));
  // Exactly one error box is expected, naming the function and the target path, and no partial
  // file may be left.
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].caption, "ZoBR Client Library - LastErrorMessage");
  EXPECT_NE(boxes.Boxes()[0].text.find("GenerateMachineXML - " + bad), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(bad));
  // The collecting window is shown for the whole collection and closed.
  std::vector<bool> calls;
  // The hook sees true when collection starts and false when it ends. Resetting it to an empty
  // function afterwards keeps later calls away from this lambda's captures, which go out of scope.
  ZoCL::SetCollectingWindowHook([&](bool open) { calls.push_back(open); });
  EXPECT_TRUE(ZoCL::GenerateMachineXML(file_, dir_ + "/Tool", "Tool"));
  ZoCL::SetCollectingWindowHook({});
  EXPECT_EQ(calls, (std::vector<bool>{true, false}));
  EXPECT_NE(ReadFile(file_), "old");
}

TEST(ZoCLRegistryPath, RootsAndForms) {
  struct Case {
    const char* path;
    bool ok;
    int hive;
    const char* root;
    const char* subkey;
  };
  // Hive 0 is the current user, 1 the local machine and 2 the users hive. A leading backslash or
  // no root at all means the current user, a root alone leaves the subkey empty, and an empty path
  // fails.
  const Case cases[] = {
      {"\\Software\\X", true, 0, "HKEY_CURRENT_USER", "Software\\X"},
      {"hkey_local_machine\\Software\\X", true, 1, "HKEY_LOCAL_MACHINE", "Software\\X"},
      {"HKEY_USERS\\S", true, 2, "HKEY_USERS", "S"},
      {"Software\\X", true, 0, "HKEY_CURRENT_USER", "Software\\X"},
      {"HKEY_LOCAL_MACHINE", true, 1, "HKEY_LOCAL_MACHINE", ""},
      {"", false, -1, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ZoCL::RegistryRoot r;
    std::string sub;
    EXPECT_EQ(ZoCL::ParseRegistryPath(c.path, r, sub), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(r.hive, c.hive);
    EXPECT_EQ(r.name, c.root);
    EXPECT_EQ(sub, c.subkey);
  }
  // The version is taken from the file name's numeric suffix and padded to four parts, but only
  // once the file exists; a non-numeric suffix fails.
  EXPECT_EQ(ZoCL::GetFileVersionString(TestPath("libfoo.so.1.2.13")), "Version info cannot be retrieved");
  ASSERT_TRUE(WriteFile(TestPath("libfoo.so.1.2.13"), "12345"));
  EXPECT_EQ(ZoCL::GetFileVersionString(TestPath("libfoo.so.1.2.13")), "1.2.13.0");
  EXPECT_EQ(ZoCL::GetFileVersionString(TestPath("libfoo.so.x")), "Version info cannot be retrieved");
  // The size is the byte count as text: five bytes written give "5".
  EXPECT_EQ(ZoCL::GetFileSizeString(TestPath("libfoo.so.1.2.13")), "5");
  EXPECT_EQ(ZoCL::GetFileSizeString(TestPath("none")), "File size cannot be retrieved");
}

}  // namespace
