// The main window's messages, tray icon, hot keys and recording control.
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QCursor>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QStyleHints>
#include <QSystemTrayIcon>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <chrono>

#include "diagnostics/log.h"
#include "windows/aboutform.h"
#include "windows/progressform.h"
#include "platform/common/commandline.h"
#include "platform/common/error.h"
#include "platform/common/paths.h"
#include "platform/input/hotkey.h"
#include "platform/process/process.h"
#include "platform/ui/ui.h"
#include "recorder/app/mainform.h"
#include "recorder/app/traywindow.h"
#include "platform/winmsg/winmsg.h"
#include "recorder/app/windows.h"
#include "recorder/core/joiner.h"
#include "recorder/core/recovery.h"
#include "recorder/core/statistics.h"
#include "recorder/core/zocapturer.h"

namespace qx::recorder {

namespace {

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool FileExists_(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

void PumpFor(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    usleep(2000);
  }
}

// The joiner's window: the progress form, centred on the screen.
JoinWindow JoinWindowOn(windows::TProgressForm& progress) {
  progress.SetCentreOnScreen(true);
  JoinWindow window;
  window.show = [&progress](const std::string& caption) { progress.BeginOperation(QString::fromStdString(caption), false); };
  window.progress = progress.BoundCallback();
  window.close = [&progress] { (void)progress.EndOperation(); };  // shown without Cancel
  return window;
}

void ErrorBox(const std::string& text, void* owner, ui::Icon icon = ui::Icon::Error) {
  ui::MessageBoxRequest r;
  r.text = text;
  r.caption = "Error";
  r.icon = icon;
  r.owner = owner;
  ui::MessageBox(r);
}

}  // namespace

// ---------------------------------------------------------------- tray menu

void TMainForm::BuildTrayMenu() {
  mSystray = new QMenu();
  mSystray->setObjectName("mSystray");
  auto add = [&](const char* name, const char* text, void (TMainForm::*fn)() = nullptr) {
    auto* a = mSystray->addAction(text);
    a->setObjectName(name);
    if (fn) connect(a, &QAction::triggered, this, fn);
    return a;
  };
  add("miRemoveAll", "Clear List...", &TMainForm::miRemoveAllClick)->setVisible(false);
  add("miDeleteAll", "Delete All...", &TMainForm::miDeleteAllClick)->setVisible(false);
  mSystray->addSeparator();
  add("miSendReport1", "Send Report...", &TMainForm::miSendReport1Click)->setVisible(false);
  QAction* rec = add("miRecord", "Record...", &TMainForm::miRecordClick);
  mSystray->setDefaultAction(rec);
  add("miRecordNew", "Record New", &TMainForm::miRecordNewClick);
  add("ShowOptions1", "Options...", &TMainForm::ShowOptions1Click);
  add("miPlay", "Play...", &TMainForm::miPlayClick);
  mSystray->addSeparator();
  add("miPause", "Pause", nullptr)->setEnabled(false);
  add("miAddBookmark", "Add Bookmark...", &TMainForm::AddBookmark)->setEnabled(false);
  add("miStop", "Stop", &TMainForm::StartRecording);
  mSystray->addSeparator();
  QMenu* problems = mSystray->addMenu("Problem Reporting");
  problems->menuAction()->setObjectName("ProblemReporting1");
  auto* logging = problems->addAction("Enable Logging");
  logging->setObjectName("EnableJournix1");
  logging->setCheckable(true);
  connect(logging, &QAction::triggered, this, &TMainForm::EnableJournix1Click);
  auto* report = problems->addAction("Send Problem Report...");
  report->setObjectName("ReportProblem1");
  connect(report, &QAction::triggered, this, &TMainForm::ReportProblem1Click);
  mSystray->addSeparator();
  add("Help1", "Help...", &TMainForm::Help1Click);
  mSystray->addSeparator();
  add("Checkforupdates1", "Check for updates...", &TMainForm::CheckForUpdates);
  mSystray->addSeparator();
  add("About1", "About...", &TMainForm::About1Click);
  add("Exit1", "Exit", &TMainForm::ExitProgram);

  connect(Action("miPause"), &QAction::triggered, this, [this] {
    if (!FRecording || !FReady) return;
    if (FCapturer->Paused()) ContinueCommand();
    else PauseCommand();
  });
  logging->setChecked(IsLoggingEnabled());
  report->setEnabled(IsLoggingEnabled());
  connect(mSystray, &QMenu::aboutToShow, this, &TMainForm::mSystrayPopup);
}

void TMainForm::SetRecordingMenu(bool recording) {
  for (const char* n : {"miPlay", "miDeleteAll", "miRemoveAll", "ShowOptions1", "About1", "Exit1"})
    Action(n)->setEnabled(!recording);
  Action("miStop")->setEnabled(recording);
  btnOK->setText(recording ? "Stop" : "&Record");
}

// ---------------------------------------------------------------- messages

intptr_t TMainForm::MainWndProc(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  switch (msg) {
    case WM_RECORDER_TRAY_NOTIFY:
      OnTrayNotify(static_cast<uint32_t>(lParam));
      return 0;
    case WM_RECORDER_STARTSTOP:
      StartRecording();
      return 0;
    case WM_RECORDER_PAUSE:
      // Not before the device took the start: the engine's clock is set then.
      if (FRecording && FReady) {
        if (FCapturer->Paused()) ContinueCommand();
        else PauseCommand();
      }
      return 0;
    case WM_RECORDER_CMDLINE:
      ProcessCmdLine(static_cast<int32_t>(wParam));
      return 0;
    case WM_RECORDER_QUERY_OPTIONS:
      if (FRecording) return 1;
      QTimer::singleShot(0, this, [this] { MainWndProc(WM_RECORDER_SHOWOPTIONS, 0, 0); });
      return 0;
    case WM_RECORDER_QUERY_RECORD:
      if (FRecording) return 1;
      QTimer::singleShot(0, this, [this] { MainWndProc(WM_RECORDER_RECORD, 0, 0); });
      return 0;
    case WM_RECORDER_RECORD:
      if (FRecording) return 0;
      if (preRecord_->isVisible()) {
        preRecord_->raise();
        preRecord_->activateWindow();
      } else {
        raise();
        activateWindow();
        miRecordClick();
      }
      return 0;
    case WM_RECORDER_SHOWOPTIONS:
      if (FRecording) return 0;
      ShowOptions1Click();
      return 0;
    case 126:  // display change
      if (FRecording && FCapturer->Started())
        FCapturer->OnDisplayChange(int32_t(lParam & 0xFFFF), int32_t((lParam >> 16) & 0xFFFF));
      return 0;
    case winmsg::WM_CLOSE:
      ExitProgram();
      return 0;
    default:
      return 0;
  }
}

void TMainForm::HideWindow() {
  LogInfo("%s", QX_FUNC);
  hide();
  setWindowModality(Qt::NonModal);
  if (preRecord_ && preRecord_->isVisible()) {
    preRecord_->setEnabled(true);
    preRecord_->activateWindow();
  }
  ProcessCmdLine(FCmdFlags);
}

void TMainForm::ProcessCmdLine(int32_t flags) {
  if (cmdGuard_) return;
  cmdGuard_ = true;
  FCmdFlags = flags;
  if (flags != 0) {
    if (FCmdFlags & kCmdOptions) {
      FCmdFlags &= ~kCmdOptions;
      ShowOptions1Click();
    } else if (FCmdFlags & kCmdRecord) {
      FCmdFlags &= ~kCmdRecord;
      cmdRecord_ = true;
      miRecordClick();
      if (!FRecording && (FCmdFlags & kCmdExit)) {
        FCmdFlags &= ~kCmdExit;
        ExitProgram();
      }
    } else if (FCmdFlags & kCmdExit) {
      ExitProgram();
    }
  }
  cmdGuard_ = false;
}

int TMainForm::ExitStatus() const {
  if (!cmdRecord_) return cmdline::kExitDone;
  return recordStatus_ < 0 ? cmdline::kExitCancelled : recordStatus_;
}

void TMainForm::ExitProgram() {
  LogInfo("%s", QX_FUNC);
  // Whatever window is open (the controls window, the Record window, a
  // message box) closes as its Cancel would: none of them may start a new
  // recording once the program ends.
  CloseOpenWindows();
  if (inRecording_) {
    // The recording ends as "Stop" ends it; the start branch then ends the
    // program once the movie is finished, joined and listed.
    exitAfterRecording_ = true;
    StopForExit();
    return;
  }
  if (FRecording) FCapturer->Stop(true);  // an engine that failed to start
  std::string files;
  for (const auto& f : FFiles) files += f + "\r\n";
  opt.Files = files;
  StoreExitValues(opt);
  hide();
  QCoreApplication::exit(0);
}

void TMainForm::CloseOpenWindows() {
  if (pausePrompt_) pausePrompt_->done(QDialog::Rejected);
  for (QWidget* top : QApplication::topLevelWidgets()) {
    auto* d = qobject_cast<QDialog*>(top);
    if (d && d != this && d->isVisible() && d->isModal() && d != initForm_ && d != saveBuffers_)
      d->done(QDialog::Rejected);
  }
}

void TMainForm::StopForExit() {
  if (!inRecording_ || !FRecording) return;
  if (FReady) {
    StartRecording();
  } else {
    // Starting or stopping: asked again once the engine takes requests.
    QTimer::singleShot(100, this, [this] { StopForExit(); });
  }
}

// ---------------------------------------------------------------- tray

void TMainForm::AddTrayIcon() {
  if (!tray_) {
    tray_ = new QSystemTrayIcon(this);
    tray_->setToolTip("Quellix Recorder");
    tray_->setContextMenu(nullptr);
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
      switch (r) {
        case QSystemTrayIcon::Trigger: OnTrayNotify(513); break;
        case QSystemTrayIcon::DoubleClick: OnTrayNotify(515); break;
        case QSystemTrayIcon::Context: OnTrayNotify(517); break;
        default: break;
      }
    });
  }
  tray_->setIcon(icons_[kIdle]);
  shownImage_ = kIdle;
  tray_->show();
}

