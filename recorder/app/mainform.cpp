/*
 * Builds the recorder's options dialog and, in its constructor, sets up the program's tray
 * presence. That includes the resolution and codec lists, a message window that takes messages
 * only from the same user id, the tray icons and timers, the hot keys, a watch on screen-mode
 * changes and the helper forms; FReady is set only once unfinished movies have been recovered.
 * Options move in a loop. LoadOptions reads the stored values into opt, each show copies opt into
 * the controls (GetOptions) and adjusts them for the mode (ApplyModeLayout), and OK copies the
 * controls back into opt, stores them and re-arms the hot keys (StoreOptions, SetHotKeys).
 * Closing, minimising or Escape only hide the window.
 */
#include "recorder/app/mainform.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QRect>
#include <QScreen>
#include <QSocketNotifier>
#include <QStyle>
#include <QStyleHints>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QVBoxLayout>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>

#include "diagnostics/log.h"
#include "diagnostics/update/wizard/updatecheck.h"
#include "windows/aboutform.h"
#include "windows/splashform.h"
#include "windows/zohtmlhelp.h"
#include "engine/sound/soundrecorder_dialog/codecsettingsdialog.h"
#include "platform/audio/capture/capture.h"
#include "platform/common/paths.h"
#include "platform/input/hotkey.h"
#include "platform/process/process.h"
#include "platform/resources/resources.h"
#include "platform/ui/ui.h"
#include "platform/winmsg/winmsg.h"
#include "recorder/app/traywindow.h"
#include "recorder/app/windows.h"
#include "recorder/core/zocapturer.h"
#include "recorder/core/zoclock.h"

#ifndef QX_FILE_VERSION
#define QX_FILE_VERSION "1.0.0.0"
#endif

