// The machine's memory as the player reads it.
#include "platform/sysinfo/memory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/test_env.h"

namespace qx::test {
namespace {

// Multiplies a sysconf page count by the page size to get bytes for the fallback expectations.
uint64_t SysconfBytes(int name) { return uint64_t(sysconf(name)) * uint64_t(sysconf(_SC_PAGESIZE)); }

// Values are read as kB and multiplied by 1024, so 16384 kB gives 16777216 bytes total and 8192 kB
// of MemAvailable gives 8388608 bytes available.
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

  // With no file at all, each value falls back on its own, and total becomes the physical page
  // count times the page size.
  m = sysinfo::MemoryStatusFrom(TestPath("missing"));
  EXPECT_EQ(m.total, SysconfBytes(_SC_PHYS_PAGES));
  EXPECT_GT(m.available, 0u);

  // Reads the live machine, so only plain bounds can be checked.
  m = sysinfo::GetMemoryStatus();
  EXPECT_GT(m.total, 0u);
  EXPECT_LE(m.available, m.total);
}

}  // namespace
}  // namespace qx::test

#include "platform/sysinfo/sysinfo.h"

#include <optional>

namespace qx::test {
namespace {

// Lines follow the mountinfo layout: IDs, major:minor device, root within the file system, mount
// point, options, optional fields up to "-", then type and source. Of the seven lines, only / and
// /mnt/my disk remain; proc, nfs and tmpfs are dropped, and the later 254:0 lines repeat an
// already listed device.
TEST(SysInfo, FixedDrivesAreLocalBlockDevicesOncePerDevice) {
  const std::string file = TestPath("mountinfo");
  const std::string home = TestPath("home");
  ASSERT_TRUE(WriteFile(file,
                        "21 27 0:20 / /proc rw - proc proc rw\n"
                        "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
                        "28 27 254:0 /etc/hosts /etc/hosts rw - ext4 /dev/vda rw\n"       // a bind mount of a file
                        "29 27 254:0 / " + home + " rw - ext4 /dev/vda rw\n"               // the same device again
                        "30 27 254:16 / /mnt/my\\040disk rw shared:1 - ext4 /dev/vdb rw\n"  // escaped blank, optional field
                        "31 27 0:50 / /net rw - nfs server:/x rw\n"
                        "32 27 0:51 / /tmpfs rw - tmpfs tmpfs rw\n"));
  const auto drives = sysinfo::FixedDrives(file);
  ASSERT_EQ(drives.size(), 2u);
  EXPECT_EQ(drives[0].root, "/");
  // The \040 escape in the mount point is decoded to a blank.
  EXPECT_EQ(drives[1].root, "/mnt/my disk");
  // "/" exists here, so its space figures are read and are nonzero.
  EXPECT_GT(drives[0].totalClusters, 0u);
  EXPECT_EQ(drives[1].totalClusters, 0u);  // not there: zeros
  // A missing mountinfo file gives an empty list, not an error.
  EXPECT_TRUE(sysinfo::FixedDrives(TestPath("missing")).empty());
}

// The version comes from the numbers after ".so." in the file name: at most four are kept and
// missing ones are filled with 0. Any non-digit part, or no numbers at all, gives no version.
TEST(SysInfo, VersionsFromSharedObjectNamesAndCpuFields) {
  struct Case {
    const char* path;
    std::vector<int> version;  // empty: none
  };
  const Case cases[] = {{"/lib/libz.so.1.2.13", {1, 2, 13, 0}},
                        {"/lib/libc.so.6", {6, 0, 0, 0}},
                        {"/lib/libx.so.1.2.3.4.5", {1, 2, 3, 4}},
                        {"/usr/bin/bash", {}},
                        {"/lib/libq.so", {}},
                        {"/lib/libq.so.1a", {}}};
  for (const Case& c : cases) {
    // Worked case: libx.so.1.2.3.4.5 gives 1,2,3,4, dropping the fifth number.
    auto v = sysinfo::FileVersion(c.path);
    // value_or maps "no version" to an empty vector, which matches the table's marker for none.
    EXPECT_EQ(v.value_or(std::vector<int>{}), c.version) << c.path;
  }
  const std::string cpu = TestPath("cpuinfo");
  ASSERT_TRUE(WriteFile(cpu, "processor\t: 0\nvendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel\t\t: 85\n"
                             "model name\t: Intel(R) Xeon(R)\nstepping\t: 7\ncpu MHz\t\t: 2199.998\n\n"
                             "processor\t: 1\nvendor_id\t: Other\n"));
  // Fields come from the first processor block only, so the vendor is "GenuineIntel" and not
  // "Other". The MHz value is truncated, 2199.998 becoming 2199.
  const auto c = sysinfo::GetCpuInfo(cpu);
  EXPECT_EQ(c.vendor, "GenuineIntel");
  EXPECT_EQ(c.model, "Intel(R) Xeon(R)");
  EXPECT_EQ(c.mhz, 2199);
  EXPECT_EQ(c.family, 6);
  EXPECT_EQ(c.modelNumber, 85);
  EXPECT_EQ(c.stepping, 7);
  // A missing file leaves hasModel false.
  EXPECT_FALSE(sysinfo::GetCpuInfo(TestPath("none")).hasModel);
}

}  // namespace
}  // namespace qx::test

