/*
 * Tests the update check against a fake wall clock. Fixture wires a TUpdateCheck to a plain
 * widget, a weekly flag and a last-check date, and swaps RunWizard for a recorder of its
 * arguments. The cases cover the seven-day due rule, waiting for a visible window and for a
 * finished open, and starting the launcher only at FormDestroy after an accept. They also check
 * that the main window keeps the check date across starts. Tests that use the real main form's
 * startup check unset QX_NO_UPDATE_CHECK and set it back to 1 at the end.
 */
#include <gtest/gtest.h>

#include <QTimer>
#include <cstdlib>
#include <QWidget>

#include "editor/mainform/mainform.h"
#include "diagnostics/update/wizard/updatecheck.h"
#include "platform/timer/wallclock.h"
#include "tests/support/message_capture.h"
#include "tests/support/qt/qt_app.h"

using namespace qx::editor;
using qx::update::NowDateTime;
using qx::update::TUpdateCheck;
using qx::test::PumpUntil;

namespace {

// NowDateTime follows the settable now, and SetUtcNs simply moves it.
class FakeWall : public qx::timer::WallClock {
 public:
  int64_t now = 1'700'000'000'000'000'000;
  int64_t NowUtcNs() override { return now; }
  bool SetUtcNs(int64_t ns) override {
    now = ns;
    return true;
  }
};

struct Fixture {
  FakeWall wall;
  QWidget window;
  bool weekly = true;
  double last = 0;
  std::unique_ptr<TUpdateCheck> check;
  std::vector<std::string> calls;
  bool answer = false;
  bool windowVisibleAtCall = false;
  Fixture() {
    // The fake clock is installed first so every time read in the test sees wall.now. The
    // destructor uninstalls it.
    qx::timer::SetWallClock(&wall);
    qx::update::UpdateCheckSettings s;
    s.app = {"Quellix Recorder", "Quellix Recorder Running", "Quellix Recorder.exe"};
    s.version = "1.0.0.0";
    // With this set, SevenDayRule expects no wizard call while the window is hidden.
    s.onlyWhileVisible = true;
    check = std::make_unique<TUpdateCheck>(&window, &weekly, &last, s);
    check->RunWizard = [this](const std::string& product, const std::string& version, const std::string& url,
                              const std::string& launcher, const std::string& user, qx::update::LauncherParams* p,
                              const qx::update::AppIdList* apps, bool* flag) {
      // The arguments are flattened into one string. The last field is "x" only when a second app
      // entry has a title, so an expected string ending in "|" means that entry is empty.
      calls.push_back(product + "|" + version + "|" + launcher + "|" + user + "|" + (*apps)[0].Title + "|" +
                      (*apps)[0].MutexName + "|" + (*apps)[0].ExeName + "|" + ((*apps)[1].Title.empty() ? "" : "x"));
      windowVisibleAtCall = window.isVisible();
      EXPECT_EQ(flag, &weekly);
      EXPECT_FALSE(url.empty());
      // An accept fills the launcher parameters that StartLauncher later receives.
      if (answer) *p = {"QX_Launcher.exe", "/tmp/pkg/~ZoQuellix"};
      return answer;
    };
  }
  ~Fixture() { qx::timer::SetWallClock(nullptr); }
  // One day in nanoseconds: 86,400 s times 1e9.
  static constexpr int64_t kDay = 86'400'000'000'000;
};

}  // namespace

