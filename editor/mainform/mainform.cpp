/*
 * Builds and drives the player's main window: a central column holding the two strips and a scroll
 * box with the play panel, a status bar of four panels, and menus, context menus and toolbars made
 * of named QActions. Every later step finds those actions again by object name through Item.
 * Actions made without a command carry the handler property false and stay disabled. The player
 * document paints through PaintPlayPanel, which composes only the exposed part and reports the
 * frame it drew back to the strips and the Event List. Resizes recompute the status widths, a fit
 * scale and the panel's place, frame changes keep the window on a screen, and closing waits for a
 * play or an open to end and asks to save first.
 */
#include "editor/mainform/mainform.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QIconEngine>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <map>
#include <cstdlib>
#include <cstring>

#include "diagnostics/log.h"
#include "windows/splashform.h"
#include "editor/mainform/eventsform.h"
#include "editor/mainform/framepicture.h"
#include "editor/mainform/playerdocument.h"
#include "editor/mainform/timeline.h"
#include "diagnostics/update/wizard/updatecheck.h"
#include "windows/versioninfo.h"
#include "windows/progressform.h"
#include "windows/aboutform.h"
#include "windows/zohtmlhelp.h"
#include "engine/frames/zoframemanager.h"
#include "platform/common/commandline.h"
#include "platform/common/startup_trace.h"
#include "platform/common/text.h"
#include "platform/ui/ui.h"

namespace qx::editor {

namespace {
// Set on every action that has a command, including the floating toolbars' close boxes. HasHandler
// reads it, and SetItemEnabled never enables an action without it unless that action opens a
// submenu.
const char* const kHandlerProperty = "qxHasHandler";
}  // namespace

// ------------------------------------------------------------ play panel

TPlayPanel::TPlayPanel(TMainForm* form, QWidget* parent) : QWidget(parent), form_(form) {
  setObjectName("PlayPanel");
  // The panel paints every exposed pixel, with the picture or the window colour, so Qt skips
  // clearing the background before paintEvent.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TPlayPanel::Invalidate() {
  // The player thread asks too: widgets are touched on the main thread only.
  QMetaObject::invokeMethod(this, [this] { update(); }, Qt::QueuedConnection);
}

// The synchronous counterpart of Invalidate: the panel is repainted before this returns, and only
// while it is shown, so it belongs to the main thread alone.
void TPlayPanel::Update() {
  if (isVisible()) repaint();
}

void TPlayPanel::paintEvent(QPaintEvent* e) {
  QPainter p(this);
  // Without a player, or when DrawSurface fails, the exposed rectangle gets the window colour,
  // since an opaque-paint widget is not cleared for it.
  if (!form_->PaintPlayPanel(p, e->rect())) p.fillRect(e->rect(), palette().window());
}

// mouse gets each mouse event with a kind code; the callbacks made in BuildStrips treat 0 and 3 as
// a press, 1 as a move and any other as a release. Tracking is on so moves arrive with no button
// held.
TStripImage::TStripImage(QWidget* parent, std::function<void(QMouseEvent*, int)> mouse)
    : QWidget(parent), mouse_(std::move(mouse)) {
  setMouseTracking(true);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TStripImage::paintEvent(QPaintEvent* e) {
  QPainter p(this);
  // Picture stays null until SizeStrips makes it; after that only the exposed rectangle is copied,
  // to the same place, so Picture is kept in the widget's own coordinates.
  if (Picture.isNull()) p.fillRect(e->rect(), Qt::white);
  else p.drawImage(e->rect().topLeft(), Picture, e->rect());
}

namespace {
// A guarded pointer: it reads null once the form is destroyed, so AppMessageBox then falls back to
// no owner.
QPointer<TMainForm> g_mainForm;

// Stands for one of the style's standard icons, asked of the application style only at the first
// query and then kept; every paint, pixmap and size query is forwarded to that icon.
class StyleIconEngine final : public QIconEngine {
 public:
  explicit StyleIconEngine(QStyle::StandardPixmap which) : which_(which) {}
  void paint(QPainter* p, const QRect& r, QIcon::Mode mode, QIcon::State state) override {
    Icon().paint(p, r, Qt::AlignCenter, mode, state);
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return Icon().pixmap(size, mode, state);
  }
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
    return Icon().pixmap(size, scale, mode, state);
  }
  QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return Icon().actualSize(size, mode, state);
  }
  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
    return Icon().availableSizes(mode, state);
  }
  // Asked when a button is laid out: a standard icon is there.
  bool isNull() override { return false; }
  QString key() const override { return QStringLiteral("qxstyleicon"); }
  // A clone starts unfetched and asks the style again at its own first use.
  QIconEngine* clone() const override { return new StyleIconEngine(which_); }

 private:
  // made_ rather than icon_.isNull() marks the fetch, so a style that has no such icon is asked
  // only once.
  const QIcon& Icon() {
    if (!made_) {
      made_ = true;
      icon_ = QApplication::style()->standardIcon(which_);
    }
    return icon_;
  }
  QStyle::StandardPixmap which_;
  bool made_ = false;
  QIcon icon_;
};
}  // namespace

// One shared QIcon per standard pixmap, keyed by its enum value: SetClippingBtn and NormaliseBtn
// both use SP_TitleBarNormalButton and so receive copies of the same icon.
QIcon StyleIcon(QStyle::StandardPixmap which) {
  // Never destroyed: a picture freed after the application has gone is not safe.
  static auto* icons = new std::map<int, QIcon>;
  auto it = icons->find(which);
  if (it == icons->end()) it = icons->emplace(which, QIcon(new StyleIconEngine(which))).first;
  return it->second;
}

ui::Answer AppMessageBox(const std::string& text, const std::string& caption, ui::Icon icon, ui::Buttons buttons,
                         QWidget* owner) {
  ui::MessageBoxRequest r;
  r.text = text;
  r.caption = caption;
  r.icon = icon;
  r.buttons = buttons;
  // With no owner given, the main form owns the box while it exists, else the box has none.
  r.owner = owner ? owner : static_cast<QWidget*>(g_mainForm.data());
  return ui::MessageBox(r);
}

// ------------------------------------------------------------ construction

TMainForm::TMainForm(std::vector<std::string> args) : TProgressFormHost(nullptr), Args(std::move(args)) {
  LogInfo("Quellix Player, version %s", QX_FILE_VERSION);
  setObjectName("MainForm");
  setWindowTitle("Quellix Player");
  resize(821, 601);
  QFont f = font();
  setFont(f);

  EditorPanel = new QWidget(this);
  EditorPanel->setObjectName("EditorPanel");
  setCentralWidget(EditorPanel);
  // Top to bottom: the frame strip, the timeline with its scroll bar, then the scroll box, which
  // alone takes spare height through its stretch of 1.
  auto* col = new QVBoxLayout(EditorPanel);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  BuildStrips();
  col->addWidget(TimeShowPanel);
  col->addWidget(TimeLinePanel);

  ScrollBox = new QScrollArea(EditorPanel);
  ScrollBox->setObjectName("ScrollBox");
  ScrollBox->setFrameShape(QFrame::NoFrame);
  // The canvas keeps the size PlacePanel gives it, so scroll bars appear only when the picture is
  // larger than the viewport.
  ScrollBox->setWidgetResizable(false);
  ScrollCanvas = new QWidget;
  ScrollCanvas->setObjectName("ScrollCanvas");
  PlayPanel = new TPlayPanel(this, ScrollCanvas);
  ScrollBox->setWidget(ScrollCanvas);
  col->addWidget(ScrollBox, 1);

  // Panel 0 takes the prompts, 1 the marker text, 2 the key text and 3 the movie length;
  // FormResize sets their widths in that order.
  for (int i = 0; i < 4; ++i) {
    StatusPanels[i] = new QLabel(this);
    StatusPanels[i]->setObjectName(QString("StatusPanel%1").arg(i));
    StatusPanels[i]->setFrameShape(QFrame::StyledPanel);
    statusBar()->addWidget(StatusPanels[i], i == 3 ? 0 : 0);
  }
  statusBar()->setObjectName("StatusBar");
  statusBar()->setSizeGripEnabled(false);

  // Neither timer is started here; each only calls its handler on timeout.
  ScrollTimer = new QTimer(this);
  ScrollTimer->setInterval(50);
  connect(ScrollTimer, &QTimer::timeout, this, [this] { ScrollTimerTimer(); });
  ActionRectTimer = new QTimer(this);
  ActionRectTimer->setObjectName("ActionRectTimer");
  ActionRectTimer->setInterval(500);
  connect(ActionRectTimer, &QTimer::timeout, this, [this] { ActionRectTimerTimer(); });

  BuildMenus();
  BuildToolbars();
  BindPlayAndFileCommands();
  BindViewCommands();
  BindEventCommands();
  BindSoundCommands();

  // Reset reads Mode for fNoCacheOffer, and the player document is made only once the play panel
  // and the progress form exist, since it is given the panel.
  Reset();
  ProgressForm = new windows::TProgressForm(this);
  SetProgressForm(ProgressForm);
  Player = std::make_unique<PlayerDocument>(this, PlayPanel);
  // With the player in place, SetFramesPerSec passes the rate on and reads the frame count back; a
  // loaded movie's first frame is then shown.
  SetFramesPerSec(nFramesPerSec);
  Player->SetScale(Scale);
  BindEditCommands();
  // An application-wide filter: eventFilter sees every widget's key presses and modal shows and
  // hides until the destructor removes it.
  qApp->installEventFilter(this);
  g_mainForm = this;
}

