// The logging client: registry settings, slot choice, modules, thread
// names, close records.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "platform/common/bytes.h"
#include "platform/timer/clock.h"
#include "platform/common/paths.h"
#include "platform/registry/registry.h"
#include "tests/diagnostics/channel_fixture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

using namespace journix;
using qx::reg::Hive;
using qx::reg::Key;
using qx::reg::Status;

namespace {

// Opens the program's key under the clients key, creating it if needed. EXPECT is used rather than
// ASSERT so the key can still be returned.
Key ClientKey(const std::string& program) {
  Key k;
  EXPECT_EQ(Key::Open(Hive::LocalMachine, std::string(CZoJournixClient::kClientsKey) + "\\" + program, k, true),
            Status::Ok);
  return k;
}

// 0xFFFFFFFF stays when the value is absent, so a test can check that a value was never written.
uint32_t Dword(const Key& k, const char* name) {
  uint32_t v = 0xFFFFFFFF;
  k.GetDword(name, v);
  return v;
}

void SetServerDword(const char* name, uint32_t v) {
  Key k;
  ASSERT_EQ(Key::Open(Hive::LocalMachine, CZoJournixClient::kServerKey, k, true), Status::Ok);
  ASSERT_EQ(k.SetDword(name, v), Status::Ok);
}

// A slot's program name is read as a fixed field of at most 256 bytes.
std::string SlotName(TestChannel& ch, uint32_t i) {
  return qx::ReadFixedString(ch.ProgramName(i), 0, 256);
}

TEST(JournixClient, FirstStartWritesDefaultsAndTakesSlot0) {
  // The key is named by the program's file name, and the slot folder by its directory.
  CZoJournixClient c("/opt/quellix/quellix-player");
  ASSERT_TRUE(c.IsOpen());
  EXPECT_EQ(c.OwnSlot(), 0);
  Key k = ClientKey("quellix-player");
  EXPECT_EQ(Dword(k, "Journix Version"), 3u);
  EXPECT_EQ(Dword(k, "Journix Version Minor"), 3u);
  EXPECT_EQ(Dword(k, "Autostart Journix Server"), 1u);
  EXPECT_EQ(Dword(k, "Session Per Thread"), 0u);
  EXPECT_EQ(Dword(k, "Session Per Module"), 0u);
  EXPECT_EQ(Dword(k, "Enable Logging"), 1u);
  EXPECT_EQ(Dword(k, "Enable Registry Logging at Startup"), 0u);
  qx::reg::Value app;
  ASSERT_EQ(k.Get("Application Path", app), Status::Ok);
  EXPECT_EQ(app.type, qx::reg::REG_SZ);
  EXPECT_EQ(std::string(app.data.begin(), app.data.end()), "/opt/quellix") << "no terminating zero";
  Key server;
  ASSERT_EQ(Key::Open(Hive::LocalMachine, CZoJournixClient::kServerKey, server), Status::Ok);
  EXPECT_EQ(Dword(server, "Disable Journix"), 0u);

  TestChannel ch;
  ASSERT_TRUE(ch.OpenChannel());
  // The client marks slot 0 used, counts one registration, and stores its process id, name and
  // folder.
  EXPECT_EQ(U32(ch.SlotField(0, slot::kState)), 1u);
  EXPECT_EQ(U32(ch.SlotField(0, slot::kRegCount)), 1u);
  EXPECT_EQ(U32(ch.SlotField(0, slot::kPid)), static_cast<uint32_t>(getpid()));
  EXPECT_EQ(SlotName(ch, 0), "quellix-player");
  EXPECT_EQ(qx::ReadFixedString(ch.Folder(0), 0, 261), "/opt/quellix");
  EXPECT_EQ(U32(ch.SlotField(1, slot::kState)), 0u);
  // The module table starts with the module holding the client: this test program.
  ModuleEntry m;
  auto table = ch.ModuleTable(0);
  // The main module offset indexes the client's slot module table. The entry at 0 is this test
  // program, and its libraries follow.
  ASSERT_TRUE(ReadModule(table, U32(ch.SlotField(0, slot::kModuleUsed)), c.MainModuleOffset(), m));
  EXPECT_EQ(m.name, qx::paths::ProgramFileName());
  EXPECT_EQ(c.MainModuleOffset(), 0u);
  EXPECT_GT(U32(ch.SlotField(0, slot::kModuleCount)), 1u) << "libraries follow";
}

TEST(JournixClient, ServerAndRegsvr32AreInert) {
  // Program file names that match exactly make the client inert: no settings are read or written
  // and no mapping is created, as the checks after the loop show.
  for (const char* prog : {"/usr/bin/journix-server", "/x/regsvr32.exe"}) {
    CZoJournixClient c(prog);
    EXPECT_TRUE(c.Inert());
    EXPECT_FALSE(c.IsOpen());
    EXPECT_FALSE(c.LoggingEnabled());
  }
  EXPECT_FALSE(Key::Exists(Hive::LocalMachine, CZoJournixClient::kServerKey)) << "no registry access";
  EXPECT_FALSE(qx::kernel::NamedObjectExists(kMappingName));
  // Other letter case is an ordinary client, with autostart on.
  CZoJournixClient other("/usr/bin/Journix-Server");
  EXPECT_FALSE(other.Inert());
  EXPECT_TRUE(other.IsOpen());
  EXPECT_EQ(Dword(ClientKey("Journix-Server"), "Autostart Journix Server"), 1u);
  // One other program name gets autostart 0 by default.
  CZoJournixClient asp("/w/aspnet_wp.exe");
  EXPECT_EQ(Dword(ClientKey("aspnet_wp.exe"), "Autostart Journix Server"), 0u);
}

TEST(JournixClient, SecondClientJoinsSlotAndLastOneCloses) {
  TestChannel ch;
  ASSERT_TRUE(ch.OpenChannel());
  // Two clients of one program share slot 0 and its registration count; only the last one to go
  // writes a close record.
  auto a = std::make_unique<CZoJournixClient>("/bin/prog");
  auto b = std::make_unique<CZoJournixClient>("/bin/prog");
  EXPECT_EQ(a->OwnSlot(), 0);
  EXPECT_EQ(b->OwnSlot(), 0);
  EXPECT_EQ(U32(ch.SlotField(0, slot::kRegCount)), 2u);
  a.reset();
  EXPECT_EQ(U32(ch.SlotField(0, slot::kRegCount)), 1u);
  auto recs = ch.Drain();
  EXPECT_TRUE(recs.empty()) << "no close record while a client is left";
  b.reset();
  recs = ch.Drain();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(U32(recs[0], rec::kType), static_cast<uint32_t>(kClosed));
  EXPECT_EQ(U32(recs[0], rec::kSlot), 0u);
  EXPECT_EQ(U32(ch.SlotField(0, slot::kState)), 0u) << "taking the close record out frees the slot";
}

TEST(JournixClient, SlotRulesForBusyAndDeadSlots) {
  TestChannel ch;
  ASSERT_TRUE(ch.OpenChannel());
  // A process that has ended, to own slots 0 and 1.
  pid_t dead = fork();
  if (dead == 0) _exit(0);
  // Waiting reaps the child, so its id names an ended process.
  waitpid(dead, nullptr, 0);
  // The test process's parent, alive while the test runs, owns every other client slot.
  const uint32_t parent = static_cast<uint32_t>(getppid());
  for (uint32_t i = 0; i < kClientSlots; ++i) {
    qx::StoreLE<uint32_t>(ch.SlotField(i, slot::kState), 1);
    qx::StoreLE<uint32_t>(ch.SlotField(i, slot::kPid), i < 2 ? static_cast<uint32_t>(dead) : parent);
  }
  qx::StoreLE<int32_t>(ch.SlotField(0, slot::kPending), 3);  // unread records: keep it
  // Stale module use left in slot 1; a new owner must reset it.
  qx::StoreLE<uint32_t>(ch.SlotField(1, slot::kModuleUsed), 500);
  {
    CZoJournixClient c("/bin/late");
    EXPECT_EQ(c.OwnSlot(), 1) << "dead owner, nothing pending";
    EXPECT_EQ(SlotName(ch, 1), "late");
    EXPECT_LT(U32(ch.SlotField(1, slot::kModuleUsed)), 60'000u);
    EXPECT_EQ(U32(ch.SlotField(1, slot::kPid)), static_cast<uint32_t>(getpid()));
    qx::StoreLE<uint32_t>(ch.SlotField(1, slot::kPid), parent);  // another live owner from now on
    qx::StoreLE<uint32_t>(ch.SlotField(1, slot::kRegCount), 5);  // keep it in use after c goes
  }
  // With every client slot held by a live owner, the client falls back to slot 20. That slot
  // carries the name "UNDEFINED", no process id and no folder.
  CZoJournixClient full("/bin/overflow");
  EXPECT_EQ(full.OwnSlot(), 20);
  EXPECT_EQ(SlotName(ch, 20), "UNDEFINED");
  EXPECT_EQ(U32(ch.SlotField(20, slot::kPid)), 0u);
  EXPECT_EQ(qx::ReadFixedString(ch.Folder(20), 0, 261), "");
}

TEST(JournixClient, ProjectNameRedirectsClientKey) {
  {
    Key own = ClientKey("quellix-recorder");
    // A Project Name in the program's key sends settings to a key named after the project. Version
    // values stay in the program's own key, and the slot records the project name.
    ASSERT_EQ(own.SetString("Project Name", "Quellix Suite"), Status::Ok);
  }
  CZoJournixClient c("/opt/q/quellix-recorder");
  ASSERT_TRUE(c.IsOpen());
  Key project = ClientKey("Quellix Suite");
  EXPECT_EQ(Dword(project, "Enable Logging"), 1u);
  EXPECT_EQ(Dword(project, "Journix Version"), 0xFFFFFFFFu) << "versions stay in the program's own key";
  EXPECT_EQ(Dword(ClientKey("quellix-recorder"), "Journix Version"), 3u);
  TestChannel ch;
  ASSERT_TRUE(ch.OpenChannel());
  EXPECT_EQ(qx::ReadFixedString(ch.ProjectName(0), 0, 128), "Quellix Suite");
}

TEST(JournixClient, DisabledSystemTakesNoSlot) {
  // Disabling the system in the server key leaves no slot and no mapping. The client still writes
  // some defaults, though not autostart, and logs to a file named after the program in the state
  // home.
  SetServerDword("Disable Journix", 1);
  CZoJournixClient c("/opt/q/quellix-player");
  EXPECT_TRUE(c.SystemDisabled());
  EXPECT_FALSE(c.IsOpen());
  EXPECT_FALSE(qx::kernel::NamedObjectExists(kMappingName));
  Key k = ClientKey("quellix-player");
  EXPECT_EQ(Dword(k, "Enable Logging"), 1u);
  EXPECT_EQ(Dword(k, "Enable Registry Logging at Startup"), 0u);
  EXPECT_TRUE(k.HasValue("Application Path"));
  EXPECT_FALSE(k.HasValue("Autostart Journix Server"));
  EXPECT_EQ(std::string(c.FallbackPath()), qx::paths::StateHome() + "/quellix-player_log.txt");
}

TEST(JournixClient, LoggingDisabledLeavesClientClosed) {
  ASSERT_EQ(ClientKey("quiet").SetDword("Enable Logging", 0), Status::Ok);
  CZoJournixClient c("/bin/quiet");
  EXPECT_FALSE(c.IsOpen());
  EXPECT_FALSE(c.LoggingEnabled());
  uint8_t buf[100];
  // With logging off, building a record yields 0 bytes.
  EXPECT_EQ(c.BuildTextRecord(buf, sizeof buf, 0), 0u);
}

TEST(JournixClient, ThreadNamesAndRecords) {
  CZoJournixClient c("/bin/named");
  ASSERT_TRUE(c.IsOpen());
  TestChannel ch;
  ASSERT_TRUE(ch.OpenChannel());
  // NameThread takes a va_list, so this variadic wrapper builds one.
  struct Namer {
    static void Call(CZoJournixClient& c, const char* fmt, ...) {
      va_list ap;
      va_start(ap, fmt);
      c.NameThread(fmt, ap);
      va_end(ap);
    }
  };
  Namer::Call(c, "%s", "MainThread");
  Namer::Call(c, "%s", "MainThread");
  // Three calls leave two table entries: the first is marked dead by a zero at offset 8, and a
  // lookup by thread id finds the latest name.
  Namer::Call(c, "Worker%d", 2);
  auto table = ch.ThreadTable(0);
  const uint32_t used = U32(ch.SlotField(0, slot::kThreadUsed));
  EXPECT_EQ(U32(ch.SlotField(0, slot::kThreadCount)), 2u);
  EXPECT_EQ(ThreadNameInTable(table, used, CurrentThreadId()), "Worker2");
  EXPECT_EQ(U32(table.data() + 8), 0u) << "first entry dead";
  auto recs = ch.Drain();
  ASSERT_EQ(recs.size(), 3u);
  for (auto& r : recs) {
    EXPECT_EQ(U32(r, rec::kType), static_cast<uint32_t>(kThreadNamed));
    EXPECT_EQ(U32(r, rec::kThread), CurrentThreadId());
    // Each record is the 48-byte header plus one zero byte at the text offset, so it carries an
    // empty text; the name is found in the thread table.
    EXPECT_EQ(U32(r, rec::kTotalSize), 49u);
    EXPECT_EQ(U32(r, rec::kText), 48u);
  }
}

TEST(JournixClient, RecordHeadersAndTimeStamps) {
  CZoJournixClient c("/bin/stamps");
  ASSERT_TRUE(c.IsOpen());
  TestChannel ch;
  ASSERT_TRUE(ch.OpenChannel());
  const uint64_t start = qx::LoadLE<uint64_t>(ch.SlotField(0, slot::kStartCounter));
  uint8_t buf[200] = {};
  // The caller places the text right after the 48-byte header; BuildTextRecord fills the header
  // and returns 48 + 5 + 1 = 54.
  std::memcpy(buf + 48, "hello", 5);
  size_t n = c.BuildTextRecord(buf, sizeof buf, 5);
  ASSERT_EQ(n, 54u);
  const int64_t now = qx::timer::GetClock().NowNs();
  // The stamp is microseconds since the slot's start counter, (now − start) / 1000. The check
  // allows up to 100,000 µs between the build and the check.
  const uint64_t ts = qx::LoadLE<uint64_t>(buf + rec::kTime);
  EXPECT_LE(ts, static_cast<uint64_t>((now - static_cast<int64_t>(start)) / 1000));
  EXPECT_GE(ts + 100'000, static_cast<uint64_t>((now - static_cast<int64_t>(start)) / 1000));
  EXPECT_EQ(U32(buf + rec::kHeaderSize), 48u);
  EXPECT_EQ(U32(buf + rec::kSlot), 0u);
  EXPECT_EQ(U32(buf + rec::kModule), c.MainModuleOffset());
  // A registry record has a 72-byte header and no text, so its text field is 0; the key path,
  // value name and data decode as given.
  auto reg = c.NewRegistryRecord("HKEY_CURRENT_USER", "Software\\Corvane", 4, "", "7");
  RecordView v;
  ASSERT_TRUE(DecodeRecord(reg, v));
  EXPECT_FALSE(v.malformed);
  EXPECT_EQ(v.type, 15u);
  EXPECT_EQ(v.headerSize, 72u);
  EXPECT_EQ(U32(reg, 52), 72u);
  EXPECT_EQ(v.keyPath, "Software\\Corvane");
  EXPECT_EQ(v.valueName, "");
  EXPECT_EQ(v.valueData, "7");
  EXPECT_EQ(U32(reg, rec::kText), 0u);
}

TEST(JournixClient, TimeStampsFromTheChannelCounter) {
  qx::test::FakeClock clock(5'000'000'000);
  qx::test::ScopedClock use(&clock);
  uint8_t buf[64] = {};
  {
    CZoJournixClient c("/bin/clocked");
    ASSERT_TRUE(c.IsOpen());
    clock.Advance(36'000'000'000'000 + 7'000);  // ten hours and 7 us
    ASSERT_EQ(c.BuildTextRecord(buf, sizeof buf, 0), 49u);
    // (36,000,000,000,000 + 7,000) ns / 1000 = 36,000,000,007 µs since the client's start.
    EXPECT_EQ(qx::LoadLE<uint64_t>(buf + rec::kTime), 36'000'000'007u);
  }
  // An area without a performance counter (frequency 0), laid out by an
  // older writer: no base time, tick counts in milliseconds.
  auto area = qx::kernel::SharedMemory::Create(kMappingName, kMappingSize);
  ASSERT_TRUE(area);
  std::span<uint8_t> a(area->Data(), area->Size());
  LayOut(a, 3);
  TestChannel ch;
  ASSERT_TRUE(ch.OpenChannel());
  // SetBaseTime writes no base time into this area, so the year stays 0.
  ch.SetBaseTime();
  EXPECT_EQ(LoadSystemTime(a.data() + hdr::kBaseTime).year, 0);
  CZoJournixClient c("/bin/ticks");
  ASSERT_TRUE(c.IsOpen());
  // Here the start counter is in milliseconds: NowNs / 1,000,000.
  EXPECT_EQ(qx::LoadLE<uint64_t>(ch.SlotField(0, slot::kStartCounter)),
            static_cast<uint64_t>(clock.NowNs() / 1'000'000));
  clock.Advance(1'500'400'000);  // 1500.4 ms: whole ticks only
  ASSERT_EQ(c.BuildTextRecord(buf, sizeof buf, 0), 49u);
  // 1,500,400,000 ns is 1500 whole ms, and the stamp is still given in microseconds: 1500 × 1000 =
  // 1,500,000.
  EXPECT_EQ(qx::LoadLE<uint64_t>(buf + rec::kTime), 1'500'000u);
}

TEST(JournixClient, AutostartRunsServerUnlessRunning) {
  const std::string server = qx::test::TestPath("journix-server");
  // The script appends each of its arguments, followed by "|", to a file beside itself, so the
  // test sees whether and how it ran.
  qx::test::WriteFile(server, "#!/bin/sh\nprintf '%s|' \"$@\" >> \"$0.args\"\n");
  chmod(server.c_str(), 0700);
  Key k;
  ASSERT_EQ(Key::Open(Hive::LocalMachine, CZoJournixClient::kServerKey, k, true), Status::Ok);
  ASSERT_EQ(k.SetString("Installation Path", server), Status::Ok);
  { CZoJournixClient c("/bin/starter"); }
  std::string args;
  // Polls up to 500 times, 10 ms apart, for the started server to write its arguments.
  for (int i = 0; i < 500 && args.empty(); ++i) {
    args = qx::test::ReadFile(server + ".args");
    usleep(10'000);
  }
  EXPECT_EQ(args, "-x|");
  // While the server holds its run mutex, nobody starts another.
  auto running = qx::kernel::NamedMutex::Create(kServerRunMutexName);
  ASSERT_EQ(ClientKey("starter").SetDword("Autostart Journix Server", 1), Status::Ok);
  { CZoJournixClient c("/bin/starter"); }
  usleep(200'000);
  EXPECT_EQ(qx::test::ReadFile(server + ".args"), "-x|");
  // Autostart 0: not even looked for.
  running.reset();
  ASSERT_EQ(ClientKey("starter").SetDword("Autostart Journix Server", 0), Status::Ok);
  { CZoJournixClient c("/bin/starter"); }
  usleep(200'000);
  EXPECT_EQ(qx::test::ReadFile(server + ".args"), "-x|");
}

}  // namespace

namespace {

// A new home names no server: a program names the one installed beside
// it, but only a server that no other user can change, and never over a
// name that may still be started.
TEST(JournixClient, NamesTheServerInstalledBesideIt) {
  namespace fs = std::filesystem;
  // Each case changes a fresh install folder, returns any Installation Path to set beforehand, and
  // says whether the client must name dir/journix-server.
  struct Case {
    const char* what;
    // Changes the installed folder; returns the "Installation Path" already there.
    std::function<std::string(const std::string& dir)> make;
    bool named;
    bool needsRoot = false;  // to give a file to another user
  } cases[] = {
      {"a server of its own", [](const std::string&) { return std::string(); }, true},
      {"no server beside it",
       [](const std::string& d) {
         fs::remove(d + "/journix-server");
         return std::string();
       },
       false},
      {"a server anyone may write",
       [](const std::string& d) {
         EXPECT_EQ(chmod((d + "/journix-server").c_str(), 0777), 0);
         return std::string();
       },
       false},
      {"in a folder anyone may write",
       [](const std::string& d) {
         EXPECT_EQ(chmod(d.c_str(), 0777), 0);
         return std::string();
       },
       false},
      {"a server of another user",
       [](const std::string& d) {
         EXPECT_EQ(chown((d + "/journix-server").c_str(), 4321, 4321), 0);
         return std::string();
       },
       false, true},
      {"a link to a server of its own",
       [](const std::string& d) {
         fs::rename(d + "/journix-server", d + "/real-server");
         fs::create_symlink("real-server", d + "/journix-server");
         return std::string();
       },
       true},
      {"a link to a server in a folder anyone may write",
       [](const std::string& d) {
         fs::create_directory(d + "/open");
         fs::rename(d + "/journix-server", d + "/open/journix-server");
         EXPECT_EQ(chmod((d + "/open").c_str(), 0777), 0);
         fs::create_symlink("open/journix-server", d + "/journix-server");
         return std::string();
       },
       false},
      {"a name already there", [](const std::string& d) { return d + "/journix-server-too"; }, false},
      {"a name others may change now",
       [](const std::string& d) {
         fs::create_directory(d + "/open");
         fs::copy_file(d + "/journix-server", d + "/open/journix-server");
         EXPECT_EQ(chmod((d + "/open").c_str(), 0777), 0);
         // The copy sits in a folder anyone may write, so the client may replace the named path.
         return d + "/open/journix-server";
       },
       true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Giving a file to another user needs root, so those cases are skipped otherwise.
    if (c.needsRoot && getuid() != 0) continue;
    const std::string dir = qx::test::TestPath("install-" + std::to_string(n++));
    ASSERT_TRUE(qx::paths::MakeDirs(dir, 0755));
    // chmod fixes the folder at 0755, whatever mode MakeDirs left.
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    const std::string server = dir + "/journix-server";
    qx::test::WriteFile(server, "#!/bin/sh\nexit 0\n");
    ASSERT_EQ(chmod(server.c_str(), 0755), 0);
    // A second startable script, used as an existing name by one case.
    qx::test::WriteFile(server + "-too", "#!/bin/sh\nexit 0\n");
    ASSERT_EQ(chmod((server + "-too").c_str(), 0755), 0);
    const std::string before = c.make(dir);
    Key k;
    ASSERT_EQ(Key::Open(Hive::LocalMachine, CZoJournixClient::kServerKey, k, true), Status::Ok);
    // The value is cleared first so each case starts from only what make returned.
    k.Delete("Installation Path");
    if (!before.empty()) {
      ASSERT_EQ(k.SetString("Installation Path", before), Status::Ok);
    }
    // Autostart 0, so the client only names a server and runs none.
    ASSERT_EQ(ClientKey("quellix-player").SetDword("Autostart Journix Server", 0), Status::Ok);
    { CZoJournixClient client(dir + "/quellix-player"); }
    std::string path;
    k.GetString("Installation Path", path);
    // In named cases the value must be the server beside the program; otherwise it must keep the
    // earlier value, which is empty if there was none.
    EXPECT_EQ(path, c.named ? server : before);
    chmod(dir.c_str(), 0700);
  }
}

// The server named in the settings is started only while no other user
// can change it, whatever it was when it was named.
TEST(JournixClient, AutostartRunsOnlyAServerNobodyElseCanChange) {
  namespace fs = std::filesystem;
  const std::string ran = qx::test::TestPath("servers-ran");
  // Each stand-in notes its name when it runs.
  auto server = [&](const std::string& path, const std::string& name) {
    // Each script appends its own name and "|" to one shared file, so the test sees exactly which
    // scripts ran.
    qx::test::WriteFile(path, "#!/bin/sh\nprintf '" + name + "|' >> " + ran + "\n");
    EXPECT_EQ(chmod(path.c_str(), 0755), 0);
    return path;
  };
  auto folder = [](const std::string& d, mode_t mode) {
    EXPECT_TRUE(qx::paths::MakeDirs(d, 0755));
    // chmod after MakeDirs sets exactly the given mode, including the sticky 01777.
    EXPECT_EQ(chmod(d.c_str(), mode), 0);
    return d;
  };
  struct Case {
    const char* what;
    std::function<std::string(const std::string& dir)> make;  // the value named
    bool needsRoot = false;
  } cases[] = {
      {"in a folder others may write",
       [&](const std::string& d) { return server(folder(d + "/open", 0777) + "/journix-server", "open"); }},
      {"in a sticky folder, another user's entry",
       [&](const std::string& d) {
         // A sticky shared folder holds a subfolder given to another user, who could change the
         // server inside it.
         const std::string copy = folder(folder(d + "/shared", 01777) + "/copy", 0755);
         EXPECT_EQ(chown(copy.c_str(), 4321, 4321), 0);
         return server(copy + "/journix-server", "sticky");
       },
       true},
      {"a relative path",
       [&](const std::string& d) {
         server(folder(d + "/sub", 0755) + "/journix-server", "relative");
         // The relative name resolves against this directory; the loop changes back after the
         // case.
         EXPECT_EQ(chdir(d.c_str()), 0);
         return std::string("sub/journix-server");
       }},
      {"a link to a server in a folder others may write",
       [&](const std::string& d) {
         const std::string target = server(folder(d + "/open", 0777) + "/journix-server", "link");
         fs::create_symlink(target, d + "/journix-server");
         return d + "/journix-server";
       }},
      {"a server changed after it was named",
       [&](const std::string& d) {
         // The server is first named by a client with autostart off while its folder is 0755; then
         // the folder is opened to everyone, so only a check at start time can refuse it.
         server(d + "/journix-server", "changed");
         Key k;
         EXPECT_EQ(Key::Open(Hive::LocalMachine, CZoJournixClient::kServerKey, k, true), Status::Ok);
         k.Delete("Installation Path");
         EXPECT_EQ(ClientKey("quellix-player").SetDword("Autostart Journix Server", 0), Status::Ok);
         { CZoJournixClient installed(d + "/quellix-player"); }
         std::string named;
         EXPECT_EQ(k.GetString("Installation Path", named), Status::Ok);
         EXPECT_EQ(named, d + "/journix-server");
         EXPECT_EQ(chmod(d.c_str(), 0777), 0);
         return named;
       }},
  };
  // The starter program autostarts, so each case's client tries the named server.
  ASSERT_EQ(ClientKey("starter").SetDword("Autostart Journix Server", 1), Status::Ok);
  const std::string cwd = fs::current_path();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && getuid() != 0) continue;
    const std::string dir = folder(qx::test::TestPath("named-" + std::to_string(n++)), 0755);
    const std::string named = c.make(dir);
    Key k;
    ASSERT_EQ(Key::Open(Hive::LocalMachine, CZoJournixClient::kServerKey, k, true), Status::Ok);
    ASSERT_EQ(k.SetString("Installation Path", named), Status::Ok);
    { CZoJournixClient c2("/bin/starter"); }
    ASSERT_EQ(chdir(cwd.c_str()), 0);
  }
  // A server of the user's own is still started, and it is the only one.
  const std::string own = server(folder(qx::test::TestPath("own"), 0755) + "/journix-server", "own");
  Key k;
  ASSERT_EQ(Key::Open(Hive::LocalMachine, CZoJournixClient::kServerKey, k, true), Status::Ok);
  ASSERT_EQ(k.SetString("Installation Path", own), Status::Ok);
  { CZoJournixClient c2("/bin/starter"); }
  std::string seen;
  // Waits for "own|"; the file must then hold only "own|", which shows that none of the earlier
  // servers ran.
  EXPECT_TRUE(qx::test::WaitUntil([&] { return (seen = qx::test::ReadFile(ran)).find("own|") != std::string::npos; },
                                  10000));
  EXPECT_EQ(seen, "own|");
}

}  // namespace
