// The server's windows, headless: the Sessions window over a session
// folder that changes under it, the log viewer, the tray menu, balloons and
// the About window.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QLabel>
#include <QScreen>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <chrono>
#include <filesystem>

#include "journixserver/core.h"
#include "journixserver/hooks.h"
#include "journixserver/report_send.h"
#include "journixserver/zocl.h"
#include "journixserver/settings.h"
#include "journixserver/ui/aboutdlg.h"
#include "journixserver/ui/logviewer.h"
#include "journixserver/ui/reportwizard.h"
#include "journixserver/ui/serverwindow.h"
#include "journixserver/ui/sessionsdlg.h"
#include "journixserver/ui/trayshell.h"
#include "platform/registry/registry.h"
#include "tests/journixserver/server_fixture.h"
#include "tests/support/mail_program.h"
#include "tests/support/message_capture.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/test_env.h"

using namespace jxtest;
using qx::test::PumpFor;
using qx::test::PumpUntil;
using jx::ui::TSessionsDlg;
using jx::ui::TViewerDlg;
namespace fs = std::filesystem;

namespace {

// The server's windows headless; closing the last one leaves the program
// running, as the server's tray does.
[[maybe_unused]] ::testing::Environment* const g_app = qx::test::AddQtApp(
    {.name = "journixserver_ui_tests", .quitOnLastWindowClosed = false, .serveSynchronize = false});

const char kEnd[] = "</logsession>\r\n";

// The window's picture, kept in $QX_SHOT_DIR when that is set (to be looked at).
void Shot(QWidget* w, const std::string& name) {
  if (const char* d = getenv("QX_SHOT_DIR"); d && *d) w->grab().save(QString::fromStdString(std::string(d) + "/" + name + ".png"));
}

std::string SessionText(const std::string& app, const std::string& start, const std::vector<std::string>& msgs,
                        const std::string& dir = "/opt") {
  char count[16];
  std::snprintf(count, sizeof count, "%010zu", msgs.size());
  std::string s = "<logsession ver=\"1.0.0.0\">\r\n<size msgs=\"" + std::string(count) + "\" errs=\"0000000000\" />\r\n<header app=\"" + app + "\" dir=\"" + dir +
                  "\" id=\"0x00000001\" start=\"" + start + "\" desc=\"\" tname=\"\" mname=\"\" pname=\"\" />\r\n";
  int i = 0;
  for (const auto& m : msgs)
    s += "<msg th=\"0x00000001\" md=\"0x00000000\" ty=\"info\" ti=\"0:00:0" + std::to_string(i++ % 10) +
         ".000000000\">" + m + "</msg>\r\n";
  return s + kEnd;
}

// A session folder with one file per program, the first one newest.
class SessionsWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUserDword("Enable Timesync", 0);
    jx::InitCoreRegistryKeys(nullptr);
    root = jx::GetSessionDir();
  }
  std::string Make(const std::string& app, const std::vector<std::string>& msgs = {"m"}) {
    const std::string p = root + app + "/Session.txt";
    fs::create_directories(root + app);
    qx::test::WriteFile(p, SessionText(app, "13.12.2026 10:00:00.000000", msgs));
    return p;
  }
  static std::vector<std::string> Programs(TSessionsDlg& d) {
    std::vector<std::string> out;
    for (int i = 0; i < d.List()->topLevelItemCount(); ++i) out.push_back(d.List()->topLevelItem(i)->text(0).toStdString());
    std::sort(out.begin(), out.end());
    return out;
  }
  static void Select(TSessionsDlg& d, const std::vector<std::string>& programs) {
    d.List()->clearSelection();
    for (int i = 0; i < d.List()->topLevelItemCount(); ++i) {
      auto* it = d.List()->topLevelItem(i);
      if (std::find(programs.begin(), programs.end(), it->text(0).toStdString()) != programs.end()) it->setSelected(true);
    }
  }
  std::string root;
  qx::test::MessageCapture boxes;
};

// No column title is cut ("Messages" needs more than its default width).
TEST_F(SessionsWindow, ColumnTitlesFit) {
  Make("Alpha");
  TSessionsDlg d;
  d.show();
  Shot(&d, "sessions-window");
  QHeaderView* h = d.List()->header();
  for (int i = 0; i < h->count(); ++i)
    EXPECT_GE(h->sectionSize(i), h->sectionSizeHint(i)) << d.List()->headerItem()->text(i).toStdString();
  // The start time shows whole too.
  const QString start = d.List()->topLevelItem(0)->text(1);
  EXPECT_EQ(start.toStdString(), "13.12.2026 10:00:00.000000");
  EXPECT_GT(h->sectionSize(1), d.List()->fontMetrics().horizontalAdvance(start) + 8);
}