TMainForm::~TMainForm() {
  // The sound probe thread is asked to stop and then joined, so it never outlives the form.
  if (soundProbe_.joinable()) {
    soundProbe_.request_stop();
    soundProbe_.join();
  }
  // An update the user chose to install starts once the window is gone.
  if (UpdateCheck) UpdateCheck->FormDestroy();
  qApp->removeEventFilter(this);
  Player.reset();  // ends the player thread before the panel goes
}

// Back to the empty state: no frames and no current frame (-1). The selection's first frame is set
// above its last, so every frame lies outside it and ShowFrame collapses it onto the next frame
// shown. Only player mode suppresses the cache offer.
void TMainForm::Reset() {
  nTotalFrames = 0;
  nCurrentFrame = -1;
  nSelFirst = 2147483647;
  nSelLast = -2147483647;
  fSelectionHold = fFrameBarDrag = fRulerSelect = false;
  nMenuFrame = -1;
  fPlay = fPaused = fWaitForUser = false;
  nMovieWidth = nMovieHeight = 0;
  fCacheBuilt = false;
  fNoCacheOffer = Mode == kPlayerMode;
  num_frames = 0;
  CaptionText.clear();
  fModalOpen = false;
  fPauseImageDrag = fClipRectDrag = fTextBoxDrag = false;
  nClipZone = nTextBoxZone = nHitAction = 0;
}

bool TMainForm::HasHandler(const QAction* a) { return a && a->property(kHandlerProperty).toBool(); }

void TMainForm::SetItemEnabled(QAction* a, bool on) {
  // Enabled only when asked for and backed by a command or a submenu:
  // SetItemEnabled(Item("Save1"), true) leaves Save1, made with no handler, disabled.
  if (a) a->setEnabled(on && (HasHandler(a) || a->menu()));
}

// The object name is the lookup key, and an unknown name gives null. CheckItem, HideItems and the
// other callers here use the result at once, so every name they pass must already have been
// created.
QAction* TMainForm::Item(const char* name) const { return findChild<QAction*>(QString::fromLatin1(name)); }

QString TMainForm::StatusText(int panel) const { return StatusPanels.at(panel)->text(); }

// Creates a named action owned by the form. The handler is copied into the triggered connection,
// and the shortcut is parsed as portable key text such as "Ctrl+O". With no menu, the action is
// left for a toolbar to add.
QAction* TMainForm::AddItem(QMenu* menu, const char* name, const char* caption, std::function<void()> handler,
                            const char* shortcut) {
  auto* a = new QAction(QString::fromLatin1(caption), this);
  a->setObjectName(QString::fromLatin1(name));
  if (shortcut) a->setShortcut(QKeySequence(QString::fromLatin1(shortcut)));
  a->setProperty(kHandlerProperty, bool(handler));
  if (handler) connect(a, &QAction::triggered, this, [handler] { handler(); });
  else a->setEnabled(false);  // no command yet: never a silent no-op
  if (menu) menu->addAction(a);
  return a;
}

// The menu gets the name plus "Menu" and its menu action gets the bare name, so Item("File1")
// finds the action that shows, hides or disables the whole File menu.
QMenu* TMainForm::AddMenu(QMenu* parent, const char* name, const char* caption) {
  QMenu* m = parent ? parent->addMenu(QString::fromLatin1(caption)) : menuBar()->addMenu(QString::fromLatin1(caption));
  m->setObjectName(QString::fromLatin1(name) + "Menu");
  m->menuAction()->setObjectName(QString::fromLatin1(name));
  return m;
}

// A checkable action flips its check before triggered is emitted, so handlers such as Timeline1's
// read the new state.
void TMainForm::CheckItem(const char* name, bool checked) {
  QAction* a = Item(name);
  a->setCheckable(true);
  a->setChecked(checked);
}

void TMainForm::HideItems(std::initializer_list<const char*> names) {
  for (const char* n : names) Item(n)->setVisible(false);
}

void TMainForm::BuildMenus() {
  BuildFileMenu();
  BuildEditMenu();
  BuildViewMenu();
  BuildMovieMenu();
  BuildClippingMenu();
  BuildMarkerMenu();
  BuildToolsMenu();
  BuildRecorderMenu();
  BuildHelpMenu();
  BuildPopupMenus();
}

void TMainForm::BuildFileMenu() {
  QMenu* file = AddMenu(nullptr, "File1", "&File");
  AddItem(file, "Open1", "Open...", [this] { Open1Click(); }, "Ctrl+O");
  AddItem(file, "Save1", "Save", nullptr, "Ctrl+S");
  AddItem(file, "SaveAs1", "Save As...", nullptr);
  AddItem(file, "Compact1", "Compact and Save", nullptr);
  AddItem(file, "Close1", "Close", nullptr);
  file->addSeparator();
  AddItem(file, "Properties1", "Properties...", nullptr);
  AddItem(file, "SetFrameRate1", "Set Frame Rate...", nullptr);
  AddItem(file, "EditMode1", "Edit Mode", [this] { EditMode1Click(); });
  file->addSeparator();
  AddItem(file, "ExportasAVI1", "Export to AVI...", [this] { ExportasAVI1Click(); });
  AddItem(file, "ExportasFlashswf1", "Export to Flash...", [this] { ExportasFlashswf1Click(); });
  file->addSeparator();
  AddItem(file, "Exit1", "E&xit", [this] { close(); });
  // Five hidden items, mru1 to mru5, with captions "1" to "5" and no command.
  for (int i = 1; i <= 5; ++i) {
    std::string n = "mru" + std::to_string(i);
    AddItem(file, n.c_str(), std::to_string(i).c_str(), nullptr)->setVisible(false);
  }
  // Edit mode starts checked; SetMode sets it again from the start mode when the form is first
  // shown.
  CheckItem("EditMode1", true);
  HideItems({"Compact1"});
}

