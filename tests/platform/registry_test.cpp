/*
 * Checks a registry-style key/value store kept as folders under the registry root, one per hive.
 * Keys are opened or created with Key::Open or OpenSubKey, and values are written through typed
 * setters or the raw Set. The tests check the exact bytes read back, case-insensitive names,
 * enumeration order, deletion, handles that outlive their key, key names that stay inside the
 * hive, concurrent writers and the batch SetValues. The expectations assume each test starts with
 * empty hives; for example, a later test expects a key made by an earlier test to be absent.
 */
#include "platform/registry/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/common/paths.h"
#include "tests/support/test_env.h"

using namespace qx::reg;

namespace {

// Builds a Value with any type and bytes, skipping the typed setters, so tests can store data no
// setter would produce, such as a string with no trailing NUL or a three-byte DWORD.
Value Raw(uint32_t type, std::string bytes) {
  Value v;
  v.type = type;
  v.data.assign(bytes.begin(), bytes.end());
  return v;
}

// Copies the stored bytes into a std::string so that embedded NULs take part in the comparison
// with the expected rows.
std::string Bytes(const Value& v) { return std::string(v.data.begin(), v.data.end()); }

// Only the permission bits are kept, so file-type bits do not affect the comparison; a failed stat
// is reported with its path and yields 0.
mode_t ModeOf(const std::string& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

}  // namespace

// The rows below fix each type's stored form: strings get one trailing NUL, each multi-string
// entry gets a NUL plus one final NUL, and DWORD and QWORD values are little-endian, so 0x80000001
// is stored as 01 00 00 80.
TEST(Registry, EveryTypeRoundTripsWithItsExactSize) {
  Key k;
  bool created = false;
  ASSERT_EQ(Key::Open(Hive::CurrentUser, "Software\\Corvane\\Quellix Player", k, true, &created),
            Status::Ok);
  EXPECT_TRUE(created);
  // The empty name is a value of its own and is listed and read like any other.
  ASSERT_EQ(k.SetString("", "default"), Status::Ok);
  ASSERT_EQ(k.SetString("Empty", ""), Status::Ok);
  ASSERT_EQ(k.SetExpandString("Path", "%HOME%\\x"), Status::Ok);
  ASSERT_EQ(k.SetMultiString("List", {"a", "bc"}), Status::Ok);
  ASSERT_EQ(k.SetDword("Volume", 0x80000001u), Status::Ok);
  ASSERT_EQ(k.SetQword("Big", 0x0102030405060708ull), Status::Ok);
  ASSERT_EQ(k.SetBinary("Blob", {0, 1, 0, 255}), Status::Ok);
  ASSERT_EQ(k.Set("Nothing", Raw(REG_NONE, "")), Status::Ok);
  // Stored raw without a terminator; the rows expect it back byte for byte, and GetString still
  // returns the text, so readers do not require a trailing NUL.
  ASSERT_EQ(k.Set("Odd", Raw(REG_SZ, std::string("no-nul"))), Status::Ok);

  // A second handle reads what is on disk.
  Key r;
  // Forward slashes separate key levels just as backslashes do, so this opens the key created
  // above without creating anything.
  ASSERT_EQ(Key::Open(Hive::CurrentUser, "Software/Corvane/Quellix Player", r), Status::Ok);
  struct Row {
    const char* name;
    uint32_t type;
    std::string bytes;
  } rows[] = {
      {"", REG_SZ, std::string("default\0", 8)},
      {"Empty", REG_SZ, std::string("\0", 1)},
      {"Path", REG_EXPAND_SZ, std::string("%HOME%\\x\0", 9)},
      {"List", REG_MULTI_SZ, std::string("a\0bc\0\0", 6)},
      {"Volume", REG_DWORD, std::string("\x01\x00\x00\x80", 4)},
      {"Big", REG_QWORD, std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8)},
      {"Blob", REG_BINARY, std::string("\x00\x01\x00\xff", 4)},
      {"Nothing", REG_NONE, std::string()},
      {"Odd", REG_SZ, std::string("no-nul")},
  };
  // Worked case: {"a", "bc"} is stored as a\0bc\0\0, which is 6 bytes, while the empty string
  // "Empty" still takes 1 byte.
  for (const Row& row : rows) {
    Value v;
    ASSERT_EQ(r.Get(row.name, v), Status::Ok) << row.name;
    EXPECT_EQ(v.type, row.type) << row.name;
    EXPECT_EQ(Bytes(v), row.bytes) << row.name;
  }
  std::string s;
  EXPECT_EQ(r.GetString("", s), Status::Ok);
  EXPECT_EQ(s, "default");
  EXPECT_EQ(r.GetString("Path", s), Status::Ok);  // expandable strings read as strings
  EXPECT_EQ(s, "%HOME%\\x");
  EXPECT_EQ(r.GetString("Odd", s), Status::Ok);
  EXPECT_EQ(s, "no-nul");
  std::vector<std::string> list;
  EXPECT_EQ(r.GetMultiString("List", list), Status::Ok);
  EXPECT_EQ(list, (std::vector<std::string>{"a", "bc"}));
  uint32_t d = 0;
  EXPECT_EQ(r.GetDword("Volume", d), Status::Ok);
  EXPECT_EQ(d, 0x80000001u);
  uint64_t q = 0;
  EXPECT_EQ(r.GetQword("Big", q), Status::Ok);
  EXPECT_EQ(q, 0x0102030405060708ull);
  std::vector<uint8_t> b;
  EXPECT_EQ(r.GetBinary("Blob", b), Status::Ok);
  EXPECT_EQ(b, (std::vector<uint8_t>{0, 1, 0, 255}));