void TMainForm::DeleteTrayIcon() {
  if (tray_) tray_->hide();
}

bool TMainForm::TrayIconShown() const { return tray_ && tray_->isVisible(); }

void TMainForm::SetTrayIcon(TrayImage image) {
  shownImage_ = image;
  if (tray_) tray_->setIcon(icons_[image]);
  if (trayWindow_) trayWindow_->ShowState(image);
}

void TMainForm::SystrayCheckTimer() {
  const unsigned long owner = desktop::TrayOwner();
  if (owner == 0) return;
  if (owner != trayOwner_) {
    trayOwner_ = owner;
    if (tray_) {
      DeleteTrayIcon();
      AddTrayIcon();
    } else {
      AddTrayIcon();
    }
  }
}

void TMainForm::tSysTrayTimer() {
  if (opt.HideIcon) return;
  SetTrayIcon(blinkTag_ == 1 ? kRecordingImage : kBlink);
  blinkTag_ = blinkTag_ == 1 ? 0 : 1;
}

bool TMainForm::ActivateVisibleWindow() {
  QWidget* w = nullptr;
  if (resAdv_ && resAdv_->isVisible()) {
    raise();
    w = resAdv_;
  } else if (isVisible()) {
    w = this;
  } else if (preRecord_ && preRecord_->isVisible()) {
    w = preRecord_;
  }
  if (!w) {
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top->isVisible() && top->isModal() && top != initForm_ && top != saveBuffers_) w = top;
  }
  if (!w) return false;
  w->raise();
  w->activateWindow();
  return true;
}