// One chatty program fills the default quota alone (its live session is
// kept): logging stops, the tray says so once with what to do, though
// "Display warning message" is off, and the Sessions window says so too.
TEST_F(SessionsWindow, SaysThatLoggingIsStopped) {
  std::vector<std::string> balloons;
  jx::SetBalloonHandler([&](const std::string&, const std::string& text, jx::BalloonIcon, int, bool) {
    balloons.push_back(text);
    return true;
  });
  ASSERT_TRUE(jx::InitServerCore({1, 0, 0, 0}, nullptr, nullptr, false));
  jx::LoggingStopped() = false;
  jx::FolderTotal() = 0;
  jx::Settings().spaceForLoggingMB = 1;
  EXPECT_EQ(jx::Settings().whenExceeded, 1u);
  EXPECT_EQ(jx::Settings().displayWarningMessage, 0u);
  SlotWriter w;
  ASSERT_TRUE(w.Claim(3, "Chatty.exe"));
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 5000; ++i) ASSERT_TRUE(w.Text(journix::kInfo, std::string(200, 'a' + round)));
    jx::ProcessJournixMessages();
  }
  const std::string live = root + "Chatty/Session.txt";
  char size[32];
  std::snprintf(size, sizeof size, "%.1f MB", static_cast<double>(std::filesystem::file_size(live)) / 1048576.0);
  const std::string what =
      "The sessions take more than the 1 MB of \"Space for logging\", and what holds the space cannot be deleted: "
      "the live session " + live + " (" + size + "). Raise it in Options, then confirm Options with OK to log again.";
  EXPECT_EQ(balloons, std::vector<std::string>{"No enough disk space for logging\nLogging stopped\n" + what});
  {
    TSessionsDlg d;
    d.show();
    auto* label = d.findChild<QLabel*>("LoggingStopped");
    ASSERT_TRUE(label);
    EXPECT_TRUE(label->isVisible());
    EXPECT_EQ(label->text().toStdString(), "Logging is stopped.\n" + what);
    EXPECT_GE(label->height(), label->heightForWidth(label->width()));
    Shot(&d, "sessions-logging-stopped");
    // Confirmed options start logging again; the window follows at its next look.
    jx::LoggingStopped() = false;
    d.UpdateSessionList(jx::BuildSessionList(root));
    EXPECT_FALSE(label->isVisible());
  }
  jx::ShutdownServerCore();
  jx::SetBalloonHandler({});
}

TEST_F(SessionsWindow, ButtonsFollowTheSelection) {
  Make("Alpha");
  Make("Beta");
  TSessionsDlg d;
  ASSERT_EQ(Programs(d), (std::vector<std::string>{"Alpha", "Beta"}));
  EXPECT_EQ(d.List()->headerItem()->text(1), "Start Date & Time");
  auto enabled = [&] {
    std::string s;
    for (int id : {1001, 1004, 1006, 1005, 1007, 1008, 1002}) s += d.Button(id)->isEnabled() ? '1' : '0';
    return s;
  };
  EXPECT_EQ(enabled(), "0000000");
  Select(d, {"Alpha"});
  // The mail program (here the drop folder) is looked up off the window's thread.
  ASSERT_TRUE(PumpUntil([&] { return d.Button(1004)->isEnabled(); }));
  EXPECT_EQ(enabled(), "1101111");
  Select(d, {"Alpha", "Beta"});
  EXPECT_EQ(enabled(), "1101101");
}

// Finding the mail program runs xdg-mime, which can take seconds on a busy
// desktop; the folder watch rebuilds the list every second. With a row
// selected the window still answers at once, and xdg-mime runs at most
// once in 10 s.
TEST_F(SessionsWindow, AnswersWhileTheMailProgramIsLookedUp) {
  const std::string bin = qx::test::TestPath("slow-mail-bin"), calls = qx::test::TestPath("xdg-mime-calls");
  fs::create_directories(bin);
  qx::test::WriteFile(bin + "/xdg-email", "#!/bin/sh\nexit 0\n");
  qx::test::WriteFile(bin + "/xdg-mime", "#!/bin/sh\necho start >> '" + calls + "'\nsleep 3\necho end >> '" + calls + "'\n");
  for (const char* f : {"/xdg-email", "/xdg-mime"}) ASSERT_EQ(chmod((bin + f).c_str(), 0755), 0);
  auto count = [&](const std::string& word) {
    const std::string text = fs::exists(calls) ? qx::test::ReadFile(calls) : std::string();
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
  };
  const std::string path = getenv("PATH"), drop = getenv("QX_MAIL_DROP");
  setenv("PATH", (bin + ":" + path).c_str(), 1);
  unsetenv("QX_MAIL_DROP");
  Make("Alpha");
  Make("Beta");
  {
    TSessionsDlg d;
    d.show();
    Select(d, {"Alpha"});
    ASSERT_TRUE(PumpUntil([&] { return count("start") >= 1; }));
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::seconds(10);
    std::chrono::milliseconds worst{0};
    while (Clock::now() < end) {
      const auto posted = Clock::now();
      bool handled = false;
      QMetaObject::invokeMethod(&d, [&] {
        handled = true;
        worst = std::max(worst, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - posted));
      }, Qt::QueuedConnection);
      ASSERT_TRUE(PumpUntil([&] { return handled; }));
      PumpFor(50);
    }
    // Each lookup takes 3 s here; an answer within 2 s is one that did not
    // wait for it (a loaded machine may take some hundred ms).
    EXPECT_LT(worst.count(), 2000);
    EXPECT_LE(count("start"), 2u);
    // The stand-in leaves no handler: no mail program, Send Report stays off.
    EXPECT_FALSE(d.Button(1004)->isEnabled());
    EXPECT_TRUE(d.Button(1001)->isEnabled());
    // The lookups end before the environment is put back.
    ASSERT_TRUE(PumpUntil([&] { return count("end") == count("start"); }, 60000));
  }
  setenv("PATH", path.c_str(), 1);
  setenv("QX_MAIL_DROP", drop.c_str(), 1);
}

