#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "diagnostics/update/checksum.h"
#include "diagnostics/update/package.h"
#include "diagnostics/update/package_paths.h"
#include "platform/common/paths.h"
#include "tests/support/test_env.h"

using namespace qx::update;
using qx::test::ReadFile;
using qx::test::TestPath;
using qx::test::WriteFile;

namespace {

// Writes a zip with Python's zipfile: entries as "name=content", "dir/",
// or "link:name=target" for a symbolic link entry.
void MakeZip(const std::string& zip, const std::vector<std::string>& entries) {
  std::string script = "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\n";
  for (const std::string& e : entries) {
    const bool link = e.rfind("link:", 0) == 0;
    const std::string body = link ? e.substr(5) : e;
    const size_t eq = body.find('=');
    const std::string name = body.substr(0, eq), content = eq == std::string::npos ? "" : body.substr(eq + 1);
    if (link) {
      script += "i=zipfile.ZipInfo(" + std::string("'") + name + "')\ni.create_system=3\n"
                "i.external_attr=(0o120777<<16)\nz.writestr(i,'" + content + "')\n";
    } else {
      script += "z.writestr('" + name + "','" + content + "')\n";
    }
  }
  script += "z.close()\n";
  WriteFile(TestPath("mkzip.py"), script);
  std::string out;
  ASSERT_EQ(qx::test::RunCapture("python3 " + TestPath("mkzip.py") + " " + zip, &out), 0) << out;
}

// Every path below `dir`, relative, sorted.
std::string Tree(const std::string& dir) {
  std::string out;
  qx::test::RunCapture("cd " + dir + " && find . | LC_ALL=C sort", &out);
  return out;
}

}  // namespace

TEST(UpdatePackage, UnpacksWithFolders) {
  const std::string zip = TestPath("p.zip");
  MakeZip(zip, {"basedir.txt=files", "newfiles.txt=a.txt", "files/AppPath/sub/a.txt=hello", "files/empty/"});
  const std::string folder = MakeExtractFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(qx::paths::BaseName(folder), "~ZoQuellix");
  ASSERT_TRUE(UnpackPackage(zip, folder));
  EXPECT_EQ(ReadFile(folder + "/files/AppPath/sub/a.txt"), "hello");
  struct stat st {};
  EXPECT_EQ(::stat((folder + "/files/empty").c_str(), &st), 0);
  EXPECT_TRUE(IsOwnPackageFolder(folder));
  RemoveExtractFolder(folder);
  // The mkdtemp folder around it goes too.
  EXPECT_NE(::stat(folder.substr(0, folder.rfind('/')).c_str(), &st), 0);
}

TEST(UpdatePackage, HostileEntriesAreRefusedAndWriteNothingOutside) {
  const char* hostile[][2] = {
      {"../escape.txt=x", "dotdot"},
      {"a/../../escape.txt=x", "inner dotdot"},
      {"/tmp/abs.txt=x", "absolute"},
      {"link:lnk=/etc", "symlink"},
      {"c:/x.txt=x", "drive"},
  };
  for (auto& h : hostile) {
    const std::string zip = TestPath("h.zip");
    MakeZip(zip, {"ok.txt=fine", h[0], "after.txt=x"});
    const std::string before = Tree(TestPath("tmp"));
    const std::string folder = MakeExtractFolder();
    ASSERT_FALSE(folder.empty());
    const std::string parent = folder.substr(0, folder.rfind('/'));
    qx::Error why;
    EXPECT_FALSE(UnpackPackage(zip, folder, &why)) << h[1];
    EXPECT_FALSE(why.Empty());
    EXPECT_EQ(::access((parent + "/escape.txt").c_str(), F_OK), -1) << h[1];
    EXPECT_EQ(::access(TestPath("escape.txt").c_str(), F_OK), -1) << h[1];
    EXPECT_EQ(::access("/tmp/abs.txt", F_OK), -1) << h[1];
    RemoveExtractFolder(folder);
    // Nothing is left in the temporary folder once the extract folder is gone.
    EXPECT_EQ(Tree(TestPath("tmp")), before) << h[1];
  }
  // Not a zip at all.
  WriteFile(TestPath("bad.zip"), "<html>error page</html>");
  const std::string folder = MakeExtractFolder();
  EXPECT_FALSE(UnpackPackage(TestPath("bad.zip"), folder));
  RemoveExtractFolder(folder);
}

