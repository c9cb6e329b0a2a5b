// The problem-report wizard, headless: the page flow answered through the
// dialog handler, the session files of the time intervals on a fixed wall
// clock, the report zip and its message description checked by unzip,
// xmllint and Python, and the upload against a local receiver with the
// mail fallback.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <filesystem>
#include <mutex>

#include "journixserver/internal_log.h"
#include "journixserver/report_model.h"
#include "journixserver/report_send.h"
#include "journixserver/server_channel.h"
#include "journixserver/settings.h"
#include "journixserver/ui/reportwizard.h"
#include "platform/common/paths.h"
#include "platform/registry/registry.h"
#include "platform/sysinfo/sysinfo.h"
#include "platform/timer/wallclock.h"
#include "tests/journixserver/server_fixture.h"
#include "tests/support/mail_program.h"
#include "tests/support/message_capture.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/test_env.h"
#include "tests/support/upload/upload_receiver.h"

using namespace jxtest;
using qx::test::PumpFor;
using qx::test::PumpUntil;
using namespace jx::ui;
namespace fs = std::filesystem;

namespace {

class FixedWall : public qx::timer::WallClock {
 public:
  int64_t NowUtcNs() override { return ns; }
  bool SetUtcNs(int64_t) override { return false; }
  int64_t ns = 0;
};

// Local 13.12.2026 10:00:00 as the wall clock's UTC nanoseconds.
int64_t LocalNs(int year, int month, int day, int hour, int minute) {
  tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&t)) * 1'000'000'000;
}

std::string StartText(int64_t ft) {
  const MicroTime t = FromFileTime(ft);
  char s[64];
  std::snprintf(s, sizeof s, "%02d.%02d.%04d %02d:%02d:%02d.%06d", t.time.day, t.time.month, t.time.year, t.time.hour,
                t.time.minute, t.time.second, t.time.milliseconds * 1000 + static_cast<int>(t.micro));
  return s;
}

constexpr int64_t kMinuteFt = 600'000'000;

std::string Output(const std::string& cmd) {
  std::string out;
  qx::test::RunCapture(cmd, &out);
  return out;
}

// Records what the sending thread writes.
class RecordingPage : public jx::SendPage {
 public:
  void SetSendStatus(int row, int state, const std::string& text) override {
    std::lock_guard<std::mutex> l(mu);
    if (row < 1 || row > 5) return;
    states[row - 1] = state;
    if (text != jx::kKeepText) texts[row - 1] = text;
  }
  void EnableButtons(int next, int, int) override {
    std::lock_guard<std::mutex> l(mu);
    if (next >= 0) nextEnabled = next != 0;
  }
  void ShowSeparator() override {}
  std::string Row(int r) {
    std::lock_guard<std::mutex> l(mu);
    return std::to_string(states[r - 1]) + " " + texts[r - 1];
  }
  std::mutex mu;
  int states[5] = {-1, -1, -1, -1, -1};
  std::string texts[5];
  bool nextEnabled = false;
};

class ReportWizardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUserDword("Enable Timesync", 0);
    jx::InitCoreRegistryKeys(nullptr);
    root = jx::GetSessionDir();
    wall.ns = LocalNs(2026, 12, 13, 10, 0);
    qx::timer::SetWallClock(&wall);
    now = jx::LocalFileTimeNow();
    qx::ui::SetDialogHandler([this](const std::string& name, void* dlg) -> std::optional<int> {
      auto* p = static_cast<TWizardPage*>(dlg);
      if (name == "ReportPage153" && onSelect) return onSelect(static_cast<TLogSelectionPage*>(p));
      pages.push_back(name.substr(std::string("ReportPage").size()));
      if (auto* p151 = dynamic_cast<TLogFilesPage*>(p)) {
        EXPECT_TRUE(PumpUntil([&] { return !p151->CaptionsRunning(); }));
        QCoreApplication::sendPostedEvents(p151, QEvent::MetaCall);  // what the thread left for the page
      }
      if (step >= script.size()) return kCancel;
      const int id = script[step++](p);
      if (id) p->Click(id);
      return p->Result() ? p->Result() : kCancel;
    });
  }
  void TearDown() override {
    qx::ui::SetDialogHandler({});
    qx::timer::SetWallClock(nullptr);
    jx::Wizard().settings = {};
  }
  // A client key; with a folder, the program's bug-report configuration there.
  std::string Client(const std::string& name, bool config = true, uint32_t logging = 1, const std::string& project = "",
                     const std::string& urls = "") {
    const std::string folder = qx::test::TestPath("apps/" + name);
    fs::create_directories(folder);
    qx::reg::Key k;
    qx::reg::Key::Open(qx::reg::Hive::LocalMachine, std::string(jx::kClientsKey) + "\\" + name, k, true);
    k.SetString("Application Path", folder);
    k.SetDword("Enable Logging", logging);
    if (!project.empty()) k.SetString("Project Name", project);
    fs::remove(folder + "/BugReportInfo.xml");
    if (config)
      qx::test::WriteFile(folder + "/BugReportInfo.xml",
                          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<BugReportInfo><EMailAddress>help@example.com"
                          "</EMailAddress><Subject>Tool problem</Subject><Body>Describe it here</Body>" +
                              urls + "</BugReportInfo>\n");
    return folder;
  }
  std::string Session(const std::string& program, const std::string& file, int64_t start, size_t bytes = 100) {
    fs::create_directories(root + program);
    const std::string p = root + program + "/" + file;
    std::string s = "<logsession ver=\"1.0.0.0\">\r\n<size msgs=\"0000000001\" errs=\"0000000000\" />\r\n<header app=\"" +
                    program + "\" dir=\"" + qx::test::TestPath("apps/" + program) + "\" id=\"0x00000001\" start=\"" +
                    StartText(start) + "\" desc=\"\" tname=\"\" mname=\"\" pname=\"\" />\r\n";
    const std::string end = "</logsession>\r\n";
    // Padded to exactly `bytes`.
    if (s.size() + end.size() + 2 < bytes) s += std::string(bytes - s.size() - end.size() - 2, 'x') + "\r\n";
    qx::test::WriteFile(p, s + end);
    return p;
  }
  using Step = std::function<int(TWizardPage*)>;
  static Step Press(int id) {
    return [id](TWizardPage*) { return id; };
  }
  // Through the pages to the outcome page with this description; `last`
  // answers the outcome page.
  static std::vector<Step> ToOutcome(const std::string& description, Step last) {
    return {Press(kNext), Press(kNext), Press(kNext),
            [description](TWizardPage* p) {
              static_cast<TDescriptionPage*>(p)->address->setText("me@example.com");
              static_cast<TDescriptionPage*>(p)->description->setPlainText(QString::fromStdString(description));
              return kNext;
            },
            [](TWizardPage* p) {
              EXPECT_TRUE(PumpUntil([&] { return p->Button(kNext)->isEnabled(); }, 60000));
              return kNext;
            },
            std::move(last)};
  }
  FixedWall wall;
  int64_t now = 0;
  std::string root;
  std::vector<Step> script;
  size_t step = 0;
  std::vector<std::string> pages;
  std::function<int(TLogSelectionPage*)> onSelect;
  qx::test::MessageCapture boxes;
};

