#pragma once
// TMainForm: the player's main window. Menus and tool buttons are QActions
// named as the items of the window; an item without a command yet stays
// disabled. The play panel paints the frame the player publishes; the
// timeline and the frame bar sit above it, the status bar below.
#include <QImage>
#include <QMargins>
#include <QMainWindow>
#include <QPointer>
#include <QRect>
#include <QStyle>
#include <QWidget>
#include <array>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "editor/dialogs/progresshost.h"
#include "editor/document/mkplayerhost.h"
#include "editor/mainform/cmdline.h"
#include "editor/mainform/enablerules.h"
#include "editor/mainform/playrules.h"
#include "engine/playback/zoplayer.h"
#include "platform/ui/ui.h"

class QAction;
class QLabel;
class QMenu;
class QScrollArea;
class QScrollBar;
class QTimer;
class QToolBar;

namespace qx::update {
class TUpdateCheck;
}

namespace qx::editor {

class PlayerDocument;
class TGotoForm;
class TOptionsForm;
class TRecreateForm;
class TScaleForm;
class TEditDialogs;
class TInsertFramesForm;
class TMergeFramesForm;
class TMainForm;
class TEventsForm;
class TSoundDialogs;
class TSoundForm;
class TSoundTracks;
class TSoundRecorderOptions;

// The widget the picture is painted on. Invalidate may come from any
// thread: it posts the repaint to the main thread.
class TPlayPanel : public QWidget, public engine::ZoPlayPanel {
 public:
  TPlayPanel(TMainForm* form, QWidget* parent);
  void Invalidate() override;
  void Update() override;

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  TMainForm* form_;
};

// A strip above the picture: paints its own image, hands the mouse on.
class TStripImage : public QWidget {
 public:
  TStripImage(QWidget* parent, std::function<void(QMouseEvent*, int)> mouse);
  QImage Picture;  // drawn by the form, sized to the widget

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override { mouse_(e, 0); }
  void mouseMoveEvent(QMouseEvent* e) override { mouse_(e, 1); }
  void mouseReleaseEvent(QMouseEvent* e) override { mouse_(e, 2); }
  void mouseDoubleClickEvent(QMouseEvent* e) override { mouse_(e, 3); }

 private:
  std::function<void(QMouseEvent*, int)> mouse_;
};

// The message box of every command: owned by the given window, else by the
// main window.
// The application style's standard icon, its pictures read when it is
// first drawn (a style reads every size of it at once, and most toolbars
// are hidden in player mode). Main thread only.
QIcon StyleIcon(QStyle::StandardPixmap which);

ui::Answer AppMessageBox(const std::string& text, const std::string& caption, ui::Icon icon,
                         ui::Buttons buttons = ui::Buttons::Ok, QWidget* owner = nullptr);

class TMainForm : public QMainWindow, public TProgressFormHost {
 public:
  // args: the program's arguments, args[0] its path.
  explicit TMainForm(std::vector<std::string> args = {});
  ~TMainForm() override;

  // ---- controls
  QWidget* EditorPanel = nullptr;
  QToolBar* FileControlsPanel = nullptr;
  QToolBar* PlayControlsPanel = nullptr;
  QToolBar* EditControlsPanel = nullptr;
  QToolBar* ClippingControlsPanel = nullptr;
  QToolBar* NormaliseControlPanel = nullptr;
  QWidget* TimeShowPanel = nullptr;
  TStripImage* FramesLineImage = nullptr;  // the timeline
  QWidget* TimeLinePanel = nullptr;
  TStripImage* TimeLineImage = nullptr;    // the frame bar
  QScrollBar* TimeScroll = nullptr;
  QScrollArea* ScrollBox = nullptr;
  QWidget* ScrollCanvas = nullptr;
  TPlayPanel* PlayPanel = nullptr;
  std::array<QLabel*, 4> StatusPanels{};
  QTimer* ScrollTimer = nullptr;
  // Runs while the highlight of the Event List's selection is on (500 ms).
  QTimer* ActionRectTimer = nullptr;
  QMenu* TimeLineMenu = nullptr;
  QMenu* MainPopupMenu = nullptr;
  windows::TProgressForm* ProgressForm = nullptr;
  update::TUpdateCheck* UpdateCheck = nullptr;  // Help > "Check for Update...", the update at exit