TEST(UpdatePackage, VerifyTable) {
  const std::string file = TestPath("p.zip");
  WriteFile(file, "abc");
  const std::vector<uint8_t> sha = FileSha256(file);
  ASSERT_EQ(sha.size(), 32u);
  // sha256("abc") starts ba7816bf.
  EXPECT_EQ(sha[0], 0xba);
  EXPECT_EQ(sha[3], 0xbf);
  std::vector<uint8_t> badSha = sha;
  badSha[31] ^= 1;
  const std::vector<uint8_t> sum8 = {0, 0, 0, 0, 0, 0x61, 0x62, 0x63};  // 6382179 big-endian
  std::vector<uint8_t> badSum8 = sum8;
  badSum8[7] = 0x64;
  struct Case {
    const char* what;
    std::vector<uint8_t> crc;
    const char* url;
    bool serviceHttps;
    bool ok;
  } cases[] = {
      {"sha https", sha, "https://h/p.zip", false, true},
      {"sha http from https service", sha, "http://h/p.zip", true, true},
      {"sha http from http service", sha, "http://h/p.zip", false, false},
      {"bad sha", badSha, "https://h/p.zip", true, false},
      {"sum https", sum8, "https://h/p.zip", false, true},
      {"sum http", sum8, "http://h/p.zip", true, false},
      {"bad sum", badSum8, "https://h/p.zip", true, false},
      {"empty https", {}, "https://h/p.zip", true, false},
      {"empty http", {}, "http://h/p.zip", true, false},
      {"4 bytes", {1, 2, 3, 4}, "https://h/p.zip", true, false},
  };
  for (const Case& c : cases) EXPECT_EQ(VerifyPackage(file, c.crc, c.url, c.serviceHttps), c.ok) << c.what;
  qx::Error why;
  EXPECT_FALSE(VerifyPackage(file, {}, "https://h/p.zip", true, &why));
  EXPECT_EQ(why.Message(), "The update service gave no checksum for the package.");
}

// Sizes are checked before anything is written: entries whose directory
// sizes add up past any real package leave the folder empty. A package
// made to fill the disk (zeros packed a thousand to one) is one of them.
TEST(UpdatePackage, TooLargeToUnpackWritesNothing) {
  const std::string claims = TestPath("claims.zip");
  MakeZip(claims, {"basedir.txt=files", "a.bin=abc", "b.bin=abc"});
  // Both headers of each entry claim 3,000,000,000 bytes.
  WriteFile(TestPath("patch.py"), R"(import struct,sys
d=bytearray(open(sys.argv[1],'rb').read())
for sig,size_at,len_at,name_at in ((b'PK\x03\x04',22,26,30),(b'PK\x01\x02',24,28,46)):
  i=d.find(sig)
  while i>=0:
    n=struct.unpack_from('<H',d,i+len_at)[0]
    if d[i+name_at:i+name_at+n].endswith(b'.bin'): struct.pack_into('<I',d,i+size_at,3000000000)
    i=d.find(sig,i+4)
open(sys.argv[1],'wb').write(d)
)");
  std::string out;
  ASSERT_EQ(qx::test::RunCapture("python3 " + TestPath("patch.py") + " " + claims, &out), 0) << out;
  // Made by Python's zipfile: 40 MB of zeros, and 3 MB that do not pack.
  auto pack = [&](const std::string& zip, const std::string& data) {
    WriteFile(TestPath("mk.py"), "import zipfile,sys,os\nz=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n"
                                 "z.writestr('basedir.txt','files')\nz.writestr('files/data'," + data + ")\nz.close()\n");
    ASSERT_EQ(qx::test::RunCapture("python3 " + TestPath("mk.py") + " " + zip, &out), 0) << out;
  };
  const std::string bomb = TestPath("bomb.zip"), plain = TestPath("plain.zip");
  pack(bomb, "bytes(40000000)");
  pack(plain, "os.urandom(3000000)");
  auto refusal = [](const std::string& zip) {
    return "The package would unpack to more than 1048576 bytes, over 20 times its size of " +
           std::to_string(std::filesystem::file_size(zip)) + " bytes: it is not unpacked.";
  };
  struct Case {
    std::string zip, why;  // why: "" when it unpacks
  } cases[] = {{claims, refusal(claims)}, {bomb, refusal(bomb)}, {plain, ""}};
  for (const Case& c : cases) {
    const std::string folder = MakeExtractFolder();
    ASSERT_FALSE(folder.empty());
    qx::Error why;
    EXPECT_EQ(UnpackPackage(c.zip, folder, &why), c.why.empty()) << c.zip;
    EXPECT_EQ(why.Message(), c.why) << c.zip;
    if (!c.why.empty()) EXPECT_EQ(Tree(folder), ".\n") << c.zip;
    else EXPECT_EQ(std::filesystem::file_size(folder + "/files/data"), 3000000u);
    RemoveExtractFolder(folder);
  }
}

