// The logging set-up library as an installer sees it: its exported names,
// a C program that loads and calls it, and the server's own readers
// reading back what it wrote.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <sstream>

#include "journixserver/settings.h"
#include "platform/registry/registry.h"
#include "tests/support/test_env.h"

using qx::reg::Hive;
using qx::reg::Key;
using qx::reg::Status;
using qx::test::ReadFile;
using qx::test::RunCapture;
using qx::test::TestPath;

namespace {

TEST(JournixInstaller, ExportsExactlyTheEightFunctions) {
  std::string out;
  // Each line of nm's output is address, symbol type and name; --defined-only drops imported
  // symbols, which would have no address column.
  ASSERT_EQ(RunCapture(std::string("nm -D --defined-only '") + JX_INSTALLER + "'", &out), 0) << out;
  std::istringstream in(out);
  std::vector<std::string> names;
  for (std::string line; std::getline(in, line);) {
    std::istringstream w(line);
    std::string addr, kind, name;
    w >> addr >> kind >> name;
    names.push_back(kind + " " + name);
  }
  // Sorted so the comparison ignores nm's order; each entry must be a T (text) symbol, and a ninth
  // export fails the test.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"T AddAppToProject", "T CreateThisPCInfo",
                                             "T SetClientRegistryLoggingAtStartup", "T SetClientSettings",
                                             "T SetDotNETOptionsVisible", "T SetInstallationPath",
                                             "T SetInternalLogging", "T SetTimesyncOptions"}));
}

TEST(JournixInstaller, CProgramSetsUpWhatTheServerReads) {
  const std::string pcinfo = TestPath("pc info.xml");
  std::string out;
  // Each path is single-quoted because the PC information file's name has a space.
  ASSERT_EQ(RunCapture(std::string("'") + JX_INSTALLER_PROBE + "' '" + JX_INSTALLER + "' '" + pcinfo + "'", &out), 0)
      << out;
  // No event-log key on a fresh machine: its opening error (not found).
  EXPECT_EQ(out, "null install=87\ninternal=0\ntimesync=0\ninstall=2\n");

  Key server;
  ASSERT_EQ(Key::Open(Hive::LocalMachine, jx::kServerKey, server), Status::Ok);
  // Renders a value as its type number, a colon and its raw bytes, so a stored terminating zero
  // shows in the comparison.
  auto raw = [](const Key& k, const char* name) {
    qx::reg::Value v;
    k.Get(name, v);
    return std::to_string(v.type) + ":" + std::string(v.data.begin(), v.data.end());
  };
  // Stored with its zero.
  EXPECT_EQ(raw(server, "Installation Path"), std::string("1:/opt/journix/journix-server") + '\0');
  Key tool;
  ASSERT_EQ(Key::Open(Hive::LocalMachine, std::string(jx::kClientsKey) + "\\Tool", tool), Status::Ok);
  qx::reg::Value v;
  ASSERT_EQ(tool.Get("Application Path", v), Status::Ok);
  EXPECT_EQ(v.type, qx::reg::REG_SZ);
  EXPECT_EQ(std::string(v.data.begin(), v.data.end()), "/opt/tool");  // without its zero
  uint32_t d = 0;
  EXPECT_EQ(tool.GetDword("Enable Registry Logging at Startup", d), Status::Ok);
  EXPECT_EQ(d, 1u);
  Key member;
  ASSERT_EQ(Key::Open(Hive::LocalMachine, std::string(jx::kClientsKey) + "\\Member", member), Status::Ok);
  EXPECT_EQ(raw(member, "Project Name"), std::string("1:Suite") + '\0');
  // Null names wrote nothing.
  std::vector<std::string> clients;
  Key all;
  ASSERT_EQ(Key::Open(Hive::LocalMachine, jx::kClientsKey, all), Status::Ok);
  // Only Member, from AddAppToProject, and Tool, from SetClientSettings, exist: the calls with a
  // null name made no subkey.
  all.EnumSubKeys(clients);
  EXPECT_EQ(clients, (std::vector<std::string>{"Member", "Tool"}));

  jx::ClientSettings cs;
  ASSERT_TRUE(jx::GetClientSettings("Tool", cs));
  EXPECT_EQ(cs.autostartJournixServer, 0u);
  EXPECT_EQ(cs.enableLogging, 1u);
  EXPECT_EQ(cs.sendReportPerModule, 1u);
  EXPECT_EQ(cs.sessionPerModule, 0u);
  EXPECT_EQ(cs.sessionPerThread, 1u);
  // Fills Settings() from the server keys the probe wrote; SetTimesyncOptions(1, 0, 1, 1, 0) was
  // an overwrite with the four values 0, 1, 1, 0 checked below.
  jx::InitCoreRegistryKeys(nullptr);
  const auto& s = jx::Settings();
  EXPECT_EQ(s.internalLoggingEnabled, 1u);
  EXPECT_EQ(s.netOptionsVisible, 1u);
  EXPECT_EQ(s.enableTimesync, 0u);
  EXPECT_EQ(s.timesyncSilent, 1u);
  EXPECT_EQ(s.timesyncImportant, 1u);
  EXPECT_EQ(s.timesyncCorrectClock, 0u);
  jx::RegCloseAllKeys();

  // The short PC information, in its order.
  ASSERT_EQ(RunCapture("xmllint --noout '" + pcinfo + "'", &out), 0) << out;
  // concat joins the two elements with a bar into one line of output.
  ASSERT_EQ(RunCapture("xmllint --xpath \"concat(/BugReport/InfoFileName, '|', /BugReport/Application)\" '" + pcinfo +
                           "'",
                       &out),
            0);
  EXPECT_EQ(out, "pc info.xml|Journix\n");
  const std::string text = ReadFile(pcinfo);
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<BugReport>", 0), 0u) << text;
  // Each element is searched from where the previous one was found, so they must appear in this
  // order; a missing one leaves at unchanged, so the rest are still checked.
  size_t at = 0;
  for (const char* e : {"<InfoFileName>", "<Application>", "<UserSystem>", "<MachineType>PC<", "<TimeBias>",
                        "<DateTime>", "<OsMajorVersion>", "<OsMinorVersion>", "<OsBuild>", "<OsPlatform>",
                        "<OsCSDVersion>", "<PhysicalMemory>", "<PhysicalMemoryAvailable>", "<PageFile>",
                        "<PageFileAvailable>", "<Virtual>", "<VirtualAvailable>", "<DiskDrives"}) {
    const size_t p = text.find(e, at);
    EXPECT_NE(p, std::string::npos) << e;
    if (p != std::string::npos) at = p;
  }
  std::string uname;
  // The kernel release's major number, which the file must give as its OsMajorVersion.
  RunCapture("uname -r | cut -d. -f1", &uname);
  ASSERT_EQ(RunCapture("xmllint --xpath 'string(//OsMajorVersion)' '" + pcinfo + "'", &out), 0);
  EXPECT_EQ(out, uname);
}