  // ---- fields
  int nTotalFrames = 0;
  int nCurrentFrame = -1;
  int nSelFirst = 2147483647;
  int nSelLast = -2147483647;
  bool fSelectionHold = false;
  bool fFrameBarDrag = false;
  bool fRulerSelect = false;
  int nMenuFrame = -1;
  int nFramesPerSec = 25;
  int nMsPerFrame = 40;
  bool fPlay = false;
  bool fPaused = false;
  bool fWaitForUser = false;
  bool fSoundCapture = false;
  int nSoundFormat = 64;
  // The capture formats on offer, as waveform-audio format bits in the
  // order the recorder options list them; empty without a device.
  std::vector<int> SoundFormats;
  // How long the device question waits for each answer of the sound server
  // (tests lengthen it to show that closing the window does not wait).
  int SoundProbeWaitMs = 2000;
  bool fMaximized = false;
  bool fRestored = false;
  int nMovieWidth = 0;
  int nMovieHeight = 0;
  float Scale = 1.0f;
  bool fCacheBuilt = false;
  bool fNoCacheOffer = false;
  int nCacheAfterLost = 0;
  bool fRuleAsTime = false;
  int num_frames = 0;
  std::string CaptionText;
  bool fClosePending = false;
  // Called once the window has closed (the program's start ends its run).
  std::function<void()> OnClosed;
  bool fModalOpen = false;
  bool fFullScreen = false;
  int Mode = kEditMode;
  std::string OpenFileName;  // the file to open without the file dialog
  std::vector<std::string> Args;
  // The program's exit status: the command line was wrong, or its movie
  // could not be opened (cmdline::ExitStatus).
  int ExitStatus = 0;

  // ---- operations
  void Reset();
  void SetCaption(const std::string& fileText, bool paused);
  void CenterImage(bool fitWindow);
  void SetMode(int mode, const std::string* file);
  void SetMenuAndToolbarVisibility();
  void SetToolbarVisibility();
  void InitializeSound();
  // The device check's answer, on the main thread.
  void SoundCaptureFound(bool found);
  // Whether the device check has answered.
  bool SoundCaptureKnown() const { return soundProbeDone_; }
  void SetFramesPerSec(int rate);
  void ProcessCmdLine();
  void ShowFrame(int frame, bool centre);
  [[nodiscard]] bool PaintPlayPanel(QPainter& painter, const QRect& updateRect);

  // Timeline and frame bar.
  int FrameFromX(int x) const;
  void SetCurrentFrameFromX(int x, bool always);
  void SetSelection(int first, int last);
  void EnableSelection(bool enable);
  void ShowTimeLineMenu(int screenX, int screenY);
  void DrawFrameBar(bool full);
  void DrawTimeline(bool);
  void SetRuleAsTime(bool seconds);
  std::string MovieLengthText() const;

  // Handlers.
  void Open1Click();
  // mainform_export.cpp
  void ExportasAVI1Click();
  void ExportasFlashswf1Click();
  void CreateCache1Click(bool withSender);
  void EditMode1Click();
  void Seconds1Click() { SetRuleAsTime(true); }
  void Frames1Click() { SetRuleAsTime(false); }
  void TimeLineMouseDown(QMouseEvent* e);
  void TimeLineMouseMove(QMouseEvent* e);
  void TimeLineMouseUp(QMouseEvent* e);
  void FramesLineMouseDown(QMouseEvent* e);
  void FramesLineMouseMove();
  void FramesLineMouseUp(QMouseEvent* e);
  void TimeScrollChange();
  void ScrollTimerTimer() { FramesLineMouseMove(); }
  // Every key press of the application; true when handled.
  [[nodiscard]] bool ApplicationEventsMessage(QObject* receiver, QKeyEvent* e);

  // ---- playing, menu state, file commands, settings
  // (mainform_play.cpp, mainform_state.cpp, mainform_file.cpp, mainform_settings.cpp)
  bool fLoop = false;
  bool fPauseOnMarkers = false;
  bool fPauseOnClicks = false;
  bool fPauseOnTexts = false;
  bool fIgnorePauses = false;
  int nKeyTextTick = 0;
  bool fKeyTextRed = false;  // the key text's colour: red, else black
  bool fKeyTextBold = false;
  int nSplitAction = -1;
  int nScrollOffsetX = 0, nScrollOffsetY = 0;
  std::array<std::string, 5> MRU;
  bool fCheckOnStartup = true;
  double LastCheckedDate = 0;
  bool fAutoCache = false;
  int nAutoScroll = 4;
  bool fAutoScrollSmooth = false;
  int nPrepMethod = 1;
  int nSoundCompressFormat = 1;
  int nSoundCodecId = 0;
  bool fOnTheFlyEncoding = false;
  int nTextBoxesDialogMode = 0;
  bool fZoomWarning = true;
  std::string RecorderPath;
  std::array<int, 4> EventsListBounds{};  // the Event List window's left, top, width, height