namespace qx::recorder {

// Does nothing when there is no help object.
void ShowHelpTopic(const std::string& topic) {
  if (auto* h = windows::AppHelp()) h->ShowTopic(topic);
}

namespace {

// One help topic per options page, by tab index; HelpClick falls back to index 7 for any other
// index, so the last two entries share a topic.
const char* const kPageTopics[] = {"Window_display_options",       "Recording_Sound",   "Sending_Reports",
                                   "Defining_and_using_Hotkeys",   "Limiting_the_movie_file_size",
                                   "Customising_delays",           "About_Recorder_features", "About_Recorder_features"};

// How long a tray host has to embed the icon before the window stands in.
constexpr int kTrayGraceMs = 4000;

// Any path that stat accepts counts, a folder of that name included.
bool FileExists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// The product library that carries the tray pictures: beside the program,
// or in the lib folder of an installed tree. Never through a search path.
std::string InstallLibrary() {
  const std::string dir = paths::ProgramDir();
  // The file beside the program is tried before the installed tree's lib folder; the first one
  // that exists wins, and neither is found: the result is empty.
  for (const std::string& p : {paths::Join(dir, "libQuellixInstall.so"), paths::Join(dir, "../lib/libQuellixInstall.so")})
    if (FileExists(p)) return p;
  return {};
}

}  // namespace

// BuildPages must run first, because everything below uses its widgets (cbResolution, cbMP3Codec,
// the hot key editors).
TMainForm::TMainForm(QWidget* parent) : QDialog(parent), mode(CurrentMode()) {
  LogInfo("%s", QX_FUNC);
  LogInfo("Quellix Recorder, version %s", QX_FILE_VERSION);
  setWindowTitle(kMainFormTitle);
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setObjectName("MainForm");
  BuildPages();

  topBar_ = new TAppBarForm();
  leftBar_ = new TAppBarForm();
  FUserName = DefaultRecordedBy();
  FReady = false;

  InitCounterFrequency();
  for (const auto& m : desktop::EnumModes()) {
    // Modes narrower than 640, lower than 480 or with 4 bits per pixel or fewer are left out. For
    // example, 640x480 at 8 bits stays, while 640x479 or 800x600 at 4 bits does not.
    if (m.width <= 639 || m.height <= 479 || m.bitsPerPixel <= 4) continue;
    FDisplayModes.push_back(m);
  }
  {
    // The simple list has one entry per size text, so modes that differ only in depth or refresh
    // rate collapse into one entry. Each entry's item data is a QSize, and depth and rate are left
    // at 0.
    std::vector<std::pair<std::string, desktop::DisplayMode>> sizes;
    for (const auto& m : FDisplayModes) {
      const std::string t = SizeText(m.width, m.height);
      if (std::none_of(sizes.begin(), sizes.end(), [&](auto& s) { return s.first == t; }))
        sizes.push_back({t, {m.width, m.height, 0, 0}});
    }
    // Sorted by comparing the texts as strings, not by number.
    std::sort(sizes.begin(), sizes.end(), [](auto& a, auto& b) { return a.first < b.first; });
    for (auto& [t, m] : sizes) cbResolution->addItem(QString::fromStdString(t), QVariant::fromValue(QSize(m.width, m.height)));
    // With no modes the combo stays empty; GetOptions and StoreOptions then skip their first-item
    // fallbacks.
    if (cbResolution->count() > 0) cbResolution->setCurrentIndex(0);
  }

  // The Sound page's "Properties..." shows the encoder's settings.
  sound::InstallCodecSettingsDialog();
  codecs_.clear();
  // CanRecordMP3 fills codecs_. Each codec becomes one combo item whose data is its codec id,
  // which CodecOfSelection reads back.
  FCanRecordMP3 = sound::TSoundRecorder::CanRecordMP3(&codecs_);
  LogInfo("%s FCanRecordMP3 = %d", QX_FUNC, FCanRecordMP3);
  cbMP3Codec->clear();
  for (const auto& c : codecs_) cbMP3Codec->addItem(QString::fromStdString(c.name), c.codecId);

  window_ = winmsg::Window::Create(kMainFormClass, kMainFormTitle,
                                   [this](uint32_t msg, uintptr_t w, intptr_t l, const winmsg::Peer& from) -> intptr_t {
                                     // A message from another user id is answered with 0 and never
                                     // reaches MainWndProc.
                                     if (from.uid != getuid()) {
                                       LogWarning("Message %u from uid %d refused", msg, int(from.uid));
                                       return 0;
                                     }
                                     return MainWndProc(msg, w, l);
                                   });
  // Failing to create the message window is only logged; the constructor carries on without it.
  if (!window_) LogError("%s Failed creating the message window", QX_FUNC);

  // Must run before the update check below, which keeps pointers into opt and so sees the loaded
  // values and any later changes.
  LoadOptions();
  ProgramFolder = paths::ProgramDir();
  GetZoReporterPath();
  {
    update::UpdateCheckSettings s;
    s.app = {"Quellix Player", "Quellix Player Running", "Quellix Player.exe"};
    s.version = GetUpdateVersion();
    s.intervalMs = 1000;
    s.dueAtSevenDays = true;
    s.raiseOpenWizard = true;
    // Installing ends the recorder; the launcher starts when the window goes.
    UpdateCheck = new update::TUpdateCheck(this, &opt.CheckOnStartup, &opt.LastCheckedDate, s, [this] { ExitProgram(); });
  }

  BuildTrayMenu();
  if (const std::string lib = InstallLibrary(); !lib.empty()) {
    // Four icons are read by resource id from the library's icon group. An id that cannot be read
    // or decoded as ICO leaves its icons_ slot unchanged.
    const uint32_t ids[4] = {1003, 1004, 1005, 1006};
    for (int i = 0; i < 4; ++i) {
      std::string ico;
      QPixmap p;
      if (resources::ReadResource(lib, resources::kIconGroup, ids[i], &ico) &&
          p.loadFromData(reinterpret_cast<const uchar*>(ico.data()), uint(ico.size()), "ICO"))
        icons_[i] = QIcon(p);
    }
    AddTrayIcon();
  } else {
    LogWarning("%s libQuellixInstall.so not found beside the program: no tray icon", QX_FUNC);
  }
  // SystrayCheck polls every 2 seconds from here on; tSysTray gets its 1-second interval and slot
  // but is not started here.
  trayOwner_ = desktop::TrayOwner();
  SystrayCheck.setInterval(2000);
  connect(&SystrayCheck, &QTimer::timeout, this, &TMainForm::SystrayCheckTimer);
  SystrayCheck.start();
  tSysTray.setInterval(1000);
  connect(&tSysTray, &QTimer::timeout, this, &TMainForm::tSysTrayTimer);

  FRecording = false;
  FCapturer = std::make_unique<ZoCapturer>();
  FFileCounter = 0;
  FCmdFlags = 0;

  // Needs LoadOptions (it reads the stored keys) and BuildTrayMenu, because in Support mode it
  // looks up the send-report action in the tray menu.
  SetHotKeys();

  clickTimer_.setSingleShot(true);
  connect(&clickTimer_, &QTimer::timeout, this, &TMainForm::OnTrayClickTimer);
  tKeepOnlyTimer.setSingleShot(false);
  // Repeating, unlike the click timer; each time it fires while running, the movie file is
  // rotated.
  connect(&tKeepOnlyTimer, &QTimer::timeout, this, &TMainForm::RotateMovieFile);

  modeWatch_ = std::make_unique<desktop::ModeWatch>();
  // With no descriptor, screen-mode changes are not watched at all.
  if (modeWatch_->Fd() >= 0) {
    modeNotifier_ = new QSocketNotifier(modeWatch_->Fd(), QSocketNotifier::Read, this);
    connect(modeNotifier_, &QSocketNotifier::activated, this, [this] {
      int32_t w = 0, h = 0;
      // The new size is packed with the height in the high 16 bits and the width in the low 16.
      // For example, 1920x1080 gives 1080*65536+1920 = 70780800.
      if (modeWatch_->TakeChange(&w, &h)) MainWndProc(126, 0, intptr_t((uint32_t(h) << 16) | (uint32_t(w) & 0xFFFF)));
    });
  }

  initForm_ = new TInitialisingForm();
  saveBuffers_ = new TSaveBuffersForm();
  preRecord_ = new TPreRecordForm();
  connect(preRecord_->btnChangeOptions, &QPushButton::clicked, this, [this] {
    // The Record window stays disabled while the options are in use.
    preRecord_->setEnabled(false);
    // The Record window runs modal: options shown beside it would take no
    // input, so they are modal too until they are hidden.
    if (!isVisible()) setWindowModality(Qt::ApplicationModal);
    ShowOptions1Click();
  });
  // Gets every mode, without the size and depth filter that FDisplayModes applies.
  resAdv_ = new TResolutionAdvForm(desktop::EnumModes());

  // The splash goes at its display time; the reminder comes after it.
  if (windows::ZoSplashForm()) {
    windows::ZoSplashForm()->close();
    // Sleeps until the splash's own timer closes it: no spinning at start.
    while (windows::ZoSplashForm())
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  // Without a tray there is nothing to be reminded of: the window stands in.
  const bool trayless = !tray_ || !QSystemTrayIcon::isSystemTrayAvailable();
  // The reminder appears only when it is enabled and there is a tray. When OfferDialog does not
  // take the form, it runs modally here, and its "show again" choice is written back into opt.
  if (opt.ShowTrayReminder && !trayless) {
    TTrayReminderForm r;
    if (!ui::OfferDialog("TTrayReminderForm", &r)) r.exec();
    opt.ShowTrayReminder = r.GetShowAgain();
  }
  // With no tray, the window appears at once. Otherwise the tray host has kTrayGraceMs to embed
  // the icon, and the first check after that starts with one miss already counted.
  if (trayless) {
    trayGraceOver_ = true;
    ShowTrayWindow();
  } else {
    QTimer::singleShot(kTrayGraceMs, this, [this] {
      trayGraceOver_ = true;
      trayMisses_ = 1;
      CheckTrayWindow();
    });
  }
  // Connected after SystrayCheckTimer, so each 2-second tick runs that slot first and
  // CheckTrayWindow second.
  connect(&SystrayCheck, &QTimer::timeout, this, &TMainForm::CheckTrayWindow);
  RecoverUnfinishedMovies();
  FReady = true;
  LogInfo("%s Exit", QX_FUNC);
}

TMainForm::~TMainForm() {
  LogInfo("%s", QX_FUNC);
  // Stores opt as it stands, not the controls, so edits in the dialog that were never confirmed
  // are lost; a failure is only logged.
  if (Error err; !StoreToRegistry(opt, &err)) LogError("%s %s", QX_FUNC, err.Message().c_str());
  if (FCapturer) {
    // Recording is stopped and the capturer finished before it is freed.
    FCapturer->Stop(true);
    FCapturer->Done();
    FCapturer.reset();
  }
  DeleteTrayIcon();
  delete trayWindow_;
  // Notifiers are deleted before their hot keys are unregistered, so no signal arrives for a key
  // that is being released.
  for (auto& n : hotKeyNotifiers_) {
    delete n;
    n = nullptr;
  }
  for (auto& h : hotKeys_)
    if (h) h->Unregister();
  delete initForm_;
  delete saveBuffers_;
  delete preRecord_;
  delete resAdv_;
  delete topBar_;
  delete leftBar_;
  delete mSystray;
  // Runs last, after every owned form and the tray menu have been deleted.
  FormDestroy();
  LogInfo("%s Exit", QX_FUNC);
}

QAction* TMainForm::Action(const char* name) const {
  // Null when there is no tray menu or no action with that object name.
  return mSystray ? mSystray->findChild<QAction*>(name) : nullptr;
}

int TMainForm::CodecOfSelection() const {
  // The selected item's codec id, or 0 when nothing is selected.
  return cbMP3Codec->currentIndex() >= 0 ? cbMP3Codec->currentData().toInt() : 0;
}

void TMainForm::LoadOptions() {
  recorder::LoadOptions(opt);
  hkRecord->SetValue(opt.RecordHotKey);
  hkSendReport->SetValue(opt.SendReportHotKey);
  FFiles.clear();
  {
    std::string line;
    // Splits the stored list on line ends: '\r' is dropped, empty lines are skipped, and the added
    // "\n" flushes the last line. For example, "a\r\n\r\nb" gives {"a", "b"}, which StoreOptions
    // writes back as "a\r\nb\r\n".
    for (char c : opt.Files + "\n") {
      if (c == '\r') continue;
      if (c == '\n') {
        if (!line.empty()) FFiles.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
  }
  // Runs after the options are loaded, because it reads and corrects opt's sound fields.
  InitializeSound();
}

void TMainForm::InitializeSound() {
  // Reset on every call; only the unavailable path below clears it, and ApplyModeLayout reads it
  // afterwards.
  FSoundEnable = true;
  cbSoundEnable->setChecked(opt.SoundRecordingEnabled);
  for (QWidget* w : std::initializer_list<QWidget*>{cbSoundFormat, cbMP3, cbMP3Codec, cbOnTheFly, btnCodecProperties})
    w->setEnabled(opt.SoundRecordingEnabled);
  cbMP3->setChecked(opt.SoundCompressFormat == 2);
  if (FCanRecordMP3) {
    int found = cbMP3Codec->findData(opt.SoundCompressCodecId);
    // A stored codec that is no longer offered is replaced by the first one, and opt follows. With
    // no codecs the index stays -1.
    if (found < 0 && cbMP3Codec->count() > 0) {
      found = 0;
      opt.SoundCompressCodecId = cbMP3Codec->itemData(0).toInt();
    }
    cbMP3Codec->setCurrentIndex(found);
    // Codec id 3 never has on-the-fly encoding or a properties page.
    if (CodecOfSelection() == 3) {
      cbOnTheFly->setEnabled(false);
      btnCodecProperties->setEnabled(false);
    }
  } else {
    // Without MP3 support the compressed format is forced to 1 and all MP3 controls are switched
    // off, whatever was stored.
    opt.SoundCompressFormat = 1;
    cbMP3->setChecked(false);
    for (QWidget* w : std::initializer_list<QWidget*>{cbMP3, cbMP3Codec, cbOnTheFly, btnCodecProperties})
      w->setEnabled(false);
  }
  cbOnTheFly->setChecked(opt.SoundCompressOnTheFlyEncoding);
  auto unavailable = [&] {
    FSoundEnable = false;
    opt.SoundRecordingEnabled = false;
    opt.SoundFormat = 0;
    cbSoundEnable->setChecked(false);
    cbSoundEnable->setEnabled(false);
    for (QWidget* w : std::initializer_list<QWidget*>{cbSoundFormat, cbMP3, cbMP3Codec, cbOnTheFly, btnCodecProperties})
      w->setEnabled(false);
    LogWarning("%s Failed DirectSoundCaptureCreate, set FSoundEnable = false", QX_FUNC);
  };
  // If no capture device is found within the 3000 given, sound is switched off in opt and in the
  // controls, and the format list is left untouched.
  if (Error noDevice; !audio::FindCaptureDevice(&noDevice, 3000)) {
    LogWarning("%s No sound capture device: %s", QX_FUNC, noDevice.Message().c_str());
    unavailable();
    return;
  }
  // The sound server converts any of the standard formats.
  cbSoundFormat->clear();
  for (const auto& f : SoundFormats()) cbSoundFormat->addItem(f.text, f.bit);
  // The stored format is chosen first, then the item whose data is 64, then the first item.
  int sel = cbSoundFormat->findData(opt.SoundFormat);
  if (sel < 0) sel = cbSoundFormat->findData(64);
  if (sel < 0) sel = 0;
  // An empty format list counts as no sound at all.
  if (cbSoundFormat->count() == 0) {
    unavailable();
    return;
  }
  cbSoundFormat->setCurrentIndex(sel);
  // opt is set from the combo, so a stored format that was not offered is replaced by the one
  // actually shown.
  opt.SoundFormat = cbSoundFormat->currentData().toInt();
}

void TMainForm::GetOptions() {
  cbSwitchToResolution->setChecked(opt.SwitchResolution);
  cbSwitchToResolutionClick();
  // A nonzero depth means an advanced mode was chosen, so the combo becomes editable and shows the
  // full mode text instead of a list item.
  if (opt.ResolutionBits != 0) {
    resolutionEditable_ = true;
    cbResolution->setEditable(true);
    cbResolution->setEditText(QString::fromStdString(
        ModeText(opt.ResolutionX, opt.ResolutionY, opt.ResolutionBits, opt.ResolutionFrequency)));
  } else {
    resolutionEditable_ = false;
    cbResolution->setEditable(false);
    int i = cbResolution->findText(QString::fromStdString(SizeText(opt.ResolutionX, opt.ResolutionY)));
    // A stored size that is no longer listed falls back to the first item, and opt follows. With
    // an empty combo the index stays -1.
    if (i < 0 && cbResolution->count() > 0) {
      i = 0;
      const QSize s = cbResolution->itemData(0).toSize();
      opt.ResolutionX = s.width();
      opt.ResolutionY = s.height();
    }
    cbResolution->setCurrentIndex(i);
  }
  cbRestore->setChecked(opt.Restore);
  cbUnlimited->setChecked(!opt.KeepOnlyLast && !opt.LimitTo);
  cbLimitTo->setChecked(opt.LimitTo);
  // Support mode always shows "keep only last" as checked, whatever is stored.
  cbKeepOnlyLast->setChecked(opt.KeepOnlyLast || mode == RecorderMode::Support);
  edtLastMinutes->setEnabled(cbKeepOnlyLast->isChecked());
  edtLimit->setEnabled(cbLimitTo->isChecked());
  edtLimit->setText(QString::number(opt.Limit));
  edtLastMinutes->setText(QString::number(opt.LastMinutes));
  edtKeepLastCount->setText(QString::number(opt.KeepLastCount));
  cbUIEffects->setChecked(opt.UIEffects);
  cbSetPlainWallpaper->setChecked(opt.SetPlainWallpaper);
  cbDisableShowWinContents->setChecked(opt.DisableShowWinContents);
  cbExcludeGraphics->setChecked(opt.ExcludeGraphics);
  cbHideIcon->setChecked(opt.HideIcon);
  cbMmxSseOff->setChecked(opt.MmxSseOff != 0);
  cbRemoveDuplicates->setChecked(opt.RemoveDuplicates);
  cbShowTrayReminder->setChecked(opt.ShowTrayReminder);
  cbChangeModeDelay->setCurrentIndex(opt.ChangeModeDelay);
  cbRedrawDelay->setCurrentIndex(opt.RedrawScreenDelay);
  hkRecord->SetValue(opt.RecordHotKey);
  hkSendReport->SetValue(opt.SendReportHotKey);
  // The group's button ids are the stored values; an id with no button leaves the group as it was.
  if (auto* b = rgCompressionMethod->button(opt.CompressionMethod)) b->setChecked(true);
  cbCompressionLevel->setCurrentIndex(opt.CompressionLevel);
  if (auto* b = rgPriority->button(opt.ProcessPriority)) b->setChecked(true);
  edtAddress->setText(QString::fromStdString(opt.ReportingAddress));
  edtSubject->setText(QString::fromStdString(opt.ReportingSubject));
  // 1 means send attached; any other value shows copy-to-folder, and StoreOptions writes back 1 or
  // 2.
  if (opt.ReportingMode == 1) rbReportingSendAttached->setChecked(true);
  else rbReportingCopyToFolder->setChecked(true);
  ReportingModeClick();
  edtReportingFolder->setText(QString::fromStdString(opt.ReportingFolder));
}

void TMainForm::ApplyModeLayout() {
  const bool support = mode == RecorderMode::Support;
  // The reporting tab (index 2) exists only in Support mode; Support mode also swaps the file-size
  // controls for the keep-last-count ones.
  PageControl->setTabVisible(2, support);
  for (QWidget* w : std::initializer_list<QWidget*>{lblFileSizeTitle, cbUnlimited, cbKeepOnlyLast, cbLimitTo, pnlSize})
    w->setVisible(!support);
  for (QWidget* w : std::initializer_list<QWidget*>{lblKeepLast, edtKeepLastCount, lblFiles}) w->setVisible(support);
  if (support) {
    // Fixed pixel positions close the gap left by the hidden size controls in Support mode and
    // restore it in Standard mode.
    pnlTime->move(0, 0);
    lblLimitTo->move(lblLimitTo->x(), 50);
    lblMinutes->move(lblMinutes->x(), 50);
    edtLastMinutes->move(edtLastMinutes->x(), 47);
  } else {
    pnlTime->move(8, 83);
    lblLimitTo->move(lblLimitTo->x(), 54);
    lblMinutes->move(lblMinutes->x(), 54);
    edtLastMinutes->move(edtLastMinutes->x(), 51);
  }
  // With no sound device, opt never keeps sound switched on.
  if (!FSoundEnable) opt.SoundRecordingEnabled = false;
  cbSoundEnable->setEnabled(FSoundEnable);
  cbSoundEnable->setChecked(opt.SoundRecordingEnabled);
  cbSoundFormat->setEnabled(opt.SoundRecordingEnabled);
  cbMP3->setEnabled(opt.SoundRecordingEnabled && FCanRecordMP3);
  const bool mp3 = cbMP3->isChecked() && opt.SoundRecordingEnabled;
  cbMP3Codec->setEnabled(mp3);
  // The properties and on-the-fly controls need MP3 to be on, a codec to be selected and that
  // codec not to be id 3.
  const bool pages = mp3 && CodecOfSelection() != 3 && cbMP3Codec->currentIndex() >= 0;
  btnCodecProperties->setEnabled(pages);
  cbOnTheFly->setEnabled(pages);
  cbResizeDesktop->setChecked(opt.ReszieDesktop);
  edtBarHeight->setText(QString::number(opt.EditorToolBarHeight));
  edtBarWidth->setText(QString::number(opt.EditorToolBarWidth));
}

bool TMainForm::StoreOptions(Error* err) {
  opt.RecordFileName = WithQxrExtension(opt.RecordFileName);
  opt.SwitchResolution = cbSwitchToResolution->isChecked();
  const std::string text = cbResolution->currentText().toStdString();
  const int simple = cbResolution->findText(QString::fromStdString(text));
  // Four cases, tried in order. A listed size in simple mode stores just the size, with depth and
  // rate 0. Text that matches an advanced mode stores the whole mode. A listed size in editable
  // mode that is not an advanced mode stores just the size. Anything else resets the combo to its
  // first item. With an empty combo and no match, opt's resolution is left unchanged.
  if (simple >= 0 && !resolutionEditable_) {
    const QSize s = cbResolution->itemData(simple).toSize();
    opt.ResolutionX = s.width();
    opt.ResolutionY = s.height();
    opt.ResolutionBits = 0;
    opt.ResolutionFrequency = 0;
  } else if (int adv = resAdv_ ? resAdv_->FindText(text) : -1; adv >= 0) {
    const auto m = resAdv_->ModeOf(adv);
    opt.ResolutionX = m.width;
    opt.ResolutionY = m.height;
    opt.ResolutionBits = m.bitsPerPixel;
    opt.ResolutionFrequency = m.frequency;
  } else if (simple >= 0) {
    const QSize s = cbResolution->itemData(simple).toSize();
    opt.ResolutionX = s.width();
    opt.ResolutionY = s.height();
    opt.ResolutionBits = 0;
    opt.ResolutionFrequency = 0;
  } else if (cbResolution->count() > 0) {
    cbResolution->setEditable(false);
    resolutionEditable_ = false;
    cbResolution->setCurrentIndex(0);
    const QSize s = cbResolution->itemData(0).toSize();
    opt.ResolutionX = s.width();
    opt.ResolutionY = s.height();
    opt.ResolutionBits = 0;
    opt.ResolutionFrequency = 0;
  }
  opt.Restore = cbRestore->isChecked();
  // Stored only in Standard mode, because Support mode forces the box on in GetOptions and would
  // otherwise overwrite the user's own choice.
  if (mode == RecorderMode::Standard) opt.KeepOnlyLast = cbKeepOnlyLast->isChecked();
  opt.LimitTo = cbLimitTo->isChecked();
  // Text that is not a number is stored as 0.
  opt.Limit = edtLimit->text().toInt();
  opt.LastMinutes = edtLastMinutes->text().toInt();
  opt.KeepLastCount = edtKeepLastCount->text().toInt();
  opt.Increment = true;
  opt.UIEffects = cbUIEffects->isChecked();
  opt.SetPlainWallpaper = cbSetPlainWallpaper->isChecked();
  opt.DisableShowWinContents = cbDisableShowWinContents->isChecked();
  opt.ExcludeGraphics = cbExcludeGraphics->isChecked();
  opt.HideIcon = cbHideIcon->isChecked();
  opt.ChangeModeDelay = cbChangeModeDelay->currentIndex();
  opt.RedrawScreenDelay = cbRedrawDelay->currentIndex();
  opt.RecordHotKey = hkRecord->Value();
  opt.SendReportHotKey = hkSendReport->Value();
  // checkedId is -1 when no button is checked, and the stored value is then kept.
  opt.CompressionMethod = rgCompressionMethod->checkedId() < 0 ? opt.CompressionMethod : rgCompressionMethod->checkedId();
  opt.CompressionLevel = cbCompressionLevel->currentIndex();
  opt.ProcessPriority = rgPriority->checkedId() < 0 ? opt.ProcessPriority : rgPriority->checkedId();
  opt.RemoveDuplicates = cbRemoveDuplicates->isChecked();
  opt.ShowTrayReminder = cbShowTrayReminder->isChecked();
  opt.SoundRecordingEnabled = cbSoundEnable->isChecked();
  // With no selection, the stored format and codec are kept.
  if (cbSoundFormat->currentIndex() >= 0) opt.SoundFormat = cbSoundFormat->currentData().toInt();
  opt.SoundCompressFormat = cbMP3->isChecked() ? 2 : 1;
  opt.SoundCompressOnTheFlyEncoding = cbOnTheFly->isChecked();
  opt.MmxSseOff = cbMmxSseOff->isChecked() ? 1 : 0;
  if (cbMP3Codec->currentIndex() >= 0) opt.SoundCompressCodecId = CodecOfSelection();
  opt.ReportingAddress = edtAddress->text().toStdString();
  opt.ReportingSubject = edtSubject->text().toStdString();
  opt.ReportingMode = rbReportingSendAttached->isChecked() ? 1 : 2;
  opt.ReportingFolder = edtReportingFolder->text().toStdString();
  opt.ReszieDesktop = cbResizeDesktop->isChecked();
  opt.EditorToolBarHeight = edtBarHeight->text().toInt();
  opt.EditorToolBarWidth = edtBarWidth->text().toInt();
  std::string files;
  // Each file is followed by "\r\n", which matches the split in LoadOptions.
  for (const auto& f : FFiles) files += f + "\r\n";
  opt.Files = files;
  return StoreToRegistry(opt, err);
}

bool TMainForm::CanStop() {
  // Hiding the icon with no record hot key would leave no way to stop recording, so OK is refused
  // before anything is stored.
  if (cbHideIcon->isChecked() && hkRecord->Value() == 0) {
    ui::MessageBoxRequest r;
    r.text =
        "The current configuration doesn't include any way of stopping recording.\nYou need to show the Quellix "
        "recording icon or set a hotkey";
    r.caption = "Warning";
    r.icon = ui::Icon::Information;
    r.owner = this;
    ui::MessageBox(r);
    return false;
  }
  return true;
}

void TMainForm::btnOKClick() {
  if (!CanStop()) return;
  // On failure the window stays open, and the hot keys are not re-armed.
  if (Error err; !StoreOptions(&err)) {
    LogError("%s %s", QX_FUNC, err.Message().c_str());
    ui::MessageBox(err.Message(), "Quellix Recorder", ui::Icon::Error);
    return;
  }
  SetHotKeys();
  // Checked only when the reporting tab is visible, that is, in Support mode. By then the options
  // are stored and the hot keys set; answering No only keeps the window open.
  if (rbReportingCopyToFolder->isChecked() && PageControl->isTabVisible(2)) {
    struct stat st;
    if (::stat(opt.ReportingFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      if (ui::MessageBox("The folder : " + opt.ReportingFolder +
                             "\r\nDoes not exist. You have selected to copy report movies into it. Is this correct?",
                         "Warning", ui::Icon::Warning, ui::Buttons::YesNo) != ui::Answer::Yes)
        return;
    }
  }
  HideWindow();
}

void TMainForm::CancelClick() { HideWindow(); }

void TMainForm::SetHotKeys() {
  (void)SetHotKey(opt.RecordHotKey, 1);  // logs its result; the key then does nothing
  if (mode == RecorderMode::Support) {
    if (SetHotKey(opt.SendReportHotKey, 2))
      Action("miSendReport1")->setShortcut(QKeySequence(QString::fromStdString(HotKeyText(opt.SendReportHotKey))));
    else
      Action("miSendReport1")->setShortcut({});
  }
}

void TMainForm::HelpClick() {
  const int page = PageControl->currentIndex();
  // Index -1 (no tabs) or anything past 7 falls back to the last topic.
  ShowHelpTopic(kPageTopics[page >= 0 && page < 8 ? page : 7]);
}

void TMainForm::ShowOptions1Click() {
  // The ampersand marks the mnemonic letter. The controls are reloaded by showEvent, not here.
  btnOK->setText("&OK");
  show();
  raise();
  activateWindow();
}

void TMainForm::cbSoundEnableClick() {
  // Enabling works as a chain: sound enables MP3, MP3 enables the codec, and a selected codec
  // other than id 3 enables on-the-fly and properties.
  const bool on = cbSoundEnable->isChecked();
  cbSoundFormat->setEnabled(on);
  cbMP3->setEnabled(on && FCanRecordMP3);
  cbMP3Codec->setEnabled(cbMP3->isChecked() && cbMP3->isEnabled());
  const bool pages = cbMP3Codec->isEnabled() && cbMP3Codec->currentIndex() >= 0 && CodecOfSelection() != 3;
  cbOnTheFly->setEnabled(pages);
  btnCodecProperties->setEnabled(pages);
}

void TMainForm::cbMP3Click() {
  // Uses isEnabled too, so a checked MP3 box that is greyed out by disabled sound does not enable
  // the codec.
  const bool on = cbMP3->isChecked() && cbMP3->isEnabled();
  cbMP3Codec->setEnabled(on);
  const bool pages = on && cbMP3Codec->currentIndex() >= 0 && CodecOfSelection() != 3;
  cbOnTheFly->setEnabled(pages);
  btnCodecProperties->setEnabled(pages);
}

void TMainForm::cbMP3CodecChange() {
  // Only the last link of the chain is re-evaluated, because the codec combo's own enabled state
  // does not depend on its selection.
  const bool pages = cbMP3Codec->currentIndex() >= 0 && CodecOfSelection() != 3;
  cbOnTheFly->setEnabled(pages);
  btnCodecProperties->setEnabled(pages);
}

void TMainForm::cbSwitchToResolutionClick() {
  // Restore and the resolution choice only matter when switching resolution.
  const bool on = cbSwitchToResolution->isChecked();
  cbRestore->setEnabled(on);
  cbResolution->setEnabled(on);
  btnResAdv->setEnabled(on);
}

void TMainForm::btnResAdvClick() {
  if (!resAdv_ || resAdv_->Count() == 0) return;
  const std::string text = cbResolution->currentText().toStdString();
  int sel = 0;
  // From a simple size, the first advanced mode whose text begins with that size is preselected.
  // From advanced text, its exact entry is preselected. Otherwise row 0 is preselected.
  if (cbResolution->findText(QString::fromStdString(text)) >= 0 && !resolutionEditable_) {
    for (int i = 0; i < resAdv_->Count(); ++i)
      if (resAdv_->ItemText(i).compare(0, text.size(), text) == 0) {
        sel = i;
        break;
      }
  } else if (int i = resAdv_->FindText(text); i >= 0) {
    sel = i;
  }
  resAdv_->lbResolution->setCurrentRow(sel);
  const auto offered = ui::OfferDialog("TResolutionAdvForm", resAdv_);
  const int result = offered ? *offered : resAdv_->exec();
  // On acceptance the combo turns editable and shows the chosen mode; signals are blocked so
  // cbResolutionChange does not undo it at once. Rejection leaves the combo as it was.
  if (result == QDialog::Accepted) {
    resolutionEditable_ = true;
    QSignalBlocker block(cbResolution);
    cbResolution->setEditable(true);
    cbResolution->setEditText(QString::fromStdString(resAdv_->ItemText(resAdv_->lbResolution->currentRow())));
  }
}

void TMainForm::cbResolutionChange() {
  // Acts only in editable (advanced) mode.
  if (!resolutionEditable_) return;
  const QString t = cbResolution->currentText();
  // Picking a listed size returns the combo to simple mode on that item.
  if (cbResolution->findText(t) >= 0) {
    resolutionEditable_ = false;
    QSignalBlocker block(cbResolution);
    cbResolution->setEditable(false);
    cbResolution->setCurrentIndex(cbResolution->findText(t));
  } else if (resAdv_ && t.toStdString() != resAdv_->ItemText(resAdv_->lbResolution->currentRow())) {
    QSignalBlocker block(cbResolution);
    cbResolution->setEditText(QString::fromStdString(resAdv_->ItemText(resAdv_->lbResolution->currentRow())));
  }
}

void TMainForm::LimitClick() {
  // Each edit box follows its own check box.
  edtLimit->setEnabled(cbLimitTo->isChecked());
  edtLastMinutes->setEnabled(cbKeepOnlyLast->isChecked());
}

void TMainForm::ReportingModeClick() {
  // The folder and Browse are usable only when copying to a folder.
  const bool folder = rbReportingCopyToFolder->isChecked();
  edtReportingFolder->setEnabled(folder);
  btnReportingBrowse->setEnabled(folder);
}

void TMainForm::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Every show reloads the controls from opt and opens on the first page, so edits that were not
  // confirmed are discarded.
  GetOptions();
  PageControl->setCurrentIndex(0);
  ApplyModeLayout();
  // The desktop-resize and toolbar-size controls appear only when Ctrl is held as the window
  // shows.
  const bool ctrl = QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier;
  for (QWidget* w : std::initializer_list<QWidget*>{cbResizeDesktop, edtBarHeight, edtBarWidth, lblBarHeight, lblBarWidth})
    w->setVisible(ctrl);
  if (preRecord_ && preRecord_->isVisible()) {
    // The Record window stays in front of the options.
  }
}

void TMainForm::changeEvent(QEvent* e) {
  QDialog::changeEvent(e);
  // Minimising is undone and the window hidden instead, so it never sits minimised outside the
  // tray.
  if (e->type() == QEvent::WindowStateChange && isMinimized()) {
    setWindowState(windowState() & ~Qt::WindowMinimized);
    HideWindow();
  }
  // When the options come to the front while the Record window is open and enabled, the Record
  // window is raised back above them.
  if (e->type() == QEvent::ActivationChange && isActiveWindow() && preRecord_ && preRecord_->isVisible() &&
      preRecord_->isEnabled()) {
    preRecord_->raise();
    preRecord_->activateWindow();
  }
}

void TMainForm::closeEvent(QCloseEvent* e) {
  // Closing only hides the options; the program stays in the tray.
  e->ignore();
  HideWindow();
}

void TMainForm::keyPressEvent(QKeyEvent* e) {
  // Escape hides the window without storing anything; other keys go to QDialog.
  if (e->key() == Qt::Key_Escape) {
    CancelClick();
    return;
  }
  QDialog::keyPressEvent(e);
}

}  // namespace qx::recorder
