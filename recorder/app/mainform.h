#pragma once
// TMainForm: the recorder's hidden main window (tray icon, hot keys, window
// messages, the capture engine) and, when shown, the options window
// "Quellix Recorder Options" with its eight pages.
#include <QDialog>
#include <QIcon>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "engine/sound/soundrecorder.h"
#include "platform/desktop/desktop.h"
#include "recorder/app/options.h"
#include "recorder/app/windows.h"

class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QSocketNotifier;
class QSystemTrayIcon;
class QTabWidget;
class QWidget;

namespace qx::input {
class HotKey;
}
namespace qx::winmsg {
class Window;
}
namespace qx::update {
class TUpdateCheck;
}

namespace qx::recorder {

class ZoCapturer;
struct RecordingOptions;
class TInitialisingForm;
class TSaveBuffersForm;
class TPreRecordForm;
class TResolutionAdvForm;
class TAppBarForm;
class TPausePromptForm;
class THotKeyEdit;
class TTrayWindowForm;

// Messages of the main window (WM_USER + n).
enum : uint32_t {
  WM_RECORDER_TRAY_NOTIFY = 1025,
  WM_RECORDER_STARTSTOP = 1026,
  WM_RECORDER_PAUSE = 1027,
  WM_RECORDER_CMDLINE = 1028,
  WM_RECORDER_QUERY_OPTIONS = 1030,
  WM_RECORDER_QUERY_RECORD = 1031,
  WM_RECORDER_RECORD = 1032,
  WM_RECORDER_SHOWOPTIONS = 1033,
};
inline constexpr const char* kMainFormTitle = "Quellix Recorder Options";
inline constexpr const char* kMainFormClass = "TMainForm";

// The tray images: idle, recording, blink, paused.
enum TrayImage { kIdle = 0, kRecordingImage, kBlink, kPausedImage };

class TMainForm : public QDialog {
  Q_OBJECT
 public:
  explicit TMainForm(QWidget* parent = nullptr);
  ~TMainForm() override;

  // ---- state
  bool FReady = false;
  bool FRecording = false;
  int32_t FCmdFlags = 0;
  std::string FMovieFileName;
  std::string FUserName;
  std::vector<std::string> FFiles;
  std::vector<desktop::DisplayMode> FDisplayModes;
  bool FCanRecordMP3 = false, FSoundEnable = false;
  RecorderOptions opt;
  RecorderMode mode;
  std::string Title = "Untitled", Notes;  // the Record window's texts
  int32_t FFileCounter = 0;

  // ---- options
  void LoadOptions();
  void InitializeSound();
  void GetOptions();
  void ApplyModeLayout();
  // Takes the window's values into the options and writes them; false when
  // a value could not be written.
  [[nodiscard]] bool StoreOptions(Error* err);
  bool CanStop();
  void btnOKClick();
  void CancelClick();
  void HelpClick();
  void ShowOptions1Click();

  // ---- start-up, messages, tray, hot keys
  void ProcessCmdLine(int32_t flags);
  // The program's exit status (cmdline::ExitStatus): for "-r", whether its
  // recording was made and finished, failed, or never asked for (the
  // Record window cancelled); otherwise done.
  int ExitStatus() const;
  // Ends the program; a recording in progress is stopped as "Stop" does and
  // the program ends once its movie is finished and listed.
  void ExitProgram();
  // The program ends without returning to its loop (the X connection broke
  // and the toolkit exits): a recording is stopped, and its movie finished,
  // joined and listed, without any window.
  void FinishAtExit();
  // Movies whose recorder died while writing them: finished from what
  // reached the disk, listed, and the user told in one message.
  void RecoverUnfinishedMovies();
  void HideWindow();
  intptr_t MainWndProc(uint32_t msg, uintptr_t wParam, intptr_t lParam);
  void OnTrayNotify(uint32_t mouseMessage);
  void OnTrayClickTimer();
  [[nodiscard]] bool ActivateVisibleWindow();
  void ShowTrayMenu();
  void mSystrayPopup();
  // The fixed commands' state and texts for what the recorder does now.
  void UpdateTrayMenuState();
  [[nodiscard]] bool SetHotKey(int32_t value, int id);
  // The options' hotkeys, the report's shown on its menu item.
  void SetHotKeys();
  void OnHotKey(int id);
  void AddTrayIcon();
  void DeleteTrayIcon();
  void SetTrayIcon(TrayImage image);
  TrayImage ShownTrayImage() const { return shownImage_; }
  bool TrayIconShown() const;
  void SystrayCheckTimer();
  // Without a tray for the icon the recorder shows a window of its own in
  // its place (traywindow.cpp): at once when Qt has no tray, else when the
  // icon was not embedded a few seconds after the start; it goes once the
  // icon sits in a tray.
  void CheckTrayWindow();
  void ShowTrayWindow();