void TMainForm::BuildEditMenu() {
  QMenu* edit = AddMenu(nullptr, "Edit1", "&Edit");
  for (auto [n, c] : {std::pair{"InsertFrame1", "Insert Frame(s)..."}, {"CombineFrames1", "Merge Frames..."},
                      {"SplitFrame1", "Split Frame..."}, {"DeleteFrames1", "Delete Frame(s)..."}})
    AddItem(edit, n, c, nullptr);
  edit->addSeparator();
  for (auto [n, c] : {std::pair{"InsertText1", "Add Text..."}, {"EditText1", "Edit Text..."},
                      {"RemoveText1", "Delete Text"}})
    AddItem(edit, n, c, nullptr);
  edit->addSeparator();
  for (auto [n, c] : {std::pair{"InsertSound1", "Add Sound..."}, {"EditSound1", "Edit Sound..."},
                      {"DeleteSound1", "Delete Sound..."}, {"Rerecordmainsoundtrack1", "Re-record main sound track"},
                      {"Recordnewsoundtrack1", "Record new sound track"}, {"SoundTracks1", "Sound Tracks..."}})
    AddItem(edit, n, c, nullptr);
  edit->addSeparator();
  for (auto [n, c] : {std::pair{"AddPauseBox1", "Add Pause Box..."}, {"PauseGraphics1", "Set Pause Graphics..."},
                      {"DefaultPauseGraphics1", "Set Default Pause Graphics"},
                      {"PausePosition1", "Set Pause Graphics Position..."}, {"SmoothMouse1", "Smooth Mouse Movement"}})
    AddItem(edit, n, c, nullptr);
  HideItems({"AddPauseBox1", "SmoothMouse1"});
}

void TMainForm::BuildViewMenu() {
  QMenu* view = AddMenu(nullptr, "View1", "&View");
  // Timeline1 shows or hides the frame strip panel and, with a movie loaded, forces a
  // DrawFrameBar; Framebar1 switches the timeline panel.
  AddItem(view, "Timeline1", "Timeline", [this] {
    TimeShowPanel->setVisible(Item("Timeline1")->isChecked());
    if (nTotalFrames > 0) DrawFrameBar(true);
  }, "Ctrl+T");
  AddItem(view, "Framebar1", "Framebar", [this] { TimeLinePanel->setVisible(Item("Framebar1")->isChecked()); },
          "Ctrl+F");
  AddItem(view, "Status1", "Status Bar", [this] { statusBar()->setVisible(Item("Status1")->isChecked()); },
          "Ctrl+B");
  for (const char* n : {"Timeline1", "Framebar1", "Status1"}) CheckItem(n, true);
  QMenu* toolbars = AddMenu(view, "Toolbars1", "Toolbars");
  for (auto [n, c] : {std::pair{"PlayToolbarVis", "Player"}, {"EditToolbarVis", "Edit"},
                      {"FileToolbarVis", "File"}, {"ClippingToolbarVis", "Clipping"}}) {
    // All four share SetToolbarVisibility, which rereads every check at once.
    AddItem(toolbars, n, c, [this] { SetToolbarVisibility(); });
    CheckItem(n, true);
  }
  QMenu* units = AddMenu(view, "TimelineUnits1", "Timeline Units");
  AddItem(units, "Seconds1", "Seconds", [this] { Seconds1Click(); });
  AddItem(units, "Frames1", "Frames", [this] { Frames1Click(); });
  CheckItem("Seconds1", false);
  CheckItem("Frames1", true);
  QMenu* size = AddMenu(view, "MovieSize1", "Movie Size");
  for (auto [n, c] : {std::pair{"S25", "25 %"}, {"S50", "50 %"}, {"S75", "75 %"}, {"S100", "100 %"},
                      {"SOther1", "Other..."}, {"SFit", "Fit Movie to Window"}, {"SMFit", "Fit Window to Movie"}})
    AddItem(size, n, c, nullptr);
  CheckItem("S100", true);
  AddItem(view, "FullScreen1", "Full Screen", nullptr, "Ctrl+Return");
  AddItem(view, "ShowPath1", "Show Mouse Path", nullptr, "Ctrl+M");
  QMenu* autoscroll = AddMenu(view, "Autoscroll1", "Autoscroll");
  for (auto [n, c] : {std::pair{"AutoScrollNone1", "None"}, {"AutoScrollCenter1", "Mouse In Center"},
                      {"AutoScroll141", "Mouse In 1/4"}, {"AutoScroll131", "Mouse In 1/3"},
                      {"AutoScroll121", "Mouse Near Center"}, {"AutoScrollEdge1", "Scroll On Edges"},
                      {"AutoScrollSmooth1", "Smooth Autoscroll"}})
    AddItem(autoscroll, n, c, nullptr);
  HideItems({"ShowPath1", "AutoScroll141", "AutoScroll131", "AutoScrollEdge1", "AutoScrollSmooth1"});
}

void TMainForm::BuildMovieMenu() {
  QMenu* movie = AddMenu(nullptr, "Movie1", "&Movie");
  AddItem(movie, "Play1", "Play", nullptr, "Ctrl+P");
  AddItem(movie, "Stop1", "Stop", nullptr);  // Esc: the key handling stops a play
  AddItem(movie, "Resume1", "Pause", nullptr);
  movie->addSeparator();
  for (auto [n, c] : {std::pair{"Next1", "Forward"}, {"Prev1", "Back"}, {"Home1", "First Frame"},
                      {"End1", "Last Frame"}, {"PrevMarker1", "Prev Marker"}, {"NextMarker1", "Next Marker"},
                      {"PrevMouse1", "Prev Mouse Click"}, {"NextMouse1", "Next Mouse Click"}, {"AutoRestart1", "Loop"}})
    AddItem(movie, n, c, nullptr);
  QMenu* pauseOn = AddMenu(movie, "Pause1", "Pause on");
  for (auto [n, c] : {std::pair{"PauseOnClicks1", "Mouse Clicks"}, {"PauseOnMarkers1", "Markers"},
                      {"PauseOnTexts1", "Text Boxes"}, {"IgnorePauses1", "Ignore Pauses in Movie"}})
    AddItem(pauseOn, n, c, nullptr);
  movie->addSeparator();
  AddItem(movie, "GotoFrame1", "Goto Frame...", nullptr, "Ctrl+G");
  AddItem(movie, "SearchforText1", "Search for Text...", nullptr);
}

void TMainForm::BuildClippingMenu() {
  QMenu* clipping = AddMenu(nullptr, "Clipping1", "&Clipping");
  AddItem(clipping, "SetClippingRectangle1", "Set Clipping Rectangle", nullptr);
  AddItem(clipping, "PlayClippedItem", "Play In Clipping Rectangle", nullptr);
  AddItem(clipping, "MakeClippingPermanent1", "Make Clipping Permanent...", nullptr);
}

void TMainForm::BuildMarkerMenu() {
  // Ten hidden slots "<prefix>01".."<prefix>10", shown as markers are added.
  auto markerSlots = [&](QMenu* menu, const char* prefix) {
    for (int i = 1; i <= 10; ++i) {
      char n[32], c[32];  // room for any int
      // Two digits with a leading zero: prefix "Marker" and 3 give "Marker03", and 10 gives
      // "Marker10". The Delete submenu's slots are DelMarker01 to DelMarker10.
      std::snprintf(n, sizeof n, "%s%02d", prefix, i);
      std::snprintf(c, sizeof c, "Marker %d", i);
      AddItem(menu, n, c, nullptr)->setVisible(false);
    }
  };
  QMenu* marker = AddMenu(nullptr, "Marker1", "M&arker");
  markerSlots(marker, "Marker");
  AddItem(marker, "Add1", "Add...", nullptr);
  markerSlots(AddMenu(marker, "Delete1", "Delete"), "DelMarker");
}