  // Folders and files are the user's own.
  std::string hive = qx::paths::Join(qx::paths::RegistryRoot(), "HKCU");
  // The hive folder and each key folder must be 0700, and the .values file inside a key's folder
  // must be 0600.
  EXPECT_EQ(ModeOf(hive), 0700u);
  EXPECT_EQ(ModeOf(r.Dir()), 0700u);
  EXPECT_EQ(ModeOf(r.Dir() + "/.values"), 0600u);
}

// A mismatched type or wrong size gives WrongType, an absent name gives NotFound, and no getter
// writes its output on failure.
TEST(Registry, MissingIsNotWrongType) {
  Key k;
  ASSERT_EQ(Key::Open(Hive::LocalMachine, "Software\\Corvane", k, true), Status::Ok);
  ASSERT_EQ(k.SetString("Name", "x"), Status::Ok);
  ASSERT_EQ(k.Set("Short", Raw(REG_DWORD, "abc")), Status::Ok);
  ASSERT_EQ(k.SetDword("Num", 5), Status::Ok);
  uint32_t d = 7;
  EXPECT_EQ(k.GetDword("Name", d), Status::WrongType);
  EXPECT_EQ(k.GetDword("Short", d), Status::WrongType);  // a DWORD needs 4 bytes
  EXPECT_EQ(k.GetDword("Absent", d), Status::NotFound);
  // Still 7 after the three failed reads, so a failing GetDword leaves its output untouched.
  EXPECT_EQ(d, 7u);
  std::string s;
  EXPECT_EQ(k.GetString("Num", s), Status::WrongType);
  uint64_t q;
  // A DWORD is not widened to a QWORD, and GetBinary below does not fall back to returning raw
  // bytes of another type.
  EXPECT_EQ(k.GetQword("Num", q), Status::WrongType);
  std::vector<uint8_t> b;
  EXPECT_EQ(k.GetBinary("Num", b), Status::WrongType);
  std::vector<std::string> l;
  EXPECT_EQ(k.GetMultiString("Name", l), Status::WrongType);
  EXPECT_FALSE(k.HasValue("Absent"));
  // HasValue matches names without regard to case.
  EXPECT_TRUE(k.HasValue("num"));

  Key none;
  // Opening a missing key without create gives NotFound and leaves the handle closed, and Exists
  // agrees.
  EXPECT_EQ(Key::Open(Hive::LocalMachine, "Software\\Nobody", none), Status::NotFound);
  EXPECT_FALSE(none.IsOpen());
  EXPECT_FALSE(Key::Exists(Hive::LocalMachine, "Software\\Nobody"));
  // The two hives are apart.
  EXPECT_FALSE(Key::Exists(Hive::CurrentUser, "Software\\Corvane"));
}

