// The server's settings as an earlier build stored them: read back, written
// again to the same bytes, and every value back to its default when the
// store is empty.
#include "journixserver/settings.h"

#include <gtest/gtest.h>

#include "platform/common/paths.h"
#include "tests/support/stored_values.h"

namespace {

using qx::reg::Hive;
using qx::reg::Key;

// What the server wrote for non-default settings, in its order; the two
// values it writes only when missing are planted as 1.
const std::vector<std::string> kStoredUser = {
    ".NET Options Visible = dword 1",
    "Internal Logging Enabled = dword 1",
    "Support SMTP server address = sz smtp.example.org",
    "Support to e-mail address = sz to@example.org",
    "Support from e-mail address = sz from@example.org",
    "Support message subject = sz Logs",
    "Support message text = type1 4c696e65206f6e650d0a4c696e652074776f00",
    "Text editor = sz gedit",
    "New session hot key = dword 1604",
    "Store log files at = dword 1",
    "Directory = sz /d/logs/",
    "Save As Directory = sz /d/saved",
    "Root directory = sz /d/root/",
    "Sub folder for each program = dword 0",
    "Space for logging (MB) = dword 12",
    "When exceeded = dword 2",
    "Display warning message = dword 1",
    "Enable Delete Log Files Older Than = dword 1",
    "Delete Log Files Older Than = dword 30",
    ".NET profile all namespaces = dword 0",
    ".NET namespaces to profile = type7 416c70686100426574612e47616d6d610000",
    ".NET namespaces to not profile = type7 4d696e650000",
    ".NET Profiling Last Application = sz /bin/app",
    "Report = dword 1",
    "Limit Report By Size = dword 1",
    "Enable Timesync = dword 0",
    "Timesync Silent = dword 1",
    "Timesync Important = dword 1",
    "Timesync Correct PC Clock = dword 1",
    "Timesync Last Correct Time = sz 2026-12-01 10:00",
    "Hide Tray Icon = dword 1",
    "Include Log Files = dword 0",
    "Zip Log Session Files = dword 0",
    "Show Message Before Send = dword 1",
    "Always on Top = dword 1",
    "Review PC Info = dword 1",
    "Don't attach PC Info = dword 1",
    "Run feature available = dword 1",
    "ReplyTo Address = sz me@example.org",
    "Default Application = sz Foo.exe",
};

// What it writes into an empty store; the two folders follow the home.
std::vector<std::string> DefaultUser() {
  // Both folder defaults come from this root: Directory is the root itself and Root directory is
  // the root plus Journix/. So the expected lines follow whatever home the test runs under.
  const std::string root = jx::GetDefaultRoot();
  return {
      ".NET Options Visible = dword 0",
      "Internal Logging Enabled = dword 0",
      "Support SMTP server address = sz ",
      "Support to e-mail address = sz ",
      "Support from e-mail address = sz ",
      "Support message subject = sz Log file(s)",
      "Support message text = sz ",
      "Text editor = sz notepad",
      "New session hot key = dword 1363",
      "Store log files at = dword 2",
      "Directory = sz " + root,
      "Save As Directory = sz ",
      "Root directory = sz " + root + "Journix/",
      "Sub folder for each program = dword 1",
      "Space for logging (MB) = dword 5",
      "When exceeded = dword 1",
      "Display warning message = dword 0",
      "Enable Delete Log Files Older Than = dword 0",
      "Delete Log Files Older Than = dword 7",
      ".NET profile all namespaces = dword 1",
      ".NET namespaces to profile = type7 00",
      ".NET namespaces to not profile = type7 53797374656d004d6963726f736f66740000",
      ".NET Profiling Last Application = sz ",
      "Report = dword 3",
      "Limit Report By Size = dword 0",
      "Enable Timesync = dword 1",
      "Timesync Silent = dword 0",
      "Timesync Important = dword 0",
      "Timesync Correct PC Clock = dword 0",
      "Timesync Last Correct Time = sz ",
      "Hide Tray Icon = dword 0",
      "Include Log Files = dword 1",
      "Zip Log Session Files = dword 1",
      "Show Message Before Send = dword 0",
      "Always on Top = dword 0",
      "Review PC Info = dword 0",
      "Don't attach PC Info = dword 0",
      "Run feature available = dword 0",
      "ReplyTo Address = sz ",
      "Default Application = sz ",
  };
}

// Machine-hive lines in their stored order. The installation path is this test program's own path,
// and the upload address is not among them.
std::vector<std::string> Machine(uint32_t modes, uint32_t disable) {
  return {"Installation Path = sz " + qx::paths::ProgramPath(), "Event Registry Settings Created = dword 1",
          "Modes = dword " + std::to_string(modes), "Disable Journix = dword " + std::to_string(disable)};
}

// Opens the server key in the given hive. A failure is only recorded with EXPECT, so the test
// carries on with the key as it stands.
Key Open(Hive h) {
  Key k;
  EXPECT_EQ(Key::Open(h, jx::kServerKey, k, true), qx::reg::Status::Ok);
  return k;
}

TEST(ServerSettings, OldSettingsReadBackAndAreWrittenToTheSameBytes) {
  Key user = Open(Hive::CurrentUser), machine = Open(Hive::LocalMachine);
  qx::test::PlantLines(user, kStoredUser);
  qx::test::PlantLines(machine, Machine(3, 1));
  // Set apart from the planted lines but taken into the snapshot below, so the save must leave it
  // exactly as stored.
  machine.SetString("Upload URL", "https://up.example.org/");
  // Byte snapshots are taken before the server reads anything, so they can be compared after it
  // writes back.
  const std::string userBytes = qx::test::StoredBytes(user), machineBytes = qx::test::StoredBytes(machine);

  jx::InitCoreRegistryKeys(nullptr);
  const jx::ServerSettings& s = jx::Settings();
  // A few that are read and never written, and the kinds the bytes alone
  // would not show apart.
  EXPECT_EQ(s.netOptionsVisible, 1u);
  EXPECT_EQ(s.internalLoggingEnabled, 1u);
  EXPECT_EQ(s.uploadUrl, "https://up.example.org/");
  EXPECT_EQ(s.modes, 3u);
  EXPECT_EQ(s.disableJournix, 1u);
  EXPECT_EQ(s.spaceForLoggingMB, 12u);
  // The type-7 value comes back as a list of two strings, and the type-1 value as text holding its
  // line break.
  EXPECT_EQ(s.netProfile, (std::vector<std::string>{"Alpha", "Beta.Gamma"}));
  EXPECT_EQ(s.supportText, "Line one\r\nLine two");
  EXPECT_EQ(s.directory, "/d/logs/");

  // Writing back must reproduce both stores byte for byte: the same kinds, values and order, with
  // nothing added or dropped.
  jx::SaveRegistryKey(nullptr);
  EXPECT_EQ(qx::test::StoredBytes(user), userBytes);
  EXPECT_EQ(qx::test::StoredBytes(machine), machineBytes);
  // Closes the keys the server holds before the next test plants into or deletes the same trees.
  jx::RegCloseAllKeys();
}

TEST(ServerSettings, AnEmptyStoreResetsEveryValueAndIsWrittenInOrder) {
  {
    Key user = Open(Hive::CurrentUser), machine = Open(Hive::LocalMachine);
    qx::test::PlantLines(user, kStoredUser);
    qx::test::PlantLines(machine, Machine(3, 1));
  }
  jx::InitCoreRegistryKeys(nullptr);
  // Proves the planted store was really read: Report is 1 there and 3 by default. So the defaults
  // seen later come from the emptied store, not from a read that failed.
  ASSERT_EQ(jx::Settings().report, 1u);
  // The server's keys are closed before both trees are deleted underneath them.
  jx::RegCloseAllKeys();
  ASSERT_EQ(Key::DeleteTree(Hive::CurrentUser, jx::kServerKey), qx::reg::Status::Ok);
  ASSERT_EQ(Key::DeleteTree(Hive::LocalMachine, jx::kServerKey), qx::reg::Status::Ok);

  jx::InitCoreRegistryKeys(nullptr);
  // With nothing stored, the upload address falls back to its built-in default.
  EXPECT_EQ(jx::Settings().uploadUrl, "https://upload.corvane.com/JournixUploadCenter/");
  jx::SaveRegistryKey(nullptr);
  // The emptied user store receives every value at its default, in exactly DefaultUser's order.
  EXPECT_EQ(qx::test::StoredLines(Open(Hive::CurrentUser)), DefaultUser());
  // The machine store gets only its four lines, with Modes and Disable Journix at 0. The default
  // upload address is not written there, though a stored one was kept in the first test.
  EXPECT_EQ(qx::test::StoredLines(Open(Hive::LocalMachine)), Machine(0, 0));
  jx::RegCloseAllKeys();
}

}  // namespace
