// The options window's pages, built beside the settings they show
// (options.cpp holds the stored values and their defaults).
#include "recorder/app/mainform.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRect>
#include <QTabWidget>
#include <QVBoxLayout>

#include "platform/ui/ui.h"

namespace qx::recorder {

namespace {

// Typing is held to what QIntValidator accepts for 1..max, but an empty field or a partly typed
// number is still possible, so code that reads the text must check it. The validator is parented
// to the edit, so it is deleted with it. Five characters is more than the widest maximum used here
// (1440).
QLineEdit* NumberField(QWidget* parent, int max) {
  auto* e = new QLineEdit(parent);
  e->setValidator(new QIntValidator(1, max, e));
  e->setMaxLength(5);
  e->setFixedWidth(60);
  return e;
}

// Items are the decimal texts from..to inclusive, so index i shows from+i. Every caller here
// passes from = 0, so the index equals the number: 0..9 gives ten items and index 4 shows "4". If
// from > to, the list stays empty.
QComboBox* FixedList(QWidget* parent, int from, int to) {
  auto* c = new QComboBox(parent);
  for (int i = from; i <= to; ++i) c->addItem(QString::number(i));
  return c;
}

// The settings of one file size limit: a panel opened by a wrapped line that
// says what the limit does.
QWidget* LimitPanel(QWidget* page, const QRect& geometry, const QString& text) {
  // The panel is placed by absolute geometry with no layout, so its size never follows its
  // contents. Rows that AddNumberRow puts on it use the same fixed coordinates.
  auto* panel = new QWidget(page);
  panel->setGeometry(geometry);
  auto* explain = new QLabel(text, panel);
  explain->setWordWrap(true);
  explain->setGeometry(6, 4, 400, 34);
  return panel;
}

// A "caption [number] unit" row of a limit panel, its labels at height y.
struct NumberRow {
  QLabel* caption;
  QLineEdit* field;
  QLabel* unit;
};
// Columns are fixed: the caption at x 6 (70 wide), the field at x 80 (60 wide, ending at 140), and
// the unit at x 146. The field is moved 3 pixels above y so that its text lines up with the
// 20-pixel labels. All three are children of the panel, so disabling or hiding the panel also
// disables or hides them.
NumberRow AddNumberRow(QWidget* panel, int y, const QString& caption, int max, const QString& unit,
                       int unitWidth) {
  NumberRow r{new QLabel(caption, panel), NumberField(panel, max), new QLabel(unit, panel)};
  r.caption->setGeometry(6, y, 70, 20);
  r.field->move(80, y - 3);
  r.unit->setGeometry(146, y, unitWidth, 20);
  return r;
}

}  // namespace

void TMainForm::BuildPages() {
  // Tab indexes follow the order of the addTab calls, from Display Options at 0 to Advanced at 7.
  auto* top = new QVBoxLayout(this);
  PageControl = new QTabWidget(this);
  top->addWidget(PageControl);
  PageControl->addTab(BuildDisplayPage(), "Display Options");
  PageControl->addTab(BuildSoundPage(), "Sound");
  PageControl->addTab(BuildReportingPage(), "Reporting");
  PageControl->addTab(BuildHotkeyPage(), "Hotkey");
  PageControl->addTab(BuildFileSizePage(), "File Size");
  PageControl->addTab(BuildDelaysPage(), "Delays");
  PageControl->addTab(BuildStartupPage(), "Startup");
  PageControl->addTab(BuildAdvancedPage(), "Advanced");
  top->addLayout(BuildButtons());
  // Must come after every page and the buttons are built, because it dereferences their member
  // pointers.
  ConnectPages();
  // The window is fixed at its size hint, grown to at least 480x380. For example, a hint of
  // 450x400 gives 480x400.
  setFixedSize(sizeHint().expandedTo(QSize(480, 380)));
}

QWidget* TMainForm::BuildDisplayPage() {
  auto* display = new QWidget;
  auto* l = new QVBoxLayout(display);
  auto* win = new QGroupBox("Display Settings ", display);
  auto* g = new QGridLayout(win);
  cbSwitchToResolution = new QCheckBox("&Switch resolution to:", win);
  cbResolution = new QComboBox(win);
  btnResAdv = new QPushButton("Advanced...", win);
  cbRestore = new QCheckBox("R&estore original settings after recording", win);
  cbUIEffects = new QCheckBox("Switch off desktop graphic effects ", win);
  cbSetPlainWallpaper = new QCheckBox("Set plain desktop wallpaper", win);
  cbDisableShowWinContents = new QCheckBox("Disable the \"Show window contents while dragging\" option", win);
  // Row 0 holds the checkbox, the resolution list and Advanced. Each later checkbox spans all
  // three columns.
  g->addWidget(cbSwitchToResolution, 0, 0);
  g->addWidget(cbResolution, 0, 1);
  g->addWidget(btnResAdv, 0, 2);
  g->addWidget(cbRestore, 1, 0, 1, 3);
  g->addWidget(cbUIEffects, 2, 0, 1, 3);
  g->addWidget(cbSetPlainWallpaper, 3, 0, 1, 3);
  g->addWidget(cbDisableShowWinContents, 4, 0, 1, 3);
  l->addWidget(win);
  auto* own = new QGroupBox("Quellix Windows ", display);
  auto* o = new QGridLayout(own);
  cbExcludeGraphics = new QCheckBox("&Remove Quellix windows and menus from movie", own);
  cbHideIcon = new QCheckBox("&Don't show Quellix recorder icon during recording", own);
  o->addWidget(cbExcludeGraphics, 0, 0, 1, 5);
  o->addWidget(cbHideIcon, 1, 0, 1, 5);
  cbResizeDesktop = new QCheckBox("Resize desktop", own);
  lblBarHeight = new QLabel("H:", own);
  // The bar height and width fields accept 1..300. ConnectPages sends the Resize desktop checkbox
  // to the same handler as the resolution switch.
  edtBarHeight = NumberField(own, 300);
  lblBarWidth = new QLabel("W:", own);
  edtBarWidth = NumberField(own, 300);
  o->addWidget(cbResizeDesktop, 2, 0);
  o->addWidget(lblBarHeight, 2, 1);
  o->addWidget(edtBarHeight, 2, 2);
  o->addWidget(lblBarWidth, 2, 3);
  o->addWidget(edtBarWidth, 2, 4);
  l->addWidget(own);
  l->addStretch();
  // X11 has no switch for these: shown, kept as stored, but not offered.
  for (QCheckBox* c : {cbUIEffects, cbDisableShowWinContents}) {
    // These controls are disabled, not hidden, so they still show the stored value and can still
    // be set from code.
    c->setEnabled(false);
    c->setToolTip("This option has no effect on this desktop.");
  }
  return display;
}

QWidget* TMainForm::BuildSoundPage() {
  auto* soundPage = new QWidget;
  auto* g = new QGridLayout(soundPage);
  cbSoundEnable = new QCheckBox("Enable Sound Recording", soundPage);
  cbSoundFormat = new QComboBox(soundPage);
  cbMP3 = new QCheckBox("Use MP3 Compression", soundPage);
  cbMP3Codec = new QComboBox(soundPage);
  cbOnTheFly = new QCheckBox("On The Fly Encoding", soundPage);
  btnCodecProperties = new QPushButton("Properties...", soundPage);
  g->addWidget(cbSoundEnable, 0, 0, 1, 2);
  g->addWidget(new QLabel("Sound Format:", soundPage), 1, 0);
  g->addWidget(cbSoundFormat, 1, 1);
  g->addWidget(cbMP3, 2, 0, 1, 2);
  g->addWidget(new QLabel("Codec:", soundPage), 3, 0);
  g->addWidget(cbMP3Codec, 3, 1);
  g->addWidget(cbOnTheFly, 4, 0);
  // With AlignRight the button keeps its own width at the right edge of column 1 instead of
  // stretching.
  g->addWidget(btnCodecProperties, 4, 1, Qt::AlignRight);
  // The stretch on the empty row 5 keeps the rows packed at the top of the page.
  g->setRowStretch(5, 1);
  return soundPage;
}

QWidget* TMainForm::BuildReportingPage() {
  // Unlike the other pages, this one is kept in a member, tsReporting.
  tsReporting = new QWidget;
  auto* l = new QVBoxLayout(tsReporting);
  l->addWidget(new QLabel(
      "When you select to send a report, Quellix will create an e-mail\r\nwhich can include the recorded movie as an attachment.",
      tsReporting));
  auto* mail = new QGroupBox(" Mail Defaults ", tsReporting);
  auto* g = new QGridLayout(mail);
  edtAddress = new QLineEdit(mail);
  edtSubject = new QLineEdit(mail);
  g->addWidget(new QLabel("To address:", mail), 0, 0);
  g->addWidget(edtAddress, 0, 1);
  g->addWidget(new QLabel("Subject:", mail), 1, 0);
  g->addWidget(edtSubject, 1, 1);
  l->addWidget(mail);
  auto* movie = new QGroupBox(" Movie ", tsReporting);
  auto* m = new QGridLayout(movie);
  // Both radio buttons share the "Movie" group box as parent, so Qt makes them exclusive with each
  // other.
  rbReportingSendAttached = new QRadioButton("Send as mail attachment", movie);
  rbReportingCopyToFolder = new QRadioButton("Copy to folder", movie);
  edtReportingFolder = new QLineEdit(movie);
  btnReportingBrowse = new QPushButton("Browse...", movie);
  m->addWidget(rbReportingSendAttached, 0, 0, 1, 3);
  m->addWidget(rbReportingCopyToFolder, 1, 0, 1, 3);
  m->addWidget(new QLabel("Folder:", movie), 2, 0);
  m->addWidget(edtReportingFolder, 2, 1);
  m->addWidget(btnReportingBrowse, 2, 2);
  l->addWidget(movie);
  l->addStretch();
  return tsReporting;
}

QWidget* TMainForm::BuildHotkeyPage() {
  auto* hotPage = new QWidget;
  auto* l = new QVBoxLayout(hotPage);
  auto* box = new QGroupBox(" Hotkey ", hotPage);
  auto* g = new QGridLayout(box);
  g->addWidget(new QLabel("Quellix can respond to a hotkey to display a recorder controls window during recording. "
                          "\r\nTo set a hotkey for Quellix put the cursor in the field below and press the desired key "
                          "combination.",
                          box),
               0, 0, 1, 2);
  hkRecord = new THotKeyEdit(box);
  hkSendReport = new THotKeyEdit(box);
  g->addWidget(new QLabel("Hotkey:", box), 1, 0);
  g->addWidget(hkRecord, 1, 1);
  auto* sendLabel = new QLabel("Send a report on this hotkey:", box);
  g->addWidget(sendLabel, 2, 0);
  g->addWidget(hkSendReport, 2, 1);
  // The send-report row is always created, so hkSendReport is never null. It is only hidden
  // outside Support mode. The mode member must already be set when the pages are built; a later
  // change does not show the row.
  if (mode != RecorderMode::Support) {
    sendLabel->hide();
    hkSendReport->hide();
  }
  l->addWidget(box);
  l->addStretch();
  return hotPage;
}

QWidget* TMainForm::BuildFileSizePage() {
  auto* sizePage = new QWidget;
  lblFileSizeTitle = new QLabel("Quellix can limit the size of the movie file produced.\r\nSelect an option below:", sizePage);
  lblFileSizeTitle->setGeometry(8, 4, 420, 34);
  // The three radio buttons are direct children of the page and the panels hold no radio buttons,
  // so exactly these three are exclusive. "Limit by Time" is the button named cbKeepOnlyLast.
  cbUnlimited = new QRadioButton("&Unlimited", sizePage);
  cbUnlimited->setGeometry(8, 40, 200, 20);
  cbKeepOnlyLast = new QRadioButton("Limit by &Time", sizePage);
  cbKeepOnlyLast->setGeometry(8, 62, 200, 20);
  pnlTime = LimitPanel(
      sizePage, {8, 83, 420, 80},
      "Quellix will limit the length of the movie file it creates, keeping only the most recent minutes.");
  // The keep count accepts 1..500 files. The minutes field below accepts 1..1440, which is 24
  // hours.
  const NumberRow keep = AddNumberRow(pnlTime, 28, "Keep last:", 500, "files", 40);
  lblKeepLast = keep.caption;
  edtKeepLastCount = keep.field;
  lblFiles = keep.unit;
  const NumberRow minutes = AddNumberRow(pnlTime, 54, "Limit to:", 1440, "minutes", 60);
  lblLimitTo = minutes.caption;
  edtLastMinutes = minutes.field;
  lblMinutes = minutes.unit;
  cbLimitTo = new QRadioButton("Limit by &Size", sizePage);
  cbLimitTo->setGeometry(8, 168, 200, 20);
  pnlSize = LimitPanel(
      sizePage, {8, 190, 420, 60},
      "Quellix will limit the size of the movie file it creates, while keeping the most recent events.");
  // Only the field is kept. The row's two labels stay alive as children of pnlSize, with no member
  // pointing at them.
  edtLimit = AddNumberRow(pnlSize, 36, "Limit to:", 1000, "Mb", 40).field;
  // The page has no layout to give it a size hint, so this minimum is what the tab widget, and
  // through it setFixedSize in BuildPages, uses to leave room for the absolutely placed children.
  sizePage->setMinimumSize(440, 260);
  return sizePage;
}

QWidget* TMainForm::BuildDelaysPage() {
  auto* delays = new QWidget;
  auto* g = new QGridLayout(delays);
  // Both lists run from 0 to 5, so the selected index is the delay value itself.
  cbChangeModeDelay = FixedList(delays, 0, 5);
  cbRedrawDelay = FixedList(delays, 0, 5);
  g->addWidget(new QLabel("Delay after changing screen mode:", delays), 0, 0);
  g->addWidget(cbChangeModeDelay, 0, 1);
  g->addWidget(new QLabel("Delay to allow screen to redraw before recording:", delays), 1, 0);
  g->addWidget(cbRedrawDelay, 1, 1);
  g->setRowStretch(2, 1);
  return delays;
}

QWidget* TMainForm::BuildStartupPage() {
  auto* startup = new QWidget;
  auto* l = new QVBoxLayout(startup);
  cbShowTrayReminder = new QCheckBox("Show reminder: \"Quellix is now running in your system tray\"", startup);
  l->addWidget(cbShowTrayReminder);
  l->addStretch();
  return startup;
}

QWidget* TMainForm::BuildAdvancedPage() {
  auto* adv = new QWidget;
  auto* l = new QVBoxLayout(adv);
  cbMmxSseOff = new QCheckBox("Disable MMX/SSE support", adv);
  // Shown disabled with the same tooltip as the X11-only display options, so its stored value is
  // displayed but cannot be changed.
  cbMmxSseOff->setEnabled(false);
  cbMmxSseOff->setToolTip("This option has no effect on this desktop.");
  l->addWidget(cbMmxSseOff);
  auto* method = new QGroupBox("Compression method", adv);
  gbCompressionMethod = method;
  auto* ml = new QVBoxLayout(method);
  rgCompressionMethod = new QButtonGroup(method);
  int id = 0;
  // Button ids follow the text order: 0 Default, 1 Filtered data, 2 Huffman. QButtonGroup is
  // exclusive by default.
  for (const char* t : {"&Default", "&Filtered data", "&Huffman"}) {
    auto* b = new QRadioButton(t, method);
    rgCompressionMethod->addButton(b, id++);
    ml->addWidget(b);
  }
  l->addWidget(method);
  pnlCompressionLevel = new QWidget(adv);
  auto* pl = new QHBoxLayout(pnlCompressionLevel);
  pl->addWidget(new QLabel("Compression level", pnlCompressionLevel));
  // Levels 0..9, so the index is the level.
  cbCompressionLevel = FixedList(pnlCompressionLevel, 0, 9);
  pl->addWidget(cbCompressionLevel);
  l->addWidget(pnlCompressionLevel);
  auto* prio = new QGroupBox("Recording Process priority ", adv);
  gbPriority = prio;
  auto* rl = new QVBoxLayout(prio);
  rgPriority = new QButtonGroup(prio);
  // The counter is reset so the priority ids also start at 0: 0 Normal, 1 High, 2 Realtime.
  id = 0;
  for (const char* t : {"No&rmal", "H&igh priority", "R&ealtime priority"}) {
    auto* b = new QRadioButton(t, prio);
    rgPriority->addButton(b, id++);
    rl->addWidget(b);
  }
  l->addWidget(prio);
  cbRemoveDuplicates = new QCheckBox("&Automatically remove duplicates at runtime", adv);
  l->addWidget(cbRemoveDuplicates);
  // These four controls are built and then hidden, so their pointers stay valid and can still hold
  // values set from code.
  gbCompressionMethod->hide();
  pnlCompressionLevel->hide();
  gbPriority->hide();
  cbRemoveDuplicates->hide();
  l->addStretch();
  return adv;
}

// OK, Cancel, Help and the hidden statistics button.
QHBoxLayout* TMainForm::BuildButtons() {
  // The layout is returned without a parent. BuildPages adds it to the top layout, which then owns
  // it, while the buttons themselves are children of the form.
  auto* buttons = new QHBoxLayout;
  btnGetStat = new QPushButton("Get Stat", this);
  // The statistics button is hidden but still connected to btnStatClick in ConnectPages.
  btnGetStat->hide();
  buttons->addWidget(btnGetStat);
  buttons->addStretch();
  btnOK = new QPushButton("&OK", this);
  btnOK->setDefault(true);
  btnCancel = new QPushButton("&Cancel", this);
  btnHelp = new QPushButton("&Help", this);
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  buttons->addWidget(btnHelp);
  return buttons;
}

void TMainForm::ConnectPages() {
  connect(btnOK, &QPushButton::clicked, this, &TMainForm::btnOKClick);
  connect(btnGetStat, &QPushButton::clicked, this, &TMainForm::btnStatClick);
  connect(btnCancel, &QPushButton::clicked, this, &TMainForm::CancelClick);
  connect(btnHelp, &QPushButton::clicked, this, &TMainForm::HelpClick);
  // The clicked signal fires only on user action, not on setChecked. When options are loaded from
  // code, these handlers do not run, so the loading code must update the dependent controls
  // itself.
  connect(cbSoundEnable, &QCheckBox::clicked, this, &TMainForm::cbSoundEnableClick);
  connect(cbMP3, &QCheckBox::clicked, this, &TMainForm::cbMP3Click);
  // The currentIndexChanged signal also fires when the list is filled or cleared, for example -1
  // to 0 when the first codec is added, so cbMP3CodecChange runs during loading too.
  connect(cbMP3Codec, &QComboBox::currentIndexChanged, this, &TMainForm::cbMP3CodecChange);
  connect(btnCodecProperties, &QPushButton::clicked, this, [this] {
    // An empty codec list has index -1, so nothing is opened. The result is discarded because the
    // call logs the reason itself.
    if (cbMP3Codec->currentIndex() >= 0) (void)sound::TSoundRecorder::ShowCodecPropertyPages(this, CodecOfSelection());  // logs why it showed none
  });
  connect(cbSwitchToResolution, &QCheckBox::clicked, this, &TMainForm::cbSwitchToResolutionClick);
  connect(cbResizeDesktop, &QCheckBox::clicked, this, &TMainForm::cbSwitchToResolutionClick);
  connect(btnResAdv, &QPushButton::clicked, this, &TMainForm::btnResAdvClick);
  // The currentTextChanged signal fires for changes made from code as well as by the user.
  connect(cbResolution, &QComboBox::currentTextChanged, this, &TMainForm::cbResolutionChange);
  connect(cbUnlimited, &QRadioButton::clicked, this, [this] {
    // Unlimited disables the size and minutes fields directly, without going through LimitClick.
    edtLimit->setEnabled(false);
    edtLastMinutes->setEnabled(false);
  });
  connect(cbKeepOnlyLast, &QRadioButton::clicked, this, &TMainForm::LimitClick);
  connect(cbLimitTo, &QRadioButton::clicked, this, &TMainForm::LimitClick);
  // The toggled signal fires once for the button going off and once for the one going on, so each
  // switch, including setChecked from code, calls ReportingModeClick twice.
  connect(rbReportingSendAttached, &QRadioButton::toggled, this, &TMainForm::ReportingModeClick);
  connect(rbReportingCopyToFolder, &QRadioButton::toggled, this, &TMainForm::ReportingModeClick);
  connect(btnReportingBrowse, &QPushButton::clicked, this, [this] {
    ui::FileDialogRequest r;
    r.folder = true;
    r.title = "Select Folder to copy report movies into:";
    r.initialDir = edtReportingFolder->text().toStdString();
    r.owner = this;
    // The folder dialog starts at the field's current text. A cancelled dialog returns nothing and
    // leaves the field unchanged.
    if (auto res = ui::FileDialog(r)) edtReportingFolder->setText(QString::fromStdString(res->fileName));
  });
}

}  // namespace qx::recorder