// ------------------------------------------------------------------ flow

TEST_F(ReportWizardTest, PageFlow) {
  struct Case {
    const char* name;
    bool sessions, logging, config;
    std::vector<int> presses;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"logging on with sessions skips 152", true, true, true, {kNext, kNext, kCancel}, "150 151 154"},
      {"no sessions: 152 then 154", false, true, true, {kNext, kNext, kCancel}, "150 152 154"},
      {"logging off with sessions: 152 then 151", true, false, true, {kNext, kNext, kNext, kCancel}, "150 152 151 154"},
      {"back from 151 to 150, from 154 to 151", true, true, true, {kNext, kBack, kNext, kNext, kBack, kCancel},
       "150 151 150 151 154 151"},
      {"back from 152 to 150", false, false, true, {kNext, kBack, kCancel}, "150 152 150"},
      {"no configuration: 171, back to 150", true, true, false, {kNext, kBack, kNext, kFinish}, "150 171 150 171"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qx::reg::Key::DeleteTree(qx::reg::Hive::LocalMachine, jx::kClientsKey);
    fs::remove_all(root);
    Client("Tool", c.config, c.logging ? 1 : 0);
    if (c.sessions) Session("Tool", "Session.txt", now - 5 * kMinuteFt);
    script.clear();
    for (int id : c.presses) script.push_back(Press(id));
    step = 0;
    pages.clear();
    ReportWizard(nullptr, "", "");
    std::string seen;
    for (const auto& p : pages) seen += (seen.empty() ? "" : " ") + p;
    EXPECT_EQ(seen, c.expected);
  }
}

TEST_F(ReportWizardTest, FirstPageTextsAndProgramChoice) {
  Client("Alpha");
  Client("Beta");
  Client("regsvr32.exe");
  jx::Settings().defaultApplication = "beta";
  bool nextEnabled = true;
  QStringList items;
  script = {[&](TWizardPage* p) {
              auto* list = p->Control<QComboBox>(1071);
              for (int i = 0; i < list->count(); ++i) items << list->itemText(i);
              EXPECT_EQ(list->currentText(), "Beta");
              EXPECT_EQ(p->Text(1089), "Report a Problem in:");
              EXPECT_EQ(p->Text(1098), "Problem Reporting Wizard");
              list->setCurrentIndex(0);
              return kNext;
            },
            Press(kCancel)};
  ReportWizard(nullptr, "", "");
  EXPECT_EQ(items, (QStringList{"Alpha", "Beta"}));
  EXPECT_EQ(jx::Settings().defaultApplication, "Alpha");

  // A named program: its texts, the list hidden; a name without a key keeps the preselection.
  script = {[&](TWizardPage* p) {
    EXPECT_EQ(p->Text(1089), "Report a Problem in Gamma");
    EXPECT_EQ(p->Text(1098), "Gamma Problem Reporting Wizard");
    EXPECT_EQ(p->Text(1114), "This wizard will help you submit a problem report to the Gamma support team.");
    EXPECT_TRUE(p->Control<QComboBox>(1071)->isHidden());
    EXPECT_EQ(p->Control<QComboBox>(1071)->currentText(), "Alpha");
    return kCancel;
  }};
  step = 0;
  ReportWizard(nullptr, "Gamma.bin", "");

  // No client at all: Next stays disabled and does nothing.
  qx::reg::Key::DeleteTree(qx::reg::Hive::LocalMachine, jx::kClientsKey);
  script = {[&](TWizardPage* p) {
    nextEnabled = p->Button(kNext)->isEnabled();
    return kNext;
  }};
  step = 0;
  pages.clear();
  ReportWizard(nullptr, "", "");
  EXPECT_FALSE(nextEnabled);
  EXPECT_EQ(pages, (std::vector<std::string>{"150"}));
}

// ------------------------------------------------------------------ intervals

