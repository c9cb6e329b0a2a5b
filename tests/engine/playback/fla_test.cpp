// The optional FLA library: taken from one folder only, and only whole.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/playback/zoflalibrary.h"
#include "tests/support/test_env.h"

namespace qx::test {
namespace {

using engine::ZoFlaLibrary;

std::string Place(const char* module, const std::string& folder) {
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(module, folder + "/libFlaDll.so",
                             std::filesystem::copy_options::overwrite_existing);
  return folder;
}

TEST(FlaLibrary, LoadsOnlyWithEveryEntryPoint) {
  ZoFlaLibrary full;
  ASSERT_TRUE(full.Load(Place(QX_FLA_FULL, TestPath("full")), "libFlaDll.so"));
  ASSERT_NE(full.Api().flaCreateDocument, nullptr);
  EXPECT_EQ(full.Api().flaCreateDocument(800, 600), 8000600u);
  EXPECT_EQ(full.Api().flaCloneFrame(1, 41), 42u);

  ZoFlaLibrary partial;
  EXPECT_FALSE(partial.Load(Place(QX_FLA_INCOMPLETE, TestPath("partial")), "libFlaDll.so"));
  EXPECT_FALSE(partial.Loaded());
  EXPECT_EQ(partial.Api().flaCreateDocument, nullptr);
}

TEST(FlaLibrary, NoSearchPathAndNoOtherFolder) {
  ZoFlaLibrary lib;
  Place(QX_FLA_FULL, TestPath("full"));
  EXPECT_FALSE(lib.Load(TestPath("empty"), "libFlaDll.so"));     // not there
  EXPECT_FALSE(lib.Load("relative/dir", "libFlaDll.so"));         // not an absolute folder
  EXPECT_FALSE(lib.Load(TestPath(""), "full/libFlaDll.so"));      // a name with a folder in it
  EXPECT_FALSE(lib.LoadFromProgramFolder());  // none beside the test program
}

}  // namespace
}  // namespace qx::test