void TMainForm::OnTrayNotify(uint32_t m) {
  if (m >= 513 && m <= 517 && ActivateVisibleWindow()) return;
  if (!FReady) return;
  switch (m) {
    case 513:
      if (!clickTimer_.isActive()) {
        clickTimer_.setInterval(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 500);
        clickTimer_.start();
      }
      break;
    case 515:
      if (FRecording) break;
      clickTimer_.stop();
      miRecordClick();
      break;
    case 517:
      clickTimer_.stop();
      ShowTrayMenu();
      break;
    default: break;
  }
}

void TMainForm::OnTrayClickTimer() {
  clickTimer_.stop();
  ShowTrayMenu();
}

void TMainForm::ShowTrayMenu() {
  // Not a modal exec: a recording started from the menu runs inside the
  // item's handler, and the menu must open again to stop it.
  if (mSystray->isVisible() || isVisible()) return;
  mSystray->popup(QCursor::pos());
}

// ---------------------------------------------------------------- hot keys

bool TMainForm::SetHotKey(int32_t value, int id) {
  LogInfo("%s hotkey = %d, id = %d", QX_FUNC, value, id);
  auto& hk = hotKeys_[id - 1];
  delete hotKeyNotifiers_[id - 1];
  hotKeyNotifiers_[id - 1] = nullptr;
  if (hk) hk->Unregister();
  bool ok = false;
  // 0 is no key: grabbing it would take every key of the keyboard.
  if ((value & 0xFF) != 0) {
    if (!hk) hk = std::make_unique<input::HotKey>();
    uint32_t mods = 0;
    const uint32_t flags = (uint32_t(value) >> 8) & 0xFF;
    if (flags & 1) mods |= input::kHotShift;
    if (flags & 2) mods |= input::kHotControl;
    if (flags & 4) mods |= input::kHotAlt;
    ok = hk->Register(uint32_t(value) & 0xFF, mods);
    if (ok) {
      hotKeyNotifiers_[id - 1] = new QSocketNotifier(hk->Fd(), QSocketNotifier::Read, this);
      connect(hotKeyNotifiers_[id - 1], &QSocketNotifier::activated, this, [this, id] {
        auto& k = hotKeys_[id - 1];
        if (k && k->TakePress()) OnHotKey(id);
      });
    }
  }
  LogInfo("%s Exit with result %d", QX_FUNC, ok ? 1 : 0);
  return ok;
}

void TMainForm::OnHotKey(int id) {
  if (id == 1) {
    if (!FRecording) {
      ShowOptions1Click();
    } else if (FReady) {
      AddBookmark();
    }
  } else if (id == 2 && mode == RecorderMode::Support) {
    miSendReport1Click();
  }
}

// ---------------------------------------------------------------- recording

std::string TMainForm::GetNextFileName(bool restart) {
  std::string result = NextFileName(opt.RecordFileName, restart, FFileCounter, mode, FUserName);
  LogInfo("%s Exit with %s", QX_FUNC, result.c_str());
  return result;
}