TEST_F(ReportWizardTest, IntervalsOnTheWallClock) {
  struct Case {
    const char* name;
    int64_t start;
    bool hour, today, twoDays, week;
  };
  // Now is 10:00 on the 13th: 23 hours ago is the 12th.
  const std::vector<Case> cases = {
      {"exactly now", now, false, true, true, true},
      {"10 minutes ago", now - 10 * kMinuteFt, true, true, true, true},
      {"a minute in the future", now + kMinuteFt, false, true, true, true},
      {"23 h ago, previous day", now - 23 * 60 * kMinuteFt, false, false, true, true},
      {"6 days ago", now - 6 * jx::kDayFt, false, false, false, true},
      {"7 days ago", now - 7 * jx::kDayFt, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(jx::TimeBelongToInterval(c.start, jx::kLastHourFt), c.hour);
    EXPECT_EQ(jx::TimeBelongToInterval(c.start, jx::kTodayFt), c.today);
    EXPECT_EQ(jx::TimeBelongToInterval(c.start, jx::kTodayAndYesterdayFt), c.twoDays);
    EXPECT_EQ(jx::TimeBelongToInterval(c.start, jx::kLastWeekFt), c.week);
  }
  EXPECT_EQ(jx::RecordingTimeText(now - 10 * kMinuteFt), "Today - 10 minutes ago");
  const std::string yesterday = jx::RecordingTimeText(now - 23 * 60 * kMinuteFt);
  EXPECT_EQ(yesterday.rfind("Yesterday - ", 0), 0u) << yesterday;
  EXPECT_NE(yesterday.find("11:00:00"), std::string::npos) << yesterday;
}

TEST_F(ReportWizardTest, LogFilePageCaptionsAndSelection) {
  Client("Tool");
  jx::Settings().zipLogSessionFiles = 0;  // sizes as they are, so the KB are known
  Session("Tool", "a.txt", now - 10 * kMinuteFt, 3072);
  Session("Tool", "b.txt", now - 23 * 60 * kMinuteFt, 5120);
  Session("Tool", "c.txt", now - 3 * jx::kDayFt, 2100);
  QStringList captions;
  QString counter;
  int checked = -1;
  std::vector<std::string> selectionRows;
  script = {Press(kNext), [&](TWizardPage* p) {
              auto* page = static_cast<TLogFilesPage*>(p);
              for (int i = 0; i < 5; ++i) {
                captions << page->choices[i]->text();
                if (page->choices[i]->isChecked()) checked = i;
              }
              EXPECT_FALSE(page->select->isEnabled());
              // By hand: only the oldest.
              page->choices[4]->click();
              EXPECT_TRUE(page->select->isEnabled());
              onSelect = [&](TLogSelectionPage* sel) {
                for (int r = 0; r < sel->rows->topLevelItemCount(); ++r)
                  selectionRows.push_back(sel->rows->topLevelItem(r)->text(1).toStdString() + " | " +
                                          sel->rows->topLevelItem(r)->text(2).toStdString());
                sel->rows->clearSelection();
                sel->rows->topLevelItem(2)->setSelected(true);
                sel->Click(kSelectOk);
                return sel->Result();
              };
              page->OnSelect();
              counter = page->counter->text();
              return kNext;
            },
            Press(kBack),  // 154 back to 151: the hand-made choice stands
            [&](TWizardPage* p) {
              auto* page = static_cast<TLogFilesPage*>(p);
              EXPECT_TRUE(page->choices[4]->isChecked());
              EXPECT_TRUE(page->select->isEnabled());
              std::string marks;
              for (const auto& l : jx::Wizard().logs) marks += l.marked ? '1' : '0';
              EXPECT_EQ(marks, "001");
              return kCancel;
            }};
  ReportWizard(nullptr, "", "");
  EXPECT_EQ(pages, (std::vector<std::string>{"150", "151", "154", "151"}));
  EXPECT_EQ(captions, (QStringList{"Recorded in last hour (1 file, 3Kb)", "Recorded today (1 file, 3Kb)",
                                   "Recorded today and yesterday (2 files, 8Kb)", "Recorded within last week (3 files, 10Kb)",
                                   "Other selection"}));
  EXPECT_EQ(checked, 0);  // the first interval with a file
  ASSERT_EQ(selectionRows.size(), 3u);
  EXPECT_EQ(selectionRows[0], "Today - 10 minutes ago | 3Kb");  // newest first
  EXPECT_EQ(selectionRows[1].rfind("Yesterday - ", 0), 0u);
  EXPECT_EQ(counter, "1 file, 2Kb selected");
  EXPECT_EQ(jx::Wizard().intervalChoice, 4);
}

TEST_F(ReportWizardTest, ZippedSizesLeaveNoTempZipAndNoFilesMeansTheLastHour) {
  Client("Tool");
  jx::Settings().zipLogSessionFiles = 1;
  QStringList captions;
  int checked = -1;
  script = {Press(kNext), [&](TWizardPage* p) {
              auto* page = static_cast<TLogFilesPage*>(p);
              for (int i = 0; i < 4; ++i) {
                captions << page->choices[i]->text();
                if (page->choices[i]->isChecked()) checked = i;
              }
              return kCancel;
            }};
  // Logging disabled so that 152 comes first, then 151 without a file at all.
  qx::reg::Key k;
  qx::reg::Key::Open(qx::reg::Hive::LocalMachine, std::string(jx::kClientsKey) + "\\Tool", k, true);
  k.SetDword("Enable Logging", 0);
  Session("Tool", "old.txt", now - 30 * jx::kDayFt, 200000);
  script.insert(script.begin() + 1, Press(kNext));
  ReportWizard(nullptr, "", "");
  EXPECT_EQ(captions, (QStringList{"Recorded in last hour (0 files, 0Kb)", "Recorded today (0 files, 0Kb)",
                                   "Recorded today and yesterday (0 files, 0Kb)",
                                   "Recorded within last week (0 files, 0Kb)"}));
  EXPECT_EQ(checked, 0);
  // A zip of a marked file is measured and removed.
  jx::BuildCustomerAppList();
  jx::InitClientLogsList();
  ASSERT_EQ(jx::Wizard().logs.size(), 1u);
  jx::Wizard().logs[0].marked = true;
  int count = 0;
  uint64_t size = 0;
  jx::CalculateZippedLogfilesSize(count, size);
  EXPECT_EQ(count, 1);
  // Within a few bytes of a real zip of the file.
  const std::string real = ZoCL::ZipFilesToTemp("real.zip", {jx::Wizard().logs[0].sessionPath});
  ASSERT_FALSE(real.empty());
  const auto realSize = static_cast<int64_t>(fs::file_size(real));
  fs::remove(real);
  EXPECT_NEAR(static_cast<int64_t>(size), realSize, 64) << realSize;
  EXPECT_LT(size, 200000u / 2);
  EXPECT_FALSE(fs::exists(qx::paths::Join(qx::paths::PrivateTempDir(), "Temp.zip")));
}

// ------------------------------------------------------------------ page 155

TEST_F(ReportWizardTest, CompletePageWarningsAndBody) {
  Client("Tool");
  Session("Tool", "Session.txt", now - 5 * kMinuteFt);
  jx::Wizard().settings.Body = "Describe it here";
  struct Case {
    const char* name;
    std::string address, title, description;
    bool includeLogs, attachPc;
    std::vector<std::string> lines;
  };
  const std::string addr = "\r\n\t- you didn't enter your e-mail address.", subj = "\r\n\t- you didn't enter message subject.",
                    dflt = "\r\n\t- you didn't enter a problem description. Problem description still contains a default text.",
                    empty = "\r\n\t- you didn't enter a problem description. Problem description is empty.",
                    logs = "\r\n\t- you didn't select any log files to send.",
                    pc = "\r\n\t- you didn't attach PC Information to the report.";
  const std::vector<Case> cases = {
      {"complete", "me@example.com", "Crash", "It crashed", true, true, {}},
      {"all blank", "", "", "", false, false, {addr, subj, empty, logs, pc}},
      {"default text, other case", "me@example.com", "Crash", "DESCRIBE it here", true, true, {dflt}},
      {"no subject", "me@example.com", "", "It crashed", true, true, {subj}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    jx::Settings().includeLogFiles = c.includeLogs;
    jx::Settings().dontAttachPcInfo = !c.attachPc;
    jx::BuildCustomerAppList();
    jx::InitClientLogsList();
    TDescriptionPage p;
    p.address->setText(QString::fromStdString(c.address));
    p.title->setText(QString::fromStdString(c.title));
    p.description->setPlainText(QString::fromStdString(c.description));
    std::string expected;
    if (!c.lines.empty()) {
      expected = "You pressed Next button in order to send problem report to Support Team.\r\n\r\nBut:\r\n";
      for (const auto& l : c.lines) expected += l;
      expected += "\r\n\r\nAre you still sure to send such empty report?";
    }
    EXPECT_EQ(p.WarningText(), expected);
  }
  // Next: No keeps the page, Yes goes on; an unchanged description sends the no-description text.
  jx::Settings().includeLogFiles = 1;
  jx::Settings().dontAttachPcInfo = 0;
  {
    TDescriptionPage p;
    EXPECT_EQ(p.description->toPlainText(), "Describe it here");
    p.address->setText("me@example.com");
    p.title->setText("Crash");
    boxes.Answer(qx::ui::Answer::No);
    p.Click(kNext);
    EXPECT_EQ(p.Result(), 0);
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].caption, "Blank Report");
    boxes.Answer(qx::ui::Answer::Yes);
    p.Click(kNext);
    EXPECT_EQ(p.Result(), kNext);
    EXPECT_EQ(jx::Wizard().settings.Body,
              "The user did not include a description. Please refer to the attached file for log files and details of "
              "the PC on which the problem was reported.");
    EXPECT_EQ(jx::Wizard().settings.Originator, "me@example.com");
    EXPECT_EQ(jx::Settings().replyToAddress, "me@example.com");
  }
  {
    TDescriptionPage p;
    p.address->setText("me@example.com");
    p.title->setText("Crash");
    p.description->setPlainText(QString(12000, QChar(0x00e9)));
    p.Click(kNext);
    EXPECT_EQ(p.Result(), kNext);
    EXPECT_EQ(QString::fromStdString(jx::Wizard().settings.Body), QString(10239, QChar(0x00e9)));
  }
}

