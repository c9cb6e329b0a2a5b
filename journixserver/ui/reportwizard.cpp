/*
 * Runs a problem-report wizard as a chain of modal dialogs, each page a TWizardPage with a white
 * title band, a body layout and a row of numbered buttons. A button click goes through Click to
 * the page's OnButton, which ends the page with Leave; Leave stores the page geometry in
 * g_pageRect so the next page opens in the same place. ReportWizard walks a table of steps, each
 * showing a page or doing work alone, and picks the next step from the button the page returned;
 * all steps share Wizard() and Settings(). The log-file and sending pages run worker threads that
 * update widgets only through queued calls, and those threads are stopped before the page is left
 * or destroyed. InstallCollectingWindow shows a wait window, from any thread, while PC information
 * is collected.
 */
#include "journixserver/ui/reportwizard.h"

#include <strings.h>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QComboBox>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QThread>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

#include "journixserver/report_model.h"
#include "journixserver/settings.h"
#include "journixserver/zocl.h"
#include "platform/common/paths.h"
#include "platform/mail/mail.h"
#include "platform/ui/ui.h"

namespace jx::ui {
namespace {

// Geometry of the last page that was left. It stays empty until the first Leave, and Run places
// each new page from it.
QRect g_pageRect;

// Conversions between std::string and QString using Qt's UTF-8 handling, used by every page.
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// Replaces every "%s", not just the first, and reads no other printf specifiers. Fmt("Run %s
// again, then close %s", "Editor") gives "Run Editor again, then close Editor", which is why the
// multi-placeholder texts of page 152 need only one name argument.
QString Fmt(const char* pattern, const std::string& name) {
  QString t = QString::fromUtf8(pattern);
  return t.replace("%s", Q(name));
}

// Returns a copy of the widget's font at the given size, so the widget's own font is left
// unchanged.
QFont Bold(const QWidget* w, int points) {
  QFont f = w->font();
  f.setPointSize(points);
  f.setBold(true);
  return f;
}

QIcon StdIcon(QStyle::StandardPixmap p) { return QApplication::style()->standardIcon(p); }

// A nonzero id becomes the object name so Control<> lookups can find the label later; an id of 0
// leaves it unnamed.
QLabel* IconLabel(QStyle::StandardPixmap p, QWidget* parent, int id = 0) {
  auto* l = new QLabel(parent);
  l->setPixmap(StdIcon(p).pixmap(32, 32));
  if (id) l->setObjectName(QString::number(id));
  return l;
}

// Decides whether a widget change can run at once or must be queued to the application thread.
bool OnMainThread() { return QThread::currentThread() == qApp->thread(); }

// The status icons: 0, 2, 4 in progress (arrow), 1 done (check), 3 failed (cross).
QStyle::StandardPixmap StatusIcon(int state) {
  return state == 1 ? QStyle::SP_DialogApplyButton : state == 3 ? QStyle::SP_DialogCancelButton : QStyle::SP_ArrowRight;
}

// Byte-wise lowercasing. The unsigned char cast keeps bytes above 127 from reaching tolower as
// negative values.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Cut at a character boundary (UTF-8).
std::string CutChars(const QString& s, int n) { return S(s.left(n)); }

// Replaces the report body when the user left the description equal to the default text (see
// TDescriptionPage::OnButton).
const char kNoDescription[] =
    "The user did not include a description. Please refer to the attached file for log files and details of the PC on "
    "which the problem was reported.";

}  // namespace

// Lets code outside this file read or preset the position at which the next page opens.
QRect SavedPageRect() { return g_pageRect; }
void SetSavedPageRect(const QRect& r) { g_pageRect = r; }

// ---------------------------------------------------------------- page frame

TWizardPage::TWizardPage(int id, const QString& title, const std::vector<std::pair<int, QString>>& buttons,
                         QWidget* owner)
    : QDialog(owner), id_(id) {
  // This name is the key that Run passes to OfferDialog.
  setObjectName(QString("ReportPage%1").arg(id));
  setWindowTitle("Problem Reporting Wizard");
  setModal(true);
  // 270 x 245 dialog units of an 8-point font.
  resize(405, 400);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 8);
  // A white band of fixed height that holds an icon and the title. Subclasses rename or replace
  // titleLabel afterwards.
  auto* band = new QFrame(this);
  band->setAutoFillBackground(true);
  QPalette pal = band->palette();
  pal.setColor(QPalette::Window, Qt::white);
  band->setPalette(pal);
  band->setFixedHeight(47);
  auto* bandRow = new QHBoxLayout(band);
  bandRow->setContentsMargins(12, 6, 12, 6);
  bandRow->addWidget(IconLabel(QStyle::SP_FileDialogContentsView, band));
  titleLabel = new QLabel(title, band);
  titleLabel->setFont(Bold(this, 10));
  bandRow->addWidget(titleLabel, 1);
  outer->addWidget(band);
  auto* content = new QWidget(this);
  // Subclasses add their controls to this layout, between the band and the separator line.
  body = new QVBoxLayout(content);
  body->setContentsMargins(16, 8, 16, 0);
  outer->addWidget(content, 1);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  outer->addWidget(line);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(12, 0, 12, 0);
  row->addStretch(1);
  // Each button's id is also its object name and its key in buttons_. Only Next, Finish, the
  // selection OK and OK become default buttons, so Enter presses them. Turning autoDefault off
  // keeps the default from moving to whichever button has focus.
  for (const auto& [bid, text] : buttons) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(QString::number(bid));
    b->setAutoDefault(false);
    if (bid == kNext || bid == kFinish || bid == kSelectOk || bid == kOk) b->setDefault(true);
    // A named copy: clang before 16 cannot capture a structured binding.
    const int buttonId = bid;
    // Routed through Click, the same path reject() uses, so one enabled/hidden check covers both
    // mouse clicks and Esc.
    connect(b, &QPushButton::clicked, this, [this, buttonId] { Click(buttonId); });
    buttons_[bid] = b;
    row->addWidget(b);
  }
  outer->addLayout(row);
}

TWizardPage::~TWizardPage() = default;

// Returns nullptr for an id the page was not built with. Callers such as Button(kNext)->setEnabled
// assume the button exists on their page.
QPushButton* TWizardPage::Button(int id) const {
  auto it = buttons_.find(id);
  return it == buttons_.end() ? nullptr : it->second;
}

// Looks for a label first, then any button with that id; returns an empty string when neither
// exists.
QString TWizardPage::Text(int id) const {
  if (auto* l = Control<QLabel>(id)) return l->text();
  if (auto* b = Control<QAbstractButton>(id)) return b->text();
  return {};
}

// Wrapped text at the end of the body; bold uses 8 points.
QLabel* TWizardPage::AddText(int id, const QString& text, bool bold) {
  auto* l = new QLabel(text, this);
  if (id) l->setObjectName(QString::number(id));
  l->setWordWrap(true);
  if (bold) l->setFont(Bold(this, 8));
  body->addWidget(l);
  return l;
}

