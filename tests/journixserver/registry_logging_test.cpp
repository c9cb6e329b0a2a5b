// Registry-value logging at client start, collected by a real server.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/registry/registry.h"
#include "tests/journixserver/server_fixture.h"
#include "tests/support/test_env.h"

using namespace jxtest;
using qx::reg::Hive;
using qx::reg::Key;

namespace {

// ASSERT_EQ inside a void helper returns only from the helper, so a failed write marks the test
// failed but the caller keeps running.
void Set(Key& k, const std::string& name, uint32_t type, std::vector<uint8_t> data) {
  ASSERT_EQ(k.Set(name, qx::reg::Value{type, std::move(data)}), qx::reg::Status::Ok);
}

// The text between the tags of a msg line.
std::string Body(const std::string& line) {
  // The body runs from the first '>' to the last "</msg>"; for <msg ty="reg">abc</msg> that gives
  // "abc", and a line lacking either mark gives "".
  const auto open = line.find('>'), close = line.rfind("</msg>");
  return open == std::string::npos || close == std::string::npos ? "" : line.substr(open + 1, close - open - 1);
}

// The value types are chosen to match the expected lines: 3 is REG_BINARY, 7 REG_MULTI_SZ, 5
// REG_DWORD_BIG_ENDIAN, 11 REG_QWORD, 4 REG_DWORD, 1 REG_SZ and 0 REG_NONE. For "be", the bytes 00
// 00 01 02 read big-endian are 0x0102 = 258. For "qw", the bytes read little-endian are
// 0x00001234abcd5678, printed as 1234abcd5678.
TEST(RegistryLogging, ClientSendsTheConfiguredKeysAtStart) {
  // Time sync is switched off in the server's user key before either process starts.
  SetUserDword("Enable Timesync", 0);
  Key a, sub, m, deep;
  // The keys and values exist before the configuration is written, so the client finds them when
  // it reads the file at start.
  ASSERT_EQ(Key::Open(Hive::CurrentUser, "Software\\Q\\A", a, true), qx::reg::Status::Ok);
  Set(a, "bin", 3, {0x01, 0xab, 0xff});
  Set(a, "multi", 7, {'a', 0, 'b', 0, 0});
  Set(a, "be", 5, {0x00, 0x00, 0x01, 0x02});
  Set(a, "qw", 11, {0x78, 0x56, 0xcd, 0xab, 0x34, 0x12, 0, 0});
  ASSERT_EQ(a.OpenSubKey("Sub", sub, true), qx::reg::Status::Ok);
  Set(sub, "inner", 4, {1, 0, 0, 0});
  ASSERT_EQ(Key::Open(Hive::LocalMachine, "Software\\M", m, true), qx::reg::Status::Ok);
  Set(m, "Path", 1, {'x', '&', 'y', 0});
  ASSERT_EQ(m.OpenSubKey("Deep", deep, true), qx::reg::Status::Ok);
  Set(deep, "n", 0, {});

  // Only the third name exists: ZoBR-<program with extension>.xml.
  ClientProgram("prog.ext");
  // Each entry has its own expected effect. The nameless Key gives the "Name is missed" error. The
  // upper-case KEY with a leading backslash and no hive resolves to HKEY_CURRENT_USER and, being
  // non-recursive, skips Sub. The HKLM key with a trailing backslash and no Recursive attribute
  // reaches Deep. HKEY_USERS\S gives the open error. The Key after </RegKeys> is still read, and
  // the unclosed "never" entry yields neither a line nor an error.
  ASSERT_TRUE(qx::test::WriteFile(qx::test::TestPath("bin/ZoBR-prog.ext.xml"),
                                  "<BugReportInfo>\n<RegKeys>\n"
                                  "  <Key Recursive=\"no\"/>\n"
                                  "  <KEY NAME=\"\\Software\\Q\\A\" RECURSIVE=\"no\"/>\n"
                                  "  <Key Name=\"HKEY_LOCAL_MACHINE\\Software\\M\\\"/>\n"
                                  "  <Key Name=\"HKEY_USERS\\S\"/>\n"
                                  "</RegKeys>\n"
                                  "<Key Name=\"HKEY_CURRENT_USER\\Software\\Q\\A\\Sub\" Recursive=\"yes\"/>\n"
                                  "<Key Name=\"never\" \n</BugReportInfo>\n"));
  // Logging is enabled under this program's own client key, which is why the client runs under the
  // name prog.ext.
  SetClientDword("prog.ext", "Enable Registry Logging at Startup", 1);

  // Holding the channel keeps the shared area alive between the client's registration and the
  // server's start.
  SlotWriter holder;
  ASSERT_TRUE(holder.Hold());
  const pid_t client = StartClient("prog.ext", {"lines", "1"});
  ASSERT_GT(client, 0);
  // The client registers and then blocks on the go file, so the server starts with the client
  // already in its slot; Go() then releases it.
  ASSERT_TRUE(WaitReady(1));
  const pid_t server = StartServer({"-x"});
  ASSERT_GT(server, 0);
  Go();
  EXPECT_EQ(WaitExit(client, 60000), std::optional<int>(0));
  const auto code = WaitExit(server, 60000);
  // A server still running after 60 s is stopped, so it is never left behind.
  if (!code) Stop(server);

  // Exactly one session file is expected, and its lines are read from it.
  const auto files = FilesBelow(SessionDir());
  ASSERT_EQ(files.size(), 1u);
  const auto lines = CrLfLines(qx::test::ReadFile(SessionDir() + files[0]));
  std::vector<std::string> reg, errors;
  for (const auto& l : lines) {
    // Only lines opening with "<msg " are messages; all other lines are skipped.
    if (l.rfind("<msg ", 0) != 0) continue;
    if (Attr(l, "ty") == "reg") reg.push_back(Body(l));
    if (Attr(l, "ty") == "error") errors.push_back(Body(l));
  }
  EXPECT_EQ(reg, (std::vector<std::string>{
                     "HKEY_CURRENT_USER\\Software\\Q\\A\\bin (REG_BINARY) \\\\ 01,ab,ff",
                     "HKEY_CURRENT_USER\\Software\\Q\\A\\multi (REG_MULTI_SZ) \\\\ a b",
                     "HKEY_CURRENT_USER\\Software\\Q\\A\\be (REG_DWORD_BIG_ENDIAN) \\\\ 258",
                     "HKEY_CURRENT_USER\\Software\\Q\\A\\qw (REG_QWORD) \\\\ 1234abcd5678",
                     "HKEY_LOCAL_MACHINE\\Software\\M\\Path (REG_SZ) \\\\ x&amp;y",
                     "HKEY_LOCAL_MACHINE\\Software\\M\\Deep\\n (REG_NONE) \\\\ ",
                     "HKEY_CURRENT_USER\\Software\\Q\\A\\Sub\\inner (REG_DWORD) \\\\ 1",
                 }));
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], "Invalid registry key description: Name is missed");
  // Only the prefix is checked, because the text after the last " -- " is not fixed. The full
  // message is streamed out if the check fails.
  EXPECT_EQ(errors[1].rfind("LogStoreRegistryValues -- registry key &lt;S&gt; cannot be open,  -- ", 0), 0u)
      << errors[1];
}