// Loads the library into the test process for each test and unloads it after; Fn returns a null
// pointer when the export is missing, which the tests assert against.
class InProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    lib_ = dlopen(JX_INSTALLER, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib_, nullptr) << dlerror();
  }
  void TearDown() override {
    if (lib_) dlclose(lib_);
  }
  template <typename F>
  F Fn(const char* name) {
    return reinterpret_cast<F>(dlsym(lib_, name));
  }
  void* lib_ = nullptr;
};

TEST_F(InProcess, TimesyncOverwriteFillsOnlyMissingValuesWithout) {
  auto set = Fn<int32_t (*)(int32_t, int32_t, int32_t, int32_t, int32_t)>("SetTimesyncOptions");
  ASSERT_NE(set, nullptr);
  struct Case {
    int32_t overwrite;
    std::vector<uint32_t> expected;
  };
  // Before each: "Enable Timesync" 5 and "Timesync Silent" stored as 8 bytes (not a DWORD).
  const Case cases[] = {{0, {5, 2, 3, 4}}, {1, {1, 2, 3, 4}}};
  const char* names[] = {"Enable Timesync", "Timesync Silent", "Timesync Important", "Timesync Correct PC Clock"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.overwrite);
    // Each case starts from a deleted key, recreated by Open with its last argument true.
    Key::DeleteTree(Hive::CurrentUser, jx::kServerKey);
    Key k;
    ASSERT_EQ(Key::Open(Hive::CurrentUser, jx::kServerKey, k, true), Status::Ok);
    k.SetDword("Enable Timesync", 5);
    k.SetQword("Timesync Silent", 9);
    EXPECT_EQ(set(c.overwrite, 1, 2, 3, 4), 0);
    for (int i = 0; i < 4; ++i) {
      uint32_t v = 0;
      EXPECT_EQ(k.GetDword(names[i], v), Status::Ok) << names[i];
      EXPECT_EQ(v, c.expected[i]) << names[i];
    }
  }
}

TEST_F(InProcess, InstallationPathWritesTheEventSources) {
  auto set = Fn<int32_t (*)(const char*)>("SetInstallationPath");
  ASSERT_NE(set, nullptr);
  Key events;
  ASSERT_EQ(Key::Open(Hive::LocalMachine, "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application", events, true),
            Status::Ok);
  // Writes four event sources under the Application log, each with EventMessageFile set to the
  // given path as an expandable string stored with its zero, and TypesSupported 7.
  EXPECT_EQ(set("/opt/j/journix-server"), 0);
  std::vector<std::string> sources;
  events.EnumSubKeys(sources);
  std::sort(sources.begin(), sources.end());
  EXPECT_EQ(sources,
            (std::vector<std::string>{"JournixServer.exe", "ZoJournixBase", "ZoJournixClient", "ZoJournixServer"}));
  for (const auto& src : sources) {
    Key k;
    ASSERT_EQ(events.OpenSubKey(src, k), Status::Ok);
    qx::reg::Value v;
    ASSERT_EQ(k.Get("EventMessageFile", v), Status::Ok);
    EXPECT_EQ(v.type, qx::reg::REG_EXPAND_SZ);
    EXPECT_EQ(std::string(v.data.begin(), v.data.end()), std::string("/opt/j/journix-server") + '\0');
    uint32_t t = 0;
    EXPECT_EQ(k.GetDword("TypesSupported", t), Status::Ok);
    EXPECT_EQ(t, 7u);
  }
  // A hive that cannot be written: the first failure is the result.
  const std::string root = getenv("QX_REGISTRY_ROOT");
  // QX_REGISTRY_ROOT is pointed at a plain file, so writes fail; both setters then return
  // non-zero, and the saved root is put back afterwards.
  setenv("QX_REGISTRY_ROOT", TestPath("not-a-folder").c_str(), 1);
  qx::test::WriteFile(TestPath("not-a-folder"), "x");
  EXPECT_NE(set("/opt/j/journix-server"), 0);
  EXPECT_NE(Fn<int32_t (*)(int32_t)>("SetInternalLogging")(1), 0);
  setenv("QX_REGISTRY_ROOT", root.c_str(), 1);
}

}  // namespace
