// The options dialog, the profiler hand-over and the Run wizard, headless.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QAction>
#include <QCheckBox>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <filesystem>

#include "journixserver/clients.h"
#include "journixserver/profiler.h"
#include "journixserver/settings.h"
#include "journixserver/ui/optionsdlg.h"
#include "journixserver/ui/runwizard.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "tests/journixserver/server_fixture.h"
#include "tests/support/message_capture.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/test_env.h"

using namespace jxtest;
using qx::test::PumpFor;
using qx::test::PumpUntil;
using jx::ui::TOptionsDlg;
namespace fs = std::filesystem;

namespace {

// Each test starts from a store with timesync off, loaded into jx::Settings() by
// InitCoreRegistryKeys; `boxes` collects the message boxes the dialog would show, so a refused
// OnOk can be checked by its text and caption.
class Options : public ::testing::Test {
 protected:
  void SetUp() override {
    // Written before InitCoreRegistryKeys so that the settings it loads have timesync off.
    SetUserDword("Enable Timesync", 0);
    jx::InitCoreRegistryKeys(nullptr);
  }
  qx::test::MessageCapture boxes;
};

// Each row fills a fresh dialog and expects OnOk to fail with the given box, or to succeed when
// `box` is empty; 0, -3 and "x" are all refused as a space, while a days value of 0 is refused
// only with its box checked.
TEST_F(Options, NumbersAreChecked) {
  struct Case {
    const char* space;
    bool olderOn;
    const char* days;
    std::string box, caption;
  } cases[] = {
      {"0", false, "7", "Enter integer positive number", "Space for logging"},
      {"-3", false, "7", "Enter integer positive number", "Space for logging"},
      {"x", false, "7", "Enter integer positive number", "Space for logging"},
      {"12", true, "0", "Enter integer positive number", "Delete log files older than"},
      {"12", false, "30", "", ""},
      {"12", true, "30", "", ""},
  };
  for (const auto& c : cases) {
    TOptionsDlg d(false, nullptr);
    d.space->setText(c.space);
    d.deleteOlder->setChecked(c.olderOn);
    d.olderThanDays->setText(c.days);
    // Taking the count first lets each failing row prove it added exactly one box.
    const size_t before = boxes.Count();
    EXPECT_EQ(d.OnOk(), c.box.empty()) << c.space << " " << c.days;
    if (!c.box.empty()) {
      ASSERT_EQ(boxes.Count(), before + 1);
      EXPECT_EQ(boxes.Texts().back(), c.box);
      EXPECT_EQ(boxes.Boxes().back().caption, c.caption);
    } else {
      // Unchecked, the typed 30 is not what is stored (7 is); checked, it is.
      EXPECT_EQ(jx::Settings().spaceForLoggingMB.load(), 12u);
      EXPECT_EQ(jx::Settings().deleteOlderThanDays.load(), c.olderOn ? 30u : 7u);
    }
  }
  // The accepted value reaches the registry as well as the in-memory settings.
  uint32_t stored = 0;
  qx::reg::Key k;
  qx::reg::Key::Open(qx::reg::Hive::CurrentUser, jx::kServerKey, k);
  EXPECT_EQ(k.GetDword("Space for logging (MB)", stored), qx::reg::Status::Ok);
  EXPECT_EQ(stored, 12u);
}

// A path below a regular file can never be made into a directory, so OnOk refuses it and names the
// path in the box.
TEST_F(Options, DirectoryThatCannotBeMadeIsRefused) {
  const std::string file = qx::test::TestPath("plain");
  qx::test::WriteFile(file, "x");
  TOptionsDlg d(false, nullptr);
  d.storeDirectory->setChecked(true);
  d.directory->setText(QString::fromStdString(file + "/sub"));
  EXPECT_FALSE(d.OnOk());
  EXPECT_EQ(boxes.Texts().back(), "Unable to create directory\n" + file + "/sub");
  EXPECT_EQ(boxes.Boxes().back().caption, "Directory");
  // A path that can be made is accepted, stored with a trailing slash, becomes the root of the
  // session folder and is created on disk.
  d.directory->setText(QString::fromStdString(qx::test::TestPath("logs")));
  EXPECT_TRUE(d.OnOk());
  EXPECT_EQ(jx::Settings().directory, qx::test::TestPath("logs") + "/");
  EXPECT_EQ(jx::GetSessionDir().rfind(qx::test::TestPath("logs") + "/", 0), 0u) << jx::GetSessionDir();
  EXPECT_TRUE(fs::is_directory(qx::test::TestPath("logs")));
}

// testHotKey is swapped for a recorder that always fails, so every call shows up in `tested` and a
// changed key makes OnOk fail.
TEST_F(Options, HotKeyIsTestedOnlyWhenChanged) {
  std::vector<uint32_t> tested;
  TOptionsDlg d(false, nullptr);
  d.testHotKey = [&](uint32_t hk) {
    tested.push_back(hk);
    return false;
  };
  EXPECT_EQ(jx::ui::HotKeyFromText(d.hotKey->keySequence().toString(QKeySequence::PortableText)), 0x553u);
  // The key is unchanged from what the dialog loaded, so the failing test is never called.
  EXPECT_TRUE(d.OnOk());  // the same key: no test
  EXPECT_TRUE(tested.empty());
  // Changing the key calls the test once, with the code that "Ctrl+Alt+K" maps to.
  d.hotKey->setKeySequence(QKeySequence("Ctrl+Alt+K"));
  EXPECT_FALSE(d.OnOk());
  EXPECT_EQ(tested, (std::vector<uint32_t>{0x64B}));
  EXPECT_EQ(boxes.Texts().back(), "Unable to register hot key");
  EXPECT_EQ(boxes.Boxes().back().caption, "New session hot key");
  // HotKeyText and HotKeyFromText round-trip the loaded code.
  EXPECT_EQ(jx::ui::HotKeyFromText(jx::ui::HotKeyText(0x553)), 0x553u);
}

// Of "System", "System.Xml", "System", "" and "Microsoft" only "System" and "Microsoft" survive,
// in first-seen order; logSelected stores netProfileAll as 0.
TEST_F(Options, NamespaceListsAreNormalised) {
  TOptionsDlg d(true, nullptr);
  ASSERT_NE(d.notProfileList, nullptr);
  d.notProfileList->clear();
  for (const char* s : {"System", "System.Xml", "System", "", "Microsoft"}) d.notProfileList->addItem(s);
  d.logSelected->setChecked(true);
  EXPECT_TRUE(d.OnOk());
  EXPECT_EQ(jx::Settings().netNotProfile, (std::vector<std::string>{"System", "Microsoft"}));
  EXPECT_EQ(jx::Settings().netProfileAll, 0u);
  TOptionsDlg e(true, nullptr);
  // OnDefault acts on the current page, so the .NET page is chosen first; it then turns "log all"
  // back on, refills two default entries and disables the list of namespaces to profile.
  e.tabs->setCurrentIndex(e.tabs->count() - 2);  // .NET Profiling
  e.OnDefault();
  EXPECT_TRUE(e.logAll->isChecked());
  EXPECT_EQ(e.notProfileList->count(), 2);
  EXPECT_FALSE(e.profileList->isEnabled());
}

// The Default button of each page puts back what a fresh start reads from
// an empty store, but for "Zip log session files", which it clears.
TEST_F(Options, DefaultButtonGivesTheStartingValues) {
  // Every value is put into the store before loading, so the test shows that Default overrides
  // what was read.
  for (const auto& [name, v] : std::vector<std::pair<const char*, uint32_t>>{
           {"New session hot key", 0x64B}, {"Store log files at", 3}, {"Sub folder for each program", 0},
           {"Space for logging (MB)", 12}, {"When exceeded", 2}, {"Display warning message", 1},
           {"Enable Delete Log Files Older Than", 1}, {"Delete Log Files Older Than", 30},
           {".NET profile all namespaces", 0}, {"Timesync Silent", 1}, {"Zip Log Session Files", 1}})
    SetUserDword(name, v);
  {
    qx::reg::Key k;
    ASSERT_EQ(qx::reg::Key::Open(qx::reg::Hive::CurrentUser, jx::kServerKey, k), qx::reg::Status::Ok);
    ASSERT_EQ(k.SetString("Text editor", "gedit"), qx::reg::Status::Ok);
    ASSERT_EQ(k.SetMultiString(".NET namespaces to not profile", {"Mine"}), qx::reg::Status::Ok);
  }
  // The check on spaceForLoggingMB confirms the seeded store was read; `fresh` is a
  // default-constructed ServerSettings used as the reference.
  jx::InitCoreRegistryKeys(nullptr);
  ASSERT_EQ(jx::Settings().spaceForLoggingMB.load(), 12u);
  const jx::ServerSettings fresh;

  TOptionsDlg d(true, nullptr);
  d.testHotKey = [](uint32_t) { return true; };
  // Tabs are found by text rather than index; the assert catches a renamed tab, which the loop
  // would otherwise pass over and leave the previous page current.
  for (const char* page : {"General", "Settings", ".NET Profiling"}) {
    for (int i = 0; i < d.tabs->count(); ++i)
      if (d.tabs->tabText(i) == page) d.tabs->setCurrentIndex(i);
    ASSERT_EQ(d.tabs->tabText(d.tabs->currentIndex()), page);
    d.OnDefault();
  }
  // The days field is kept only while its box is checked; it shows the default.
  EXPECT_FALSE(d.olderThanDays->isEnabled());
  EXPECT_EQ(d.olderThanDays->text().toStdString(), std::to_string(fresh.deleteOlderThanDays.load()));
  ASSERT_TRUE(d.OnOk());

  const jx::ServerSettings& s = jx::Settings();
  EXPECT_EQ(s.newSessionHotKey, fresh.newSessionHotKey);
  EXPECT_EQ(s.textEditor, fresh.textEditor);
  EXPECT_EQ(s.storeLogFilesAt, fresh.storeLogFilesAt);
  // The root directory is compared with DefaultRootDirectory rather than with `fresh`.
  EXPECT_EQ(s.rootDirectory, jx::DefaultRootDirectory());
  EXPECT_EQ(s.subFolderForEachProgram, fresh.subFolderForEachProgram);
  EXPECT_EQ(s.spaceForLoggingMB.load(), fresh.spaceForLoggingMB.load());
  EXPECT_EQ(s.whenExceeded.load(), fresh.whenExceeded.load());
  EXPECT_EQ(s.displayWarningMessage.load(), fresh.displayWarningMessage.load());
  EXPECT_EQ(s.enableDeleteOlderThan.load(), fresh.enableDeleteOlderThan.load());
  EXPECT_EQ(s.deleteOlderThanDays.load(), fresh.deleteOlderThanDays.load());
  EXPECT_EQ(s.timesyncSilent, fresh.timesyncSilent);
  EXPECT_EQ(s.netProfileAll, fresh.netProfileAll);
  EXPECT_EQ(s.netNotProfile, fresh.netNotProfile);
  // Zipping is the one setting Default clears instead of restoring.
  EXPECT_EQ(s.zipLogSessionFiles, 0u);
}

// ClientSessionFolders drops names holding a slash, "." and "..", strips ".exe" and places each
// folder under the session directory.
TEST_F(Options, DeleteClientStaysInsideTheSessionRoot) {
  using namespace qx::reg;
  EXPECT_EQ(jx::ClientSessionFolders({"../x", "a/b", "..", ".", "Editor.exe", "Tool"}),
            (std::vector<std::string>{jx::GetSessionDir() + "Editor", jx::GetSessionDir() + "Tool"}));
  Key clients, k;
  ASSERT_EQ(Key::Open(Hive::LocalMachine, jx::kClientsKey, clients, true), Status::Ok);
  // Editor.exe names "Proj" as its project, so the tree shows it as Proj's only child; Other.exe
  // and its folder must survive the delete.
  clients.OpenSubKey("Proj", k, true);
  clients.OpenSubKey("Editor.exe", k, true);
  k.SetString("Project Name", "Proj");
  clients.OpenSubKey("regsvr32.exe", k, true);
  clients.OpenSubKey("Other.exe", k, true);
  const std::string root = jx::GetSessionDir();
  fs::create_directories(root + "Editor");
  qx::test::WriteFile(root + "Editor/Session.txt", std::string(100, 's'));
  const std::string outside = qx::test::TestPath("outside.txt");
  qx::test::WriteFile(outside, "keep");
  // The link points outside the session root; deleting must remove the link's folder contents
  // without touching its target.
  fs::create_symlink(outside, root + "Editor/link.txt");
  fs::create_directories(root + "Other");
  qx::test::WriteFile(root + "Other/Session.txt", "other");

  TOptionsDlg d(false, nullptr);
  QTreeWidgetItem* proj = d.clientTree->findItems("Proj", Qt::MatchExactly)[0];
  ASSERT_EQ(proj->childCount(), 1);
  EXPECT_EQ(proj->child(0)->text(0), "Editor.exe");
  // Delete is disabled for regsvr32.exe and enabled for the project.
  d.clientTree->setCurrentItem(d.clientTree->findItems("regsvr32.exe", Qt::MatchExactly)[0]);
  EXPECT_FALSE(d.deleteClient->isEnabled());
  d.clientTree->setCurrentItem(proj);
  EXPECT_TRUE(d.deleteClient->isEnabled());
  // The Yes answer is queued before the call, which asks its question through a box.
  boxes.Answer(qx::ui::Answer::Yes);
  d.OnDeleteClient();
  // Only Session.txt's 100 bytes are counted, not the linked file.
  ASSERT_EQ(boxes.Texts(), (std::vector<std::string>{
                               "The client <Proj> has 100.00 bytes of session files on your PC.\r\n\nDo you want to delete them?"}));
  EXPECT_EQ(boxes.Boxes()[0].defaultButton, 1);
  // Deleting the project removes its key and its member's key, and the member's session file; the
  // link itself and the target stay.
  EXPECT_FALSE(Key::Exists(Hive::LocalMachine, std::string(jx::kClientsKey) + "\\Proj"));
  EXPECT_FALSE(Key::Exists(Hive::LocalMachine, std::string(jx::kClientsKey) + "\\Editor.exe"));
  EXPECT_TRUE(Key::Exists(Hive::LocalMachine, std::string(jx::kClientsKey) + "\\Other.exe"));
  EXPECT_FALSE(fs::exists(root + "Editor/Session.txt"));
  EXPECT_EQ(qx::test::ReadFile(outside), "keep");
  EXPECT_TRUE(fs::is_symlink(root + "Editor/link.txt"));
  EXPECT_EQ(qx::test::ReadFile(root + "Other/Session.txt"), "other");
  EXPECT_EQ(d.clientTree->findItems("Proj", Qt::MatchExactly).size(), 0);
}

// Without an "Enable Logging" value the box shows checked; the version line is built from the two
// version values.
TEST_F(Options, ClientBoxesEditTheTopLevelRecord) {
  using namespace qx::reg;
  Key clients, k;
  ASSERT_EQ(Key::Open(Hive::LocalMachine, jx::kClientsKey, clients, true), Status::Ok);
  clients.OpenSubKey("Editor.exe", k, true);
  k.SetDword("Journix Version", 4);
  k.SetDword("Journix Version Minor", 2);
  TOptionsDlg d(false, nullptr);
  d.clientTree->setCurrentItem(d.clientTree->findItems("Editor.exe", Qt::MatchExactly)[0]);
  EXPECT_EQ(d.clientVersion->text(), "Journix Ver. 4.2");
  EXPECT_TRUE(d.enableLogging->isChecked());
  // reportPerModule is enabled only while perModule is checked, and unchecking perModule also
  // unchecks it, so both are stored as 0.
  EXPECT_FALSE(d.reportPerModule->isEnabled());
  d.perModule->setChecked(true);
  EXPECT_TRUE(d.reportPerModule->isEnabled());
  d.reportPerModule->setChecked(true);
  d.perModule->setChecked(false);
  EXPECT_FALSE(d.reportPerModule->isChecked());
  d.enableLogging->setChecked(false);
  EXPECT_TRUE(d.OnOk());
  uint32_t v = 1;
  clients.OpenSubKey("Editor.exe", k);
  EXPECT_EQ(k.GetDword("Enable Logging", v), Status::Ok);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(k.GetDword("Send Report Per Module", v), Status::Ok);
  EXPECT_EQ(v, 0u);
}

// The fake library appends 'r' to FAKE_PROFILER_LOG on each registration, so one mark after two
// calls shows the second call did not register again.
TEST(Profiler, RegisteredOnceAndGivenToChildrenOnly) {
  qx::test::MessageCapture boxes;
  const std::string log = qx::test::TestPath("profiler.log");
  setenv("FAKE_PROFILER_LOG", log.c_str(), 1);
  EXPECT_TRUE(jx::ChildEnvironment().empty());
  ASSERT_TRUE(jx::RegisterDotNetProfiler());
  ASSERT_TRUE(jx::RegisterDotNetProfiler());
  EXPECT_EQ(qx::test::ReadFile(log), "r");
  // Profiling variables are added to children only, never to this process.
  EXPECT_EQ(getenv("COR_ENABLE_PROFILING"), nullptr);  // our own environment stays as it was
  const pid_t child = jx::StartChildProgram({"/bin/sleep", "30"});
  ASSERT_GT(child, 0);
  std::string env;
  // Polled, because /proc/<pid>/environ shows the new environment only once the child has started
  // the program.
  ASSERT_TRUE(PumpUntil([&] {
    env = qx::test::ReadFile("/proc/" + std::to_string(child) + "/environ");
    return env.find("COR_ENABLE_PROFILING=1") != std::string::npos;
  }));
  // The trailing NUL, which ends each entry in environ, makes this match the whole value rather
  // than a prefix.
  EXPECT_NE(env.find(std::string("COR_PROFILER=") + jx::kProfilerClassId + '\0'), std::string::npos);
  kill(child, SIGTERM);
  (void)qx::process::Wait(child, 10000);  // reaps it; the test is over

  // Running a program that does not exist fails with a box under the .NET page's caption.
  TOptionsDlg d(true, nullptr);
  d.dotNetApp->setText(QString::fromStdString(qx::test::TestPath("missing-program")));
  d.OnRunDotNet();
  EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"Unable to run selected application"}));
  EXPECT_EQ(boxes.Boxes()[0].caption, "Profiling .NET Application");
  unsetenv("FAKE_PROFILER_LOG");
}

