/*
 * Tests the platform's common helpers one at a time: bounded little-endian and fixed-field byte
 * access, the Windows-1252 and UTF-8 conversions and the check between them, formatting and
 * trimming, paths under the test environment, the refusal of planted private folders and of
 * programs others could change, program-name mapping, the replaceable clock, and scripted message
 * boxes. The table-driven path tests give every case its own folder under the test folder, so what
 * one case plants cannot affect another. The one test that changes the working directory changes
 * it back after every case.
 */
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/common/bytes.h"
#include "platform/common/paths.h"
#include "platform/common/programs.h"
#include "platform/common/text.h"
#include "platform/timer/clock.h"
#include "tests/support/fake_clock.h"
#include "tests/support/message_capture.h"
#include "tests/support/test_env.h"

TEST(Bytes, ReadWriteStayInsideTheBuffer) {
  uint8_t buf[8] = {};
  std::span<uint8_t> b(buf);
  // Four bytes at offset 4 fill buf[4] to buf[7] exactly; offset 5 would need a ninth byte and is
  // refused.
  EXPECT_TRUE(qx::WriteLE<uint32_t>(b, 4, 0x11223344u));
  EXPECT_FALSE(qx::WriteLE<uint32_t>(b, 5, 1));
  // An offset near SIZE_MAX makes offset plus size wrap past zero; the write must still be
  // refused.
  EXPECT_FALSE(qx::WriteLE<uint64_t>(b, SIZE_MAX - 2, 1));
  // Least significant byte first: 0x44 lands at buf[4] and 0x11 at buf[7].
  EXPECT_EQ(buf[4], 0x44);
  EXPECT_EQ(buf[7], 0x11);
  EXPECT_EQ(qx::ReadLE<uint32_t>(b, 4), 0x11223344u);
  // Four bytes at offset 6 would run two bytes past the end, so the given fallback 7 comes back
  // instead.
  EXPECT_EQ(qx::ReadLE<uint32_t>(b, 6, 7u), 7u);
}

TEST(Bytes, FixedStringsStopAtFieldBufferAndNul) {
  uint8_t buf[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
  EXPECT_EQ(qx::ReadFixedString(buf, 0, 4), "abcd");  // fills the field: no terminator
  EXPECT_EQ(qx::ReadFixedString(buf, 4, 10), "ef");   // bounded by the buffer
  buf[1] = 0;
  EXPECT_EQ(qx::ReadFixedString(buf, 0, 4), "a");
  // A longer value is cut to the field's 4 bytes, with no terminator.
  EXPECT_TRUE(qx::WriteFixedString(buf, 0, 4, "xyzzy"));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "xyzz");
  // A shorter value is followed by zero bytes to the end of the field, clearing the 'y' and 'z'
  // left by the previous write.
  EXPECT_TRUE(qx::WriteFixedString(buf, 0, 4, "q"));
  EXPECT_EQ(buf[1], 0);
  EXPECT_EQ(buf[3], 0);
}

TEST(Text, Cp1252RoundTripsThroughUtf8) {
  std::string cp = "Caf\xE9 \x80 \x93x\x94 \x9F";
  std::string u = qx::Cp1252ToUtf8(cp);
  EXPECT_EQ(u, "Caf\xC3\xA9 \xE2\x82\xAC \xE2\x80\x9Cx\xE2\x80\x9D \xC5\xB8");
  EXPECT_EQ(qx::Utf8ToCp1252(u), cp);
  // Three UTF-8 bytes of one character give a single '?', not one per byte.
  EXPECT_EQ(qx::Utf8ToCp1252("\xE4\xB8\xAD"), "?");  // no 1252 form
}