  // ---- recording
  void miRecordClick();
  void miRecordNewClick();
  [[nodiscard]] bool DoRecord();
  void StartRecording();
  // The keep-only-last timer: the part ends and a new one begins.
  void RotateMovieFile();
  // The hidden "Get Stat" button: one recording in statistics mode, then
  // its counts and table.
  void btnStatClick();
  bool FStatRun = false;
  void PauseCommand();
  void ContinueCommand();
  void AddBookmark();
  ZoCapturer* Capturer() const { return FCapturer.get(); }
  std::string GetNextFileName(bool restart);

  // ---- the tray menu's recent movies and commands
  // The recorder's folder: the player is looked up here.
  std::string ProgramFolder;
  // The outside bug reporter's program ("" when not installed).
  std::string FReporterPath;
  void CheckFileList();
  // letter: 0 plays, 'e' edits, 'f' converts to Flash, 'v' to AVI.
  void LaunchPlayer(const std::string& movie, char letter);
  void GetZoReporterPath();
  // Per-movie commands: tag = list index + 1; 0 does nothing.
  void OnPlayClick(int tag);
  void OnEditClick(int tag);
  void OnPlayFlashClick(int tag);
  void OnLaunchBugReporterClick(int tag);
  void OnConvertToFlashClick(int tag);
  void OnConvertToAVIClick(int tag);
  void OnReRecordClick(int tag);
  void OnRemoveClick(int tag);
  void OnSaveAsClick(int tag);
  void OnDeleteClick(int tag);
  void OnExploreClick(int tag);
  void miPlayClick();
  void miRemoveAllClick();
  void miDeleteAllClick();
  void miSendReport1Click();
  // The send-report window's file pattern: folder + name prefix + "*" + ext.
  std::string SendReportPattern();

  // ---- update check, logging, about and help
  update::TUpdateCheck* UpdateCheck = nullptr;
  void CheckForUpdates();
  std::string GetUpdateVersion() const;
  void ScheduleUpdateCheck();
  void FormDestroy();
  void EnableJournix1Click();
  void ReportProblem1Click();
  void About1Click();
  void Help1Click();

  // Actions of the tray menu, by object name.
  QAction* Action(const char* name) const;
  QMenu* TrayMenu() const { return mSystray; }
  QSystemTrayIcon* Tray() const { return tray_; }
  TInitialisingForm* InitialisingForm() const { return initForm_; }
  TPreRecordForm* PreRecordForm() const { return preRecord_; }

  // ---- the options window's controls (names as the form has them)
  QTabWidget* PageControl;
  QPushButton *btnOK, *btnCancel, *btnHelp, *btnGetStat;
  QCheckBox *cbSwitchToResolution, *cbRestore, *cbUIEffects, *cbSetPlainWallpaper, *cbDisableShowWinContents,
      *cbExcludeGraphics, *cbHideIcon, *cbResizeDesktop;
  QComboBox* cbResolution;
  QPushButton* btnResAdv;
  QLineEdit *edtBarHeight, *edtBarWidth;
  QLabel *lblBarHeight, *lblBarWidth;
  QCheckBox *cbSoundEnable, *cbMP3, *cbOnTheFly;
  QComboBox *cbSoundFormat, *cbMP3Codec;
  QPushButton* btnCodecProperties;
  QLineEdit *edtAddress, *edtSubject, *edtReportingFolder;
  QRadioButton *rbReportingSendAttached, *rbReportingCopyToFolder;
  QPushButton* btnReportingBrowse;
  THotKeyEdit *hkRecord, *hkSendReport;
  QLabel *lblFileSizeTitle, *lblKeepLast, *lblFiles, *lblLimitTo, *lblMinutes;
  QRadioButton *cbUnlimited, *cbKeepOnlyLast, *cbLimitTo;
  QWidget *pnlTime, *pnlSize;
  QLineEdit *edtLastMinutes, *edtKeepLastCount, *edtLimit;
  QComboBox *cbChangeModeDelay, *cbRedrawDelay, *cbCompressionLevel;
  QCheckBox *cbShowTrayReminder, *cbMmxSseOff, *cbRemoveDuplicates;
  QButtonGroup *rgCompressionMethod, *rgPriority;
  QWidget *gbCompressionMethod, *gbPriority, *pnlCompressionLevel;
  QWidget* tsReporting;

