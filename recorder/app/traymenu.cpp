// The tray menu's recent movies with their commands, the fixed commands
// beside them, the update check and the logging, about and help commands.
#include <QAction>
#include <QMenu>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "diagnostics/log.h"
#include "diagnostics/update/wizard/updatecheck.h"
#include "windows/aboutform.h"
#include "windows/versioninfo.h"
#include "platform/common/files.h"
#include "platform/common/paths.h"
#include "platform/common/programs.h"
#include "platform/process/process.h"
#include "platform/qtui/offthread.h"
#include "platform/registry/registry.h"
#include "platform/registry/shared_names.h"
#include "platform/ui/ui.h"
#include "recorder/app/mainform.h"
#include "recorder/core/zocapturer.h"
#include "recorder/report/sendreport.h"

namespace qx::recorder {

namespace {

// Marks the separator put above the movie items, so the next opening finds it.
constexpr const char* kMovieSeparator = "qxMovieSeparator";

// True when stat succeeds on the path, for a file or a folder alike; a path stat cannot reach, for
// any reason, counts as absent.
bool Exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

std::string Lower(std::string s) {
  // The cast to unsigned char keeps bytes above 127 out of the negative range, where std::tolower
  // has undefined behaviour.
  for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Strips whitespace from both ends; an all-space string becomes empty, which is how HasProgramFor
// tells an empty xdg-mime answer.
std::string Trimmed(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

std::string FolderOf(const std::string& path) {
  // Example: "/home/u/a.qxr" gives "/home/u", "/a.qxr" gives "/", and a bare "a.qxr" with no slash
  // gives ".".
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : path.substr(0, slash));
}

// The movie's Flash file: its last four characters (".qxr") give way to ".swf".
std::string FlashName(const std::string& movie) {
  // "/m/demo.qxr" gives "/m/demo.swf"; a name shorter than four characters keeps nothing of
  // itself, so "ab" gives ".swf".
  return movie.substr(0, movie.size() >= 4 ? movie.size() - 4 : 0) + ".swf";
}

// The desktop's "open": the file is one argument, whatever it holds. An
// opener that cannot be started is logged under the caller's name `fn`.
[[nodiscard]] bool ShellOpen(const char* fn, const std::string& path) {
  process::StartOptions o;
  o.detached = true;
  // A positive return from process::Start counts as started; errno is read only on failure, for
  // the log line.
  if (process::Start({"xdg-open", path}, o) > 0) return true;
  LogWarning("%s could not start xdg-open for %s: %s", fn, path.c_str(), std::strerror(errno));
  return false;
}

// Whether the desktop has a program for the file's type. xdg-mime can
// take seconds: it runs off the window's thread while the windows answer.
bool HasProgramFor(const std::string& path) {
  // Two queries in turn: the MIME type of the file, then the default program for that type; an
  // empty or missing answer at either step, or no result from the off-thread call, gives false.
  return qtui::AwaitOffThread<bool>([path] {
           const auto type = process::RunForOutput({"xdg-mime", "query", "filetype", path}, 20000);
           if (!type || Trimmed(*type).empty()) return false;
           const auto app = process::RunForOutput({"xdg-mime", "query", "default", Trimmed(*type)}, 20000);
           return app && !Trimmed(*app).empty();
         })
      .value_or(false);
}

ui::Answer Ask(const std::string& text, const std::string& caption) {
  // Callers act only on ui::Answer::Yes, so closing the box in any other way declines.
  return ui::MessageBox(text, caption, ui::Icon::Question, ui::Buttons::YesNo);
}

void ErrorText(const std::string& text, void* owner = nullptr) {
  // The buttons are left at the request's default; the owner, when given, is passed through to the
  // box.
  ui::MessageBoxRequest r;
  r.text = text;
  r.caption = "Error";
  r.icon = ui::Icon::Error;
  r.owner = owner;
  ui::MessageBox(r);
}

}  // namespace

// ---------------------------------------------------------------- the menu

void TMainForm::CheckFileList() {
  // Drops every entry whose file is gone, so a movie deleted from disk (also by the Delete
  // commands here, which do not touch the list) leaves the menu on its next opening; menu tags are
  // positions in this pruned list.
  std::erase_if(FFiles, [](const std::string& f) { return !Exists(f); });
}

void TMainForm::mSystrayPopup() {
  const bool canRecord = !FRecording;
  const bool support = mode == RecorderMode::Support;
  CheckFileList();

  // What the previous opening built goes (later: a recording may be running
  // inside one of its handlers).
  for (QAction* a : mSystray->actions()) {
    // Fixed commands carry data 0 and stay; only movie submenus (tag 1 and up) and the marked
    // separator are taken out, each submenu together with its action.
    if (a->data().toInt() == 0 && !a->property(kMovieSeparator).toBool()) continue;
    mSystray->removeAction(a);
    if (QMenu* sub = a->menu()) sub->deleteLater();
    a->deleteLater();
  }

  // Hidden first so that an empty list or support mode leaves them hidden; they are shown only
  // together with the movie separator.
  Action("miDeleteAll")->setVisible(false);
  Action("miRemoveAll")->setVisible(false);
  if (!support && !FFiles.empty()) {
    Action("miDeleteAll")->setVisible(true);
    Action("miRemoveAll")->setVisible(true);
    QAction* sep = new QAction(mSystray);
    sep->setSeparator(true);
    sep->setProperty(kMovieSeparator, true);
    // actions().value(0) is null on an empty menu, and insertAction then appends; otherwise the
    // separator goes above the first fixed command.
    mSystray->insertAction(mSystray->actions().value(0), sep);
  }

  if (!support) {
    const bool hasEditor = Exists(paths::Join(ProgramFolder, programs::LinuxFileName("Quellix Player.exe"))) ||
                           Exists(paths::Join(ProgramFolder, programs::LinuxFileName("MkRecorder.exe")));
    // A reporter that may not be started now counts as none.
    const bool hasReporter = !FReporterPath.empty() && !paths::TrustedProgram(FReporterPath).empty();
    // Walking backwards and inserting each submenu above the current first action leaves FFiles[0]
    // on top: files A, B, C go in as C, then B above it, then A, giving A, B, C, separator, fixed
    // commands.
    for (int i = int(FFiles.size()) - 1; i >= 0; --i) {
      const std::string& movie = FFiles[size_t(i)];
      // Tags start at 1 because 0 marks fixed commands in the removal loop above; MovieOf turns a
      // tag back into FFiles[tag - 1].
      const int tag = i + 1;
      // Qt would take a single '&' as a mnemonic marker and hide it, so it is doubled to show
      // literally.
      auto* sub = new QMenu(QString::fromStdString(paths::BaseName(movie)).replace('&', "&&"), mSystray);
      QAction* item = sub->menuAction();
      item->setData(tag);
      item->setToolTip(QString::fromStdString(movie));
      item->setStatusTip(QString::fromStdString(movie));
      // While recording the whole submenu is disabled, so none of its commands can run during a
      // recording.
      item->setEnabled(!FRecording);
      auto add = [&](const char* text, void (TMainForm::*fn)(int)) {
        QAction* a = sub->addAction(text);
        a->setData(tag);
        // The tag is captured, not the path: each handler looks the movie up again through
        // MovieOf, so a tag that no longer names an entry does nothing.
        connect(a, &QAction::triggered, this, [this, fn, tag] { (this->*fn)(tag); });
        return a;
      };
      auto separator = [&] { sub->addSeparator(); };
      add("Play", &TMainForm::OnPlayClick);
      if (hasEditor) add("Edit", &TMainForm::OnEditClick);
      if (hasReporter) add("Attach to new bug report...", &TMainForm::OnLaunchBugReporterClick);
      separator();
      // Offered only when the .swf beside the movie exists at the moment the menu opens.
      if (Exists(FlashName(movie))) add("Play Flash", &TMainForm::OnPlayFlashClick);
      add("Convert To Flash...", &TMainForm::OnConvertToFlashClick);
      add("Convert To AVI...", &TMainForm::OnConvertToAVIClick);
      separator();
      add("Re-record", &TMainForm::OnReRecordClick)->setEnabled(canRecord);
      add("Remove from menu...", &TMainForm::OnRemoveClick);
      add("Save As...", &TMainForm::OnSaveAsClick);
      add("Delete...", &TMainForm::OnDeleteClick);
      separator();
      add("Explore...", &TMainForm::OnExploreClick);
      mSystray->insertAction(mSystray->actions().value(0), item);
    }
  }
  // Refreshes the fixed commands after the rebuild; the tray window calls it too, and its buttons
  // follow the same actions.
  UpdateTrayMenuState();
}

void TMainForm::UpdateTrayMenuState() {
  const bool canRecord = !FRecording;
  const bool support = mode == RecorderMode::Support;
  QAction* pause = Action("miPause");
  pause->setEnabled(FRecording);
  // The && keeps FCapturer from being asked about pausing while nothing is recorded.
  pause->setText(FRecording && FCapturer->Paused() ? "Continue" : "Pause");
  Action("miAddBookmark")->setEnabled(FRecording);
  Action("miStop")->setEnabled(FRecording);
  Action("miRecord")->setEnabled(canRecord);
  Action("miRecordNew")->setEnabled(canRecord);
  Action("miSendReport1")->setVisible(support);
  // Support mode swaps these commands for miSendReport1; both visibilities are set on every call,
  // so a change of mode needs only another call.
  for (const char* n : {"miRecordNew", "miPlay", "miAddBookmark", "ProblemReporting1"}) Action(n)->setVisible(!support);
  if (!support) {
    // Only proposed here: the counter is not moved by opening the menu.
    int32_t counter = FFileCounter;
    // The label shows the base name of the file a new recording would take: a next file
    // "/home/u/m.qxr" gives "Record New (m.qxr)".
    const std::string next = NextFileName(opt.RecordFileName, false, counter, mode, FUserName);
    Action("miRecordNew")->setText(QString::fromStdString("Record New (" + paths::BaseName(next) + ")"));
  }
  Action("ShowOptions1")->setEnabled(!FRecording);
}

// ---------------------------------------------------------------- the player

void TMainForm::LaunchPlayer(const std::string& movie, char letter) {
  // The second program is taken only when the first is missing; it is not checked, so a missing
  // fallback shows up as a start failure in the log.
  std::string program = paths::Join(ProgramFolder, programs::LinuxFileName("Quellix Player.exe"));
  if (!Exists(program)) program = paths::Join(ProgramFolder, programs::LinuxFileName("MkEditor.exe"));
  std::vector<std::string> argv{program};
  // The letter becomes a slash switch before the movie: 'e' gives argv {program, "/e", movie}, and
  // 0 gives {program, movie}.
  if (letter != 0) argv.push_back(std::string("/") + letter);
  argv.push_back(movie);
  process::StartOptions o;
  o.detached = true;
  if (process::Start(argv, o) <= 0) LogWarning("%s could not start %s", QX_FUNC, program.c_str());
}

void TMainForm::GetZoReporterPath() {
  // Cleared first so that a missing key or value leaves it empty, which hides "Attach to new bug
  // report..." and makes OnLaunchBugReporterClick return at once.
  FReporterPath.clear();
  reg::Key key;
  if (reg::Key::Open(reg::Hive::LocalMachine, "\\Software\\Corvane\\Zo Bug Reporter", key, false) == reg::Status::Ok) {
    std::string path;
    if (key.GetString(reg::names::kInstallationPath, path) == reg::Status::Ok) FReporterPath = path;
  }
}

// ---------------------------------------------------------------- per movie

namespace {
// The list entry a menu tag names; nullptr for tag 0 or a stale tag.
const std::string* MovieOf(const std::vector<std::string>& files, int tag) {
  // With three files, tag 3 gives files[2]; tag 0, a negative tag or tag 4 gives nullptr.
  if (tag <= 0 || size_t(tag) > files.size()) return nullptr;
  return &files[size_t(tag - 1)];
}
}  // namespace

void TMainForm::OnPlayClick(int tag) {
  if (auto* m = MovieOf(FFiles, tag)) LaunchPlayer(*m, 0);
}

void TMainForm::OnEditClick(int tag) {
  if (auto* m = MovieOf(FFiles, tag)) LaunchPlayer(*m, 'e');
}

void TMainForm::OnConvertToFlashClick(int tag) {
  if (auto* m = MovieOf(FFiles, tag)) LaunchPlayer(*m, 'f');
}

void TMainForm::OnConvertToAVIClick(int tag) {
  if (auto* m = MovieOf(FFiles, tag)) LaunchPlayer(*m, 'v');
}

void TMainForm::OnPlayFlashClick(int tag) {
  const std::string* m = MovieOf(FFiles, tag);
  if (!m) return;
  const std::string swf = FlashName(*m);
  // The page sits beside the Flash file: "/m/demo.swf" gives "/m/demo.html".
  const std::string html = swf.substr(0, swf.size() - 4) + ".html";
  // Tried in order: the .swf itself when the desktop has a program for it, then the HTML page; the
  // error shows only when neither opener starts.
  if (Exists(swf) && HasProgramFor(swf) && ShellOpen(QX_FUNC, swf)) return;
  if (Exists(html) && ShellOpen(QX_FUNC, html)) return;
  ErrorText("Could not play the selected Flash file.\n Macromedia Flash may not be installed or file not found.", this);
}

void TMainForm::OnLaunchBugReporterClick(int tag) {
  const std::string* m = MovieOf(FFiles, tag);
  if (!m || FReporterPath.empty()) return;
  // Checked again: the file may have changed since the menu was shown.
  Error why;
  // An empty result means the program may not be started; why then holds the reason for the log.
  const std::string program = paths::TrustedProgram(FReporterPath, &why);
  if (program.empty()) {
    LogWarning("%s the reporter %s is not started: %s", QX_FUNC, FReporterPath.c_str(), why.Message().c_str());
    ErrorText("Could not start Zo Bug Reporter.");
    return;
  }
  process::StartOptions o;
  o.detached = true;
  // The reporter runs in its own folder, through FolderOf, which gives "." when the stored path
  // has no slash.
  o.workingDir = FolderOf(FReporterPath);
  // "-n", "-a" and the movie path go as separate arguments, so spaces in the path need no quoting.
  if (process::Start({program, "-n", "-a", *m}, o) <= 0) ErrorText("Could not start Zo Bug Reporter.");
}

void TMainForm::OnReRecordClick(int tag) {
  const std::string* m = MovieOf(FFiles, tag);
  if (!m) return;
  // The name and counter are swapped for the movie's own name and 0 only around StartRecording,
  // then put back, so the next "Record New" still proposes the usual next file.
  const int32_t counter = FFileCounter;
  const std::string recordFileName = opt.RecordFileName;
  opt.RecordFileName = FMovieFileName = *m;
  FFileCounter = 0;
  StartRecording();
  opt.RecordFileName = FMovieFileName = recordFileName;
  FFileCounter = counter;
}

void TMainForm::OnRemoveClick(int tag) {
  const std::string* m = MovieOf(FFiles, tag);
  if (!m) return;
  ui::MessageBoxRequest r;
  r.text = "Remove file '" + *m + "' from list?";
  r.caption = "Warning";
  r.icon = ui::Icon::Question;
  r.buttons = ui::Buttons::YesNo;
  // Erased by position tag - 1, the entry MovieOf returned.
  if (ui::MessageBox(r) == ui::Answer::Yes) FFiles.erase(FFiles.begin() + (tag - 1));
}

void TMainForm::OnSaveAsClick(int tag) {
  const std::string* m = MovieOf(FFiles, tag);
  if (!m) return;
  ui::FileDialogRequest r;
  r.save = true;
  r.title = "Save As";
  r.defaultExt = "qxr";
  r.filter = "Quellix Movie (*.qxr)|*.qxr";
  r.initialDir = FolderOf(*m);
  r.owner = this;
  auto res = ui::FileDialog(r);
  if (!res) return;
  std::string target = res->fileName;
  // A name typed without an extension gets ".qxr"; one with any other extension is kept as typed.
  if (paths::Extension(target).empty()) target += ".qxr";
  Error why;
  // On success the menu entry points at the copy from now on; the original file stays on disk.
  if (CopyFileReplacing(*m, target, &why)) {
    FFiles[size_t(tag - 1)] = target;
  } else {
    LogError("%s cannot copy %s to %s: %s", QX_FUNC, m->c_str(), target.c_str(), why.Message().c_str());
    ErrorText("Save operation did not succeed.\n" + why.Message());
  }
}

void TMainForm::OnDeleteClick(int tag) {
  const std::string* m = MovieOf(FFiles, tag);
  if (!m) return;
  // The deletions below leave FFiles as it is; the entry drops out when CheckFileList runs at the
  // next opening, and the ".tsc" file beside the movie goes with it.
  const std::string movie = *m;
  if (Ask("Delete file '" + movie + "'?", "Warning") == ui::Answer::Yes) {
    ::unlink(movie.c_str());
    if (Exists(movie + ".tsc")) ::unlink((movie + ".tsc").c_str());
  }
  const std::string swf = FlashName(movie);
  // The Flash file is asked about separately, even when the movie itself was kept.
  if (Exists(swf) && Ask("Delete file '" + swf + "'?", "Warning") == ui::Answer::Yes) ::unlink(swf.c_str());
}

void TMainForm::OnExploreClick(int tag) {
  if (auto* m = MovieOf(FFiles, tag)) (void)ShellOpen(QX_FUNC, FolderOf(*m));  // logged there
}

// ---------------------------------------------------------------- fixed commands

void TMainForm::miPlayClick() {
  ui::FileDialogRequest r;
  r.defaultExt = "bdm";
  r.filter =
      "Quellix Movies (*.qxr)|*.qxr|MPEG Movies (*.mpeg; *.mpg)|*.mpeg;*.mpg|AVI Movies (*.avi)|*.avi|Flash Movies "
      "(*.swf)|*.swf";
  r.fileMustExist = true;
  r.owner = this;
  auto res = ui::FileDialog(r);
  if (!res) return;
  const std::string file = res->fileName;
  // Lower-cased so ".QXR" or ".Avi" match; any other extension falls through and nothing happens.
  const std::string ext = Lower(paths::Extension(file));
  if (ext == ".qxr") {
    LaunchPlayer(file, 0);
  } else if (ext == ".mpeg" || ext == ".mpg" || ext == ".avi") {
    (void)ShellOpen(QX_FUNC, file);  // logged there
  } else if (ext == ".swf") {
    // The file without its extension, for finding a page of the same name: "/m/demo.swf" gives
    // "/m/demo".
    const std::string stem = file.substr(0, file.size() - ext.size());
    // Order: a desktop program for .swf, then stem.html, then stem.htm, then the error box.
    if (HasProgramFor(file)) {
      (void)ShellOpen(QX_FUNC, file);  // logged there
    } else if (Exists(stem + ".html")) {
      (void)ShellOpen(QX_FUNC, stem + ".html");  // logged there
    } else if (Exists(stem + ".htm")) {
      (void)ShellOpen(QX_FUNC, stem + ".htm");  // logged there
    } else {
      ErrorText(
          "There is no program set in the desktop's file associations to play .swf files, and Quellix cannot "
          "find an HTML file that displays the file you have selected. The movie cannot be played by Quellix.");
    }
  }
}

void TMainForm::miRemoveAllClick() {
  if (Ask("Remove all movies from the list?", "Clear List") != ui::Answer::Yes) return;
  // Clearing the list also restarts the counter and takes a fresh record file name from
  // GetNextFileName(true).
  FFiles.clear();
  FFileCounter = 0;
  opt.RecordFileName = GetNextFileName(true);
}

void TMainForm::miDeleteAllClick() {
  if (Ask("Delete all movies and flash files?", "Delete All") != ui::Answer::Yes) return;
  // Walks the movie submenus built at the last opening, resolving each tag against FFiles; fixed
  // commands have no submenu and are skipped.
  for (QAction* a : mSystray->actions()) {
    const std::string* m = a->menu() ? MovieOf(FFiles, a->data().toInt()) : nullptr;
    if (!m) continue;
    ::unlink(m->c_str());
    if (Exists(*m + ".tsc")) ::unlink((*m + ".tsc").c_str());
    if (Exists(FlashName(*m))) ::unlink(FlashName(*m).c_str());
  }
  // The list still holds the deleted entries until the next opening prunes them.
  Action("miDeleteAll")->setVisible(false);
  FFileCounter = 0;
  opt.RecordFileName = GetNextFileName(true);
}

std::string TMainForm::SendReportPattern() {
  const std::string next = GetNextFileName(false);
  const std::string file = paths::BaseName(next);
  const size_t dash = file.find('-');
  const std::string prefix = dash == std::string::npos ? std::string() : file.substr(0, dash);
  const std::string folder = next.substr(0, next.size() - file.size());
  return folder + prefix + "*" + paths::Extension(next);
}

void TMainForm::miSendReport1Click() {
  if (FRecording) StartRecording();
  const std::string pattern = SendReportPattern();
  LogInfo("%s pattern = %s", QX_FUNC, pattern.c_str());
  ReportingOptions options;
  options.Mode = opt.ReportingMode;
  options.Address = opt.ReportingAddress;
  options.Subject = opt.ReportingSubject;
  options.Folder = opt.ReportingFolder;
  // A movie chosen in the report window opens in the player, as "Play" does.
  ShowSendReport(pattern, options, [this](const std::string& movie) { LaunchPlayer(movie, 0); });
}

// ---------------------------------------------------------------- update, logging, about, help

std::string TMainForm::GetUpdateVersion() const {
  return update::UpdateVersionOf(windows::TZoVersionInfo::GeTZoVersionInfo(3));
}

void TMainForm::CheckForUpdates() { UpdateCheck->CheckForUpdate(); }

void TMainForm::ScheduleUpdateCheck() { UpdateCheck->CheckUpdateDue(); }

void TMainForm::FormDestroy() { UpdateCheck->FormDestroy(); }

void TMainForm::EnableJournix1Click() {
  const bool on = Action("EnableJournix1")->isChecked();
  // A nonzero return is only logged; the restart notice is shown either way.
  if (const int err = SetLoggingEnabled(on)) LogWarning("%s SetLoggingEnabled failed with %d", QX_FUNC, err);
  ui::MessageBox("This change will only take effect when you restart the application.", "Enable Journix",
                 ui::Icon::Warning);
}

void TMainForm::ReportProblem1Click() {
  if (!RunReportWizard(1)) ui::MessageBox("Unable to send a report", "Report Problem", ui::Icon::Error);
}

void TMainForm::About1Click() {
  // A click that arrives while the box is up returns at once, so one about box shows at a time.
  if (aboutOpen_) return;
  aboutOpen_ = true;
  windows::ShowAboutBox();
  aboutOpen_ = false;
}

void TMainForm::Help1Click() { ShowHelpTopic("Intro_to_quellix"); }

}  // namespace qx::recorder