void TMainForm::BuildToolsMenu() {
  QMenu* tools = AddMenu(nullptr, "Tools1", "&Tools");
  AddItem(tools, "Options1", "Image Cache Options...", nullptr);
  AddItem(tools, "SoundRecordOptions1", "Sound Recorder Options...", nullptr);
  QMenu* other = AddMenu(tools, "Other1", "Other");
  AddItem(other, "EventsList1", "Event List", nullptr, "Ctrl+1");
  AddItem(other, "FrameImage1", "Frame Image", nullptr, "Ctrl+2");
  AddItem(other, "AnalyseMovie1", "Analyse Movie...", nullptr, "Ctrl+3");
  AddItem(other, "EventImage1", "Event Image ", nullptr, "Ctrl+4");
  AddItem(other, "MarkEvents1", "Highlight Selected Events", nullptr, "Ctrl+E");
  AddItem(tools, "AddAction1", "Add Flash Action...", nullptr);
  HideItems({"Options1", "FrameImage1", "EventImage1", "AddAction1"});
}

void TMainForm::BuildRecorderMenu() {
  QMenu* recorder = AddMenu(nullptr, "Recorder1", "&Recorder");
  AddItem(recorder, "SetRecordingOptions1", "Set Recording Options...", nullptr);
  AddItem(recorder, "RecordMovie1", "Record Movie", nullptr);
}

// Help, the update check with its settings, problem reporting, About.
void TMainForm::BuildHelpMenu() {
  QMenu* help = AddMenu(nullptr, "Help1", "&Help");
  AddItem(help, "UsingEditor1", "Quellix Player Help", [] {
    if (windows::ZoHtmlHelp* h = windows::AppHelp()) h->ShowTopic("Intro_to_quellix");
  });
  {
    update::UpdateCheckSettings s;
    s.app = {"Quellix Recorder", "Quellix Recorder Running", "Quellix Recorder.exe"};
    // The version comes from version info entry 3; the check polls every 500 ms and only while the
    // window is visible.
    s.version = update::UpdateVersionOf(windows::TZoVersionInfo::GeTZoVersionInfo(3));
    s.intervalMs = 500;
    s.onlyWhileVisible = true;
    // Never over an open or an export under way: the check waits for its end.
    s.busy = [this] { return (ProgressForm && ProgressForm->isVisible()) || fModalOpen; };
    // TUpdateCheck gets the addresses of fCheckOnStartup and LastCheckedDate and works on those
    // settings in place.
    UpdateCheck = new update::TUpdateCheck(this, &fCheckOnStartup, &LastCheckedDate, s);
  }
  AddItem(help, "mniCheckForUpdate", "Check for Update...", [this] { UpdateCheck->CheckForUpdate(); });
  QMenu* problems = AddMenu(help, "ProblemReporting1", "Problem Reporting");
  AddItem(problems, "EnableJournix1", "Enable Logging", nullptr);
  AddItem(problems, "ReportProblem1", "Send Problem Report...", nullptr);
  AddItem(help, "About1", "About... ", [] { windows::ShowAboutBox(); });
  // The Help menu's own action starts disabled, which disables the whole menu and its items with
  // it.
  Item("Help1")->setEnabled(false);
}

// The timeline's and the movie picture's context menus.
void TMainForm::BuildPopupMenus() {
  TimeLineMenu = new QMenu(this);
  TimeLineMenu->setObjectName("TimeLineMenu");
  for (auto [n, c] : {std::pair{"Insert2", "Add Marker..."}, {"Edit2", "Edit Marker..."},
                      {"Delete2", "Delete Marker..."}, {"Text2", "Add Text..."}, {"RemoveText2", "Delete Text..."},
                      {"Sound2", "Add Sound..."}, {"DeleteSound2", "Delete Sound..."},
                      {"InsertFrame2", "Insert Frame(s)..."}, {"CombineFrames2", "Merge Frames..."},
                      {"SplitFrame2", "Split Frame..."}, {"DeleteFrame2", "Delete Frame(s)..."}})
    AddItem(TimeLineMenu, n, c, nullptr);

  MainPopupMenu = new QMenu(this);
  MainPopupMenu->setObjectName("MainPopupMenu");
  for (auto [n, c] : {std::pair{"ZoomIn11", "Zoom In"}, {"ZoomOut11", "Zoom Out"}, {"S10011", "100 %"},
                      {"SFit11", "Fit Movie to Window"}, {"FullScreen11", "Full Screen"}, {"Play11", "Play"},
                      {"Stop11", "Stop"}, {"Loop11", "Loop"}, {"Rewind11", "Rewind"}, {"Forward11", "Forward"},
                      {"Back11", "Back"}, {"About11", "About"}})
    AddItem(MainPopupMenu, n, c, std::strcmp(n, "About11") == 0 ? std::function<void()>([] { windows::ShowAboutBox(); }) : nullptr);
  CheckItem("S10011", true);
}

void TMainForm::BuildToolbars() {
  auto bar = [this](const char* name, const char* title) {
    // Toolbars are added in this order and named for lookup; each shows 16-pixel icons.
    QToolBar* t = addToolBar(QString::fromLatin1(title));
    t->setObjectName(QString::fromLatin1(name));
    t->setIconSize(QSize(16, 16));
    return t;
  };
  FileControlsPanel = bar("FileControlsPanel", "File Controls");
  PlayControlsPanel = bar("PlayControlsPanel", "Player Controls");
  EditControlsPanel = bar("EditControlsPanel", "Edit Controls");
  ClippingControlsPanel = bar("ClippingControlsPanel", "Clipping");
  NormaliseControlPanel = bar("NormaliseControlPanel", "Normal Screen");
  struct B {
    QToolBar* bar;
    const char* name;
    const char* hint;
    QStyle::StandardPixmap icon;
  };
  const B buttons[] = {
      {FileControlsPanel, "OpenFileBtn", "Open", QStyle::SP_DialogOpenButton},
      {FileControlsPanel, "SaveFileBtn", "Save", QStyle::SP_DialogSaveButton},
      {FileControlsPanel, "SaveCompactBtn", "Compact and Save", QStyle::SP_DriveHDIcon},
      {FileControlsPanel, "AVIExportBtn", "Export to AVI", QStyle::SP_FileDialogDetailedView},
      {FileControlsPanel, "FlashExportBtn", "Export to Flash", QStyle::SP_FileDialogContentsView},
      {PlayControlsPanel, "StartBtn", "First Frame", QStyle::SP_MediaSkipBackward},
      {PlayControlsPanel, "PrevClickBtn", "Prev Mouse Click", QStyle::SP_ArrowLeft},
      {PlayControlsPanel, "PrevFrameBtn", "Back", QStyle::SP_MediaSeekBackward},
      {PlayControlsPanel, "StopBtn", "Stop", QStyle::SP_MediaStop},
      {PlayControlsPanel, "PlayBtn", "Play", QStyle::SP_MediaPlay},
      {PlayControlsPanel, "NextFrameBtn", "Forward", QStyle::SP_MediaSeekForward},
      {PlayControlsPanel, "NextClickBtn", "Next Mouse Click", QStyle::SP_ArrowRight},
      {PlayControlsPanel, "EndBtn", "Last Frame", QStyle::SP_MediaSkipForward},
      {EditControlsPanel, "InsertFrameBtn", "Insert Frame(s)", QStyle::SP_FileDialogNewFolder},
      {EditControlsPanel, "MergeFramesBtn", "Merge Frames", QStyle::SP_ArrowUp},
      {EditControlsPanel, "SplitFrameBtn", "Split Frame", QStyle::SP_ArrowDown},
      {EditControlsPanel, "DeleteFramesBtn", "Delete Frame(s)", QStyle::SP_TrashIcon},
      {EditControlsPanel, "AddTextBtn", "Add", QStyle::SP_FileIcon},
      {EditControlsPanel, "DeleteTextBtn", "Delete Text", QStyle::SP_DialogDiscardButton},
      {EditControlsPanel, "AddSoundBtn", "Add", QStyle::SP_MediaVolume},
      {EditControlsPanel, "DeleteSoundBtn", "Delete Sound", QStyle::SP_MediaVolumeMuted},
      {EditControlsPanel, "SoundTracksBtn", "Sound Tracks", QStyle::SP_FileDialogListView},
      {ClippingControlsPanel, "SetClippingBtn", "Set Clipping Rectangle", QStyle::SP_TitleBarNormalButton},
      {ClippingControlsPanel, "PlayClippedBtn", "Play In Clipping Rectangle", QStyle::SP_TitleBarMaxButton},
      {NormaliseControlPanel, "NormaliseBtn", "Restore normal screen mode", QStyle::SP_TitleBarNormalButton},
  };
  // Only OpenFileBtn, AVIExportBtn and FlashExportBtn get a command, the same ones their menu
  // items run. Every other button is a disabled action showing its icon and tooltip.
  for (const B& b : buttons) {
    std::function<void()> handler;
    if (std::strcmp(b.name, "OpenFileBtn") == 0) handler = [this] { Open1Click(); };
    if (std::strcmp(b.name, "AVIExportBtn") == 0) handler = [this] { ExportasAVI1Click(); };
    if (std::strcmp(b.name, "FlashExportBtn") == 0) handler = [this] { ExportasFlashswf1Click(); };
    QAction* a = AddItem(nullptr, b.name, b.hint, handler);
    a->setIcon(StyleIcon(b.icon));
    a->setToolTip(QString::fromLatin1(b.hint));
    b.bar->addAction(a);
  }
  // The Normal Screen bar cannot float: it stays hidden and has no entry in MakeFloatable's table.
  for (QToolBar* t : {FileControlsPanel, PlayControlsPanel, EditControlsPanel, ClippingControlsPanel})
    MakeFloatable(t);
  Item("SaveCompactBtn")->setVisible(false);
  Item("PlayClippedBtn")->setCheckable(true);
  NormaliseControlPanel->setVisible(false);
}