void TMainForm::miRecordClick() {
  if (mode == RecorderMode::Support) {
    miRecordNewClick();
    return;
  }
  const std::string proposal = GetNextFileName(false);
  opt.RecordFileName = proposal;
  preRecord_->SetFileName(proposal);
  preRecord_->SetRecordedBy(opt.RecordedBy);
  preRecord_->SetTitle(Title);
  preRecord_->SetNotes(Notes);
  preRecord_->setEnabled(true);
  preRecord_->adjustSize();
  CenterOnScreen(preRecord_);
  const auto offered = ui::OfferDialog("TPreRecordForm", preRecord_);
  const int result = offered ? *offered : preRecord_->exec();
  if (result != QDialog::Accepted) return;
  if (!SameIgnoringCase(preRecord_->MovieFile, proposal)) FFileCounter = 0;
  opt.RecordFileName = preRecord_->MovieFile;
  opt.RecordedBy = preRecord_->RecordedBy;
  Title = preRecord_->Title;
  Notes = preRecord_->Notes;
  (void)DoRecord();  // false only when the user kept the old file (logged there)
}

bool TMainForm::DoRecord() {
  if (FileExists_(opt.RecordFileName)) {
    if (ui::MessageBox(opt.RecordFileName + " already exists.\nDo you want to replace it?", "Warning",
                       ui::Icon::Warning, ui::Buttons::YesNo) != ui::Answer::Yes) {
      LogInfo("%s Exit, Cancel pressed", QX_FUNC);
      return false;
    }
  }
  FMovieFileName = opt.RecordFileName;
  StartRecording();
  return true;
}

void TMainForm::miRecordNewClick() {
  const std::string fn = GetNextFileName(false);
  LogInfo("%s fn = %s", QX_FUNC, fn.c_str());
  if (FileExists_(fn)) {
    if (ui::MessageBox(fn + " already exists.\nDo you want to replace it?", "Warning", ui::Icon::Warning,
                       ui::Buttons::YesNo) != ui::Answer::Yes)
      return;
  }
  FMovieFileName = fn;
  opt.RecordFileName = fn;
  StartRecording();
}

void TMainForm::PauseCommand() {
  if (FCapturer->Pause()) {
    tSysTray.stop();
    SetTrayIcon(kPausedImage);
  }
}

void TMainForm::ContinueCommand() {
  if (FCapturer->Continue()) {
    SetTrayIcon(kRecordingImage);
    tSysTray.start();
  }
}

void TMainForm::AddBookmark() {
  if (pausePrompt_) {
    pausePrompt_->raise();
    pausePrompt_->activateWindow();
    return;
  }
  auto* f = new TPausePromptForm(nullptr);
  pausePrompt_ = f;
  f->SetPaused(true);
  PauseCommand();
  f->setWindowTitle(QString::fromStdString("Recording '" + FMovieFileName + "'"));
  if (mode == RecorderMode::Support) f->gbMarker->hide();
  f->adjustSize();
  CenterOnScreen(f);
  const auto offered = ui::OfferDialog("TPausePromptForm", f);
  const int result = offered ? *offered : f->exec();
  const bool pauseHere = f->cbPauseHere->isChecked();
  const std::string text = f->edtBookmark->text().toStdString();
  delete f;
  // The recording ended while the window was open (a stop request from a
  // signal or the session, a failed write): nothing here may start another.
  if (!FRecording || exitAfterRecording_) return;
  PumpFor(200);
  if (!FRecording || exitAfterRecording_) return;
  if (result == TPausePromptForm::kPause) return;
  ContinueCommand();
  if (result == TPausePromptForm::kStop) StartRecording();
  else if (result == TPausePromptForm::kAdd && FRecording) FCapturer->AddBookmark(text, pauseHere);
}

void TMainForm::RegisterAppBars() {
  topBarRegistered_ = leftBarRegistered_ = false;
  if (!opt.ReszieDesktop) return;
  QScreen* s = QGuiApplication::primaryScreen();
  const QSize screen = s ? s->geometry().size() : QSize(0, 0);
  if (opt.EditorToolBarHeight != 0) {
    topBar_->setGeometry(0, 0, screen.width(), opt.EditorToolBarHeight);
    topBar_->show();
    topBarRegistered_ = desktop::SetAppBar(topBar_->winId(), desktop::Edge::Top, opt.EditorToolBarHeight, screen.width());
    if (!topBarRegistered_) topBar_->hide();
  }
  if (opt.EditorToolBarWidth != 0) {
    leftBar_->setGeometry(0, 0, opt.EditorToolBarWidth, screen.height());
    leftBar_->show();
    leftBarRegistered_ =
        desktop::SetAppBar(leftBar_->winId(), desktop::Edge::Left, opt.EditorToolBarWidth, screen.height());
    if (!leftBarRegistered_) leftBar_->hide();
  }
}

void TMainForm::RemoveAppBars() {
  if (topBarRegistered_) {
    (void)desktop::SetAppBar(topBar_->winId(), desktop::Edge::Top, 0, 0);  // the bar is hidden either way
    topBar_->hide();
  }
  if (leftBarRegistered_) {
    (void)desktop::SetAppBar(leftBar_->winId(), desktop::Edge::Left, 0, 0);  // the bar is hidden either way
    leftBar_->hide();
  }
  topBarRegistered_ = leftBarRegistered_ = false;
}