TEST(PlayerUpdateCheck, SevenDayRule) {
  struct Case {
    int64_t sinceLastNs;  // -1: never checked
    bool weekly;
    bool runs;
  } cases[] = {
      {7 * Fixture::kDay, true, false},
      {7 * Fixture::kDay + 60'000'000'000, true, true},
      {-1, true, true},
      {30 * Fixture::kDay, false, false},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.weekly = c.weekly;
    if (c.sinceLastNs >= 0) {
      const int64_t now = f.wall.now;
      // The clock moves back, NowDateTime is read, and the clock is restored, so last lies exactly
      // sinceLastNs before now.
      f.wall.now = now - c.sinceLastNs;
      f.last = NowDateTime();
      f.wall.now = now;
    }
    const double before = f.last;
    f.check->CheckUpdateDue();
    // Whether a check is due shows as the startup timer being armed, not as a wizard call.
    EXPECT_EQ(f.check->tCheckOnStartup->isActive(), c.runs) << c.sinceLastNs;
    if (!c.runs) continue;
    // Nothing while the window is hidden; the wizard once it shows.
    qx::test::PumpUntil([] { return false; }, 1200);
    EXPECT_TRUE(f.calls.empty());
    f.window.show();
    ASSERT_TRUE(PumpUntil([&] { return !f.calls.empty(); }, 20000));
    EXPECT_TRUE(f.windowVisibleAtCall);
    // "Quellix" and the launcher name come from TUpdateCheck, not from s.app, and the user field
    // is empty.
    EXPECT_EQ(f.calls[0], "Quellix|1.0.0.0|QX_Launcher.exe||Quellix Recorder|Quellix Recorder Running|Quellix Recorder.exe|");
    EXPECT_FALSE(f.check->tCheckOnStartup->isActive());
    EXPECT_GT(f.last, before);
    // The stored date is the time of the check, which is the fake now.
    EXPECT_NEAR(f.last, NowDateTime(), 1e-9);
    EXPECT_TRUE(f.window.isVisible());  // declined: the window stays
  }
}

TEST(PlayerUpdateCheck, AcceptingClosesThenStartsTheLauncherAtDestruction) {
  Fixture f;
  f.window.show();
  f.answer = true;
  std::vector<std::string> started;
  bool visibleAtStart = true;
  f.check->StartLauncher = [&](const qx::update::LauncherParams& p) {
    started.push_back(p.LauncherFile + "|" + p.UpdateFolder);
    visibleAtStart = f.window.isVisible();
    return true;
  };
  const double last = f.last;
  // The manual path runs the wizard at once, without the startup timer.
  f.check->CheckForUpdate();
  EXPECT_FALSE(f.window.isVisible());
  EXPECT_TRUE(f.check->fRunLauncher);
  EXPECT_TRUE(started.empty());  // not before the window is gone
  EXPECT_EQ(f.last, last);       // a manual check leaves the date alone
  // The launcher starts here because the accept set fRunLauncher.
  f.check->FormDestroy();
  EXPECT_EQ(started, std::vector<std::string>{"QX_Launcher.exe|/tmp/pkg/~ZoQuellix"});
  EXPECT_FALSE(visibleAtStart);
}

TEST(PlayerUpdateCheck, VersionEndsInZero) {
  // The last of four parts becomes 0, and a single part becomes "0".
  EXPECT_EQ(qx::update::UpdateVersionOf("2.1.0.61"), "2.1.0.0");
  EXPECT_EQ(qx::update::UpdateVersionOf("7"), "0");
}

TEST(PlayerUpdateCheck, TheWindowChecksAtFirstStartAndNotAgainWithinTheWeek) {
  unsetenv("QX_NO_UPDATE_CHECK");
  FakeWall wall;
  qx::timer::SetWallClock(&wall);
  int calls = 0;
  auto stub = [&calls](const std::string&, const std::string&, const std::string&, const std::string&,
                       const std::string&, qx::update::LauncherParams*, const qx::update::AppIdList*, bool*) {
    ++calls;
    return false;
  };
  {
    // On a first start no date is stored yet, so the check is due.
    TMainForm form({"/usr/bin/quellix-player"});
    form.UpdateCheck->RunWizard = stub;
    form.show();
    ASSERT_TRUE(PumpUntil([&] { return calls == 1; }, 20000));
    EXPECT_NEAR(form.LastCheckedDate, NowDateTime(), 1e-9);
    form.close();  // stores the date with the other settings
  }
  // Six days later the next start schedules nothing.
  wall.now += 6 * Fixture::kDay;
  {
    TMainForm form({"/usr/bin/quellix-player"});
    form.UpdateCheck->RunWizard = stub;
    form.show();
    ASSERT_TRUE(PumpUntil([&] { return form.isVisible(); }));
    EXPECT_FALSE(form.UpdateCheck->tCheckOnStartup->isActive());
    form.close();
  }
  EXPECT_EQ(calls, 1);
  qx::timer::SetWallClock(nullptr);
  setenv("QX_NO_UPDATE_CHECK", "1", 1);
}

// Install ends the program before the wizard returns: the date of the check
// is stored all the same, and the next start does not check again.
TEST(PlayerUpdateCheck, InstallStoresTheDateOfTheCheck) {
  unsetenv("QX_NO_UPDATE_CHECK");
  FakeWall wall;
  qx::timer::SetWallClock(&wall);
  int calls = 0;
  auto install = [&calls](const std::string&, const std::string&, const std::string&, const std::string&,
                          const std::string&, qx::update::LauncherParams* p, const qx::update::AppIdList*, bool*) {
    ++calls;
    *p = {"QX_Launcher.exe", "/tmp/pkg/~ZoQuellix"};
    return true;
  };
  bool launched = false;
  {
    TMainForm form({"/usr/bin/quellix-player"});
    form.UpdateCheck->RunWizard = install;
    form.UpdateCheck->StartLauncher = [&launched](const qx::update::LauncherParams&) { return launched = true; };
    form.show();
    // An accept closes the form, so the wait needs both the call and a hidden form. Leaving the
    // block destroys the form, which starts the launcher.
    ASSERT_TRUE(PumpUntil([&] { return calls == 1 && !form.isVisible(); }, 20000));
  }
  EXPECT_TRUE(launched);
  wall.now += Fixture::kDay;
  {
    TMainForm form({"/usr/bin/quellix-player"});
    form.UpdateCheck->RunWizard = install;
    form.show();
    ASSERT_TRUE(PumpUntil([&] { return form.isVisible(); }));
    // The first start's date is one day back; dates count in days, since kDay equals 1.0 here.
    EXPECT_NEAR(form.LastCheckedDate, NowDateTime() - 1.0, 1e-6);
    EXPECT_FALSE(form.UpdateCheck->tCheckOnStartup->isActive());
    // This is cleared before closing so this form cannot start a launcher at destruction.
    form.UpdateCheck->fRunLauncher = false;
    form.close();
  }
  EXPECT_EQ(calls, 1);
  qx::timer::SetWallClock(nullptr);
  setenv("QX_NO_UPDATE_CHECK", "1", 1);
}

// The weekly check falls due while a movie is being opened: the wizard
// waits until the open has finished, and the open is never held up by it.
TEST(PlayerUpdateCheck, WaitsForAnOpenInProgress) {
  // QX_NO_UPDATE_CHECK stays as it is here, and the timer is started by hand instead.
  TMainForm form({"/usr/bin/quellix-player"});
  int calls = 0;
  bool progressAtCall = true;
  form.UpdateCheck->RunWizard = [&](const std::string&, const std::string&, const std::string&, const std::string&,
                                    const std::string&, qx::update::LauncherParams*, const qx::update::AppIdList*,
                                    bool*) {
    ++calls;
    progressAtCall = form.ProgressVisible();
    return false;
  };
  form.show();
  ASSERT_TRUE(PumpUntil([&] { return form.isVisible(); }));
  form.ProgressShow("Loading Movie...", false);  // an open under way
  ASSERT_TRUE(form.ProgressVisible());
  form.UpdateCheck->tCheckOnStartup->start();  // the check is due
  PumpUntil([] { return false; }, 1500);      // three ticks of its timer
  EXPECT_EQ(calls, 0);
  // The timer stays armed, so the check retries on later ticks instead of being dropped.
  EXPECT_TRUE(form.UpdateCheck->tCheckOnStartup->isActive());
  EXPECT_FALSE(form.ProgressClose());  // nobody pressed Cancel
  // Once the progress window is gone, a later tick runs the wizard.
  ASSERT_TRUE(PumpUntil([&] { return calls == 1; }, 20000));
  EXPECT_FALSE(progressAtCall);
  form.close();
}