TEST(UpdatePackage, EntryResolution) {
  setenv("XDG_CONFIG_HOME", TestPath("cfg").c_str(), 1);
  setenv("XDG_DATA_HOME", TestPath("data").c_str(), 1);
  const std::string app = "/opt/qx";
  struct Case {
    const char* entry;
    const char* target;  // nullptr: refused
    const char* source;  // below "/pkg/base"; nullptr: refused
  } cases[] = {
      {"quellix-player", "/opt/qx/quellix-player", "/pkg/base/quellix-player"},
      {"%apppath%\\bin\\x", "/opt/qx/bin/x", "/pkg/base/AppPath/bin/x"},
      {"%AppPath%/x", "/opt/qx/x", "/pkg/base/AppPath/x"},
      {"%APPDATA%\\Corvane\\a.cfg", "@cfg/Corvane/a.cfg", "/pkg/base/Application Data/Corvane/a.cfg"},
      {"%localappdata%\\q", "@data/q", "/pkg/base/Local Application Data/q"},
      {"%%plain", "/opt/qx/plain", "/pkg/base/plain"},
      {"", "", ""},
      {"%system%\\evil.so", nullptr, "/pkg/base/System/evil.so"},
      {"%commonfiles%\\x", nullptr, "/pkg/base/Common Files/x"},
      {"%unknown%/etc/passwd", nullptr, nullptr},
      {"..\\..\\etc\\passwd", nullptr, nullptr},
      {"%apppath%\\..\\x", nullptr, nullptr},
      {"/etc/passwd", nullptr, nullptr},
      {"\\etc\\passwd", nullptr, nullptr},
      {"%apppath%", nullptr, nullptr},
      {"sub\\", "/opt/qx/sub", "/pkg/base/sub"},
  };
  for (const Case& c : cases) {
    std::string t = "unset", s = "unset";
    const bool tok = ResolveTargetPath(app, c.entry, &t);
    const bool sok = ResolvePackagePath("/pkg/base/", c.entry, &s);
    EXPECT_EQ(tok, c.target != nullptr) << c.entry;
    if (c.target && tok) {
      std::string want = c.target;
      if (want.rfind("@cfg", 0) == 0) want = TestPath("cfg") + want.substr(4);
      if (want.rfind("@data", 0) == 0) want = TestPath("data") + want.substr(5);
      EXPECT_EQ(t, want) << c.entry;
    }
    EXPECT_EQ(sok, c.source != nullptr) << c.entry;
    if (c.source && sok) { EXPECT_EQ(s, c.source) << c.entry; }
  }
}