  void PlayerCommand(unsigned command);
  void Play11Click();
  void Stop11Click() { PlayerCommand(0); }
  void Resume11Click();
  void Rewind11Click() { PlayerCommand(2); }
  void Last11Click() { PlayerCommand(3); }
  void Forward11Click() { PlayerCommand(5); }
  void Back11Click() { PlayerCommand(4); }
  void AutoRestart1Click();
  void PauseOnMarkers1Click();
  void PauseOnClicks1Click();
  void PauseOnTexts1Click();
  void IgnorePauses1Click();
  void OnPlayFrame(int frame, int frameCount);
  void SetPause(bool paused, bool tellPlayer);
  void PauseForUser();
  // Told of every frame the player plays, after its sounds started (for
  // diagnostics and tests).
  std::function<void(int frame, int frameCount)> FrameObserver;

  void EnableMainMenu(bool hasMovie, bool noMovie, bool playing);
  void EnablePlayerButtons(bool stopped);
  void EnableEditButtons();
  // The window's state as the enable rules read it, and applying groups of
  // those rules to the items.
  EnableState CurrentEnableState() const;
  void ApplyEnableRules(const EnableState& s, unsigned groups);
  void SetToolbarEditMode();

  void Close1Click();
  void Save1Click();
  void SaveAs1Click();
  void Compact1Click();
  void Properties1Click();
  void AddToMRU(const std::string& name);
  void MruClick(int i);  // 1..5

  void LoadSettings();
  void SaveSettings();
  // Where the frame of a window with these bounds (left and top of its
  // frame, its own width and height) goes so that it lies on a screen.
  QPoint OnScreenFramePosition(const QRect& bounds) const;
  // ---- end of the playing block

  // ---- view: scale, zoom, full screen, autoscroll, frame rate, cache
  // options, Goto Frame (mainform_view.cpp)
  bool was_switch = false;  // a full-screen switch is running
  // The window's state and bounds from entering full screen to leaving it.
  Qt::WindowStates FullScreenSavedState;
  QRect FullScreenSavedBounds;
  QPoint FullScreenSavedPos;  // with the frame, as the settings keep it

  void SetViewScale(bool matchItems, float scale);
  void S25Click();
  void S50Click();
  void S75Click();
  void S100Click();
  void SFitClick();
  void SMFitClick();
  void SOther1Click();
  void ZoomIn11Click();
  void ZoomOut11Click();
  void FullScreen1Click();
  void AutoScrollNone1Click();
  // Modes 1..5: "Mouse In Center", "Mouse In 1/4", "Mouse In 1/3",
  // "Mouse Near Center", "Scroll On Edges".
  void AutoScrollModeClick(int mode);
  void AutoScrollSmooth1Click();
  void RecreateFrames1Click();
  void Options1Click();
  void GotoFrame1Click();
  // Tools > "Other" shows only when Shift is held as the menu opens.
  void MainMenuChange(bool shiftDown);
  void Status1Click();
  void Timeline1Click();
  void Framebar1Click();
  // Scrolls the picture so that the movie's cursor in `frame` stays in the
  // autoscroll mode's middle part (nothing for mode 0).
  void AutoScrollToCursor(int frame);
  // ---- end of the view block
  // ---- Event List, text search, recorder link, logging, About, analysis
  // (mainform_events.cpp, mainform_recorder.cpp, mainform_analyse.cpp)
  TEventsForm* EventsForm = nullptr;  // made at the first use
  TEventsForm* Events();
  void EventsFollowFrame(int frame);  // the list follows the frame shown
  void EventsFollowModal();  // the list steps below while a modal box is open
  // Edit mode shows the list when its item is checked; player mode hides it.
  void ShowEventsForMode();
  bool eventsFromSettings_ = false;  // the item's check comes from the settings
  void EventsList1Click();
  // "Highlight Selected Events": a check switching ActionRectTimer.
  void MarkEvents1Click();
  void ActionRectTimerTimer() {}
  // Shows the prompt of a picture being composed at once, then empties the
  // panel so that the next ordinary repaint removes it.
  void ShowCalculatingStatus();
  // Commands that work on a movie follow whether one is open.
  void EnableDocumentItems(bool on);
  void SearchforText1Click();
  [[nodiscard]] bool FindNextText(const std::string& text);
  // The recorder link: message 1030 with "-o", 1031 with "-r".
  void RecorderLink(uint32_t message, const char* switchArg);
  void SetRecordingOptions1Click() { RecorderLink(1030, "-o"); }
  void RecordMovie1Click() { RecorderLink(1031, "-r"); }
  void EnableJournix1Click();
  void ReportProblem1Click();
  void AnalyseMovie1Click();
  // ---- end of the events block
  // ---- frames, markers, text boxes and editing on the picture
  // (mainform_edit.cpp, mainform_picture.cpp)
  bool fPauseImageDrag = false;
  bool fClipRectDrag = false;
  bool fTextBoxDrag = false;
  int nClipZone = 0;
  int nTextBoxZone = 0;
  int nHitAction = 0;
  int DragOffsetX = 0, DragOffsetY = 0;
  int DragRestX = 0, DragRestY = 0;
  // The Event List's current row for "Split Frame..." (1 = the frame's
  // first action); unset or -1 while the list is hidden or empty.
  std::function<int()> EventListRow;