void TMainForm::BuildStrips() {
  TimeShowPanel = new QWidget(EditorPanel);
  TimeShowPanel->setObjectName("TimeShowPanel");
  // The fixed heights match the strip pictures SizeStrips makes: 24 here, and 39 for the timeline
  // panel, which is its 25-pixel image plus the 14-pixel scroll bar.
  TimeShowPanel->setFixedHeight(24);
  auto* l1 = new QVBoxLayout(TimeShowPanel);
  l1->setContentsMargins(0, 0, 0, 0);
  FramesLineImage = new TStripImage(TimeShowPanel, [this](QMouseEvent* e, int kind) {
    if (kind == 0 || kind == 3) FramesLineMouseDown(e);
    else if (kind == 1) FramesLineMouseMove();
    else FramesLineMouseUp(e);
  });
  FramesLineImage->setObjectName("FramesLineImage");
  l1->addWidget(FramesLineImage);

  TimeLinePanel = new QWidget(EditorPanel);
  TimeLinePanel->setObjectName("TimeLinePanel");
  TimeLinePanel->setFixedHeight(39);
  auto* l2 = new QVBoxLayout(TimeLinePanel);
  l2->setContentsMargins(0, 0, 0, 0);
  l2->setSpacing(0);
  TimeLineImage = new TStripImage(TimeLinePanel, [this](QMouseEvent* e, int kind) {
    if (kind == 0 || kind == 3) TimeLineMouseDown(e);
    else if (kind == 1) TimeLineMouseMove(e);
    else TimeLineMouseUp(e);
  });
  TimeLineImage->setObjectName("TimeLineImage");
  TimeLineImage->setFixedHeight(25);
  TimeScroll = new QScrollBar(Qt::Horizontal, TimeLinePanel);
  TimeScroll->setObjectName("TimeScroll");
  TimeScroll->setFixedHeight(14);
  // The range is 0..0 until a movie is loaded, and a page step of 0 leaves page moves to the
  // actionTriggered handler below.
  TimeScroll->setRange(0, 0);
  TimeScroll->setPageStep(0);
  connect(TimeScroll, &QScrollBar::valueChanged, this, [this] { TimeScrollChange(); });
  // Qt has already moved the slider position by the action here, before the value is set, so
  // setSliderPosition replaces that step. With num_frames 40 at value 100, a page back gives 80
  // and a page forward gives min(maximum, 120). Either then reaches TimeScrollChange through
  // valueChanged.
  connect(TimeScroll, &QScrollBar::actionTriggered, this, [this](int action) {
    if (nTotalFrames <= 0) return;
    // Page steps move half a strip, as the strip's own page.
    if (action == QAbstractSlider::SliderPageStepSub) {
      TimeScroll->setSliderPosition(std::max(0, TimeScroll->value() - num_frames / 2));
    } else if (action == QAbstractSlider::SliderPageStepAdd) {
      TimeScroll->setSliderPosition(std::min(TimeScroll->maximum(), TimeScroll->value() + num_frames / 2));
    }
  });
  l2->addWidget(TimeLineImage);
  l2->addWidget(TimeScroll);
}

// ------------------------------------------------------------ showing

void TMainForm::showEvent(QShowEvent* e) {
  QMainWindow::showEvent(e);
  // FormShow runs on the first show only; later shows, such as after a minimise, skip it.
  if (!shown_) {
    shown_ = true;
    FormShow();
  }
}

// The picture is painted by Qt; nothing to set up that could fail, only the
// display is logged.
void TMainForm::CreateDDraw() {
  // With no screen yet, the resolution is logged as 0x0.
  LogInfo("%s Video capabilities: %s, on driver %s, resolution %dx%d", QX_FUNC,
          qPrintable(QGuiApplication::platformName()), "Qt",
          screen() ? screen()->size().width() : 0, screen() ? screen()->size().height() : 0);
}

void TMainForm::FormShow() {
  // The start mode comes from the command line and is set before the settings load.
  SetMode(StartMode(Args), nullptr);
  SetCaption({}, false);
  LoadSettings();
  InitializeSound();
  EnableMainMenu(false, true, false);
  CenterImage(false);
  CreateDDraw();
  // The command line opens its movie once the window is up.
  QTimer::singleShot(0, this, [this] { ProcessCmdLine(); });
  // The weekly check; test runs switch it off so no wizard opens in them.
  if (!std::getenv("QX_NO_UPDATE_CHECK")) UpdateCheck->CheckUpdateDue();
}

void TMainForm::SetCaption(const std::string& fileText, bool paused) {
  std::string c = "Quellix Player";
  // The title is the fixed name, then " - " and the file text if there is any, then " (paused)";
  // CaptionText keeps the file text alone.
  if (!fileText.empty()) c += " - " + fileText;
  if (paused) c += " (paused)";
  CaptionText = fileText;
  // The window title is also what the desktop's task list shows.
  setWindowTitle(QString::fromStdString(c));
}

void TMainForm::SetMode(int mode, const std::string* file) {
  Mode = mode;
  // A null file clears OpenFileName.
  OpenFileName = file ? *file : std::string();
  Item("EditMode1")->setChecked(mode != kPlayerMode);
  SetMenuAndToolbarVisibility();
}

void TMainForm::SetMenuAndToolbarVisibility() {
  // Menus and the commands common to both modes are shown first, and the edit-only ones then
  // follow the mode. In player mode, Save, Save As, Set Frame Rate, the Edit and Clipping menus
  // and the sound recorder options are hidden, Show Mouse Path is unchecked and the cache offer is
  // off.
  for (const char* n : {"File1", "View1", "Movie1", "Marker1", "Tools1", "Recorder1"}) Item(n)->setVisible(true);
  for (const char* n : {"Open1", "ExportasAVI1", "ExportasFlashswf1", "Rerecordmainsoundtrack1",
                        "Recordnewsoundtrack1", "InsertSound1", "EditSound1", "DeleteSound1", "Sound2",
                        "DeleteSound2", "EditMode1", "SoundTracks1"})
    Item(n)->setVisible(true);
  const bool edit = Mode != kPlayerMode;
  if (!edit) Item("ShowPath1")->setChecked(false);
  fNoCacheOffer = !edit;
  for (const char* n : {"Save1", "SaveAs1", "SetFrameRate1", "Edit1", "Clipping1", "SoundRecordOptions1"})
    Item(n)->setVisible(edit);
  ApplyEnableRules(CurrentEnableState(), kModeGroup);
  SetToolbarVisibility();
  ShowEventsForMode();
}