// Only .desktop files become entries, readme.txt and noext are skipped, and an empty folder still
// gets an empty submenu; XDG_DATA_DIRS points at a missing folder so no other applications join
// the menu.
TEST(RunWizard, StartMenuFoldersAndEntries) {
  qx::test::MessageCapture boxes;
  const std::string apps = qx::test::TestPath("home/.local/share/applications");
  fs::create_directories(apps + "/Accessories");
  qx::test::WriteFile(apps + "/Accessories/notepad.desktop", "[Desktop Entry]\nType=Application\nName=Notepad\nExec=np\n");
  qx::test::WriteFile(apps + "/Accessories/readme.txt", "no");
  qx::test::WriteFile(apps + "/noext", "no");
  fs::create_directories(apps + "/Empty");
  setenv("XDG_DATA_DIRS", qx::test::TestPath("none").c_str(), 1);
  jx::ui::TRunWizardDlg w;
  EXPECT_EQ(w.windowTitle(), "Run Application Wizard");
  // Cancel starts disabled.
  EXPECT_FALSE(w.cancel->isEnabled());
  QMenu* m = w.BuildProgramsMenu();
  ASSERT_EQ(m->actions().size(), 2);
  EXPECT_EQ(m->actions()[0]->text(), "Accessories");
  QMenu* sub = m->actions()[0]->menu();
  ASSERT_NE(sub, nullptr);
  ASSERT_EQ(sub->actions().size(), 1);
  // The entry is labelled from the file's Name= line.
  EXPECT_EQ(sub->actions()[0]->text(), "Notepad");
  EXPECT_EQ(m->actions()[1]->text(), "Empty");
  EXPECT_TRUE(m->actions()[1]->menu()->actions().isEmpty());
  sub->actions()[0]->trigger();
  EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"Programs 310 clicked"}));
  EXPECT_EQ(boxes.Boxes()[0].caption, "Menu");
  unsetenv("XDG_DATA_DIRS");
}

}  // namespace
