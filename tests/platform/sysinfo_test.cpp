// The machine's memory as the player reads it.
#include "platform/sysinfo/memory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/test_env.h"

namespace qx::test {
namespace {

uint64_t SysconfBytes(int name) { return uint64_t(sysconf(name)) * uint64_t(sysconf(_SC_PAGESIZE)); }

TEST(MemoryStatus, ReadsKilobytesAndFallsBackPerValue) {
  const std::string file = TestPath("meminfo");
  ASSERT_TRUE(WriteFile(file, "MemTotal:       16384 kB\nMemFree:         1024 kB\n"
                              "MemAvailable:    8192 kB\nBuffers:          512 kB\n"));
  sysinfo::MemoryStatus m = sysinfo::MemoryStatusFrom(file);
  EXPECT_EQ(m.total, 16384u * 1024);
  EXPECT_EQ(m.available, 8192u * 1024);

  // A kernel without MemAvailable: the free pages stand in for it.
  ASSERT_TRUE(WriteFile(file, "MemTotal:       16384 kB\nMemFree:         1024 kB\n"));
  m = sysinfo::MemoryStatusFrom(file);
  EXPECT_EQ(m.total, 16384u * 1024);
  EXPECT_GT(m.available, 0u);
  EXPECT_LE(m.available, SysconfBytes(_SC_PHYS_PAGES));

  m = sysinfo::MemoryStatusFrom(TestPath("missing"));
  EXPECT_EQ(m.total, SysconfBytes(_SC_PHYS_PAGES));
  EXPECT_GT(m.available, 0u);

  m = sysinfo::GetMemoryStatus();
  EXPECT_GT(m.total, 0u);
  EXPECT_LE(m.available, m.total);
}

}  // namespace
}  // namespace qx::test