// A keepOwnSize page takes only the saved position, and only when all four values are nonzero, so
// a saved rect at x 0 leaves the page where Qt puts it. Other pages take the whole saved geometry
// once it is valid. When OfferDialog yields an answer, that answer is returned and the dialog is
// never shown. A page closed without Leave, so that result_ is 0, counts as kCancel.
int TWizardPage::Run() {
  const QRect r = g_pageRect;
  if (keepOwnSize) {
    if (r.x() && r.y() && r.width() && r.height()) move(r.topLeft());
  } else if (r.isValid()) {
    setGeometry(r);
  }
  if (auto answer = qx::ui::OfferDialog(S(objectName()), this)) return *answer;
  exec();
  return result_ ? result_ : kCancel;
}

// A disabled or hidden button is ignored, which makes Esc do nothing while Cancel is disabled. An
// id without a button still reaches OnButton.
void TWizardPage::Click(int id) {
  QPushButton* b = Button(id);
  if (b && (!b->isEnabled() || b->isHidden())) return;
  OnButton(id);
}

// The geometry is saved before done() so the following page opens in the same place; result_ is
// what Run returns.
void TWizardPage::Leave(int id) {
  g_pageRect = geometry();
  result_ = id;
  done(id);
}

// Esc is the Cancel button (and does nothing while that is disabled).
void TWizardPage::reject() {
  // Pages without a Cancel button, such as the PC information view with only OK, go to OnClose
  // instead.
  if (Button(kCancel))
    Click(kCancel);
  else
    OnClose();
}

// The window is never closed by Qt directly: OnClose decides, and it may refuse, as the sending
// page does while a send is active.
void TWizardPage::closeEvent(QCloseEvent* e) {
  e->ignore();
  OnClose();
}

// ---------------------------------------------------------------- 150

TProgramPage::TProgramPage(QWidget* owner)
    : TWizardPage(150, "", {{kBack, "< Back"}, {kNext, "Next >"}, {kCancel, "Cancel"}}, owner) {
  // Only the position is taken from the saved rect; the size stays the one set here.
  keepOwnSize = true;
  resize(407, 400);
  ReportWizardState& w = Wizard();
  titleLabel->setObjectName("1098");
  // As the first page, it has no step to go back to.
  Button(kBack)->hide();
  auto* head = AddText(1089, "");
  list = new QComboBox(this);
  list->setObjectName("1071");
  body->addWidget(list);
  auto* t = AddText(1114, "");
  AddText(0, "The process is automatic and should only take a few moments of your time.");
  body->addStretch(1);
  // The combo shows between 1 and 8 rows at once: no programs still gives 1, and 20 programs give
  // 8.
  for (const auto& a : w.apps) list->addItem(Q(a->displayName));
  list->setMaxVisibleItems(std::min(std::max(list->count(), 1), 8));
  list->setCurrentIndex(w.current);
  // When a program was named, the display name drops the last extension: "editor.exe" becomes
  // "editor" and "a.b.c" becomes "a.b". The full name is matched case-insensitively against each
  // clientKey, and the first match becomes current. The combo is hidden, so the user cannot pick
  // another program.
  if (!w.namedProgram.empty()) {
    std::string name = w.namedProgram;
    const auto dot = name.find_last_of('.');
    if (dot != std::string::npos) name.resize(dot);
    w.displayName = name;
    for (size_t i = 0; i < w.apps.size(); ++i)
      if (strcasecmp(w.apps[i]->clientKey.c_str(), w.namedProgram.c_str()) == 0) {
        w.current = static_cast<int>(i);
        list->setCurrentIndex(w.current);
        break;
      }
    list->hide();
    head->setText(Fmt("Report a Problem in %s", name));
    titleLabel->setText(Fmt("%s Problem Reporting Wizard", name));
    t->setText(Fmt("This wizard will help you submit a problem report to the %s support team.", name));
  } else {
    head->setText("Report a Problem in:");
    titleLabel->setText("Problem Reporting Wizard");
    t->setText("This wizard will help you submit a problem report to selected application support team.");
  }
  // With no programs to report on, the wizard cannot go forward.
  Button(kNext)->setEnabled(list->count() > 0);
}

// Next stores the chosen name and index for the later steps, and remembers the program's clientKey
// as the default application when Current() yields one.
void TProgramPage::OnButton(int id) {
  if (id == kNext) {
    ReportWizardState& w = Wizard();
    w.displayName = S(list->currentText());
    w.current = list->currentIndex();
    if (CustomerApp* c = w.Current()) Settings().defaultApplication = c->clientKey;
  }
  Leave(id);
}

// ---------------------------------------------------------------- 171

TCannotReportPage::TCannotReportPage(QWidget* owner)
    : TWizardPage(171, "Problem Reporting Wizard", {{kBack, "< Back"}, {kFinish, "Finish"}, {kCancel, "Cancel"}}, owner) {
  // Only the saved position is taken, as with the program page.
  keepOwnSize = true;
  titleLabel->setObjectName("1136");
  const std::string& n = Wizard().displayName;
  auto* row = new QHBoxLayout;
  row->addWidget(IconLabel(QStyle::SP_MessageBoxCritical, this, 172));
  auto* line = new QLabel("Error - Cannot produce report", this);
  line->setObjectName("1137");
  line->setFont(Bold(this, 8));
  row->addWidget(line, 1);
  body->addLayout(row);
  // Both %1 markers receive the same name from one arg() call.
  AddText(1138, QString("Journix cannot produce a problem report for %1 because an important file in %1's installation "
                        "cannot be found.")
                    .arg(Q(n)));
  AddText(1139, Fmt("To correct the problem, reinstall %s.", n));
  body->addStretch(1);
}

// ---------------------------------------------------------------- 152

TLoggingWarningPage::TLoggingWarningPage(QWidget* owner)
    : TWizardPage(152, "Step 1: Attach a Report", {{kBack, "< Back"}, {kNext, "Next >"}, {kCancel, "Cancel"}}, owner) {
  titleLabel->setObjectName("1102");
  const ReportWizardState& w = Wizard();
  const std::string& n = w.displayName;
  auto* row = new QHBoxLayout;
  row->addWidget(IconLabel(QStyle::SP_MessageBoxWarning, this, 1103));
  auto* line = new QLabel(this);
  line->setObjectName("1073");
  line->setFont(Bold(this, 10));
  row->addWidget(line, 1);
  body->addLayout(row);
  AddText(1080, Fmt("In order to provide effective support, we need you to include %s Log Files relevant to your problem "
                    "report.",
                    n));
  auto* text = AddText(1081, "");
  AddText(1082, Fmt("Please turn on logging , re-run %s to duplicate the problem and then submit a report.", n))->hide();
  body->addStretch(1);
  // Step 5 skips this page when logging is on and logs exist, so the page shows in three cases.
  // Logs present means logging is off and the files may be old. No logs with logging on means the
  // program has not run since logging was enabled. In the remaining case, logging is off and there
  // are no logs.
  if (!w.logs.empty()) {
    line->setText("Warning - logging is disabled");
    text->setText(Fmt("Although there are Log Files for %s on this PC, be aware that they may be old. You should try to "
                      "include Log Files created at the time you experienced the problem.",
                      n));
  } else if (w.loggingEnabled) {
    line->setText("Warning - no log files to attach");
    text->setText(Fmt(
        "Unfortunately, there are no Log Files for %s on this machine despite error logging currently being enabled. "
        "Perhaps you haven't run %s since you turned on logging.\r\n\r\nYou can either:\r\n\r\nQuit this wizard and run "
        "%s to duplicate the problem, then run this wizard again to submit a report with a Log File "
        "attached.\r\n\r\nOr\r\n\r\nContinue and submit a report with no Log Files attached. This will be much less use "
        "in solving your problem than a report with a Log File.",
        n));
  } else {
    line->setText("Warning - logging is disabled");
    text->setText(Fmt(
        "Currently, logging is switched off for %s. This may mean that you have no Log Files that were created at the "
        "time you experienced the problem you are reporting. If you include Log Files in your report, make sure they "
        "were created when the problem occurred.\r\n\r\nYou can:\r\n\r\nQuit this wizard, turn on logging, re-run %s "
        "to duplicate the problem, then submit a report with a Log File attached.\r\n\r\n",
        n));
  }
}

