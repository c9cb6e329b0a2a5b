/*
 * Runs the send-report dialog: it finds the recorded movies that match a pattern, lists them with
 * their dates and lengths, and sends the ones the user picks. ShowSendReport fills a modal
 * TSendReport through AddMovie and keeps g_sendReport pointing at it while it runs, so a second
 * call only raises the open window. btnSendClick packs each selected movie with MakeReportPackage
 * and hides the dialog. It then mails the packages as attachments, or copies them into a per-user
 * folder and mails their paths, with the mail hand-over run off the window's thread. It reports
 * any failure, deletes the packages it made and closes the dialog.
 */
#include "recorder/report/sendreport.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <set>

#include "diagnostics/log.h"
#include "windows/zohtmlhelp.h"
#include "platform/common/files.h"
#include "platform/mail/mail.h"
#include "platform/qtui/offthread.h"
#include "platform/sysinfo/sysinfo.h"
#include "platform/ui/ui.h"
#include "recorder/report/report.h"
#include "recorder/report/sendreport_form.h"

namespace qx::recorder {
namespace {

constexpr const char* kCaption = "Sending Report";
// A hidden column holds each movie's full path; SelectedMovies reads it back from there.
constexpr int kPathColumn = 2;

// Points at the stack-held dialog only while ShowSendReport runs it, and is null at all other
// times.
TSendReport* g_sendReport = nullptr;

bool EndsWithNoCase(const std::string& s, const std::string& tail) {
  // An empty tail always matches.
  if (tail.size() > s.size()) return false;
  return std::equal(tail.begin(), tail.end(), s.end() - static_cast<std::ptrdiff_t>(tail.size()),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                                std::tolower(static_cast<unsigned char>(b)); });
}

// Creation time where the file system keeps one, else the last change of
// the contents.
int64_t CreationTime(const std::string& path, bool* regular) {
  struct statx sx {};
  *regular = false;
  // When statx fails, the time is 0 and `regular` stays false, so FindReportMovies drops the
  // entry.
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_TYPE | STATX_BTIME | STATX_MTIME, &sx) != 0) return 0;
  *regular = S_ISREG(sx.stx_mode);
  // The STATX_BTIME bit in stx_mask shows whether the file system filled in a birth time.
  const auto& t = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

std::string DateText(int64_t ns) {
  const std::time_t t = static_cast<std::time_t>(ns / 1000000000);
  std::tm tmv{};
  ::localtime_r(&t, &tmv);
  char buf[64];
  // Day first, then month and a four-digit year, with 24-hour time.
  std::snprintf(buf, sizeof buf, "%02d/%02d/%04d %02d:%02d", tmv.tm_mday, tmv.tm_mon + 1, tmv.tm_year + 1900,
                tmv.tm_hour, tmv.tm_min);
  return buf;
}

void ErrorBox(const std::string& text) {
  ui::MessageBoxRequest r;
  r.text = text;
  r.caption = kCaption;
  r.icon = ui::Icon::Error;
  ui::MessageBox(r);
}

// "Failed sending report", why, and the offer to keep each package.
void OfferToSavePackages(const std::vector<std::string>& packages, const std::string& why, const std::string& address) {
  ui::MessageBoxRequest r;
  r.text = "Failed sending report" + (why.empty() ? std::string() : "\n" + why) +
           "\n\nSave the report to send it later?";
  r.caption = kCaption;
  r.icon = ui::Icon::Error;
  r.buttons = ui::Buttons::YesNo;
  if (ui::MessageBox(r) != ui::Answer::Yes) return;
  std::vector<std::string> saved;
  for (const auto& p : packages) {
    Error err;
    const std::string to = mail::SaveReportPackage(p, "Save Report", &err);
    // An empty result with no error is treated as a cancelled save, so only real errors get a box.
    if (!to.empty()) saved.push_back(to);
    else if (!err.Empty()) ErrorBox("The report could not be saved.\n" + err.Message());
  }
  if (saved.empty()) return;
  std::string text = "The report was saved as:";
  for (const auto& s : saved) text += "\n" + s;
  text += address.empty() ? "\nA saved report can be sent later by e-mail to the support team."
                          : "\nA saved report can be sent later by e-mail to " + address + ".";
  ui::MessageBox(text, kCaption, ui::Icon::Information);
}