// ------------------------------------------------------------------ zip and XML

TEST_F(ReportWizardTest, ReportZipAndMessageXml) {
  Client("Tool", true, 1, "", "");
  Client("Helper", true, 1, "Tool");
  const std::string a = Session("Tool", "Session.txt", now - kMinuteFt);
  const std::string b = Session("Helper", "Session.txt", now - 2 * kMinuteFt);
  jx::ReportWizardState& w = jx::Wizard();
  jx::BuildCustomerAppList();
  w.displayName = "Tool";
  w.userName = "tester";
  w.reportFiles = {a, b};
  w.settings.EMailAddress = "help@example.com";
  w.settings.Originator = "me@example.com";
  w.settings.Subject = "&<>\"' crash";
  w.settings.Body = "line <1>\nends ]]> here; Grüße, 日本";
  for (bool pc : {true, false}) {
    SCOPED_TRACE(pc ? "with PC info" : "without PC info");
    jx::Settings().dontAttachPcInfo = pc ? 0 : 1;
    const std::string zip = jx::BuildReportZip();
    ASSERT_EQ(zip, qx::paths::Join(qx::paths::PrivateTempDir(), "Tool from tester.zip"));
    EXPECT_EQ(qx::test::RunCapture("unzip -tq '" + zip + "' >/dev/null 2>&1"), 0);
    const std::string list = Output("zipinfo -1 '" + zip + "'");
    EXPECT_EQ(list, std::string(pc ? "Information about this PC.xml\n" : "") +
                        "MessageInformation.xml\nSession.txt\nSession (2).txt\n");
  }
  const std::string dir = qx::test::TestPath("x");
  fs::create_directories(dir);
  const std::string zip = qx::paths::Join(qx::paths::PrivateTempDir(), "Tool from tester.zip");
  ASSERT_EQ(qx::test::RunCapture("cd '" + dir + "' && unzip -q '" + zip + "'"), 0);
  EXPECT_EQ(qx::test::ReadFile(dir + "/Session (2).txt"), qx::test::ReadFile(b));
  const std::string xml = dir + "/MessageInformation.xml";
  EXPECT_EQ(qx::test::RunCapture("xmllint --noout '" + xml + "' 2>&1"), 0);
  EXPECT_EQ(qx::test::ReadFile(xml).rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
  const std::string py = dir + "/read.py";
  qx::test::WriteFile(py,
                      "import sys, xml.etree.ElementTree as E\n"
                      "r = E.parse(sys.argv[1]).getroot()\n"
                      "out = [r.tag, r.find('Recipient').get('Address'), r.find('Recipient').get('Name'),\n"
                      "       r.find('Sender').get('ReplyTo'), r.find('Sender').get('Name'), r.find('Subject').text,\n"
                      "       r.find('MessageBody').text]\n"
                      "sys.stdout.buffer.write('\\x00'.join(out).encode('utf-8'))\n");
  const std::string got = Output("python3 '" + py + "' '" + xml + "'");
  const std::string want = std::string("Report") + '\0' + "help@example.com" + '\0' + "help@example.com" + '\0' +
                           "me@example.com" + '\0' + "me@example.com" + '\0' + "&<>\"' crash" + '\0' +
                           "line <1>\nends ]]> here; Grüße, 日本";
  EXPECT_EQ(got, want);
}

// ------------------------------------------------------------------ upload

class UploadTest : public ReportWizardTest {
 protected:
  void Prepare(const std::vector<std::string>& urls) {
    jx::Settings().dontAttachPcInfo = 1;
    jx::Settings().uploadUrl = receiver.Url("default") + "JournixUploadCenter";
    jx::ReportWizardState& w = jx::Wizard();
    Client("Tool");
    const std::string s = Session("Tool", "Session.txt", now - kMinuteFt);
    jx::BuildCustomerAppList();
    jx::InitClientLogsList();
    w.displayName = "Tool";
    w.reportFiles = {s};
    w.settings = {};
    w.settings.EMailAddress = "help@example.com";
    w.settings.Subject = "Crash";
    w.settings.Body = "It crashed";
    w.settings.ReportURLs = urls;
  }
  int Send(RecordingPage& page) {
    jx::ReportSender sender(&page);
    EXPECT_TRUE(sender.Start());
    EXPECT_TRUE(PumpUntil([&] { return !sender.Running(); }, 60000));
    return ZoCL::LastMapiResult;
  }
  static std::vector<std::string> MailDrop() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(getenv("QX_MAIL_DROP"))) out.push_back(e.path());
    return out;
  }
  qx::test::UploadReceiver receiver;
};