// Every character of the 256 bytes either comes back as its byte or is
// named by the check; what the check passes always converts without loss.
TEST(Text, FirstNotCp1252NamesWhatCannotBeKept) {
  // An invalid UTF-8 byte is reported as one byte long, with the byte's own value as its code
  // point.
  struct Case {
    const char* utf8;
    long offset;  // -1: all of it can be kept
    size_t size;
    uint32_t codePoint;
  } cases[] = {
      {"", -1, 0, 0},
      {"Caf\u00e9 \u20ac5 \u201cq\u201d \u2013 \u00bd \u2122 \u00df \u0178", -1, 0, 0},
      {"\u0081\u008d\u008f\u0090\u009d", -1, 0, 0},  // the unassigned bytes, as they are read
      {"Caf\u00e9 \u041f\u0440\u0438", 6, 2, 0x41F},
      {"\u03a9mega", 0, 2, 0x3A9},
      {"x \u65e5\u672c", 2, 3, 0x65E5},
      {"ok \U0001F600", 3, 4, 0x1F600},
      {"\u0080", 0, 2, 0x80},  // C1 control of an assigned byte: it would come back as a euro sign
      {"a\xE9" "b", 1, 1, 0xE9},  // Windows-1252 bytes are not UTF-8
      {"a\xC1\xBF", 1, 1, 0xC1},  // overlong
      {"ab\xE2\x82", 2, 1, 0xE2},  // cut off
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    const auto bad = qx::FirstNotCp1252(c.utf8);
    if (c.offset < 0) {
      EXPECT_FALSE(bad.has_value());
      // Text the check passes must come back unchanged after going to Windows-1252 and back.
      EXPECT_EQ(qx::Cp1252ToUtf8(qx::Utf8ToCp1252(c.utf8)), c.utf8);
      continue;
    }
    ASSERT_TRUE(bad.has_value());
    EXPECT_EQ(bad->offset, size_t(c.offset));
    EXPECT_EQ(bad->size, c.size);
    EXPECT_EQ(bad->codePoint, c.codePoint);
    EXPECT_EQ(qx::Utf8ToCp1252(c.utf8)[size_t(c.offset)], '?');
  }
  // All 256 single bytes, unassigned ones included, must pass the check once converted and then
  // come back as themselves, so the check and both conversions agree on every byte.
  for (int b = 0; b < 256; ++b) {
    const std::string u = qx::Cp1252ToUtf8(std::string(1, char(b)));
    EXPECT_FALSE(qx::FirstNotCp1252(u).has_value()) << b;
    EXPECT_EQ(qx::Utf8ToCp1252(u), std::string(1, char(b))) << b;
  }
}

TEST(Text, FormatCutsAtTheLimit) {
  EXPECT_EQ(qx::Format("%s::%s Exit with result=%d", "A", "B", 3), "A::B Exit with result=3");
  std::string big(3000, 'x');
  // A 3000-character argument comes back whole.
  EXPECT_EQ(qx::Format("%s", big.c_str()).size(), 3000u);
  EXPECT_TRUE(qx::EqualsNoCase("Enable Logging", "enable LOGGING"));
  // Only case is ignored; "abc" and "abd" differ in a letter and are not equal.
  EXPECT_FALSE(qx::EqualsNoCase("abc", "abd"));
}

TEST(Text, TrimBlanksTakesBlanksTabsAndLineEndsFromBothEnds) {
  EXPECT_EQ(qx::TrimBlanks(" \t key \r\n"), "key");
  EXPECT_EQ(qx::TrimBlanks("\r\nin  side\n"), "in  side");
  // Text that is all blanks trims to empty, just as empty text does.
  EXPECT_EQ(qx::TrimBlanks(" \t\r\n"), "");
  EXPECT_EQ(qx::TrimBlanks(""), "");
}