// Send Report hands the mail to the mail program, which may take its time
// (xdg-email runs the program): the windows answer meanwhile.
TEST_F(SessionsWindow, AnswersWhileTheMailProgramTakesTheReport) {
  const std::string bin = qx::test::TestPath("slow-email-bin"), calls = qx::test::TestPath("xdg-email-calls");
  fs::create_directories(bin);
  qx::test::WriteFile(bin + "/xdg-email",
                      "#!/bin/sh\necho start >> '" + calls + "'\nsleep 4\necho end >> '" + calls + "'\n");
  ASSERT_EQ(chmod((bin + "/xdg-email").c_str(), 0755), 0);
  qx::test::SetMailtoHandler("Network;Email;");
  const std::string path = getenv("PATH"), drop = getenv("QX_MAIL_DROP");
  setenv("PATH", (bin + ":" + path).c_str(), 1);
  unsetenv("QX_MAIL_DROP");
  ZoCL::SilentErrors = true;
  jx::ui::InstallWaitingWorkRunner();
  Make("Alpha");
  {
    TSessionsDlg d;
    d.show();
    Select(d, {"Alpha"});
    // Timer ticks the window served while the mail program had the mail.
    int ticksDuring = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
      if (fs::exists(calls) && qx::test::ReadFile(calls) == "start\n") ++ticksDuring;
    });
    tick.start(50);
    d.OnReport(false);
    EXPECT_EQ(qx::test::ReadFile(calls), "start\nend\n");
    // 4 s at 50 ms a tick; a loaded machine serves fewer.
    EXPECT_GE(ticksDuring, 5);
  }
  jx::SetWaitingWorkRunner({});
  ZoCL::SilentErrors = false;
  setenv("PATH", path.c_str(), 1);
  setenv("QX_MAIL_DROP", drop.c_str(), 1);
}

// A new session comes in above the rows shown: the view stays on them and
// the selection stays.
TEST_F(SessionsWindow, ANewSessionKeepsTheViewAndTheSelection) {
  for (int i = 0; i < 60; ++i) Make("P" + std::to_string(100 + i));
  TSessionsDlg d;
  d.show();
  d.List()->scrollToBottom();
  PumpFor(50);
  QTreeWidgetItem* first = d.List()->itemAt(0, 0);
  ASSERT_TRUE(first);
  ASSERT_GT(d.List()->indexOfTopLevelItem(first), 0);
  const QString firstText = first->text(0);
  const QString chosen = d.List()->topLevelItem(d.List()->topLevelItemCount() - 1)->text(0);
  Select(d, {chosen.toStdString()});
  // Newest first: the new file's row goes in at the top.
  const std::string p = root + "Newest/Session.txt";
  fs::create_directories(root + "Newest");
  qx::test::WriteFile(p, SessionText("Newest", "13.12.2026 11:00:00.000000", {"m"}));
  ASSERT_TRUE(PumpUntil([&] { return d.List()->topLevelItemCount() == 61; }));
  PumpFor(50);
  ASSERT_TRUE(d.List()->itemAt(0, 0));
  EXPECT_EQ(d.List()->itemAt(0, 0)->text(0), firstText);
  ASSERT_EQ(d.SelectedPaths().size(), 1u);
  EXPECT_EQ(d.SelectedPaths()[0], root + chosen.toStdString() + "/Session.txt");
}

TEST_F(SessionsWindow, DeleteGoesOnPastAFileThatCannotBeDeleted) {
  const std::string a = Make("Alpha"), b = Make("Beta"), c = Make("Gamma");
  TSessionsDlg d;
  ASSERT_EQ(d.List()->topLevelItemCount(), 3);
  // Beta's file becomes a folder before the window has seen it.
  fs::remove(b);
  fs::create_directory(b);
  Select(d, {"Alpha", "Beta", "Gamma"});
  boxes.Answer(qx::ui::Answer::Yes);
  boxes.Answer(qx::ui::Answer::Ok);
  d.OnDelete();
  ASSERT_EQ(boxes.Texts(), (std::vector<std::string>{"Delete selected sessions?", "Unable to delete file\n" + b}));
  EXPECT_EQ(boxes.Boxes()[0].caption, "Delete Sessions");
  EXPECT_EQ(boxes.Boxes()[1].icon, qx::ui::Icon::Error);
  EXPECT_FALSE(fs::exists(a));
  EXPECT_TRUE(fs::is_directory(b));
  EXPECT_FALSE(fs::exists(c));
  EXPECT_EQ(Programs(d), (std::vector<std::string>{"Beta"}));
}

TEST_F(SessionsWindow, RowsFollowTheFolderAndCommandsHitTheRowsOwnFile) {
  const std::string a = Make("Alpha"), b = Make("Beta"), c = Make("Gamma");
  TSessionsDlg d;
  ASSERT_EQ(d.List()->topLevelItemCount(), 3);
  fs::remove(a);  // by another program
  ASSERT_TRUE(PumpUntil([&] { return d.List()->topLevelItemCount() == 2; }));
  Select(d, {"Gamma"});
  boxes.Answer(qx::ui::Answer::Yes);
  d.OnDelete();
  EXPECT_TRUE(fs::exists(b));
  EXPECT_FALSE(fs::exists(c));
  EXPECT_EQ(Programs(d), (std::vector<std::string>{"Beta"}));

  // A new session comes in; a grown file's row and its open viewer follow.
  const std::string e = Make("Epsilon", {"one"});
  ASSERT_TRUE(PumpUntil([&] { return d.List()->topLevelItemCount() == 2; }));
  Select(d, {"Epsilon"});
  d.OnView();
  ASSERT_EQ(TViewerDlg::OpenViewers().size(), 1u);
  TViewerDlg* v = TViewerDlg::OpenViewers().front();
  EXPECT_EQ(v->List()->model()->rowCount(), 1);
  qx::test::WriteFile(e, SessionText("Epsilon", "13.12.2026 10:00:00.000000", {"one", "two", "three"}));
  ASSERT_TRUE(PumpUntil([&] { return v->List()->model()->rowCount() == 3; }));
  ASSERT_TRUE(PumpUntil([&] {
    for (int i = 0; i < d.List()->topLevelItemCount(); ++i)
      if (d.List()->topLevelItem(i)->text(0) == "Epsilon") return d.List()->topLevelItem(i)->text(2) == "3";
    return false;
  }));
  EXPECT_EQ(v->Model().CellText(2, jx::kColText), "three");
  v->done(1);
  PumpUntil([] { return TViewerDlg::OpenViewers().empty(); });
}