// ---------------------------------------------------------------- 151

namespace {
// Shown until the worker thread has counted each interval and replaced the text with a counted
// caption.
const char* const kChoiceTemplates[4] = {"Recorded in last hour (???Kb)", "Recorded today (???Kb)",
                                         "Recorded today and yesterday (???Kb)", "Recorded within last week (???Kb)"};
// Arguments in order: file count, "file" or "files", size in Kb.
const char* const kChoiceCaptions[4] = {"Recorded in last hour (%d %s, %dKb)", "Recorded today (%d %s, %dKb)",
                                        "Recorded today and yesterday (%d %s, %dKb)",
                                        "Recorded within last week (%d %s, %dKb)"};
// The object names of the four interval choices and of the fifth, "Other selection".
const int kChoiceIds[5] = {1120, 1121, 1122, 1125, 1123};

// For example, pattern 0 with 1 file and 12 Kb gives "Recorded in last hour (1 file, 12Kb)".
// snprintf truncates anything past 160 bytes.
QString CountCaption(const char* pattern, int count, uint32_t kb) {
  char text[160];
  std::snprintf(text, sizeof text, pattern, count, count == 1 ? "file" : "files", static_cast<int>(kb));
  return QString::fromUtf8(text);
}
}  // namespace

TLogFilesPage::TLogFilesPage(QWidget* owner)
    : TWizardPage(151, "Step 1: Attach Log File", {{kBack, "< Back"}, {kNext, "Next >"}, {kCancel, "Cancel"}}, owner) {
  titleLabel->setObjectName("1100");
  AddText(0, "To help resolve your problem, we can attach Log Files from Quellix to the report");
  AddText(0, "We understand that sending log files can take time, but the more you send, the better our chances of fixing "
             "your problem");
  include = new QCheckBox("Include Log Files", this);
  include->setObjectName("1032");
  body->addWidget(include);
  auto* group = new QFrame(this);
  group->setFrameShape(QFrame::StyledPanel);
  auto* g = new QVBoxLayout(group);
  // The radio buttons are not auto-exclusive, so each handler unchecks the others itself. That
  // also lets a click on the already checked button keep it checked.
  for (int i = 0; i < 5; ++i) {
    choices[i] = new QRadioButton(i < 4 ? kChoiceTemplates[i] : "Other selection", group);
    choices[i]->setObjectName(QString::number(kChoiceIds[i]));
    choices[i]->setAutoExclusive(false);
    g->addWidget(choices[i]);
    connect(choices[i], &QRadioButton::clicked, this, [this, i] { ClickChoice(i); });
  }
  auto* row = new QHBoxLayout;
  select = new QPushButton("Select Log Files...", group);
  select->setObjectName("1031");
  counter = new QLabel("0 files, 0Kb selected", group);
  counter->setObjectName("1124");
  row->addWidget(select);
  row->addWidget(counter, 1);
  g->addLayout(row);
  body->addWidget(group);
  body->addStretch(1);
  // The include setting is stored at once, not on Next.
  connect(include, &QCheckBox::clicked, this, [this] {
    Settings().includeLogFiles = include->isChecked() ? 1 : 0;
    EnablingRule();
  });
  connect(select, &QPushButton::clicked, this, [this] { OnSelect(); });
  include->setChecked(Settings().includeLogFiles != 0);
  EnablingRule();
  // The flag is set before the thread starts, so clicks are ignored from the outset. If the thread
  // cannot be created, the flag is cleared and the page works without counted captions.
  captionsRunning_ = true;
  try {
    captions_ = std::thread([this] { CalculateWizard2Captions(); });
  } catch (const std::system_error&) {
    captionsRunning_ = false;
    qx::ui::MessageBox("Thread Problems!!", "I don't know why...", qx::ui::Icon::Information);
  }
}

TLogFilesPage::~TLogFilesPage() { StopCalculateWizard2Captions(); }

// The counter and Select Log Files... are enabled only when log files are included and "Other
// selection" is chosen.
void TLogFilesPage::EnablingRule() {
  const bool on = include->isChecked();
  for (auto* c : choices) c->setEnabled(on);
  const bool other = on && choices[4]->isChecked();
  counter->setEnabled(other);
  select->setEnabled(other);
}

// Runs on the worker thread, so every widget change is posted to the page's thread. The buttons
// are disabled while it counts. An intervalChoice of -1 means automatic: the first interval with
// any file is chosen. With counts 0, 3, 5 and 9 the choice is 1 (today); with all four at zero, it
// is 0.
void TLogFilesPage::CalculateWizard2Captions() {
  ReportWizardState& w = Wizard();
  auto post = [this](std::function<void()> fn) { QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection); };
  post([this] {
    Button(kNext)->setEnabled(false);
    Button(kBack)->setEnabled(false);
    Button(kCancel)->setEnabled(false);
  });
  bool automatic = w.intervalChoice == -1;
  const int start = w.intervalChoice;
  // A snapshot of the marks, put back at the end when the choice is "Other selection", so a manual
  // selection survives the counting.
  std::vector<bool> marks;
  for (const auto& l : w.logs) marks.push_back(l.marked);
  // A choice kept from an earlier visit is shown again before the counting starts.
  post([this, start] {
    counter->setText("No files selected");
    if (start >= 0 && start <= 4) {
      for (int i = 0; i < 5; ++i) choices[i]->setChecked(i == start);
      counter->setEnabled(start == 4 && include->isChecked());
      select->setEnabled(start == 4 && include->isChecked());
    }
  });
  int choice = start;
  for (int i = 0; i < 4; ++i) {
    int count = 0;
    uint32_t kb = 0;
    CalculateIntervalLogfiles(i, count, kb);
    const QString caption = CountCaption(kChoiceCaptions[i], count, kb);
    post([this, i, caption] { choices[i]->setText(caption); });
    if (automatic && count > 0) {
      choice = i;
      automatic = false;
      post([this, i] {
        for (int k = 0; k < 5; ++k) choices[k]->setChecked(k == i);
        counter->setEnabled(false);
        select->setEnabled(false);
      });
    }
  }
  if (automatic) {
    choice = 0;
    post([this] {
      for (int k = 0; k < 5; ++k) choices[k]->setChecked(k == 0);
      counter->setEnabled(false);
      select->setEnabled(false);
    });
  }
  w.intervalChoice = choice;
  // For intervals 0 to 3, SelectIntervalLogfiles marks that interval's files; for the manual
  // choice, the earlier marks are restored.
  if (choice >= 0 && choice <= 3) {
    SelectIntervalLogfiles(choice);
  } else {
    for (size_t i = 0; i < w.logs.size() && i < marks.size(); ++i) w.logs[i].marked = marks[i];
  }
  post([this] {
    Button(kNext)->setEnabled(true);
    Button(kBack)->setEnabled(true);
    Button(kCancel)->setEnabled(true);
  });
  UM_INFO("Before ExitThread");
  // Cleared last, after the post that re-enables the buttons has been queued, so choice clicks are
  // ignored until the counting is done.
  captionsRunning_ = false;
}