struct MailResult {
  bool ok = false;
  bool sent = false;
  Error why;
};

// Finding the mail program and handing it the mail wait on other
// programs: that runs off the window's thread while the windows answer.
MailResult MailOffThread(std::optional<std::vector<std::string>> files, const std::string& address,
                         const std::string& subject, const std::string& note) {
  // The lambda holds its own copies because it runs on another thread, where there is no owner
  // window to pass. When AwaitOffThread yields no value, value_or gives a MailResult with ok
  // false.
  return qtui::AwaitOffThread<MailResult>([files = std::move(files), address, subject, note] {
           MailResult r;
           r.ok = SendFilesViaMAPI(nullptr, files ? &*files : nullptr, address, subject, note, r.sent, &r.why);
           return r;
         })
      .value_or(MailResult{});
}

}  // namespace

// Splits the pattern at its last "/" and its first "*". The prefix must match exactly and the
// suffix case-insensitively. For "/m/rec_*.QXR", the folder is "/m", the prefix "rec_" and the
// suffix ".QXR"; a pattern "/x" uses the folder "/". Without a "*", only the exact name matches.
std::vector<ReportMovie> FindReportMovies(const std::string& pattern) {
  const auto slash = pattern.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : pattern.substr(0, slash == 0 ? 1 : slash);
  const std::string name = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
  const auto star = name.find('*');
  // The prefix is taken as it is (a user name may hold "[" or "?"); the
  // extension is compared without regard to case.
  const std::string prefix = star == std::string::npos ? name : name.substr(0, star);
  const std::string suffix = star == std::string::npos ? "" : name.substr(star + 1);
  std::vector<ReportMovie> out;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return out;
  while (auto* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    // The size test keeps prefix and suffix from overlapping, so "ab*b" does not match "ab".
    if (star == std::string::npos ? n != name
                                  : (n.size() < prefix.size() + suffix.size() || n.compare(0, prefix.size(), prefix) != 0 ||
                                     !EndsWithNoCase(n, suffix)))
      continue;
    ReportMovie m;
    m.path = folder == "/" ? "/" + n : folder + "/" + n;
    bool regular = false;
    m.created = CreationTime(m.path, &regular);
    // Directories, other non-regular entries and entries whose stat failed are left out.
    if (regular) out.push_back(std::move(m));
  }
  ::closedir(d);
  // Oldest first. stable_sort keeps readdir's order among equal times.
  std::stable_sort(out.begin(), out.end(),
                   [](const ReportMovie& a, const ReportMovie& b) { return a.created < b.created; });
  return out;
}