void TMainForm::RestoreDesktop() {
  if (opt.UIEffects) LogInfo("%s user-interface effects: nothing to restore on X11", QX_FUNC);
  if (opt.SetPlainWallpaper) desktop::RestoreWallpaper(savedWallpaper_);
  savedWallpaper_ = {};
  if (opt.SwitchResolution && opt.Restore && modeChanged_) {
    const QPoint cursor = QCursor::pos();
    desktop::DisplayMode now;
    (void)desktop::CurrentMode(&now);  // without a display `now` stays empty, checked below
    if (const int result = desktop::SetMode(savedMode_); result != 0)
      LogError("%s the display mode %dx%d could not be restored (%d)", QX_FUNC, savedMode_.width, savedMode_.height,
               result);
    if (now.width > 0 && now.height > 0)
      QCursor::setPos(cursor.x() * savedMode_.width / now.width, cursor.y() * savedMode_.height / now.height);
    PumpFor(opt.ChangeModeDelay * 1000);
  }
  modeChanged_ = false;
}

// A start the engine refused: everything is put back and the recorder is
// idle again, so nobody is told "recording" while nothing records.
void TMainForm::FailedStart(const std::string& message) {
  initForm_->hide();
  // The empty file made to try the name is no movie.
  struct stat st;
  if (::stat(FMovieFileName.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
    ::unlink(FMovieFileName.c_str());
  if (!message.empty()) {
    ErrorBox(message, this, ui::Icon::Warning);
    LogError("%s Exception with message: %s", QX_FUNC, message.c_str());
  }
  RemoveAppBars();
  if (opt.HideIcon && !TrayIconShown()) AddTrayIcon();
  SetTrayIcon(kIdle);
  tSysTray.stop();
  RestoreDesktop();
  FRecording = false;
  SetRecordingMenu(false);
  FCapturer->Done();
}

// A plain wallpaper for the recording, the old one kept for the restore.
void TMainForm::SetDesktopWallpaper() {
  const bool plain = desktop::SetPlainWallpaper(&savedWallpaper_);
  if (savedWallpaper_.desktopWindow)
    LogInfo("%s the desktop draws its own desktop window; the wallpaper is left alone", QX_FUNC);
  else if (!plain)
    LogWarning("%s the wallpaper could not be made plain", QX_FUNC);
}

// The steps of StartRecording log under its name, `func`.
void TMainForm::StopFromRecordingLoop(const char* func) {
  // Stop branch: the nested call made inside the engine's loop.
  FRecording = false;
  SetRecordingMenu(false);
  // The device is let go by the outer call once the engine's loop has
  // returned: the loop still uses it after this call.
  FCapturer->Stop(true);
  tKeepOnlyTimer.stop();
  FReady = true;
  ProcessCmdLine(FCmdFlags);
  LogInfo("%s Exit", func);
}

// The movie's folder and an empty file, or a box saying why not.
bool TMainForm::CreateMovieFile(const std::string& movie, const char* func) {
  const size_t slash = movie.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : movie.substr(0, slash);
  if (!paths::MakeDirs(folder, 0755)) {
    const std::string why = errno ? std::strerror(errno) : "";
    ErrorBox("Unable to create folder \"" + folder +
                 "\", to record movie into. Check that you have sufficient access rights and that the folder name "
                 "does not contain illegal characters, and try again." + (why.empty() ? "" : "\n" + why),
             this);
    LogWarning("%s Exit, unable to create folder %s: %s", func, folder.c_str(), why.c_str());
    return false;
  }
  const int fd = ::open(movie.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    const std::string why = std::strerror(errno);
    ErrorBox("Unable to create file \"" + movie +
                 "\". Check that you have sufficient access rights in that folder and that the movie file name does "
                 "not contain illegal characters.\n" + why,
             this);
    LogWarning("%s Exit, unable to create file %s: %s", func, movie.c_str(), why.c_str());
    return false;
  }
  ::close(fd);
  return true;
}

// The wallpaper and the screen mode for the recording; false (the desktop
// restored) when the mode could not be switched.
bool TMainForm::PrepareDesktop(const char* func) {
  // X11 has no switch for user-interface effects or full-window dragging.
  if (opt.UIEffects || opt.DisableShowWinContents)
    LogInfo("%s effects and window dragging are left as they are", func);
  if (opt.SetPlainWallpaper) SetDesktopWallpaper();
  if (!desktop::CurrentMode(&savedMode_)) LogWarning("%s no display mode to restore after the recording", QX_FUNC);
  modeChanged_ = false;
  if (!opt.SwitchResolution || cbResolution->count() == 0) return true;
  const desktop::DisplayMode target = RecordingMode();
  if (target.bitsPerPixel != 0 && target.bitsPerPixel != savedMode_.bitsPerPixel)
    LogWarning("%s %d bits per pixel asked: the screen keeps %d", func, target.bitsPerPixel,
               savedMode_.bitsPerPixel);
  if (target.width == savedMode_.width && target.height == savedMode_.height &&
      (target.frequency <= 1 || target.frequency == savedMode_.frequency))
    return true;
  const int result = desktop::SetMode(target);
  if (result != 0) {
    ui::MessageBoxRequest r;
    r.text = "Could not switch to the selected resolution.\r\nResult = " + std::to_string(result) +
             "\r\nLast Error = " + std::to_string(errno);
    r.caption = "Warning";
    r.icon = ui::Icon::Information;
    r.owner = this;
    ui::MessageBox(r);
    initForm_->hide();
    RestoreDesktop();
    LogWarning("%s Exit, unable to ChangeDisplaySettingsEx", func);
    return false;
  }
  modeChanged_ = true;
  CenterOnScreen(initForm_);
  PumpFor(opt.ChangeModeDelay * 1000);
  return true;
}

// The stored mode; without stored colours, the best mode of that size that
// asks no more of the screen than the current one, else the best of that
// size, else the current mode.
desktop::DisplayMode TMainForm::RecordingMode() const {
  desktop::DisplayMode target{opt.ResolutionX, opt.ResolutionY, opt.ResolutionBits, opt.ResolutionFrequency};
  if (target.bitsPerPixel != 0) return target;
  auto scan = [&](bool limited) {
    bool found = false;
    desktop::DisplayMode best{target.width, target.height, 0, 0};
    for (const auto& m : FDisplayModes) {
      if (m.width != target.width || m.height != target.height) continue;
      const bool freqOk = m.frequency >= best.frequency && (!limited || m.frequency <= savedMode_.frequency);
      const bool bitsOk = m.bitsPerPixel >= best.bitsPerPixel && (!limited || m.bitsPerPixel <= savedMode_.bitsPerPixel);
      if (freqOk && bitsOk) {
        best = m;
        found = true;
      }
    }
    if (found) target = best;
    return found;
  };
  if (!scan(true) && !scan(false)) target = savedMode_;
  return target;
}

// What the engine records with, from the options; *keepInterval: the part
// length of keep-only-last in ms, 0 without.
RecordingOptions TMainForm::RecordingSettings(const std::string& movie, int* keepInterval, const char* func) {
  static const int32_t kClasses[3] = {0x20, 0x80, 0x100};
  static const int32_t kThreads[3] = {0, 2, 15};
  RecordingOptions rec;
  rec.priorityClass = kClasses[std::clamp(opt.ProcessPriority, 0, 2)];
  rec.threadPriority = kThreads[std::clamp(opt.ProcessPriority, 0, 2)];
  rec.owner = this;
  rec.limitTo = opt.LimitTo;
  rec.limit = opt.Limit;
  rec.gzMode = "wb" + std::to_string(opt.CompressionLevel) + (opt.CompressionMethod == 2 ? "h" : "f");
  rec.title = Title;
  rec.recordedBy = opt.RecordedBy;
  rec.notes = Notes;
  rec.recordSound = opt.SoundRecordingEnabled;
  rec.soundFormat = opt.SoundFormat;
  rec.soundCompression = opt.SoundCompressFormat;
  rec.mp3CodecId = opt.SoundCompressCodecId;
  rec.onTheFlyEncoding = opt.SoundCompressOnTheFlyEncoding;
  rec.mmxSseOff = opt.MmxSseOff != 0;
  rec.excludeGraphics = opt.ExcludeGraphics;
  rec.redrawDelay = opt.RedrawScreenDelay * 1000;
  rec.topBarHeight = opt.ReszieDesktop && topBarRegistered_ ? opt.EditorToolBarHeight : 0;
  rec.leftBarWidth = opt.ReszieDesktop && topBarRegistered_ ? opt.EditorToolBarWidth : 0;
  rec.beep = [] { QApplication::beep(); };
  // While the user reads why, the tray no longer says "recording".
  rec.endedByItself = [this] {
    tSysTray.stop();
    if (opt.HideIcon && !TrayIconShown()) AddTrayIcon();
    SetTrayIcon(kIdle);
  };
  rec.finalisationWindow = [this](bool show) {
    if (show) {
      CenterOnScreen(saveBuffers_);
      saveBuffers_->show();
      QCoreApplication::processEvents();
    } else {
      saveBuffers_->hide();
    }
  };
  LogInfo("%s Set zocap: recordsound = %d, soundformat = %d, soundcompressformat = %d, soundcompresscodecid = %d, "
          "soundcompressontheflyencoding = %d",
          func, rec.recordSound, rec.soundFormat, rec.soundCompression,
          rec.mp3CodecId, rec.onTheFlyEncoding);
  int keep = 0;
  if (opt.KeepOnlyLast || mode == RecorderMode::Support) keep = opt.LastMinutes * 60000;
  keepInterval_ = keep;
  *keepInterval = keep;
  rec.keepLastCount = mode == RecorderMode::Support && keep != 0 ? opt.KeepLastCount : 0;
  rec.fullScreenStreamOn = mode == RecorderMode::Standard && keep > 300000;
  rec.keepOnlyLastMs = mode == RecorderMode::Standard ? keep : 0;
  rec.movieName = movie;
  rec.messagePump = [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); };
  rec.statistics = FStatRun;
  rec.removeDuplicates = opt.RemoveDuplicates;
  rec.initWindow = [this](bool show) {
    if (show) {
      initForm_->show();
      QCoreApplication::processEvents();
    } else {
      initForm_->hide();
    }
  };
  if (keep != 0) rec.keepOnlyLastTimer = [this, keep] { tKeepOnlyTimer.start(keep); };
  return rec;
}

// The tray, the timers, the windows and the app bars as they were before
// the recording; true when the movie was rotated into parts.
bool TMainForm::TidyAfterCapture() {
  if (opt.HideIcon && !TrayIconShown()) AddTrayIcon();
  tSysTray.stop();
  tKeepOnlyTimer.stop();
  const bool rotated = FCapturer->Rotations() > 0;
  initForm_->hide();
  RemoveAppBars();
  SetTrayIcon(kIdle);
  FCapturer->Done();
  return rotated;
}

// The movie joined, listed or reported; `recorded`: the engine's device
// took the start.
void TMainForm::EndRecording(const std::string& movie, bool recorded, bool rotated, int keepInterval,
                             const char* func) {
  if (FRecording && recorded) {
    // The engine ended the recording itself (a file that could not be
    // written, the largest movie size): a stop all the same.
    FRecording = false;
    SetRecordingMenu(false);
    LogInfo("%s the recording ended without a stop request", func);
  }
  const bool finished = recorded && FCapturer->MovieFinished();
  // Keep-only-last in standard mode: the previous part and the movie become
  // one movie of the last period (only after a rotation of this recording).
  if (finished && mode == RecorderMode::Standard && keepInterval != 0) {
    windows::TProgressForm progress(this);
    // A failed join is logged and leaves the parts as they were.
    (void)recorder::JoinRecordingParts(movie, rotated, keepInterval, JoinWindowOn(progress));
  }
  if (FRecording) {
    // The engine returned without the stop request: it could not start.
    FRecording = false;
    SetRecordingMenu(false);
    LogWarning("%s the recording did not start", func);
  } else if (finished) {
    // A movie finished after a failure (a full disk, a lost sound server)
    // is kept, but the recording failed.
    if (FCapturer->LastError().Empty()) recordStatus_ = cmdline::kExitDone;
    FFiles.erase(std::remove_if(FFiles.begin(), FFiles.end(), [&](const std::string& f) { return SameIgnoringCase(f, movie); }),
                 FFiles.end());
    FFiles.push_back(movie);
    if (FFiles.size() > 10) FFiles.erase(FFiles.begin());
    LogInfo("%s the recording of %s ended", func, movie.c_str());
  } else if (recorded) {
    // Not listed: the player would refuse it. A failed write has said so.
    LogError("%s %s could not be finished: %s", func, FCapturer->MovieName().c_str(),
             FCapturer->LastError().Message().c_str());
    if (!FCapturer->StoppedByFailure())
      ErrorBox("The movie file " + FCapturer->MovieName() + " could not be finished:\n" + FCapturer->LastError().Message(), this);
  }
}

void TMainForm::StartRecording() {
  if (!FReady) return;
  FReady = false;
  LogInfo("%s recording = %d", QX_FUNC, FRecording ? 1 : 0);
  if (FRecording) {
    StopFromRecordingLoop(QX_FUNC);
    return;
  }

  recordStatus_ = cmdline::kExitFailed;
  struct RecordingScope {
    TMainForm* f;
    explicit RecordingScope(TMainForm* form) : f(form) { f->inRecording_ = true; }
    ~RecordingScope() {
      f->inRecording_ = false;
      if (f->exitAfterRecording_) {
        f->exitAfterRecording_ = false;
        // At once: the program's loop can end before a posted call runs (a
        // session manager's Die quits it), and the movie must be listed.
        f->ExitProgram();
      }
    }
  } scope(this);
  const std::string movie = FMovieFileName;
  if (!CreateMovieFile(movie, QX_FUNC)) {
    FReady = true;
    return;
  }
  initForm_->SetHotKeyText(HotKeyText(opt.RecordHotKey));
  CenterOnScreen(initForm_);
  initForm_->show();
  QCoreApplication::processEvents();
  if (!PrepareDesktop(QX_FUNC)) {
    FReady = true;
    return;
  }
  HideWindow();
  SetRecordingMenu(true);
  FRecording = true;

  if (Error err; !FCapturer->Init(&err)) {
    FailedStart(err.Message());
    FReady = true;
    return;
  }
  RegisterAppBars();
  SetTrayIcon(kRecordingImage);
  int keepInterval = 0;
  RecordingOptions rec = RecordingSettings(movie, &keepInterval, QX_FUNC);

  blinkTag_ = 0;
  tSysTray.start();
  if (opt.HideIcon) DeleteTrayIcon();

  // Between events the recording's loop sleeps in Qt's dispatcher, which
  // the engine wakes when it has work (a posted hook event, a stop).
  QTimer loopBound;
  loopBound.setSingleShot(true);
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  rec.waitMessages = [&loopBound](int ms) {
    loopBound.start(ms);
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    loopBound.stop();
  };
  rec.wakeMessages = [dispatcher] { dispatcher->wakeUp(); };
  rec.driverStarted = &FReady;
  FCapturer->Start(std::move(rec));
  // Set by the engine once the device took the start (and by the stop).
  const bool recorded = FReady;
  FReady = true;
  const bool rotated = TidyAfterCapture();
  EndRecording(movie, recorded, rotated, keepInterval, QX_FUNC);
  RestoreDesktop();
  LogInfo("%s Exit", QX_FUNC);
}

void TMainForm::FinishAtExit() {
  if (!inRecording_ || !FRecording || !FCapturer) return;
  LogWarning("%s the program ends while recording %s", QX_FUNC, FMovieFileName.c_str());
  // No window can be shown any more: what a box would say goes to the log.
  ui::SetMessageBoxHandler([](const ui::MessageBoxRequest& r) {
    LogWarning("%s %s", QX_FUNC, r.text.c_str());
    return ui::Answer::Ok;
  });
  FCapturer->DropFinalisationWindow();
  FCapturer->Stop(true);
  FRecording = false;
  inRecording_ = false;
  const std::string movie = FMovieFileName;
  if (!FCapturer->MovieFinished()) {
    LogError("%s %s could not be finished", QX_FUNC, movie.c_str());
    return;
  }
  if (FCapturer->LastError().Empty()) recordStatus_ = cmdline::kExitDone;
  if (mode == RecorderMode::Standard && keepInterval_ != 0)
    // A failed join is logged and leaves the parts as they were.
    (void)recorder::JoinRecordingParts(movie, FCapturer->Rotations() > 0, keepInterval_, recorder::JoinWindow{});
  FFiles.erase(std::remove_if(FFiles.begin(), FFiles.end(), [&](const std::string& f) { return SameIgnoringCase(f, movie); }),
               FFiles.end());
  FFiles.push_back(movie);
  if (FFiles.size() > 10) FFiles.erase(FFiles.begin());
  std::string files;
  for (const auto& f : FFiles) files += f + "\r\n";
  opt.Files = files;
  StoreExitValues(opt);
  LogInfo("%s the recording of %s ended", QX_FUNC, movie.c_str());
}

void TMainForm::RecoverUnfinishedMovies() {
  const std::vector<std::string> movies = UnfinishedRecordings();
  if (movies.empty()) return;
  std::string recovered, lost;
  int recoveredCount = 0, lostCount = 0;
  for (const auto& m : movies) {
    LogInfo("%s %s was not finished", QX_FUNC, m.c_str());
    // A rotated keep-only-last recording is joined as its stop would have.
    windows::TProgressForm progress(this);
    Error why;
    const std::optional<uint64_t> length = RecoverMovie(m, JoinWindowOn(progress), &why);
    ForgetRecording(m);
    if (length) {
      recovered += "\n" + m + " (" + MovieLengthText(*length) + ")";
      ++recoveredCount;
      FFiles.erase(std::remove_if(FFiles.begin(), FFiles.end(), [&](const std::string& f) { return SameIgnoringCase(f, m); }),
                   FFiles.end());
      FFiles.push_back(m);
      if (FFiles.size() > 10) FFiles.erase(FFiles.begin());
    } else {
      LogError("%s %s cannot be recovered: %s", QX_FUNC, m.c_str(), why.Message().c_str());
      lost += "\n" + m + " (" + why.Message() + ")";
      ++lostCount;
    }
  }
  std::string text = "Quellix Recorder ended while recording.";
  if (recoveredCount > 0)
    text += (recoveredCount == 1 ? "\nThis movie has been recovered:" : "\nThese movies have been recovered:") + recovered;
  if (lostCount > 0)
    text += (lostCount == 1 ? "\nThis movie could not be recovered and has been left as it was:"
                            : "\nThese movies could not be recovered and have been left as they were:") +
            lost;
  ui::MessageBoxRequest r;
  r.text = text;
  r.caption = "Quellix Recorder";
  r.icon = lost.empty() ? ui::Icon::Information : ui::Icon::Warning;
  r.owner = this;
  ui::MessageBox(r);
  std::string files;
  for (const auto& f : FFiles) files += f + "\r\n";
  opt.Files = files;
  StoreExitValues(opt);
}

void TMainForm::RotateMovieFile() {
  if (FRecording) FCapturer->BackupMovieFile("");
}

void TMainForm::btnStatClick() {
  FStatRun = true;
  StartRecording();
  FStatRun = false;
  recorder::ShowStatistics(FMovieFileName + ".stt", this);
}

}  // namespace qx::recorder