void TMainForm::SetToolbarVisibility() {
  const bool edit = Mode != kPlayerMode;
  // A toolbar shows only when its View > Toolbars item is both enabled and checked; the edit and
  // clipping bars also need edit mode.
  auto on = [this](const char* n) { return Item(n)->isEnabled() && Item(n)->isChecked(); };
  FileControlsPanel->setVisible(on("FileToolbarVis"));
  PlayControlsPanel->setVisible(on("PlayToolbarVis"));
  EditControlsPanel->setVisible(edit && on("EditToolbarVis"));
  ClippingControlsPanel->setVisible(edit && on("ClippingToolbarVis"));
  // Buttons show as their menu items do.
  for (auto [btn, item] : {std::pair{"SaveFileBtn", "Save1"}, {"OpenFileBtn", "Open1"}, {"AddSoundBtn", "InsertSound1"},
                           {"DeleteSoundBtn", "DeleteSound1"}, {"SoundTracksBtn", "SoundTracks1"}})
    Item(btn)->setVisible(Item(item)->isVisible());
}

void TMainForm::EditMode1Click() {
  // The action has already flipped its check, so it gives the new mode. Settings are saved before
  // SetMode and loaded again after it, and the current frame is shown again so its enabling
  // follows the new mode.
  const int mode = Item("EditMode1")->isChecked() ? kEditMode : kPlayerMode;
  SaveSettings();
  SetMode(mode, nullptr);
  Item("EditMode1")->setChecked(mode != kPlayerMode);
  LoadSettings();
  if (nTotalFrames > 0) ShowFrame(nCurrentFrame, false);
}

void TMainForm::SetFramesPerSec(int rate) {
  // A rate of zero or less is refused before it reaches the division below. nMsPerFrame is rounded
  // down, so 15 frames per second gives 66 ms.
  if (rate <= 0) {
    LogWarning("%s Exit, invalid frame rate %d", QX_FUNC, rate);
    return;
  }
  nFramesPerSec = rate;
  nMsPerFrame = 1000 / rate;
  if (!Player) return;
  Player->SetFramesPerSec(rate);
  // The frame count is read back from the player after it takes the rate; with frames, the length
  // text is updated and the first frame shown.
  nTotalFrames = Player->GetNumFrames();
  if (nTotalFrames > 0) {
    StatusPanels[3]->setText(QString::fromStdString(MovieLengthText()));
    ShowFrame(0, false);
  }
}

std::string TMainForm::MovieLengthText() const { return editor::MovieLengthText(nTotalFrames, nFramesPerSec); }

// ------------------------------------------------------------ layout