// Writing "LOGLEVEL" replaces the value stored as "LogLevel" rather than adding one, and
// enumeration keeps the first spelling; key paths match without regard to case too.
TEST(Registry, NamesIgnoreCaseAndKeepTheirFirstSpelling) {
  Key k;
  ASSERT_EQ(Key::Open(Hive::CurrentUser, "Software\\Corvane\\Journix Server", k, true),
            Status::Ok);
  ASSERT_EQ(k.SetDword("LogLevel", 1), Status::Ok);
  ASSERT_EQ(k.SetDword("LOGLEVEL", 2), Status::Ok);
  ASSERT_EQ(k.SetString("Path", "p"), Status::Ok);
  uint32_t d = 0;
  EXPECT_EQ(k.GetDword("loglevel", d), Status::Ok);
  EXPECT_EQ(d, 2u);
  std::vector<std::string> names;
  ASSERT_EQ(k.EnumValues(names), Status::Ok);
  EXPECT_EQ(names, (std::vector<std::string>{"LogLevel", "Path"}));

  Key same;
  bool created = true;
  ASSERT_EQ(Key::Open(Hive::CurrentUser, "SOFTWARE/corvane/JOURNIX SERVER", same, true, &created),
            Status::Ok);
  // The key already exists under another spelling, so created is reset to false and both handles
  // share one folder.
  EXPECT_FALSE(created);
  EXPECT_EQ(same.Dir(), k.Dir());
  Key parent;
  ASSERT_EQ(Key::Open(Hive::CurrentUser, "software\\CORVANE", parent), Status::Ok);
  ASSERT_EQ(parent.EnumSubKeys(names), Status::Ok);
  // The subkey is listed with the spelling it was created with, not the spelling of the latest
  // open.
  EXPECT_EQ(names, std::vector<std::string>{"Journix Server"});
}

// Values enumerate in the order they were first written. Subkeys enumerate sorted without regard
// to case, so "apps" comes before "Quellix Recorder" and "Zoo", where plain byte order would put
// it last.
TEST(Registry, EnumeratesInStableOrderAndDeletes) {
  Key k;
  ASSERT_EQ(Key::Open(Hive::CurrentUser, "Software\\Corvane", k, true), Status::Ok);
  for (const char* n : {"zeta", "Alpha", "mid", ""}) ASSERT_EQ(k.SetDword(n, 1), Status::Ok);
  for (const char* n : {"Quellix Recorder", "apps", "Zoo"}) {
    Key sub;
    ASSERT_EQ(k.OpenSubKey(n, sub, true), Status::Ok);
  }
  Key deep;
  // A multi-level relative path creates each missing level on the way.
  ASSERT_EQ(k.OpenSubKey("apps\\one\\two", deep, true), Status::Ok);
  ASSERT_EQ(deep.SetString("x", "y"), Status::Ok);

  std::vector<std::string> names;
  ASSERT_EQ(k.EnumValues(names), Status::Ok);
  EXPECT_EQ(names, (std::vector<std::string>{"zeta", "Alpha", "mid", ""}));
  ASSERT_EQ(k.EnumSubKeys(names), Status::Ok);
  EXPECT_EQ(names, (std::vector<std::string>{"apps", "Quellix Recorder", "Zoo"}));

  // Delete matches without regard to case, and a second delete of the same value reports NotFound.
  EXPECT_EQ(k.Delete("ALPHA"), Status::Ok);
  EXPECT_EQ(k.Delete("Alpha"), Status::NotFound);
  ASSERT_EQ(k.EnumValues(names), Status::Ok);
  EXPECT_EQ(names, (std::vector<std::string>{"zeta", "mid", ""}));

  // DeleteTree removes the key and everything below it and matches the path without regard to
  // case. A second call gives NotFound, and the hive's own root, the empty path, is refused with
  // AccessDenied.
  EXPECT_EQ(Key::DeleteTree(Hive::CurrentUser, "Software\\Corvane\\Apps"), Status::Ok);
  EXPECT_FALSE(Key::Exists(Hive::CurrentUser, "Software\\Corvane\\apps\\one"));
  EXPECT_EQ(Key::DeleteTree(Hive::CurrentUser, "Software\\Corvane\\Apps"), Status::NotFound);
  EXPECT_EQ(Key::DeleteTree(Hive::CurrentUser, ""), Status::AccessDenied);
  ASSERT_EQ(k.EnumSubKeys(names), Status::Ok);
  EXPECT_EQ(names, (std::vector<std::string>{"Quellix Recorder", "Zoo"}));
  // Nothing of the deleted tree is left behind in the folder.
  size_t entries = 0;
  // directory_iterator skips "." and "..", so any leftover of the deleted "apps" folder would
  // raise the count.
  for (auto& e : std::filesystem::directory_iterator(k.Dir())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 2u + 3u);  // two subkeys, .name, .values, .lock
}