// join waits for the worker to end. sendPostedEvents then applies its queued widget changes at
// once, so the checked choice and the buttons reflect the thread's final state before TakeChoice
// reads them or the page goes away. It also serves the destructor and OnClose.
void TLogFilesPage::StopCalculateWizard2Captions() {
  if (captions_.joinable()) {
    captions_.join();
    UM_INFO("Waiting finished");
  }
  // What the thread queued before it ended is applied now.
  QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

// Choices 0 to 3 mark that interval's files and lock the manual controls; choice 4 unlocks Select
// Log Files... without changing any marks.
void TLogFilesPage::ClickChoice(int index) {
  if (captionsRunning_) {
    // Ignored while the captions are computed: the thread sets the choice.
    return;
  }
  for (int k = 0; k < 5; ++k) choices[k]->setChecked(k == index);
  if (index < 4) {
    SelectIntervalLogfiles(index);
    counter->setEnabled(false);
    select->setEnabled(false);
  } else {
    counter->setEnabled(true);
    select->setEnabled(true);
  }
}

// Opens the selection page modally, then counts what is marked and shows it, for example "2 files,
// 40Kb selected". The choice is set to "Other selection" even when the user cancelled the
// selection page.
void TLogFilesPage::OnSelect() {
  if (captionsRunning_ || !select->isEnabled()) return;
  TLogSelectionPage sel(this);
  (void)sel.Run();  // the page stores the choice on OK itself
  int count = 0;
  uint32_t kb = 0;
  MarkedFilesCaption(count, kb);
  char text[96];
  std::snprintf(text, sizeof text, "%d %s, %dKb selected", count, count == 1 ? "file" : "files", static_cast<int>(kb));
  counter->setText(text);
  for (int k = 0; k < 5; ++k) choices[k]->setChecked(k == 4);
}

// When several choices are checked, the last one wins; when none is, the choice is 0.
void TLogFilesPage::TakeChoice() {
  int choice = 0;
  for (int k = 0; k < 5; ++k)
    if (choices[k]->isChecked()) choice = k;
  Wizard().intervalChoice = choice;
  Settings().includeLogFiles = include->isChecked() ? 1 : 0;
}

// Cancel goes through OnClose, which also joins the worker. Back and Next join first so the choice
// and marks are final. Next with Include checked and nothing marked asks first, and answering No
// keeps the page open. CollectReportFiles runs only on the way forward.
void TLogFilesPage::OnButton(int id) {
  if (id == kCancel) return OnClose();
  StopCalculateWizard2Captions();
  TakeChoice();
  if (id == kNext) {
    int count = 0;
    for (const auto& l : Wizard().logs) count += l.marked ? 1 : 0;
    if (Settings().includeLogFiles && count == 0 &&
        qx::ui::MessageBox("You selected Include Log Files and didn't select any Log Files to send\r\n\r\nAre you sure "
                           "to continue and submit a report with no Log Files attached?",
                           "No Log Files Selected", qx::ui::Icon::Warning, qx::ui::Buttons::YesNo) != qx::ui::Answer::Yes)
      return;
    CollectReportFiles();
  }
  Leave(id);
}

void TLogFilesPage::OnClose() {
  StopCalculateWizard2Captions();
  Leave(kCancel);
}

// ---------------------------------------------------------------- 153

TLogSelectionPage::TLogSelectionPage(QWidget* owner)
    : TWizardPage(153, "Log Files Selection", {{1115, "View Log File..."}, {kSelectOk, "OK"}, {kCancel, "Cancel"}},
                  owner) {
  titleLabel->setObjectName("1119");
  AddText(1117, "Select one or more log files to be attached to the report:");
  rows = new QTreeWidget(this);
  rows->setObjectName("1116");
  rows->setRootIsDecorated(false);
  rows->setSelectionMode(QAbstractItemView::ExtendedSelection);
  rows->setHeaderLabels({"Program", "Time of Recording", "Filesize (Kb)"});
  rows->setColumnWidth(0, 165);
  rows->setColumnWidth(1, 120);
  rows->setColumnWidth(2, 80);
  body->addWidget(rows, 1);
  const ReportWizardState& w = Wizard();
  for (size_t i = 0; i < w.logs.size(); ++i) {
    const ClientLog& l = w.logs[i];
    auto* it = new QTreeWidgetItem(rows);
    // The session path is kept in the item so OnView can open the file.
    it->setData(0, Qt::UserRole, Q(l.sessionPath));
    it->setIcon(0, StdIcon(QStyle::SP_FileIcon));
    it->setText(0, Q(l.displayName));
    it->setText(1, Q(RecordingTimeText(l.start)));
    // Sizes are in bytes and the division truncates, so 1500 bytes shows as "1Kb".
    it->setText(2, QString("%1Kb").arg(l.size / 1024));
    it->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    if (l.marked) it->setSelected(true);
  }
  if (rows->topLevelItemCount() > 0) rows->scrollToItem(rows->topLevelItem(0));
  // View Log File... is enabled only while at least one row is selected.
  auto enable = [this] { Button(1115)->setEnabled(!rows->selectedItems().isEmpty()); };
  connect(rows, &QTreeWidget::itemSelectionChanged, this, enable);
  enable();
}

// Warns once, with different text for one or several files, then opens each selected row in order.
// A file that cannot be opened shows its own error, and the loop goes on to the next one.
void TLogSelectionPage::OnView() {
  QList<QTreeWidgetItem*> sel = rows->selectedItems();
  if (sel.isEmpty()) return;
  const char* question = sel.size() < 2 ? "Warning - this file is quite technical !\r\n\r\nWould you still like to review it?"
                                        : "Warning - as you have selected more than one file, they will be opened in "
                                          "separate windows.\r\n\r\nThe files are quite technical !\r\n\r\nWould you "
                                          "still like to review them?";
  if (qx::ui::MessageBox(question, "Review Log File", qx::ui::Icon::Information, qx::ui::Buttons::YesNo) !=
      qx::ui::Answer::Yes)
    return;
  for (int r = 0; r < rows->topLevelItemCount(); ++r) {
    QTreeWidgetItem* it = rows->topLevelItem(r);
    if (!it->isSelected()) continue;
    const std::string path = S(it->data(0, Qt::UserRole).toString());
    qx::Error why;
    if (!OpenReviewCopy(path, &why))
      qx::ui::MessageBox("Cannot open Log file \"" + path + "\" for Review\n" + why.Message(), "Review Error",
                         qx::ui::Icon::Error);
  }
}

// OK rebuilds the marks from the selection, matching row r to log r because the rows were added in
// log order. The previously collected report file list is freed, since the selection changed.
// Cancel leaves the marks unchanged.
void TLogSelectionPage::OnButton(int id) {
  if (id == 1115) return OnView();
  if (id == kSelectOk) {
    ReportWizardState& w = Wizard();
    FreeReportFileList();
    for (auto& l : w.logs) l.marked = false;
    for (int r = 0; r < rows->topLevelItemCount() && r < static_cast<int>(w.logs.size()); ++r)
      if (rows->topLevelItem(r)->isSelected()) w.logs[r].marked = true;
  }
  Leave(id);
}

// ---------------------------------------------------------------- 154 / 164

TPcInfoPage::TPcInfoPage(QWidget* owner)
    : TWizardPage(154, "Step 2: Attach PC Information", {{kBack, "< Back"}, {kNext, "Next >"}, {kCancel, "Cancel"}},
                  owner) {
  titleLabel->setObjectName("1106");
  AddText(0, "To save you from filling in forms, the wizard can collect information about your PC and attach this to "
             "the report");
  AddText(0, "It includes your user and computer names, the programs running and network addresses: click View PC Info "
             "to see all of it");
  AddText(0, "Click Next to begin collecting PC information. This will only take a minute")->hide();
  attach = new QCheckBox("Attach PC Information to the Report", this);
  attach->setObjectName("1033");
  body->addWidget(attach);
  auto* view = new QPushButton("View PC Info...", this);
  view->setObjectName("1031");
  body->addWidget(view, 0, Qt::AlignLeft);
  review = new QCheckBox("I would like to review the PC Information Report before it is sent", this);
  review->setObjectName("1032");
  review->hide();
  body->addWidget(review);
  body->addStretch(1);
  // The checkbox is the inverse of dontAttachPcInfo, and a click stores the setting at once.
  attach->setChecked(Settings().dontAttachPcInfo == 0);
  view->setEnabled(attach->isChecked());
  review->setChecked(Settings().reviewPcInfo != 0);
  connect(attach, &QCheckBox::clicked, this, [this, view] {
    Settings().dontAttachPcInfo = attach->isChecked() ? 0 : 1;
    view->setEnabled(attach->isChecked());
  });
  connect(view, &QPushButton::clicked, this, [this] {
    TPcInfoViewPage pc(this);
    (void)pc.Run();  // a view only: nothing to apply
  });
}

void TPcInfoPage::OnButton(int id) {
  // The review checkbox is hidden and stored only on Next.
  if (id == kNext) Settings().reviewPcInfo = review->isChecked() ? 1 : 0;
  Leave(id);
}

TPcInfoViewPage::TPcInfoViewPage(QWidget* owner) : TWizardPage(164, "", {{kOk, "OK"}}, owner) {
  setWindowTitle("PC Configuration Information");
  resize(405, 401);
  titleLabel->setPixmap(StdIcon(QStyle::SP_ComputerIcon).pixmap(32, 32));
  AddText(1113, "Here is the PC Information that will be attached to the Problem Report. It includes your user and "
                "computer names, the programs running and network addresses.");
  info = new QPlainTextEdit(this);
  info->setObjectName("1111");
  info->setReadOnly(true);
  body->addWidget(info, 1);
  // Generates the XML into the private temp folder, converts it to text and shows the text
  // read-only. A failed XML write is only logged, and the conversion is tried anyway. If the text
  // cannot be read, the error is shown and the viewer stays empty.
  std::string dir = qx::paths::PrivateTempDir();
  if (!dir.empty() && dir.back() != '/') dir += '/';
  const std::string xml = dir + "Information about this PC.xml", txt = dir + "Information about this PC.txt";
  const std::string program = GetApplicationPath(nullptr, true);
  // Settings are read before the machine XML is generated and freed right after.
  ZoCL::BugReportSettings local;
  (void)ZoCL::ReadSettings(program, local);  // without a configuration the defaults go
  if (!ZoCL::GenerateMachineXML(xml, program, Wizard().displayName)) UM_WARNING("Cannot write <%s>", xml.c_str());
  ZoCL::FreeSettings(local);
  ZoCL::ConvertPCInfoXMLToText(xml, txt);
  QFile f(Q(txt));
  if (!f.open(QIODevice::ReadOnly)) {
    qx::ui::MessageBox(S(f.errorString()), "Error", qx::ui::Icon::Error);
    return;
  }
  info->setPlainText(QString::fromUtf8(f.readAll()));
}

// ---------------------------------------------------------------- 155

TDescriptionPage::TDescriptionPage(QWidget* owner)
    : TWizardPage(155, "Step 3: Complete the Report", {{kBack, "< Back"}, {kNext, "Next >"}, {kCancel, "Cancel"}},
                  owner) {
  titleLabel->setObjectName("1110");
  AddText(0, "Confirm your e-mail address:");
  address = new QLineEdit(this);
  address->setObjectName("1053");
  // The 259-character limits match the cuts in OnButton.
  address->setMaxLength(259);
  body->addWidget(address);
  AddText(0, "Report Title:");
  title = new QLineEdit(this);
  title->setObjectName("1055");
  title->setMaxLength(259);
  body->addWidget(title);
  AddText(0, "If you can spare a moment to describe the problem, it will be of great help:");
  description = new QPlainTextEdit(this);
  description->setObjectName("1054");
  body->addWidget(description, 1);
  show = new QCheckBox("Show message in default e-mail client before it is sent", this);
  show->setObjectName("1032");
  show->hide();
  body->addWidget(show);
  // Prefilled from the settings read in step 9 and from the last reply address. defaultText_
  // records the body shown, so an unchanged description can be detected later.
  const ZoCL::BugReportSettings& r = Wizard().settings;
  address->setText(Q(Settings().replyToAddress));
  title->setText(Q(r.Subject));
  description->setPlainText(Q(r.Body));
  defaultText_ = r.Body;
  // Cleared every time the page is built; its checkbox stays hidden.
  Settings().showMessageBeforeSend = 0;
}

// Each missing item adds one line, and an empty result means nothing is missing. The default-text
// comparison is case-insensitive. A description that is empty and also equal to an empty default
// adds both description lines. The log-files line appears when there are no logs or when inclusion
// is off, even if files were marked.
std::string TDescriptionPage::WarningText() const {
  const std::string addr = S(address->text()), ttl = S(title->text()), desc = S(description->toPlainText());
  std::string lines;
  if (addr.empty()) lines += "\r\n\t- you didn't enter your e-mail address.";
  if (ttl.empty()) lines += "\r\n\t- you didn't enter message subject.";
  if (Lower(desc) == Lower(defaultText_))
    lines += "\r\n\t- you didn't enter a problem description. Problem description still contains a default text.";
  if (desc.empty()) lines += "\r\n\t- you didn't enter a problem description. Problem description is empty.";
  if (Wizard().logs.empty() || !Settings().includeLogFiles) lines += "\r\n\t- you didn't select any log files to send.";
  if (Settings().dontAttachPcInfo) lines += "\r\n\t- you didn't attach PC Information to the report.";
  if (lines.empty()) return {};
  return "You pressed Next button in order to send problem report to Support Team.\r\n\r\nBut:\r\n" + lines +
         "\r\n\r\nAre you still sure to send such empty report?";
}

// Back and Cancel leave at once without storing anything. The address and title are cut to 259
// characters before conversion, so no UTF-8 sequence is split. A description still equal to the
// stored body is replaced by kNoDescription; otherwise it is cut to 10239 characters.
void TDescriptionPage::OnButton(int id) {
  if (id != kNext) return Leave(id);
  ZoCL::BugReportSettings& r = Wizard().settings;
  const std::string addr = CutChars(address->text(), 259);
  const std::string ttl = CutChars(title->text(), 259);
  const QString desc = description->toPlainText();
  // The body's capacity is 10239 characters; a longer description is cut.
  const std::string newBody = Lower(S(desc)) == Lower(r.Body) ? std::string(kNoDescription) : CutChars(desc, 10239);
  const std::string warning = WarningText();
  if (!warning.empty() && qx::ui::MessageBox(warning, "Blank Report", qx::ui::Icon::Warning, qx::ui::Buttons::YesNo) !=
                              qx::ui::Answer::Yes)
    return;
  // Taken only when the page is left, so that a No leaves the record as it was.
  Settings().replyToAddress = addr;
  r.Originator = addr;
  r.Subject = ttl;
  r.Body = newBody;
  Leave(kNext);
}

// ---------------------------------------------------------------- 180

TSendingPage::TSendingPage(QWidget* owner)
    : TWizardPage(180, "Sending Report", {{kBack, "< Back"}, {kNext, "Next >"}, {kCancel, "Cancel"}}, owner),
      sender_(this) {
  titleLabel->setObjectName("1145");
  auto* head = new QHBoxLayout;
  head->addWidget(IconLabel(QStyle::SP_DriveNetIcon, this, 183));
  auto* intro = new QLabel("Journix is sending your report to the support team:", this);
  intro->setWordWrap(true);
  head->addWidget(intro, 1);
  body->addLayout(head);
  // Icon and text label ids for the five status rows. The hidden separator goes above row 4 and
  // stays hidden until ShowSeparator.
  static const int ids[5][2] = {{1149, 1150}, {1152, 1151}, {1154, 1153}, {1156, 1155}, {1158, 1157}};
  for (int r = 0; r < 5; ++r) {
    if (r == 3) {
      separator = new QFrame(this);
      separator->setObjectName("1159");
      separator->setFrameShape(QFrame::HLine);
      separator->hide();
      body->addWidget(separator);
    }
    auto* row = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setObjectName(QString::number(ids[r][0]));
    icon->setFixedSize(20, 20);
    auto* text = new QLabel(r == 0 ? "Connecting to Internet" : "", this);
    text->setObjectName(QString::number(ids[r][1]));
    row->addWidget(icon);
    row->addWidget(text, 1);
    body->addLayout(row);
  }
  body->addStretch(1);
  // As the sending thread's first step does; set here so no click comes before it.
  Button(kNext)->setEnabled(false);
  Button(kBack)->setEnabled(false);
  // A sender that fails to start leaves Next and Back disabled and only shows a message.
  if (!sender_.Start()) qx::ui::MessageBox("Thread Problems!!", "I don't know why...", qx::ui::Icon::Information);
}

// Ends the sending attempts when the page is destroyed on any path.
TSendingPage::~TSendingPage() { sender_.StopSendProblemReportAttempts(); }

// Rows are numbered 1 to 5; any other row gives nullptr.
QLabel* TSendingPage::RowText(int row) const {
  static const int ids[5] = {1150, 1151, 1153, 1155, 1157};
  return row >= 1 && row <= 5 ? Control<QLabel>(ids[row - 1]) : nullptr;
}

// On the main thread the change runs at once. From the sender thread it is queued, and
// acceptWorker_ is checked when the call is delivered, so calls queued before Stop are dropped.
void TSendingPage::Post(std::function<void()> fn) {
  if (OnMainThread()) return fn();
  QMetaObject::invokeMethod(
      this,
      [this, fn = std::move(fn)] {
        if (acceptWorker_) fn();
      },
      Qt::QueuedConnection);
}

// States 0, 2 and 4, which are in progress, show bold text. A text whose first byte is 0xFF keeps
// the label's current text, and an empty text clears it. Rows outside 1 to 5 are ignored before
// anything is queued.
void TSendingPage::SetSendStatus(int row, int state, const std::string& text) {
  if (row < 1 || row > 5) return;
  Post([this, row, state, text] {
    static const int icons[5] = {1149, 1152, 1154, 1156, 1158};
    QLabel* t = RowText(row);
    QFont f = font();
    f.setPointSize(8);
    f.setBold(state == 0 || state == 2 || state == 4);
    t->setFont(f);
    if (text.empty() || static_cast<unsigned char>(text[0]) != 0xFF) t->setText(Q(text));
    Control<QLabel>(icons[row - 1])->setPixmap(StdIcon(StatusIcon(state)).pixmap(16, 16));
    state_[row - 1] = state;
  });
}

// For each button, -1 leaves it unchanged, 0 disables it and any other value enables it.
void TSendingPage::EnableButtons(int next, int back, int cancel) {
  Post([this, next, back, cancel] {
    if (next >= 0) Button(kNext)->setEnabled(next != 0);
    if (back >= 0) Button(kBack)->setEnabled(back != 0);
    if (cancel >= 0) Button(kCancel)->setEnabled(cancel != 0);
  });
}

void TSendingPage::ShowSeparator() {
  Post([this] { separator->show(); });
}

// While the sender still runs, its pending updates are dropped. Once it has ended, they are
// applied now instead. Either way, the attempts are stopped afterwards.
void TSendingPage::Stop() {
  if (sender_.Running()) {
    // What the thread still has queued is older than the stop.
    acceptWorker_ = false;
  } else {
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
  }
  sender_.StopSendProblemReportAttempts();
}

// While a mail window is active, the user is warned, the flag is cleared and false is returned, so
// the page stays and a second attempt passes this check. During an upload the user is asked, and
// No keeps the send going. True means the sender was stopped and the caller may leave.
bool TSendingPage::AttemptToInterrupt() {
  if (ZoCL::MapiSendActive) {
    UM_INFO("Attempt to exit whilst MAPI message is active");
    qx::ui::MessageBox(
        "You are currently sending a problem report using your default MAPI client\r\nand message window is still "
        "active\r\n\r\nSend problem report or cancel operation and try to repeat the operation again.",
        "Warning", qx::ui::Icon::Warning);
    ZoCL::MapiSendActive = false;
    return false;
  }
  if (UploadActive) {
    UM_INFO("Attempt to exit whilst WinINet upload is active");
    if (qx::ui::MessageBox("You are currently sending a problem report using internet upload\r\n\r\nAre you sure to "
                           "interrupt this operation?",
                           "Warning", qx::ui::Icon::Warning, qx::ui::Buttons::YesNo) != qx::ui::Answer::Yes)
      return false;
    Stop();
    UploadActive = false;
  } else {
    Stop();
  }
  return true;
}

// Cancel only tries to interrupt; the page never leaves on it. Next and Back stop the sender
// before leaving.
void TSendingPage::OnButton(int id) {
  if (id == kCancel) {
    (void)AttemptToInterrupt();  // a refusal is shown there; the page stays either way
    return;
  }
  Stop();
  Leave(id);
}

// A window close ends the page as Cancel only when the interruption was accepted.
void TSendingPage::OnClose() {
  if (AttemptToInterrupt()) Leave(kCancel);
}

// ---------------------------------------------------------------- outcome

namespace {
// Where a saved report goes: the program's report address when it has one.
QString WhereToSend() {
  // The report address, when there is one, takes precedence over the support-team wording.
  const ReportWizardState& w = Wizard();
  if (!w.reportAddress.empty())
    return Fmt("A saved report can be sent later by e-mail to %s.", w.reportAddress);
  return Fmt("A saved report can be sent later by e-mail to the %s support team.", w.displayName);
}
}  // namespace

// Id 166 is the sent page and 170 the failed page; any other id, as step 12 passes when the last
// result is -1, gives the cancelled page. With Back hidden and Cancel disabled, only Finish or
// closing the window ends the page.
TOutcomePage::TOutcomePage(int id, QWidget* owner)
    : TWizardPage(id, "Report Completed", {{kBack, "< Back"}, {kFinish, "Finish"}, {kCancel, "Cancel"}}, owner) {
  Button(kBack)->hide();
  Button(kCancel)->setEnabled(false);
  const std::string& n = Wizard().displayName;
  auto* row = new QHBoxLayout;
  QLabel* line = new QLabel(this);
  line->setFont(Bold(this, 8));
  line->setObjectName("1129");
  QStringList lines;
  if (id == 166) {
    row->addWidget(IconLabel(QStyle::SP_MessageBoxInformation, this, 173));
    line->setText("Report sent successfully");
    lines << "Thank you for taking the time to report your problem";
  } else if (id == 170) {
    row->addWidget(IconLabel(QStyle::SP_MessageBoxCritical, this, 172));
    line->setText("Error - Report not sent");
    lines << "Sorry, your report was not sent successfully.";
    // Without a mail program the mail was never tried: the cause is the
    // missing program and why the upload failed, not the e-mail settings.
    const ReportWizardState& w = Wizard();
    if (w.mailTried) lines << "Your e-mail settings will not allow the Send Report function to operate correctly.";
    else lines << qx::mail::kNoMailProgram;
    if (!w.failureCause.empty()) lines << QString::fromStdString(w.failureCause);
  } else {
    row->addWidget(IconLabel(QStyle::SP_MessageBoxWarning, this, 179));
    line->setText("Warning - Report not sent");
    lines << "A problem report has not been sent because you cancelled the process while it was sending information to "
             "the support team.";
  }
  row->addWidget(line, 1);
  body->addLayout(row);
  for (const auto& l : lines) AddText(0, l);
  if (id == 166)
    AddText(1130, Fmt("The %s support team will receive your report soon, and use this information in its continuing "
                      "development.",
                      n));
  const std::string& package = Wizard().reportPackage;
  std::error_code ec;
  // The save controls appear only on the failed page, and only when the package file exists. The
  // error_code overload keeps a file-system error from throwing.
  if (id == 170 && !package.empty() && std::filesystem::is_regular_file(package, ec)) {
    AddText(1200, "The report is kept: save it and send it when you can.");
    // Finish keeps it too, under the name the save dialog would propose:
    // the user is told where before the page ends.
    keepAs_ = qx::mail::KeptReportPath(package);
    AddText(1203, QString("Finish keeps it as %1.").arg(QString::fromStdString(keepAs_)));
    auto* save = new QPushButton("&Save Report...", this);
    save->setObjectName("1201");
    auto* saveRow = new QHBoxLayout;
    saveRow->addWidget(save);
    saveRow->addStretch(1);
    body->addLayout(saveRow);
    AddText(1202, WhereToSend());
    connect(save, &QPushButton::clicked, this, [this] { SaveReport(); });
  }
  body->addStretch(1);
}

// An empty result with no error means the user dismissed the dialog, and nothing is shown. After a
// save, KeepReport sees saved set and does nothing on Finish.
void TOutcomePage::SaveReport() {
  qx::Error err;
  const std::string to = qx::mail::SaveReportPackage(Wizard().reportPackage, "Save Report", &err);
  if (to.empty()) {
    if (!err.Empty()) {
      const std::string error = err.Message();
      UM_ERROR("Report not saved: %s", error.c_str());
      qx::ui::MessageBox("The report could not be saved.\n" + error, "Save Report", qx::ui::Icon::Error);
    }
    return;
  }
  saved = to;
  UM_INFO("Report saved as <%s>", to.c_str());
  Control<QLabel>(1200)->setText(QString("The report was saved as %1.").arg(QString::fromStdString(to)));
  Control<QLabel>(1203)->hide();
}

// Returns true with nothing to do when nothing is to be kept or the report was already saved. A
// failed keep shows the error and clears keepAs_, so the first Finish stays on the page and the
// next one ends it.
bool TOutcomePage::KeepReport() {
  if (keepAs_.empty() || !saved.empty()) return true;
  qx::Error err;
  const std::string to = qx::mail::KeepReportPackage(Wizard().reportPackage, &err);
  if (to.empty()) {
    const std::string error = err.Message();
    UM_ERROR("Report not kept: %s", error.c_str());
    qx::ui::MessageBox("The report could not be kept.\n" + error, "Save Report", qx::ui::Icon::Error);
    // The next Finish ends without it; Save Report... may find a place meanwhile.
    keepAs_.clear();
    Control<QLabel>(1203)->setText("Finish ends without keeping it.");
    return false;
  }
  saved = to;
  UM_INFO("Report kept as <%s>", to.c_str());
  return true;
}

// Only a failed keep stops Finish.
void TOutcomePage::OnButton(int id) {
  if (id == kFinish && !KeepReport()) return;
  Leave(id);
}

void TOutcomePage::OnClose() {
  (void)KeepReport();  // a close is no choice to throw the report away; a failure was shown
  Leave(kCancel);
}

// ---------------------------------------------------------------- the flow

void ReportWizard(QWidget* owner, const std::string& programName, const std::string& folder) {
  (void)folder;
  // Quiet restores SilentErrors on every way out of the function, since step 10 sets it to true.
  UM_INFO("Enter");
  ReportWizardState& w = Wizard();
  // Quiet for this run only: later sends from the Sessions window report their failures.
  struct Quiet {
    bool before = ZoCL::SilentErrors.load();
    ~Quiet() { ZoCL::SilentErrors = before; }
  } quiet;
  // The application list is freed at the end of the flow, after the last step.
  BuildCustomerAppList();
  // The named program is cut to at most 260 characters.
  w.namedProgram = programName.substr(0, 260);
  w.displayName.clear();
  // The steps in order: the page each shows (none for a step of work
  // alone) and where its buttons lead; any other button ends the wizard.
  constexpr int kEnd = 13;
  struct Step {
    int id;
    std::function<int()> skip;       // the step to go on to without the page; 0: run it
    const char* log;                 // when the page runs
    std::function<int()> run;        // the page (its button) or the work (kNext)
    std::function<int()> next;       // after Next (and after a step of work)
    int back;                        // after Back; 0: Back ends the wizard
    std::function<void()> onBack;
  };
  // fixed(n) gives a next function that always returns n.
  auto fixed = [](int to) { return [to] { return to; }; };
  // The page is created only when its step runs and destroyed when Run returns. This is where the
  // log-file page joins its worker and the sending page stops its attempts.
  auto page = [owner](auto make) {
    return [owner, make] {
      auto p = make(owner);
      return p->Run();
    };
  };
  // A full run goes 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12. Step 4 skips to 5 when report information
  // is available, and step 5 skips to 6 when logging is on and logs exist. Back from 7 goes to 4,
  // whose skip is evaluated again, so the user lands on the first page that actually shows.
  const Step steps[] = {
      {2, nullptr, "Page1",
       [&] {
         // Reset on every visit, so the log-file page chooses its interval automatically again
         // after Back to the program page.
         w.intervalChoice = -1;
         return page([](QWidget* o) { return std::make_unique<TProgramPage>(o); })();
       },
       fixed(3), 0, nullptr},
      {3, nullptr, "Page1a", [] { InitClientLogsList(); return int(kNext); }, fixed(4), 0, nullptr},
      {4,
       [] {
         UM_INFO("Page1aForBack");  // logged whether the page shows or not
         return IsReportInfoAvailable() ? 5 : 0;
       },
       nullptr,
       page([](QWidget* o) { return std::make_unique<TCannotReportPage>(o); }), fixed(kEnd), 2, nullptr},
      {5, [&] { return w.loggingEnabled && !w.logs.empty() ? 6 : 0; }, "Page2",
       page([](QWidget* o) { return std::make_unique<TLoggingWarningPage>(o); }), [&] { return w.logs.empty() ? 7 : 6; }, 2,
       nullptr},
      {6, nullptr, "Page2main", page([](QWidget* o) { return std::make_unique<TLogFilesPage>(o); }), fixed(7), 2, nullptr},
      {7, nullptr, "Page3", page([](QWidget* o) { return std::make_unique<TPcInfoPage>(o); }), fixed(8), 4, nullptr},
      {8, nullptr, "Page3a", [] { return int(kNext); }, fixed(9), 0, nullptr},
      {9, nullptr, "Page4",
       [&] {
         (void)ZoCL::ReadSettings(GetApplicationPath(nullptr, true), w.settings);  // defaults without one
         // The result is ignored; without a configuration the defaults are used.
         return int(kNext);
       },
       fixed(10), 0, nullptr},
      {10, nullptr, "Page4_1",
       [&] {
         ZoCL::SilentErrors = true;
         return page([](QWidget* o) { return std::make_unique<TDescriptionPage>(o); })();
       },
       fixed(11), 7,
       [&] {
         // Back from the description page frees the settings, and going forward through step 9
         // reads them again.
         ZoCL::FreeSettings(w.settings);
         UM_INFO("Page3a");
       }},
      {11, nullptr, "Page4a", page([](QWidget* o) { return std::make_unique<TSendingPage>(o); }), fixed(12), 10, nullptr},
      {12, nullptr, "Page5",
       [&] {
         ZoCL::FreeSettings(w.settings);
         FreeReportFileList();
         const int result = ZoCL::LastMapiResult;
         // A last result of -1 maps to the cancelled page, 0 to the sent page and any other value
         // to the failed page. kFinish is returned either way, so the loop ends here.
         TOutcomePage p(result == -1 ? 192 : result == 0 ? 166 : 170, owner);
         if (p.Run() == kFinish) UM_INFO("Page6");
         return int(kFinish);
       },
       fixed(kEnd), 0, nullptr},
  };
  int step = 2;
  // No step has the id kEnd, so reaching it or any unknown id ends the loop.
  while (step != kEnd) {
    const Step* s = nullptr;
    for (const Step& x : steps)
      if (x.id == step) s = &x;
    if (!s) break;
    if (s->skip) {
      // A nonzero skip jumps directly to that step, without logging or running this one.
      if (const int to = s->skip()) {
        step = to;
        continue;
      }
    }
    if (s->log) UM_INFO("%s", s->log);
    const int r = s->run();
    if (r == kNext) {
      step = s->next();
    } else if (r == kBack && s->back) {
      if (s->onBack) s->onBack();
      step = s->back;
    } else {
      step = kEnd;
    }
  }
  // Freed on every exit from the loop, whether by finishing, cancelling or an unknown step.
  FreeClientLogsList();
  FreeCustomerAppList();
  FreeReportFileList();
  UM_INFO("Exit");
}

// ---------------------------------------------------------------- wait window

namespace {
// Becomes null when the label is deleted on close, so later checks see that the window is gone.
QPointer<QWidget> g_wait;

// Opening while a window is already open does nothing. For up to 100 ms, events other than user
// input are processed so the window can map and paint before the caller blocks. The loop stops
// early if the window is closed meanwhile. Closing deletes the window through WA_DeleteOnClose.
void ShowWait(bool open) {
  if (open) {
    if (g_wait) return;
    auto* w = new QLabel("Please wait. Collecting PC Information...");
    w->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->setAlignment(Qt::AlignCenter);
    w->setMargin(24);
    w->setFrameShape(QFrame::Box);
    w->adjustSize();
    if (QScreen* s = QGuiApplication::primaryScreen()) w->move(s->geometry().center() - w->rect().center());
    w->show();
    g_wait = w;
    // The caller blocks this thread while it collects: let the window map and paint first.
    // A collection on another thread may close (and delete) it meanwhile.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 100 && g_wait.data() == w)
      QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
    if (g_wait.data() == w) w->repaint();
  } else if (g_wait) {
    g_wait->close();
  }
}
}  // namespace

// The hook may run on any thread. Off the main thread the call is queued to the application
// object, and before an application object exists the call is ignored.
void InstallCollectingWindow() {
  ZoCL::SetCollectingWindowHook([](bool open) {
    if (!qApp) return;
    if (OnMainThread())
      ShowWait(open);
    else
      QMetaObject::invokeMethod(qApp, [open] { ShowWait(open); }, Qt::QueuedConnection);
  });
}

}  // namespace jx::ui