// Without a ZoBR-plain.xml file, the first two messages must be the missing-file error and then
// the warning.
TEST(RegistryLogging, NoConfigurationLogsAWarning) {
  SetUserDword("Enable Timesync", 0);
  SetClientDword("plain", "Enable Registry Logging at Startup", 1);
  SlotWriter holder;
  ASSERT_TRUE(holder.Hold());
  // StartClient calls ClientProgram itself, so "plain" is copied here too.
  const pid_t client = StartClient("plain", {"lines", "1"});
  ASSERT_TRUE(WaitReady(1));
  const pid_t server = StartServer({"-x"});
  Go();
  EXPECT_EQ(WaitExit(client, 60000), std::optional<int>(0));
  if (!WaitExit(server, 60000)) Stop(server);
  const auto files = FilesBelow(SessionDir());
  ASSERT_EQ(files.size(), 1u);
  const auto lines = CrLfLines(qx::test::ReadFile(SessionDir() + files[0]));
  std::vector<std::string> bodies;
  for (const auto& l : lines)
    if (l.rfind("<msg ", 0) == 0) bodies.push_back(Attr(l, "ty") + ": " + Body(l));
  ASSERT_GE(bodies.size(), 2u);
  EXPECT_EQ(bodies[0], "error: XMLCfgFile &lt;" + qx::test::TestPath("bin") + "/ZoBR-plain.xml&gt; cannot be found");
  EXPECT_EQ(bodies[1], "warning: LogStoreRegistryValuesCfg -- XML configuration file not found");
}

}  // namespace