// Once a key is removed, every operation through an old handle, or through a handle to one of its
// children, reports KeyDeleted. A handle therefore stays bound to the key it opened, not to the
// path.
TEST(Registry, KeyDeletedUnderAnOpenHandleIsAnError) {
  Key k, child;
  ASSERT_EQ(Key::Open(Hive::CurrentUser, "Software\\Gone", k, true), Status::Ok);
  ASSERT_EQ(k.SetDword("v", 1), Status::Ok);
  ASSERT_EQ(k.OpenSubKey("Child", child, true), Status::Ok);
  ASSERT_EQ(Key::DeleteTree(Hive::CurrentUser, "Software\\Gone"), Status::Ok);

  uint32_t d;
  std::vector<std::string> names;
  Key sub;
  EXPECT_EQ(k.GetDword("v", d), Status::KeyDeleted);
  EXPECT_EQ(k.SetDword("v", 2), Status::KeyDeleted);
  EXPECT_EQ(k.Delete("v"), Status::KeyDeleted);
  EXPECT_EQ(k.EnumValues(names), Status::KeyDeleted);
  EXPECT_EQ(k.EnumSubKeys(names), Status::KeyDeleted);
  EXPECT_EQ(k.OpenSubKey("Child", sub, true), Status::KeyDeleted);
  EXPECT_EQ(child.SetDword("w", 1), Status::KeyDeleted);

  // A new key of the same name is another key: the old handle stays dead
  // and writes nothing into it.
  Key again;
  ASSERT_EQ(Key::Open(Hive::CurrentUser, "Software\\Gone", again, true), Status::Ok);
  EXPECT_EQ(k.SetDword("v", 3), Status::KeyDeleted);
  // The recreated key starts empty; the earlier "v" and the rejected write of 3 are not in it.
  EXPECT_EQ(again.GetDword("v", d), Status::NotFound);
  EXPECT_EQ(again.SetDword("v", 4), Status::Ok);
}

// Key path parts "." and ".." are treated as ordinary names, so no key folder lies outside the
// hive folder.
TEST(Registry, KeyNamesCannotLeaveTheHive) {
  Key k;
  ASSERT_EQ(Key::Open(Hive::CurrentUser, "..\\..\\escape", k, true), Status::Ok);
  ASSERT_EQ(k.SetString("v", "x"), Status::Ok);
  Key dot;
  ASSERT_EQ(Key::Open(Hive::CurrentUser, ".", dot, true), Status::Ok);
  std::string root = qx::paths::RegistryRoot();
  std::string hive = qx::paths::Join(root, "HKCU");
  EXPECT_FALSE(std::filesystem::exists(qx::paths::Join(root, "escape")));
  EXPECT_FALSE(std::filesystem::exists(qx::paths::Join(qx::test::TestDir(), "escape")));
  // rfind with position 0 is a prefix test: the key's folder must lie below the hive folder.
  EXPECT_EQ(k.Dir().rfind(hive + "/", 0), 0u) << k.Dir();
  // "." is a key with its own folder, not the hive folder itself.
  EXPECT_NE(dot.Dir(), hive);

  Key top;
  ASSERT_EQ(Key::Open(Hive::CurrentUser, "", top), Status::Ok);
  std::vector<std::string> names;
  ASSERT_EQ(top.EnumSubKeys(names), Status::Ok);
  // The hive root lists "." and ".." under their literal names, in sorted order.
  EXPECT_EQ(names, (std::vector<std::string>{".", ".."}));
  // A very long name still makes a usable folder.
  std::string longName(600, 'n');
  Key lk;
  // 600 characters is more than the 255-byte file-name limit of common Linux file systems, so the
  // folder name cannot simply be the key name.
  ASSERT_EQ(Key::Open(Hive::CurrentUser, longName, lk, true), Status::Ok);
  ASSERT_EQ(lk.SetDword("v", 9), Status::Ok);
  ASSERT_EQ(top.EnumSubKeys(names), Status::Ok);
  // Every 'n' sorts after '.', so the long name ends the sorted list.
  EXPECT_EQ(names.back(), longName);
}