  void InsertFrame1Click();
  void CombineFrames1Click();
  void SplitFrame1Click();
  void DeleteFrames1Click();
  void Insert2Click();
  void Edit2Click();
  void Delete2Click();
  void Add1Click();
  void Marker1Click();
  void MarkersClick(int k);     // 0..9
  void DelMarkersClick(int k);  // 0..9
  void MakeClippingPerm1Click();
  void FillMarkersMenu();
  void GotoPrevMarker();
  void GotoNextMarker();
  void GotoPrevClick();
  void GotoNextClick();

  void InsertText1Click() { AddTextBox(false); }
  void InsertPauseText1Click() { AddTextBox(true); }
  void EditText1Click();
  void RemoveText1Click();
  void Text2Click();
  void RemoveText2Click();
  void AddTextBox(bool pauseBox);

  // Mouse events of the picture: x, y in the panel's pixels; `buttons` and
  // `modifiers` as the event held them; `doubleClick` marks the second
  // press of a double click.
  void ShowPathMouseDown(Qt::MouseButton button, bool doubleClick, int x, int y);
  void ShowPathMouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers, int x, int y);
  void ShowPathMouseUp();
  [[nodiscard]] bool ClippingMouseDown(int x, int y);
  [[nodiscard]] bool ClippingMouseMove(int x, int y);
  bool TextBoxMouseDown(bool doubleClick, int x, int y);  // result optional: a "handled" flag, the last handler's
  bool TextBoxMouseMove(bool held, int x, int y);  // result optional: a "handled" flag, the last handler's
  void PausePosition1Click();
  void PauseGraphics1Click();
  void DefaultPauseGraphics1Click();
  void SetClippingRect1Click();
  void PlayClipped1Click();
  // Any key while the pause graphics or the clipping outline are placed
  // ends the placement; true when the key was taken.
  [[nodiscard]] bool PlacementKey();
  // The picture's scale: screen pixels per movie pixel.
  float PictureScale() const { return Scale; }
  // ---- end of the picture editing block
  // ---- sound tracks and sound dialogs (mainform_sound.cpp)
  void BindSoundCommands();
  void SoundTracks1Click();
  void Rerecordmainsoundtrack1Click();
  void Recordnewsoundtrack1Click() { PlayerCommand(7); }
  void SoundRecordOptions1Click();
  void InsertSound1Click();
  void EditSound1Click();
  void DeleteSound1Click();
  void Sound2Click();
  void DeleteSound2Click();
  // Player commands 6 and 7: play from the current frame while recording
  // the main track again (6) or a new track (7).
  void PlayRecording(bool mainTrack);
  // The window as a play from the current frame starts: selection and menu
  // off, the key panel reset.
  void BeginPlaying();
  TSoundForm* SoundForm();
  TSoundTracks* SoundTracks();
  TSoundRecorderOptions* SoundRecorderOptions();
  // ---- end of the sound block

  // ---- lookup for commands and tests
  QAction* Item(const char* name) const;
  QString StatusText(int panel) const;
  PlayerDocument* Document() const { return Player.get(); }
  // Whether an item has a command behind it (items without stay disabled).
  static bool HasHandler(const QAction* a);
  // Enables an item only when it has a command.
  static void SetItemEnabled(QAction* a, bool on);