TEST_F(UploadTest, AddressesInOrderUntilOneAccepts) {
  ASSERT_TRUE(receiver.Running());
  Prepare({receiver.Url("a"), receiver.Url("b").substr(0, receiver.Url("b").size() - 1)});
  receiver.SetStatus("a", "500");
  RecordingPage page;
  EXPECT_EQ(Send(page), 0);
  EXPECT_EQ(receiver.Paths(), (std::vector<std::string>{"/a/JournixUploadCenter.dll", "/b/JournixUploadCenter.dll"}));
  EXPECT_EQ(page.Row(2), "1 Problem Report files sent successfully");
  EXPECT_EQ(page.Row(3), "1 Completed");
  EXPECT_TRUE(page.nextEnabled);
  EXPECT_FALSE(jx::UploadActive);
  // What the receiver got: the form fields and the zip.
  EXPECT_EQ(receiver.Field(2, "user"), jx::Wizard().userName.empty() ? "Nobody" : jx::Wizard().userName);
  EXPECT_EQ(receiver.Field(2, "recipient"), "help@example.com");
  EXPECT_EQ(receiver.Field(2, "originator"), jx::kDefaultOriginator);
  EXPECT_EQ(receiver.Field(2, "subject"), "Crash");
  EXPECT_EQ(receiver.Field(2, "body"), "It crashed");
  EXPECT_EQ(receiver.Field(2, "program"), "Tool");
  EXPECT_EQ(Output("zipinfo -1 '" + receiver.FieldPath(2, "file") + "'"), "MessageInformation.xml\nSession.txt\n");
  EXPECT_TRUE(MailDrop().empty());
}

TEST_F(UploadTest, RefusedEverywhereFallsBackToMail) {
  ASSERT_TRUE(receiver.Running());
  Prepare({receiver.Url("a"), receiver.Url("b")});
  receiver.SetStatus("default", "404");
  RecordingPage page;
  EXPECT_EQ(Send(page), 0);
  EXPECT_EQ(receiver.Paths(), (std::vector<std::string>{"/a/JournixUploadCenter.dll", "/b/JournixUploadCenter.dll",
                                                        "/default/JournixUploadCenter/JournixUploadCenter.dll"}));
  EXPECT_EQ(page.Row(1).substr(0, 1), "3");
  EXPECT_EQ(page.Row(3), "3 Failed");
  EXPECT_EQ(page.Row(4), "1 Sending problem report by e-mail...");
  EXPECT_EQ(page.Row(5), "1 Completed");
  ASSERT_EQ(MailDrop().size(), 1u);
  EXPECT_NE(qx::test::ReadFile(MailDrop()[0]).find("To: help@example.com"), std::string::npos);

  // No mail program: the mail is not tried; row 4 says so, and under it
  // why the report could not be uploaded.
  const std::string drop = getenv("QX_MAIL_DROP"), path = getenv("PATH");
  unsetenv("QX_MAIL_DROP");
  setenv("PATH", qx::test::TestPath("nothing").c_str(), 1);
  RecordingPage again;
  const int result = Send(again);
  setenv("QX_MAIL_DROP", drop.c_str(), 1);
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(result, 404);
  EXPECT_EQ(again.Row(4), "3 No mail program is set up to send e-mail.\nThe upload server refused the report (HTTP 404).");
  EXPECT_EQ(again.Row(5), "3 Failed");
  EXPECT_EQ(MailDrop().size(), 1u);
}