void TMainForm::PlaceScrollBars(int w, int h) {
  const int sbw = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  // Both scroll bars use the style's one thickness, and ScrollBarRule decides from the box size
  // and the picture size which are needed.
  ScrollBars b = ScrollBarRule(ScrollBox->width(), ScrollBox->height(), w, h, sbw, sbw);
  if (fFullScreen) b = {};  // full screen scrolls by autoscroll only
  ScrollBox->setHorizontalScrollBarPolicy(b.horizontal ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  ScrollBox->setVerticalScrollBarPolicy(b.vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

void TMainForm::PlacePanel(int left, int top, int w, int h) {
  PlayPanel->setGeometry(left, top, w, h);
  // The canvas covers at least the panel and, when the viewport has room, an equal margin beyond
  // it. A viewport 800 wide with a 600 panel at left 100 gives max(700, min(800, 800)) = 800,
  // while a 1000 panel at left 0 gives 1000 and so scrolls.
  const QSize vp = ScrollBox->maximumViewportSize();
  ScrollCanvas->resize(std::max(left + w, std::min(vp.width(), left + w + left)),
                       std::max(top + h, std::min(vp.height(), top + h + top)));
}

void TMainForm::CenterImage(bool fitWindow) {
  const Size s = PictureSize(nMovieWidth, nMovieHeight, Scale);
  if (fitWindow && !isMaximized()) {
    // The frame too must fit on the screen (its size is known once the
    // window manager has framed the window; KeepFrameOnScreen mends it then).
    const QRect avail = screen() ? screen()->availableGeometry() : QRect(0, 0, 4096, 4096);
    const QMargins m = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    // The window grows or shrinks by the picture's difference from the box plus 4, capped by the
    // screen's available size less the frame. A box 600 wide, a picture of 640 and a window of 821
    // give 865.
    resize(std::min(avail.width() - m.left() - m.right(), width() + s.w - ScrollBox->width() + 4),
           std::min(avail.height() - m.top() - m.bottom(), height() + s.h - ScrollBox->height() + 4));
    KeepFrameOnScreen();
  }
  PlaceScrollBars(s.w, s.h);
  // The scroll offsets are kept across the re-placement, except when maximised, where the picture
  // is centred.
  const int sx = ScrollBox->horizontalScrollBar()->value();
  const int sy = ScrollBox->verticalScrollBar()->value();
  const QSize client = ScrollBox->viewport()->size();
  PlacePanel(std::max(0, (client.width() - s.w) / 2), std::max(0, (client.height() - s.h) / 2), s.w, s.h);
  if (!isMaximized()) {
    ScrollBox->horizontalScrollBar()->setValue(sx);
    ScrollBox->verticalScrollBar()->setValue(sy);
  }
  if (nTotalFrames > 0) SizeStrips();
}

void TMainForm::resizeEvent(QResizeEvent* e) {
  QMainWindow::resizeEvent(e);
  // A resize redoes the status widths and the layout, then checks the frame, which may have
  // changed with it.
  FormResize();
  FrameMayHaveChanged();
}

void TMainForm::moveEvent(QMoveEvent* e) {
  QMainWindow::moveEvent(e);
  FrameMayHaveChanged();
}

void TMainForm::FrameMayHaveChanged() {
  // The window manager frames the window after it is shown; the frame's
  // size shows first in the move that framing makes.
  const QMargins m = windowHandle() ? windowHandle()->frameMargins() : QMargins();
  // Only a change of the frame margins schedules a check, and the check runs on the next loop
  // pass, after the current resize or move has been handled.
  if (m == knownFrame_) return;
  knownFrame_ = m;
  QTimer::singleShot(0, this, [this] { KeepFrameOnScreen(); });
}

void TMainForm::KeepFrameOnScreen() {
  // Hidden, maximised and full-screen windows are left as they are.
  if (!isVisible() || isMaximized() || isFullScreen() || fFullScreen || !windowHandle()) return;
  const QMargins m = windowHandle()->frameMargins();
  const QRect frame = frameGeometry();
  QScreen* s = screen();
  // The screen that holds most of the frame.
  long long most = -1;
  for (QScreen* c : QGuiApplication::screens()) {
    const QRect i = c->availableGeometry().intersected(frame);
    const long long area = i.isEmpty() ? 0 : (long long)i.width() * i.height();
    if (area > most) {
      most = area;
      s = c;
    }
  }
  if (!s) return;
  const QRect avail = s->availableGeometry();
  if (avail.contains(frame)) return;  // a place that fits is kept
  // The client size is capped so the frame fits the available area, and it never goes below 1
  // pixel.
  const int w = std::max(1, std::min(width(), avail.width() - m.left() - m.right()));
  const int h = std::max(1, std::min(height(), avail.height() - m.top() - m.bottom()));
  const int fw = w + m.left() + m.right(), fh = h + m.top() + m.bottom();
  // QRect's right and bottom are inclusive, hence the +1. The frame keeps its left unless it would
  // run past the right edge, and it is never placed left of the area. With an area of 0..1919 and
  // a frame 900 wide at 1500, the frame moves to 1020.
  const int x = std::max(avail.left(), std::min(frame.left(), avail.right() + 1 - fw));
  const int y = std::max(avail.top(), std::min(frame.top(), avail.bottom() + 1 - fh));
  LogInfo("%s frame %d,%d %dx%d moved into %d,%d %dx%d", QX_FUNC, frame.x(), frame.y(),
          frame.width(), frame.height(), x, y, fw, fh);
  if (w != width() || h != height()) resize(w, h);
  move(x, y);  // a window's position is its frame's
}

void TMainForm::FormResize() {
  const int cw = width();
  // The prompts of panels 0 and 1 are shown whole in this font; the key
  // text's panel gives up what they need beyond their share.
  auto needs = [this](int panel, const char* text) {
    const QLabel* l = StatusPanels[panel];
    // A framed label indents its text by half an 'x' (its default indent).
    const QFontMetrics fm = l->fontMetrics();
    return fm.horizontalAdvance(QString::fromLatin1(text)) + 2 * fm.horizontalAdvance(QLatin1Char('x')) +
           l->frameWidth() * 2 + l->margin() * 2 + 4;
  };
  // 340 pixels are set aside for the key and length panels, and each prompt panel gets at least
  // half of what remains. At 821 pixels with short prompts: half is 240, over is 240+240+356-821 =
  // 15 and the key panel gets 185. Then 240+240+140+185 fills the 805 pixels of room exactly.
  const int half = std::max(0, (cw - 340) / 2);
  const int w0 = std::max(half, needs(0, "Click mouse button or press any key to continue..."));
  const int w1 = std::max(half, needs(1, "Selection Mode (press ESC for clear)"));
  const int over = std::max(0, w0 + w1 + 340 + 16 - cw);  // 16: the bar's own spacing
  int keyW = std::max(60, 200 - over);
  int lengthW = 140;
  int p0 = w0, p1 = w1;
  // A window too narrow for all of it keeps the prompts whole, the prompt
  // to continue first; the length and the key texts give way.
  int room = std::max(0, cw - 16);
  // If the prompts need 300 and 250 in a 500-pixel window, over is 406, so the key panel gets 60.
  // Room is 484, which gives 300, then 184, then nothing to the length and key panels, which are
  // hidden below.
  if (p0 + p1 + lengthW + keyW > room) {
    p0 = std::min(w0, room);
    room -= p0;
    p1 = std::min(w1, room);
    room -= p1;
    lengthW = std::min(lengthW, room);
    room -= lengthW;
    keyW = std::min(keyW, room);
  }
  const int widths[4] = {p0, p1, keyW, lengthW};
  for (int i = 0; i < 4; ++i) {
    // A sliver of a panel would only show its frame.
    StatusPanels[i]->setVisible(widths[i] >= 16);
    StatusPanels[i]->setFixedWidth(std::max(0, widths[i]));
  }
  // With no movie, the panel is only re-centred and the strips are not sized.
  if (nTotalFrames <= 0) {
    CenterImage(false);
    return;
  }
  if (Item("SFit")->isChecked()) {
    // Fitted, the picture needs no scroll bars: the whole box counts.
    const QSize box = ScrollBox->contentsRect().size();
    // The fit scale is taken from the whole contents rect, then handed to the player.
    Scale = FitScale(box.width(), box.height(), nMovieWidth, nMovieHeight);
    Player->SetScale(Scale);
  }
  const Size s = PictureSize(nMovieWidth, nMovieHeight, Scale);
  PlaceScrollBars(s.w, s.h);
  const QSize client = ScrollBox->viewport()->size();
  const int left = std::max(0, (client.width() - s.w) / 2);
  const int top = std::max(0, (client.height() - s.h) / 2);
  // There are three cases, by the flags changeEvent keeps. Maximised and not yet restored centres
  // the panel. Restored and no longer flagged as maximised puts it at the top left once and clears
  // fRestored. Any other case keeps the scroll offsets across the centring.
  if (fMaximized && !fRestored) {
    PlacePanel(left, top, s.w, s.h);
  } else if (!fMaximized && fRestored) {
    PlacePanel(0, 0, s.w, s.h);
    fRestored = false;
  } else {
    const int sx = ScrollBox->horizontalScrollBar()->value();
    const int sy = ScrollBox->verticalScrollBar()->value();
    PlacePanel(left, top, s.w, s.h);
    ScrollBox->horizontalScrollBar()->setValue(sx);
    ScrollBox->verticalScrollBar()->setValue(sy);
  }
  SizeStrips();
}

void TMainForm::SizeStrips() {
  // The strip pictures are remade at the widgets' width, at least 1, and at the strips' fixed
  // heights. The last drawn positions are set to -10, below any frame or scroll position, before
  // both strips are drawn in full.
  FramesLineImage->Picture = QImage(std::max(1, FramesLineImage->width()), 24, QImage::Format_RGB32);
  TimeLineImage->Picture = QImage(std::max(1, TimeLineImage->width()), 25, QImage::Format_RGB32);
  lastTimelinePos_ = lastBarPos_ = lastBarFrame_ = -10;
  DrawTimeline(true);
  DrawFrameBar(true);
}

// ------------------------------------------------------------ for the document

void TMainForm::SetWaitCursor(bool on) {
  // Calls are counted, so each on is undone by one off, and an off with none pending does nothing;
  // this keeps Qt's override cursor stack balanced.
  if (on) {
    ++waitCursors_;
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } else if (waitCursors_ > 0) {
    --waitCursors_;
    QApplication::restoreOverrideCursor();
  }
}
void TMainForm::SetFileName(const std::string& name) { SetCaption(name, false); }
void TMainForm::SequenceLoaded(int32_t frames, int32_t fps, int32_t msPerFrame, int32_t) {
  nTotalFrames = frames;
  // A rate of zero or less keeps the previous one.
  if (fps > 0) nFramesPerSec = fps;
  nMsPerFrame = msPerFrame;
}
void TMainForm::SetCached(bool cached) {
  fCacheBuilt = cached;
  // A cache that is gone allows the offer to build one again.
  if (!cached) fNoCacheOffer = false;
}

void TMainForm::changeEvent(QEvent* e) {
  // A maximised window centres the picture; the first resize after a
  // restore puts it back at the top left.
  if (e->type() == QEvent::WindowStateChange && nTotalFrames > 0) {
    // The flags are set only with a movie loaded: fMaximized on maximising, and fRestored when a
    // maximised window returns to normal rather than being minimised.
    if (isMaximized()) fMaximized = true;
    else if (fMaximized && !isMinimized()) fRestored = true;
  }
  QMainWindow::changeEvent(e);
}

// ------------------------------------------------------------ closing

void TMainForm::closeEvent(QCloseEvent* e) {
  // While playing, the close is refused, the play is stopped and the close is retried on the next
  // loop pass. fClosePending is cleared before close(), so the retry runs once and, if the play
  // has not ended, repeats this cycle.
  if (fPlay) {
    fClosePending = true;
    e->ignore();
    if (Player && Player->GetPlayer()) Player->GetPlayer()->StopPlay(false);
    QTimer::singleShot(0, this, [this] {
      if (fClosePending) {
        fClosePending = false;
        close();
      }
    });
    return;
  }
  // While a movie opens, the close is refused and only marked pending.
  if (opening_ > 0) {
    fClosePending = true;
    e->ignore();
    return;
  }
  // Cancel, or a save that failed, keeps the window and the movie.
  if (Player && Player->IsOpen() && !Player->Doc().QuerySave()) {
    LogInfo("%s Exit, the close was refused", QX_FUNC);
    e->ignore();
    return;
  }
  // Once saving is settled, the settings are saved and the frame count is zeroed before the movie
  // is closed.
  SaveSettings();
  nTotalFrames = 0;
  CloseMovie();
  // Nothing of the window stays behind it: not the Event List (its check
  // is saved above), not a close asked for while the movie was loading.
  if (EventsForm) EventsForm->hide();
  closed_ = true;
  e->accept();
  if (OnClosed) OnClosed();
}

void TMainForm::CloseMovie() {
  if (Player) (void)Player->CloseFile();  // QuerySave ran first: nothing is left to ask
  nTotalFrames = 0;
}

// ------------------------------------------------------------ command line and opening

void TMainForm::ProcessCmdLine() {
  trace::StartupMark("command line");
  const CmdLineAction a = ParseMainWindowCmdLine(Args);
  // With nothing on the command line, the window stays empty.
  if (a.kind == CmdLineAction::Nothing) return;
  if (a.kind == CmdLineAction::Invalid) {
    AppMessageBox(kInvalidParameter, "Quellix Player", ui::Icon::Error);
    // The usage exit status is set before close(), so it is in place when the window closes.
    ExitStatus = cmdline::kExitUsage;
    close();
    LogWarning("%s Exit, invalid command line parameter: %s", QX_FUNC, JoinArgs(Args).c_str());
    return;
  }
  // SetMode stores the command line's file in OpenFileName before Open1Click runs.
  SetMode(a.mode, &a.file);
  Open1Click();
  trace::StartupMark("movie opened");
  // An open that loads no frame counts as failed; IsExportSwitchAlone picks the usage status over
  // the failure status.
  if (nTotalFrames == 0) {
    AppMessageBox(kInvalidFormat, "Quellix Player", ui::Icon::Error);
    ExitStatus = IsExportSwitchAlone(Args) ? cmdline::kExitUsage : cmdline::kExitFailed;
    close();
    LogWarning("%s Exit, invalid file format or wrong command line parameter", QX_FUNC);
    return;
  }
  OpenFileName.clear();
  // Edit mode waits for the user; player mode starts playing through PlayerCommand(1).
  if (Mode != kPlayerMode) return;
  // The movie plays once the splash has gone, not under it.
  if (windows::TZoSplashForm* splash = windows::ZoSplashForm(); splash && splash->isVisible()) {
    connect(splash, &QObject::destroyed, this, [this] {
      // The state is checked again when the splash goes, since the mode or the movie may have
      // changed, or play begun, in the meantime.
      if (Mode == kPlayerMode && nTotalFrames > 0 && !fPlay) PlayerCommand(1);
    });
    return;
  }
  PlayerCommand(1);
}

// ------------------------------------------------------------ frames

void TMainForm::ShowFrame(int frame, bool centre) {
  // This is the number of cells in view. The timeline scrolls only when the frame is outside them
  // and no ruler selection is under way. With 50 cells at position 100, frame 80 scrolls to 30 (or
  // 55 centred), and frame 160 scrolls one view on, to 151, capped at the maximum.
  const int cells = TimeLineImage->width() / kCellWidth;
  const int pos = TimeScroll->value();
  if (!fRulerSelect) {
    if (frame < pos) {
      TimeScroll->setValue(centre ? std::max(0, frame - cells / 2) : std::max(0, frame - cells));
    } else if (pos + cells < frame) {
      TimeScroll->setValue(centre ? std::max(0, frame - cells / 2) : std::min(pos + cells + 1, TimeScroll->maximum()));
    }
  }
  const engine::ZOFRAME_INFO* fi = Player ? Player->GetFrame(frame) : nullptr;
  // nCurrentFrame moves only to a frame the player has, but the player is told of the frame either
  // way.
  if (fi) nCurrentFrame = frame;
  if (Player) Player->SetCurrentFrame(frame);
  // Outside play, moving off the selection collapses it onto this frame unless the selection is
  // held.
  if (!fPlay && (frame < nSelFirst || frame > nSelLast) && !fSelectionHold) nSelFirst = nSelLast = frame;
  if (!fi) return;
  if (!fPlay) {
    // Frame-dependent enabling is applied only outside play, from the frame's text, removed-text
    // and new-sound flags.
    EnableState s = CurrentEnableState();
    s.frameText = fi->HasFlag(engine::FRAME_TEXT);
    s.frameTextRemoved = fi->HasFlag(engine::FRAME_REMOVE_TEXT);
    s.frameSound = fi->HasFlag(engine::FRAME_NEW_SOUND);
    ApplyEnableRules(s, kFrameGroup);
  }
  if (!fSelectionHold) {
    const char* text = Player->GetPlayer()->GetFrameManager()->GetMarkerText(frame);
    // Marker text is converted from code page 1252; no text, or an empty one, clears the panel.
    StatusPanels[1]->setText(text && *text ? QString(" Marker: ") + QString::fromStdString(Cp1252ToUtf8(text)) : QString());
  }
  SetKeyPanel(Player->GetPlayer()->GetFrameManager()->GetFrameKeysText(frame));
  EnableEditButtons();
  EnablePlayerButtons(true);
  // Outside play, nSplitAction is set one below the frame's nEndAction and the view autoscrolls to
  // the current frame.
  if (!fPlay) nSplitAction = fi->nEndAction - 1;
  if (!fPlay) AutoScrollToCursor(nCurrentFrame);
  DrawTimeline(false);
  DrawFrameBar(false);
  EventsFollowFrame(frame);
}

bool TMainForm::PaintPlayPanel(QPainter& painter, const QRect& updateRect) {
  engine::ZoPlayer* player = Player ? Player->GetPlayer() : nullptr;
  if (!player) return false;
  int32_t drawn = -1;
  // Only what can be seen is composed: a zoomed panel is far larger than the window.
  const QRect exposed = updateRect & PlayPanel->visibleRegion().boundingRect();
  // engine::TRect has an exclusive right and bottom, while QRect's are inclusive: QRect(10, 20,
  // 100, 50) has right 109 and becomes 10, 20, 110, 70.
  const engine::TRect update{exposed.left(), exposed.top(), exposed.right() + 1, exposed.bottom() + 1};
  engine::ZoSurfacePaint paint;
  // drawn receives the frame the player composed, or -1 when there is none.
  const bool ok = player->DrawSurface(drawn, update, PlayPanel->width(), PlayPanel->height(), 0, 0, paint);
  trace::StartupMark("picture composed");
  if (ok) {
    PaintFramePicture(painter, paint);
    trace::StartupMark("picture painted");
    player->PictureShown();
  }
  // A frame reported back is how the current frame advances during play. The frame bar and the
  // Event List follow it, and while playing the key text and the autoscroll follow it too.
  if ((ok || Player->IsPlaying()) && drawn >= 0 && drawn != nCurrentFrame && drawn < nTotalFrames) {
    nCurrentFrame = drawn;
    DrawFrameBar(false);
    EventsFollowFrame(drawn);
    if (fPlay) FollowKeyText();
    if (fPlay && nAutoScroll != 0) QueueAutoScroll();
  }
  return ok;
}

void TMainForm::EventsFollowModal() {
  if (!EventsForm) return;
  bool modal = false;
  // Any other visible modal top-level window keeps the Event List under it.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w != static_cast<QWidget*>(EventsForm) && w->isVisible() && w->isModal()) modal = true;
  EventsForm->SetUnderModal(modal);
}

bool TMainForm::eventFilter(QObject* o, QEvent* e) {
  // A modal box of any command (message, dialog, file chooser) opens above
  // the Event List, which otherwise stays on top of everything.
  if ((e->type() == QEvent::Show || e->type() == QEvent::Hide) && EventsForm && o->isWidgetType() &&
      o != static_cast<QObject*>(EventsForm)) {
    auto* w = static_cast<QWidget*>(o);
    if (w->isWindow() && w->isModal()) {
      if (e->type() == QEvent::Show) EventsForm->SetUnderModal(true);
      else QTimer::singleShot(0, this, [this] { EventsFollowModal(); });
    }
  }
  if (e->type() == QEvent::KeyPress) {
    // Key presses for any widget go to ApplicationEventsMessage first; a true result consumes
    // them.
    if (ApplicationEventsMessage(o, static_cast<QKeyEvent*>(e))) return true;
  }
  return QMainWindow::eventFilter(o, e);
}

}  // namespace qx::editor
