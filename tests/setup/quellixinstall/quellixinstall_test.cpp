/*
 * Checks the built installer library from outside. It checks that its dynamic symbol table defines
 * a single name, and that calling that function creates a registry key under LocalMachine and
 * returns 0, twice in a row. It checks that the function returns nonzero once QX_REGISTRY_ROOT
 * names a plain file. It also checks that icon groups 1000 to 1010 and bitmap 1011 read back and
 * decode to the expected sizes and depths.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/dynlib/dynlib.h"
#include "platform/registry/registry.h"
#include "platform/resources/resources.h"
#include "tests/support/test_env.h"

using qx::test::TestPath;

namespace {
const char* kKey =
    "SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current\\System\\CurrentControlSet\\Services\\zocap";
using SetAccess = uint32_t (*)();
}  // namespace

TEST(QuellixInstall, ExportsExactlyOneSymbol) {
  std::string out;
  // nm lists only defined dynamic symbols and awk keeps the third column, the name, so any extra
  // export adds a line and the exact string comparison fails.
  ASSERT_EQ(qx::test::RunCapture(std::string("nm -D --defined-only ") + QX_QUELLIXINSTALL + " | awk '{print $3}'", &out), 0);
  EXPECT_EQ(out, "SetZoCapRegistryAccess\n");
}

TEST(QuellixInstall, OpensTheDriverKey) {
  qx::dynlib::Library lib;
  qx::Error err;
  ASSERT_TRUE(lib.Open(QX_QUELLIXINSTALL, &err)) << err.Message();
  auto fn = reinterpret_cast<SetAccess>(lib.Symbol("SetZoCapRegistryAccess"));
  ASSERT_NE(fn, nullptr);
  EXPECT_FALSE(qx::reg::Key::Exists(qx::reg::Hive::LocalMachine, kKey));
  EXPECT_EQ(fn(), 0u);
  EXPECT_TRUE(qx::reg::Key::Exists(qx::reg::Hive::LocalMachine, kKey));
  EXPECT_EQ(fn(), 0u);  // again: the same result
  // A registry that cannot be written: the error, and nothing made.
  const std::string blocked = TestPath("blocked");
  ASSERT_TRUE(qx::test::WriteFile(blocked, "a file where the registry folder should be"));
  // The variable is set only after the two successful calls, so only the third call sees a root
  // that is a file and cannot hold the registry folder.
  setenv("QX_REGISTRY_ROOT", blocked.c_str(), 1);
  EXPECT_NE(fn(), 0u);
}

TEST(QuellixInstall, IconsAndBitmap) {
  for (uint32_t id = 1000; id <= 1010; ++id) {
    std::string ico;
    ASSERT_TRUE(qx::resources::ReadResource(QX_QUELLIXINSTALL, qx::resources::kIconGroup, id, &ico)) << id;
    const std::string file = TestPath("i" + std::to_string(id) + ".ico");
    ASSERT_TRUE(qx::test::WriteFile(file, ico));
    std::string out;
    ASSERT_EQ(qx::test::RunCapture("identify -format '%wx%h %z\\n' " + file + " 2>&1", &out), 0) << out;
    // identify prints one line per image in the icon file, as width x height and bit depth. Groups
    // 1001 and 1002 have no expected text and are only required to read, be written and decode.
    if (id >= 1003 && id <= 1006) { EXPECT_EQ(out, "16x16 4\n16x16 8\n") << id; }
    if (id >= 1007) { EXPECT_EQ(out, "16x16 4\n") << id; }
    if (id == 1000) { EXPECT_EQ(out, "16x16 8\n32x32 8\n48x48 8\n32x32 8\n") << id; }
  }
  std::string bmp;
  ASSERT_TRUE(qx::resources::ReadResource(QX_QUELLIXINSTALL, qx::resources::kBitmap, 1011, &bmp));
  ASSERT_TRUE(qx::test::WriteFile(TestPath("b.bmp"), bmp));
  std::string out;
  ASSERT_EQ(qx::test::RunCapture("identify -format '%wx%h' " + TestPath("b.bmp") + " 2>&1", &out), 0);
  EXPECT_EQ(out, "250x68");
  std::string none;
  // Id 999 lies outside the library's icon groups, and /bin/true carries no such resources, so
  // both lookups must report failure.
  EXPECT_FALSE(qx::resources::ReadResource(QX_QUELLIXINSTALL, qx::resources::kIconGroup, 999, &none));
  EXPECT_FALSE(qx::resources::ReadResource("/bin/true", qx::resources::kIconGroup, 1003, &none));
}
