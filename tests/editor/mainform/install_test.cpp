// `cmake --install` gives a runnable tree: the program, its desktop entry,
// its file types and icon, checked with the desktop's own tools.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/test_env.h"

namespace qx::test {
namespace {

TEST(InstallTree, DesktopEntryAndFileTypes) {
  for (const char* p : {"desktop-file-validate", "update-mime-database", "gio"})
    if (!HaveProgram(p)) GTEST_SKIP() << p << " needed";
  const std::string root = TestPath("inst");
  std::string out;
  ASSERT_EQ(RunCapture("cmake --install " QX_BUILD_DIR " --prefix " + root, &out), 0) << out;
  struct stat st {};
  ASSERT_EQ(stat((root + "/bin/quellix-player").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  const std::string desktop = root + "/share/applications/quellix-player.desktop";
  EXPECT_EQ(RunCapture("desktop-file-validate " + desktop, &out), 0) << out;
  const std::string entry = ReadFile(desktop);
  EXPECT_NE(entry.find("\nExec=" + root + "/bin/quellix-player %f\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nMimeType=application/x-quellix-movie;application/x-quellix-report;\n"), std::string::npos);
  EXPECT_EQ(stat((root + "/share/icons/hicolor/scalable/apps/quellix-player.svg").c_str(), &st), 0);
#ifdef QX_HAVE_EXAMPLE
  EXPECT_EQ(stat((root + "/lib/quellix/example.qxr").c_str(), &st), 0);
#endif

  // The desktop's MIME database built from what we installed names our
  // types: a compressed movie (gzip bytes), an uncompressed one, a report
  // package (zip bytes).
  ASSERT_EQ(RunCapture("update-mime-database " + root + "/share/mime", &out), 0) << out;
  ASSERT_TRUE(WriteFile(TestPath("a.qxr"), std::string("\x1f\x8b\x08\x00", 4) + std::string(60, '\x01')));
  ASSERT_TRUE(WriteFile(TestPath("b.QXR"), std::string(64, '\x02')));
  ASSERT_TRUE(WriteFile(TestPath("c.qxz"), std::string("PK\x03\x04", 4) + std::string(60, '\0')));
  const std::string env = "XDG_DATA_DIRS=" + root + "/share XDG_DATA_HOME=" + TestPath("nohome") + " ";
  struct Case {
    const char* file;
    const char* type;
  } cases[] = {{"a.qxr", "application/x-quellix-movie"},
               {"b.QXR", "application/x-quellix-movie"},
               {"c.qxz", "application/x-quellix-report"}};
  for (const Case& c : cases) {
    ASSERT_EQ(RunCapture(env + "gio info -a standard::content-type " + TestPath(c.file), &out), 0) << out;
    EXPECT_NE(out.find(std::string("standard::content-type: ") + c.type + "\n"), std::string::npos) << c.file << out;
  }
}

}  // namespace
}  // namespace qx::test