// Neither the upload nor the mail goes: why no mail, and under it the
// real cause of the failure (no network, refused, TLS).
TEST_F(UploadTest, FailedReportSaysWhy) {
  qx::test::UploadReceiver tls(true);
  ASSERT_TRUE(tls.Running());
  Prepare({});
  const std::string drop = getenv("QX_MAIL_DROP"), path = getenv("PATH");
  unsetenv("QX_MAIL_DROP");
  setenv("PATH", qx::test::TestPath("nothing").c_str(), 1);
  struct Case {
    std::string url, cause;  // cause: how row 4's second line begins
  } cases[] = {
      {"http://no-such-host.invalid/", "No network connection: "},
      {"http://127.0.0.1:1/", "The upload server refused the connection: "},
      {tls.Url("default"), "The secure connection to the upload server failed (TLS): "},
  };
  for (const Case& c : cases) {
    jx::Settings().uploadUrl = c.url;
    RecordingPage page;
    EXPECT_NE(Send(page), 0) << c.url;
    const std::string row = page.Row(4);
    const std::string first = "3 No mail program is set up to send e-mail.\n";
    EXPECT_EQ(row.substr(0, first.size()), first) << c.url;
    EXPECT_EQ(row.substr(first.size(), c.cause.size()), c.cause) << row;
    EXPECT_EQ(row.find('\n', first.size()), std::string::npos) << row;
  }
  setenv("QX_MAIL_DROP", drop.c_str(), 1);
  setenv("PATH", path.c_str(), 1);
}

TEST_F(UploadTest, SendFileResults) {
  ASSERT_TRUE(receiver.Running());
  Prepare({});
  const jx::ReportForm form{.zip = jx::BuildReportZip(),
                            .user = "u",
                            .recipient = "r",
                            .originator = "o",
                            .subject = "s",
                            .body = "b",
                            .program = "p"};
  std::atomic<bool> abort{false};
  std::string response;
  struct Case {
    std::string status;
    int expected;
  };
  for (const Case& c : std::vector<Case>{{"200", 0}, {"201", 0}, {"404", 404}, {"500", 500}}) {
    receiver.SetStatus("s", c.status);
    EXPECT_EQ(jx::SendFile(form, receiver.Url("s") + "x", nullptr, response, abort),
              c.expected)
        << c.status;
  }
  EXPECT_EQ(response, "received 4");
  // Nobody listening, a scheme other than http(s).
  EXPECT_EQ(jx::SendFile(form, "http://127.0.0.1:1/x", nullptr, response, abort),
            jx::kTransportFailure);
  EXPECT_EQ(jx::SendFile(form, "file:///etc/passwd", nullptr, response, abort),
            jx::kTransportFailure);
  EXPECT_EQ(jx::UrlForLog("https://user:secret@host:8080/a@b/x?q=1"), "https://host:8080/a@b/x?q=1");
  EXPECT_EQ(jx::UploadUrl("http://h/x/"), "http://h/x/JournixUploadCenter.dll");
}

TEST_F(UploadTest, SelfSignedHttpsIsRefused) {
  qx::test::UploadReceiver tls(true);
  ASSERT_TRUE(tls.Running());
  Prepare({});
  jx::Settings().uploadUrl = tls.Url("default");
  RecordingPage page;
  EXPECT_EQ(Send(page), 0);  // by mail
  EXPECT_TRUE(tls.Paths().empty());
  EXPECT_EQ(page.Row(3), "3 Failed");
  EXPECT_EQ(MailDrop().size(), 1u);
}

TEST_F(UploadTest, CredentialsStayOutOfTheInternalLog) {
  ASSERT_TRUE(receiver.Running());
  std::string folder = qx::test::TestPath("log") + "/";
  fs::create_directories(folder);
  ASSERT_TRUE(jx::OpenInternalLog(true, folder));
  std::string withUser = receiver.Url("a");
  withUser.insert(withUser.find("//") + 2, "reporter:s3cr3tpass@");
  Prepare({withUser});
  receiver.SetStatus("a", "403");
  jx::Settings().uploadUrl = "http://uploader:t0psecret@" + receiver.Url("default").substr(7);
  RecordingPage page;
  EXPECT_EQ(Send(page), 0);
  jx::CloseInternalLog();
  const std::string log = qx::test::ReadFile(folder);
  EXPECT_NE(log.find("Upload to URL <" + receiver.Url("a") + "JournixUploadCenter.dll> failed with code=403"),
            std::string::npos);
  EXPECT_NE(log.find("Upload URL <"), std::string::npos);
  EXPECT_EQ(log.find("s3cr3tpass"), std::string::npos);
  EXPECT_EQ(log.find("t0psecret"), std::string::npos);
  EXPECT_EQ(receiver.Paths().size(), 2u);
}

// ------------------------------------------------------------------ the whole wizard