TEST_F(SessionsWindow, ReportsOfTwoProgramsYesAndNo) {
  Make("Alpha");
  Make("Beta");
  std::vector<std::pair<std::string, std::vector<std::string>>> sent;
  TSessionsDlg d;
  d.sendReport = [&](const std::string& program, const std::vector<std::string>& paths, int mode) {
    EXPECT_EQ(mode, 0x10);
    sent.emplace_back(program, paths);
    return true;
  };
  Select(d, {"Alpha", "Beta"});
  const auto paths = d.SelectedPaths();
  boxes.Answer(qx::ui::Answer::Yes);
  d.OnReport(false);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(boxes.Texts().back(), "You have selected sessions of different applications.\nSend them in different reports?");
  EXPECT_EQ(sent[0].first, "/opt/" + sent[0].first.substr(5));
  EXPECT_EQ(sent[0].second.size(), 1u);
  sent.clear();
  boxes.Answer(qx::ui::Answer::No);
  d.OnReport(false);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].second, paths);
  sent.clear();
  boxes.Answer(qx::ui::Answer::Cancel);
  d.OnReport(false);
  EXPECT_TRUE(sent.empty());
}

TEST_F(SessionsWindow, CopyZipAndCopyAndSaveAs) {
  const std::string a = Make("Alpha"), b = Make("Beta"), c = Make("Gamma");
  TSessionsDlg d;
  Select(d, {"Alpha", "Beta", "Gamma"});
  const auto paths = d.SelectedPaths();
  d.OnCopy();
  EXPECT_EQ(boxes.Texts().back(), "Files have been copied to clipboard");
  EXPECT_EQ(boxes.Boxes().back().caption, "Clipboard Operation");
  const QMimeData* m = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->urls().size(), 3);
  std::string text;
  for (const auto& p : paths) text += p + "\n";
  EXPECT_EQ(m->text().toStdString(), text);  // every path, not only the first
  EXPECT_TRUE(m->data("x-special/gnome-copied-files").startsWith("copy\nfile://"));

  d.OnZipCopy();
  EXPECT_EQ(boxes.Texts().back(), "Files have been zipped and zip has been copied to clipboard");
  m = QGuiApplication::clipboard()->mimeData();
  ASSERT_EQ(m->urls().size(), 1);
  const std::string zip = m->urls()[0].toLocalFile().toStdString();
  EXPECT_EQ(fs::path(zip).filename(), "LogFiles.zip");
  std::string listing;
  ASSERT_EQ(qx::test::RunCapture("unzip -Z1 '" + zip + "' | sort", &listing), 0) << listing;
  EXPECT_EQ(listing, "Alpha/Session.txt\nBeta/Session.txt\nGamma/Session.txt\n");
  // A second zip replaces the first.
  Select(d, {"Beta"});
  d.OnZipCopy();
  ASSERT_EQ(qx::test::RunCapture("unzip -Z1 '" + zip + "'", &listing), 0);
  EXPECT_EQ(listing, "Beta/Session.txt\n");

  const std::string target = qx::test::TestPath("saved/copy.txt");
  fs::create_directories(qx::test::TestPath("saved"));
  boxes.AnswerFile(target);
  d.OnSaveAs();
  ASSERT_EQ(boxes.FileDialogs().size(), 1u);
  EXPECT_EQ(boxes.FileDialogs()[0].title, "Save Log File");
  EXPECT_EQ(boxes.FileDialogs()[0].fileName, "Session.txt");
  EXPECT_EQ(qx::test::ReadFile(target), qx::test::ReadFile(b));
  EXPECT_EQ(jx::Settings().saveAsDirectory, qx::test::TestPath("saved"));
}

// ---------------------------------------------------------------------------

class Viewer : public ::testing::Test {
 protected:
  void TearDown() override {
    for (auto* v : TViewerDlg::OpenViewers()) v->done(1);
    PumpUntil([] { return TViewerDlg::OpenViewers().empty(); });
  }
  std::string File(const std::vector<std::string>& msgs) {
    const std::string p = qx::test::TestPath("s" + std::to_string(n++) + ".txt");
    qx::test::WriteFile(p, SessionText("App", "13.12.2026 10:00:00.000000", msgs));
    return p;
  }
  int n = 0;
  qx::test::MessageCapture boxes;
};