// The child inherits the open handle through fork, and both processes write 150 distinct names at
// the same time. Every write must therefore keep what the other process stored in between.
TEST(Registry, TwoProcessesWritingOneKeyLoseNothing) {
  Key k;
  ASSERT_EQ(Key::Open(Hive::CurrentUser, "Software\\Shared", k, true), Status::Ok);
  constexpr int kCount = 150;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  const char* who = child == 0 ? "child" : "parent";
  int failures = 0;
  for (int i = 0; i < kCount; ++i) {
    if (k.SetDword(std::string(who) + std::to_string(i), static_cast<uint32_t>(i)) != Status::Ok)
      ++failures;
  }
  // _exit ends the child without running gtest teardown or atexit handlers; exit status 1 reports
  // any failed write.
  if (child == 0) _exit(failures == 0 ? 0 : 1);
  int st = 0;
  ASSERT_EQ(waitpid(child, &st, 0), child);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  EXPECT_EQ(failures, 0);
  std::vector<std::string> names;
  ASSERT_EQ(k.EnumValues(names), Status::Ok);
  // 2 * 150 = 300 names, one for each write of both processes.
  EXPECT_EQ(names.size(), 2u * kCount);
  for (const char* w : {"parent", "child"}) {
    for (int i = 0; i < kCount; ++i) {
      uint32_t d = 0;
      ASSERT_EQ(k.GetDword(std::string(w) + std::to_string(i), d), Status::Ok) << w << i;
      EXPECT_EQ(d, static_cast<uint32_t>(i));
    }
  }
}

// One SetValues call must give the same result as the separate setters. "WIDTH" and "title" update
// the existing "Width" and "Title" in place, and new names are appended in order, giving Width,
// Title, Scale, Path.
TEST(Registry, SetValuesStoresAsTheSettersDoInOneGo) {
  Key a, b;
  ASSERT_EQ(Key::Open(Hive::CurrentUser, "Software\\Corvane\\One", a, true), Status::Ok);
  ASSERT_EQ(Key::Open(Hive::CurrentUser, "Software\\Corvane\\Two", b, true), Status::Ok);
  for (Key* k : {&a, &b}) {
    ASSERT_EQ(k->SetDword("Width", 1), Status::Ok);
    ASSERT_EQ(k->SetString("Title", "old"), Status::Ok);
  }
  ASSERT_EQ(a.SetDword("WIDTH", 640), Status::Ok);
  ASSERT_EQ(a.SetBinary("Scale", {1, 2, 3}), Status::Ok);
  ASSERT_EQ(a.SetString("Path", "/m/x.qxr"), Status::Ok);
  ASSERT_EQ(a.SetString("title", ""), Status::Ok);
  ASSERT_EQ(b.SetValues({{"WIDTH", DwordData(640)},
                         {"Scale", BinaryData({1, 2, 3})},
                         {"Path", StringData("/m/x.qxr")},
                         {"title", StringData("")}}),
            Status::Ok);
  // Same names in the same order, first spellings kept, same bytes.
  std::vector<std::string> names, other;
  ASSERT_EQ(a.EnumValues(names), Status::Ok);
  ASSERT_EQ(b.EnumValues(other), Status::Ok);
  EXPECT_EQ(other, (std::vector<std::string>{"Width", "Title", "Scale", "Path"}));
  EXPECT_EQ(other, names);
  for (const std::string& n : names) {
    Value x, y;
    ASSERT_EQ(a.Get(n, x), Status::Ok);
    ASSERT_EQ(b.Get(n, y), Status::Ok);
    EXPECT_EQ(y.type, x.type) << n;
    EXPECT_EQ(Bytes(y), Bytes(x)) << n;
  }
  ASSERT_EQ(Key::DeleteTree(Hive::CurrentUser, "Software\\Corvane\\Two"), Status::Ok);
  // The batch write follows the same deleted-handle rule as the single setters.
  EXPECT_EQ(b.SetValues({{"Width", DwordData(2)}}), Status::KeyDeleted);
}