TEST_F(UploadTest, WizardSendsAndShowsTheOutcome) {
  ASSERT_TRUE(receiver.Running());
  Client("Tool");
  Session("Tool", "Session.txt", now - kMinuteFt);
  jx::Settings().dontAttachPcInfo = 1;
  jx::Settings().uploadUrl = receiver.Url("default");
  struct Case {
    const char* status;
    bool mail;
    const char* outcome;
  };
  for (const Case& c : std::vector<Case>{{"200", true, "166"}, {"404", true, "166"}, {"404", false, "170"}}) {
    SCOPED_TRACE(std::string(c.status) + (c.mail ? " with mail" : " without mail"));
    receiver.SetStatus("default", c.status);
    const std::string drop = getenv("QX_MAIL_DROP"), path = getenv("PATH");
    if (!c.mail) {
      unsetenv("QX_MAIL_DROP");
      setenv("PATH", qx::test::TestPath("nothing").c_str(), 1);
    }
    std::string finalText;
    script = ToOutcome("It crashed", [&](TWizardPage* p) {
      finalText = p->Text(1129).toStdString();
      EXPECT_TRUE(p->Button(kBack)->isHidden());
      EXPECT_FALSE(p->Button(kCancel)->isEnabled());
      p->reject();  // Esc is the disabled Cancel: the page stays
      EXPECT_EQ(p->Result(), 0);
      return kFinish;
    });
    step = 0;
    pages.clear();
    ReportWizard(nullptr, "Tool", "");
    setenv("QX_MAIL_DROP", drop.c_str(), 1);
    setenv("PATH", path.c_str(), 1);
    ASSERT_EQ(pages.size(), 6u);
    EXPECT_EQ(pages[4], "180");
    EXPECT_EQ(pages[5], c.outcome);
    EXPECT_EQ(finalText, std::string(c.outcome) == "166" ? "Report sent successfully" : "Error - Report not sent");
  }
  // The quiet flag was for the wizard only.
  EXPECT_FALSE(ZoCL::SilentErrors);
}

// A report that cannot go (no network, no mail program) is kept: the last
// page names the cause and saves the report where the save dialog answers,
// and no browser or mail program is started.
TEST_F(UploadTest, AReportNotSentIsKept) {
  // As the server shows it: the PC information of the kept report is
  // collected on the sending thread, under its wait window.
  InstallCollectingWindow();
  Client("Tool");
  Session("Tool", "Session.txt", now - kMinuteFt);
  const std::string calls = qx::test::TestPath("calls"), bin = qx::test::RecordingMailAndBrowserPrograms(calls);
  const std::string drop = getenv("QX_MAIL_DROP"), path = getenv("PATH");
  unsetenv("QX_MAIL_DROP");
  setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
  setenv("XDG_DATA_DIRS", qx::test::TestPath("system").c_str(), 1);  // no handler of the machine's own
  std::vector<qx::ui::FileDialogRequest> asked;
  auto oldDialog = qx::ui::SetFileDialogHandler([&](const qx::ui::FileDialogRequest& r) {
    asked.push_back(r);
    return std::optional<qx::ui::FileDialogResult>({qx::test::TestPath("kept/report " + std::to_string(asked.size()) + ".zip"), 1});
  });
  fs::create_directories(qx::test::TestPath("kept"));
  struct Case {
    const char* url;
    const char* cause;  // how the cause's line begins
  } cases[] = {{"http://127.0.0.1:1/", "The upload server refused the connection: "},
               {"http://no-such-host.invalid/", "No network connection: "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    jx::Settings().uploadUrl = c.url;
    std::vector<std::string> lines;
    std::string savedAs, where;
    bool saveOffered = false;
    script = ToOutcome("It crashed", [&](TWizardPage* p) {
      for (auto* l : p->findChildren<QLabel*>())
        if (!l->text().isEmpty() && l->pixmap().isNull()) lines.push_back(l->text().toStdString());
      auto* save = p->Control<QPushButton>(1201);
      saveOffered = save != nullptr;
      if (save) save->click();
      savedAs = p->Text(1200).toStdString();
      where = p->Text(1202).toStdString();
      return kFinish;
    });
    step = 0;
    pages.clear();
    ReportWizard(nullptr, "Tool", "");
    ASSERT_EQ(pages.size(), 6u);
    EXPECT_EQ(pages[5], "170");
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[1], "Error - Report not sent");
    EXPECT_EQ(lines[2], "Sorry, your report was not sent successfully.");
    EXPECT_EQ(lines[3], "No mail program is set up to send e-mail.");
    EXPECT_EQ(lines[4].substr(0, std::strlen(c.cause)), c.cause) << lines[4];
    ASSERT_TRUE(saveOffered);
    const std::string saved = qx::test::TestPath("kept/report " + std::to_string(asked.size()) + ".zip");
    EXPECT_EQ(savedAs, "The report was saved as " + saved + ".");
    EXPECT_EQ(where, "A saved report can be sent later by e-mail to help@example.com.");
    ASSERT_FALSE(asked.empty());
    EXPECT_TRUE(asked.back().save);
    EXPECT_EQ(asked.back().initialDir, std::string(getenv("HOME")) + "/Documents");
    EXPECT_EQ(asked.back().fileName, "Tool from " + (jx::Wizard().userName.empty() ? std::string("Nobody") : jx::Wizard().userName) + ".zip");
    std::string out;
    EXPECT_EQ(qx::test::RunCapture("unzip -tq '" + saved + "'", &out), 0) << out;
    EXPECT_EQ(Output("zipinfo -1 '" + saved + "'"), "Information about this PC.xml\nMessageInformation.xml\nSession.txt\n");
    EXPECT_NE(Output("unzip -p '" + saved + "' MessageInformation.xml").find("<![CDATA[It crashed]]>"), std::string::npos);
  }
  setenv("QX_MAIL_DROP", drop.c_str(), 1);
  setenv("PATH", path.c_str(), 1);
  unsetenv("XDG_DATA_DIRS");
  qx::ui::SetFileDialogHandler(oldDialog);
  ZoCL::SetCollectingWindowHook({});
  EXPECT_EQ(qx::test::ReadFile(calls), "");  // nothing started
  EXPECT_TRUE(MailDrop().empty());
}