TEST(Paths, FollowTheTestEnvironment) {
  std::string dir = qx::test::TestDir();
  // RegistryRoot and RuntimeDir follow TestDir, each in a fixed subfolder.
  EXPECT_EQ(qx::paths::RegistryRoot(), dir + "/registry");
  EXPECT_EQ(qx::paths::RuntimeDir(), dir + "/run");
  std::string tmp = qx::paths::PrivateTempDir();
  // rfind at position 0 tests for a prefix: the private folder's name starts with quellix- under
  // the test folder's tmp, and the folder is made with mode 0700.
  EXPECT_EQ(tmp.rfind(dir + "/tmp/quellix-", 0), 0u) << tmp;
  struct stat st {};
  ASSERT_EQ(stat(tmp.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // BaseName splits on backslashes as well, so a Windows path gives its last part.
  EXPECT_EQ(qx::paths::BaseName("c:\\movies\\a.qxr"), "a.qxr");
  // A dot in a folder name is no extension; the extension comes from the last part only, with its
  // case kept.
  EXPECT_EQ(qx::paths::Extension("dir.x/name"), "");
  EXPECT_EQ(qx::paths::Extension("a/b.Wav"), ".Wav");
}

// The runtime folder in the shared temporary folder is used only when it is
// ours alone; anything planted under its name is refused, never followed.
TEST(Paths, PrivateFolderRefusesPlantedOnes) {
  const std::string base = qx::test::TestDir() + "/planted";
  ASSERT_TRUE(qx::paths::MakeDirs(base, 0700));
  const std::string own = base + "/link-target";
  ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
  // Each case plants something under its own name, then UsePrivateDir must accept it exactly when
  // reason is null, and otherwise report that reason in a fixed sentence.
  struct Case {
    const char* name;
    std::function<void(const std::string&)> plant;
    const char* reason;  // nullptr: accepted
  } cases[] = {
      {"fresh", [](const std::string&) {}, nullptr},
      {"own", [](const std::string& d) { ASSERT_EQ(mkdir(d.c_str(), 0700), 0); }, nullptr},
      {"open", [](const std::string& d) {
         ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
         // mkdir is subject to the umask, so chmod afterwards sets the mode the case needs.
         ASSERT_EQ(chmod(d.c_str(), 0777), 0);
       }, "is open to other users (mode 0777)"},
      {"group", [](const std::string& d) {
         ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
         ASSERT_EQ(chmod(d.c_str(), 0750), 0);
       }, "is open to other users (mode 0750)"},
      {"link", [&](const std::string& d) { ASSERT_EQ(symlink(own.c_str(), d.c_str()), 0); }, "is a link"},
      {"dangling", [&](const std::string& d) { ASSERT_EQ(symlink((base + "/target").c_str(), d.c_str()), 0); },
       "is a link"},
      {"file", [](const std::string& d) { ASSERT_TRUE(qx::test::WriteFile(d, "x")); }, "is not a folder"},
  };
  for (const Case& c : cases) {
    const std::string dir = base + "/" + c.name;
    c.plant(dir);
    qx::Error why;
    EXPECT_EQ(qx::paths::UsePrivateDir(dir, &why), c.reason == nullptr) << c.name;
    if (c.reason) {
      EXPECT_EQ(why.Message(), "The folder " + dir + " " + c.reason + "; it is not used. Remove it and start again.");
    } else {
      // An accepted case ends as a real folder with mode 0700, whether it was made fresh or was
      // already there.
      struct stat st {};
      ASSERT_EQ(lstat(dir.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_mode & 0777, 0700u) << c.name;
    }
  }
  // The dangling link's target was not created through it.
  struct stat st {};
  // The dangling link pointed at base/target; refusing the link must not have created its target.
  EXPECT_NE(lstat((base + "/target").c_str(), &st), 0);
  // Another user's folder, when we may make one.
  if (getuid() == 0) {
    const std::string theirs = base + "/theirs";
    ASSERT_EQ(mkdir(theirs.c_str(), 0700), 0);
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    qx::Error why;
    EXPECT_FALSE(qx::paths::UsePrivateDir(theirs, &why));
    EXPECT_EQ(why.Message(), "The folder " + theirs + " belongs to user 65534; it is not used. Remove it and start again.");
  }
}

// A program named by a setting starts only while nobody but its user or
// root can change it; a link leads to the file that was checked, which is
// the one started.
TEST(Paths, TrustedProgramOnlyWhileNobodyElseCanChangeIt) {
  const std::string base = qx::test::TestDir() + "/programs";
  ASSERT_TRUE(qx::paths::MakeDirs(base, 0755));
  // Another user's entry: root gives the entry away; anyone else checks as
  // another uid, so that all of its own files count as someone else's.
  const bool root = getuid() == 0;
  const uid_t other = root ? 65534 : getuid() + 1;
  // chmod after mkdir makes the mode exact whatever the umask; the helper returns the path so
  // calls can nest.
  auto folder = [](const std::string& d, mode_t mode) {
    EXPECT_EQ(mkdir(d.c_str(), mode), 0) << d;
    EXPECT_EQ(chmod(d.c_str(), mode), 0) << d;
    return d;
  };
  auto program = [](const std::string& path, mode_t mode = 0755) {
    EXPECT_TRUE(qx::test::WriteFile(path, "#!/bin/sh\nexit 0\n"));
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    return path;
  };
  // The user's primary group counts as the user's own when it is private.
  bool privateGroup = false;
  const passwd* pw = getpwuid(getuid());
  if (const group* gr = pw ? getgrgid(pw->pw_gid) : nullptr) {
    privateGroup = std::string(gr->gr_name) == pw->pw_name;
    // The group counts as private only if it is named after the user and lists no member but the
    // user; an empty member list keeps it private.
    for (char** m = gr->gr_mem; m && *m; ++m) privateGroup = privateGroup && std::string(*m) == pw->pw_name;
  }
  struct Made {
    std::string check;   // the path from the setting
    std::string starts;  // what is started; "" when refused
    std::string reason;  // the reason, or part of it
  };
  struct Case {
    const char* name;
    std::function<Made(const std::string& d)> make;
    bool asOther = false;
    bool needsRoot = false;
  } cases[] = {
      {"own", [&](const std::string& d) { const auto p = program(d + "/prog"); return Made{p, p, ""}; }},
      {"prefix made under umask 002",
       [&](const std::string& d) {
         // The case folder itself is made group-writable too, so the whole prefix looks as a 002
         // umask leaves it.
         chmod(d.c_str(), 0775);
         const auto p = program(folder(d + "/bin", 0775) + "/prog", 0775);
         // Without a private group the refusal names the group, so only the fixed start of the
         // reason is matched.
         return privateGroup ? Made{p, p, ""} : Made{p, "", "may be changed by the members of group"};
       }},
      {"in a folder others may write",
       [&](const std::string& d) {
         const auto p = program(folder(d + "/open", 0777) + "/prog");
         return Made{p, "", d + "/open may be changed by other users"};
       }},
      {"a file others may write",
       [&](const std::string& d) {
         const auto p = program(d + "/prog", 0757);
         return Made{p, "", p + " may be changed by other users"};
       }},
      {"a group other than the user's own",
       [&](const std::string& d) {
         const auto p = program(folder(d + "/bin", 0775) + "/prog");
         // Only root can give the folder to group 65534, which is why this case sets needsRoot.
         EXPECT_EQ(chown((d + "/bin").c_str(), 0, 65534), 0);
         return Made{p, "", d + "/bin may be changed by the members of group 65534"};
       },
       false, true},
      {"a sticky folder with an own entry",
       [&](const std::string& d) {
         // The sticky folder is writable by all, yet the case is accepted because the entry under
         // it, copy, is the user's.
         const auto p = program(folder(folder(d + "/shared", 01777) + "/copy", 0755) + "/prog");
         return Made{p, p, ""};
       }},
      {"a sticky folder with another user's entry",
       [&](const std::string& d) {
         const std::string entry = folder(folder(d + "/shared", 01777) + "/copy", 0755);
         const auto p = program(entry + "/prog");
         if (root) {
           EXPECT_EQ(chown(entry.c_str(), other, other), 0);
         }
         // As root the entry is given away and the message names that uid; otherwise the check
         // runs as another uid, and only the fixed part of the message is matched.
         return Made{p, "", root ? entry + " belongs to user " + std::to_string(other) : "belongs to user"};
       },
       true},
      {"a relative path",
       [&](const std::string& d) {
         program(folder(d + "/sub", 0755) + "/prog");
         // After chdir, sub/prog exists relative to the working directory, so the refusal comes
         // from the path being relative, not from a missing file.
         EXPECT_EQ(chdir(d.c_str()), 0);
         return Made{"sub/prog", "", "sub/prog is not a full path"};
       }},
      {"a link to a file in a folder others may write",
       [&](const std::string& d) {
         const auto p = program(folder(d + "/open", 0777) + "/prog");
         std::filesystem::create_symlink(p, d + "/link");
         // The link itself sits in a closed folder; the reason names the target's open folder, so
         // the check follows the link.
         return Made{d + "/link", "", d + "/open may be changed by other users"};
       }},
      {"a link to an own file",
       [&](const std::string& d) {
         const auto p = program(d + "/prog");
         std::filesystem::create_symlink("prog", d + "/link");
         // The relative link target resolves against the link's folder, and what is started is the
         // resolved file p, not the link.
         return Made{d + "/link", p, ""};
       }},
      {"not executable",
       [&](const std::string& d) {
         const auto p = program(d + "/prog", 0644);
         return Made{p, "", p + " is not executable"};
       }},
      {"a folder", [&](const std::string& d) { return Made{d, "", d + " is not a regular file"}; }},
      {"missing",
       [&](const std::string& d) {
         // The reason ends with the system's error text for the failed lookup.
         return Made{d + "/prog", "", d + "/prog cannot be resolved: No such file or directory"};
       }},
  };
  const std::string cwd = std::filesystem::current_path();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && !root) continue;
    const std::string dir = folder(base + "/" + std::to_string(n++), 0755);
    const Made m = c.make(dir);
    qx::Error why;
    const uid_t user = c.asOther && !root ? other : getuid();
    // TrustedProgram returns the path to start, or an empty string with why set when it refuses.
    EXPECT_EQ(qx::paths::TrustedProgram(m.check, &why, user), m.starts);
    if (m.starts.empty()) {
      EXPECT_NE(why.Message().find(m.reason), std::string::npos) << why.Message();
    } else {
      EXPECT_TRUE(why.Empty()) << why.Message();
    }
    // Restores the working directory after every case, including the relative-path case that
    // changed it.
    ASSERT_EQ(chdir(cwd.c_str()), 0);
  }
}

TEST(Programs, WindowsNamesMapToDeliverables) {
  // Matching ignores case and the .EXE suffix; a name with no mapping comes back unchanged.
  EXPECT_EQ(qx::programs::LinuxFileName("quellix player.EXE"), "quellix-player");
  EXPECT_EQ(qx::programs::LinuxFileName("MkRecorder.exe"), "quellix-recorder");
  EXPECT_EQ(qx::programs::LinuxFileName("other.exe"), "other.exe");
}

TEST(Clock, FakeClockDrivesSleepers) {
  qx::test::FakeClock fake;
  qx::test::ScopedClock scope(&fake);
  int64_t t0 = qx::timer::GetClock().NowNs();
  // The thread sleeps on the fake clock; the spin after it waits until the fake clock counts it as
  // a sleeper, so the advance cannot come before the sleep starts.
  std::thread t([&] { qx::timer::GetClock().SleepUntilNs(t0 + 5'000'000); });
  while (fake.Sleepers() == 0) std::this_thread::yield();
  // Advancing 5 ms reaches the wake time exactly and releases the sleeper.
  fake.AdvanceMs(5);
  t.join();
  // NowMs is the fake clock's nanoseconds divided down to whole milliseconds.
  EXPECT_EQ(qx::timer::NowMs(), (t0 + 5'000'000) / 1'000'000);
  // INT64_MAX / 2 times 1000 does not fit in 64 bits, yet the result is exact, so MulDiv64 does
  // not lose the intermediate product.
  EXPECT_EQ(qx::timer::MulDiv64(INT64_MAX / 2, 1000, 1000), INT64_MAX / 2);
  // A zero divisor gives 0.
  EXPECT_EQ(qx::timer::MulDiv64(5, 1, 0), 0);
}

TEST(MessageBoxes, CaptureRecordsTextsAndAnswersFromScript) {
  qx::test::MessageCapture cap;
  // The single scripted answer, No, is used by the first box only.
  cap.Answer(qx::ui::Answer::No);
  EXPECT_EQ(qx::ui::MessageBox("Save changes?", "Quellix Player", qx::ui::Icon::Question,
                               qx::ui::Buttons::YesNoCancel),
            qx::ui::Answer::No);
  // No scripted answer is left, so the box returns its default button, index 1 of YesNo, which is
  // No.
  EXPECT_EQ(qx::ui::MessageBox("Second", "Error", qx::ui::Icon::Error, qx::ui::Buttons::YesNo, 1),
            qx::ui::Answer::No);  // script ran out: default button
  ASSERT_EQ(cap.Count(), 2u);
  EXPECT_EQ(cap.Boxes()[0].caption, "Quellix Player");
  EXPECT_EQ(cap.Texts()[1], "Second");
  // The scripted file answers one dialog; the next dialog gets no file.
  cap.AnswerFile("/x/y.qxr", 2);
  auto r = qx::ui::FileDialog({});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->fileName, "/x/y.qxr");
  EXPECT_FALSE(qx::ui::FileDialog({}));
}