TEST_F(Viewer, FindBackwardsWrapsOnlyAfterTellingTheUser) {
  TViewerDlg* v = TViewerDlg::OpenSessionsViewer(nullptr, {File({"an Error", "fine", "ERROR two", "fine", "last"})});
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->SelectedRow(), 4);  // opens on the last row
  jx::ui::TFindDlg f(v);
  f.text->setText("error");
  f.backward->setChecked(true);
  f.FindNext();
  EXPECT_EQ(v->SelectedRow(), 2);
  EXPECT_EQ(f.findButton->text(), "Find Next");
  f.FindNext();
  EXPECT_EQ(v->SelectedRow(), 0);
  f.FindNext();
  EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"Cannot find \"error\"."}));
  EXPECT_EQ(f.findButton->text(), "&Find");
  f.FindNext();  // starts again from the selected row
  EXPECT_EQ(v->SelectedRow(), 0);
  f.done(0);
  std::string last;
  qx::reg::Key k;
  ASSERT_EQ(qx::reg::Key::Open(qx::reg::Hive::CurrentUser, std::string(jx::kServerKey) + "\\Viewer Settings", k),
            qx::reg::Status::Ok);
  EXPECT_EQ(k.GetString("LastSearchValue", last), qx::reg::Status::Ok);
  EXPECT_EQ(last, "error");

  // With a filter on, Find visits only the filtered rows.
  v->Model().ApplyFilter({jx::kColText, false, jx::FilterOp::Equal, "fine"});
  jx::ui::TFindDlg g(v);
  EXPECT_EQ(g.text->text(), "error");
  g.FindNext();
  EXPECT_EQ(boxes.Texts().size(), 2u);
}

// Six-digit row numbers show whole, and the Find dialog moves off the row
// it found.
TEST_F(Viewer, NumbersShowWholeAndFindLeavesTheRowInSight) {
  std::vector<std::string> msgs(100005, "row");
  msgs[50] = "needle";
  TViewerDlg* v = TViewerDlg::OpenSessionsViewer(nullptr, {File(msgs)});
  ASSERT_NE(v, nullptr);
  v->resize(900, 400);
  v->show();
  QTableView* t = v->List();
  const QFontMetrics fm(t->font());
  const std::string last = v->Model().CellText(v->Model().DisplayedRows() - 1, jx::kColNum);
  EXPECT_EQ(last, "100005");
  // The view's own text rect for the cell holds the whole number.
  const int textRoom = t->columnWidth(jx::kColNum) - 2 * (t->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1);
  EXPECT_GE(textRoom, fm.horizontalAdvance(QString::fromStdString(last))) << t->columnWidth(jx::kColNum);
  const std::string time = v->Model().CellText(0, jx::kColTime);
  EXPECT_EQ(time, "10:00:00.000000000");
  EXPECT_GE(t->columnWidth(jx::kColTime) - 8, fm.horizontalAdvance(QString::fromStdString(time)));

  v->SelectRow(40);
  jx::ui::TFindDlg f(v);
  f.show();
  ASSERT_TRUE(PumpUntil([&] { return f.isVisible(); }));
  // Put the dialog right over the rows below the selection.
  const QRect near = v->SelectedRowRect();
  ASSERT_FALSE(near.isEmpty());
  f.move(near.left() + 100, near.top());
  f.text->setText("needle");
  f.FindNext();
  EXPECT_EQ(v->SelectedRow(), 50);
  const QRect found = v->SelectedRowRect();
  ASSERT_FALSE(found.isEmpty());
  EXPECT_FALSE(f.frameGeometry().intersects(found)) << found.y() << " " << f.frameGeometry().y();
  Shot(v, "viewer-found-row");
  f.done(0);
}

// A session of at least `bytes`: rows "row <n><pad>", then a last row
// whose start tag ends with `last` (its attributes, ">" and its text).
// Returns the number of rows.
size_t LargeSession(const std::string& path, size_t bytes, const std::string& pad, const std::string& last) {
  std::string text = SessionText("App", "13.12.2026 10:00:00.000000", {});
  text.resize(text.size() - std::string(kEnd).size());
  const std::string head = "<msg th=\"0x00000001\" md=\"0x00000000\" ty=\"info\" ti=";
  size_t rows = 0;
  while (text.size() < bytes) text += head + "\"0:00:01.000000000\">row " + std::to_string(++rows) + pad + "</msg>\r\n";
  qx::test::WriteFile(path, text + head + "\"0:00:02.000000000\"" + last + "</msg>\r\n" + kEnd);
  return rows + 1;
}

// A session larger than the first part read shows its first rows at once;
// the rest comes from the event loop, Find and Filter waiting for it. Then
// every row is there, the last one selected, with the columns of
// attributes met only at the end.
TEST_F(Viewer, ALargeSessionShowsItsFirstRowsThenEveryRow) {
  const std::string p = qx::test::TestPath("large.txt");
  const std::string pad(120, '.');
  const size_t rows = LargeSession(p, TViewerDlg::kFirstReadBytes + (1u << 20), pad, " user=\"x\">last");
  TViewerDlg* v = TViewerDlg::OpenSessionsViewer(nullptr, {p});
  ASSERT_NE(v, nullptr);
  auto* find = v->findChild<QPushButton*>("3");
  ASSERT_NE(find, nullptr);
  EXPECT_TRUE(v->Loading());
  EXPECT_GT(v->List()->model()->rowCount(), 0);
  EXPECT_LT(v->List()->model()->rowCount(), static_cast<int>(rows));
  EXPECT_EQ(v->Model().CellText(0, jx::kColText), "row 1" + pad);
  EXPECT_FALSE(find->isEnabled());
  ASSERT_TRUE(PumpUntil([&] { return !v->Loading(); }, 120000));
  EXPECT_TRUE(find->isEnabled());
  EXPECT_EQ(v->List()->model()->rowCount(), static_cast<int>(rows));
  EXPECT_EQ(v->SelectedRow(), static_cast<int>(rows) - 1);
  const int columns = v->List()->model()->columnCount();
  ASSERT_EQ(columns, jx::kBuiltInColumns + 1);
  EXPECT_EQ(v->List()->model()->headerData(columns - 1, Qt::Horizontal).toString().toStdString(), "user");
  EXPECT_EQ(v->List()->model()->index(static_cast<int>(rows) - 1, columns - 1).data().toString().toStdString(), "x");
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{});
}

