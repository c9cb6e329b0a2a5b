#include <gtest/gtest.h>

#include <random>

#include "diagnostics/update/checksum.h"
#include "tests/support/test_env.h"

using namespace qx::update;
using qx::test::TestPath;

namespace {

uint64_t SumOf(const std::string& bytes) {
  const std::string p = TestPath("f.bin");
  EXPECT_TRUE(qx::test::WriteFile(p, bytes));
  uint64_t v = 1;
  EXPECT_TRUE(FileCheckSum(p, &v));
  return v;
}

}  // namespace

TEST(UpdateCheckSum, Table) {
  struct Case {
    std::string bytes;
    uint64_t want;
  } cases[] = {
      {"abc", 6382179u},
      {"", 0},
      // Nine bytes: the first byte comes round to the low byte again and is
      // xored with the ninth.
      {std::string("\x01\x00\x00\x00\x00\x00\x00\x00\x03", 9), 0x0000000000000002ull},
      {std::string("\xff\x00\x00\x00\x00\x00\x00\x00", 8), 0xff00000000000000ull},
  };
  for (const Case& c : cases) EXPECT_EQ(SumOf(c.bytes), c.want) << c.bytes.size() << " bytes";
}

TEST(UpdateCheckSum, MissingFileFails) {
  uint64_t v = 7;
  EXPECT_FALSE(FileCheckSum(TestPath("nothere"), &v));
  EXPECT_EQ(v, 7u);
}

// Random files of sizes around the read block against an independent
// version in Python.
TEST(UpdateCheckSum, RandomFilesMatchPython) {
  std::mt19937 rng(42);
  for (size_t size : {1u, 1023u, 1024u, 1025u, 65537u, 300000u}) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    const std::string p = TestPath("r.bin");
    ASSERT_TRUE(qx::test::WriteFile(p, bytes));
    std::string out;
    ASSERT_EQ(qx::test::RunCapture(
                  "python3 -c 'import sys\nv=0\nfor b in open(sys.argv[1],\"rb\").read():\n"
                  " v=((v<<8)|(v>>56))&0xFFFFFFFFFFFFFFFF\n v^=b\nprint(v)' " + p, &out), 0);
    uint64_t v = 0;
    ASSERT_TRUE(FileCheckSum(p, &v));
    EXPECT_EQ(std::to_string(v) + "\n", out) << size;
  }
}

// A file read in pieces of any size gives the same value as one pass.
TEST(UpdateCheckSum, AnySplitGivesTheSameValue) {
  std::mt19937 rng(3);
  std::string bytes(61, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  const uint64_t whole = CheckSumBytes(0, bytes.data(), bytes.size());
  for (size_t split = 0; split <= bytes.size(); ++split) {
    const uint64_t first = CheckSumBytes(0, bytes.data(), split);
    EXPECT_EQ(CheckSumBytes(first, bytes.data() + split, bytes.size() - split), whole) << split;
  }
}