// All widgets are children of the dialog, which owns them. Review and Send stay disabled until a
// row is selected.
TSendReport::TSendReport(const ReportingOptions& options, std::function<void(const std::string&)> launchPlayer)
    : QDialog(nullptr), options_(options), launchPlayer_(std::move(launchPlayer)) {
  setObjectName("SendReport");
  setWindowTitle(kCaption);
  setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  auto* layout = new QVBoxLayout(this);
  lblPrompt = new QLabel("These are your most recordings. Select one or more to send:", this);
  layout->addWidget(lblPrompt);

  auto* middle = new QHBoxLayout;
  gridFiles = new QTableWidget(0, 3, this);
  gridFiles->setObjectName("gridFiles");
  gridFiles->setHorizontalHeaderLabels({"Date Recorded", "Length", "FileName"});
  gridFiles->setColumnWidth(0, 287);
  gridFiles->setColumnWidth(1, 99);
  gridFiles->setColumnHidden(kPathColumn, true);
  gridFiles->horizontalHeaderItem(1)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
  gridFiles->verticalHeader()->setVisible(false);
  gridFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
  gridFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
  gridFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // The minimum width is the two visible column widths plus 4.
  gridFiles->setMinimumSize(287 + 99 + 4, 180);
  middle->addWidget(gridFiles, 1);
  auto* side = new QVBoxLayout;
  btnReview = new QPushButton("Review Recording...", this);
  btnReview->setObjectName("btnReview");
  side->addWidget(btnReview);
  side->addStretch(1);
  middle->addLayout(side);
  layout->addLayout(middle, 1);

  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  layout->addWidget(line);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  btnSend = new QPushButton("&Send", this);
  btnSend->setObjectName("btnSend");
  btnCancel = new QPushButton("&Cancel", this);
  btnCancel->setObjectName("btnCancel");
  btnHelp = new QPushButton("&Help", this);
  btnHelp->setObjectName("btnHelp");
  bottom->addWidget(btnSend);
  bottom->addWidget(btnCancel);
  bottom->addWidget(btnHelp);
  layout->addLayout(bottom);

  btnReview->setEnabled(false);
  btnSend->setEnabled(false);
  btnSend->setDefault(true);
  connect(gridFiles->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { gridFilesSelectChanged(); });
  connect(btnReview, &QPushButton::clicked, this, [this] { btnReviewClick(); });
  connect(btnSend, &QPushButton::clicked, this, [this] { btnSendClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
  connect(btnHelp, &QPushButton::clicked, this, [this] { btnHelpClick(); });
}

void TSendReport::AddMovie(const ReportMovie& movie) {
  const int row = gridFiles->rowCount();
  gridFiles->insertRow(row);
  gridFiles->setItem(row, 0, new QTableWidgetItem(QString::fromStdString(DateText(movie.created))));
  // Each row reads its movie's tail; a movie without a length shows "00.00s".
  auto* length = new QTableWidgetItem(QString::fromStdString(FormatMovieLength(GetMovieLength(movie.path))));
  length->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
  gridFiles->setItem(row, 1, length);
  gridFiles->setItem(row, kPathColumn, new QTableWidgetItem(QString::fromStdString(movie.path)));
}

std::vector<std::string> TSendReport::SelectedMovies() const {
  std::vector<std::string> out;
  const auto rows = gridFiles->selectionModel()->selectedRows();
  // The set sorts the selected rows and drops duplicates, so movies come in table order rather
  // than in the order they were clicked.
  std::set<int> ordered;
  for (const auto& index : rows) ordered.insert(index.row());
  for (int row : ordered)
    if (auto* item = gridFiles->item(row, kPathColumn)) out.push_back(item->text().toStdString());
  return out;
}

void TSendReport::gridFilesSelectChanged() {
  const bool any = gridFiles->selectionModel()->hasSelection();
  btnReview->setEnabled(any);
  btnSend->setEnabled(any);
}

void TSendReport::btnReviewClick() {
  const auto movies = SelectedMovies();
  // Only the first selected movie is opened.
  if (!movies.empty() && launchPlayer_) launchPlayer_(movies.front());
}

void TSendReport::btnHelpClick() {
  if (auto* h = windows::AppHelp()) h->ShowTopic("Sending_Reports");
}

void TSendReport::btnSendClick() {
  struct Collected {
    std::string file;
    bool package = false;
  };
  std::vector<Collected> collected;
  for (const std::string& movie : SelectedMovies()) {
    const std::string f = MakeReportPackage(movie);
    // `package` is true only when MakeReportPackage returned a path other than the movie's,
    // meaning it made a package.
    collected.push_back({f, f != movie});
  }
  std::string note = "----- Add your report description here -----\n\n";
  const bool wasVisible = isVisible();
  // Hidden while mailing and copying, and shown again afterwards only if it was visible before.
  hide();

  // Mode 1 sends the files as attachments; any other value copies them to the reporting folder.
  const bool folderMode = options_.Mode != 1;
  bool folderFailed = false, sendOk = false;
  std::string failedCopy;
  Error whyNotSent;
  if (!folderMode) {
    std::vector<std::string> files;
    for (const auto& c : collected) files.push_back(c.file);
    const MailResult r = MailOffThread(files, options_.Address, options_.Subject, note);
    sendOk = r.ok;
    whyNotSent = r.why;
  } else {
    // A folder that is not a full path would land wherever the recorder
    // happens to run.
    std::string target = options_.Folder;
    if (target.empty() || target[0] != '/') {
      folderFailed = true;
    } else {
      if (target.back() != '/') target += '/';
      // Each user gets a subfolder: "/srv/reports" becomes "/srv/reports/<user name>/".
      target += sysinfo::UserName() + "/";
      folderFailed = !MakeFolders(target);
    }
    if (folderFailed) {
      LogError("%s cannot create the reporting folder %s", QX_FUNC, target.c_str());
    } else {
      // Copied first: the mail names only files that are there.
      for (const auto& c : collected) {
        const std::string dst = target + FileNameOf(c.file);
        Error why;
        // The first failed copy stops the loop, and no mail is sent.
        if (!CopyFileReplacing(c.file, dst, &why)) {
          LogError("%s cannot copy %s to %s: %s", QX_FUNC, c.file.c_str(), dst.c_str(), why.Message().c_str());
          failedCopy = dst;
          break;
        }
      }
      if (failedCopy.empty()) {
        if (!collected.empty()) {
          note += "Movie files associated with this report have been copied to:";
          for (const auto& c : collected) note += "\n" + target + FileNameOf(c.file);
        }
        // This mail carries no attachments; the note lists where the copies went.
        sendOk = MailOffThread(std::nullopt, options_.Address, options_.Subject, note).ok;
      }
    }
  }
  if (wasVisible) show();

  // Only one box is shown, checked in this order: folder failure, copy failure, then mail failure.
  // The offer to save appears only in mail mode and only when at least one package was made,
  // because an unpacked movie stays where it was.
  if (folderMode && folderFailed) ErrorBox("Failed creating reporting folder");
  else if (!failedCopy.empty()) ErrorBox("Failed copying file to " + failedCopy);
  else if (!sendOk && !folderMode && std::any_of(collected.begin(), collected.end(), [](auto& c) { return c.package; })) {
    // The mail could not be handed to a mail program: the packages would
    // go with the temporary folder, so the user may keep them.
    std::vector<std::string> packages;
    for (const auto& c : collected)
      if (c.package) packages.push_back(c.file);
    OfferToSavePackages(packages, whyNotSent.Message(), options_.Address);
  } else if (!sendOk) {
    ErrorBox("Failed sending report");
  }

  // A mail program got copies of the packages that outlive the recorder.
  for (const auto& c : collected)
    if (c.package) DeleteReportPackage(c.file);
  accept();
}

TSendReport* SendReportWindow() { return g_sendReport; }

void ShowSendReport(const std::string& pattern, const ReportingOptions& options,
                    const std::function<void(const std::string&)>& launchPlayer) {
  if (g_sendReport) {
    g_sendReport->show();
    g_sendReport->raise();
    g_sendReport->activateWindow();
    return;
  }
  const auto movies = FindReportMovies(pattern);
  if (movies.empty()) {
    ui::MessageBoxRequest r;
    r.text = "There is no report to send";
    r.caption = kCaption;
    r.icon = ui::Icon::Information;
    ui::MessageBox(r);
    return;
  }
  // The dialog lives on this stack frame and g_sendReport is cleared once it returns, so the
  // global never outlives the dialog.
  TSendReport form(options, launchPlayer);
  for (const auto& m : movies) form.AddMovie(m);
  g_sendReport = &form;
  // When OfferDialog returns false, exec runs the dialog modally here.
  if (!ui::OfferDialog("TSendReport", &form)) form.exec();
  g_sendReport = nullptr;
}

}  // namespace qx::recorder