// Takes a posted event and notes whether `during` held when it came.
class Probe : public QObject {
 public:
  explicit Probe(std::function<bool()> during) : during_(std::move(during)) {}
  // Posts one and waits for it; false when it did not come within `ms`.
  bool Answered(int ms) {
    handled_ = false;
    QCoreApplication::postEvent(this, new QEvent(QEvent::User));
    return PumpUntil([&] { return handled_; }, ms);
  }
  bool whileDuring = false;

 protected:
  bool event(QEvent* e) override {
    if (e->type() != QEvent::User) return QObject::event(e);
    handled_ = true;
    whileDuring = during_();
    return true;
  }

 private:
  std::function<bool()> during_;
  bool handled_ = false;
};

// A large session: the window answers while its rows are read and while a
// Find runs through them, and Escape ends either. Every line carries the
// searched text in an attribute, so the search looks at each row.
TEST_F(Viewer, ALargeSessionAnswersWhileReadAndSearched) {
  const std::string p = qx::test::TestPath("answers.txt");
  const size_t rows = LargeSession(p, 6 * TViewerDlg::kFirstReadBytes, std::string(100, '.'), ">last info");

  // Reading: posted events come between the parts; Escape closes the window.
  TViewerDlg* v = TViewerDlg::OpenSessionsViewer(nullptr, {p});
  ASSERT_NE(v, nullptr);
  ASSERT_TRUE(v->Loading());
  const int first = v->List()->model()->rowCount();
  // Answered after a part was read, with more to come.
  Probe reading([&] { return v->Loading() && v->List()->model()->rowCount() > first; });
  for (int i = 0; i < 1000 && v->Loading() && !reading.whileDuring; ++i) ASSERT_TRUE(reading.Answered(5000));
  ASSERT_TRUE(reading.whileDuring);
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(v, &esc);
  ASSERT_TRUE(PumpUntil([] { return TViewerDlg::OpenViewers().empty(); }, 5000));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  v = TViewerDlg::OpenSessionsViewer(nullptr, {p});
  ASSERT_NE(v, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return !v->Loading(); }, 120000));
  ASSERT_EQ(v->List()->model()->rowCount(), static_cast<int>(rows));
  jx::ui::TFindDlg f(v);
  f.show();
  f.text->setText("info");
  Probe searching([&] { return f.Searching(); });

  // A search found at the last row: events come while it runs.
  v->SelectRow(0);
  f.FindNext();
  ASSERT_TRUE(f.Searching());
  EXPECT_TRUE(v->Model().busy);  // no refresh changes the rows meanwhile
  ASSERT_TRUE(searching.Answered(5000));
  EXPECT_TRUE(searching.whileDuring);
  ASSERT_TRUE(PumpUntil([&] { return !f.Searching(); }, 120000));
  EXPECT_EQ(v->SelectedRow(), static_cast<int>(rows) - 1);
  EXPECT_EQ(f.findButton->text(), "Find Next");
  EXPECT_FALSE(v->Model().busy);

  // Escape stops a search: the dialog closes, the selection stays, no box.
  v->SelectRow(0);
  jx::ui::TFindDlg g(v);
  g.show();
  g.text->setText("info");
  g.FindNext();
  ASSERT_TRUE(g.Searching());
  QApplication::sendEvent(&g, &esc);
  EXPECT_FALSE(g.Searching());
  EXPECT_FALSE(g.isVisible());
  EXPECT_FALSE(v->Model().busy);
  PumpFor(200);
  EXPECT_EQ(v->SelectedRow(), 0);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{});
}

TEST_F(Viewer, SetFilterFromARightClickedCell) {
  TViewerDlg* v = TViewerDlg::OpenSessionsViewer(nullptr, {File({"a", "b", "b"})});
  ASSERT_NE(v, nullptr);
  jx::ui::TFilterDlg f(v, jx::kColText, 1);
  EXPECT_EQ(f.field->currentText(), "Message Text");
  EXPECT_EQ(f.value->text(), "b");
  EXPECT_EQ(f.op->count(), 4);
  f.apply->click();
  EXPECT_EQ(v->windowTitle(), "Filtered Sessions View (Message Text is equal to \"b\")");
  EXPECT_EQ(v->List()->model()->rowCount(), 2);
  f.discard->click();
  EXPECT_EQ(v->windowTitle(), "Selected Sessions View");
  EXPECT_EQ(v->List()->model()->rowCount(), 3);
  jx::ui::TFilterDlg none(v, -1, -1);
  EXPECT_EQ(none.field->currentText(), "SID");
  EXPECT_EQ(none.value->text(), "");
}