 protected:
  void showEvent(QShowEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void moveEvent(QMoveEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void changeEvent(QEvent* e) override;
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  void BuildMenus();
  void BuildFileMenu();
  void BuildEditMenu();
  void BuildViewMenu();
  void BuildMovieMenu();
  void BuildClippingMenu();
  void BuildMarkerMenu();
  void BuildToolsMenu();
  void BuildRecorderMenu();
  void BuildHelpMenu();
  void BuildPopupMenus();
  void CheckItem(const char* name, bool checked);
  void HideItems(std::initializer_list<const char*> names);
  void BuildToolbars();
  // A toolbar dragged off the bar gets its caption and a close box; closing
  // it unchecks its View > Toolbars item.
  void MakeFloatable(QToolBar* bar);
  void BuildStrips();
  void FormShow();
  void CreateDDraw();
  void FormResize();
  void PlaceScrollBars(int w, int h);
  void PlacePanel(int left, int top, int w, int h);
  void DrawFrameCell(QPainter& p, int cell, bool clear, int middle, int height, int frame);
  void SizeStrips();
  QAction* AddItem(QMenu* menu, const char* name, const char* caption, std::function<void()> handler,
                   const char* shortcut = nullptr);
  QMenu* AddMenu(QMenu* parent, const char* name, const char* caption);
  void CloseMovie();
  // The window with its frame on the screen it is on: a place that fits is
  // kept; otherwise the window gets smaller and moves just enough.
  void KeepFrameOnScreen();
  void FrameMayHaveChanged();
  QMargins knownFrame_;
  bool closed_ = false;  // the close went through
  int opening_ = 0;      // Open1Click is under way
  MoviePhase menuPhase_ = MoviePhase::kNone;  // what the menus were last set for

  // What the document asks of the window.
  void SetWaitCursor(bool on) override;
  void SetFileName(const std::string& name) override;
  void SequenceLoaded(int32_t frames, int32_t fps, int32_t msPerFrame, int32_t prepMethod) override;
  void SetCached(bool cached) override;
  int CacheSetting() const override { return nCacheAfterLost; }

  // Playing, menu state, file commands (see the block above).
  void BindPlayAndFileCommands();
  void BindEventCommands();  // mainform_events.cpp
  // Frames, markers, text boxes and the picture (see the block above).
  void BindEditCommands();
  void SetPictureCursor(Qt::CursorShape shape);
  void BindPictureMouse();  // the picture's mouse events to the handlers
  // Shared pointers: the window's own files need not know these types.
  std::shared_ptr<TEditDialogs> editDialogs_;
  std::shared_ptr<TInsertFramesForm> insertFramesForm_;
  std::shared_ptr<TMergeFramesForm> mergeFramesForm_;
  void SetKeyPanel(const std::string& text);
  void PaintKeyPanel();
  void FollowKeyText();
  void OnPlayStopped(int32_t frame) override;
  // View commands (see the view block above).
  void BindViewCommands();
  void QueueAutoScroll();
  bool autoScrollQueued_ = false;
  TScaleForm* scaleForm_ = nullptr;
  TGotoForm* gotoForm_ = nullptr;
  TRecreateForm* recreateForm_ = nullptr;
  TOptionsForm* optionsForm_ = nullptr;
  std::string keyPanelText_;
  KeyTextBlink keyBlink_;
  bool playBtnPauses_ = false;
  bool stopCursor_ = false;
  std::string openDialogDir_;  // chosen at the first open

  std::unique_ptr<PlayerDocument> Player;
  int waitCursors_ = 0;
  bool shown_ = false;
  int lastTimelinePos_ = -10;
  int lastBarPos_ = -10;
  int lastBarFrame_ = -10;
  std::array<QImage, 5> frameBarIcons_;

  // The sound dialogs, made at the first use and kept (shared_ptr: their
  // classes stay incomplete here).
  std::shared_ptr<TSoundDialogs> soundDialogs_;
  std::shared_ptr<TSoundTracks> soundTracks_;
  std::shared_ptr<TSoundRecorderOptions> soundOptions_;

  // Main thread only, after the probe's answer arrived.
  bool soundProbeDone_ = false;
  // Asks the sound server whether it can capture; stopped and joined first
  // thing when the window goes, so closing never waits on the server.
  std::jthread soundProbe_;
};

}  // namespace qx::editor