// Finish on the page of a report that could not go keeps it in the
// documents folder, under the name the save dialog proposes, a number
// added when that is taken: the page names the file before Finish.
TEST_F(UploadTest, FinishKeepsAReportNotSent) {
  Client("Tool");
  Session("Tool", "Session.txt", now - kMinuteFt);
  jx::Settings().dontAttachPcInfo = 1;
  jx::Settings().uploadUrl = "http://127.0.0.1:1/";
  const std::string drop = getenv("QX_MAIL_DROP"), path = getenv("PATH");
  unsetenv("QX_MAIL_DROP");
  setenv("PATH", qx::test::TestPath("nothing").c_str(), 1);
  const std::string user = qx::sysinfo::UserName().empty() ? "Nobody" : qx::sysinfo::UserName();
  const std::string docs = std::string(getenv("HOME")) + "/Documents/";
  fs::create_directories(docs);
  // A file of that name is there already: it is never written over.
  qx::test::WriteFile(docs + "Tool from " + user + ".zip", "older");
  std::string keeps;
  script = ToOutcome("Crashed at save", [&](TWizardPage* p) {
    keeps = p->Text(1203).toStdString();
    EXPECT_FALSE(p->Button(kCancel)->isEnabled());
    // The page's picture, kept in $QX_SHOT_DIR when that is set (to be looked at).
    if (const char* d = getenv("QX_SHOT_DIR"); d && *d) p->grab().save(QString(d) + "/report-kept.png");
    return kFinish;
  });
  ReportWizard(nullptr, "Tool", "");
  setenv("QX_MAIL_DROP", drop.c_str(), 1);
  setenv("PATH", path.c_str(), 1);
  ASSERT_EQ(pages.size(), 6u);
  EXPECT_EQ(pages[5], "170");
  const std::string kept = docs + "Tool from " + user + " (2).zip";
  EXPECT_EQ(keeps, "Finish keeps it as " + kept + ".");
  EXPECT_EQ(qx::test::ReadFile(docs + "Tool from " + user + ".zip"), "older");
  std::string out;
  EXPECT_EQ(qx::test::RunCapture("unzip -t '" + kept + "'", &out), 0) << out;
  EXPECT_EQ(Output("zipinfo -1 '" + kept + "'"), "MessageInformation.xml\nSession.txt\n");
  EXPECT_NE(Output("unzip -p '" + kept + "' MessageInformation.xml").find("<![CDATA[Crashed at save]]>"),
            std::string::npos);
  // Nothing else was left beside it.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(docs)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Tool from " + user + " (2).zip", "Tool from " + user + ".zip"}));
}

TEST_F(UploadTest, InterruptingAStalledUpload) {
  ASSERT_TRUE(receiver.Running());
  Client("Tool");
  Session("Tool", "Session.txt", now - kMinuteFt);
  jx::Settings().dontAttachPcInfo = 1;
  jx::Settings().uploadUrl = receiver.Url("default");
  receiver.SetStatus("default", "stall");
  qint64 stopMs = -1;
  std::string row2, row3;
  int row2State = -1, row3State = -1, result = 0;
  bool nextEnabled = false, backEnabled = false;
  script = {Press(kNext), Press(kNext), Press(kNext), Press(kNext),
            [&](TWizardPage* p) {
              auto* page = static_cast<TSendingPage*>(p);
              EXPECT_TRUE(PumpUntil([&] { return jx::UploadActive.load() && page->RowState(2) == 2; }, 60000));
              // No: the upload goes on.
              boxes.Answer(qx::ui::Answer::No);
              page->Click(kCancel);
              EXPECT_TRUE(page->Sending());
              boxes.Answer(qx::ui::Answer::Yes);
              QElapsedTimer t;
              t.start();
              page->Click(kCancel);
              stopMs = t.elapsed();
              EXPECT_FALSE(page->Sending());
              row2 = page->RowText(2)->text().toStdString();
              row3 = page->RowText(3)->text().toStdString();
              row2State = page->RowState(2);
              row3State = page->RowState(3);
              nextEnabled = page->Button(kNext)->isEnabled();
              backEnabled = page->Button(kBack)->isEnabled();
              result = ZoCL::LastMapiResult;
              PumpFor(200);  // nothing the thread queued may change the rows now
              EXPECT_EQ(page->RowText(3)->text().toStdString(), "Upload aborted...");
              return kNext;
            },
            Press(kFinish)};
  ReportWizard(nullptr, "", "");
  EXPECT_GE(stopMs, 0);
  EXPECT_LT(stopMs, 1000);
  EXPECT_EQ(row2.rfind("Sending Report files (", 0), 0u) << row2;
  EXPECT_EQ(row2State, 3);
  EXPECT_EQ(row3, "Upload aborted...");
  EXPECT_EQ(row3State, 3);
  EXPECT_TRUE(nextEnabled);
  EXPECT_TRUE(backEnabled);
  EXPECT_EQ(result, -1);
  // The first box is page 155's "Blank Report" (the default description).
  ASSERT_EQ(boxes.Count(), 3u);
  EXPECT_EQ(boxes.Boxes()[2].text,
            "You are currently sending a problem report using internet upload\r\n\r\nAre you sure to interrupt this "
            "operation?");
  EXPECT_EQ(pages.back(), "192");
  EXPECT_FALSE(jx::UploadActive);
}

}  // namespace
