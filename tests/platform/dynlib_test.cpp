// Run-time libraries: loaded by full path only, failures with their reason.
// (Loading a real library and its symbols: tests/engine/playback/fla_test.)
#include "platform/dynlib/dynlib.h"

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace qx::test {
namespace {

TEST(DynamicLibrary, RefusesWhatIsNoLibraryAndSaysWhy) {
  ASSERT_TRUE(WriteFile(TestPath("libnot.so"), "not a library"));
  struct Case {
    std::string path;
    const char* reasonHas;
  } cases[] = {
      {TestPath("libnot.so"), "libnot.so"},
      {TestPath("libmissing.so"), "libmissing.so"},
      {"libc.so.6", "not an absolute path"},  // never through the search path
      {"", "not an absolute path"},
  };
  for (const Case& c : cases) {
    dynlib::Library lib;
    Error err;
    EXPECT_FALSE(lib.Open(c.path, &err)) << c.path;
    EXPECT_FALSE(lib.IsOpen());
    EXPECT_NE(err.Message().find(c.reasonHas), std::string::npos) << c.path << ": " << err.Message();
    Error symbolErr;
    EXPECT_EQ(lib.Symbol("malloc", &symbolErr), nullptr);
    EXPECT_EQ(symbolErr.Message(), "no library loaded");
  }
}

}  // namespace
}  // namespace qx::test