TEST_F(Viewer, PlacementAndColumnOrderAreKept) {
  const QSize screen = QApplication::primaryScreen()->size();
  TViewerDlg* v = TViewerDlg::OpenSessionsViewer(nullptr, {File({"a"})});
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->geometry(), QRect(10, screen.height() / 2 - 180, screen.width() - 20, 360));
  QHeaderView* h = v->List()->horizontalHeader();
  h->moveSection(h->visualIndex(jx::kColTime), 1);
  v->setGeometry(40, 50, 600, 300);
  v->done(1);
  PumpUntil([] { return TViewerDlg::OpenViewers().empty(); });
  TViewerDlg* w = TViewerDlg::OpenSessionsViewer(nullptr, {File({"a"})});
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->List()->horizontalHeader()->visualIndex(jx::kColTime), 1);
  EXPECT_EQ(w->List()->horizontalHeader()->visualIndex(jx::kColSid), 2);
  EXPECT_EQ(w->geometry(), QRect(40, 50, 600, 300));
  // Maximised at close: the stored placement stays.
  w->showMaximized();
  w->done(1);
  PumpUntil([] { return TViewerDlg::OpenViewers().empty(); });
  qx::reg::Key k;
  qx::reg::Key::Open(qx::reg::Hive::CurrentUser, std::string(jx::kServerKey) + "\\Viewer Settings", k);
  uint32_t left = 0;
  k.GetDword("Left", left);
  EXPECT_EQ(left, 40u);
}

TEST_F(Viewer, AnEleventhViewerIsRefused) {
  const std::string p = File({"a"});
  for (int i = 0; i < TViewerDlg::kMaxViewers; ++i) ASSERT_NE(TViewerDlg::OpenSessionsViewer(nullptr, {p}), nullptr);
  EXPECT_EQ(TViewerDlg::OpenSessionsViewer(nullptr, {p}), nullptr);
  EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"Available number of open viewers exceeded."}));
  EXPECT_EQ(TViewerDlg::OpenViewers().size(), 10u);
}

TEST_F(Viewer, BestFitIsCappedAtTheListWidth) {
  TViewerDlg* v = TViewerDlg::OpenSessionsViewer(nullptr, {File({std::string(900, 'w'), "x"})});
  ASSERT_NE(v, nullptr);
  v->BestFitColumn(jx::kColText);
  EXPECT_EQ(v->List()->columnWidth(jx::kColText), v->List()->viewport()->width() + 16);
  v->BestFitColumn(jx::kColSid);
  EXPECT_LT(v->List()->columnWidth(jx::kColSid), 100);
}

// ---------------------------------------------------------------------------

std::vector<std::string> MenuItems(QMenu* m) {
  std::vector<std::string> out;
  for (QAction* a : m->actions()) {
    if (a->isSeparator()) continue;
    out.push_back(a->text().toStdString() + (a == m->defaultAction() ? "*" : ""));
  }
  return out;
}

TEST(TrayShell, MenuTable) {
  struct Case {
    uint32_t modes, run;
    bool shift;
    std::vector<std::string> want;
  } cases[] = {
      {0, 0, false, {"Send &Report*", "&About", "E&xit"}},
      {0, 0, true, {"&Sessions*", "Send &Report", "&Run", "&Options", "&About", "E&xit"}},
      {2, 0, false, {"&Sessions*", "Send &Report", "&Options", "&About", "E&xit"}},
      {0, 1, false, {"Send &Report*", "&Run", "&About", "E&xit"}},
  };
  jx::ui::TTrayShell shell({1, 2, 3, 4});
  for (const auto& c : cases) {
    jx::Settings().modes = c.modes;
    jx::Settings().runFeatureAvailable = c.run;
    shell.BuildTrayMenu(c.shift);
    EXPECT_EQ(MenuItems(shell.Menu()), c.want) << c.modes << " " << c.shift;
  }
  EXPECT_NE(shell.Action("IDM_EXIT"), nullptr);
  jx::Settings().modes = 0;
  jx::Settings().runFeatureAvailable = 0;
}

// Without a tray (offscreen has none) the server shows its own window at a
// start by the user: its Menu is the tray menu itself, closing hides it,
// and a request (a second start) brings it back. A server a program
// started ("-x") shows it only when asked.
TEST(TrayShell, WithoutATrayItsOwnWindow) {
  jx::Settings().newSessionHotKey = 0;
  jx::Settings().modes = 2;
  jx::Settings().spaceForLoggingMB = 5;
  jx::FolderTotal() = 1572864;
  jx::SetAutoClose(false);
  {
    jx::ui::TTrayShell shell({1, 0, 0, 0});
    jx::ui::TServerWindow* w = shell.Window();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->windowTitle(), "Journix Server");
    EXPECT_EQ(w->folder->text().toStdString(), jx::GetSessionDir());
    EXPECT_EQ(w->usage->text(), "1.5 MB of 5 MB");
    // Menu opens the tray menu itself.
    w->btnMenu->click();
    EXPECT_TRUE(shell.Menu()->isVisible());
    EXPECT_EQ(MenuItems(shell.Menu()),
              (std::vector<std::string>{"&Sessions*", "Send &Report", "&Options", "&About", "E&xit"}));
    shell.Menu()->hide();
    EXPECT_EQ(jx::OptionsWay(), "open \"Journix Log Server\" from the menu, then Menu > Options");
    Shot(w, "server-window");
    jx::FolderTotal() = 300 * 1024;
    ASSERT_TRUE(PumpUntil([&] { return w->usage->text() == "300 KB of 5 MB"; }));
    // Sessions opens from the window's menu, with the tray's handler.
    bool sessions = false;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
      if (auto* d = qobject_cast<TSessionsDlg*>(QApplication::activeModalWidget())) {
        sessions = true;
        d->done(0);
      }
    });
    closer.start(20);
    shell.Action("IDM_TRAY_SESSIONS")->trigger();
    EXPECT_TRUE(sessions);
    closer.stop();
    w->close();
    EXPECT_FALSE(w->isVisible());
    jx::ShowServerWindow();
    EXPECT_TRUE(PumpUntil([&] { return w->isVisible(); }));
    // Outside developer mode Options are behind About.
    jx::Settings().modes = 0;
    shell.CheckTray();
    EXPECT_EQ(jx::OptionsWay(),
              "open \"Journix Log Server\" from the menu, then Menu > About > Advanced Options...");
  }
  EXPECT_EQ(jx::OptionsWay(), "");
  jx::SetAutoClose(true);
  {
    jx::ui::TTrayShell shell({1, 0, 0, 0});
    EXPECT_EQ(shell.Window(), nullptr);
    jx::ShowServerWindow();
    EXPECT_TRUE(PumpUntil([&] { return shell.Window() && shell.Window()->isVisible(); }));
  }
  jx::SetAutoClose(false);
  jx::FolderTotal() = 0;
}