 protected:
  void showEvent(QShowEvent* e) override;
  void changeEvent(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  // The options pages, in options_pages.cpp.
  void BuildPages();
  QWidget* BuildDisplayPage();
  QWidget* BuildSoundPage();
  QWidget* BuildReportingPage();
  QWidget* BuildHotkeyPage();
  QWidget* BuildFileSizePage();
  QWidget* BuildDelaysPage();
  QWidget* BuildStartupPage();
  QWidget* BuildAdvancedPage();
  QHBoxLayout* BuildButtons();
  void ConnectPages();
  void BuildTrayMenu();
  void cbSoundEnableClick();
  void cbMP3Click();
  void cbMP3CodecChange();
  void cbSwitchToResolutionClick();
  void btnResAdvClick();
  void cbResolutionChange();
  void LimitClick();
  void ReportingModeClick();
  void SetRecordingMenu(bool recording);
  void tSysTrayTimer();
  void SetDesktopWallpaper();
  void RestoreDesktop();
  void FailedStart(const std::string& message);
  // The steps of StartRecording, in mainform_rec.cpp.
  void StopFromRecordingLoop(const char* func);
  [[nodiscard]] bool CreateMovieFile(const std::string& movie, const char* func);
  [[nodiscard]] bool PrepareDesktop(const char* func);
  desktop::DisplayMode RecordingMode() const;
  RecordingOptions RecordingSettings(const std::string& movie, int* keepInterval, const char* func);
  [[nodiscard]] bool TidyAfterCapture();
  void EndRecording(const std::string& movie, bool recorded, bool rotated, int keepInterval, const char* func);
  void StopForExit();
  void CloseOpenWindows();
  void RegisterAppBars();
  void RemoveAppBars();
  int CodecOfSelection() const;

  std::unique_ptr<ZoCapturer> FCapturer;
  std::unique_ptr<winmsg::Window> window_;
  QSystemTrayIcon* tray_ = nullptr;
  QMenu* mSystray = nullptr;
  QIcon icons_[4];
  TrayImage shownImage_ = kIdle;
  int blinkTag_ = 0;
  QTimer tSysTray, SystrayCheck, clickTimer_, tKeepOnlyTimer;
  unsigned long trayOwner_ = 0;
  bool aboutOpen_ = false, cmdGuard_ = false;
  std::unique_ptr<input::HotKey> hotKeys_[2];
  QSocketNotifier* hotKeyNotifiers_[2] = {nullptr, nullptr};
  std::unique_ptr<desktop::ModeWatch> modeWatch_;
  QSocketNotifier* modeNotifier_ = nullptr;
  std::vector<sound::CodecEntry> codecs_;
  bool resolutionEditable_ = false;
  TInitialisingForm* initForm_ = nullptr;
  TSaveBuffersForm* saveBuffers_ = nullptr;
  TPreRecordForm* preRecord_ = nullptr;
  TResolutionAdvForm* resAdv_ = nullptr;
  TAppBarForm *topBar_ = nullptr, *leftBar_ = nullptr;
  QPointer<TPausePromptForm> pausePrompt_;
  TTrayWindowForm* trayWindow_ = nullptr;
  int trayMisses_ = 0;
  bool trayGraceOver_ = false;
  bool topBarRegistered_ = false, leftBarRegistered_ = false;
  // Kept for one recording: what the start switched off.
  desktop::Wallpaper savedWallpaper_;
  desktop::DisplayMode savedMode_;
  bool modeChanged_ = false;
  // Inside the start branch of StartRecording (the engine's loop runs), and
  // whether the program ends when it returns.
  bool inRecording_ = false, exitAfterRecording_ = false;
  // The command line asked for a recording; how the last one went (-1:
  // none was started).
  bool cmdRecord_ = false;
  int recordStatus_ = -1;
  int keepInterval_ = 0;  // of the recording in progress
};

}  // namespace qx::recorder
