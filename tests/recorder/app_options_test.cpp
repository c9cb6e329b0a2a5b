// The recorder's settings, command line and file names, without windows.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "recorder/app/options.h"
#include "tests/support/stored_values.h"
#include "tests/support/test_env.h"

namespace qx::recorder {
namespace {

using test::TestPath;

// Opens the recorder's key for the current user; a failed open counts as a test failure but still
// returns the key object.
reg::Key RecorderKey() {
  reg::Key k;
  EXPECT_EQ(reg::Key::Open(reg::Hive::CurrentUser, kRecorderKey, k, true), reg::Status::Ok);
  return k;
}

// The current account's login name, or an empty string when the password database has no entry;
// the default author is expected to equal it.
std::string LoginName() {
  const passwd* pw = getpwuid(getuid());
  return pw ? pw->pw_name : "";
}

// Relies on the key being empty when the test starts; LoadOptions fills every option from its
// default.
TEST(RecorderOptions, EmptyKeyGivesEveryDefault) {
  RecorderOptions o;
  LoadOptions(o);
  const RecorderOptions d;
  EXPECT_FALSE(o.SwitchResolution);
  EXPECT_EQ(o.ResolutionX, 0);
  EXPECT_EQ(o.ResolutionY, 0);
  EXPECT_EQ(o.LastMinutes, 15);
  EXPECT_EQ(o.Limit, 5);
  EXPECT_EQ(o.KeepLastCount, 5);
  EXPECT_EQ(o.CompressionLevel, 4);
  EXPECT_EQ(o.SoundFormat, 64);
  EXPECT_EQ(o.ReportingSubject, "Support incident");
  EXPECT_EQ(o.EditorToolBarHeight, 26);
  EXPECT_TRUE(o.FirstRun);
  EXPECT_EQ(o.RecordedBy, LoginName());
  // The documents folder of the test's home, made for the movies.
  const std::string folder = std::string(getenv("HOME")) + "/Documents/Quellix Movies";
  // The folder does more than name the default movie: it must exist after loading, checked with
  // stat.
  EXPECT_EQ(o.RecordFileName, folder + "/Untitled.qxr");
  struct stat st;
  EXPECT_EQ(::stat(folder.c_str(), &st), 0);
}

// A value that cannot be read gives its whole group the defaults, also the
// members read before it; other groups keep what they read.
TEST(RecorderOptions, GroupFallbackTable) {
  // Each case starts from a key holding every default and overwrites a few values with a wrong
  // type or an out-of-range text before loading.
  struct Case {
    const char* what;
    std::function<void(reg::Key&)> store;
    std::function<void(const RecorderOptions&)> check;
  };
  const std::vector<Case> cases = {
      {"UIEffects as text drops group A",
       [](reg::Key& k) {
         k.SetDword("SwitchResolution", 1);
         k.SetDword("ResolutionX", 800);
         k.SetDword("HideIcon", 1);
         // UIEffects stored as text instead of a number makes its group fall back:
         // SwitchResolution and HideIcon, stored as set, still come back false, while ResolutionX
         // keeps 800 and SendReportHotKey keeps its value.
         k.SetString("UIEffects", "0");
         k.SetDword("SendReportHotKey", 0x241);  // group H is read on its own
       },
       [](const RecorderOptions& o) {
         EXPECT_FALSE(o.SwitchResolution);
         EXPECT_FALSE(o.HideIcon);
         EXPECT_TRUE(o.UIEffects);
         EXPECT_EQ(o.ResolutionX, 800);  // no default: left as read
         EXPECT_EQ(o.SendReportHotKey, 0x241);
       }},
      {"number texts",
       [](reg::Key& k) {
         // Number options stored as text: abc falls back to 15, 5000 is limited to 1000, and 0 is
         // kept.
         k.SetString("LastMinutes", "abc");
         k.SetString("Limit", "5000");
         k.SetString("KeepLastCount", "0");
         k.SetString("RecordedBy", "Anna");
       },
       [](const RecorderOptions& o) {
         EXPECT_EQ(o.LastMinutes, 15);
         EXPECT_EQ(o.Limit, 1000);
         EXPECT_EQ(o.KeepLastCount, 0);
         EXPECT_EQ(o.RecordedBy, "Anna");
       }},
      {"a number text stored as a number drops group C",
       [](reg::Key& k) {
         // Limit stored as a number where text is read drops its whole group, so KeepOnlyLast,
         // Limit and RecordedBy come back as defaults.
         k.SetDword("KeepOnlyLast", 1);
         k.SetString("RecordedBy", "Anna");
         k.SetDword("Limit", 7);
       },
       [](const RecorderOptions& o) {
         EXPECT_FALSE(o.KeepOnlyLast);
         EXPECT_EQ(o.Limit, 5);
         EXPECT_EQ(o.RecordedBy, LoginName());
       }},
      {"compression method 0", [](reg::Key& k) { k.SetDword("CompressionMethod", 0); },
       [](const RecorderOptions& o) { EXPECT_EQ(o.CompressionMethod, 1); }},
      {"compression method 3 and clamps",
       [](reg::Key& k) {
         // Out-of-range values come back as shown: method 3 as 1, level 10 as 4, delay 6 as 2 and
         // minutes -3 as 0, while priority 2 is kept.
         k.SetDword("CompressionMethod", 3);
         k.SetDword("CompressionLevel", 10);
         k.SetDword("ChangeModeDelay", 6);
         k.SetDword("ProcessPriority", 2);
         k.SetString("LastMinutes", "-3");
       },
       [](const RecorderOptions& o) {
         EXPECT_EQ(o.CompressionMethod, 1);
         EXPECT_EQ(o.CompressionLevel, 4);
         EXPECT_EQ(o.ChangeModeDelay, 2);
         EXPECT_EQ(o.ProcessPriority, 2);
         EXPECT_EQ(o.LastMinutes, 0);
       }},
      {"reporting", 
       [](reg::Key& k) {
         // That stored address is read as empty, and mode 3 is kept as read, unlike the options
         // window, which stores it as 2.
         k.SetString("Reporting Address", "Support@YourCompany.com");
         k.SetDword("Reporting Mode", 3);
       },
       [](const RecorderOptions& o) {
         EXPECT_EQ(o.ReportingAddress, "");
         EXPECT_EQ(o.ReportingMode, 3);
       }},
      {"a short date drops only group D",
       [](reg::Key& k) {
         // A four-byte date is not read as a date, so LastCheckedDate falls back to 0 while
         // CheckOnStartup, in its own group, keeps the stored 0.
         k.SetBinary("LastCheckedDate", {1, 2, 3, 4});
         k.SetDword("CheckOnStartup", 0);
       },
       [](const RecorderOptions& o) {
         EXPECT_EQ(o.LastCheckedDate, 0);
         EXPECT_FALSE(o.CheckOnStartup);
       }},
      {"sound group", [](reg::Key& k) {
         // SoundFormat as text breaks the sound group, so recording stays off even though 1 was
         // stored.
         k.SetDword("SoundRecordingEnabled", 1);
         k.SetString("SoundFormat", "64");
       },
       [](const RecorderOptions& o) { EXPECT_FALSE(o.SoundRecordingEnabled); }},
      {"a missing bool drops its group",
       [](reg::Key& k) {
         // A missing EditorToolBarWidth counts as unreadable and resets ReszieDesktop and
         // EditorToolBarHeight with it.
         k.SetDword("ReszieDesktop", 1);
         k.SetDword("EditorToolBarHeight", 40);
         k.Delete("EditorToolBarWidth");
       },
       [](const RecorderOptions& o) {
         EXPECT_FALSE(o.ReszieDesktop);
         EXPECT_EQ(o.EditorToolBarHeight, 26);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A whole key of defaults, then the case's values.
    reg::Key::DeleteTree(reg::Hive::CurrentUser, kRecorderKey);
    ASSERT_TRUE(StoreToRegistry(RecorderOptions{}, nullptr));
    reg::Key k = RecorderKey();
    c.store(k);
    RecorderOptions o;
    LoadOptions(o);
    c.check(o);
  }
}

// The value names must enumerate in the order StoreToRegistry writes them, each with its own type.
TEST(RecorderOptions, StoredInTableOrderWithTheirTypes) {
  RecorderOptions o;
  o.LastMinutes = 30;
  o.Files = "/m/a.qxr\r\n";
  ASSERT_TRUE(StoreToRegistry(o, nullptr));
  reg::Key k = RecorderKey();
  std::vector<std::string> names;
  ASSERT_EQ(k.EnumValues(names), reg::Status::Ok);
  const std::vector<std::string> expected = {
      "CheckOnStartup", "LastCheckedDate", "RecordFileName", "SwitchResolution", "ResolutionX", "ResolutionY",
      "ResolutionBits", "ResolutionFrequency", "Increment", "Restore", "Files", "RecordedBy", "KeepOnlyLast",
      "LastMinutes", "KeepLastCount", "LimitTo", "Limit", "UIEffects", "SetPlainWallpaper", "DisableShowWinContents",
      "ShowRecWindow", "ExcludeGraphics", "HideIcon", "ChangeModeDelay", "RedrawScreenDelay", "RecordHotKey",
      "SendReportHotKey", "CompressionMethod", "CompressionLevel", "ProcessPriority", "mmx_sse_off", "RemoveDuplicates",
      "ShowTrayReminder", "SoundRecordingEnabled", "SoundFormat", "SoundCompressFormat", "SoundCompressCodecId",
      "SoundCompressOnTheFlyEncoding", "FirstRun", "Reporting Address", "Reporting Subject", "Reporting Mode",
      "Reporting Folder", "ReszieDesktop", "EditorToolBarHeight", "EditorToolBarWidth"};
  EXPECT_EQ(names, expected);
  std::string s;
  // LastMinutes is stored as text, not as a number.
  EXPECT_EQ(k.GetString("LastMinutes", s), reg::Status::Ok);
  EXPECT_EQ(s, "30");
  uint32_t d = 1;
  // FirstRun is written as 0 even though a freshly built options object has it set, so it reads
  // back false.
  EXPECT_EQ(k.GetDword("FirstRun", d), reg::Status::Ok);
  EXPECT_EQ(d, 0u);
  std::vector<uint8_t> date;
  EXPECT_EQ(k.GetBinary("LastCheckedDate", date), reg::Status::Ok);
  // The date is stored as eight bytes.
  EXPECT_EQ(date.size(), 8u);
  RecorderOptions back;
  LoadOptions(back);
  EXPECT_EQ(back.LastMinutes, 30);
  EXPECT_EQ(back.Files, "/m/a.qxr\r\n");
  EXPECT_FALSE(back.FirstRun);
}

// What the recorder stored for non-default options, in its order.
const std::vector<std::string> kStoredOptions = {
    "CheckOnStartup = dword 0",
    "LastCheckedDate = type3 000000000876e640",
    "RecordFileName = sz /m/Demo.qxr",
    "SwitchResolution = dword 1",
    "ResolutionX = dword 1024",
    "ResolutionY = dword 768",
    "ResolutionBits = dword 16",
    "ResolutionFrequency = dword 60",
    "Increment = dword 0",
    "Restore = dword 0",
    "Files = type1 2f6d2f612e7178720d0a2f6d2f622e7178720d0a00",
    "RecordedBy = sz Ann",
    "KeepOnlyLast = dword 1",
    "LastMinutes = sz 30",
    "KeepLastCount = sz 9",
    "LimitTo = dword 1",
    "Limit = sz 40",
    "UIEffects = dword 0",
    "SetPlainWallpaper = dword 0",
    "DisableShowWinContents = dword 0",
    "ShowRecWindow = dword 0",
    "ExcludeGraphics = dword 0",
    "HideIcon = dword 1",
    "ChangeModeDelay = dword 3",
    "RedrawScreenDelay = dword 4",
    "RecordHotKey = dword 1618",
    "SendReportHotKey = dword 1619",
    "CompressionMethod = dword 2",
    "CompressionLevel = dword 7",
    "ProcessPriority = dword 2",
    "mmx_sse_off = dword 1",
    "RemoveDuplicates = dword 0",
    "ShowTrayReminder = dword 0",
    "SoundRecordingEnabled = dword 1",
    "SoundFormat = dword 1024",
    "SoundCompressFormat = dword 1",
    "SoundCompressCodecId = dword 5",
    "SoundCompressOnTheFlyEncoding = dword 1",
    "FirstRun = dword 0",
    "Reporting Address = sz help@example.org",
    "Reporting Subject = sz Trouble",
    "Reporting Mode = dword 2",
    "Reporting Folder = sz /r",
    "ReszieDesktop = dword 1",
    "EditorToolBarHeight = dword 30",
    "EditorToolBarWidth = dword 32",
};

// What it stores after reading an empty key; file name and author follow
// the account.
std::vector<std::string> DefaultOptions() {
  // Same order as kStoredOptions, line for line: the group test swaps a kStoredOptions entry for
  // the entry at the same index here.
  return {
      "CheckOnStartup = dword 1",
      "LastCheckedDate = type3 0000000000000000",
      "RecordFileName = sz " + std::string(getenv("HOME")) + "/Documents/Quellix Movies/Untitled.qxr",
      "SwitchResolution = dword 0",
      "ResolutionX = dword 0",
      "ResolutionY = dword 0",
      "ResolutionBits = dword 0",
      "ResolutionFrequency = dword 0",
      "Increment = dword 1",
      "Restore = dword 1",
      "Files = sz ",
      "RecordedBy = sz " + LoginName(),
      "KeepOnlyLast = dword 0",
      "LastMinutes = sz 15",
      "KeepLastCount = sz 5",
      "LimitTo = dword 0",
      "Limit = sz 5",
      "UIEffects = dword 1",
      "SetPlainWallpaper = dword 1",
      "DisableShowWinContents = dword 1",
      "ShowRecWindow = dword 1",
      "ExcludeGraphics = dword 1",
      "HideIcon = dword 0",
      "ChangeModeDelay = dword 2",
      "RedrawScreenDelay = dword 2",
      "RecordHotKey = dword 0",
      "SendReportHotKey = dword 0",
      "CompressionMethod = dword 1",
      "CompressionLevel = dword 4",
      "ProcessPriority = dword 0",
      "mmx_sse_off = dword 0",
      "RemoveDuplicates = dword 1",
      "ShowTrayReminder = dword 1",
      "SoundRecordingEnabled = dword 0",
      "SoundFormat = dword 64",
      "SoundCompressFormat = dword 2",
      "SoundCompressCodecId = dword 3",
      "SoundCompressOnTheFlyEncoding = dword 0",
      "FirstRun = dword 0",
      "Reporting Address = sz ",
      "Reporting Subject = sz Support incident",
      "Reporting Mode = dword 1",
      "Reporting Folder = sz ",
      "ReszieDesktop = dword 0",
      "EditorToolBarHeight = dword 26",
      "EditorToolBarWidth = dword 26",
  };
}

// Reads what is planted, then stores it into an emptied key.
std::vector<std::string> ReadAndStoreAfresh(reg::Key& k) {
  // Loads what is planted, deletes the whole key, stores the loaded options into a fresh one and
  // reopens k, since its old key no longer exists; the lines come back in stored order.
  RecorderOptions o;
  LoadOptions(o);
  EXPECT_EQ(reg::Key::DeleteTree(reg::Hive::CurrentUser, kRecorderKey), reg::Status::Ok);
  EXPECT_TRUE(StoreToRegistry(o, nullptr));
  k = RecorderKey();
  return test::StoredLines(k);
}

// Beyond equal lines, the stored bytes, types included, must be identical, so reading and storing
// again loses nothing.
TEST(RecorderOptions, OldSettingsReadBackAndAreStoredToTheSameBytes) {
  reg::Key k = RecorderKey();
  test::PlantLines(k, kStoredOptions);
  const std::string bytes = test::StoredBytes(k);
  EXPECT_EQ(ReadAndStoreAfresh(k), kStoredOptions);
  EXPECT_EQ(test::StoredBytes(k), bytes);
}

// An empty key gives every default; one value that cannot be read gives
// its group's values the defaults and leaves the other groups as stored.
TEST(RecorderOptions, DefaultsOfAnEmptyKeyAndOfEachGroup) {
  {
    // An empty key stores the full default list.
    reg::Key k = RecorderKey();
    EXPECT_EQ(ReadAndStoreAfresh(k), DefaultOptions());
  }
  const std::vector<std::string> defaults = DefaultOptions();
  struct Case {
    const char* broken;  // stored with a type it cannot be read as
    std::vector<std::string> group;
  };
  const std::vector<Case> cases = {
      {"LastCheckedDate", {"LastCheckedDate"}},
      {"CheckOnStartup", {"CheckOnStartup"}},
      {"RecordFileName", {"RecordFileName"}},
      {"Files", {"SwitchResolution", "Increment", "Restore", "Files", "UIEffects", "SetPlainWallpaper",
                 "DisableShowWinContents", "ShowRecWindow", "ExcludeGraphics", "HideIcon", "ChangeModeDelay",
                 "RedrawScreenDelay", "RecordHotKey", "CompressionMethod", "CompressionLevel", "ProcessPriority",
                 "RemoveDuplicates", "ShowTrayReminder"}},
      {"SendReportHotKey", {"SendReportHotKey"}},
      {"mmx_sse_off", {"mmx_sse_off"}},
      {"EditorToolBarWidth", {"ReszieDesktop", "EditorToolBarHeight", "EditorToolBarWidth"}},
      {"SoundFormat", {"SoundRecordingEnabled", "SoundFormat", "SoundCompressFormat", "SoundCompressCodecId",
                       "SoundCompressOnTheFlyEncoding"}},
      {"Limit", {"RecordedBy", "KeepOnlyLast", "LastMinutes", "KeepLastCount", "LimitTo", "Limit"}},
      {"Reporting Mode", {"Reporting Address", "Reporting Subject", "Reporting Mode", "Reporting Folder"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.broken);
    ASSERT_EQ(reg::Key::DeleteTree(reg::Hive::CurrentUser, kRecorderKey), reg::Status::Ok);
    reg::Key k = RecorderKey();
    test::PlantLines(k, kStoredOptions);
    uint32_t d = 0;
    // Swaps the value's type: a value readable as a number is replaced by two bytes of binary and
    // anything else by the number 7, so either way it cannot be read as its own type.
    if (k.GetDword(c.broken, d) == reg::Status::Ok) k.SetBinary(c.broken, {1, 2});
    else k.SetDword(c.broken, 7);
    std::vector<std::string> expected = kStoredOptions;
    // Every planted line of the broken value's group is replaced by the default line at the same
    // index. Matching is by the prefix name plus " = ", so in the group holding Limit the LimitTo
    // line is matched only by its own name, never by Limit.
    for (size_t i = 0; i < expected.size(); ++i)
      for (const auto& name : c.group)
        if (expected[i].rfind(name + " = ", 0) == 0) expected[i] = defaults[i];
    // Every other group must come through exactly as planted.
    EXPECT_EQ(ReadAndStoreAfresh(k), expected);
  }
}

// Only a number counts: a missing value or the text "1" gives false, while a stored number, even
// 0, gives true.
TEST(RecorderOptions, AllowMultipleRunOnlyAsInteger) {
  EXPECT_FALSE(AllowMultipleRun());
  reg::Key k = RecorderKey();
  k.SetString("AllowMultipleRun", "1");
  EXPECT_FALSE(AllowMultipleRun());
  k.SetDword("AllowMultipleRun", 0);
  EXPECT_TRUE(AllowMultipleRun());
}

// Switches are matched in either case and in any position, as in "x -r"; a switch run on into
// other letters, as in "-rx", does not count, and the table also pins "-old -o" giving 0 while
// "-Ox -o" gives kCmdOptions.
TEST(RecorderCommandLine, SwitchTable) {
  const std::vector<std::pair<std::string, int32_t>> cases = {
      {"", 0},         {"-o", kCmdOptions}, {"-O", kCmdOptions}, {"-old -o", 0},        {"-r x", kCmdRecord},
      {"-rx", 0},      {"-R", kCmdRecord},  {"-o -r", kCmdOptions | kCmdRecord},        {"x -r", kCmdRecord},
      {"-Ox -o", kCmdOptions}};
  for (const auto& [line, flags] : cases) EXPECT_EQ(ScanCmdLine(line), flags) << "'" << line << "'";
}

// MovieFileNameOf cuts at the first dot and adds .qxr unless the name already ends in .qxr or
// .QXR.
TEST(RecorderFileNames, RecordWindowAndStoredNames) {
  const std::vector<std::pair<std::string, std::string>> window = {
      {"movie.txt", "movie.qxr"}, {"movie", "movie.qxr"}, {"Movie.QXR", "Movie.QXR"}, {"a.txt.b.txt", "a.qxr"},
      {"demo.qxr", "demo.qxr"}};
  for (const auto& [in, out] : window) EXPECT_EQ(MovieFileNameOf(in), out) << in;
  // WithQxrExtension looks only at the end of the name: .qxr inside a folder name doesn't count
  // and .QXR is kept, but the mixed-case .Qxr gets .qxr appended.
  EXPECT_EQ(WithQxrExtension("C:\\movies.qxrold\\demo"), "C:\\movies.qxrold\\demo");
  EXPECT_EQ(WithQxrExtension("demo.Qxr"), "demo.Qxr.qxr");
  EXPECT_EQ(WithQxrExtension("/m/demo.QXR"), "/m/demo.QXR");
}

TEST(RecorderFileNames, ModeTexts) {
  // Width and height are padded to four places, so 800 reads " 800".
  EXPECT_EQ(SizeText(800, 600), " 800x 600");
  EXPECT_EQ(ModeText(1024, 768, 32, 60), "1024x 768 ( 60Hz, True Colour(32bit))");
  // Frequencies 0 and 1 read as default and other rates are padded to three places; depths 4, 8,
  // 16 and 32 have names, and 24 is shown as 24bits.
  EXPECT_EQ(ModeText(640, 480, 8, 1), " 640x 480 (default, 256 colours)");
  EXPECT_EQ(ModeText(640, 480, 4, 0), " 640x 480 (default, 16 colours)");
  EXPECT_EQ(ModeText(1280, 1024, 16, 75), "1280x1024 ( 75Hz, High Colour(16bit))");
  EXPECT_EQ(ModeText(800, 600, 24, 100), " 800x 600 (100Hz, 24bits)");
}

TEST(RecorderFileNames, NextNumberedName) {
  const std::string dir = TestPath("m");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  int32_t counter = 0;
  // A free name comes back unchanged and the counter stays 0.
  EXPECT_EQ(NextFileName(dir + "/Untitled.qxr", false, counter, RecorderMode::Standard, "anna"), dir + "/Untitled.qxr");
  EXPECT_EQ(counter, 0);
  test::WriteFile(dir + "/Untitled.qxr", "x");
  // Once the name is taken, the counter moves to 1 and the name gains 1.
  EXPECT_EQ(NextFileName(dir + "/Untitled.qxr", false, counter, RecorderMode::Standard, "anna"), dir + "/Untitled1.qxr");
  EXPECT_EQ(counter, 1);
  test::WriteFile(dir + "/Untitled9.qxr", "x");
  test::WriteFile(dir + "/Untitled10.qxr", "x");
  // Starting from Untitled9.qxr with Untitled9 and Untitled10 taken, the result is Untitled11 and
  // the counter 11.
  EXPECT_EQ(NextFileName(dir + "/Untitled9.qxr", false, counter, RecorderMode::Standard, "anna"), dir + "/Untitled11.qxr");
  EXPECT_EQ(counter, 11);
  // A restart ignores the digits.
  counter = 0;
  // With restart set, the trailing digits of demo12 are dropped and the plain name is tried first;
  // once it is taken, numbering starts again at 1.
  EXPECT_EQ(NextFileName(dir + "/demo12.qxr", true, counter, RecorderMode::Standard, "anna"), dir + "/demo.qxr");
  test::WriteFile(dir + "/demo.qxr", "x");
  counter = 0;
  EXPECT_EQ(NextFileName(dir + "/demo12.qxr", true, counter, RecorderMode::Standard, "anna"), dir + "/demo1.qxr");
}

TEST(RecorderFileNames, SupportModeNamesByUserAndMinute) {
  // Builds the expected stamp, -day-month-year-hour-minute with day and month unpadded, from local
  // time.
  auto stamp = [] {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char b[64];
    std::snprintf(b, sizeof b, "-%d-%d-%04d-%02d-%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900, tm.tm_hour,
                  tm.tm_min);
    return std::string(b);
  };
  int32_t counter = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    // A folder per attempt: a file named in the turned minute must not be
    // taken for one of this attempt's.
    const std::string dir = TestPath("support" + std::to_string(attempt)) + "/";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    const std::string before = stamp();
    const std::string first = NextFileName(dir + "x.qxr", false, counter, RecorderMode::Support, "anna");
    test::WriteFile(first, "x");
    // A second name in the same minute, with the first file present, gains -1.
    const std::string second = NextFileName(dir + "x.qxr", false, counter, RecorderMode::Support, "anna");
    // Both names are compared to one stamp, so they count only when made within a single minute.
    if (stamp() != before) continue;  // the minute turned: try again
    EXPECT_EQ(first, dir + "anna" + before + ".qxr");
    EXPECT_EQ(second, dir + "anna" + before + "-1.qxr");
    return;
  }
  // Reached only if all three attempts straddled a change of minute.
  FAIL() << "the minute kept turning";
}

}  // namespace
}  // namespace qx::recorder