TEST(TrayShell, WithoutATrayABalloonIsABoxWithItsOwnText) {
  qx::test::MessageCapture boxes;
  jx::ui::TTrayShell shell({1, 0, 0, 0});
  EXPECT_TRUE(jx::ShowBalloon("Unable to register Session Hot Key", jx::BalloonIcon::Error, 30));
  ASSERT_TRUE(PumpUntil([&] { return boxes.Count() == 1; }));
  EXPECT_EQ(boxes.Texts()[0], "Unable to register Session Hot Key");
  EXPECT_EQ(boxes.Boxes()[0].caption, "Journix Server");
  EXPECT_EQ(boxes.Boxes()[0].icon, qx::ui::Icon::Error);
}

TEST(TrayShell, ExitIsRefusedWhileAReportIsBeingSent) {
  qx::test::MessageCapture boxes;
  jx::ui::TTrayShell shell({1, 0, 0, 0});
  ZoCL::MapiSendActive = true;
  shell.OnExit();
  ZoCL::MapiSendActive = false;
  jx::UploadActive = true;
  shell.OnExit();
  jx::UploadActive = false;
  // Without a hot key the shell may also show its start-up balloon as a box: only the refusals count.
  std::vector<qx::ui::MessageBoxRequest> refusals;
  for (const auto& b : boxes.Boxes())
    if (b.text.rfind("You are currently sending", 0) == 0) refusals.push_back(b);
  ASSERT_EQ(refusals.size(), 2u);
  EXPECT_EQ(refusals[0].text,
            "You are currently sending a problem report using your default MAPI client\r\nand message window is still "
            "active\r\n\r\nSend problem report or cancel operation and try to exit again.");
  EXPECT_EQ(refusals[1].text,
            "You are currently sending a problem report using internet upload\r\n\r\nWait while operation will be "
            "completed or failed and try to exit again.");
  EXPECT_EQ(refusals[1].caption, "Journix Server");
  EXPECT_EQ(refusals[1].icon, qx::ui::Icon::Warning);
}

TEST(AboutLogServer, ClientsAndSwitches) {
  using namespace qx::reg;
  Key clients, k;
  ASSERT_EQ(Key::Open(Hive::LocalMachine, jx::kClientsKey, clients, true), Status::Ok);
  for (const char* n : {"regsvr32.exe", "Editor.EXE", "Tool"}) clients.OpenSubKey(n, k, true);
  EXPECT_EQ(jx::ui::GetInstalledClientsText(), "Editor\r\nTool");

  jx::Settings().modes = 0;
  jx::Settings().disableJournix = 0;
  {
    jx::ui::TAboutLogServerDlg d({1, 2, 3, 4});
    EXPECT_EQ(d.versionText->text(), "build 1.2.3.4");
    EXPECT_TRUE(d.makerLine->isHidden());
    EXPECT_TRUE(d.web->isHidden());
    EXPECT_EQ(d.clients->toPlainText(), "Editor\nTool");
    d.disableLogging->setChecked(true);
    d.reject();  // Cancel discards
  }
  EXPECT_EQ(jx::Settings().disableJournix, 0u);
  jx::ui::SetSavedPageRect(QRect());
  EXPECT_FALSE(jx::ui::SavedPageRect().isValid());  // Cancel saves no rectangle
  QRect where;
  {
    jx::ui::TAboutLogServerDlg d({1, 2, 3, 4});
    d.show();
    d.setGeometry(70, 80, 530, 470);
    where = d.geometry();
    d.disableLogging->setChecked(true);
    d.close();  // the system menu keeps the change and the rectangle
  }
  EXPECT_EQ(jx::Settings().disableJournix, 1u);
  // The wizard pages open where the window was.
  EXPECT_EQ(jx::ui::SavedPageRect(), where);
  jx::ui::SetSavedPageRect(QRect());
  jx::Settings().modes = 0x100;
  jx::ui::TAboutLogServerDlg branded({1, 2, 3, 4});
  EXPECT_FALSE(branded.makerLine->isHidden());
  jx::Settings().modes = 0;
  jx::Settings().disableJournix = 0;
}

}  // namespace