namespace qx::test {
namespace {

// Returns the first value with that name, or the marker "(absent)" when there is none.
std::string Setting(const std::vector<std::pair<std::string, std::string>>& settings, const std::string& name) {
  for (const auto& [n, v] : settings)
    if (n == name) return v;
  return "(absent)";
}

// Locales compiled by localedef into the test's folder (LOCPATH), so the
// test does not depend on the locales the machine has generated.
TEST(SysInfo, LocaleIdentityFromGlibc) {
  // Without localedef no test locales can be built, so the test is skipped rather than failed.
  if (!HaveProgram("localedef")) GTEST_SKIP() << "no localedef";
  struct Case {
    const char* locale;
    const char* language;  // iLanguage
    const char* engLanguage;
    const char* country;  // iCountry
    const char* engCountry;
    const char* calendar, *optional;
  };
  const Case cases[] = {
      {"en_US", "0409", "American English", "1", "United States", "1", "0"},
      {"de_DE", "0407", "German", "49", "Germany", "1", "0"},
      {"ja_JP", "0411", "Japanese", "81", "Japan", "1", "3"},      // era years on offer
      {"th_TH", "041E", "Thai", "66", "Thailand", "7", "1"},       // dates in Buddhist era years
      {"eo", "(absent)", "Esperanto", "(absent)", "(absent)", "1", "0"},  // no Windows id, no country
  };
  const char* saved[] = {"LOCPATH", "LC_ALL", "LANG"};
  std::vector<std::pair<std::string, std::optional<std::string>>> old;
  // getenv's result is copied into a string at once, because the setenv calls below may replace
  // the memory it points to.
  for (const char* n : saved) old.emplace_back(n, getenv(n) ? std::optional<std::string>(getenv(n)) : std::nullopt);
  // glibc looks for locales in LOCPATH, so the copies built here are used; LC_ALL is cleared so
  // that LANG decides the locale.
  setenv("LOCPATH", TestDir().c_str(), 1);
  unsetenv("LC_ALL");
  for (const Case& c : cases) {
    const std::string name = std::string(c.locale) + ".UTF-8";
    std::string out;
    // The output path is quoted and named like the locale, for example en_US.UTF-8 inside the test
    // folder, so LANG can select it by that name.
    ASSERT_EQ(RunCapture("localedef -i " + std::string(c.locale) + " -f UTF-8 '" + TestPath(name) + "'", &out), 0)
        << out;
    setenv("LANG", name.c_str(), 1);
    // LocaleSettings is called after LANG changes, so each case reads the locale just built.
    const auto s = sysinfo::LocaleSettings();
    EXPECT_EQ(Setting(s, "iLanguage"), c.language) << c.locale;
    EXPECT_EQ(Setting(s, "sEngLanguage"), c.engLanguage) << c.locale;
    EXPECT_EQ(Setting(s, "iCountry"), c.country) << c.locale;
    EXPECT_EQ(Setting(s, "sEngCountry"), c.engCountry) << c.locale;
    EXPECT_EQ(Setting(s, "iCalendarType"), c.calendar) << c.locale;
    EXPECT_EQ(Setting(s, "iOptionalCalendar"), c.optional) << c.locale;
  }
  // The C locale knows none of it.
  setenv("LANG", "C.UTF-8", 1);
  // Under C.UTF-8 every item checked below must be missing from the returned list.
  const auto s = sysinfo::LocaleSettings();
  for (const char* n : {"iLanguage", "sEngLanguage", "iCountry", "sEngCountry", "iCalendarType", "iOptionalCalendar"})
    EXPECT_EQ(Setting(s, n), "(absent)") << n;
  // Puts back each saved variable, or unsets it if it was not set before.
  for (const auto& [n, v] : old)
    if (v) setenv(n.c_str(), v->c_str(), 1);
    else unsetenv(n.c_str());
}

}  // namespace
}  // namespace qx::test

// glibc keeps the LOCPATH list it splits for each locale it loads from
// there.
extern "C" const char* __lsan_default_suppressions() { return "leak:__argz_add_sep\n"; }
